#pragma once
// The engine: the one controller of the service. It owns the playlist, the
// settings, the three-buffer cache, three players (live, live capture, replay),
// the capturer and the song detector; routes the played sound, the recording
// device and silence to the players and the cache; replays the cache; turns
// recordings into songs; warns before the cache or the disk runs out; and
// tells its clients through _IAudioControllerEvents.
//
// Locks, always taken in this order: the command lock (the state machine's),
// the data mutex, the detector's lock. No thread that holds the data mutex
// waits for the command lock, and no event is delivered while the delivering
// thread holds any of them (KEventGate).
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ipc/QXServiceLib.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Clock.h"
#include "platform/core/Sync.h"
#include "platform/core/Thread.h"
#include "service/audio/IAudioCapturer.h"
#include "service/audio/KCacheUse.h"
#include "service/audio/KSongDetector.h"
#include "service/controller/CProxy_IAudioControllerEvents.h"
#include "service/audio/IQXListener.h"
#include "service/controller/KControllerComponents.h"
#include "service/controller/KEventGate.h"
#include "service/controller/KStateMachine.h"
#include "service/controller/KStorageWarnings.h"
#include "service/foundation/KTimecode.h"

// {BA7EAF75-D150-46DE-BF26-95A4D50335AB} is CLSID_AudioController.
class KAudioController final
    : public plat::ComObject<KAudioController, IAudioController, IQXListener, IConnectionPointContainer>,
      public KStateMachine {
public:
    // Cache buffers.
    static constexpr UINT PLAY_DEVICE_BUFFER = 0;
    static constexpr UINT RECORD_DEVICE_BUFFER = 1;
    static constexpr UINT SILENCE_BUFFER = 2;
    static constexpr UINT kCacheBuffers = 3;
    // Bytes per second of the engine format (PCM 48000 Hz, 2 channels, 16 bits).
    static constexpr DWORD kByteRate = 192000;
    // One replay block (about 341 ms).
    static constexpr DWORD BYTES_TO_PLAY = 0x10000;
    // How long a replay block plays; also how long the replay rests after a
    // block that could not be played.
    static constexpr DWORD kReplayBlockMs = BYTES_TO_PLAY * 1000 / kByteRate;
    // The most song detection reads per maintenance pass.
    static constexpr DWORD kDetectionBlock = 51200;
    // The maintenance pass's pace while replay moves the read position: the
    // position flags the desktop reads ten times a second follow it. Every
    // other check goes by its own clock. While the positions stand still the
    // pass waits longer (see KControllerComponents::stillMaintenancePeriodMs)
    // and is woken by each command instead.
    static constexpr DWORD kMaintenancePeriodMs = 100;
    // The pace while only recording moves a position: song detection then
    // reads a little more than the recorded rate (one block of
    // kDetectionBlock a pass), and the flags change only when a paused
    // replay falls behind the recording, which a quarter of a second shows
    // soon enough. Each pass wakes the thread and reads the cache: at the
    // replay's pace this thread cost a fifth of the daemon while recording.
    static constexpr DWORD kRecordingMaintenancePeriodMs = 250;
    // The pace while song detection is still a whole block or more behind
    // after its pass (after a stall of the thread, or splitting switched on
    // during a recording): some thirteen times the recorded rate, on the
    // lowest-priority thread.
    static constexpr DWORD kCatchUpMaintenancePeriodMs = 20;
    // How long the replay rests after a cache read that failed.
    static constexpr DWORD kReadFailureRestMs = 10;
    static constexpr DWORD kSavePeriodMs = 5000;
    // After a capturer that cannot be opened (its device is gone) the pump
    // rests kCaptureRetryMs, and twice as long after each further failure up
    // to kCaptureRetryMostMs: every try opens a connection to the sound
    // server, and a device that stays away for an hour would otherwise cost
    // some thirty of them a second. A device that comes back is taken up
    // within kCaptureRetryMostMs; a settings update ends the rest at once.
    static constexpr DWORD kCaptureRetryMs = 30;
    static constexpr DWORD kCaptureRetryMostMs = 1000;
    static constexpr DWORD kStallCheckMs = 3000;
    static constexpr DWORD kCleanupPeriodMs = 2730;
    static constexpr DWORD kSongWindowMs = 300;
    // How long Destroy waits for a thread before it logs the overrun (it then
    // keeps waiting: threads are never abandoned).
    static constexpr DWORD kThreadStopMs = 1000;
    // The settings the engine takes over: the smallest and largest cache
    // (5 minutes, and the largest time the settings window can show), the
    // song lengths the settings window offers, and the longest device name.
    static constexpr ULONG kMinCacheSizeMs = 300000;
    static constexpr ULONG kMaxCacheSizeMs = 359999990;
    static constexpr UINT kMinSongLengthMinutes = 1;
    static constexpr UINT kMaxSongLengthMinutes = 60;
    static constexpr size_t kMaxDeviceNameLength = 1024;

    // Builds and starts the engine. On success *ppController is the new
    // controller with no client reference taken yet; on failure it is null,
    // everything built so far is stopped and released, and the failure is
    // returned.
    static HRESULT Create(const KControllerComponents& components, KAudioController** ppController);

    // IAudioController
    HRESULT Play() override;
    HRESULT Pause() override;
    HRESULT Record() override;
    HRESULT StopRecord() override;
    HRESULT Live() override;
    HRESULT SetPlayPosition(LONGLONG lOffset, EBasicPosition eBasePos) override;
    HRESULT GetPlayPosition(ULONG* pdwAbsPos) override;
    HRESULT GetRecordPosition(ULONG* pdwAbsPos) override;
    HRESULT GetPercentFullness(BYTE* pPercent) override;
    HRESULT GetTimeFullness(ULONG* pTime) override;
    HRESULT GetStartReadPos(ULONG* pPos) override;
    HRESULT UpdateSettings() override;
    HRESULT DropCache(LONG bWait) override;
    HRESULT GetAvailableCommands(ULONG* pCommands) override;
    HRESULT GetCurrentState(ULONG* pState) override;
    HRESULT CheckState(EState eState, LONG* pYes) override;
    HRESULT CheckCommand(ECommand eCommand, LONG* pYes) override;
    HRESULT IsCacheFull(LONG* pYes) override;
    HRESULT CreateNewEncoder(IAudioEncoder** ppEncoder, EEncoderType eEncoderType) override;
    HRESULT Destroy() override;
    HRESULT GetErrors(VARIANT* aErrors) override;
    HRESULT SetUndeletableRange(ULONGLONG llStartPos, ULONGLONG llEndPos) override;
    HRESULT ResetUndeletableRange(ULONGLONG llStartPos, ULONGLONG llEndPos) override;
    HRESULT ClearPlayList() override;
    HRESULT GetAmountCacheBuffer(UINT* pAmount) override;

    // IQXListener
    HRESULT OnSongFound(ULONGLONG llLeftBorder, ULONGLONG llRightBorder) override;
    HRESULT OnAudioData(DWORD dwBytes, BYTE* pSource) override;
    // Keeps the last longest start lead of the played sound (m_vLiveHistory).
    void KeepLiveHistory(DWORD dwBytes, const BYTE* pSource);
    HRESULT OnInterrupt() override;

    // IConnectionPointContainer
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // Runs a command through the state machine with no event delivered until
    // the command lock is let go.
    HRESULT ProcessCommand(ECommand eCmd);

    // Minutes that a byte count of the engine stream lasts: 0 for nothing (or
    // a negative count), else whole minutes plus one.
    static int BytesToMinutes(LONGLONG llBytes);
    // A signed offset in milliseconds as bytes of the engine stream, cut down
    // to whole hundredths of a second.
    static LONGLONG OffsetToBytes(LONGLONG llMilliseconds);
    // A position in milliseconds as bytes, cut down to whole hundredths.
    static ULONGLONG PositionToBytes(ULONGLONG llMilliseconds);
    // The longest song as a time code, from the setting in minutes.
    static KTimecode MaxSongLength(UINT nMinutes);

    // One pass of each engine thread, for the threads and for tests that run
    // the controller without them (KControllerComponents::startThreads).
    void ReplayPass();
    void MaintenancePass();
    // How long the maintenance thread waits before its next pass.
    DWORD MaintenancePeriod() const;
    void CleanupPass();
    void CapturePass();
    void SilencePass();
    void UpdatePositionState();
    HRESULT CacheAlmostFullChecker();
    HRESULT DiscAlmostFullChecker();
    HRESULT DiscFullChecker();

    // Whether a cache-folder switch is under way.
    bool IsSwitchingCacheFolder() const { return m_bSwitching; }

    // The write position of the buffer that song detection follows; false
    // when it cannot be read.
    bool GetDetectionWritePos(ULONGLONG* pPos);

private:
    HRESULT RunTransportCommand(ECommand eCmd, const char* expression, const char16_t* failure);
    friend class plat::ComObject<KAudioController, IAudioController, IQXListener, IConnectionPointContainer>;

    explicit KAudioController(const KControllerComponents& components);
    ~KAudioController() override;

    HRESULT QueryExtraInterface(REFIID riid, void** ppv) override;

    // Construction and release of the components.
    HRESULT FinalConstruct();
    HRESULT CreateObjects();
    HRESULT LoadSerialization();
    HRESULT LoadCache();
    // After a load: drops the songs that lie outside the loaded cache and
    // clips those that reach beyond it, so that none stands for sound the
    // cache does not hold (or will hold from new recording).
    void FitPlaylistToCache();
    HRESULT InitPlay();
    HRESULT InitCapture();
    HRESULT SetProgramState();
    void ReleaseObjects();
    HRESULT StartAllThreads();
    void StopAllThreads();
    void StopThread(plat::Thread& thread, const char* name);

    // Command handlers (called by ProcessCommand under the command lock).
    HRESULT OnPlay() override;
    HRESULT OnPause() override;
    HRESULT OnLive() override;
    HRESULT OnRec() override;
    HRESULT OnSkip() override;
    HRESULT OnBack() override;
    HRESULT OnStop() override;
    // Starts the live players where the new state lets the live sound be
    // heard and a transition had stopped them, each with nothing queued: a
    // stopped live player holds only sound from before it was stopped (and
    // at most a block that was on its way then), seconds old by now. Under
    // the data mutex.
    void ResumeLivePlayers();
    // Drops what a live player that a transition stopped still had queued:
    // sound from before the stop, which must never be heard after it.
    static void DropLiveQueue(IAudioPlayer* player, const char16_t* failure);
    // A pause from live while recording replays from the first byte the
    // speakers had not played: the intake of the source that was heard live,
    // less what its live player had queued when it was stopped. bFlushed:
    // the cache's writers emptied their rings just before the players
    // stopped, so that the cache write position is the intake. Keeps the
    // position already set where that cannot be known (a player that does
    // not tell, a source not recorded). Under the data mutex.
    void ReplayFromFirstUnheard(bool bLiveHeard, bool bCaptureHeard, bool bFlushed);
    // Ends a replay that a return to live left playing (m_bReplayEnding): the
    // replay player is held, so that a block still on its way from the replay
    // thread cannot start it again beside the live sound, and what it had
    // queued goes, so that the next replay does not begin with sound from
    // where this one was. Called once the live player has taken over the
    // replay's ring, or where it could not, as the live player's own ring
    // starts (its sound then follows the replay's as closely as two streams
    // allow, and never over it); and by every command that comes first.
    // Takes neither of the engine's locks.
    void EndReplay();
    // At a return to live while the replay plays: the live player takes
    // over the replay's playing ring, so that the live sound follows the
    // replay's in one stream (see IPlayerQueue::TakeOverRing). Whether it did;
    // if not, the live player starts a ring of its own.
    bool TakeOverReplayRing();
    // The taker takes over the playing ring of from (IPlayerQueue::TakeOverRing):
    // whether it did; a failure is reported.
    bool TakeOverRing(IAudioPlayer* taker, IAudioPlayer* from);
    // While replay is paused, drops what the replay player holds: sound from
    // a position the replay has been moved away from. Under the command lock.
    void DropPausedReplay();
    // The next song found starts at the cache's write position; a failure to
    // read it is reported and returned. With `restart` the detector starts
    // over there, as on a cache just dropped: whatever a pass begun before
    // it fed meanwhile is forgotten.
    HRESULT MarkSongBoundaryAtWritePos(bool restart = false);
    // Resets the detector for a dropped cache. Under the detector's lock.
    void RestartSongDetector();
    // Whether recording may start: the cache folder takes data and its
    // volume has room; S_OK or the reason.
    HRESULT CheckDiskForRecording();
    // Recording stops because the cache could not take what came; the
    // clients are told with DiskFull when it was on.
    void StopRecordOnWriteFailure();
    // S_OK while the folder's volume has room for recording, else the reason.
    HRESULT CheckRoomOnDisk(const std::u16string& folder);

    // The settings update (one at a time, under m_settingsUpdateLock) and its steps.
    HRESULT UpdateCacheSettings();
    HRESULT UpdatePlaySettings();
    HRESULT UpdateCaptureSettings();
    HRESULT UpdateSilenceSettings();
    HRESULT UpdateMaxSongLength();
    // Opens the three players on a device; the first failure.
    HRESULT OpenPlayers(BSTR bstrDevice);
    // Initializes the live, replay and live-capture players on one device at
    // the same time (each waits for the device to settle; the waits overlap).
    // Each failure is reported; the first in that order is the result.
    HRESULT InitializePlayers(BSTR bstrDevice);
    // Refuses a folder that cannot hold the cache (S_OK when it can).
    HRESULT CheckCacheFolder(const std::u16string& folder);
    // Moves the engine to the folder the settings name; CacheLoaded follows
    // whatever happens.
    HRESULT SwitchCacheFolder(const std::u16string& newDir);
    void AnnounceSongs();
    void EmptyPlaylistInMemory();
    // A drop or a move of the cache while a save reads it: ERROR_BUSY, reported.
    static HRESULT RefuseCacheChange();
    // The playlist's songs with their ids, in list order, taken whole: the
    // engine never walks the playlist's navigation position, which is the
    // clients'. A failure is reported with failText and gives no song.
    std::vector<std::pair<GUID, plat::ComPtr<ISong>>> PlaylistSongs(const char16_t* failText);

    // Thread bodies and their entry procedures.
    static HRESULT ReplayThreadProc(KAudioController* pThis);
    static HRESULT MaintenanceThreadProc(KAudioController* pThis);
    static HRESULT PlaylistCleanupThreadProc(KAudioController* pThis);
    static HRESULT CaptureThreadProc(KAudioController* pThis);
    static HRESULT SilenceWriterThreadProc(KAudioController* pThis);
    HRESULT ReplayThread();
    HRESULT MaintenanceThread();
    HRESULT PlaylistCleanupThread();
    HRESULT CaptureThread();
    HRESULT SilenceWriterThread();
    void DetectSongs(DWORD dwNow);
    // One block to the song detector (through the components' seam if set).
    HRESULT AnalyseBlock(const short* samples, LONG bytes, LONGLONG position);
    void EnsureReplaying();
    // Whether the replay has caught up with the recording: all of the cache's
    // buffers turned live at the last read (a failure to ask counts as not).
    bool CaughtUpWithRecording();
    // Moves the replay on past a block that could not be read (see ReplayPass).
    void PassOverUnreadBlock(bool bKnown, ULONGLONG llBefore);
    // Sizes the capture block to the capturer's buffer (capture thread only).
    bool FitCaptureBlock();
    bool ReinitializeCapturer();

    // Events through the gate; failures are logged where they are delivered.
    // Raise posts one delivery; a failed one is traced as 'expression' and
    // reported with 'failure'.
    template <class Fire>
    void Raise(const char* expression, const char16_t* failure, Fire fire);
    void RaiseSongDetected(const GUID& guid);
    void RaiseSongDeleted(const GUID& guid);
    void RaiseCacheAlmostFull(UINT nMinutes);
    void RaiseDiskAlmostFull(UINT nMinutes, bool bRepeat);
    void RaiseDiskFull();
    void RaiseCacheLoaded(UINT nNewCacheSize);
    void RaiseClearPlayList();
    void RaiseCacheLoading();

    bool FreeDiskSpace(BSTR bstrDir, ULONGLONG* pFree);
    // Whether the folder's volume is full: no more free than a quarter of
    // one cache file. S_OK with the answer; a failure of the cache (traced
    // and reported); S_FALSE when the free space cannot be read (the
    // thread's last error says why).
    HRESULT IsDiskFull(const std::u16string& folder, bool* pFull);
    // A position (bPosition) or length of the cache in bytes, read by 'read',
    // as milliseconds of the engine stream: a position as it crosses the
    // contract (its low 32 bits), a length held at the largest 32-bit value;
    // a failure is traced as 'expression' and reported with 'failure'.
    HRESULT GetCacheMs(HRESULT (ICache::*read)(ULONGLONG*), bool bPosition, const char* expression,
                       const char16_t* failure, ULONG* pMs);
    // The stream position, in ms, of a position a client names: one that
    // fits 32 bits is taken as it crosses the contract, near the cache's start.
    ULONGLONG ClientPositionMs(ULONGLONG llMs);
    DWORD Snapshot();

    KControllerComponents m_components;

    plat::ComPtr<IPlayList> m_pPlaylist;
    plat::ComPtr<ISettings> m_pSettings;
    plat::ComPtr<ICache> m_pCache;
    plat::ComPtr<IAudioPlayer> m_pReplayPlayer;
    plat::ComPtr<IAudioManager> m_pAudioManager;
    plat::ComPtr<ICaptureManager> m_pCaptureManager;
    plat::ComPtr<IAudioPlayer> m_pLivePlayer;
    plat::ComPtr<IAudioPlayer> m_pLiveCapturePlayer;
    plat::ComPtr<IAudioCapturer> m_pCapturer;

    plat::Mutex m_hDataMutex;
    plat::Event m_hEventWakeUp{plat::Event::Reset::Manual};
    // Wakes the maintenance pass: a command may have moved the positions or
    // started what moves them.
    plat::Event m_hMaintenanceWake{plat::Event::Reset::Auto};
    // Sets m_hMaintenanceWake when the scope ends, however it ends.
    class KMaintenanceWaker {
    public:
        explicit KMaintenanceWaker(KAudioController& owner) : m_owner(owner) {}
        ~KMaintenanceWaker() { m_owner.m_hMaintenanceWake.Set(); }
        KMaintenanceWaker(const KMaintenanceWaker&) = delete;
        KMaintenanceWaker& operator=(const KMaintenanceWaker&) = delete;

    private:
        KAudioController& m_owner;
    };
    plat::Event m_hEventExit{plat::Event::Reset::Manual};
    plat::Event m_hEventCapture{plat::Event::Reset::Manual};
    // Ends the capture pump's rest after a failed opening (a settings update).
    plat::Event m_hCaptureRetryWake{plat::Event::Reset::Auto};
    plat::Event m_hEventSilence{plat::Event::Reset::Manual};

    OWAVEFORMATEX m_cWaveFormat{};
    // The target of the next Skip or Back; written and read under the command lock.
    LONGLONG m_llReadPosOffset = 0;
    EBasicPosition m_eReadPosBase = posStart;

    // Fed by the maintenance thread and marked by command handlers: one
    // caller at a time, under its own lock (innermost of the engine's locks).
    plat::Mutex m_detectorMutex;
    SoundProcessing::KSongDetector m_cSongDetector;
    // Moves on, under the detector's lock, each time a dropped cache resets
    // the detector: a maintenance pass that read its block before the drop
    // finds it moved and leaves that block of the old stream unanalysed.
    std::atomic<uint64_t> m_detectorEpoch{0};

    std::atomic<DWORD> m_dwLastSilenceTick{0};
    // Receives captured data; after the threads start only the capture
    // thread touches it.
    std::vector<BYTE> m_pCaptureSubBuffer;
    // The pump's next rest after a failed opening (under m_capturePassLock).
    DWORD m_dwCaptureRetryMs = kCaptureRetryMs;
    // Whether the live players play (under the data mutex).
    bool m_bLivePlayerRunning = false;
    bool m_bLiveCapturePlayerRunning = false;
    // The played sound's last stretch, as long as a live ring's longest start
    // lead (the driver link's thread's own; the player keeps the newest start's
    // lead of it), and whether the live player, started
    // again with an empty queue, gets it ahead of the next block: it then
    // starts at once with the lead it would otherwise wait for, and what is
    // heard goes on from the replay without a stretch of silence.
    std::vector<BYTE> m_vLiveHistory;
    std::atomic<bool> m_bPrimeLivePlayer{false};
    // A return to live left the replay player playing until the live sound
    // starts (see EndReplay).
    std::atomic<bool> m_bReplayEnding{false};
    // Set when the live player stops (a pause, a switch to replay): what the
    // history holds then is from before that command, and goes after the
    // next block, one that may still have been on its way included.
    std::atomic<bool> m_bLiveHistoryStale{false};
    // The live player no longer plays (under the data mutex).
    void LivePlayerHalted() {
        m_bLivePlayerRunning = false;
        m_bLiveHistoryStale = true;
    }

    // Maintenance thread state.
    struct SMaintenance {
        bool bStarted = false;
        bool bReady = false;
        DWORD dwLastSave = 0;
        DWORD dwLastStallCheck = 0;
        ULONGLONG llLastWritePos = 0;
        ULONGLONG llLastStallPos = 0;
        uint64_t detectorEpoch = 0;
        // After the last pass a whole block or more still waits for the
        // detector.
        bool bBehind = false;
        std::vector<BYTE> block;
    } m_maintenance;
    // Clean-up thread state: the cache start of the previous pass, in ms.
    ULONGLONG m_llCleanupStartMs = 0;
    std::vector<BYTE> m_replayBlock;

    // One settings update at a time; taken before any engine lock.
    std::mutex m_settingsUpdateLock;
    // Held by the capture pump through each pass: a settings update that
    // rebuilds the capturer holds it once the pump is parked.
    std::mutex m_capturePassLock;
    // Maintenance and clean-up passes hold it shared and skip their pass
    // while a cache-folder switch holds it.
    std::shared_mutex m_passLock;
    std::atomic<bool> m_bSwitching{false};
    // The folder the last switch moves to: the folder in use once it ends.
    // It and the settings' folder change together under this lock, so that
    // an update refused while a switch runs can name that folder again.
    std::mutex m_switchTargetLock;
    std::u16string m_strSwitchTarget;

    KEventGate m_cEventGate;
    CProxy_IAudioControllerEvents m_cEvents{this};
    KStorageWarnings m_cWarnings;

    std::atomic<bool> m_bDestroyed{false};
    std::atomic<bool> m_bThreadsStarted{false};

    // Declared last: destroyed (joined) first.
    plat::Thread m_hReplayThread;
    plat::Thread m_hMaintenanceThread;
    plat::Thread m_hCleanupThread;
    plat::Thread m_hCaptureThread;
    plat::Thread m_hSilenceThread;
    plat::Thread m_hSwitchThread;
    // Keeps the saves off the cache while a switch runs (set by the update
    // that starts it, let go as the switch counts as over).
    std::unique_ptr<KCacheUse> m_switchUse;
};

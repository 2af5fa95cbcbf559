#pragma once
// Plays a stream of PCM bytes on one output device. The player owns a small
// looping ring of four chunks, copies what its caller hands over into it,
// and runs a play thread that starts playback when data arrives, silences
// what has been played, and stops and rewinds the ring when the feed stops.
// It also serves the list of output devices.
//
// The controller makes it with Create, Initialize(format, device name) and
// StartPlay, feeds it with PlayData from one thread, and ends with StopPlay
// and Uninitialize. PlayData returns when every byte is in the ring, which
// paces a feed that is faster than real time.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ipc/QXServiceLib.h"
#include "platform/com/ComObject.h"
#include "platform/core/Sync.h"
#include "platform/core/Thread.h"
#include "platform/sound/SoundPlaybackBuffer.h"
#include "platform/sound/SoundPlaybackDevice.h"
#include "service/audio/IPlayerQueue.h"
#include "service/audio/KDeviceList.h"
#include "service/audio/KLiveHeadroom.h"
#include "service/audio/SoundBufferSlot.h"

class KAudioPlayer : public plat::ComObject<KAudioPlayer, IAudioPlayer, IAudioManager, IPlayerQueue> {
public:
    static constexpr DWORD kInitializeDelayMs = 2000;  // lets a device that was just changed settle
    static constexpr DWORD kTurnMs = 25;                // the play thread's pace
    static constexpr DWORD kResumeWaitMs = 50;          // a feed this quiet counts as paused
    static constexpr DWORD kStallChecks = 10;           // more unchanged checks than this: stalled
    static constexpr DWORD kFrozenCursorMs = 1000;      // PlayData gives up on a cursor this still
    // A live feed whose device starts with more than this many chunks queued
    // started late (see SetLiveFeed).
    static constexpr DWORD kLateStartChunks = 3;
    // Silence is passed over down to a start's lead (or the feed's largest
    // step, up to a chunk, where that is longer) and this much more: the
    // feed comes in uneven steps, and a lead cut to the bare step left the
    // device's queue short of sound now and then. A feed that comes in
    // chunks keeps a chunk's lead; the driver's 10 ms records keep a start's.
    static constexpr DWORD kLiveSlackMs = 20;
    // A live feed's ring starts with this much queued rather than a chunk:
    // what the device keeps handed over ahead of its play cursor (50 ms on a
    // sound server) and a feed step more. The device takes its first bytes
    // late (PipeWire a cycle or two after the start), and what the feed
    // brings meanwhile comes on top of the start's lead and stays as delay
    // while sound plays.
    static constexpr DWORD kLiveStartMs = 80;
    // A live feed the device overtook was short of lead by what the device
    // had taken beyond it (a feed late now and then against a device that
    // plays in long steps): the lead kept from then on, a start's and the
    // one silence is trimmed to, is that much longer, by at most this much
    // in all, for as long as the ring lasts.
    static constexpr DWORD kLiveLearntMostMs = 40;
    // The longest a live ring's start lead gets (see StartLead): twice what
    // its device may keep taken ahead, at most kLiveStartMs, the slack and
    // the lead learnt from overtakings. Sound given to a returning live
    // player to start with need be no longer.
    static constexpr DWORD kLiveMostStartMs = 2 * kLiveStartMs + kLiveSlackMs + kLiveLearntMostMs;
    // Silence takes back no more of a live lead than the room the feed kept
    // ahead of the device at its lowest over the last one or two stretches
    // of this much feed, less kLiveSlackMs or a step of the device where
    // that is more: several of a sound server's steps, late ones included.
    static constexpr DWORD kHeadroomSpanMs = 500;

    // A new player with its count at 0, or null (reported) when it cannot be made.
    static KAudioPlayer* Create();

    // IAudioPlayer
    HRESULT Initialize(OWAVEFORMATEX waveFormat, BSTR bstrDevice) override;
    HRESULT PlayData(ULONG dwBytes, BYTE* pFrom) override;
    HRESULT StartPlay() override;
    HRESULT StopPlay() override;
    HRESULT Pause() override;
    HRESULT Uninitialize() override;
    HRESULT Interrupt() override;
    HRESULT Reset() override;
    HRESULT GetStatus(ULONG* pdwStatus) override;

    // IAudioManager
    HRESULT GetFirstDevice(BSTR* pstrDevice) override;
    HRESULT GetNextDevice(BSTR* pstrDevice) override;
    HRESULT GetUsedDevice(BSTR* pstrDevice) override;
    HRESULT GetDefaultDevice(BSTR* pstrDevice) override;

    // IPlayerQueue
    HRESULT GetStoppedQueue(ULONG* pdwBytes) override;
    HRESULT TakeOverRing(IPlayerQueue* pFrom) override;

    // A player that passes sound on as it comes (the live players). Its
    // ring starts with kLiveStartMs queued; what is queued beyond that stays
    // as delay for as long as the ring plays: a device late to start, a burst
    // as the ring started, a device clock slower than the feed's. Silence
    // that comes while the lead is longer is passed over, down to a start's
    // lead (or the feed's largest step, or what the device may take at once
    // where that is more) and kLiveSlackMs, which costs
    // nothing that is heard; sound is passed over only after a device that
    // started so late that more than kLateStartChunks were queued (see
    // PlayData), and where a burst made the lead twice that (a sound server
    // that stalled and released what it held), down to that again. A feed
    // the device overtook goes on its room ahead of it, over silence.
    void SetLiveFeed(bool live);
    // Called each time the ring is started, right before the device is asked
    // to play it (under the player's lock, so it must not call back into this
    // player): sound that plays elsewhere up to the moment this ring's sound
    // begins is stopped there, so that the two neither leave a hole nor
    // sound together. Set before the player is fed.
    void SetStartHook(std::function<void()> hook);

    // Internal operations.
    HRESULT RefreshDevicesList();
    HRESULT CreatePlayDevice(const GUID* lpDevGuid, OWAVEFORMATEX waveFormat);
    HRESULT CreateSoundBuffer(plat::SoundPlaybackDevice* pDevice, std::shared_ptr<plat::SoundPlaybackBuffer>* ppBuffer,
                              OWAVEFORMATEX waveFormat);
    HRESULT SetNotification();
    HRESULT GetPlayBufferSize(DWORD* pnSize);
    static HRESULT PlayThread(KAudioPlayer* pPlayer);
    // One turn of the play thread: silence the played part, then the stall
    // and resume rules. S_FALSE when the thread is asked to end; a failure
    // ends the thread.
    HRESULT PlayTurn();
    BOOL IsPlayStalled();
    BOOL IsResumeNeeded();
    // Ends the play thread (if any) and waits for it.
    void StopPlayThread();
    bool IsPlayThreadRunning() const;

    DWORD ChunkSize() const;
    DWORD BufferSize() const;
    DWORD WritePosition() const;
    // The device's play cursor in the ring; 0xFFFFFFFF without a ring.
    DWORD PlayPosition() const;
    BOOL IsPaused() const;
    const KDeviceList& Devices() const { return m_devices; }

private:
    friend class plat::ComObject<KAudioPlayer, IAudioPlayer, IAudioManager, IPlayerQueue>;
    KAudioPlayer();
    ~KAudioPlayer() override;

    HRESULT PlayLoop();
    // Whether the play thread may sleep until the next chunk end (a chunk's
    // time at most) rather than a turn's time.
    bool LongTurn();
    DWORD ChunkMs() const;
    // What a stopped ring needs queued to start (under m_hMutex): a chunk,
    // or for a live feed kLiveStartMs, or what its device may take at once
    // (DeviceLead) and kLiveSlackMs where that is more; an overtaken live
    // feed goes on as far ahead.
    DWORD StartLead() const;
    // The lead a live feed's silence is passed over down to: a start's, the
    // feed's largest step, or what the device holds taken and may take at
    // once (DeviceLead), whichever is most, and kLiveSlackMs.
    DWORD LiveLead() const;
    DWORD DeviceLead() const { return 2 * m_dwLargestAhead; }
    // The room a playing live feed keeps ahead of what its device has taken:
    // the slack or the device's least step, whichever is more, and what
    // overtakings taught.
    DWORD LiveRoom() const;
    // A ring that starts, stops or changes hands: nothing is owed to pass
    // over, and the room the feed kept is seen anew.
    void RestartLeadRules();
    // Whether a block of this many bytes is what came before, given to a
    // started live ring that Reset emptied: longer than a start's lead and
    // than the feed's steps (a feed that never came has none yet, and its
    // first block is its own).
    bool IsLiveHistory(DWORD bytes) const;
    // Wakes a PlayData that waits for room, so it looks at the ring again.
    void WakeFeeder() { m_hRoomEvent->Set(); }
    // The event the ring's chunk ends set (under m_hMutex): it goes with the
    // ring when another player takes the ring over.
    std::shared_ptr<plat::Event> NotifyEvent() const;
    // Whether the play thread has nothing to do until the player is fed or
    // started: the ring is stopped, and paused or given nothing new.
    bool IsIdle();
    // Follows the device's cursors from one look to the next (under
    // m_hMutex): what the play cursor passed comes off what is queued, and a
    // device that reached the write position, or took the bytes there
    // already, has overtaken the feed.
    void FollowCursors(DWORD dwPlayPos, DWORD dwWritePos, bool playing);
    HRESULT ResumeWhenQueued();
    // Starts the ring (under m_hMutex); S_OK or the device's failure, reported.
    HRESULT PlayRing(plat::SoundPlaybackBuffer& buffer);
    // PlayData's steps (under m_hMutex), each with the state it owns:
    // pad: a feed the device overtook goes on at the live edge, a live one
    // its room (LiveRoom) ahead over silence (the write position, what is
    // queued, the overtaken mark);
    HRESULT PadOvertaken(plat::SoundPlaybackBuffer& buffer, DWORD dwPlayPos, DWORD dwWritePos);
    // lengthen: a live feed's silence goes on further ahead of the device
    // where its lead is shorter than its room, LiveRoom (the
    // write position, what is queued);
    HRESULT LengthenInSilence(plat::SoundPlaybackBuffer& buffer, DWORD headroom, const BYTE* from, DWORD left);
    // feed: copies up to `room` bytes into the ring; S_FALSE when the device
    // overtook the feed meanwhile (the write position, what is queued);
    HRESULT FeedRing(plat::SoundPlaybackBuffer& buffer, bool playing, DWORD room, const BYTE** from, DWORD* left);
    // drop: what a held ring has no room for waits, at most a ring of it
    // (m_vHeldOver);
    void HoldOver(const BYTE* from, DWORD left);
    // trim: how much of the left bytes of a live feed's block (from `from`)
    // is passed over, given the room the ring has: a late start's excess,
    // silence while the lead is longer than LiveLead (m_dwPassOver), and of
    // a block longer than a start's lead that a ring emptied by Reset gets
    // (m_bEmptied), the older part.
    DWORD LiveFeedSkip(const BYTE* from, DWORD left, DWORD room, bool playing);
    HRESULT ReleaseBuffer();
    std::shared_ptr<plat::SoundPlaybackBuffer> Buffer() const { return m_pPlayBuffer.Get(); }
    void SetBuffer(std::shared_ptr<plat::SoundPlaybackBuffer> buffer) { m_pPlayBuffer.Set(std::move(buffer)); }

    // The ring; replaced only under m_hMutex.
    SoundBufferSlot<plat::SoundPlaybackBuffer> m_pPlayBuffer;
    std::shared_ptr<plat::SoundPlaybackDevice> m_pPlayDevice;
    KDeviceList m_devices{KDeviceList::Kind::Playback};

    DWORD m_dwWritePos = 0;
    mutable plat::Mutex m_hMutex;
    DWORD m_dwLastWritePos = 0;
    mutable std::mutex m_threadLock;  // start, stop and join of the play thread
    plat::Thread m_hThread;
    plat::Event m_hStopEvent{plat::Event::Reset::Manual};
    // The ring's notifications are bound to these two: a ring taken over by
    // another player takes them along (under both players' m_hMutex).
    std::shared_ptr<plat::Event> m_hNotifyEvent;
    // The play thread's own: its wait took a chunk end's notice, which the
    // next turn acts on (set again instead, it would cost two system calls).
    bool m_bNoticeTaken = false;
    // Set with m_hNotifyEvent at each chunk end, and by every call that
    // changes the ring's state, for a PlayData that waits for room.
    std::shared_ptr<plat::Event> m_hRoomEvent;
    // Set when bytes are queued or play is asked for; wakes an idle play thread.
    plat::Event m_hFedEvent{plat::Event::Reset::Auto};
    // Set when a stopped ring has a start's lead queued: ends the resume wait then,
    // not at the end of its period, which would add to the delay of all that
    // the ring plays afterwards.
    plat::Event m_hChunkQueuedEvent{plat::Event::Reset::Auto};
    DWORD m_dwBytesPerSec = 0;
    DWORD m_dwChunkSize = 0;
    DWORD m_dwBufferSize = 0;
    BOOL m_bPaused = TRUE;
    DWORD m_dwStallCount = 0;  // this player's own count of unchanged checks
    // The play cursor at the last look, the bytes from it to the write
    // position that are still to be heard, and whether the device has
    // overtaken the feed since (until the feed goes on at the live edge).
    DWORD m_dwSeenPlayPos = 0;
    DWORD m_dwQueued = 0;
    bool m_bOvertaken = false;
    bool m_bLiveFeed = false;
    std::function<void()> m_startHook;
    // The ring was started and the device has taken nothing of it yet.
    bool m_bAwaitingDevice = false;
    // Bytes of a live feed still to be passed over after a late start.
    DWORD m_dwPassOver = 0;
    // A live feed's lead grew to twice LiveLead at once: sound is passed
    // over until it is back to LiveLead.
    bool m_bBurst = false;
    DWORD m_dwBlockAlign = 1;
    // The lead a live feed's silence is passed over down to (see LiveLead):
    // kLiveSlackMs beyond a start's lead or the feed's largest step so far.
    DWORD m_dwLiveSlack = 0;
    DWORD m_dwLargestBlock = 0;
    // The most the device was seen to keep taken ahead of its play cursor
    // (up to a start's lead). A sound server hands a stream's sound over
    // some 50 ms ahead and plays it in steps of its period, a late one two
    // at once: it may take that much again before the feed comes. A live
    // lead cut to less than twice it was overtaken whenever the device took
    // a step before the feed came, and each time the sound had a hole.
    DWORD m_dwLargestAhead = 0;
    // The room a playing live feed kept ahead of what the device has taken.
    KLiveHeadroom m_headroom;
    // The longest the play cursor was seen to move between two looks (up to
    // a start's lead): the room the feed kept ahead was seen at one phase
    // of the device's steps or another, and may be up to a step less at
    // the next.
    DWORD m_dwLargestStep = 0;
    // The least the play cursor was seen to move between two looks (up to a
    // start's lead; 0 until it moved): what the device plays at once. A
    // live lead that comes out of silence less than that far ahead of what
    // the device has taken is overtaken at its next step if the feed is
    // late then, as it is when a stream joins the output.
    DWORD m_dwDeviceStep = 0;
    // The lead the device's overtakings taught this ring (see kLiveLearntMostMs).
    DWORD m_dwLearntLead = 0;
    DWORD m_dwLearntMost = 0;
    // Emptied by Reset and given nothing since: a live feed's block longer
    // than a start's lead is then what came before, given to start with.
    bool m_bEmptied = false;
    // What a live feed's ring starts with: kLiveStartMs, at most a chunk.
    DWORD m_dwLiveStart = 0;
    // Paused while its ring played: what is queued is sound still to be
    // heard, counted in m_dwQueued, and is never overwritten; bytes given
    // meanwhile that find no room wait in m_vHeldOver (in order, at most a
    // ring's worth) and go into the ring ahead of the next block, as room
    // comes. Ends with a start of the ring, StopPlay, Reset or a new ring.
    bool m_bHeld = false;
    std::vector<BYTE> m_vHeldOver;
    // What was still to be played when StopPlay last stopped the ring, and
    // whether that is known (until the ring starts again or is replaced).
    DWORD m_dwStoppedQueue = 0;
    bool m_bStoppedQueueKnown = false;
    // Of what is queued, the part at its head that came with a ring taken
    // over from another player (see TakeOverRing): never given to this one,
    // so no part of what it had still to play when stopped.
    DWORD m_dwTakenOver = 0;
};

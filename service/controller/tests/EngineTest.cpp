// The engine in one process with its real cache, settings, playlist, players
// on the virtual sound backend and the driver link to a fake driver.
#include "service/controller/tests/EngineFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "platform/com/Bstr.h"
#include "platform/core/Text.h"
#include "platform/fs/File.h"
#include "platform/sound/SoundGenerator.h"
#include "service/audio/KAudioCapturer.h"
#include "service/audio/KAudioPlayer.h"
#include "service/audio/KCache.h"
#include "service/controller/tests/StateRules.h"
#include "service/foundation/ByteTime.h"

namespace {

using namespace std::chrono_literals;

// Waits for a condition the engine's threads bring about; the deadline only
// ends a run whose engine is broken, however loaded the machine is.
template <class Cond>
bool Eventually(Cond cond, std::chrono::seconds deadline = 60s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

}  // namespace

using Engine = EngineFixture;

TEST_F(Engine, EveryStateAndCommandFollowsTheTableAndTheTransitionRules) {
    ASSERT_EQ(S_OK, Build(false));
    StartPump(100);
    Feed(Tone(20 * kSecond, 0));
    const ECommand commands[] = {_ecPlay, _ecPause, _ecLive, _ecRec, _ecStop, _ecSkip, _ecBack};
    for (LONG iaa = 0; iaa <= 1; ++iaa) {
        settings->SetInterceptAudioAlwaysState(iaa);
        for (const auto& row : KStateMachine::m_saStateTable) {
            for (ECommand cmd : commands) {
                controller->ResetState(0xFFFFFFFFu);
                controller->SetState(row.m_dwState);
                ASSERT_EQ(S_OK, controller->ProcessCommand(cmd)) << std::hex << row.m_dwState << " " << cmd;
                bool allowed = (row.m_dwCommands & static_cast<DWORD>(cmd)) != 0;
                DWORD expected = allowed ? ExpectedModes(row.m_dwState, cmd, iaa != 0) : row.m_dwState;
                EXPECT_EQ(expected & kModeFlags, State() & kModeFlags)
                    << "state 0x" << std::hex << row.m_dwState << " command " << cmd << " intercept " << iaa;
            }
        }
    }
}

TEST_F(Engine, RecordedSoundFromTheDriverReachesBufferZeroAndTheLivePlayer) {
    ASSERT_EQ(S_OK, Build(true));
    StartPump();
    StartLink();
    ASSERT_EQ(S_OK, controller->Record());
    const ULONGLONG start = WritePos(0);
    auto tone = Tone(kSecond, 0);
    Send(tone);
    ASSERT_TRUE(Eventually([&] { return WritePos(0) >= start + tone.size(); }));
    std::vector<BYTE> cached(tone.size());
    ASSERT_EQ(S_OK, cache->ReadFixedPos(start, static_cast<ULONG>(cached.size()), cached.data()));
    EXPECT_EQ(tone, cached);
    EXPECT_EQ(tone, live()->Bytes());
}

TEST_F(Engine, ReplayFromAPositionPlaysTheCacheInBlocksAndReturnsToLiveAtTheLivePoint) {
    ASSERT_EQ(S_OK, Build(true));
    StartPump();
    const ULONGLONG origin = WritePos(0);
    ASSERT_EQ(S_OK, controller->Record());
    auto tone = Tone(10 * kSecond, 0);
    Feed(tone);
    ASSERT_EQ(S_OK, controller->StopRecord());
    ASSERT_TRUE(Eventually([&] { return (State() & _esAtFirstPos) == 0; }));
    // The cache's writers have put away all there is.
    const ULONGLONG write = origin + tone.size();
    ASSERT_TRUE(Eventually([&] { return WritePos(0) == write; })) << WritePos(0);

    replay()->Clear();
    ASSERT_EQ(S_OK, controller->SetPlayPosition(-5000, posCurrent));
    ASSERT_TRUE(State() & _esReplay);
    ASSERT_TRUE(Eventually([&] { return (State() & _esLive) != 0; }));
    auto sizes = replay()->Sizes();
    ASSERT_FALSE(sizes.empty());
    for (ULONG n : sizes) EXPECT_EQ(65536u, n);
    // 5 s behind: 14 blocks of cached sound; the last 400 ms are the live
    // sound's, and no silence is queued behind the replay's last block.
    EXPECT_EQ(14u, sizes.size());
    auto played = replay()->Bytes();
    std::vector<BYTE> expected(14 * 65536);
    ASSERT_EQ(S_OK, cache->ReadFixedPos(write - 5 * kSecond, static_cast<ULONG>(expected.size()), expected.data()));
    EXPECT_EQ(expected, played);
    EXPECT_EQ(write, ReadPos());
}

TEST_F(Engine, SkipAndBackByFiveAndThirtySeconds) {
    ASSERT_EQ(S_OK, Build(false));
    StartPump(100);
    ASSERT_EQ(S_OK, controller->Record());
    const ULONGLONG origin = WritePos(0);
    Feed(Tone(60 * kSecond, 0));
    // Positions are compared once the cache's writer has put away every fed byte:
    // the live point must not move between this sample and the commands.
    const ULONGLONG write = origin + 60 * kSecond;
    ASSERT_TRUE(Eventually([&] { return WritePos(0) == write; })) << WritePos(0);
    controller->UpdatePositionState();
    ASSERT_EQ(S_OK, controller->Pause());  // recording: replay from the live point
    ASSERT_EQ(S_OK, controller->SetPlayPosition(-30000, posCurrent));
    EXPECT_EQ(write - 30 * kSecond, ReadPos());
    controller->UpdatePositionState();
    ASSERT_EQ(S_OK, controller->SetPlayPosition(-5000, posCurrent));
    EXPECT_EQ(write - 35 * kSecond, ReadPos());
    controller->UpdatePositionState();
    ASSERT_EQ(S_OK, controller->SetPlayPosition(30000, posCurrent));
    EXPECT_EQ(write - 5 * kSecond, ReadPos());
    controller->UpdatePositionState();
    ASSERT_EQ(S_OK, controller->SetPlayPosition(5000, posCurrent));  // to the live point: the cache goes live
    EXPECT_EQ(write, ReadPos());
}

TEST_F(Engine, EverythingTheEngineStoresIsTheUsersAlone) {
    const mode_t saved = ::umask(0002);  // private modes must not come from the umask
    ASSERT_EQ(S_OK, Build(false));
    StartPump(100);
    ASSERT_EQ(S_OK, controller->Record());
    const ULONGLONG origin = WritePos(0);
    Feed(Tone(3 * kSecond, 0));
    ASSERT_TRUE(Eventually([&] { return WritePos(0) == origin + 3 * kSecond; }));
    ASSERT_EQ(S_OK, controller->StopRecord());
    DestroyEngine();  // the index, the playlist and the settings are saved
    ::umask(saved);

    size_t files = 0, cacheFiles = 0;
    const std::string data = plat::ToUtf8(DataDir());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        const auto mode = std::filesystem::status(entry.path()).permissions();
        SCOPED_TRACE(entry.path().string());
        if (entry.is_directory()) {
            EXPECT_EQ(std::filesystem::perms::owner_all, mode);
        } else {
            ++files;
            cacheFiles += entry.path().extension() == ".cah";
            EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, mode);
        }
    }
    EXPECT_EQ(std::filesystem::perms::owner_all, std::filesystem::status(data).permissions());
    EXPECT_GT(cacheFiles, 0u);
    EXPECT_GT(files, cacheFiles) << "the index, playlist and settings files are there too";
    const auto log = std::filesystem::status(plat::ToUtf8(m_dir + u"/log.log")).permissions();
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, log);
}

TEST_F(Engine, ARecordingStoppedAtOnceEndsWithTheLastSoundItWasGiven) {
    ASSERT_EQ(S_OK, Build(false));
    Advise();
    StartPump();
    ASSERT_EQ(S_OK, controller->Record());
    const ULONGLONG origin = WritePos(0);
    // Not a whole number of the writers' portions: a tail stays in their
    // ring until the stop hands it over.
    const auto tone = Tone(kSecond + 7680, 0);
    Feed(tone);
    ASSERT_EQ(S_OK, controller->StopRecord());
    const ULONGLONG end = origin + tone.size();
    EXPECT_EQ(end, WritePos(0));
    ULONG count = 0;
    playlist->Count(&count);
    ASSERT_EQ(1u, count);
    GUID id{};
    ASSERT_EQ(S_OK, playlist->First(&id));
    plat::ComPtr<ISong> song;
    ASSERT_EQ(S_OK, playlist->Get(id, song.GetAddressOf()));
    ULONG left = 0, right = 0;
    song->GetBorders(&left, &right);
    EXPECT_EQ(BytesToMilliseconds(origin, KAudioController::kByteRate), left);
    EXPECT_EQ(BytesToMilliseconds(end, KAudioController::kByteRate), right);
}

namespace {

// Engine time that moves with the virtual devices' clock, so that what the
// cache makes of a late source is the same on every run; waits and sleeps are
// real, so that an event still wakes a waiting thread. In use while it lives.
class DeviceTime final : public plat::IClock {
public:
    DeviceTime() { plat::SetClock(this); }
    ~DeviceTime() override { plat::SetClock(nullptr); }
    DeviceTime(const DeviceTime&) = delete;
    DeviceTime& operator=(const DeviceTime&) = delete;
    uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void Advance(uint64_t ms) { m_now += ms; }

private:
    std::atomic<uint64_t> m_now{1000};
};

// Where two byte streams first differ (their common length when one is the other's start).
size_t FirstDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    const size_t n = std::min(a.size(), b.size());
    return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

}  // namespace

// A recording device that delivers as a sound server's capture stream does --
// in steps, late by 600 ms now and then, the backlog then paid 10 % faster
// than real time -- beside a played sound that comes regularly. The cache
// grows with the clock, and neither buffer gets silence for sound that was
// only late: each holds its source's stream unbroken from the start.
TEST_F(Engine, ALateRecordingDeviceLeavesNoHoleAndTheCacheKeepsTheClock) {
    ASSERT_TRUE(sys->SetStepUs(microphone, 10000));
    ASSERT_TRUE(sys->SetLate(microphone, {8000000, 600000, 10}));
    sys->SetGenerator(microphone, plat::CounterGenerator());
    ASSERT_EQ(S_OK, Build(false));
    ASSERT_EQ(S_OK, settings->SetPlayLiveRecDeviceState(0));
    ASSERT_EQ(S_OK, settings->SetWriteFromRecordDeviceState(1));
    ASSERT_EQ(S_OK, controller->UpdateSettings());
    const ULONGLONG origin = WritePos(0);
    ASSERT_EQ(origin, WritePos(1));
    ASSERT_EQ(S_OK, controller->Record());
    // Paused: the recording goes on and nothing waits for the speakers.
    ASSERT_EQ(S_OK, controller->Pause());
    ASSERT_TRUE(State() & _esRec);

    auto* kcache = static_cast<KCache*>(cache.Get());
    const uint64_t chunk = static_cast<KAudioCapturer*>(capturer.Get())->ChunkSize();
    ASSERT_GT(chunk, 0u);
    const uint64_t base = sys->Captured(microphone);
    constexpr DWORD kMs = 24000;  // three cycles of the late periods
    uint64_t taken = 0;
    DeviceTime clock;
    for (DWORD ms = 10; ms <= kMs; ms += 10) {
        clock.Advance(10);
        sys->Advance(10);
        Feed(Tone(1920, (ms - 10) * 192ULL));
        // The capture pass is woken by the chunk the device completes; the
        // writers are level with the clock by then, as in a running service.
        if (const uint64_t got = sys->Captured(microphone) - base; got / chunk > taken / chunk) {
            ASSERT_EQ(S_OK, kcache->Flush());
            controller->CapturePass();
            taken = got;
        }
    }
    ASSERT_EQ(S_OK, controller->StopRecord());

    const ULONGLONG end = origin + ULONGLONG{kMs} * 192;
    ULONGLONG axis = 0;
    ASSERT_EQ(S_OK, cache->GetWritePos(&axis));
    EXPECT_EQ(end, axis) << "the cache grew faster than the clock";
    EXPECT_EQ(end, WritePos(0));
    EXPECT_EQ(origin + taken, WritePos(1)) << "the recording device's buffer holds more than it delivered";
    std::vector<BYTE> played(end - origin), recorded(taken), expected(taken);
    ASSERT_EQ(S_OK, cache->ReadFixedPosEx(PLAY_DEVICE_BUFFER, origin, static_cast<ULONG>(played.size()), played.data()));
    ASSERT_EQ(S_OK, cache->ReadFixedPosEx(RECORD_DEVICE_BUFFER, origin, static_cast<ULONG>(taken), recorded.data()));
    for (uint64_t i = 0; i < taken; ++i) expected[i] = plat::CounterByteAt(i);
    EXPECT_EQ(played.size(), FirstDifference(played, Tone(played.size(), 0))) << "a hole in the played sound";
    EXPECT_EQ(recorded.size(), FirstDifference(recorded, expected)) << "a hole in the recording device's sound";
}

TEST_F(Engine, SongsFoundByDetectionAndByStoppingJoinThePlaylistWithTheirBorders) {
    ASSERT_EQ(S_OK, Build(false));
    Advise();
    StartPump();
    controller->MaintenancePass();
    ASSERT_EQ(S_OK, controller->Record());
    const ULONGLONG origin = WritePos(0);
    Feed(Quiet(1 * kSecond));
    Feed(Tone(12 * kSecond, 0));
    Feed(Quiet(1 * kSecond));
    Feed(Tone(3 * kSecond, 0));
    ASSERT_TRUE(Eventually([&] {
        controller->MaintenancePass();
        ULONG count = 0;
        playlist->Count(&count);
        return count == 1;
    }));
    ASSERT_EQ(S_OK, controller->StopRecord());

    ULONG count = 0;
    playlist->Count(&count);
    ASSERT_EQ(2u, count);
    const DWORD originMs = BytesToMilliseconds(origin, KAudioController::kByteRate);
    GUID id{};
    ASSERT_EQ(S_OK, playlist->First(&id));
    plat::ComPtr<ISong> song;
    ASSERT_EQ(S_OK, playlist->Get(id, song.GetAddressOf()));
    ULONG left = 0, right = 0;
    song->GetBorders(&left, &right);
    EXPECT_EQ(originMs, left);
    EXPECT_EQ(originMs + 13500, right);  // the first quiet 300 ms after the music
    EXPECT_EQ(1u, events->Count("SongDetected " + plat::GuidToUtf8(id)));

    ASSERT_EQ(S_OK, playlist->Next(&id));
    ASSERT_EQ(S_OK, playlist->Get(id, song.ReleaseAndGetAddressOf()));
    song->GetBorders(&left, &right);
    EXPECT_EQ(originMs + 13500, left);
    EXPECT_EQ(BytesToMilliseconds(WritePos(0), KAudioController::kByteRate), right);
    EXPECT_EQ(1u, events->Count("SongDetected " + plat::GuidToUtf8(id)));
}

TEST_F(Engine, CleanUpDeletesSongsWhoseStartLeftTheCache) {
    ASSERT_EQ(S_OK, Build(false));
    Advise();
    StartPump(100);
    ASSERT_EQ(S_OK, cache->SetSize(4 * 1048576));
    ASSERT_EQ(S_OK, controller->Record());
    Feed(Tone(30 * kSecond, 0));  // more than the cache holds: its start moves on
    ULONGLONG start = 0;
    ASSERT_TRUE(Eventually([&] {
        cache->GetStartReadPos(&start);
        return start > 0;
    }));
    const DWORD startMs = BytesToMilliseconds(start, KAudioController::kByteRate);
    auto add = [&](ULONG left, ULONG right) {
        plat::ComPtr<ISong> song;
        EXPECT_EQ(S_OK, playlist->CreateNewSong(song.GetAddressOf()));
        song->SetLeftBorder(left);
        song->SetRightBorder(right);
        GUID id{};
        song->GetID(&id);
        return id;
    };
    GUID gone = add(startMs - 1, startMs + 1000);
    GUID kept = add(startMs, startMs + 2000);
    controller->CleanupPass();
    ULONG count = 0;
    playlist->Count(&count);
    EXPECT_EQ(1u, count);
    plat::ComPtr<ISong> song;
    EXPECT_EQ(S_OK, playlist->Get(kept, song.GetAddressOf()));
    EXPECT_EQ((std::vector<std::string>{"SongDeleted " + plat::GuidToUtf8(gone)}), events->Events());
}

// A client's walk of the playlist is its own: the clean-up pass (every
// 2730 ms on its thread) takes the list whole and does not move the walk
// between a client's First and Next. The null id that ends a walk and an id
// no song has are errors, also on an empty list.
TEST_F(Engine, TheCleanUpDoesNotCutAClientsWalkShortAndAnUnknownIdIsAnError) {
    ASSERT_EQ(S_OK, Build(false));
    GUID unknown = GUID_NULL;
    ASSERT_EQ(S_OK, plat::CreateGuid(&unknown));
    plat::ComPtr<ISong> song;
    for (const GUID& id : {GUID_NULL, unknown}) EXPECT_EQ(E_INVALIDARG, playlist->Get(id, song.ReleaseAndGetAddressOf()));
    GUID ids[2] = {};
    for (GUID& id : ids) {  // songs without borders: the clean-up keeps them
        ASSERT_EQ(S_OK, playlist->CreateNewSong(song.ReleaseAndGetAddressOf()));
        song->GetID(&id);
    }
    GUID walked = GUID_NULL;
    ASSERT_EQ(S_OK, playlist->First(&walked));
    EXPECT_EQ(ids[0], walked);
    ASSERT_EQ(S_OK, playlist->Get(walked, song.ReleaseAndGetAddressOf()));
    controller->CleanupPass();
    ASSERT_EQ(S_OK, playlist->Next(&walked));
    EXPECT_EQ(ids[1], walked);
    EXPECT_EQ(S_FALSE, playlist->Next(&walked));
    EXPECT_EQ(GUID_NULL, walked);
    EXPECT_EQ(E_INVALIDARG, playlist->Get(walked, song.ReleaseAndGetAddressOf()));
}

TEST_F(Engine, FullnessWarningsAndAFullDiskWithASmallCache) {
    ASSERT_EQ(S_OK, Build(false));
    Advise();
    StartPump();
    plat::ManualClock clock(1000);
    plat::SetClock(&clock);
    ASSERT_EQ(S_OK, cache->SetSize(5 * 60 * kSecond));
    controller->MaintenancePass();
    ASSERT_EQ(S_OK, controller->Record());
    Feed(Tone(30 * kSecond, 0));
    ULONG ms = 0;
    ASSERT_TRUE(Eventually([&] { return SUCCEEDED(controller->GetTimeFullness(&ms)) && ms == 30000; })) << ms;
    BYTE percent = 0;
    ASSERT_EQ(S_OK, controller->GetPercentFullness(&percent));
    EXPECT_EQ(10, percent);

    diskFree = 100000;  // a disk as good as full
    clock.Advance(5000);
    controller->MaintenancePass();
    plat::SetClock(nullptr);
    EXPECT_EQ(1u, events->Count("CacheAlmostFull 5"));
    EXPECT_EQ(1u, events->Count("DiskFull"));
    EXPECT_TRUE(State() & _esStop);
    EXPECT_EQ(MakeHResult(0x80070070u), controller->Record());
}

TEST_F(Engine, DestroyUnderLoadEndsInTimeAndLeavesACacheThatReloads) {
    ASSERT_EQ(S_OK, Build(true));
    StartPump();
    StartLink();
    ASSERT_EQ(S_OK, controller->Record());
    Send(Tone(8 * kSecond, 0));
    ASSERT_EQ(S_OK, controller->SetPlayPosition(-5000, posCurrent));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread feeder([&] {
        auto block = Tone(19200, 0);
        while (!stop) {
            if (driver->WriteWhenRoom(plat::drv::TAG_WAVE, block.data(), static_cast<DWORD>(block.size()), 50)) ++sent;
        }
    });
    // The link is closed while the driver is still sending.
    EXPECT_TRUE(Eventually([&] { return sent >= 10; }));
    link->Close();  // the service stops the link, then destroys the engine
    stop = true;
    feeder.join();
    auto destroyed = std::async(std::launch::async, [&] { return controller->Destroy(); });
    // A hang, not a slow machine, is what this deadline catches.
    ASSERT_EQ(std::future_status::ready, destroyed.wait_for(60s));
    EXPECT_EQ(S_OK, destroyed.get());
    const ULONGLONG written = WritePos(0);
    EXPECT_GE(written, 8 * kSecond);
    DestroyEngine();
    players.clear();

    ASSERT_EQ(S_OK, Build(false));
    EXPECT_EQ(written, WritePos(0));
    std::vector<BYTE> back(19200);
    ASSERT_EQ(S_OK, cache->ReadFixedPos(written - 19200, 19200, back.data()));
    EXPECT_NE(std::vector<BYTE>(19200, 0), back);
}

namespace {

// A stream of one repeated sample, so that what a device plays tells where
// in the cache it came from.
std::vector<BYTE> Level(ULONGLONG bytes, int16_t sample) {
    std::vector<BYTE> data(bytes);
    for (ULONGLONG i = 0; i + 1 < bytes; i += 2) std::memcpy(&data[i], &sample, 2);
    return data;
}

// Whether a player's ring has stopped (a live player's does once its feed
// has ended and what it held has played).
bool RingStopped(IAudioPlayer* player) {
    ULONG status = 0;
    return SUCCEEDED(player->GetStatus(&status)) && !(status & plat::DSBSTATUS_PLAYING);
}

size_t CountSamples(const std::vector<BYTE>& bytes, int16_t sample) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t s = 0;
        std::memcpy(&s, &bytes[i], 2);
        if (s == sample) ++n;
    }
    return n;
}

}  // namespace

// A return to live ends the replay for good: what the replay player still
// held is neither heard beside the live sound nor in front of the next
// replay, whether the return came between two blocks or while a block waited
// for room in the player.
TEST_F(Engine, AReturnToLiveLeavesNothingOfTheReplayToBeHeardLater) {
    constexpr int16_t kOld = 0x1111;  // the first five seconds
    constexpr int16_t kNew = 0x2222;  // the next five
    for (bool whileWaiting : {false, true}) {
        SCOPED_TRACE(whileWaiting ? "live while a block waits for room" : "live between blocks");
        ASSERT_EQ(S_OK, Build(false));
        StartPump();
        const ULONGLONG origin = WritePos(0);
        ASSERT_EQ(S_OK, controller->Record());
        Feed(Level(5 * kSecond, kOld));
        Feed(Level(5 * kSecond, kNew));
        ASSERT_EQ(S_OK, controller->StopRecord());
        ASSERT_TRUE(Eventually([&] { return WritePos(0) == origin + 10 * kSecond; })) << WritePos(0);
        // The live player has played the recording out: what the speakers
        // play from now on comes from the replay.
        ASSERT_TRUE(Eventually([&] { return RingStopped(live()); }));
        controller->UpdatePositionState();

        // Replay from two seconds in, where the first level lies.
        ASSERT_EQ(S_OK, controller->SetPlayPosition(-8000, posCurrent));
        ASSERT_EQ(DWORD(_esReplay | _esPlay), State() & DWORD(_esReplay | _esPlay));
        if (whileWaiting) {
            // The replay thread's part, with the device running: it is held in
            // the player once the ring is full, as it is almost all the time.
            plat::Thread replayer;
            ASSERT_TRUE(replayer.Start([&]() -> HRESULT {
                while (State() & _esReplay) controller->ReplayPass();
                return S_OK;
            }));
            EXPECT_TRUE(Eventually([&] { return replay()->Sizes().size() >= 4; }));
            StopPump();
            ASSERT_EQ(S_OK, controller->Live());
            ASSERT_TRUE(replayer.Join());
        } else {
            StopPump();
            controller->ReplayPass();
            sys->Advance(100);
            ASSERT_EQ(S_OK, controller->Live());
        }
        ASSERT_EQ(DWORD(_esLive | _esPlay), State() & DWORD(_esLive | _esReplay | _esPlay | _esPause));

        // Back by three seconds from the live point, where the second level lies.
        sys->ClearRendered(speakers);
        ASSERT_EQ(S_OK, controller->SetPlayPosition(-3000, posCurrent));
        ASSERT_EQ(DWORD(_esReplay | _esPlay), State() & DWORD(_esReplay | _esPlay));
        StartPump();
        for (int i = 0; i < 3; ++i) controller->ReplayPass();
        StopPump();
        const std::vector<BYTE> heard = sys->Rendered(speakers);
        EXPECT_GT(CountSamples(heard, kNew), 0u);
        EXPECT_EQ(0u, CountSamples(heard, kOld)) << "the earlier replay was heard again";

        DestroyEngine();
        players.clear();
        plat::DeleteFolderRecursive(DataDir());
    }
}

// A return to live while the replay plays goes on in the replay's stream: the
// live player takes over the replay's playing ring, which plays what the
// replay had queued up to a start's lead, and the live sound follows it
// without a sample of silence between them and without the two ever sounding
// together. Two streams stopped and started at the command left a hole of a
// server's block or quantum. A command that comes before the live sound
// leaves nothing of the replay to be heard after it.
TEST_F(Engine, AReturnToLiveGoesOnInTheReplaysStream) {
    constexpr int16_t kFirst = 0x1111;   // the first second, where the replay plays
    constexpr int16_t kNext = 0x2222;    // the next second, up to the return to live
    constexpr int16_t kLater = 0x3333;   // what the driver brings after the return
    enum class Next { LiveSound, Pause, Back };
    struct Case {
        const char* name;
        Next next;  // what comes after the return to live
    };
    const Case cases[] = {
        {"the live sound comes", Next::LiveSound},
        {"a pause before the live sound", Next::Pause},
        {"a back before the live sound", Next::Back},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, Build(false));
        ASSERT_EQ(S_OK, controller->Record());
        Feed(Level(kSecond, kFirst));
        Feed(Level(kSecond, kNext));
        ASSERT_EQ(S_OK, controller->Pause());
        ASSERT_TRUE(Eventually([&] { return WritePos(0) == 2 * kSecond; })) << WritePos(0);
        controller->UpdatePositionState();
        ASSERT_EQ(S_OK, controller->SetPlayPosition(500, posStart));
        ASSERT_EQ(S_OK, controller->Play());
        ASSERT_EQ(DWORD(_esReplay | _esPlay), State() & DWORD(_esReplay | _esLive | _esPlay | _esPause));
        // The replay thread's part: a block of the first second, and the
        // replay ring plays it.
        controller->ReplayPass();
        ASSERT_TRUE(Eventually([&] { return !RingStopped(replay()); }));

        sys->ClearRendered(speakers);
        ASSERT_EQ(S_OK, controller->Live());
        ASSERT_EQ(DWORD(_esLive | _esPlay), State() & DWORD(_esReplay | _esLive | _esPlay | _esPause));
        EXPECT_FALSE(RingStopped(live())) << "the live player did not take over the replay's ring";
        EXPECT_TRUE(RingStopped(replay())) << "the replay plays on in a stream of its own";
        switch (c.next) {
            case Next::LiveSound: {
                Feed(Level(kSecond / 4, kLater));
                StartPump();
                EXPECT_TRUE(Eventually([&] { return CountSamples(sys->Rendered(speakers), kLater) > 0; }, 20s));
                StopPump();
                // Sound all the way from the replay's to the live sound.
                const std::vector<BYTE> played = sys->Rendered(speakers);
                std::vector<int16_t> samples(played.size() / 2);
                std::memcpy(samples.data(), played.data(), samples.size() * 2);
                const auto firstLive = std::find(samples.begin(), samples.end(), kLater);
                const auto sounding = std::find_if(samples.begin(), samples.end(), [](int16_t v) { return v != 0; });
                ASSERT_NE(firstLive, samples.end());
                EXPECT_EQ(kFirst, *sounding) << "the replay's sound did not go on at the return to live";
                EXPECT_TRUE(std::all_of(sounding, firstLive, [&](int16_t v) { return v == kFirst; }))
                    << "silence between the replay's and the live sound";
                break;
            }
            case Next::Pause:
                ASSERT_EQ(S_OK, controller->Pause());
                EXPECT_TRUE(RingStopped(replay()));
                Feed(Level(kSecond, kLater));
                ASSERT_TRUE(Eventually([&] { return WritePos(0) == 3 * kSecond; })) << WritePos(0);
                ASSERT_EQ(S_OK, controller->Play());
                break;
            case Next::Back:
                // Replayed from the second second.
                controller->UpdatePositionState();
                ASSERT_EQ(S_OK, controller->SetPlayPosition(-1000, posCurrent));
                EXPECT_FALSE(RingStopped(replay())) << "the replay did not go on in the live sound's stream";
                EXPECT_TRUE(RingStopped(live())) << "the live sound plays on beside the replay";
                break;
        }
        if (c.next != Next::LiveSound) {
            ASSERT_EQ(DWORD(_esReplay | _esPlay), State() & DWORD(_esReplay | _esLive | _esPlay | _esPause));
            StartPump();
            for (int i = 0; i < 2; ++i) controller->ReplayPass();
            StopPump();
        }
        const std::vector<BYTE> heard = sys->Rendered(speakers);
        switch (c.next) {
            case Next::LiveSound: EXPECT_GT(CountSamples(heard, kLater), 0u); break;
            case Next::Back: EXPECT_GT(CountSamples(heard, kNext), 0u); break;
            case Next::Pause: EXPECT_FALSE(heard.empty()); break;
        }
        // Nothing of the ended replay after the next sound began: a pause drops
        // it; the live sound and a replay from the back position go on in the
        // same stream, after what the device had taken of it.
        const int16_t next = c.next == Next::LiveSound ? kLater : kNext;
        const auto nextBegan = std::find(heard.begin(), heard.end(), BYTE(next & 0xFF));
        EXPECT_EQ(0u, CountSamples(std::vector<BYTE>(c.next == Next::Pause ? heard.begin() : nextBegan, heard.end()), kFirst))
            << "the ended replay was heard after the next command";

        DestroyEngine();
        players.clear();
        plat::DeleteFolderRecursive(DataDir());
    }
}

// What the live players had queued when a pause while recording switched to
// replay is sound from before the pause: it is not heard when the live sound
// comes back, whether the return to live came after a replay or straight
// from the pause, also when a block of it was still on its way to the live
// player as the pause came. What the driver brought just before the return
// to live is: the live player starts with it rather than with nothing, so
// that what is heard goes on without a stretch of silence, also where the
// device keeps so much taken ahead that a start's lead is longer than usual:
// the next record of the driver, 10 ms, then starts the live player at once.
TEST_F(Engine, NothingTheLivePlayerQueuedBeforeAPauseIsHeardAfterIt) {
    constexpr int16_t kBefore = 0x1111;   // played live up to the pause
    constexpr int16_t kBetween = 0x2222;  // recorded during the replay, up to the return to live
    constexpr int16_t kAfter = 0x3333;    // played once back to live
    struct Case {
        const char* name;
        bool play;      // Play between the pause and the return to live
        bool onItsWay;  // a block of kBefore reaches the live player after the pause
        bool between;   // the driver brings kBetween during the replay
        DWORD aheadMs;  // what the speakers keep taken ahead of their play cursor
    };
    const Case cases[] = {
        {"pause, play, live", true, false, false, 0},
        {"pause, live, play", false, false, false, 0},
        {"pause with a block on its way, play, live", true, true, false, 0},
        {"pause, play, sound, live", true, false, true, 0},
        {"pause, play, sound, live, a sound server 50 ms ahead", true, false, true, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sys->SetAheadMs(speakers, c.aheadMs));
        ASSERT_EQ(S_OK, Build(false));
        ASSERT_EQ(S_OK, controller->Record());
        // The clock stands still: the live player starts with a quarter of a
        // second of kBefore queued, none of it heard.
        Feed(Level(kSecond / 4, kBefore));
        ASSERT_TRUE(Eventually([&] { return !RingStopped(live()); }));
        // A record given to the playing ring: the live player sees what its
        // device keeps taken ahead.
        Feed(Level(1920, kBefore));
        ASSERT_EQ(S_OK, controller->Pause());
        ASSERT_EQ(DWORD(_esReplay | _esPause), State() & DWORD(_esReplay | _esLive | _esPlay | _esPause));
        if (c.onItsWay) {
            std::vector<BYTE> block = Level(19200, kBefore);
            ASSERT_EQ(S_OK, live()->PlayData(static_cast<ULONG>(block.size()), block.data()));
        }
        if (c.play) {
            ASSERT_EQ(S_OK, controller->Play());
            if (c.between) Feed(Level(kSecond / 2, kBetween));
            ASSERT_EQ(S_OK, controller->Live());
        } else {
            ASSERT_EQ(S_OK, controller->Live());
            ASSERT_EQ(S_OK, controller->Play());
            // The replay thread's part: from the live point it is at once live.
            for (int i = 0; i < 3 && (State() & _esReplay); ++i) controller->ReplayPass();
        }
        ASSERT_EQ(DWORD(_esLive | _esPlay), State() & DWORD(_esReplay | _esLive | _esPlay | _esPause));
        sys->ClearRendered(speakers);
        if (c.between) {
            std::vector<BYTE> record = Level(1920, kAfter);
            ASSERT_EQ(S_OK, controller->OnAudioData(static_cast<DWORD>(record.size()), record.data()));
        }
        StartPump();
        Feed(Level(kSecond / 4, kAfter));
        EXPECT_TRUE(Eventually([&] { return CountSamples(sys->Rendered(speakers), kAfter) > 0; }, 20s));
        StopPump();
        const std::vector<BYTE> heard = sys->Rendered(speakers);
        EXPECT_EQ(0u, CountSamples(heard, kBefore)) << "sound queued before the pause was heard after it";
        if (c.between) {
            // A start's lead of it: less, and the live player waited for
            // more feed (a hole in what is heard); more, and it added delay.
            const DWORD leadMs = std::max<DWORD>(KAudioPlayer::kLiveStartMs, 2 * c.aheadMs + KAudioPlayer::kLiveSlackMs);
            EXPECT_EQ(CountSamples(heard, kBetween), size_t{leadMs} * 48 * 2)
                << "the return to live did not begin with a start's lead of what came just before";
        }

        DestroyEngine();
        players.clear();
        plat::DeleteFolderRecursive(DataDir());
    }
}

namespace {

// Frames that tell their place in the stream: frame i of the stream holds
// first + i in both channels (never 0, so no frame counts as silence).
std::vector<BYTE> Ramp(ULONGLONG bytes, int16_t first) {
    std::vector<BYTE> data(bytes);
    for (ULONGLONG i = 0; i + 3 < bytes; i += 4) {
        const int16_t s = static_cast<int16_t>(first + i / 4);
        std::memcpy(&data[i], &s, 2);
        std::memcpy(&data[i + 2], &s, 2);
    }
    return data;
}

// The last frame's value among what a device played (0: none).
int16_t LastFrame(const std::vector<BYTE>& bytes) {
    int16_t last = 0;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        int16_t s = 0;
        std::memcpy(&s, &bytes[i], 2);
        if (s != 0) last = s;
    }
    return last;
}

}  // namespace

// A pause while recording replays from the first sound the speakers had not
// played: what the live player still had queued when it stopped is neither
// heard twice nor passed over, while the cache's writer still holds the
// newest of the feed (it puts away several portions at a time).
TEST_F(Engine, APauseFromLiveReplaysFromTheFirstSoundNotHeard) {
    struct Case {
        const char* name;
        DWORD playedMs;  // how long the speakers played before the pause
        DWORD aheadMs;   // what they keep taken ahead of their play cursor
    };
    const Case cases[] = {
        {"nothing heard yet", 0, 0},
        {"some heard", 100, 0},
        {"some heard, a sound server 50 ms ahead", 120, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sys->SetAheadMs(speakers, c.aheadMs));
        ASSERT_EQ(S_OK, Build(false));
        const ULONGLONG origin = WritePos(0);
        ASSERT_EQ(S_OK, controller->Record());
        // The clock stands still: the live player starts with a quarter of a
        // second queued, then plays a while and is given a driver record.
        Feed(Ramp(kSecond / 4, 1));
        ASSERT_TRUE(Eventually([&] { return !RingStopped(live()); }));
        sys->Advance(c.playedMs);
        Feed(Ramp(1920, static_cast<int16_t>(1 + kSecond / 4 / 4)));
        ASSERT_EQ(S_OK, controller->Pause());
        ASSERT_EQ(DWORD(_esReplay | _esPause), State() & DWORD(_esReplay | _esLive | _esPlay | _esPause));

        // Frame v - 1 was the last heard: the replay goes on with frame v.
        const int16_t heard = LastFrame(sys->Rendered(speakers));
        EXPECT_EQ(c.playedMs == 0, heard == 0);
        EXPECT_EQ(origin + 4 * static_cast<ULONGLONG>(heard), ReadPos());
        // The recording goes on; the replay reads a block once it is there and
        // the position is farther from the live point than the cache's live window.
        Feed(Ramp(80000, static_cast<int16_t>(1 + kSecond / 4 / 4 + 480)));
        const ULONGLONG end = origin + kSecond / 4 + 1920 + 80000;
        ASSERT_TRUE(Eventually([&] { return WritePos(0) == end; })) << WritePos(0);
        ASSERT_EQ(S_OK, controller->Play());
        controller->ReplayPass();
        const std::vector<BYTE> replayed = replay()->Bytes();
        ASSERT_GE(replayed.size(), 4u);
        int16_t first = 0;
        std::memcpy(&first, replayed.data(), 2);
        EXPECT_EQ(heard + 1, first) << "the replay did not begin with the first frame not heard";

        DestroyEngine();
        players.clear();
        plat::DeleteFolderRecursive(DataDir());
    }
}

// While replay is paused its player holds the sound from where the pause
// came; a skip or a back, a cache dropped for a new recording, or the cache
// moved to another folder, moves the position away from it, and Play then
// plays from the new position at once.
TEST_F(Engine, APausedReplayMovedElsewherePlaysNothingOfWhereItWas) {
    constexpr int16_t kFirst = 0x1111;   // the first five seconds
    constexpr int16_t kSecond5 = 0x2222; // the next five
    struct Case {
        const char* name;
        LONGLONG replayFrom;  // milliseconds back from the live point
        std::function<HRESULT(KAudioController*)> move;
        int16_t paused;  // the level where the pause came
        int16_t moved;   // the level at the new position (0: none left)
    };
    const Case cases[] = {
        {"skip", -8000, [](KAudioController* c) { return c->SetPlayPosition(4000, posCurrent); }, kFirst, kSecond5},
        {"back", -3000, [](KAudioController* c) { return c->SetPlayPosition(1000, posStart); }, kSecond5, kFirst},
        {"new recording", -8000, [](KAudioController* c) { return c->DropCache(TRUE); }, kFirst, 0},
        {"another cache folder", -8000,
         [this](KAudioController* c) {
             HRESULT hr = settings->SetCacheDir(plat::Bstr(m_dir + u"/elsewhere/"));
             if (SUCCEEDED(hr)) hr = c->UpdateSettings();
             if (SUCCEEDED(hr) && !Eventually([c] { return !c->IsSwitchingCacheFolder(); })) hr = E_FAIL;
             return hr;
         },
         kFirst, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, Build(false));
        StartPump();
        const ULONGLONG origin = WritePos(0);
        ASSERT_EQ(S_OK, controller->Record());
        Feed(Level(5 * kSecond, kFirst));
        Feed(Level(5 * kSecond, kSecond5));
        ASSERT_EQ(S_OK, controller->StopRecord());
        ASSERT_TRUE(Eventually([&] { return WritePos(0) == origin + 10 * kSecond; })) << WritePos(0);
        // The live player has played the recording out: what the speakers
        // play from now on comes from the replay.
        ASSERT_TRUE(Eventually([&] { return RingStopped(live()); }));
        StopPump();
        controller->UpdatePositionState();
        // Replay for a moment, then pause it there.
        ASSERT_EQ(S_OK, controller->SetPlayPosition(c.replayFrom, posCurrent));
        controller->ReplayPass();
        sys->Advance(100);
        ASSERT_EQ(S_OK, controller->Pause());
        ASSERT_EQ(DWORD(_esReplay | _esPause), State() & DWORD(_esReplay | _esLive | _esPlay | _esPause));
        controller->UpdatePositionState();

        ASSERT_EQ(S_OK, c.move(controller.Get()));
        sys->ClearRendered(speakers);
        ASSERT_EQ(S_OK, controller->Play());
        StartPump();
        for (int i = 0; i < 3 && (State() & _esReplay); ++i) controller->ReplayPass();
        StopPump();
        const std::vector<BYTE> heard = sys->Rendered(speakers);
        if (c.moved != 0) {
            EXPECT_GT(CountSamples(heard, c.moved), 0u);
        }
        EXPECT_EQ(0u, CountSamples(heard, c.paused)) << "sound from where the pause came was heard";

        DestroyEngine();
        players.clear();
        plat::DeleteFolderRecursive(DataDir());
    }
}

// A stretch of the cache that cannot be read (its data file went, and a
// folder took its name) is replayed as silence and passed over: the replay
// keeps its pace through it, plays what follows, and comes back to live.
TEST_F(Engine, ReplayPassesOverAStretchThatCannotBeReadAndReachesLive) {
    constexpr int16_t kAfter = 0x2222;
    ASSERT_EQ(S_OK, Build(false));
    StartPump();
    const ULONGLONG origin = WritePos(0);
    ASSERT_EQ(S_OK, controller->Record());
    Feed(Level(3 * kSecond, 0x1111));
    Feed(Level(7 * kSecond, kAfter));
    ASSERT_EQ(S_OK, controller->StopRecord());
    const ULONGLONG write = origin + 10 * kSecond;
    ASSERT_TRUE(Eventually([&] { return WritePos(0) == write; })) << WritePos(0);
    StopPump();
    // Built again, the engine holds none of its data files open.
    DestroyEngine();
    players.clear();
    ASSERT_EQ(S_OK, Build(false));
    const KCacheImpl& chain = static_cast<KCache*>(cache.Get())->GetBufferChain(PLAY_DEVICE_BUFFER);
    std::u16string first;
    for (const auto& r : chain.GetRecords()) {
        if (!r.bVirtual && r.llStart <= origin + 2 * kSecond && origin + 2 * kSecond < r.llStart + r.llSize) first = r.strName;
    }
    ASSERT_FALSE(first.empty());
    const std::string path = plat::ToUtf8(chain.GetDataDir() + first);
    ASSERT_EQ(0, ::unlink(path.c_str()));
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));

    StartPump();
    controller->UpdatePositionState();
    ASSERT_EQ(S_OK, controller->SetPlayPosition(-8000, posCurrent));
    ASSERT_EQ(write - 8 * kSecond, ReadPos());
    ASSERT_TRUE(State() & _esReplay);
    // Eight seconds are 30 blocks; far more passes than that end a replay
    // that stands still.
    int passes = 0;
    while ((State() & _esReplay) && passes < 200) {
        controller->ReplayPass();
        ++passes;
    }
    StopPump();
    EXPECT_TRUE(State() & _esLive) << "the replay stood still at the stretch it could not read";
    EXPECT_LE(passes, 30);
    EXPECT_GT(CountSamples(replay()->Bytes(), kAfter), 0u);
    ::rmdir(path.c_str());
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <future>
#include <thread>
#include <utility>

#include "platform/com/ComPtr.h"
#include "platform/sound/SoundFormat.h"
#include "service/audio/KAudioPlayer.h"
#include "service/audio/SoundChunk.h"
#include "service/audio/tests/DeviceListTestBed.h"

namespace {

using namespace std::chrono_literals;

// Players on a virtual device whose time the test moves by hand. The play
// thread is stopped after Initialize so that the test runs its turns itself.
class AudioPlayer : public DeviceTestBed {
protected:
    void SetUp() override {
        DeviceTestBed::SetUp();
        speakers = sys->AddPlaybackDevice(u"Speakers");
        headphones = sys->AddPlaybackDevice(u"Headphones");
        player = KAudioPlayer::Create();
        ASSERT_NE(player.Get(), nullptr);
    }
    void TearDown() override {
        player = nullptr;
        DeviceTestBed::TearDown();
    }
    void Open(const char16_t* device = u"Speakers") {
        plat::Bstr name(device);
        ASSERT_EQ(player->Initialize(EngineFormat(), name), S_OK);
        player->StopPlayThread();
    }
    DWORD Status() {
        ULONG s = 0xFFFFFFFFu;
        EXPECT_EQ(player->GetStatus(&s), S_OK);
        return s;
    }
    bool Playing() { return (Status() & plat::DSBSTATUS_PLAYING) != 0; }
    static std::vector<BYTE> Bytes(size_t n, BYTE value) { return std::vector<BYTE>(n, value); }
    // What a live feed's ring starts with, in bytes of the engine's format.
    static DWORD LiveStart() { return plat::FormatBytesForMs(EngineFormat(), KAudioPlayer::kLiveStartMs); }
    HRESULT Feed(std::vector<BYTE> data) { return player->PlayData(static_cast<ULONG>(data.size()), data.data()); }
    // Runs of (length, value) laid end to end.
    static std::vector<BYTE> Runs(std::initializer_list<std::pair<size_t, BYTE>> runs) {
        std::vector<BYTE> out;
        for (auto [n, v] : runs) out.insert(out.end(), n, v);
        return out;
    }
    // Lets the speakers take what the player was given until `expected` is
    // heard, while a feed still waiting for room finishes; what was heard
    // must start with `expected`, byte for byte. The waiting feed looks at
    // the ring when the device has played a chunk (its chunk-end
    // notification): after each step that passed one, the device's time
    // stands still until the feed has filled the ring up to the play cursor
    // or given its last byte, however long the machine makes it take.
    void ExpectHeardFirst(const std::vector<BYTE>& expected, std::future<HRESULT>& next) {
        const DWORD chunk = player->ChunkSize();
        auto settle = [&] {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            for (;;) {
                if (next.valid() && next.wait_for(0s) == std::future_status::ready) {
                    EXPECT_EQ(next.get(), S_OK);
                }
                if (!next.valid() || player->WritePosition() == player->PlayPosition()) return true;
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::sleep_for(1ms);
            }
        };
        ASSERT_TRUE(settle()) << "the feed did not fill the ring";
        for (int i = 0; i < 1000 && sys->Rendered(speakers).size() < expected.size(); ++i) {
            const DWORD before = player->PlayPosition();
            sys->Advance(5);
            if (player->PlayPosition() / chunk != before / chunk) {
                ASSERT_TRUE(settle()) << "the feed did not fill the ring";
            }
        }
        if (next.valid()) {
            ASSERT_EQ(next.wait_for(60s), std::future_status::ready);
            EXPECT_EQ(next.get(), S_OK);
        }
        auto heard = sys->Rendered(speakers);
        ASSERT_GE(heard.size(), expected.size());
        heard.resize(expected.size());
        for (size_t at = 0; at < expected.size(); at += 4000) {
            ASSERT_EQ(heard[at], expected[at]) << "byte " << at << " of what the player was given";
        }
        EXPECT_TRUE(heard == expected);
    }

    GUID speakers{};
    GUID headphones{};
    plat::ComPtr<KAudioPlayer> player;
};

}  // namespace

TEST(AudioPlayerGeometry, ChunkIsAnEighthOfASecondAtLeast1024InWholeBlocks) {
    EXPECT_EQ(SoundChunkSize(EngineFormat()), 24000u);
    EXPECT_EQ(SoundChunkSize(OWAVEFORMATEX{1, 2, 1000, 4000, 4, 16, 0}), 1024u);
    EXPECT_EQ(SoundChunkSize(OWAVEFORMATEX{1, 3, 1666, 10000, 6, 16, 0}), 1248u);
    EXPECT_EQ(SoundChunkSize(OWAVEFORMATEX{1, 2, 48000, 192000, 0, 16, 0}), 0u) << "no block alignment";
}

TEST_F(AudioPlayer, EngineFormatGivesAFourChunkRingNotifiedAtEachChunkEnd) {
    Open();
    EXPECT_EQ(player->ChunkSize(), 24000u);
    EXPECT_EQ(player->BufferSize(), 96000u);
    DWORD size = 0;
    ASSERT_EQ(player->GetPlayBufferSize(&size), S_OK);
    EXPECT_EQ(size, 96000u);
    // The played part is silenced at a notification: none before the play
    // cursor passes offset 23999, one as soon as it has.
    ASSERT_EQ(Feed(Bytes(48000, 0x55)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_TRUE(Playing());
    sys->Advance(124);
    ASSERT_EQ(player->PlayTurn(), S_OK);
    sys->ClearRendered(speakers);
    sys->Advance(1);
    ASSERT_EQ(player->PlayTurn(), S_OK);
    // The ring's first chunk [0, 24000) was silenced: the device hears zeros
    // when the ring comes round to it again.
    sys->Advance(375);  // up to 96000: the ring's end
    sys->ClearRendered(speakers);
    sys->Advance(125);
    auto heard = sys->Rendered(speakers);
    ASSERT_EQ(heard.size(), 24000u);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(AudioPlayer, InitializeWaitsByTheClockAndChoosesByPartialCaseSensitiveName) {
    const uint64_t before = clock.NowMs();
    plat::Bstr part(u"Head");
    ASSERT_EQ(player->Initialize(EngineFormat(), part), S_OK);
    EXPECT_GE(clock.NowMs() - before, 2000u) << "the prescribed pause goes through the clock";
    EXPECT_TRUE(player->IsPlayThreadRunning());
    plat::Bstr used;
    ASSERT_EQ(player->GetUsedDevice(used.Out()), S_OK);
    EXPECT_EQ(used.Str(), u"Head");
    player->StopPlayThread();
    ASSERT_EQ(Feed(Bytes(24000, 7)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    sys->Advance(10);
    EXPECT_FALSE(sys->Rendered(headphones).empty());
    EXPECT_TRUE(sys->Rendered(speakers).empty());

    plat::Bstr wrongCase(u"head");
    const uint64_t beforeMissing = clock.NowMs();
    EXPECT_EQ(player->Initialize(EngineFormat(), wrongCase), E_FAIL);
    EXPECT_EQ(clock.NowMs(), beforeMissing) << "a device that is not there is not waited for";
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], u"Audio device head does not exist ");
    ASSERT_EQ(player->GetUsedDevice(used.Out()), S_OK);
    EXPECT_EQ(used.Str(), u"Head") << "a failed choice leaves the device in use";

    plat::Bstr empty(u"");
    ASSERT_EQ(player->Initialize(EngineFormat(), empty), S_OK);
    player->StopPlayThread();
    sys->ClearRendered(speakers);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(Feed(Bytes(24000, 7)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    sys->Advance(10);
    EXPECT_FALSE(sys->Rendered(speakers).empty()) << "an empty name takes the first device";
}

TEST_F(AudioPlayer, RefusesANullDeviceNameAndAFormatWithoutBlockAlignment) {
    EXPECT_EQ(player->Initialize(EngineFormat(), nullptr), E_POINTER);
    OWAVEFORMATEX f = EngineFormat();
    f.nBlockAlign = 0;
    plat::Bstr name(u"Speakers");
    EXPECT_EQ(player->Initialize(f, name), E_INVALIDARG);
    EXPECT_FALSE(player->IsPlayThreadRunning());
    ULONG s;
    EXPECT_EQ(player->GetStatus(&s), E_FAIL);
}

TEST_F(AudioPlayer, PlayDataRefusesNullAndNeedsARing) {
    BYTE b[4] = {};
    EXPECT_EQ(player->PlayData(4, b), E_FAIL) << "not initialised";
    Open();
    EXPECT_EQ(player->PlayData(4, nullptr), E_POINTER);
    EXPECT_EQ(player->PlayData(0, b), S_OK);
    EXPECT_EQ(player->WritePosition(), 0u);
}

TEST_F(AudioPlayer, AStoppedRingNeverBlocksAndKeepsTheLastBytes) {
    Open();
    std::vector<BYTE> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i / 1000);
    ASSERT_EQ(Feed(data), S_OK);
    EXPECT_EQ(player->WritePosition(), 4000u);
    ASSERT_EQ(player->StartPlay(), S_OK);  // 4000 queued: less than a chunk
    EXPECT_FALSE(Playing());
    ASSERT_EQ(player->PlayTurn(), S_OK);  // the feed has paused: the resume rule starts it
    ASSERT_TRUE(Playing());
    sys->Advance(500);
    auto heard = sys->Rendered(speakers);
    ASSERT_EQ(heard.size(), 96000u);
    EXPECT_EQ(heard[0], data[96000]) << "the newest bytes overwrote the oldest";
    EXPECT_EQ(heard[3999], data[99999]);
    EXPECT_EQ(heard[4000], data[4000]);
}

TEST_F(AudioPlayer, AFullPlayingRingBlocksUntilThePlayCursorMakesRoom) {
    Open();
    ASSERT_EQ(Feed(Bytes(48000, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_TRUE(Playing());
    ASSERT_EQ(Feed(Bytes(48000, 2)), S_OK);  // W reaches P: full
    EXPECT_EQ(player->WritePosition(), 0u);
    auto pending = std::async(std::launch::async, [&] { return Feed(Bytes(24000, 3)); });
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
    sys->Advance(100);  // 19200 bytes of room: not yet enough
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
    sys->Advance(25);  // 24000
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get(), S_OK);
    EXPECT_EQ(player->WritePosition(), 24000u);
}

// A feed that waits for room sleeps until the moving cursor passes a chunk
// end (the ring's notification); it does not look at the cursor by a clock
// of its own in between, and a wake-up left from before it looked (the start
// of the ring, with no feed waiting) does not count. The one other look it
// may take is when the frozen-cursor limit is up, a real second later; the
// checks allow for that on a machine slow enough to reach it.
TEST_F(AudioPlayer, AWaitingFeedSleepsUntilAChunkEndIsPlayed) {
    Open();
    ASSERT_EQ(Feed(Bytes(48000, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_TRUE(Playing());
    ASSERT_EQ(Feed(Bytes(48000, 1)), S_OK);  // W reaches P: full
    const int before = sys->Calls(plat::VirtualCall::GetCurrentPosition);
    const auto start = std::chrono::steady_clock::now();
    const auto limitLooks = [&] {
        return static_cast<int>((std::chrono::steady_clock::now() - start) /
                                std::chrono::milliseconds(KAudioPlayer::kFrozenCursorMs));
    };
    auto pending = std::async(std::launch::async, [&] { return Feed(Bytes(4800, 2)); });
    for (int i = 0; i < 5000 && sys->Calls(plat::VirtualCall::GetCurrentPosition) == before; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(sys->Calls(plat::VirtualCall::GetCurrentPosition), before) << "the feed has looked at the ring";
    sys->Advance(100);  // room, but no chunk end passed yet
    if (pending.wait_for(50ms) == std::future_status::ready) {
        EXPECT_GE(limitLooks(), 1) << "the feed went on before a chunk end";
    }
    sys->Advance(25);  // the first chunk end
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get(), S_OK);
    EXPECT_EQ(player->WritePosition(), 4800u);
    // Once before sleeping, once after the notification and once with the
    // span locked.
    EXPECT_LE(sys->Calls(plat::VirtualCall::GetCurrentPosition) - before, 3 + limitLooks());
}

// Every change of the ring's state wakes a waiting feed at once: here the
// owner stops the ring, which then takes the bytes without waiting.
TEST_F(AudioPlayer, StoppingTheRingWakesAWaitingFeed) {
    Open();
    ASSERT_EQ(Feed(Bytes(48000, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(Feed(Bytes(48000, 1)), S_OK);  // full
    auto pending = std::async(std::launch::async, [&] { return Feed(Bytes(4800, 2)); });
    EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
    ASSERT_EQ(player->StopPlay(), S_OK);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get(), S_OK);
    EXPECT_FALSE(LogHas(u"Play cursor does not move"));
}

// A pause loses nothing it was given: what the ring held when it stopped,
// and the rest of a block that was waiting for room then, are heard in order
// when play starts again, ahead of the next block (the replay thread is
// nearly always such a waiting feed when the user pauses).
TEST_F(AudioPlayer, APauseKeepsAFullRingAndTheRestOfAWaitingBlockInOrder) {
    Open();
    ASSERT_EQ(Feed(Bytes(48000, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(Feed(Bytes(48000, 2)), S_OK);  // full
    sys->Advance(125);                       // 24000 of the first heard
    sys->ClearRendered(speakers);
    auto waiting = std::async(std::launch::async, [&] { return Feed(Bytes(65536, 3)); });
    // It fills the room there is and waits for more.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (player->WritePosition() != 24000u && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(player->WritePosition(), 24000u);
    ASSERT_EQ(player->Pause(), S_OK);
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), S_OK);
    EXPECT_FALSE(Playing());

    ASSERT_EQ(player->StartPlay(), S_OK);
    EXPECT_TRUE(Playing());
    auto next = std::async(std::launch::async, [&] { return Feed(Bytes(24000, 4)); });
    ExpectHeardFirst(Runs({{24000, 1}, {48000, 2}, {65536, 3}, {24000, 4}}), next);
}

// Bytes a held ring had no room for stay ahead of every later block, also
// when play is paused again before the next block comes (a play and a pause
// in quick succession): that block goes into the room the second pause
// left only after them.
TEST_F(AudioPlayer, BytesHeldOverStayAheadOfABlockGivenInALaterPause) {
    Open();
    ASSERT_EQ(Feed(Bytes(48000, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(Feed(Bytes(48000, 2)), S_OK);  // full
    ASSERT_EQ(player->Pause(), S_OK);
    ASSERT_EQ(Feed(Bytes(24000, 3)), S_OK);  // no room: held over
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_TRUE(Playing());
    sys->Advance(125);  // 24000 of the first heard: room for a chunk
    ASSERT_EQ(player->Pause(), S_OK);
    ASSERT_EQ(Feed(Bytes(24000, 4)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_TRUE(Playing());
    auto next = std::async(std::launch::async, [&] { return Feed(Bytes(24000, 5)); });
    ExpectHeardFirst(Runs({{48000, 1}, {48000, 2}, {24000, 3}, {24000, 4}, {24000, 5}}), next);
}

// A clock whose next wait first runs an action, as another thread would
// while the waiter sleeps, and otherwise keeps the manual clock's time.
class ActingClock final : public plat::IClock {
public:
    ActingClock(plat::ManualClock& time, std::function<void()> action) : m_time(time), m_action(std::move(action)) {}
    uint64_t NowMs() override { return m_time.NowMs(); }
    void SleepMs(DWORD ms) override { m_time.SleepMs(ms); }
    DWORD WaitForAny(const std::vector<plat::Waitable*>& objects, DWORD timeoutMs) override {
        if (auto action = std::exchange(m_action, nullptr)) action();
        return m_time.WaitForAny(objects, timeoutMs);
    }

private:
    plat::ManualClock& m_time;
    std::function<void()> m_action;
};

// The resume wait ends when a start's lead is queued, not at the end of its
// period: the lead the ring starts with stays the delay of all it plays. A
// player fed from the cache starts with a chunk; a live feed with
// kLiveStartMs, as its device adds its own lateness to the lead.
TEST_F(AudioPlayer, TheResumeRuleStartsTheRingOnceAStartsLeadIsQueued) {
    struct Case {
        const char* name;
        bool live;
        DWORD queued;  // once the feed goes on in the wait
        bool early;    // the ring starts before the wait's period is up
    };
    const DWORD liveStart = LiveStart();
    const Case cases[] = {
        {"a chunk, cache feed", false, 24000, true},
        {"less than a chunk, cache feed", false, 19200, false},
        {"the live start's lead", true, liveStart, true},
        {"less than the live start's lead", true, liveStart - 1920, false},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(player->StopPlay(), S_OK);
        ASSERT_EQ(player->Reset(), S_OK);
        player->SetLiveFeed(c.live);
        ASSERT_EQ(player->StartPlay(), S_OK);  // nothing queued: not started
        ASSERT_FALSE(Playing());
        ASSERT_EQ(Feed(Bytes(c.queued - 3840, 1)), S_OK);
        ActingClock feeding(clock, [&] { EXPECT_EQ(Feed(Bytes(3840, 2)), S_OK); });
        plat::SetClock(&feeding);
        const uint64_t before = clock.NowMs();
        EXPECT_EQ(player->PlayTurn(), S_OK);
        plat::SetClock(&clock);
        EXPECT_TRUE(Playing()) << "a feed that paused starts the ring in any case";
        EXPECT_EQ(clock.NowMs() - before < KAudioPlayer::kResumeWaitMs, c.early);
    }
}

// The play thread of a stopped ring with nothing new sleeps; bytes fed
// afterwards wake it, and its resume rule starts the ring.
TEST_F(AudioPlayer, AnIdlePlayThreadWakesWhenFedAndStartsTheRing) {
    plat::Bstr name(u"Speakers");
    ASSERT_EQ(player->Initialize(EngineFormat(), name), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);  // nothing queued: not started
    EXPECT_FALSE(Playing());
    ASSERT_EQ(Feed(Bytes(24000, 1)), S_OK);
    bool playing = false;
    for (int i = 0; i < 5000 && !(playing = Playing()); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(playing);
    player->StopPlayThread();
}

// Between chunk ends the play thread of a ring with a moving feed sleeps;
// it still finds a feed that stopped, on a device whose chunks do not end
// (its time stands still here), and stops and rewinds the ring.
TEST_F(AudioPlayer, TheRunningPlayThreadStopsARingWhoseFeedStopped) {
    plat::Bstr name(u"Speakers");
    ASSERT_EQ(player->Initialize(EngineFormat(), name), S_OK);
    ASSERT_EQ(Feed(Bytes(48000, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_TRUE(Playing());
    ASSERT_EQ(Feed(Bytes(4800, 2)), S_OK);  // the feed moves once more, then stops
    bool playing = true;
    for (int i = 0; i < 10000 && (playing = Playing()); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(playing) << "a stopped feed left the ring playing";
    EXPECT_EQ(player->WritePosition(), 0u) << "the stalled ring is rewound";
    player->StopPlayThread();
}

// Each start of the ring calls the start hook once, right before the device
// plays it, so that what the ring takes over from is stopped while nothing of
// this ring plays yet; a feed or a StartPlay that starts nothing calls nothing.
TEST_F(AudioPlayer, TheStartHookRunsOnceRightBeforeEachStartOfTheRing) {
    struct Case {
        const char* name;
        bool live;
        bool byStartPlay;  // started by StartPlay with a start's lead queued, or by the resume rule
    };
    const Case cases[] = {
        {"StartPlay, cache feed", false, true},
        {"the resume rule, cache feed", false, false},
        {"the resume rule, live feed", true, false},
    };
    Open();
    int calls = 0;
    bool playingAtCall = false;
    player->SetStartHook([&] {
        ++calls;
        playingAtCall = Playing();
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(player->StopPlay(), S_OK);
        ASSERT_EQ(player->Reset(), S_OK);
        player->SetLiveFeed(c.live);
        calls = 0;
        const DWORD lead = c.live ? LiveStart() : player->ChunkSize();
        if (c.byStartPlay) {
            ASSERT_EQ(player->Pause(), S_OK);
            ASSERT_EQ(Feed(Bytes(lead, 1)), S_OK);
            EXPECT_EQ(calls, 0) << "a paused feed started nothing";
            ASSERT_EQ(player->StartPlay(), S_OK);
        } else {
            ASSERT_EQ(player->StartPlay(), S_OK);  // nothing queued: not started
            EXPECT_EQ(calls, 0);
            ASSERT_EQ(Feed(Bytes(lead, 1)), S_OK);
            EXPECT_EQ(calls, 0) << "a feed alone started nothing";
            ASSERT_EQ(player->PlayTurn(), S_OK);
        }
        ASSERT_TRUE(Playing());
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(playingAtCall) << "the hook came after the ring had started";
        // A playing ring that is fed and looked at again, or asked to start
        // again, starts nothing more.
        ASSERT_EQ(Feed(Bytes(1920, 2)), S_OK);
        ASSERT_EQ(player->PlayTurn(), S_OK);
        ASSERT_EQ(player->StartPlay(), S_OK);
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(AudioPlayer, StartPlayWithAChunkQueuedPlaysAtOnce) {
    Open();
    EXPECT_TRUE(player->IsPaused());
    ASSERT_EQ(Feed(Bytes(24000, 1)), S_OK);
    ASSERT_EQ(player->PlayTurn(), S_OK);
    EXPECT_FALSE(Playing()) << "a paused player never starts by itself";
    ASSERT_EQ(player->StartPlay(), S_OK);
    EXPECT_TRUE(Playing());
    EXPECT_FALSE(player->IsPaused());
}

TEST_F(AudioPlayer, QueuedDataIsMeasuredAroundTheRing) {
    Open();
    ASSERT_EQ(Feed(Bytes(95000, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    sys->Advance(494);  // P = 94848
    ASSERT_EQ(player->Pause(), S_OK);
    ASSERT_EQ(Feed(Bytes(2000, 2)), S_OK);  // W wraps round to 1000, behind P
    EXPECT_EQ(player->WritePosition(), 1000u);
    ASSERT_EQ(player->StartPlay(), S_OK);
    EXPECT_FALSE(Playing()) << "2152 bytes queued round the end are less than a chunk";
    ASSERT_EQ(player->Pause(), S_OK);
    ASSERT_EQ(Feed(Bytes(24000, 3)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    EXPECT_TRUE(Playing()) << "26152 queued";
}

TEST_F(AudioPlayer, PausedPlayerKeepsFillingButOnlyStartPlayRestarts) {
    Open();
    ASSERT_EQ(Feed(Bytes(24000, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(player->Pause(), S_OK);
    EXPECT_FALSE(Playing());
    ASSERT_EQ(Feed(Bytes(24000, 2)), S_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(player->PlayTurn(), S_OK);
    EXPECT_FALSE(Playing());
    ASSERT_EQ(player->StartPlay(), S_OK);
    EXPECT_TRUE(Playing());
}

TEST_F(AudioPlayer, StopPlayLetsNewDataRestartPlayback) {
    Open();
    ASSERT_EQ(Feed(Bytes(24000, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(player->StopPlay(), S_OK);
    ASSERT_EQ(player->PlayTurn(), S_OK);
    EXPECT_FALSE(Playing()) << "no new data since the stop";
    ASSERT_EQ(Feed(Bytes(24000, 2)), S_OK);
    ASSERT_EQ(player->PlayTurn(), S_OK);
    EXPECT_TRUE(Playing());
}

TEST_F(AudioPlayer, AFeedThatStopsIsStoppedAndRewoundAtTheEleventhTurn) {
    Open();
    ASSERT_EQ(Feed(Bytes(48000, 9)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(player->PlayTurn(), S_OK);  // notes W
    for (int turn = 1; turn <= 10; ++turn) {
        ASSERT_EQ(player->PlayTurn(), S_OK);
        ASSERT_TRUE(Playing()) << "turn " << turn;
    }
    ASSERT_EQ(player->PlayTurn(), S_OK);
    EXPECT_FALSE(Playing());
    EXPECT_EQ(player->WritePosition(), 0u);
    EXPECT_FALSE(player->IsPaused()) << "stopped, not paused";
    // Rewound and silent: the next data restarts playback from offset 0.
    ASSERT_EQ(Feed(Bytes(24000, 4)), S_OK);
    ASSERT_EQ(player->PlayTurn(), S_OK);
    ASSERT_TRUE(Playing());
    sys->ClearRendered(speakers);
    sys->Advance(250);
    auto heard = sys->Rendered(speakers);
    ASSERT_EQ(heard.size(), 48000u);
    EXPECT_EQ(heard[0], 4);
    EXPECT_EQ(heard[47999], 0) << "what was queued before the stall is gone";
}

// A feed that pauses for longer than what it had queued (but not long enough
// for the stall rule) goes on at the device's live edge: the bytes written
// before the pause are heard once, then silence, then the fresh bytes right
// after what the device has taken; the write position never falls behind the
// play cursor, where the fresh bytes would wait a whole ring while the stale
// ring plays again. The device takes 10 ms (1920 bytes) ahead of its play
// cursor; a chunk (24000 bytes) is queued when the feed pauses.
TEST_F(AudioPlayer, AFeedThatFallsBehindTheDeviceGoesOnAtTheLiveEdge) {
    struct Case {
        const char* name;
        DWORD pauseMs;
        DWORD firstFresh;   // where the fresh bytes start in what is heard after the pause
        DWORD writeAfter;   // the write position once they are written
        DWORD lateMs = 0;   // of the pause, what falls between the feed's look at the ring and its write
        bool live = false;  // a live feed, which never wins back a lead by itself
    };
    const Case cases[] = {
        // P 19200, the device has taken up to 21120: the queue still leads.
        {"the queue outlasts the pause", 100, 4800, 28800},
        // P 23040: the device has taken the first 960 bytes past the write position.
        {"the device took the bytes at the write position", 120, 1920, 24960 + 4800},
        // P 24000: the play cursor is at the write position.
        {"the play cursor reached the write position", 125, 1920, 25920 + 4800},
        // P 28800: the play cursor is 25 ms past it.
        {"the play cursor passed the write position", 150, 1920, 30720 + 4800},
        // As above, but the device passes it after the feed looked: the
        // feed's block would land behind the play cursor, unheard.
        {"the play cursor passed the write position as the feed wrote", 150, 1920, 30720 + 4800, 50},
        // A live feed goes on past what the device has taken (10 ms) by the
        // room it keeps, over silence: the device's step seen in the cases
        // before (25 ms) and the 20 ms more the overtaking taught it. A
        // start's lead there kept the late blocks that follow as delay.
        {"a live feed that was overtaken", 150, 1920 + 4800 + 3840, 28800 + 1920 + 4800 + 3840 + 4800, 0, true},
        {"a live feed whose queue outlasts the pause", 100, 4800, 28800, 0, true},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(player->StopPlay(), S_OK);
        ASSERT_EQ(player->Reset(), S_OK);  // a silent ring, stopped at 0
        player->SetLiveFeed(c.live);
        ASSERT_EQ(Feed(Bytes(24000, 1)), S_OK);
        ASSERT_EQ(player->StartPlay(), S_OK);
        ASSERT_TRUE(Playing());
        sys->ClearRendered(speakers);
        sys->Advance(c.pauseMs - c.lateMs);
        ASSERT_EQ(player->PlayTurn(), S_OK);  // the play thread's turn in the pause
        if (c.lateMs > 0) sys->BeforeNext(plat::VirtualCall::Lock, [&] { sys->Advance(c.lateMs); });
        // A feed that waited for the device to come round would never end
        // here, where the clock stands still: the owner's stop frees it.
        auto pending = std::async(std::launch::async, [&] { return Feed(Bytes(4800, 2)); });
        if (pending.wait_for(5s) != std::future_status::ready) {
            player->StopPlay();
            pending.wait();
            ADD_FAILURE() << "the feed waited for the play cursor to pass its write position";
            continue;
        }
        ASSERT_EQ(pending.get(), S_OK);
        EXPECT_EQ(player->WritePosition(), c.writeAfter);
        const auto heardBefore = static_cast<std::ptrdiff_t>(sys->Rendered(speakers).size());
        // 200 ms more at the play thread's pace: the fresh bytes are heard by then.
        for (int turn = 0; turn < 8; ++turn) {
            sys->Advance(KAudioPlayer::kTurnMs);
            ASSERT_EQ(player->PlayTurn(), S_OK);
        }
        ASSERT_TRUE(Playing());
        auto heard = sys->Rendered(speakers);
        ASSERT_EQ(heard.size(), static_cast<size_t>(heardBefore) + 38400u);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), 1), 24000) << "the queued bytes are heard once";
        EXPECT_EQ(std::count(heard.begin(), heard.end(), 2), 4800) << "the fresh bytes are heard in time";
        const auto fresh = std::find(heard.begin(), heard.end(), 2);
        ASSERT_NE(fresh, heard.end());
        EXPECT_EQ(fresh - heard.begin() - heardBefore, static_cast<std::ptrdiff_t>(c.firstFresh));
        EXPECT_EQ(std::count(fresh, heard.end(), 1), 0) << "nothing written before the pause plays after";
    }
}

// A live feed goes on in 10 ms blocks while the device takes nothing after
// the start (lateBlocks of them), then plays at the feed's pace; the first
// silentBlocks of the fresh blocks after that are silence. A lead longer than
// a start's and its slack (a late device, a burst at the start) is taken back
// out of silence, and out of sound only where it came to more than twice that
// at once (a device so late, a burst as it plays) or the device was so late
// that the ring filled; a player fed from the cache passes over nothing. The fresh sound
// frames carry their own index, so that what the device plays shows where
// the feed was passed over and how far the heard sound lags the fed.
TEST_F(AudioPlayer, ALiveFeedTakesALongLeadBackOutOfSilence) {
    constexpr DWORD kBlock = 1920;  // 10 ms
    constexpr DWORD kFrame = 4;
    constexpr DWORD kChunk = 24000;
    constexpr DWORD kSlack = 2 * kBlock;  // what a trimmed lead keeps beyond a chunk
    constexpr int kFresh = 60;
    constexpr uint16_t kFreshBase = 0x1000;  // above the start's and the late blocks' sample values
    struct Case {
        const char* name;
        bool live;
        DWORD started;  // queued when the ring starts
        int lateBlocks;
        int silentBlocks;
        DWORD silenceHeard;  // of the fresh silence
        DWORD soundPassedOver;  // of the fresh sound, what is never heard
        DWORD lead;             // fed but not heard after the last block: the live delay
        bool startInSteps = false;  // the start is fed in 10 ms blocks, not at once
        int burstAt = 0;            // of the fresh blocks, the first of burstBlocks fed while the device stands still
        int burstBlocks = 0;
    };
    const DWORD liveStart = LiveStart();
    const Case cases[] = {
        {"a live feed, the device on time", true, kChunk, 0, 0, 0, 0, kChunk},
        {"a live feed, the device on time, then silence", true, kChunk, 0, 10, 10 * kBlock, 0, kChunk},
        {"a live feed, the device 40 ms late", true, kChunk, 4, 0, 0, 0, kChunk + 4 * kBlock},
        {"a live feed started on a burst of a chunk and a half", true, kChunk + kChunk / 2, 0, 0, 0, 0, kChunk + kChunk / 2},
        {"a live feed started on a burst of a chunk and a half, then silence", true, kChunk + kChunk / 2, 0, 10,
         10 * kBlock - (kChunk / 2 - kSlack), 0, kChunk + kSlack},
        // A lead of more than twice a trimmed one came in a burst: the sound
        // that follows is passed over down to a trimmed lead, silence first.
        {"a live feed, the device 200 ms late", true, kChunk, 20, 0, 0, 18 * kBlock, kChunk + kSlack},
        {"a live feed, the device 200 ms late, then silence", true, kChunk, 20, 12, 0, 6 * kBlock, kChunk + kSlack},
        {"a live feed, the device 200 ms late, then more silence", true, kChunk, 20, 30, 12 * kBlock, 0, kChunk + kSlack},
        // A sound server that stalled releases what it held at once, while
        // the device plays on: the lead is at most twice a trimmed one, and
        // goes back to a trimmed one as the sound after it is passed over.
        {"a live feed released in a burst of 200 ms as it plays", true, kChunk, 0, 0, 0, 18 * kBlock, kChunk + kSlack,
         false, 10, 20},
        {"a player fed from the cache, released in a burst of 200 ms as it plays", false, kChunk, 0, 0, 0, 0,
         kChunk + 20 * kBlock, false, 10, 20},
        // The ring is queued full at most (the rest of the late blocks is
        // passed over as it comes); the device then finds 94080 bytes queued,
        // and the sound that comes next is passed over down to a chunk's lead.
        {"a live feed, the device 450 ms late", true, kChunk, 45, 0, 0, 4 * kChunk - kBlock - kChunk, kChunk + kBlock},
        {"a player fed from the cache, the device 360 ms late, then silence", false, kChunk, 36, 10, 10 * kBlock, 0,
         kChunk + 36 * kBlock},
        // A feed that never came in more than 10 ms at a time (the driver's
        // records) is trimmed to a start's lead, not a chunk's.
        {"a live feed in 10 ms steps, started on 200 ms of them, then silence", true, 20 * kBlock, 0, 12,
         12 * kBlock - (20 * kBlock - liveStart - kSlack), 0, liveStart + kSlack, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player = KAudioPlayer::Create();
        player->SetLiveFeed(c.live);
        Open();
        sys->ClearRendered(speakers);
        for (DWORD fed = 0, step = c.startInSteps ? kBlock : c.started; fed < c.started; fed += step)
            ASSERT_EQ(Feed(Bytes(std::min(step, c.started - fed), 1)), S_OK);
        ASSERT_EQ(player->StartPlay(), S_OK);
        ASSERT_TRUE(Playing());
        for (int i = 0; i < c.lateBlocks; ++i) {
            auto pending = std::async(std::launch::async, [&] { return Feed(Bytes(kBlock, 2)); });
            ASSERT_EQ(pending.wait_for(5s), std::future_status::ready) << "a late device must not hold the feed";
            ASSERT_EQ(pending.get(), S_OK);
        }
        for (int i = 0; i < kFresh; ++i) {
            if (i < c.burstAt || i >= c.burstAt + c.burstBlocks) sys->Advance(10);
            std::vector<BYTE> block(kBlock);
            for (DWORD f = 0; i >= c.silentBlocks && f < kBlock / kFrame; ++f) {
                const uint16_t v = static_cast<uint16_t>(kFreshBase + i * (kBlock / kFrame) + f);
                for (DWORD b = 0; b < kFrame; b += 2) std::memcpy(&block[f * kFrame + b], &v, 2);
            }
            ASSERT_EQ(Feed(std::move(block)), S_OK);
        }
        const auto heard = sys->Rendered(speakers);
        ASSERT_EQ(heard.size(), (kFresh - c.burstBlocks) * size_t{kBlock});
        // The first sample of each frame heard: the start's frames, then
        // those of the late blocks the ring took (each once), then the fresh
        // silence, then the fresh sound in order and without a gap.
        std::vector<uint16_t> frames(heard.size() / kFrame);
        for (size_t k = 0; k < frames.size(); ++k) std::memcpy(&frames[k], &heard[k * kFrame], 2);
        const DWORD lateKept = std::min<DWORD>(c.lateBlocks * kBlock, 4 * kChunk - c.started);
        EXPECT_EQ(std::count(frames.begin(), frames.end(), 0x0101), static_cast<std::ptrdiff_t>(c.started / kFrame));
        EXPECT_EQ(std::count(frames.begin(), frames.end(), 0x0202), static_cast<std::ptrdiff_t>(lateKept / kFrame));
        size_t k = (c.started + lateKept) / kFrame;
        DWORD silence = 0;
        for (; k < frames.size() && frames[k] == 0; ++k) silence += kFrame;
        EXPECT_EQ(silence, c.silenceHeard);
        std::vector<DWORD> fresh;
        for (; k < frames.size(); ++k) {
            ASSERT_GE(frames[k], kFreshBase) << "at frame " << k;
            fresh.push_back(frames[k] - kFreshBase);
        }
        ASSERT_FALSE(fresh.empty());
        DWORD gaps = 0;  // frames passed over after the first one heard
        for (size_t n = 1; n < fresh.size(); ++n) {
            ASSERT_GT(fresh[n], fresh[n - 1]) << "fresh frame " << n << " out of order";
            gaps += fresh[n] - fresh[n - 1] - 1;
        }
        EXPECT_EQ((fresh.front() + gaps) * kFrame - c.silentBlocks * kBlock, c.soundPassedOver);
        const DWORD fedFrames = kFresh * (kBlock / kFrame);
        EXPECT_EQ((fedFrames - 1 - fresh.back()) * kFrame, c.lead);
        player->StopPlay();
        player = nullptr;
    }
}

// A sound server takes a live feed's sound some 50 ms ahead of what is
// heard, in steps of its period (1024 frames), and a late one takes two
// periods at once after one it missed; the feed comes as the driver's 10 ms
// records, two at a time. Through a silence, over which the lead is taken
// back, and the sound after it, the device never overtakes the feed: the
// sound is heard whole, without silence or a stretch of the ring heard
// again in it. Each frame of the sound carries its own number.
TEST_F(AudioPlayer, ALiveFeedIsNotOvertakenWhenSoundResumesAfterSilence) {
    constexpr DWORD kFrame = 4;
    constexpr DWORD kRecord = 1920;                           // 10 ms
    constexpr uint64_t kPeriodUs = 1000000ull * 1024 / 48000;  // 21.3 ms
    constexpr uint64_t kFeedUs = 20000;                       // two records
    // PulseAudio's null sink plays 2048 frames at once; its steps drift
    // against the periods the test gives the device its time in.
    constexpr uint64_t kNullSinkStepUs = 42667;
    struct Case {
        const char* name;
        DWORD aheadMs;
        int lateEvery;  // every so many periods the device misses one (0: never)
        uint64_t periodUs = kPeriodUs;
        int lateFeedEvery = 0;  // every so many feeds one comes lateFeedUs late
        uint64_t lateFeedUs = 0;
        uint64_t stepUs = 0;      // it plays this much at once, its cursors standing still in between
        bool takesAhead = false;  // it takes its lead when it gets there: later writes are unheard
        uint64_t soundFromUs = 1000000;  // the sound starts this long after the ring, and lasts 2 s
        int joinLateFeeds = 0;           // so many feeds after the sound's first come joinLateUs late
        uint64_t joinLateUs = 0;
    };
    const Case cases[] = {
        {"a sound card, 10 ms ahead", 10, 0},
        {"a sound server, 50 ms ahead", 50, 0},
        {"a sound server 50 ms ahead, late every seventh period", 50, 7},
        {"a sound server 50 ms ahead, late every third period", 50, 3},
        // PulseAudio's null sink plays two periods at once, and the feed is
        // late now and then (as when a stream joins the output): a ring
        // started before the device's steps were known, or overtaken in the
        // first second's silence, has lengthened its lead over that silence.
        {"42.7 ms steps, every other feed 15 ms late", 50, 0, 2 * kPeriodUs, 2, 15000},
        {"42.7 ms steps, every third feed 12 ms late", 50, 0, 2 * kPeriodUs, 3, 12000},
        {"42.7 ms steps, every sixth feed 18 ms late", 50, 0, 2 * kPeriodUs, 6, 18000},
        // Silence trimmed the lead right before a step; the next step took
        // what the feed had not reached yet, and some 70 ms of pad were heard.
        {"a sound server taking 50 ms ahead in steps of 42.7 ms, late every ninth period", 50, 9,
         kPeriodUs, 0, 0, kNullSinkStepUs, true},
        // Two steps at once now and then (85 ms): a lead of 2 x 50 ms and
        // the slack was overtaken in the sound.
        {"a sound server taking 50 ms ahead in steps of 42.7 ms, late every third period", 50, 3,
         kPeriodUs, 0, 0, kNullSinkStepUs, true},
        // The ring starts on the output's first silence, 200 ms before the
        // sound, and the feed falls 25 ms behind as the sound joins the
        // output: a ring that kept no more than a start's lead ahead of a
        // device that plays 42.7 ms at once was overtaken, and the pad was
        // heard as a 77 ms hole.
        {"42.7 ms steps, the sound 200 ms after the start, its next feeds 25 ms late", 50, 0, kPeriodUs, 0, 0,
         kNullSinkStepUs, true, 200000, 3, 25000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player = KAudioPlayer::Create();
        player->SetLiveFeed(true);
        ASSERT_TRUE(sys->SetAheadMs(speakers, c.aheadMs));
        ASSERT_TRUE(sys->SetStepUs(speakers, c.stepUs));
        ASSERT_TRUE(sys->SetTakesAhead(speakers, c.takesAhead));
        Open();
        sys->ClearRendered(speakers);
        uint32_t number = 0;
        auto feed = [&](bool sound) {
            std::vector<BYTE> block(kRecord);
            for (DWORD f = 0; sound && f < kRecord / kFrame; ++f) {
                ++number;
                std::memcpy(&block[f * kFrame], &number, kFrame);
            }
            return Feed(std::move(block));
        };
        while (player->WritePosition() < LiveStart()) ASSERT_EQ(feed(false), S_OK);
        ASSERT_EQ(player->StartPlay(), S_OK);
        ASSERT_TRUE(Playing());
        // Silence (a second unless the case says otherwise), two seconds of
        // sound, then silence again, in steps of a millisecond: the device
        // takes its periods, the feed its records.
        uint64_t nextPeriod = c.periodUs, owed = 0;
        int period = 0, feeds = 0;
        const int firstSoundFeed = static_cast<int>(c.soundFromUs / kFeedUs);
        auto feedDue = [&] {
            const bool late = c.lateFeedEvery != 0 && (feeds + 1) % c.lateFeedEvery == 0;
            const bool joinLate = feeds > firstSoundFeed && feeds <= firstSoundFeed + c.joinLateFeeds;
            return (feeds + 1) * kFeedUs + (late ? c.lateFeedUs : 0) + (joinLate ? c.joinLateUs : 0);
        };
        for (uint64_t us = 1000; us <= 3500000; us += 1000) {
            if (us >= nextPeriod) {
                nextPeriod += c.periodUs;
                owed += c.periodUs;
                if (c.lateEvery == 0 || ++period % c.lateEvery != 0) {
                    sys->AdvanceUs(owed);
                    owed = 0;
                }
            }
            if (us >= feedDue()) {
                ++feeds;
                const bool sound = us > c.soundFromUs && us <= c.soundFromUs + 2000000;
                ASSERT_EQ(feed(sound), S_OK);
                ASSERT_EQ(feed(sound), S_OK);
                ASSERT_EQ(player->PlayTurn(), S_OK);
            }
        }
        const auto heard = sys->Rendered(speakers);
        std::vector<uint32_t> frames(heard.size() / kFrame);
        for (size_t k = 0; k < frames.size(); ++k) std::memcpy(&frames[k], &heard[k * kFrame], kFrame);
        const auto first = std::find_if(frames.begin(), frames.end(), [](uint32_t v) { return v != 0; });
        ASSERT_NE(first, frames.end()) << "no sound was heard";
        EXPECT_EQ(*first, 1u) << "the first frames of the sound were lost";
        const auto last = std::find(first, frames.end(), number);
        ASSERT_NE(last, frames.end()) << "the sound was not heard to its end";
        for (auto it = first + 1; it <= last; ++it) {
            ASSERT_EQ(*it, *(it - 1) + 1) << "a hole after frame " << *(it - 1) << " of the sound, "
                                          << std::find_if(it, last, [](uint32_t v) { return v != 0; }) - it
                                          << " frames of silence";
        }
        player->StopPlay();
        player = nullptr;
    }
}

TEST_F(AudioPlayer, EachPlayerKeepsItsOwnStallCount) {
    Open(u"Speakers");
    plat::ComPtr<KAudioPlayer> other(KAudioPlayer::Create());
    plat::Bstr phones(u"Headphones");
    ASSERT_EQ(other->Initialize(EngineFormat(), phones), S_OK);
    other->StopPlayThread();
    BYTE chunk[24000] = {};
    ASSERT_EQ(player->PlayData(sizeof chunk, chunk), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(other->PlayData(sizeof chunk, chunk), S_OK);
    ASSERT_EQ(other->StartPlay(), S_OK);
    EXPECT_FALSE(player->IsPlayStalled());
    BOOL stalled = FALSE;
    for (int check = 1; check <= 11; ++check) {
        // The other player keeps being fed: that must not hide this one's stall.
        sys->Advance(5);
        ASSERT_EQ(other->PlayData(960, chunk), S_OK);
        EXPECT_FALSE(other->IsPlayStalled());
        stalled = player->IsPlayStalled();
        if (check < 11) {
            ASSERT_FALSE(stalled) << check;
        }
    }
    EXPECT_TRUE(stalled);
}

TEST_F(AudioPlayer, InterruptDiscardsWhatWasQueued) {
    ULONG s;
    EXPECT_EQ(player->Interrupt(), S_OK) << "without a ring it does nothing";
    EXPECT_EQ(player->GetStatus(&s), E_FAIL);
    Open();
    ASSERT_EQ(Feed(Bytes(48000, 5)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    sys->Advance(50);
    ASSERT_EQ(player->Interrupt(), S_OK);
    EXPECT_FALSE(Playing());
    EXPECT_EQ(player->WritePosition(), 0u);
    ASSERT_EQ(player->StartPlay(), S_OK);  // nothing queued: stays stopped
    EXPECT_FALSE(Playing());
    sys->ClearRendered(speakers);
    ASSERT_EQ(Feed(Bytes(24000, 6)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    sys->Advance(500);
    auto heard = sys->Rendered(speakers);
    ASSERT_EQ(heard.size(), 96000u);
    EXPECT_EQ(heard[0], 6);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 5), 0) << "the discarded bytes never play";
}

TEST_F(AudioPlayer, AFrozenPlayCursorNeverHoldsTheFeedForEver) {
    Open();
    ASSERT_EQ(Feed(Bytes(96000 - 4, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(Feed(Bytes(4, 1)), S_OK);  // full
    ASSERT_TRUE(sys->SetFrozen(speakers, true));
    auto pending = std::async(std::launch::async, [&] { return Feed(Bytes(4800, 2)); });
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
    // Other callers get through while it waits.
    EXPECT_TRUE(Playing());
    // The feed notes when the cursor last moved by the clock; on a loaded
    // machine it may do so only after a first step of the clock, so the
    // clock goes on stepping until the feed gives up.
    bool gaveUp = false;
    for (int i = 0; i < 3000 && !gaveUp; ++i) {
        clock.Advance(KAudioPlayer::kFrozenCursorMs);
        gaveUp = pending.wait_for(10ms) == std::future_status::ready;
    }
    ASSERT_TRUE(gaveUp);
    EXPECT_EQ(pending.get(), E_FAIL);
    EXPECT_TRUE(LogHas(u"Play cursor does not move"));
}

TEST_F(AudioPlayer, TheStallRuleFreesAFeedWaitingOnAFrozenDevice) {
    Open();
    ASSERT_EQ(Feed(Bytes(96000, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(Feed(Bytes(96000 - 4, 1)), S_OK);
    ASSERT_EQ(player->StopPlay(), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(Feed(Bytes(4, 1)), S_OK);
    ASSERT_TRUE(Playing());
    ASSERT_TRUE(sys->SetFrozen(speakers, true));
    auto pending = std::async(std::launch::async, [&] { return Feed(Bytes(4800, 2)); });
    EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
    for (int turn = 0; turn < 12 && pending.wait_for(0ms) != std::future_status::ready; ++turn)
        ASSERT_EQ(player->PlayTurn(), S_OK);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get(), S_OK) << "written into the stopped, rewound ring";
    EXPECT_EQ(player->WritePosition(), 4800u);
}

TEST_F(AudioPlayer, UninitializeEndsThePlayThreadAndReleasesTheRing) {
    plat::Bstr name(u"Speakers");
    ASSERT_EQ(player->Initialize(EngineFormat(), name), S_OK);
    ASSERT_TRUE(player->IsPlayThreadRunning());
    EXPECT_EQ(sys->LiveBufferCount(), 1u);
    ASSERT_EQ(player->Uninitialize(), S_OK);
    EXPECT_FALSE(player->IsPlayThreadRunning());
    EXPECT_EQ(sys->LiveBufferCount(), 0u);
    ULONG s;
    EXPECT_EQ(player->GetStatus(&s), E_FAIL);
    BYTE b[4] = {};
    EXPECT_EQ(player->PlayData(4, b), E_FAIL);
    EXPECT_EQ(player->StartPlay(), E_FAIL);
    EXPECT_EQ(player->StopPlay(), S_OK);
    EXPECT_EQ(player->Pause(), S_OK);
    EXPECT_EQ(player->Interrupt(), S_OK);
    EXPECT_EQ(player->Reset(), S_OK);
    EXPECT_EQ(player->Uninitialize(), S_OK);
    EXPECT_TRUE(LogHas(u"No play buffer"));
}

TEST_F(AudioPlayer, ASecondInitializeKeepsOnePlayThreadAndOneRing) {
    plat::Bstr name(u"Speakers");
    ASSERT_EQ(player->Initialize(EngineFormat(), name), S_OK);
    ASSERT_EQ(player->Initialize(EngineFormat(), name), S_OK);
    EXPECT_TRUE(player->IsPlayThreadRunning());
    EXPECT_EQ(sys->LiveBufferCount(), 1u) << "the first ring and its device are released";
    player->StopPlayThread();
    EXPECT_FALSE(player->IsPlayThreadRunning());
}

TEST_F(AudioPlayer, ASmallerRingDoesNotKeepAWritePositionPastItsEnd) {
    Open();
    ASSERT_EQ(Feed(Bytes(80000, 1)), S_OK);
    plat::Bstr name(u"Speakers");
    ASSERT_EQ(player->Initialize(OWAVEFORMATEX{1, 2, 1000, 4000, 4, 16, 0}, name), S_OK);
    player->StopPlayThread();
    EXPECT_EQ(player->BufferSize(), 4096u);
    EXPECT_EQ(player->WritePosition(), 0u);
    EXPECT_EQ(Feed(Bytes(100, 1)), S_OK);
}

TEST_F(AudioPlayer, UninitializeWhileAFeedWaitsEndsTheFeed) {
    Open();
    ASSERT_EQ(Feed(Bytes(96000 - 4, 1)), S_OK);
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_EQ(Feed(Bytes(4, 1)), S_OK);
    auto pending = std::async(std::launch::async, [&] { return Feed(Bytes(4800, 2)); });
    EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
    ASSERT_EQ(player->Uninitialize(), S_OK);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get(), E_FAIL);
}

TEST_F(AudioPlayer, DeviceFailuresAreReportedWithTheirCodes) {
    plat::Bstr name(u"Speakers");
    sys->FailNext(plat::VirtualCall::CreateBuffer, E_OUTOFMEMORY);
    EXPECT_EQ(player->Initialize(EngineFormat(), name), E_FAIL);
    EXPECT_EQ(Codes(), (std::vector<LONG>{EC_OPEN_PLAY_DEVICE, EC_NO_SUCH_DEVICE}));
    EXPECT_TRUE(LogHas(u"Creating sound buffer was failed"));
    EXPECT_FALSE(player->IsPlayThreadRunning());

    sys->FailNext(plat::VirtualCall::SetNotificationPositions, plat::DSERR_INVALIDCALL);
    EXPECT_EQ(player->Initialize(EngineFormat(), name), plat::DSERR_INVALIDCALL);
    EXPECT_EQ(Codes(), (std::vector<LONG>{EC_OPEN_PLAY_DEVICE, EC_NO_SUCH_DEVICE}));

    sys->FailNext(plat::VirtualCall::Enumerate, plat::DSERR_NODRIVER);
    EXPECT_EQ(player->Initialize(EngineFormat(), name), plat::DSERR_NODRIVER);
    EXPECT_TRUE(LogHas(u"Cannot initialize direct sound"));
    Codes();

    Open();
    ASSERT_EQ(Feed(Bytes(24000, 1)), S_OK);
    sys->FailNext(plat::VirtualCall::Play, plat::DSERR_BUFFERLOST);
    EXPECT_EQ(player->StartPlay(), S_OK) << "a failed Play is reported, not returned";
    EXPECT_TRUE(LogHas(u"Cannot play buffer"));
    sys->FailNext(plat::VirtualCall::GetStatus, plat::DSERR_BUFFERLOST);
    ULONG s;
    EXPECT_EQ(player->GetStatus(&s), plat::DSERR_BUFFERLOST);
    EXPECT_TRUE(LogHas(u"GetStatus fail"));
    sys->FailNext(plat::VirtualCall::Stop, plat::DSERR_BUFFERLOST);
    EXPECT_EQ(player->Uninitialize(), plat::DSERR_BUFFERLOST);
    EXPECT_EQ(player->GetStatus(&s), S_OK) << "a ring that would not stop stays";
    EXPECT_TRUE(LogHas(u"Cannot Uninitialize"));
    ASSERT_EQ(player->StartPlay(), S_OK);
    ASSERT_TRUE(Playing());
    sys->FailNext(plat::VirtualCall::GetCurrentPosition, E_FAIL);
    EXPECT_EQ(player->PlayTurn(), S_OK) << "the stall check goes on without cursors";
    EXPECT_TRUE(LogHas(u"Geting current position of playing buffer was failed"));
    ASSERT_EQ(player->StopPlay(), S_OK);
    ASSERT_EQ(Feed(Bytes(4, 1)), S_OK);
    sys->FailNext(plat::VirtualCall::GetCurrentPosition, E_FAIL);
    EXPECT_EQ(player->PlayTurn(), E_FAIL) << "the resume rule cannot go on without the play cursor";
}

TEST_F(AudioPlayer, StatusFromAnotherThreadWhileTheRingIsReplaced) {
    Open();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            ULONG s;
            HRESULT hr = player->GetStatus(&s);
            if (hr != S_OK && hr != E_FAIL) ADD_FAILURE() << std::hex << hr;
            BYTE b[64] = {};
            player->PlayData(sizeof b, b);
        }
    });
    plat::Bstr name(u"Speakers");
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(player->Initialize(EngineFormat(), name), S_OK);
        ASSERT_EQ(player->Uninitialize(), S_OK);
    }
    stop = true;
    reader.join();
    KErrorLog::Instance().ClearErrors();
}

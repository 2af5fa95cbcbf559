// These run against the private PulseAudio server of the test environment
// (null sinks "Tonquil Audio Device", "Speakers", "Headphones" and the sine
// source "Microphone") and skip when no server answers.
#include <cstdlib>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/core/LastError.h"
#include "platform/sound/PulseBuffer.h"
#include "platform/sound/PulseConnection.h"
#include "platform/sound/PulsePlaybackBuffer.h"
#include "platform/sound/PulseSoundSystem.h"
#include "platform/sound/SoundCapturePace.h"
#include "platform/sound/SoundFormat.h"
#include "platform/sound/tests/support/SoundServer.h"
#include "platform/sound/tests/support/Tone.h"

using namespace plat;
using namespace soundtest;

namespace {

WaveFormat EngineFormat() { return WaveFormat{1, 2, 48000, 192000, 4, 16, 0}; }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class PulseSound : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SoundServerAnswers()) GTEST_SKIP() << "no PulseAudio server answers (run inside scripts/testenv)";
    }
    GUID GuidOf(bool capture, const std::string& name) {
        std::vector<PulseSoundSystem::DeviceInfo> list;
        EXPECT_EQ(system.List(capture, &list), S_OK);
        for (const auto& d : list)
            if (d.name == name) return d.guid;
        ADD_FAILURE() << "no device " << name;
        return GUID_NULL;
    }
    std::shared_ptr<SoundCaptureBuffer> Record(const std::string& source, DWORD bytes) {
        GUID g = GuidOf(true, source);
        std::shared_ptr<SoundCaptureDevice> dev;
        EXPECT_EQ(system.CreateCaptureDevice(&g, &dev), S_OK);
        std::shared_ptr<SoundCaptureBuffer> buf;
        if (dev) {
            EXPECT_EQ(dev->CreateCaptureBuffer(EngineFormat(), bytes, &buf), S_OK);
        }
        return buf;
    }
    std::shared_ptr<SoundPlaybackBuffer> Playback(const std::string& sink, DWORD bytes) {
        GUID g = GuidOf(false, sink);
        std::shared_ptr<SoundPlaybackDevice> dev;
        EXPECT_EQ(system.CreatePlaybackDevice(&g, &dev), S_OK);
        std::shared_ptr<SoundPlaybackBuffer> buf;
        if (dev) {
            EXPECT_EQ(dev->CreateSoundBuffer(EngineFormat(), bytes, &buf), S_OK);
        }
        return buf;
    }
    // A 96000-byte ring on sink that loops 500 ms of a 1 kHz tone at half
    // scale (without a seam), playing.
    void PlayTone(const std::string& sink, std::shared_ptr<SoundPlaybackBuffer>* play) {
        *play = Playback(sink, 96000);
        ASSERT_NE(*play, nullptr);
        void* p1;
        void* p2;
        DWORD n1, n2;
        ASSERT_EQ((*play)->Lock(0, 96000, &p1, &n1, &p2, &n2), S_OK);
        FillTone(static_cast<int16_t*>(p1), 24000, 0, 1000, 16384);
        ASSERT_EQ((*play)->Unlock(p1, n1, p2, n2), S_OK);
        ASSERT_EQ((*play)->Play(DSBPLAY_LOOPING), S_OK);
    }
    // Marks the end of each of the 16 chunks of a capture ring with an event
    // of its own (before Start), so that a test can tell how much has come in
    // even when a source delivers more than a ring at once.
    static std::vector<std::shared_ptr<Event>> MarkChunks(SoundCaptureBuffer& b, DWORD size) {
        std::vector<std::shared_ptr<Event>> events;
        std::vector<SoundNotifyPosition> pos;
        for (DWORD i = 1; i <= 16; ++i) {
            events.push_back(std::make_shared<Event>(Event::Reset::Manual));
            pos.push_back({size / 16 * i - 1, events.back()});
        }
        EXPECT_EQ(b.SetNotificationPositions(pos), S_OK);
        return events;
    }
    // Waits until at least 'chunks' chunk ends have been passed (an idle
    // server may take a while to deliver its first fragment).
    static bool WaitChunks(const std::vector<std::shared_ptr<Event>>& events, size_t chunks, int timeoutMs) {
        for (int t = 0; t <= timeoutMs; t += 10) {
            size_t set = 0;
            for (const auto& e : events) set += e->IsSet() ? 1 : 0;
            if (set >= chunks) return true;
            SleepMs(10);
        }
        return false;
    }
    // A recording of a monitor, started and delivering, and its chunk ends.
    void RecordMonitor(const std::string& monitor, DWORD bytes, std::shared_ptr<SoundCaptureBuffer>* rec,
                       std::vector<std::shared_ptr<Event>>* marks) {
        *rec = Record(monitor, bytes);
        ASSERT_NE(*rec, nullptr);
        *marks = MarkChunks(**rec, bytes);
        ASSERT_EQ((*rec)->Start(DSCBSTART_LOOPING), S_OK);
        ASSERT_TRUE(WaitChunks(*marks, 1, 5000)) << "the monitor delivers nothing";
    }
    // The 'bytes' bytes before the capture cursor.
    static std::vector<uint8_t> Last(SoundCaptureBuffer& b, DWORD size, DWORD bytes) {
        DWORD cap = 0;
        b.GetCurrentPosition(&cap, nullptr);
        std::vector<uint8_t> out(bytes);
        void* p1;
        void* p2;
        DWORD n1, n2;
        if (b.Lock((cap + size - bytes) % size, bytes, &p1, &n1, &p2, &n2) != S_OK) return {};
        std::memcpy(out.data(), p1, n1);
        if (p2) std::memcpy(out.data() + n1, p2, n2);
        b.Unlock(p1, n1, p2, n2);
        return out;
    }
    // Some 250 ms of the last second captured that hold the tone whole
    // (FindWholeTone), looked for again for up to 30 s; when none came, the
    // figures of the last stretch looked at.
    static ToneWindow HeardWhole(SoundCaptureBuffer& b, DWORD size, double hz, double tolerance, int minPeak,
                                 int maxPeak) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const ToneWindow w =
                FindWholeTone(LeftChannel(Last(b, size, 192000)), 12000, hz, tolerance, minPeak, maxPeak);
            if (w.found || std::chrono::steady_clock::now() >= end) return w;
            SleepMs(100);
        }
    }

    PulseSoundSystem system;
};

BOOL Collect(const GUID* guid, const char16_t* description, const char16_t*, void* context) {
    auto* list = static_cast<std::vector<std::pair<bool, std::u16string>>*>(context);
    list->push_back({guid != nullptr, description});
    return TRUE;
}

// The away pace of a buffer, without a stream: what a ring records (or
// hands out) while the sound server is gone.
class AwayPace final : public PulseBuffer<SoundCaptureBuffer> {
public:
    explicit AwayPace(const WaveFormat& format) : PulseBuffer(format) {}
    uint64_t Turn(uint64_t us) { return AwayBytes(us); }

    HRESULT GetStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetCurrentPosition(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Start(DWORD) override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }

private:
    int ConnectStream(pa_stream*, const char*, unsigned, const PulseServerInfo&) override { return -1; }
    bool Move(pa_stream*) override { return false; }
    void Away(uint64_t) override {}
    void Reopened() override {}
};

}  // namespace

// While the server is away the rings run on at the format's own pace, turn
// by uneven turn, for as long as it stays away: an hour of it is an hour of
// sound to the frame, neither more nor less.
TEST(PulseAwayPace, AnHourAwayInUnevenTurnsIsAnHourOfWholeFrames) {
    const WaveFormat formats[] = {
        EngineFormat(),
        WaveFormat{1, 1, 44100, 88200, 2, 16, 0},
        WaveFormat{1, 2, 22050, 44100, 2, 8, 0},
    };
    for (const WaveFormat& f : formats) {
        AwayPace pace(f);
        uint64_t us = 0;
        uint64_t bytes = 0;
        bool whole = true;
        for (uint64_t turn = 0; us < 3600ull * 1000000u; ++turn) {
            const uint64_t step = 10000 + (turn * 7919) % 2500;  // a pump's turns are never quite even
            us += step;
            const uint64_t n = pace.Turn(step);
            whole = whole && n % f.nBlockAlign == 0;
            bytes += n;
        }
        const uint64_t frames = us * f.nSamplesPerSec / 1000000u;
        EXPECT_TRUE(whole) << f.nSamplesPerSec << " Hz: a turn gave part of a frame";
        EXPECT_EQ(frames * f.nBlockAlign, bytes) << f.nSamplesPerSec << " Hz, " << f.nChannels << " channels";
    }
}

// What a capture stream receives goes on at the device's pace, whatever the
// server's rhythm: sound it delivers late goes on at once, sound it renders
// ahead only as its time comes, so that the ring never holds more time than
// has passed (a faster release is read downstream as extra time).
TEST(PulseCapturePace, ReceivedSoundGoesOnAtTheDevicesPace) {
    const WaveFormat f = EngineFormat();
    constexpr uint64_t kTurnUs = 10000;  // a pump's turn
    constexpr size_t kTurnBytes = 1920;
    constexpr size_t kRing = 384000;     // 2 s
    struct Row {
        const char* name;
        // Bytes the server delivers at a turn (of 1000, 10 s).
        std::function<size_t(int turn)> received;
        size_t mostAheadOfClock;  // bytes handed on beyond the clock at any turn
        size_t mostBehindClock;   // bytes the clock is ahead of what was handed on, once delivered
    };
    const Row rows[] = {
        {"steady", [](int) { return kTurnBytes; }, 0, 0},
        {"late 0.6 s, then at once",
         [](int turn) { return turn % 250 >= 190 && turn % 250 < 250 - 1 ? 0 : turn % 250 == 249 ? 60 * kTurnBytes : kTurnBytes; },
         0, 0},
        {"2 s rendered ahead at once", [](int turn) { return turn % 200 == 0 ? 200 * kTurnBytes : 0; }, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SoundCapturePace pace(f);
        std::vector<uint8_t> out(kRing);
        std::vector<uint8_t> in(200 * kTurnBytes, 1);
        size_t received = 0, handed = 0, clock = 0, ahead = 0, behind = 0;
        for (int turn = 0; turn < 1000; ++turn) {
            const size_t n = row.received(turn);
            pace.Received(in.data(), n);
            received += n;
            clock += kTurnBytes;
            handed += pace.TakeDue(kTurnUs, out.data(), kRing);
            ahead = std::max(ahead, handed > clock ? handed - clock : 0);
            // What was delivered by now and is due is handed on by now.
            const size_t due = std::min(received, clock);
            behind = std::max(behind, due > handed ? due - handed : 0);
        }
        EXPECT_LE(ahead, row.mostAheadOfClock);
        EXPECT_LE(behind, row.mostBehindClock);
        EXPECT_EQ(handed, std::min(received, clock));
    }
}

// A corked stream's pump waits on its loop without a time limit: a wake-up
// from another thread, whether it comes before or during the wait, ends it.
TEST(PulseConnectionLoop, AnUnboundedWaitEndsWhenWokenFromAnotherThread) {
    for (bool wakeFirst : {true, false}) {
        PulseConnection connection;
        if (wakeFirst) connection.Wakeup();
        auto waited = std::async(std::launch::async, [&connection] { return connection.Iterate(INFINITE); });
        if (!wakeFirst) connection.Wakeup();
        const bool ended = waited.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(ended) << (wakeFirst ? "a wake-up before the wait was lost" : "the wait was never ended");
        // A lost wake-up leaves the wait hanging: end it so the test can finish.
        while (waited.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) connection.Wakeup();
        EXPECT_TRUE(waited.get());
    }
}

TEST_F(PulseSound, DeviceListsMatchTheServer) {
    // Another client may add or remove a device meanwhile: compare a listing
    // only with a server that did not change around it.
    // The server's default device leads (the servers list in orders of their
    // own), the others keep the server's order.
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto sinks = PactlDescriptions("sinks", true);
        auto sources = PactlDescriptions("sources", true);
        std::vector<std::pair<bool, std::u16string>> out, in;
        ASSERT_EQ(system.EnumeratePlayback(&Collect, &out), S_OK);
        ASSERT_EQ(system.EnumerateCapture(&Collect, &in), S_OK);
        if (sinks != PactlDescriptions("sinks", true) || sources != PactlDescriptions("sources", true)) {
            SleepMs(200);
            continue;
        }
        ASSERT_FALSE(sinks.empty());
        ASSERT_EQ(out.size(), sinks.size() + 1);
        ASSERT_EQ(in.size(), sources.size() + 1);
        EXPECT_FALSE(out[0].first) << "the primary entry comes first, without a GUID";
        for (size_t i = 0; i < sinks.size(); ++i) {
            EXPECT_TRUE(out[i + 1].first);
            EXPECT_EQ(out[i + 1].second, sinks[i]);
        }
        for (size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(in[i + 1].second, sources[i]);
        EXPECT_NE(std::find(sinks.begin(), sinks.end(), u"Speakers"), sinks.end());
        EXPECT_NE(std::find(sources.begin(), sources.end(), u"Monitor of Speakers"), sources.end());
        EXPECT_NE(std::find(sources.begin(), sources.end(), u"Microphone"), sources.end());
        // The test environment's defaults, which neither server lists first.
        EXPECT_EQ(out[1].second, u"Speakers");
        EXPECT_EQ(in[1].second, u"Microphone");
        return;
    }
    FAIL() << "the server's device lists never held still";
}

TEST_F(PulseSound, TheServerSaysWhoItIsAndWhetherItRunsInQuanta) {
    // The playback request size follows from this: a PipeWire server taken
    // for PulseAudio would be asked for more than a quantum at a time.
    PulseConnection connection;
    ASSERT_EQ(connection.Connect("Tonquil test", 5000), S_OK);
    PulseServerInfo info;
    ASSERT_EQ(connection.QueryServerInfo(&info, 5000), S_OK);
    const std::string pactl = Shell("pactl info 2>/dev/null");
    EXPECT_NE(pactl.find("Server Name: " + info.name + "\n"), std::string::npos) << info.name << " / " << pactl;
    EXPECT_NE(pactl.find("Default Sink: " + info.defaultSink + "\n"), std::string::npos) << pactl;
    EXPECT_NE(pactl.find("Default Source: " + info.defaultSource + "\n"), std::string::npos) << pactl;
    const char* kind = std::getenv("TONQUIL_SOUND_SERVER");
    if (!kind) GTEST_SKIP() << "which server runs is not known outside scripts/testenv";
    EXPECT_EQ(info.RunsInQuanta(), std::string(kind) == "pipewire") << info.name;
}

TEST_F(PulseSound, GuidsAreStableAndOpenTheirDevice) {
    GUID first = GuidOf(false, "speakers");
    PulseSoundSystem other;  // a fresh backend knows nothing yet
    std::vector<PulseSoundSystem::DeviceInfo> list;
    ASSERT_EQ(other.List(false, &list), S_OK);
    bool found = false;
    for (const auto& d : list) found |= d.guid == first && d.name == "speakers";
    EXPECT_TRUE(found);
    std::shared_ptr<SoundPlaybackDevice> dev;
    EXPECT_EQ(PulseSoundSystem().CreatePlaybackDevice(&first, &dev), S_OK);
    GUID unknown = GUID_NULL;
    unknown.Data1 = 0x1234;
    EXPECT_EQ(system.CreatePlaybackDevice(&unknown, &dev), DSERR_NODRIVER);
}

TEST_F(PulseSound, ToneIntoSpeakersComesBackFromItsMonitor) {
    const DWORD capSize = 384000;
    std::shared_ptr<SoundCaptureBuffer> rec;
    std::vector<std::shared_ptr<Event>> marks;
    ASSERT_NO_FATAL_FAILURE(RecordMonitor("speakers.monitor", capSize, &rec, &marks));

    std::shared_ptr<SoundPlaybackBuffer> play;
    ASSERT_NO_FATAL_FAILURE(PlayTone("speakers", &play));
    const ToneWindow w = HeardWhole(*rec, capSize, 1000.0, 10.0, 16384 - 400, 16384 + 400);
    ASSERT_EQ(play->Stop(), S_OK);
    ASSERT_EQ(rec->Stop(), S_OK);
    EXPECT_TRUE(w.found) << "no 250 ms of the tone came back; the last window: " << w.frequency << " Hz, peak "
                         << w.peak;
}

// A server may grant a longer queue than the pump keeps filled. The ring is
// still never handed over further ahead of its play cursor than that: a writer that keeps the usual lead
// over the play cursor would otherwise be overtaken, have stale bytes played,
// and wait a whole ring before its own are heard.
// The server asks for more each time the sink takes a block (what the sink
// keeps, its configured latency; PipeWire's quantum, a fragment, where the
// server tells none), so that an answer has a whole block's time to come: the
// play cursor, which steps as the server asks, steps by no more than a block.
// The shortest step counts: a pump that answers late (a loaded machine) only
// makes steps longer.
TEST_F(PulseSound, PlaybackRunsNoFurtherAheadThanItsLeadAndIsAskedForMoreEachBlock) {
    const DWORD ring = 96000;
    auto play = Playback("speakers", ring);
    ASSERT_NE(play, nullptr);
    auto lap = std::make_shared<Event>(Event::Reset::Auto);
    ASSERT_EQ(play->SetNotificationPositions({{ring - 1, lap}}), S_OK);
    ASSERT_EQ(play->Play(DSBPLAY_LOOPING), S_OK);
    const DWORD asked = PulsePlaybackBuffer::kAheadPeriods * PulsePeriodBytes(EngineFormat());
    // Looked at all through two laps of the ring, well past the stream's start.
    DWORD furthest = 0, lastPlay = 0, shortestStep = ring;
    int laps = 0, steps = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (laps < 2 && std::chrono::steady_clock::now() < end) {
        DWORD playAt = 0, writeAt = 0;
        ASSERT_EQ(play->GetCurrentPosition(&playAt, &writeAt), S_OK);
        furthest = std::max(furthest, RingDistance(playAt, writeAt, ring));
        if (playAt != lastPlay) {
            shortestStep = std::min(shortestStep, RingDistance(lastPlay, playAt, ring));
            lastPlay = playAt;
            ++steps;
        }
        if (lap->Wait(2) == WAIT_OBJECT_0) ++laps;
    }
    const std::string configured = Shell(
        "pactl list sinks | awk '$1 == \"Name:\" { n = $2 } n == \"speakers\" && /configured/ { print $(NF - 1); exit }'");
    ASSERT_EQ(play->Stop(), S_OK);
    ASSERT_EQ(laps, 2) << "the ring did not play round twice";
    EXPECT_GT(furthest, 0u) << "nothing was handed over ahead of the play cursor";
    EXPECT_LE(furthest, asked) << "handed over " << furthest << " bytes ahead; the lead is " << asked;
    ASSERT_GT(steps, 0) << "the play cursor never moved";
    // A frame more for the microseconds the server rounds the latency to.
    const uint64_t us = std::strtoull(configured.c_str(), nullptr, 10);
    const WaveFormat format = EngineFormat();
    const DWORD block = us > 0 ? static_cast<DWORD>(us * format.nAvgBytesPerSec / 1000000) + format.nBlockAlign
                               : PulseFragmentBytes(format);
    EXPECT_LE(shortestStep, block) << "the server asked for more after " << shortestStep << " bytes, the sink takes "
                                   << block << " at a time";
}

// A span a writer holds locked is not handed to the server before it is
// written: bytes handed over earlier would be heard as what the ring held,
// and the writer's never. The stream runs out at the lock's start and goes
// on at once when it is unlocked (a pump that waited for the server's next
// request would find the stream stopped and never be asked).
TEST_F(PulseSound, PlaybackTakesNothingOfALockedSpanUntilItIsWritten) {
    const DWORD ring = 96000;
    auto play = Playback("speakers", ring);
    ASSERT_NE(play, nullptr);
    // PipeWire keeps back what is less than its cycle (2048 frames at most)
    // until more comes.
    const DWORD kHeldBack = 2048 * EngineFormat().nBlockAlign;
    const DWORD at = 19200;  // 100 ms in, past what the pump hands over at the start
    void* p1;
    void* p2;
    DWORD n1, n2;
    ASSERT_EQ(play->Lock(at, 9600, &p1, &n1, &p2, &n2), S_OK);
    ASSERT_EQ(play->Play(DSBPLAY_LOOPING), S_OK);
    DWORD playAt = 0, writeAt = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (playAt + kHeldBack < at && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(play->GetCurrentPosition(&playAt, &writeAt), S_OK);
        ASSERT_LE(writeAt, at) << "handed over part of the locked span";
    }
    ASSERT_GE(playAt + kHeldBack, at) << "the stream did not play up to the lock";
    std::memset(p1, 0, n1);
    ASSERT_EQ(play->Unlock(p1, n1, p2, n2), S_OK);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (playAt <= at + 9600 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(play->GetCurrentPosition(&playAt, &writeAt), S_OK);
    }
    EXPECT_GT(playAt, at + 9600) << "the stream did not go on past the written span";
    ASSERT_EQ(play->Stop(), S_OK);
}

// A stopped ring's play cursor is where the server stopped, not where its
// last request left it (up to a request, 20-30 ms, behind): a player takes
// what lies between the cursor and its writes as never heard, and a replay
// from there would play heard sound again. Each frame of the ring holds its
// own number, and the speakers' monitor tells the last one played. The
// cursor steps as the server asks for more, and is right just after a step:
// each case stops some milliseconds after one, at several points between.
TEST_F(PulseSound, AStoppedRingsPlayCursorIsWhereTheServerStopped) {
    const DWORD ring = 96000;  // 500 ms; each case stops within its first lap
    const DWORD frames = ring / EngineFormat().nBlockAlign;
    // A cursor within a millisecond of what was heard; one that went by the
    // server's requests is off by more in nearly every case.
    const DWORD kToleranceFrames = 48;
    // A sink of its own that never takes back what it has mixed: the monitor
    // of one that does has passed on some of what a rewind then drops (a
    // cork makes the server rewind), where speakers would never play it.
    std::string index =
        Shell("pactl load-module module-null-sink sink_name=tq_stopping rate=48000 norewinds=1 2>/dev/null");
    ASSERT_FALSE(index.empty());
    index.erase(index.find_last_not_of("\n ") + 1);
    struct Unload {
        std::string index;
        ~Unload() { Shell("pactl unload-module " + index); }
    } unload{index};
    const struct {
        int afterMs;  // where the cursor is first seen past
        int thenMs;   // and how long after that the ring stops
    } cases[] = {{130, 4}, {170, 8}, {215, 12}, {260, 16}, {305, 20}, {350, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE("stopped " + std::to_string(c.thenMs) + " ms after " + std::to_string(c.afterMs) + " ms");
        const DWORD capSize = 384000;
        std::shared_ptr<SoundCaptureBuffer> rec;
        std::vector<std::shared_ptr<Event>> marks;
        ASSERT_NO_FATAL_FAILURE(RecordMonitor("tq_stopping.monitor", capSize, &rec, &marks));

        auto play = Playback("tq_stopping", ring);
        ASSERT_NE(play, nullptr);
        void* p1;
        void* p2;
        DWORD n1, n2;
        ASSERT_EQ(play->Lock(0, ring, &p1, &n1, &p2, &n2), S_OK);
        auto* samples = static_cast<int16_t*>(p1);
        for (DWORD f = 0; f < frames; ++f) samples[2 * f] = samples[2 * f + 1] = static_cast<int16_t>(f + 1);
        ASSERT_EQ(play->Unlock(p1, n1, p2, n2), S_OK);
        ASSERT_EQ(play->Play(DSBPLAY_LOOPING), S_OK);
        const DWORD stopAt = FormatBytesForMs(EngineFormat(), c.afterMs);
        DWORD playAt = 0;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             playAt < stopAt && std::chrono::steady_clock::now() < end; SleepMs(1))
            ASSERT_EQ(play->GetCurrentPosition(&playAt, nullptr), S_OK);
        ASSERT_GE(playAt, stopAt) << "the ring did not play that far";
        SleepMs(c.thenMs);
        ASSERT_EQ(play->Stop(), S_OK);
        ASSERT_EQ(play->GetCurrentPosition(&playAt, nullptr), S_OK);
        ASSERT_GE(playAt, stopAt) << "the ring went round: its numbers no longer tell";

        // The monitor has all the ring's sound once it has delivered two
        // chunks (250 ms) more than it had at the stop.
        size_t had = 0;
        for (const auto& e : marks) had += e->IsSet() ? 1 : 0;
        ASSERT_TRUE(WaitChunks(marks, had + 2, 10000)) << "the monitor stopped delivering";
        ASSERT_EQ(rec->Stop(), S_OK);
        const std::vector<uint8_t> heard = Last(*rec, capSize, capSize);
        int last = 0;
        for (size_t i = 0; i + 1 < heard.size(); i += 2) {
            int16_t v;
            std::memcpy(&v, &heard[i], sizeof v);
            last = std::max<int>(last, v);
        }
        const DWORD cursorFrames = playAt / EngineFormat().nBlockAlign;
        EXPECT_LE(std::abs(static_cast<int>(cursorFrames) - last), static_cast<int>(kToleranceFrames))
            << "the cursor stopped at frame " << cursorFrames << ", the speakers played up to frame " << last;
    }
}

// The nice value of each of this process's threads that has the name.
static std::vector<int> NiceOfThreads(const std::string& name) {
    std::vector<int> found;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return found;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name) continue;
        std::ifstream statFile(base + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // After the name: state, then fields 4 to 19, the last the nice value.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19 && rest >> field; ++i) {
        }
        found.push_back(std::stoi(field));
    }
    closedir(tasks);
    return found;
}

TEST_F(PulseSound, PumpsRunAheadOfOrdinaryThreadsWhereTheSystemAllows) {
    rlimit limit{};
    const bool mayRaise = ::geteuid() == 0 || (::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur >= 35);
    if (!mayRaise) GTEST_SKIP() << "this process may not raise a thread's priority";
    auto play = Playback("speakers", 96000);
    ASSERT_NE(play, nullptr);
    auto rec = Record("microphone", 96000);
    ASSERT_NE(rec, nullptr);
    const int ordinary = ::getpriority(PRIO_PROCESS, 0);
    for (const char* pump : {"sound-play", "sound-capture"}) {
        const std::vector<int> nice = NiceOfThreads(pump);
        ASSERT_EQ(nice.size(), 1u) << pump;
        EXPECT_LT(nice[0], ordinary) << pump << " runs at the nice value of ordinary threads";
    }
}

TEST_F(PulseSound, CapturesTheMicrophoneSine) {
    const DWORD capSize = 384000;
    auto rec = Record("microphone", capSize);
    ASSERT_NE(rec, nullptr);
    auto marks = MarkChunks(*rec, capSize);
    ASSERT_EQ(rec->Start(DSCBSTART_LOOPING), S_OK);
    // The sine source renders in large blocks: allow for one to arrive.
    ASSERT_TRUE(WaitChunks(marks, 4, 6000)) << "the source delivers nothing";
    const ToneWindow w = HeardWhole(*rec, capSize, 440.0, 8.0, 1001, 32767);
    EXPECT_TRUE(w.found) << "no 250 ms of the sine came in; the last window: " << w.frequency << " Hz, peak "
                         << w.peak;
    DWORD status = 0;
    ASSERT_EQ(rec->GetStatus(&status), S_OK);
    EXPECT_EQ(status, DSCBSTATUS_CAPTURING | DSCBSTATUS_LOOPING);
    ASSERT_EQ(rec->Stop(), S_OK);
    DWORD a = 0, b = 0;
    SleepMs(50);
    rec->GetCurrentPosition(&a, nullptr);
    SleepMs(100);
    rec->GetCurrentPosition(&b, nullptr);
    EXPECT_EQ(a, b) << "a stopped capture stands still";
}

// A playback device that is unplugged and plugged back in: while it is gone
// the ring runs on as if heard (a writer pacing itself by the cursor is never
// held), and once a device of the name is back the ring's sound reaches it
// again, with no one opening the buffer anew.
TEST_F(PulseSound, ARemovedSinkThatComesBackPlaysTheRingAgain) {
    const std::string load =
        "pactl load-module module-null-sink sink_name=tq_vanishing rate=48000 2>/dev/null";
    std::string index = Shell(load);
    ASSERT_FALSE(index.empty());
    index.erase(index.find_last_not_of("\n ") + 1);
    std::shared_ptr<SoundPlaybackBuffer> play;
    ASSERT_NO_FATAL_FAILURE(PlayTone("tq_vanishing", &play));
    DWORD p = 0;
    for (int t = 0; t < 5000 && p == 0; t += 10) {
        SleepMs(10);
        play->GetCurrentPosition(&p, nullptr);
    }
    ASSERT_GT(p, 0u) << "the play cursor never moved";
    Shell("pactl unload-module " + index);
    const auto gone = [] { return Shell("pactl list short sinks | grep -w tq_vanishing").empty(); };
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !gone() && std::chrono::steady_clock::now() < end;)
        SleepMs(50);
    ASSERT_TRUE(gone()) << "the sink was not removed";
    // Gone, the cursor still goes round the ring (it stops within moments of
    // the removal when the stream is simply dropped).
    SleepMs(1000);
    bool moving = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !moving && std::chrono::steady_clock::now() < end;) {
        DWORD a = 0, b = 0;
        play->GetCurrentPosition(&a, nullptr);
        SleepMs(200);
        play->GetCurrentPosition(&b, nullptr);
        moving = a != b;
    }
    EXPECT_TRUE(moving) << "the play cursor stopped without its sink";
    DWORD status = 0;
    ASSERT_EQ(play->GetStatus(&status), S_OK);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING) << "the status stays as it was";

    // Back under the same name: the ring's tone is heard on it.
    index = Shell(load);
    ASSERT_FALSE(index.empty());
    index.erase(index.find_last_not_of("\n ") + 1);
    const DWORD capSize = 384000;
    auto rec = Record("tq_vanishing.monitor", capSize);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->Start(DSCBSTART_LOOPING), S_OK);
    const ToneWindow w = HeardWhole(*rec, capSize, 1000.0, 10.0, 16384 - 400, 16384 + 400);
    EXPECT_TRUE(w.found) << "the sink came back but the ring is not heard on it; the last window: " << w.frequency
                         << " Hz, peak " << w.peak;
    EXPECT_EQ(rec->Stop(), S_OK);
    rec.reset();

    // Gone again, a stopped buffer that waits for its device lets go at once.
    Shell("pactl unload-module " + index);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !gone() && std::chrono::steady_clock::now() < end;)
        SleepMs(50);
    SleepMs(500);
    EXPECT_EQ(play->Stop(), S_OK);
    play.reset();
}

namespace {
// A server socket that takes connections and never answers them, as a sound
// server that hangs does, with PULSE_SERVER pointing at it for the scope.
class SilentServer {
public:
    SilentServer() {
        char dir[] = "/tmp/tonquil-silent-XXXXXX";
        if (!::mkdtemp(dir)) return;
        m_dir = dir;
        m_path = m_dir + "/native";
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, m_path.c_str(), sizeof addr.sun_path - 1);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 4) != 0)
            return;
        if (const char* old = std::getenv("PULSE_SERVER")) m_oldServer = old;
        m_hadServer = std::getenv("PULSE_SERVER") != nullptr;
        ::setenv("PULSE_SERVER", ("unix:" + m_path).c_str(), 1);
        m_ok = true;
    }
    ~SilentServer() {
        if (m_ok) {
            if (m_hadServer) ::setenv("PULSE_SERVER", m_oldServer.c_str(), 1);
            else ::unsetenv("PULSE_SERVER");
        }
        if (m_client >= 0) ::close(m_client);
        if (m_fd >= 0) ::close(m_fd);
        if (!m_path.empty()) ::unlink(m_path.c_str());
        if (!m_dir.empty()) ::rmdir(m_dir.c_str());
    }
    bool Ok() const { return m_ok; }
    // Blocks until a client has connected (and so waits for an answer).
    bool AcceptOne() {
        m_client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return m_client >= 0;
    }

private:
    std::string m_dir, m_path, m_oldServer;
    bool m_hadServer = false;
    bool m_ok = false;
    int m_fd = -1;
    int m_client = -1;
};
}  // namespace

// A stream's pump must end promptly when its owner stops it, even while it
// connects to a server that takes the connection and never answers: the stop
// event ends the wait, whether it was set before the connect or during it.
TEST(PulseConnectionLoop, TheStopEventEndsAConnectToAServerThatNeverAnswers) {
    for (bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped before the connect" : "stopped during the connect");
        SilentServer server;
        ASSERT_TRUE(server.Ok());
        Event stop(Event::Reset::Manual);
        PulseConnection connection(&stop);
        if (stopFirst) stop.Set();
        // Had the stop not ended the wait, the time limit would have: that
        // ends it with a different code.
        auto connect = std::async(std::launch::async, [&connection] {
            const HRESULT hr = connection.Connect("Tonquil test", 60000);
            return std::make_pair(hr, GetLastError());
        });
        if (!stopFirst) {
            ASSERT_TRUE(server.AcceptOne());
            stop.Set();
        }
        const auto [hr, error] = connect.get();
        EXPECT_EQ(hr, E_ABORT);
        EXPECT_EQ(error, ERROR_CANCELLED);
        EXPECT_FALSE(connection.IsReady());
    }
}

/*
 * Tests drive a simulated sound backend through its device, playback-buffer and capture-buffer
 * calls and check every cursor and byte exactly. The fixture builds a fresh system for each test,
 * with one output called Speakers and one capture device fed by CounterGenerator. Time moves only
 * when a test calls Advance with milliseconds, so at the engine format 1 ms is 192 bytes and each
 * expected offset is a product of that. Tests tune a device through the system (lead, take-ahead,
 * step, lateness, freezing, removal, injected faults), then read Rendered, Captured and the
 * buffers' cursors. The last tests cover a real-time clock and how the TONQUIL_SOUND environment
 * variable picks the backend.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Text.h"
#include "platform/sound/SoundGenerator.h"
#include "platform/sound/VirtualSoundSystem.h"

using namespace plat;

namespace {

// 192000 bytes a second is 48000 frames of 4-byte blocks, which gives the 192 bytes per
// millisecond that every offset below is built from.
WaveFormat EngineFormat() { return WaveFormat{1, 2, 48000, 192000, 4, 16, 0}; }

// One enumeration callback's entry; hasGuid is false when the callback got a null GUID, as it does
// for the primary entry.
struct Listed {
    bool hasGuid;
    GUID guid;
    std::u16string description;
};

// Appends each entry to the vector passed as context and returns TRUE for every entry.
BOOL Collect(const GUID* guid, const char16_t* description, const char16_t*, void* context) {
    auto* list = static_cast<std::vector<Listed>*>(context);
    list->push_back({guid != nullptr, guid ? *guid : GUID_NULL, description});
    return TRUE;
}

class VirtualSound : public ::testing::Test {
protected:
    void SetUp() override {
        sys = VirtualSoundSystem::Create();
        speakers = sys->AddPlaybackDevice(u"Speakers");
        mic = sys->AddCaptureDevice(u"Microphone", CounterGenerator());
    }
    // EXPECT is used rather than ASSERT because gtest's ASSERT only works in functions returning
    // void; on failure the returned pointer is null.
    std::shared_ptr<SoundPlaybackBuffer> OpenPlayback(DWORD bytes) {
        std::shared_ptr<SoundPlaybackDevice> dev;
        EXPECT_EQ(sys->CreatePlaybackDevice(&speakers, &dev), S_OK);
        std::shared_ptr<SoundPlaybackBuffer> buf;
        EXPECT_EQ(dev->CreateSoundBuffer(EngineFormat(), bytes, &buf), S_OK);
        return buf;
    }
    std::shared_ptr<SoundCaptureBuffer> OpenCapture(DWORD bytes) {
        std::shared_ptr<SoundCaptureDevice> dev;
        EXPECT_EQ(sys->CreateCaptureDevice(&mic, &dev), S_OK);
        std::shared_ptr<SoundCaptureBuffer> buf;
        EXPECT_EQ(dev->CreateCaptureBuffer(EngineFormat(), bytes, &buf), S_OK);
        return buf;
    }
    // Lock may split a span that runs past the ring's end into two pieces, so the second piece is
    // written only when it exists.
    static void Fill(SoundPlaybackBuffer& b, DWORD offset, DWORD bytes, uint8_t value) {
        void* p1;
        void* p2;
        DWORD n1, n2;
        ASSERT_EQ(b.Lock(offset, bytes, &p1, &n1, &p2, &n2), S_OK);
        std::memset(p1, value, n1);
        if (p2) std::memset(p2, value, n2);
        ASSERT_EQ(b.Unlock(p1, n1, p2, n2), S_OK);
    }
    // Returns the play cursor first and the write cursor second.
    static std::pair<DWORD, DWORD> Cursors(SoundPlaybackBuffer& b) {
        DWORD p = 0, c = 0;
        EXPECT_EQ(b.GetCurrentPosition(&p, &c), S_OK);
        return {p, c};
    }

    std::shared_ptr<VirtualSoundSystem> sys;
    GUID speakers{};
    GUID mic{};
};

}  // namespace

// Three entries: the primary one without a GUID, then Speakers and Headphones in the order they
// were added. Capture lists only the primary entry and Microphone.
TEST_F(VirtualSound, EnumerationListsThePrimaryEntryFirstThenDevicesInOrder) {
    GUID phones = sys->AddPlaybackDevice(u"Headphones");
    std::vector<Listed> out;
    ASSERT_EQ(sys->EnumeratePlayback(&Collect, &out), S_OK);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(out[0].hasGuid);
    EXPECT_EQ(out[1].description, u"Speakers");
    EXPECT_EQ(out[1].guid, speakers);
    EXPECT_EQ(out[2].guid, phones);

    std::vector<Listed> in;
    ASSERT_EQ(sys->EnumerateCapture(&Collect, &in), S_OK);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[1].description, u"Microphone");

    ASSERT_TRUE(sys->RemoveDevice(phones));
    out.clear();
    ASSERT_EQ(sys->EnumeratePlayback(&Collect, &out), S_OK);
    EXPECT_EQ(out.size(), 2u);
    std::shared_ptr<SoundPlaybackDevice> dev;
    // A removed device's GUID no longer opens, and the output pointer is left null.
    EXPECT_EQ(sys->CreatePlaybackDevice(&phones, &dev), DSERR_NODRIVER);
    EXPECT_EQ(dev, nullptr);
}

TEST_F(VirtualSound, PlayCursorMovesOnlyWhilePlayingAndTheDeviceHearsTheRing) {
    auto buf = OpenPlayback(96000);
    Fill(*buf, 0, 48000, 0x11);
    Fill(*buf, 48000, 48000, 0x22);
    sys->Advance(100);
    EXPECT_EQ(Cursors(*buf), std::make_pair(DWORD{0}, DWORD{0})) << "a stopped ring stands still";

    ASSERT_EQ(buf->Play(DSBPLAY_LOOPING), S_OK);
    DWORD status = 0;
    ASSERT_EQ(buf->GetStatus(&status), S_OK);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);
    // 300 ms × 192 = 57600 bytes.
    sys->Advance(300);  // 57600 bytes
    auto [p, c] = Cursors(*buf);
    EXPECT_EQ(p, 57600u);
    EXPECT_EQ(c, 57600u + 1920u) << "the write cursor leads by 10 ms while playing";
    std::vector<uint8_t> heard = sys->Rendered(speakers);
    // Rendered holds every byte played so far; offsets 0–47999 were filled with 0x11 and the rest
    // with 0x22.
    ASSERT_EQ(heard.size(), 57600u);
    EXPECT_EQ(heard[47999], 0x11);
    EXPECT_EQ(heard[48000], 0x22);

    ASSERT_EQ(buf->Stop(), S_OK);
    sys->Advance(100);
    // On Stop the write cursor falls back to the play cursor.
    EXPECT_EQ(Cursors(*buf), std::make_pair(DWORD{57600}, DWORD{57600})) << "stopped: both cursors stay";
    ASSERT_EQ(buf->Play(DSBPLAY_LOOPING), S_OK);
    // 57600 + 48000 = 105600, and 105600 mod 96000 is 9600; Rendered keeps counting across Stop,
    // so its last byte came from ring offset 9599, in the 0x11 half.
    sys->Advance(250);  // 48000 bytes: wraps past the end
    EXPECT_EQ(Cursors(*buf).first, (57600u + 48000u) % 96000u);
    heard = sys->Rendered(speakers);
    ASSERT_EQ(heard.size(), 105600u);
    EXPECT_EQ(heard.back(), 0x11) << "the ring repeats after the wrap";
}

// A span a writer holds locked is not played before it is written: the
// device hears silence meanwhile, its cursors standing at the lock, and
// plays the span as written once it is unlocked.
TEST_F(VirtualSound, ALockedSpanIsHeardOnlyOnceWritten) {
    auto buf = OpenPlayback(96000);
    Fill(*buf, 0, 96000, 0x11);
    ASSERT_EQ(buf->Play(DSBPLAY_LOOPING), S_OK);
    void* p1;
    void* p2;
    DWORD n1, n2;
    // The lock covers offsets 4800 to 14400; nothing has played yet, so the cursors show the plain
    // 10 ms lead.
    ASSERT_EQ(buf->Lock(4800, 9600, &p1, &n1, &p2, &n2), S_OK);
    EXPECT_EQ(Cursors(*buf), std::make_pair(DWORD{0}, DWORD{1920}));
    sys->Advance(50);  // 9600 bytes, of which 4800 lie before the lock
    EXPECT_EQ(Cursors(*buf), std::make_pair(DWORD{4800}, DWORD{4800})) << "the cursors stand at the lock";
    std::memset(p1, 0x22, n1);
    ASSERT_EQ(buf->Unlock(p1, n1, p2, n2), S_OK);
    // After Unlock the next 50 ms plays 4800..14400 as written, 9600 bytes of 0x22. Rendered still
    // grew by the full 9600 during the lock, which is why it holds 19200.
    sys->Advance(50);
    EXPECT_EQ(Cursors(*buf).first, 14400u);
    const std::vector<uint8_t> heard = sys->Rendered(speakers);
    ASSERT_EQ(heard.size(), 19200u);
    EXPECT_EQ(std::count(heard.begin(), heard.begin() + 4800, 0x11), 4800);
    EXPECT_EQ(std::count(heard.begin() + 4800, heard.begin() + 9600, 0), 4800) << "silence while locked";
    EXPECT_EQ(std::count(heard.begin() + 9600, heard.end(), 0x22), 9600) << "the span as written";
}

// A device that takes ahead plays the ring as it was when its bytes came
// within the lead: a write there after that is never heard, one beyond it
// is. A take stops at a writer's lock and goes on at its Unlock, with what
// was written under it.
TEST_F(VirtualSound, ADeviceThatTakesAheadPlaysTheRingAsItWasWhenTaken) {
    // With take-ahead the write cursor leads by the whole 9600-byte lead, not by 10 ms.
    ASSERT_TRUE(sys->SetAheadMs(speakers, 50));  // 9600 bytes
    ASSERT_TRUE(sys->SetTakesAhead(speakers, true));
    auto buf = OpenPlayback(96000);
    Fill(*buf, 0, 96000, 0x11);
    ASSERT_EQ(buf->Play(DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(Cursors(*buf), std::make_pair(DWORD{0}, DWORD{9600})) << "Play takes the lead at once";
    // Bytes 0..9599 were taken at Play, so only 9600..19199 of this write is heard as 0x22.
    Fill(*buf, 0, 19200, 0x22);  // half of it taken already
    sys->Advance(100);           // 19200 bytes
    // The take keeps 9600 bytes ahead: 19200 + 9600.
    EXPECT_EQ(Cursors(*buf), std::make_pair(DWORD{19200}, DWORD{28800}));
    void* p1;
    void* p2;
    DWORD n1, n2;
    // The lock covers 33600..43200; another 50 ms would take up to 38400, but the take stops at
    // 33600.
    ASSERT_EQ(buf->Lock(33600, 9600, &p1, &n1, &p2, &n2), S_OK);
    sys->Advance(50);
    EXPECT_EQ(Cursors(*buf), std::make_pair(DWORD{28800}, DWORD{33600})) << "the take stops at the lock";
    std::memset(p1, 0x33, n1);
    ASSERT_EQ(buf->Unlock(p1, n1, p2, n2), S_OK);
    // On Unlock the take catches up to play + lead, 28800 + 9600.
    EXPECT_EQ(Cursors(*buf), std::make_pair(DWORD{28800}, DWORD{38400})) << "and goes on at Unlock";
    // 200 ms in all makes 48000 bytes heard: 19200..33599 was taken before the lock, 33600..43199
    // was written under it, and the rest lies beyond it.
    sys->Advance(100);
    const std::vector<uint8_t> heard = sys->Rendered(speakers);
    ASSERT_EQ(heard.size(), 48000u);
    EXPECT_EQ(std::count(heard.begin(), heard.begin() + 9600, 0x11), 9600) << "taken before the write";
    EXPECT_EQ(std::count(heard.begin() + 9600, heard.begin() + 19200, 0x22), 9600);
    EXPECT_EQ(std::count(heard.begin() + 19200, heard.begin() + 33600, 0x11), 14400);
    EXPECT_EQ(std::count(heard.begin() + 33600, heard.begin() + 43200, 0x33), 9600);
    EXPECT_EQ(std::count(heard.begin() + 43200, heard.end(), 0x11), 4800);
}

// A device with a step plays a whole step at once when its time is up; its
// cursors stand still in between and the time of a step begun carries on.
TEST_F(VirtualSound, ADeviceWithAStepMovesItsCursorsOnlyAtEachStep) {
    // 40 ms × 192 = 7680 bytes a step; the write cursor keeps its 1920-byte lead over each step's
    // play cursor.
    ASSERT_TRUE(sys->SetStepUs(speakers, 40000));  // 7680 bytes
    auto buf = OpenPlayback(96000);
    Fill(*buf, 0, 96000, 0x11);
    ASSERT_EQ(buf->Play(DSBPLAY_LOOPING), S_OK);
    sys->Advance(39);
    EXPECT_EQ(Cursors(*buf), std::make_pair(DWORD{0}, DWORD{1920})) << "no step yet";
    EXPECT_TRUE(sys->Rendered(speakers).empty());
    sys->Advance(1);
    EXPECT_EQ(Cursors(*buf), std::make_pair(DWORD{7680}, DWORD{9600}));
    EXPECT_EQ(sys->Rendered(speakers).size(), 7680u);
    // From 40 to 140 ms, steps end at 80 and 120 (23040 bytes), and 20 ms of the next step carry
    // into the next Advance, which ends it at 160 ms (30720).
    sys->Advance(100);  // two steps, and half of the next
    EXPECT_EQ(Cursors(*buf).first, 23040u);
    sys->Advance(20);
    EXPECT_EQ(Cursors(*buf).first, 30720u);
    EXPECT_EQ(sys->Rendered(speakers).size(), 30720u);
}

TEST_F(VirtualSound, NotificationsFireWhenThePlayCursorPassesTheirOffsets) {
    auto buf = OpenPlayback(96000);
    auto ev = std::make_shared<Event>(Event::Reset::Auto);
    std::vector<SoundNotifyPosition> pos;
    // The offsets 23999, 47999, 71999 and 95999 are the last byte of each quarter; all four share
    // one auto-reset event.
    for (DWORD i = 1; i <= 4; ++i) pos.push_back({24000 * i - 1, ev});
    ASSERT_EQ(buf->SetNotificationPositions(pos), S_OK);
    ASSERT_EQ(buf->Play(DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(buf->SetNotificationPositions(pos), DSERR_INVALIDCALL) << "only while stopped";
    // 124 × 192 = 23808, still short of 23999; one more millisecond reaches 24000 and passes it.
    sys->Advance(124);  // 23808 bytes: offset 23999 not yet reached
    EXPECT_FALSE(ev->IsSet());
    sys->Advance(1);
    EXPECT_TRUE(ev->IsSet());
}

TEST_F(VirtualSound, SetCurrentPositionMovesTheStoppedPlayCursor) {
    auto buf = OpenPlayback(96000);
    // The buffer is stopped; valid offsets are 0..95999, so its size itself is refused.
    EXPECT_EQ(buf->SetCurrentPosition(4000), S_OK);
    EXPECT_EQ(Cursors(*buf).first, 4000u);
    EXPECT_EQ(buf->SetCurrentPosition(96000), E_INVALIDARG);
}

TEST_F(VirtualSound, CaptureWritesTheGeneratedStreamAndStopKeepsTheCursors) {
    // A 384000-byte ring holds 2 s of stream.
    auto buf = OpenCapture(384000);
    auto ev = std::make_shared<Event>(Event::Reset::Auto);
    ASSERT_EQ(buf->SetNotificationPositions({{23999, ev}}), S_OK);
    sys->Advance(500);
    DWORD cap = 1, rd = 1;
    ASSERT_EQ(buf->GetCurrentPosition(&cap, &rd), S_OK);
    EXPECT_EQ(cap, 0u) << "nothing before Start";
    ASSERT_EQ(buf->Start(DSCBSTART_LOOPING), S_OK);
    sys->Advance(125);
    ASSERT_EQ(buf->GetCurrentPosition(&cap, &rd), S_OK);
    EXPECT_EQ(cap, 24000u);
    // Here the read cursor equals the capture cursor.
    EXPECT_EQ(rd, 24000u);
    EXPECT_TRUE(ev->IsSet());
    ASSERT_EQ(buf->Stop(), S_OK);
    // Time spent stopped adds nothing to the stream; otherwise offset 0 below would hold a later
    // byte than 384000.
    sys->Advance(1000);
    ASSERT_EQ(buf->Start(DSCBSTART_LOOPING), S_OK);
    // 24000 + 2000 × 192 = 408000, one whole ring past 24000.
    sys->Advance(2000);  // once round the ring: 408000 bytes in all
    ASSERT_EQ(buf->GetCurrentPosition(&cap, &rd), S_OK);
    EXPECT_EQ(cap, 408000u - 384000u);
    void* p1;
    void* p2;
    DWORD n1, n2;
    // A lock from 383000 for 2000 bytes wraps, so it comes back as 1000 bytes at the end and 1000
    // at the start.
    ASSERT_EQ(buf->Lock(383000, 2000, &p1, &n1, &p2, &n2), S_OK);
    ASSERT_EQ(n1, 1000u);
    ASSERT_EQ(n2, 1000u);
    // Offset 383000 holds stream byte 383000 (first lap); offset 0 holds byte 384000 (second lap).
    EXPECT_EQ(static_cast<uint8_t*>(p1)[0], CounterByteAt(383000));
    EXPECT_EQ(static_cast<uint8_t*>(p2)[0], CounterByteAt(384000));
    EXPECT_EQ(static_cast<uint8_t*>(p2)[999], CounterByteAt(384999));
    EXPECT_EQ(buf->Unlock(p1, n1, p2, n2), S_OK);
}

// A capture stream as sound servers deliver it: in whole steps, late now and
// then and paying the backlog at once or a little faster than real time. Over
// a long stretch it delivers exactly the rate times the time, the generated
// stream unbroken; what differs is how it comes.
TEST_F(VirtualSound, AnIrregularCaptureStreamDeliversAsAskedAndKeepsTheRate) {
    struct Case {
        const char16_t* name;
        uint64_t stepUs;
        VirtualLate late;
        DWORD most;    // the most one 1 ms tick delivers
        DWORD gapMs;   // the longest wait for a delivery
    };
    // Worked figures: with a 20 ms step a step is 3840 bytes, and most is 7680 when two arrive in
    // one tick; in the backlog case the 500 ms wait is paid in one tick, 500 × 192 = 96000.
    const Case cases[] = {
        {u"regular", 0, {}, 192, 1},
        {u"quanta, two at once after a late cycle", 20000, {1000000, 40000, 0}, 7680, 40},
        {u"late, then the backlog at once", 10000, {5000000, 500000, 0}, 96000, 500},
        {u"late, then 10 % faster until level", 10000, {10000000, 600000, 10}, 1920, 610},
    };
    // 30000 ms must deliver exactly 30000 × 192 = 5760000 bytes.
    constexpr DWORD kMs = 30000;
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.name));
        // Each case adds a fresh capture device and points mic at it, so OpenCapture opens that
        // one; earlier devices stay added.
        mic = sys->AddCaptureDevice(c.name, CounterGenerator());
        ASSERT_TRUE(sys->SetStepUs(mic, c.stepUs));
        ASSERT_TRUE(sys->SetLate(mic, c.late));
        auto buf = OpenCapture(384000);
        ASSERT_EQ(buf->Start(DSCBSTART_LOOPING), S_OK);
        uint64_t total = 0;
        DWORD cap = 0, most = 0, gap = 0, since = 0;
        for (DWORD ms = 1; ms <= kMs; ++ms) {
            sys->Advance(1);
            DWORD now = 0;
            ASSERT_EQ(buf->GetCurrentPosition(&now, nullptr), S_OK);
            // Adding the ring size before the modulo keeps the unsigned difference right when the
            // cursor wrapped; this holds while one tick delivers less than one lap, and the
            // largest case delivers 96000.
            const DWORD got = (now + 384000 - cap) % 384000;
            // Delivery may lag the clock but never run ahead of ms × 192.
            ASSERT_LE(total + got, uint64_t{ms} * 192) << "never ahead of the clock, at " << ms << " ms";
            cap = now;
            total += got;
            most = std::max(most, got);
            if (got > 0) {
                // since starts at 0, so the first delivery's wait counts from the start.
                gap = std::max(gap, ms - since);
                since = ms;
            }
        }
        EXPECT_EQ(total, uint64_t{kMs} * 192) << "the rate times the time";
        EXPECT_EQ(sys->Captured(mic), total);
        EXPECT_EQ(most, c.most);
        EXPECT_EQ(gap, c.gapMs);
        void* p1;
        void* p2;
        DWORD n1, n2;
        // Locks the 4 bytes just before the capture cursor, wrapping to the ring's end when the
        // cursor is near 0, so byte 3 is the last byte delivered.
        ASSERT_EQ(buf->Lock((cap + 384000 - 4) % 384000, 4, &p1, &n1, &p2, &n2), S_OK);
        EXPECT_EQ(static_cast<uint8_t*>(p1)[3], CounterByteAt(total - 1)) << "no frame lost or invented";
        EXPECT_EQ(buf->Unlock(p1, n1, p2, n2), S_OK);
    }
    // The same 600000 and 10 that the last case accepts with 10000000 are refused with 1000000 as
    // the first figure.
    EXPECT_FALSE(sys->SetLate(mic, {1000000, 600000, 10})) << "a backlog not paid before the next late period";
}

TEST_F(VirtualSound, AFrozenOrVanishedDeviceStopsTheCursorsButKeepsTheStatus) {
    auto play = OpenPlayback(96000);
    auto rec = OpenCapture(384000);
    ASSERT_EQ(play->Play(DSBPLAY_LOOPING), S_OK);
    ASSERT_EQ(rec->Start(DSCBSTART_LOOPING), S_OK);
    sys->Advance(10);
    // Freezing stops the play cursor, but the buffer still reports itself playing.
    ASSERT_TRUE(sys->SetFrozen(speakers, true));
    DWORD before = Cursors(*play).first;
    sys->Advance(100);
    EXPECT_EQ(Cursors(*play).first, before);
    DWORD status = 0;
    ASSERT_EQ(play->GetStatus(&status), S_OK);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);
    ASSERT_TRUE(sys->SetFrozen(speakers, false));
    sys->Advance(10);
    // 10 ms after thawing the cursor has moved exactly 1920 bytes, with none of the frozen 100 ms
    // made up.
    EXPECT_EQ(Cursors(*play).first, before + 1920u);

    // Removing the capture device stops its cursor, but the buffer still reports capturing.
    ASSERT_TRUE(sys->RemoveDevice(mic));
    DWORD capBefore = 0, capAfter = 0;
    ASSERT_EQ(rec->GetCurrentPosition(&capBefore, nullptr), S_OK);
    sys->Advance(100);
    ASSERT_EQ(rec->GetCurrentPosition(&capAfter, nullptr), S_OK);
    EXPECT_EQ(capBefore, capAfter);
    ASSERT_EQ(rec->GetStatus(&status), S_OK);
    EXPECT_TRUE(status & DSCBSTATUS_CAPTURING);
}

TEST_F(VirtualSound, InjectedFailuresHitTheNamedCallsOnly) {
    auto buf = OpenPlayback(96000);
    // The count makes only the next two GetCurrentPosition calls fail; other calls in between are
    // untouched and do not use it up.
    sys->FailNext(VirtualCall::GetCurrentPosition, E_OUTOFMEMORY, 2);
    DWORD p, c;
    EXPECT_EQ(buf->GetCurrentPosition(&p, &c), E_OUTOFMEMORY);
    EXPECT_EQ(buf->GetStatus(&p), S_OK);
    EXPECT_EQ(buf->GetCurrentPosition(&p, &c), E_OUTOFMEMORY);
    EXPECT_EQ(buf->GetCurrentPosition(&p, &c), S_OK);

    // A count of -1 keeps failing until ClearFaults.
    sys->FailNext(VirtualCall::Play, DSERR_BUFFERLOST, -1);
    EXPECT_EQ(buf->Play(DSBPLAY_LOOPING), DSERR_BUFFERLOST);
    EXPECT_EQ(buf->Play(DSBPLAY_LOOPING), DSERR_BUFFERLOST);
    sys->ClearFaults();
    EXPECT_EQ(buf->Play(DSBPLAY_LOOPING), S_OK);

    sys->FailNext(VirtualCall::Enumerate, E_FAIL);
    std::vector<Listed> out;
    // The failed enumeration makes no callback, so the list stays empty.
    EXPECT_EQ(sys->EnumeratePlayback(&Collect, &out), E_FAIL);
    EXPECT_TRUE(out.empty());
}

TEST_F(VirtualSound, BuffersRefuseFormatsWithoutGeometry) {
    std::shared_ptr<SoundPlaybackDevice> dev;
    // A null GUID opens the default output.
    ASSERT_EQ(sys->CreatePlaybackDevice(nullptr, &dev), S_OK) << "null opens the default output";
    WaveFormat f = EngineFormat();
    f.nBlockAlign = 0;
    std::shared_ptr<SoundPlaybackBuffer> buf;
    // A block alignment of 0 is refused as a bad format, and a size of 4098 is not a multiple of
    // the 4-byte block.
    EXPECT_EQ(dev->CreateSoundBuffer(f, 4096, &buf), DSERR_BADFORMAT);
    EXPECT_EQ(dev->CreateSoundBuffer(EngineFormat(), 4098, &buf), E_INVALIDARG) << "not whole blocks";
}

TEST_F(VirtualSound, RealTimeClockMovesTheCursorsByItself) {
    // Here no Advance is called; the clock runs on its own.
    auto rt = VirtualSoundSystem::Create(VirtualSoundSystem::ClockMode::RealTime);
    ASSERT_NE(rt, nullptr);
    GUID out = rt->AddPlaybackDevice(u"Out");
    std::shared_ptr<SoundPlaybackDevice> dev;
    ASSERT_EQ(rt->CreatePlaybackDevice(&out, &dev), S_OK);
    std::shared_ptr<SoundPlaybackBuffer> buf;
    ASSERT_EQ(dev->CreateSoundBuffer(EngineFormat(), 96000, &buf), S_OK);
    ASSERT_EQ(buf->Play(DSBPLAY_LOOPING), S_OK);
    DWORD p = 0;
    // Polls every 2 ms until the cursor moves, with a 30 s deadline, so a slow machine does not
    // fail the test early.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         p == 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(buf->GetCurrentPosition(&p, nullptr), S_OK);
    }
    EXPECT_GT(p, 0u);
    EXPECT_EQ(p % 4, 0u) << "whole blocks";
}

TEST(SoundSystemChoice, TheEnvironmentChoosesTheBackend) {
    // getenv's string may be overwritten by setenv, so it is copied into keep before the variable
    // is changed, and restored at the end because the environment outlives this test.
    const char* saved = std::getenv("TONQUIL_SOUND");
    std::string keep = saved ? saved : "";
    ::setenv("TONQUIL_SOUND", "virtual", 1);
    // Clearing the chosen system makes the next GetSoundSystem read the variable again.
    SetSoundSystem(nullptr);
    auto chosen = GetSoundSystem();
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen->Name(), "virtual");
    std::vector<Listed> out;
    ASSERT_EQ(chosen->EnumeratePlayback(&Collect, &out), S_OK);
    ASSERT_EQ(out.size(), 2u);
    // The virtual backend offers one output, Virtual Output, after the primary entry.
    EXPECT_EQ(out[1].description, u"Virtual Output");
    EXPECT_EQ(GetSoundSystem(), chosen) << "chosen once";

    ::setenv("TONQUIL_SOUND", "pulse", 1);
    SetSoundSystem(nullptr);
    EXPECT_STREQ(GetSoundSystem()->Name(), "pulse");

    auto mine = VirtualSoundSystem::Create();
    // A system set directly is returned as it stands, whatever the variable says.
    SetSoundSystem(mine);
    EXPECT_EQ(GetSoundSystem(), mine);
    // Cleared again so later tests choose afresh.
    SetSoundSystem(nullptr);
    if (saved) {
        ::setenv("TONQUIL_SOUND", keep.c_str(), 1);
    } else {
        ::unsetenv("TONQUIL_SOUND");
    }
}

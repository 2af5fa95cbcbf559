#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "platform/core/Clock.h"
#include "service/audio/KSourcePace.h"
#include "service/audio/tests/CacheTestSupport.h"

namespace {

using cachetest::Pattern;

class CacheWriter : public cachetest::CacheTest {};

TEST_F(CacheWriter, ABufferLaggingMoreThanTheThresholdCatchesUpWithSilence) {
    const ULONGLONG lead = 96000 + 8192 + 1;
    ASSERT_EQ(cache->WriteSilenceEx(SILENCE_BUFFER, lead), S_OK);
    Put(0, lead - 8192, 8192);
    Flush();
    EXPECT_EQ(WritePos(0), lead);
    auto recs = cache->GetBufferChain(0).GetRecords();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_TRUE(recs[0].bVirtual);
    EXPECT_EQ(recs[0].llSize, lead - 8192);
    EXPECT_EQ(Mixed(lead - 8192, 8192), Pattern(lead - 8192, 8192));
}

TEST_F(CacheWriter, ALagOfExactlyTheThresholdIsLeftAsItIs) {
    const ULONGLONG lead = 96000 + 8192;
    ASSERT_EQ(cache->WriteSilenceEx(SILENCE_BUFFER, lead), S_OK);
    Put(0, 0, 8192);
    Flush();
    EXPECT_EQ(WritePos(0), 8192u);
    EXPECT_EQ(CacheWrite(), lead);
}

TEST_F(CacheWriter, TheLeadingBufferNeverGetsAGap) {
    Put(0, 0, 16384);
    Flush();
    Put(0, 16384, 8192);
    Flush();
    EXPECT_EQ(WritePos(0), 24576u);
    EXPECT_EQ(cache->GetBufferChain(0).GetRecordCount(), 1u);
    Put(1, 0, 8192);  // lags by less than the threshold: no gap
    Flush();
    EXPECT_EQ(WritePos(1), 8192u);
}

TEST_F(CacheWriter, WritesPortionsAndTheTailOnFlush) {
    Put(0, 0, 12000);
    Flush();
    EXPECT_EQ(WritePos(0), 12000u);
    EXPECT_EQ(Mixed(0, 12000), Pattern(0, 12000));
    ULONGLONG bytes = 0;
    ASSERT_EQ(cache->GetByteFullness(&bytes), S_OK);
    EXPECT_EQ(bytes, 12000u);
}

TEST_F(CacheWriter, SilenceFirstLevelsTheBufferThenGrowsItWithoutDiskData) {
    ASSERT_EQ(cache->WriteSilenceEx(SILENCE_BUFFER, 1920), S_OK);
    EXPECT_EQ(WritePos(SILENCE_BUFFER), 1920u);
    EXPECT_EQ(CacheWrite(), 1920u);
    ASSERT_EQ(cache->WriteSilenceEx(SILENCE_BUFFER, 5000 - 1920), S_OK);
    ASSERT_EQ(cache->WriteSilenceEx(RECORD_DEVICE_BUFFER, 1920), S_OK);  // 5000 behind
    EXPECT_EQ(WritePos(RECORD_DEVICE_BUFFER), 6920u);
    EXPECT_EQ(CacheWrite(), 6920u);
    ASSERT_EQ(cache->WriteSilenceEx(PLAY_DEVICE_BUFFER, 0), S_OK);  // only levels
    EXPECT_EQ(WritePos(PLAY_DEVICE_BUFFER), 6920u);
    EXPECT_EQ(CacheWrite(), 6920u);
    ULONGLONG bytes = 1;
    ASSERT_EQ(cache->GetByteFullness(&bytes), S_OK);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(CacheWriter, SilenceThatMakesTheCacheTrimGrowsTheAxisOnlyByItsOwnLength) {
    // The silence buffer was left at the start while another buffer filled
    // the cache; its first silence makes room, and the trim moves it to the
    // new start on the way. It still ends level with the cache plus the
    // silence asked for, never a data file's length further on.
    constexpr ULONGLONG MiB = CACHE_FILE_MAX_BYTE;
    ASSERT_EQ(cache->SetSize(4 * MiB + 8192), S_OK);
    Put(PLAY_DEVICE_BUFFER, 0, 4 * MiB);
    Flush();
    ASSERT_EQ(CacheStart(), 0u);
    ASSERT_EQ(cache->WriteSilenceEx(SILENCE_BUFFER, 16384), S_OK);
    EXPECT_EQ(CacheStart(), MiB);  // one data file made the room
    EXPECT_EQ(CacheWrite(), 4 * MiB + 16384);
    EXPECT_EQ(WritePos(SILENCE_BUFFER), 4 * MiB + 16384);
    // The next portion of the recording follows on without a gap of silence.
    Put(PLAY_DEVICE_BUFFER, 4 * MiB, 8192);
    Flush();
    EXPECT_EQ(WritePos(PLAY_DEVICE_BUFFER), 4 * MiB + 8192);
    EXPECT_EQ(Mixed(4 * MiB, 8192), Pattern(4 * MiB, 8192));
}

TEST_F(CacheWriter, ProducersOnSeveralBuffersAtOnceLoseNothing) {
    constexpr int kPortions = 64;
    std::vector<std::thread> producers;
    for (UINT b = 0; b < 2; ++b) {
        producers.emplace_back([this, b] {
            auto data = Pattern(b * 7, 8192);
            for (int i = 0; i < kPortions; ++i) EXPECT_EQ(cache->WriteEx(b, 8192, data.data()), S_OK);
        });
    }
    for (auto& t : producers) t.join();
    Flush();
    // Each buffer holds every byte of its producer; a lagging one has
    // silence besides.
    for (UINT b = 0; b < 2; ++b) {
        const KCacheImpl& chain = cache->GetBufferChain(b);
        const ULONGLONG start = chain.GetStartPos();
        std::vector<BYTE> all(static_cast<size_t>(chain.GetWritePosition() - start));
        ASSERT_EQ(cache->ReadFixedPosEx(b, start, static_cast<ULONG>(all.size()), all.data()), S_OK);
        EXPECT_EQ(static_cast<size_t>(std::count_if(all.begin(), all.end(), [](BYTE v) { return v != 0; })),
                  8192u * kPortions)
            << b;
    }
}

// The played sound comes steadily while the recording device delivers as
// sound servers do: late and then all at once, a backlog paid out a little
// faster than real time, seconds rendered ahead, or gone for a while. The
// cache must grow with the clock, and only a source that was gone may get
// silence (as long as it was gone).
TEST_F(CacheWriter, IrregularSourcesStayOnTheClockWithoutInventedSilence) {
    constexpr DWORD kStep = 19200;  // 100 ms
    constexpr int kSteps = 300;     // 30 s
    // What the device hands over at a step, given the step and what it
    // delivered before.
    using Delivery = std::function<ULONGLONG(int step, ULONGLONG delivered)>;
    const auto due = [](int step) { return ULONGLONG{kStep} * static_cast<ULONGLONG>(step + 1); };
    struct Row {
        const char* name;
        Delivery mic;
        ULONGLONG micSilence;  // bytes the device was gone
    };
    const Row rows[] = {
        {"steady", [&](int step, ULONGLONG had) { return due(step) - had; }, 0},
        {"late 0.7 s every 5 s, then all at once",
         [&](int step, ULONGLONG had) { return step % 50 >= 43 ? 0 : due(step) - had; }, 0},
        {"late 0.6 s every 10 s, then paid out 10 % faster",
         [&](int step, ULONGLONG had) {
             return step % 100 >= 33 && step % 100 < 39 ? 0 : std::min<ULONGLONG>(due(step) - had, kStep * 11 / 10);
         },
         0},
        {"2 s rendered ahead at once",
         [&](int step, ULONGLONG had) { return step < 10 || step % 20 == 0 ? due(step < 10 ? step : step + 19) - had : 0; },
         0},
        {"gone for 2 s",
         [&](int step, ULONGLONG) { return step >= 100 && step < 120 ? 0 : ULONGLONG{kStep}; }, 20 * kStep},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cache = KCache::Create();
        ASSERT_TRUE(cache);
        plat::Bstr folder(dir.Sub(plat::ToUtf16(std::to_string(&row - rows)) + u"/"));
        ASSERT_TRUE(plat::CreateDirectory(dir.Sub(plat::ToUtf16(std::to_string(&row - rows)))));
        ASSERT_EQ(cache->SetCacheDir(folder), S_OK);
        cache->Load();
        plat::ManualClock clock(1000);
        plat::SetClock(&clock);
        ULONGLONG played = 0, mic = 0;
        for (int step = 0; step < kSteps; ++step) {
            clock.Advance(100);
            Put(PLAY_DEVICE_BUFFER, played, kStep);
            played += kStep;
            const ULONGLONG n = row.mic(step, mic);
            if (n > 0) Put(RECORD_DEVICE_BUFFER, mic, static_cast<size_t>(n));
            mic += n;
            Flush();
        }
        plat::SetClock(nullptr);
        // The silent bytes of a buffer (the sources never deliver a zero byte).
        const auto silence = [&](UINT index) {
            const KCacheImpl& chain = cache->GetBufferChain(index);
            std::vector<BYTE> all(static_cast<size_t>(chain.GetWritePosition() - chain.GetStartPos()));
            EXPECT_EQ(cache->ReadFixedPosEx(index, chain.GetStartPos(), static_cast<ULONG>(all.size()), all.data()),
                      S_OK);
            return static_cast<size_t>(std::count(all.begin(), all.end(), BYTE{0}));
        };
        const double growth = static_cast<double>(CacheWrite()) / (double{kStep} * kSteps);
        EXPECT_NEAR(growth, 1.0, 0.005);
        EXPECT_EQ(silence(PLAY_DEVICE_BUFFER), 0u);
        EXPECT_NEAR(static_cast<double>(silence(RECORD_DEVICE_BUFFER)), static_cast<double>(row.micSilence),
                    double{kStep});
    }
}

// A device whose clock runs a little fast delivers ahead of ours for hours;
// when it is then gone for a while, that time is still owed as silence.
TEST(SourcePace, CreditFromAFastDeviceDoesNotHideALaterLoss) {
    constexpr ULONGLONG kRate = 192000;
    KSourcePace pace(kRate);
    bool joining = true;
    pace.Delivered(0, 0);
    pace.Owed(0, &joining);  // known from here on
    uint64_t now = 0;
    for (int i = 0; i < 36000; ++i) {  // an hour, 0.1 % fast
        now += 100;
        pace.Delivered(now, kRate / 10 * 1001 / 1000);
    }
    now += 3000;  // gone for 3 s
    pace.Delivered(now, kRate / 10);
    const LONGLONG owed = pace.Owed(std::numeric_limits<LONGLONG>::max() / 2, &joining);
    EXPECT_FALSE(joining);
    EXPECT_GE(owed, static_cast<LONGLONG>(kRate * 2));  // at least 3 s less half a second of credit
    EXPECT_LE(owed, static_cast<LONGLONG>(kRate * 3));
}

}  // namespace

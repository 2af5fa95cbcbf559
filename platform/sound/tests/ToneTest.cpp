// The tones that the sound-server tests play, and the figures they measure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sound/tests/support/Tone.h"

using namespace soundtest;

namespace {

// Builds interleaved 16-bit stereo bytes, 4 per frame, by filling frames × 2 samples with FillTone
// and copying them; first is the frame index the tone starts at, so a later call carries on the
// same wave.
std::vector<uint8_t> StereoTone(size_t frames, uint64_t first, double hz, double peak) {
    std::vector<uint8_t> bytes(frames * 4);
    std::vector<int16_t> samples(frames * 2);
    FillTone(samples.data(), frames, first, hz, peak);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

}  // namespace

TEST(Tone, AGeneratedToneMeasuresAtItsFrequencyAndPeakOnBothChannels) {
    const auto bytes = StereoTone(48000, 0, 1000, 16384);
    // The left two bytes of each frame must equal the right two, so both channels carry the same
    // sample.
    for (size_t i = 0; i < bytes.size(); i += 4) ASSERT_EQ(0, std::memcmp(&bytes[i], &bytes[i + 2], 2)) << "frame " << i / 4;
    const auto left = LeftChannel(bytes);
    ASSERT_EQ(left.size(), 48000u);
    // One second at 48000 frames gives the measurement a 1 Hz tolerance.
    EXPECT_NEAR(Frequency(left, 48000), 1000.0, 1.0);
    EXPECT_EQ(Peak(left), 16384);
    // A later stretch carries on where the first one ends.
    const auto next = LeftChannel(StereoTone(1, 48000, 1000, 16384));
    EXPECT_EQ(next, std::vector<int16_t>{ToneSample(1000, 16384, 48000)});
    // An empty channel measures as 0 Hz.
    EXPECT_EQ(Frequency({}, 48000), 0.0);
}

TEST(Tone, LeftChannelTakesWholeFramesInsideTheBytes) {
    auto bytes = StereoTone(10, 0, 1000, 8000);
    bytes.resize(bytes.size() + 2);  // half a frame more: left out
    EXPECT_EQ(LeftChannel(bytes).size(), 10u);
    // Asks for 5 frames from frame 7, but only 10 whole frames exist, so the window ends after
    // frames 7, 8 and 9.
    const auto window = LeftChannel(bytes, 7, 5);
    ASSERT_EQ(window.size(), 3u) << "cut at the last whole frame";
    EXPECT_EQ(window[0], ToneSample(1000, 8000, 7));
    EXPECT_EQ(window[2], ToneSample(1000, 8000, 9));
    // A start at the last whole frame, or beyond it, yields nothing.
    EXPECT_TRUE(LeftChannel(bytes, 10, 4).empty());
    EXPECT_TRUE(LeftChannel(bytes, 50).empty());
}

TEST(Tone, AToneWaveHoldsItsSecondsAfterAPcmHeader) {
    // The process id keeps concurrent test processes from sharing the file.
    const std::string path = ::testing::TempDir() + "tone-" + std::to_string(::getpid()) + ".wav";
    ASSERT_TRUE(WriteToneWave(path, 750, 8000, 2));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path.c_str());
    // A 44-byte header, then 2 seconds of 48000 frames at 4 bytes each: 44 + 384000 bytes.
    ASSERT_EQ(file.size(), 44u + 2 * 48000 * 4);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    uint32_t riff = 0, data = 0;
    // The two sizes are copied as host-order 32-bit values; RIFF counts everything after its
    // 8-byte tag and size, and data counts everything after the header.
    std::memcpy(&riff, &file[4], 4);
    std::memcpy(&data, &file[40], 4);
    EXPECT_EQ(riff, file.size() - 8);
    EXPECT_EQ(data, file.size() - 44);
    const std::vector<uint8_t> samples(file.begin() + 44, file.end());
    // The samples must match the generator's first 96000 frames exactly.
    EXPECT_EQ(samples, StereoTone(96000, 0, 750, 8000));
}

TEST(Tone, AWholeToneIsFoundBesideGapsButNeverAtAWrongRateOrScale) {
    // One second of 440 Hz at 8000 with 30 ms of silence every 200 ms, as a
    // late feeding client leaves it: too many gaps for the whole second to
    // measure right, but 125 ms between two gaps hold the tone whole.
    auto withGaps = LeftChannel(StereoTone(48000, 0, 440, 8000));
    // Each gap is 1440 samples (30 ms at 48000), one every 9600 (200 ms), which leaves 8160 whole
    // samples between gaps, more than the 6000-sample stretch searched for.
    for (size_t at = 0; at + 1440 <= withGaps.size(); at += 9600)
        std::fill_n(withGaps.begin() + static_cast<long>(at), 1440, 0);
    // The whole second must first be shown to measure more than 8 Hz off, so the first case tests
    // the stretch search and not a plain measurement.
    ASSERT_GT(std::abs(Frequency(withGaps, 48000) - 440.0), 8.0);
    struct Case {
        const char* what;
        std::vector<int16_t> samples;
        double hz;
        int minPeak, maxPeak;
        bool found;
    } cases[] = {
        {"gaps between whole stretches", withGaps, 440, 1001, 32767, true},
        {"another frequency", LeftChannel(StereoTone(48000, 0, 480, 8000)), 440, 1001, 32767, false},
        {"too loud", LeftChannel(StereoTone(48000, 0, 440, 20000)), 440, 7600, 8400, false},
        {"too quiet", LeftChannel(StereoTone(48000, 0, 440, 500)), 440, 1001, 32767, false},
        {"shorter than a stretch", LeftChannel(StereoTone(5000, 0, 440, 8000)), 440, 1001, 32767, false},
    };
    // Each rejection breaks one limit: 480 Hz is 40 Hz off against an 8 Hz tolerance, a peak of
    // 20000 is above 8400, 500 is below 1001, and 5000 samples are shorter than the 6000-sample
    // stretch.
    for (const Case& c : cases) {
        const ToneWindow w = FindWholeTone(c.samples, 6000, c.hz, 8.0, c.minPeak, c.maxPeak);
        EXPECT_EQ(w.found, c.found) << c.what << ": " << w.frequency << " Hz, peak " << w.peak;
    }
}

/*
 * Tests the ASF encoder against the profile files beside the program and against files each test
 * writes into a folder of its own. It covers how loading profiles fails, how a failed start or a
 * stop leaves the encoder, how pieces are timed and how tags land in the header, and the
 * whole-or-nothing filling of a sample. The output files are checked by probing and decoding them
 * and by reading their raw tags.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Text.h"
#include "platform/fs/File.h"
#include "service/encoders/KAsfEncoder.h"
#include "service/encoders/tests/support/MediaProbe.h"

namespace {

namespace fs = std::filesystem;

class KAsfEncoderTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps test processes that run side by side from
        // sharing files. TearDown removes the folder and all it holds.
        m_dir = fs::path(testing::TempDir()) / ("asfenc_" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Profiles are read from the folder of the running module, where the shipped .prx files are
    // expected.
    std::u16string Shipped(const char* name) const { return plat::GetModuleDir() + plat::ToUtf16(name); }
    // A file of the given bytes in the test folder.
    std::u16string Make(const char* name, const std::string& bytes) const {
        // Writes the bytes exactly, in binary, so the profile cases below keep their odd sizes and
        // cut-off ends.
        std::ofstream((m_dir / name).string(), std::ios::binary) << bytes;
        return plat::ToUtf16((m_dir / name).string());
    }
    // The code units' raw bytes in the machine's byte order, for writing a profile as 16-bit text.
    static std::string Utf16Bytes(const std::u16string& text) {
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    }
    std::string Path(const char* name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

// Each bad profile must fail both to load and, later, to start a file. No output file may appear,
// so a failed load leaves no usable profile behind.
TEST_F(KAsfEncoderTest, ProfilesThatCannotBeUsedFailAndLeaveNoProfile) {
    std::string shipped;
    {
        std::ifstream in(plat::ToUtf8(Shipped("128_48000.prx")), std::ios::binary);
        shipped.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Later cases are built from this file's bytes, so an empty read would make them meaningless.
    ASSERT_FALSE(shipped.empty());
    const std::u16string noAudio =
        u"<?xml version=\"1.0\"?><profile version=\"1\" name=\"silent\" packetsize=\"2112\"></profile>";
    struct Case {
        const char* what;
        std::u16string path;
    } cases[] = {
        {"the program's folder (a rate without a profile)", plat::GetModuleDir()},
        {"a missing file", plat::ToUtf16(Path("missing.prx"))},
        {"an odd size", Make("odd.prx", shipped + "x")},
        {"cut in half", Make("half.prx", shipped.substr(0, shipped.size() / 2))},
        {"empty", Make("empty.prx", "")},
        {"8-bit text", Make("ascii.prx", "<?xml version=\"1.0\"?><profile version=\"1\"/>")},
        {"no audio stream", Make("noaudio.prx", Utf16Bytes(noAudio))},
    };
    plat::Bstr name(plat::ToUtf16(Path("out.wma")));
    // A fresh encoder for each case, so no profile from an earlier case can carry over.
    for (const Case& c : cases) {
        KAsfEncoder enc;
        ASSERT_EQ(enc.SetInputAudioPropertys(48000, 16, 2), S_OK);
        EXPECT_TRUE(FAILED(enc.LoadCustomProfile(c.path))) << c.what;
        // The start fails with E_FAIL because no profile was kept.
        EXPECT_EQ(enc.StartEncoding(name), E_FAIL) << c.what;
        EXPECT_FALSE(fs::exists(Path("out.wma"))) << c.what;
    }
    KAsfEncoder enc;
    // An empty path is refused as an argument, not as a failed file.
    EXPECT_EQ(enc.LoadCustomProfile(u""), E_INVALIDARG);
    EXPECT_EQ(enc.LoadCustomProfile(Shipped("128_48000.prx")), S_OK);
}

TEST_F(KAsfEncoderTest, AFailedStartKeepsNothingAndTheNextStartWrites) {
    KAsfEncoder enc;
    ASSERT_EQ(enc.SetInputAudioPropertys(48000, 16, 2), S_OK);
    ASSERT_EQ(enc.LoadCustomProfile(Shipped("64_48000.prx")), S_OK);
    // The folder "gone" does not exist, so the start fails while creating the file.
    plat::Bstr missing(plat::ToUtf16(Path("gone/out.wma")));
    EXPECT_TRUE(FAILED(enc.StartEncoding(missing)));
    const std::vector<uint8_t> piece(64000, 0);
    // 64000 bytes and 3333333 match the piece size and the duration used in the next test. The
    // write must find no writer at all.
    EXPECT_EQ(enc.WriteData(piece.data(), 64000, 3333333), E_UNEXPECTED) << "no writer stays after a failed start";
    EXPECT_EQ(enc.StartEncoding(plat::Bstr(u"")), E_FAIL);

    plat::Bstr good(plat::ToUtf16(Path("good.wma")));
    ASSERT_EQ(enc.StartEncoding(good), S_OK);
    // With a writer running, a null buffer and a zero length are refused without ending the file,
    // since StopEncoding still succeeds.
    EXPECT_EQ(enc.WriteData(nullptr, 64000, 3333333), E_FAIL);
    EXPECT_EQ(enc.WriteData(piece.data(), 0, 3333333), E_FAIL);
    ASSERT_EQ(enc.StopEncoding(), S_OK);
    enctest::ProbedAudio probe;
    EXPECT_TRUE(enctest::ProbeAudio(Path("good.wma"), &probe));
    // Everything is released: a new start needs the profile again.
    EXPECT_EQ(enc.StartEncoding(good), E_FAIL);
}

// Pieces are stamped with the running time; the tags go into the header as
// the player-known attributes.
TEST_F(KAsfEncoderTest, PiecesAreStampedInTurnAndTagsReadBack) {
    KAsfEncoder enc;
    ASSERT_EQ(enc.LoadCustomProfile(Shipped("256_44100.prx")), S_OK);
    ASSERT_EQ(enc.SetInputAudioPropertys(48000, 16, 2), S_OK);
    enc.SetTags(u"Sigur Rós", u"Hoppípolla — ♫", u"Takk…", u"Post-rock");
    plat::Bstr name(plat::ToUtf16(Path("stamped.wma")));
    ASSERT_EQ(enc.StartEncoding(name), S_OK);
    const std::vector<int16_t> pcm = enctest::StereoTone(16000 * 6, 48000, 880.0);
    // Each piece is 64000 bytes of 48 kHz 16-bit stereo, at 192000 bytes a second. 64000 *
    // 10000000 / 192000 is 3333333 in 100-ns units (a third of a second), rounded down.
    const QWORD duration = 64000ull * 10000000 / 192000;
    for (int i = 0; i < 6; ++i) {
        // The running time before piece i is the sum of the durations handed in so far, for
        // example 3 * 3333333 = 9999999 before the fourth piece.
        EXPECT_EQ(enc.RunningTime(), QWORD(i) * duration);
        ASSERT_EQ(enc.WriteData(reinterpret_cast<const BYTE*>(pcm.data()) + i * 64000, 64000, duration), S_OK);
    }
    EXPECT_EQ(enc.RunningTime(), 6 * 3333333ull);
    ASSERT_EQ(enc.StopEncoding(), S_OK);

    enctest::ProbedAudio probe;
    ASSERT_TRUE(enctest::ProbeAudio(Path("stamped.wma"), &probe));
    // The output rate comes from the profile (44100), not from the 48000 input, so the encoder
    // resamples.
    EXPECT_EQ(probe.sampleRate, 44100);
    // Six thirds of a second make 2 s, 88200 frames at 44100. The upper bound allows less than two
    // 2048-frame blocks of padding.
    EXPECT_GE(probe.decodedFrames, 2 * 44100);
    EXPECT_LT(probe.decodedFrames, 2 * 44100 + 2 * 2048);
    auto raw = enctest::ReadRawTags(Path("stamped.wma"));
    EXPECT_EQ(enctest::FirstValue(raw, "Author"), "Sigur Rós");
    EXPECT_EQ(enctest::FirstValue(raw, "Title"), "Hoppípolla — ♫");
    EXPECT_EQ(enctest::FirstValue(raw, "WM/AlbumTitle"), "Takk…");
    EXPECT_EQ(enctest::FirstValue(raw, "WM/Genre"), "Post-rock");
}

// Texts longer than the header's 16-bit lengths hold are cut to the longest
// that fits, never into half a character; the header stays readable.
TEST_F(KAsfEncoderTest, LongTagsAreCutToWhatTheHeaderHolds) {
    // With a two-byte terminator, 32766 units take 65534 bytes, the largest whole number of units
    // whose byte count fits under 65535.
    const size_t most = 32766;
    const std::u16string note = u"\U0001F3B5";  // two UTF-16 units
    const std::u16string exact(most, u'a');
    const std::u16string longer = std::u16string(most + 1, u'b') + u"tail";
    // The note's two units sit at positions most-1 and most. Cutting at most would split the pair,
    // so the whole note goes and most-1 units remain.
    const std::u16string straddling = std::u16string(most - 1, u'c') + note + u"tail";
    KAsfEncoder enc;
    ASSERT_EQ(enc.LoadCustomProfile(Shipped("128_48000.prx")), S_OK);
    ASSERT_EQ(enc.SetInputAudioPropertys(48000, 16, 2), S_OK);
    enc.SetTags(longer, straddling, exact, u"Genre");
    ASSERT_EQ(enc.StartEncoding(plat::Bstr(plat::ToUtf16(Path("long.wma")))), S_OK);
    // 16000 stereo frames of 16-bit samples make the 64000 bytes written below.
    const std::vector<int16_t> pcm = enctest::StereoTone(16000, 48000, 440.0);
    ASSERT_EQ(enc.WriteData(reinterpret_cast<const BYTE*>(pcm.data()), 64000, 3333333), S_OK);
    ASSERT_EQ(enc.StopEncoding(), S_OK);

    enctest::ProbedAudio probe;
    EXPECT_TRUE(enctest::ProbeAudio(Path("long.wma"), &probe));
    auto raw = enctest::ReadRawTags(Path("long.wma"));
    EXPECT_EQ(enctest::FirstValue(raw, "Author"), std::string(most, 'b'));
    EXPECT_EQ(enctest::FirstValue(raw, "Title"), std::string(most - 1, 'c'));
    EXPECT_EQ(enctest::FirstValue(raw, "WM/AlbumTitle"), plat::ToUtf8(exact));
    EXPECT_EQ(enctest::FirstValue(raw, "WM/Genre"), "Genre");
}

// A sample whose room is set by the test, as another writer may hand out.
class FixedSample : public plat::ComObject<FixedSample, INSSBuffer> {
public:
    // The room sets both the buffer size and the current length. Filling it with 0xEE lets the
    // test count the bytes a refused fill left untouched.
    explicit FixedSample(DWORD room) : m_data(room, 0xEE), m_length(room) {}
    HRESULT GetLength(DWORD* length) override { return *length = m_length, S_OK; }
    HRESULT SetLength(DWORD length) override {
        // A length beyond the room is refused, as the writer's own samples do.
        if (length > m_data.size()) return E_INVALIDARG;
        m_length = length;
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* length) override { return *length = static_cast<DWORD>(m_data.size()), S_OK; }
    HRESULT GetBuffer(BYTE** buffer) override { return *buffer = m_data.data(), S_OK; }
    // A fresh sample's current length may well be less than its room.
    HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override {
        *buffer = m_data.data();
        *length = 0;
        return S_OK;
    }
    std::vector<BYTE> m_data;
    DWORD m_length;
};

// A piece goes into a sample whole or not at all: a short sample is refused
// and left as it was, never filled with the piece's first part.
TEST(KAsfEncoderSample, APieceFitsWholeOrFails) {
    std::vector<BYTE> piece(4096);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<BYTE>(i * 7 + 1);
    struct Case {
        DWORD room;
        HRESULT expected;
    } cases[] = {{4096, S_OK}, {8192, S_OK}, {4095, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)}, {4, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        plat::ComPtr<FixedSample> sample(FixedSample::CreateInstance(c.room));
        ASSERT_TRUE(sample);
        EXPECT_EQ(KAsfEncoder::FillSample(sample.Get(), piece.data(), 4096), c.expected);
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(sample->m_length, 4096u);
            EXPECT_TRUE(std::equal(piece.begin(), piece.end(), sample->m_data.begin()));
        } else {
            // On refusal the length and every byte stay as they were: all room bytes still 0xEE.
            EXPECT_EQ(sample->m_length, c.room);
            EXPECT_EQ(std::count(sample->m_data.begin(), sample->m_data.end(), 0xEE), static_cast<long>(c.room));
        }
    }
    // A null sample is refused before anything is read from the piece.
    EXPECT_EQ(KAsfEncoder::FillSample(nullptr, piece.data(), 4096), E_POINTER);
}

}  // namespace

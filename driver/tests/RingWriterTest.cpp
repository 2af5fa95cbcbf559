/*
 * Runs a RingWriter over a byte vector the size of the section and checks its output with
 * ReadRecords, which also moves the shared read offset on, as a reader would, and keeps its own
 * place in `read`.
 */
#include <gtest/gtest.h>

#include <vector>

#include "driver/RingWriter.h"
#include "driver/tests/RecordReader.h"

namespace {

using namespace plat::drv;

class RingWriterTest : public ::testing::Test {
protected:
    // The bytes count up from the seed and wrap at 256, so shifted or misplaced bytes show up in a
    // comparison.
    std::vector<BYTE> Payload(size_t bytes, BYTE seed) {
        std::vector<BYTE> v(bytes);
        for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<BYTE>(seed + i);
        return v;
    }
    // Writes and reads records until the writer stands at `offset`.
    void MoveTo(DWORD offset) {
        // Each record takes its payload plus 8 header bytes. Far from the target it writes
        // 4000-byte payloads (4008 bytes a record); within 4008 it writes one record of exactly
        // the rest. Reading after each record keeps the ring from filling. Example: 5000 bytes to
        // go give a 4008-byte record, then one with a 984-byte payload.
        while (writer.WriteOffset() != offset) {
            DWORD distance = (offset + RING_SIZE_BYTE - writer.WriteOffset()) % RING_SIZE_BYTE;
            DWORD payload = distance > 4008 ? 4000 : distance - 8;
            ASSERT_GE(distance, 8u);
            ASSERT_TRUE(writer.Write(TAG_WAVE, Payload(payload, 1).data(), payload));
            ReadRecords(section.data(), &read);
        }
    }

    // The section is filled with 0xAB rather than zeros, so a padding byte of 0 proves that it was
    // written.
    std::vector<BYTE> section = std::vector<BYTE>(SECTION_SIZE_BYTE, 0xAB);
    RingWriter writer{section.data()};
    DWORD read = 0;

    void SetUp() override { writer.Reset(); }
};

TEST_F(RingWriterTest, RecordsAreWrittenWholeAndAnnounced) {
    EXPECT_EQ(0u, LoadWord(section.data(), WRITE_OFFSET_POS));
    EXPECT_EQ(0u, LoadWord(section.data(), CONSUMED_AUDIO_POS));
    auto a = Payload(18, 1), b = Payload(1920, 2);
    ASSERT_TRUE(writer.Write(TAG_WFMT, a.data(), 18));
    ASSERT_TRUE(writer.Write(TAG_WAVE, b.data(), 1920));
    // 8 + 18 + 8 + 1920 = 1954: the offset counts headers and payloads, with no padding at the
    // ring start.
    EXPECT_EQ(8u + 18 + 8 + 1920, LoadWord(section.data(), WRITE_OFFSET_POS));
    auto records = ReadRecords(section.data(), &read);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(TAG_WFMT, records[0].tag);
    EXPECT_EQ(a, records[0].payload);
    EXPECT_EQ(b, records[1].payload);
}

TEST_F(RingWriterTest, UnreadBytesAreNeverOverwrittenAndOneByteStaysFree) {
    auto p = Payload(1000, 3);
    DWORD written = 0;
    while (writer.Write(TAG_WAVE, p.data(), 1000)) written += 1008;
    EXPECT_LE(written, RING_SIZE_BYTE - 1);
    EXPECT_LT(writer.FreeBytes(), 1008u);
    EXPECT_EQ(RING_SIZE_BYTE - 1 - written, writer.FreeBytes());
    // A record that fits the free bytes exactly is taken; then nothing more.
    DWORD last = writer.FreeBytes() - 8;
    ASSERT_TRUE(writer.Write(TAG_WAVE, Payload(last, 4).data(), last));
    EXPECT_EQ(0u, writer.FreeBytes());
    // Even an empty payload needs its 8 header bytes.
    EXPECT_FALSE(writer.Write(TAG_WAVE, p.data(), 0));
    // A full ring leaves the write offset one byte behind the read offset.
    EXPECT_EQ((LoadWord(section.data(), WRITE_OFFSET_POS) + 1) % RING_SIZE_BYTE,
              LoadWord(section.data(), READ_OFFSET_POS));
    // Reading makes room again; every record comes out intact.
    auto records = ReadRecords(section.data(), &read);
    EXPECT_EQ(written / 1008 + 1, records.size());
    EXPECT_EQ(RING_SIZE_BYTE - 1, writer.FreeBytes());
}

TEST_F(RingWriterTest, HeadersAndPayloadsWrapButTagsDoNot) {
    // From RING_SIZE_BYTE - 6, the 108-byte record ends at 108 - 6 = 102.
    MoveTo(RING_SIZE_BYTE - 6);  // a tag fits; its length word wraps
    auto p = Payload(100, 5);
    ASSERT_TRUE(writer.Write(TAG_WAVE, p.data(), 100));
    EXPECT_EQ(ReadLe32(section.data() + RING_SIZE_BYTE - 6), TAG_WAVE);
    EXPECT_EQ(2u + 100, writer.WriteOffset());
    auto records = ReadRecords(section.data(), &read);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(p, records[0].payload);

    // Three bytes short of the end, zeros fill those bytes and the record starts at 0.
    MoveTo(RING_SIZE_BYTE - 3);  // no room for a tag: padded to the end
    ASSERT_TRUE(writer.Write(TAG_WFMT, p.data(), 18));
    EXPECT_EQ(0, section[RING_SIZE_BYTE - 1]);
    EXPECT_EQ(TAG_WFMT, ReadLe32(section.data()));
    records = ReadRecords(section.data(), &read);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(TAG_WFMT, records[0].tag);
}

TEST_F(RingWriterTest, ANonsenseReadOffsetStopsWriting) {
    StoreWord(section.data(), READ_OFFSET_POS, RING_SIZE_BYTE + 1);
    EXPECT_FALSE(writer.Write(TAG_WAVE, Payload(4, 1).data(), 4));
    StoreWord(section.data(), READ_OFFSET_POS, RING_SIZE_BYTE);  // the ring end is the start
    EXPECT_TRUE(writer.Write(TAG_WAVE, Payload(4, 1).data(), 4));
    // A stale write offset stored by someone else is replaced at the next record.
    StoreWord(section.data(), WRITE_OFFSET_POS, 0);
    EXPECT_TRUE(writer.Write(TAG_WAVE, Payload(4, 1).data(), 4));
    // Each 4-byte record takes 12 bytes, so the second lands at 12 + 12 = 24, whatever stood in
    // the stored word.
    EXPECT_EQ(24u, LoadWord(section.data(), WRITE_OFFSET_POS));
}

// Nothing is read here, so the ring holds every byte written: 4104 after one record falls short of
// the 5760 asked for, 8208 after two reaches it, so the wake word goes to 1 and the wish is
// cleared.
TEST(RingWriterWake, AWaitingReaderIsWokenByTheRecordThatBringsWhatItAskedForAndAStartForgetsTheWish) {
    std::vector<BYTE> section(SECTION_SIZE_BYTE, 0);
    RingWriter writer{section.data()};
    StoreWord(section.data(), LINK_WANT_POS, 77);  // a wish from an earlier link
    writer.Reset();
    EXPECT_EQ(0u, LoadWord(section.data(), LINK_WANT_POS));

    const std::vector<BYTE> fragment(4096, 1);
    StoreWord(section.data(), LINK_WANT_POS, 5760);
    ASSERT_TRUE(writer.Write(TAG_WAVE, fragment.data(), 4096));
    EXPECT_EQ(0u, LoadWord(section.data(), LINK_WAKE_POS));
    EXPECT_EQ(5760u, LoadWord(section.data(), LINK_WANT_POS));
    ASSERT_TRUE(writer.Write(TAG_WAVE, fragment.data(), 4096));
    EXPECT_EQ(1u, LoadWord(section.data(), LINK_WAKE_POS));
    EXPECT_EQ(0u, LoadWord(section.data(), LINK_WANT_POS));
    // No wish, no wake-up.
    ASSERT_TRUE(writer.Write(TAG_WAVE, fragment.data(), 4096));
    EXPECT_EQ(1u, LoadWord(section.data(), LINK_WAKE_POS));
}

}  // namespace

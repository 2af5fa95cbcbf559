/*
 * Tests KCacheImpl, a buffer that stores a stream of bytes on disk as a chain of records: numbered
 * data files of at most CACHE_FILE_MAX_BYTE bytes, plus virtual records that stand for silence.
 * Each test makes its own temporary folder and a buffer through MakeBuffer. It writes Pattern
 * bytes, whose values depend on their absolute position, so any read can be checked against
 * Pattern at the same offset. It then checks the records, the start, write and read positions, the
 * disk byte count and the files left on disk after writes, reserved silence, drops, undeletable
 * ranges and clears. Failed deletes and creates are staged by putting a folder where a data file
 * goes. The last tests bound the number of open descriptors, check that position getters answer
 * while another thread holds the buffer lock, and check the folder deleter.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/fs/File.h"
#include "service/audio/KCacheImpl.h"
#include "service/audio/tests/CacheTestSupport.h"

namespace {

using cachetest::Pattern;
using cachetest::TempDir;

// Every size in the tests is built from this per-file limit. The literal 0x10000A in the first
// test equals MiB + 10 only while the limit is 0x100000.
constexpr ULONGLONG MiB = CACHE_FILE_MAX_BYTE;

// Opens the stored members to the tests.
class TestImpl : public KCacheImpl {
public:
    using KCacheImpl::m_nFileID;
    using KCacheImpl::m_nFileIDIndex;
};

// With no index file in the folder, LoadStructure leaves the buffer empty. The number becomes the
// first field of every data file name, so number 1 gives CasheFile_1_0_000001.cah.
std::unique_ptr<TestImpl> MakeBuffer(const TempDir& dir, int number) {
    auto b = std::make_unique<TestImpl>();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only compile in functions that return
    // void.
    EXPECT_EQ(b->SetCacheDir(dir.Path()), S_OK);
    b->LoadStructure(number);  // no index yet: an empty, numbered buffer
    return b;
}

// The output starts as 0xEE, so a byte the read never wrote cannot pass for the zeros that silence
// and past-the-end reads must give.
std::vector<BYTE> ReadAt(KCacheImpl& b, ULONGLONG pos, DWORD bytes) {
    std::vector<BYTE> out(bytes, 0xEE);
    EXPECT_EQ(b.ReadFixedPos(pos, bytes, out.data()), S_OK);
    return out;
}

// Returns true only if the open, the one-byte write and the close all succeed. The file is closed
// even when the write fails. Used to put a plain file back, or to fill a folder so that it cannot
// be removed.
bool WriteByte(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fputc('x', f) != EOF;
    return f && std::fclose(f) == 0 && ok;
}

// The count includes "." and ".." and the descriptor opendir itself holds, so only the difference
// between two counts means anything. Where /proc/self/fd cannot be opened, the count is 0.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// MiB + 10 bytes give one full file and a 10-byte second file, numbered from 000001. Only the
// second file is on disk with 10 bytes, yet the disk count covers both.
TEST(CacheImpl, WritingPastOneMebibyteStartsTheNextNumberedFile) {
    TempDir dir;
    auto b = MakeBuffer(dir, 1);
    auto data = Pattern(0, MiB + 10);
    ASSERT_EQ(b->Write(static_cast<DWORD>(data.size()), data.data()), S_OK);
    auto recs = b->GetRecords();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].strName, u"CasheFile_1_0_000001.cah");
    EXPECT_EQ(recs[1].strName, u"CasheFile_1_0_000002.cah");
    EXPECT_EQ(recs[0].llSize, MiB);
    EXPECT_EQ(recs[1].llStart, MiB);
    EXPECT_EQ(recs[1].llSize, 10u);
    EXPECT_EQ(b->GetFileID(), 2u);
    EXPECT_EQ(b->GetWritePosition(), 0x10000Au);
    EXPECT_EQ(b->GetDiskBytes(), MiB + 10);
    uint64_t size = 0;
    ASSERT_TRUE(plat::GetFileSize(dir.Path() + u"QXCache/CasheFile_1_0_000002.cah", &size));
    EXPECT_EQ(size, 10u);
    // The 16 bytes from MiB - 6 take 6 from the end of the first file and 10 from the start of the
    // second, so the read must join two files.
    EXPECT_EQ(ReadAt(*b, MiB - 6, 16), Pattern(MiB - 6, 16));
}

// Silence fills what room the last file has left, as a hole: a file
// followed by another record is always full, so a chain rebuilt from file
// counts keeps every record in place even when that file is gone.
TEST(CacheImpl, SilenceFillsTheLastFileBeforeItBecomesARecordOfItsOwn) {
    // Worked case {MiB - 10, 30, 3}: 10 bytes of silence become a hole that fills the first file,
    // the other 20 become a virtual record, and the 10 data bytes open a third record in a new
    // file.
    struct Case {
        ULONGLONG first, silence;  // bytes written, then silence reserved
        size_t records;            // records after 10 more bytes are written
    };
    const Case cases[] = {
        {100, 75, 1},             // all of it fits: the file goes on
        {100, 0, 1},              // nothing reserved changes nothing
        {MiB - 10, 30, 3},        // the file fills up, 20 bytes stay silence
        {MiB - 10, 10, 2},        // exactly full: the next write starts a file
    };
    // Each case gets a fresh folder and buffer, so records and file numbers never carry over
    // between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.silence);
        TempDir dir;
        auto b = MakeBuffer(dir, 0);
        auto a = Pattern(0, c.first);
        ASSERT_EQ(b->Write(static_cast<DWORD>(c.first), a.data()), S_OK);
        ASSERT_EQ(b->ReserveSpace(c.silence), S_OK);
        const ULONGLONG at = c.first + c.silence;
        auto z = Pattern(at, 10);
        ASSERT_EQ(b->Write(10, z.data()), S_OK);
        auto recs = b->GetRecords();
        ASSERT_EQ(recs.size(), c.records);
        // Checks the rule in the comment above: every data record except the last must be exactly
        // full.
        for (size_t i = 0; i + 1 < recs.size(); ++i) {
            if (!recs[i].bVirtual) {
                EXPECT_EQ(recs[i].llSize, MiB) << i;
            }
        }
        EXPECT_EQ(b->GetWritePosition(), at + 10);
        // The read runs from 10 bytes before the end of the first write through the silence and
        // the 10 new bytes, and 5 bytes past the write position. Those last 5 must read as zero.
        auto got = ReadAt(*b, c.first - 10, static_cast<DWORD>(c.silence + 25));
        for (ULONGLONG i = 0; i < got.size(); ++i) {
            const ULONGLONG pos = c.first - 10 + i;
            // Only the first write's tail and the 10 later bytes hold pattern values. The silence
            // and the bytes past the end are zeros.
            const BYTE want = pos < c.first || (pos >= at && pos < at + 10) ? cachetest::PatternByte(pos) : 0;
            EXPECT_EQ(got[i], want) << pos;
        }
    }
}

// With the ID set to 999998, the next file is 999999. Numbering then wraps to 000001, skipping 0,
// so 2 * MiB + 1 bytes span 999999, 000001 and 000002.
TEST(CacheImpl, FileNumbersWrapFrom999999To1) {
    TempDir dir;
    auto b = MakeBuffer(dir, 2);
    b->m_nFileID = 999998;
    auto data = Pattern(0, 2 * MiB + 1);
    ASSERT_EQ(b->Write(static_cast<DWORD>(data.size()), data.data()), S_OK);
    auto recs = b->GetRecords();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].strName, u"CasheFile_2_0_999999.cah");
    EXPECT_EQ(recs[1].strName, u"CasheFile_2_0_000001.cah");
    EXPECT_EQ(recs[2].strName, u"CasheFile_2_0_000002.cah");
}

// A folder at the first data file's path makes its creation fail. The failed write must leave the
// records, the write position and the file ID as they were, so that the retry reuses 000001 and no
// number is skipped.
TEST(CacheImpl, AFileThatCannotBeMadeKeepsTheNumbersConsecutive) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    ASSERT_TRUE(plat::CreateDirectory(dir.Path() + u"QXCache/"));
    // Something else sits where the first data file goes.
    ASSERT_TRUE(plat::CreateDirectory(dir.Path() + u"QXCache/CasheFile_0_0_000001.cah"));
    auto data = Pattern(0, 100);
    EXPECT_TRUE(FAILED(b->Write(100, data.data())));
    EXPECT_EQ(b->GetRecordCount(), 0u);
    EXPECT_EQ(b->GetWritePosition(), 0u);
    EXPECT_EQ(b->GetFileID(), 0u);
    ASSERT_TRUE(plat::RemoveDirectory(dir.Path() + u"QXCache/CasheFile_0_0_000001.cah"));
    ASSERT_EQ(b->Write(100, data.data()), S_OK);
    EXPECT_EQ(b->GetRecords().at(0).strName, u"CasheFile_0_0_000001.cah");
}

// ReserveSpace on an empty buffer makes 0..1000 silence, and the data fills 1000..4000. Reads
// inside the silence, at the write position and far past it give zeros. After the start moves to
// 1500, a read from 1499 is refused and leaves the output untouched.
TEST(CacheImpl, ReadsGiveZerosForSilenceAndPastTheEndAndFailBelowTheStart) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    ASSERT_EQ(b->ReserveSpace(1000), S_OK);
    auto a = Pattern(1000, 3000);
    ASSERT_EQ(b->Write(3000, a.data()), S_OK);
    EXPECT_EQ(ReadAt(*b, 200, 300), std::vector<BYTE>(300, 0));
    EXPECT_EQ(ReadAt(*b, 4000, 64), std::vector<BYTE>(64, 0));
    EXPECT_EQ(ReadAt(*b, 9000, 64), std::vector<BYTE>(64, 0));
    ASSERT_EQ(b->DropBefore(1500), S_OK);
    std::vector<BYTE> out(64, 0xEE);
    EXPECT_TRUE(FAILED(b->ReadFixedPos(1499, 64, out.data())));
    EXPECT_EQ(out, std::vector<BYTE>(64, 0xEE));
}

// 2 * MiB + 500 bytes fill three files. The drop at MiB / 2 falls inside the first file, so the
// whole file is deleted and a virtual record of MiB / 2 bytes keeps positions up to the second
// file at MiB. The read position at 1000 is raised to the new start, and the disk count loses a
// full MiB.
TEST(CacheImpl, DropInsideTheFirstFileDeletesItWholeAndLeavesSilenceUpToTheNext) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    auto data = Pattern(0, 2 * MiB + 500);
    ASSERT_EQ(b->Write(static_cast<DWORD>(data.size()), data.data()), S_OK);
    b->SetLive(FALSE);
    b->SetReadPositionAbsolute(1000);  // inside the stretch that goes
    ASSERT_EQ(b->DropBefore(MiB / 2), S_OK);
    auto recs = b->GetRecords();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_TRUE(recs[0].bVirtual);
    EXPECT_EQ(recs[0].llStart, MiB / 2);
    EXPECT_EQ(recs[0].llSize, MiB / 2);
    EXPECT_FALSE(plat::PathExists(dir.Path() + u"QXCache/CasheFile_0_0_000001.cah"));
    EXPECT_EQ(b->GetFileIDFirst(), 2u);
    EXPECT_EQ(b->GetStartPos(), MiB / 2);
    EXPECT_EQ(b->GetReadPosition(), MiB / 2);
    EXPECT_EQ(b->GetLastDropPosition(), MiB / 2);
    EXPECT_EQ(b->GetDiskBytes(), MiB + 500);
    EXPECT_EQ(ReadAt(*b, MiB, 8), Pattern(MiB, 8));
}

// After the first drop, one file remains, starting at MiB. A drop exactly at the start removes
// nothing but is noted as the last drop. A drop below the start is E_INVALIDARG. A protected range
// inside the remaining record makes a later drop fail with E_FAIL and leaves the chain unchanged.
TEST(CacheImpl, DropAtOrBelowTheStartAndAtAProtectedRecord) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    auto data = Pattern(0, 2 * MiB);
    ASSERT_EQ(b->Write(static_cast<DWORD>(data.size()), data.data()), S_OK);
    ASSERT_EQ(b->DropBefore(MiB), S_OK);
    EXPECT_EQ(b->GetRecordCount(), 1u);
    // At the start: nothing goes, the position is noted.
    ASSERT_EQ(b->DropBefore(MiB), S_OK);
    EXPECT_EQ(b->GetRecordCount(), 1u);
    EXPECT_EQ(b->GetLastDropPosition(), MiB);
    EXPECT_EQ(b->DropBefore(MiB - 1), E_INVALIDARG);
    ASSERT_EQ(b->SetUndeletableRange(MiB + 10, MiB + 20), S_OK);
    EXPECT_EQ(b->DropBefore(MiB + 100), E_FAIL);
    EXPECT_EQ(b->GetRecordCount(), 1u);
    EXPECT_EQ(b->GetStartPos(), MiB);
    ULONGLONG protectedStart = 0;
    ASSERT_TRUE(b->GetFirstUndeletableStart(&protectedStart));
    // The first protected start is the record's start, MiB, not the range's MiB + 10, because
    // whole records are marked.
    EXPECT_EQ(protectedStart, MiB);
}

// A non-empty folder in the first file's place makes its delete fail. The drop fails and its
// record, the start, the first file ID and the disk count all stay. Once a plain file is back, the
// same drop deletes files 1 and 2 and leaves only 000003.
TEST(CacheImpl, AFileThatCannotBeDeletedKeepsItsRecordAndGoesAtTheNextDrop) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    auto data = Pattern(0, 3 * MiB);
    ASSERT_EQ(b->Write(static_cast<DWORD>(data.size()), data.data()), S_OK);
    b->SetLive(FALSE);
    const std::string first = plat::ToUtf8(dir.Path() + u"QXCache/CasheFile_0_0_000001.cah");
    // A folder that is not empty, in the first file's place, cannot be unlinked.
    ASSERT_EQ(0, ::unlink(first.c_str()));
    ASSERT_EQ(0, ::mkdir(first.c_str(), 0700));
    ASSERT_TRUE(WriteByte(first + "/inside"));

    EXPECT_TRUE(FAILED(b->DropBefore(2 * MiB)));
    auto recs = b->GetRecords();
    ASSERT_EQ(recs.size(), 3u) << "the record stays, to be deleted later";
    EXPECT_EQ(recs[0].strName, u"CasheFile_0_0_000001.cah");
    EXPECT_EQ(b->GetStartPos(), 0u);
    // The count comes from the records, not from the files: the first path holds no file of MiB
    // bytes at this point.
    EXPECT_EQ(b->GetDiskBytes(), 3 * MiB) << "its bytes still count";
    EXPECT_EQ(b->GetFileIDFirst(), 1u);

    // Once it can go, the next drop deletes it and the ones after it.
    ASSERT_EQ(0, ::unlink((first + "/inside").c_str()));
    ASSERT_EQ(0, ::rmdir(first.c_str()));
    ASSERT_TRUE(WriteByte(first));
    ASSERT_EQ(b->DropBefore(2 * MiB), S_OK);
    recs = b->GetRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].strName, u"CasheFile_0_0_000003.cah");
    EXPECT_FALSE(plat::PathExists(plat::ToUtf16(first)));
    EXPECT_FALSE(plat::PathExists(dir.Path() + u"QXCache/CasheFile_0_0_000002.cah"));
    EXPECT_EQ(b->GetDiskBytes(), MiB);
    EXPECT_EQ(b->GetStartPos(), 2 * MiB);
    EXPECT_EQ(ReadAt(*b, 2 * MiB, 8), Pattern(2 * MiB, 8));
}

// Clear(TRUE) empties the chain even though the second file cannot be deleted. The first file
// goes, and the second's MiB stays in the disk count until a later drop can delete it.
TEST(CacheImpl, AFileThatClearCannotDeleteStillCountsAndGoesAtTheNextDrop) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    auto data = Pattern(0, 3 * MiB);
    ASSERT_EQ(b->Write(static_cast<DWORD>(data.size()), data.data()), S_OK);
    const std::string second = plat::ToUtf8(dir.Path() + u"QXCache/CasheFile_0_0_000002.cah");
    ASSERT_EQ(0, ::unlink(second.c_str()));
    ASSERT_EQ(0, ::mkdir(second.c_str(), 0700));
    ASSERT_TRUE(WriteByte(second + "/inside"));

    ASSERT_EQ(b->Clear(TRUE), S_OK);
    EXPECT_EQ(b->GetRecordCount(), 0u);
    EXPECT_EQ(b->GetWritePosition(), 0u);
    EXPECT_EQ(b->GetDiskBytes(), MiB) << "what stays on disk still counts";
    EXPECT_FALSE(plat::PathExists(dir.Path() + u"QXCache/CasheFile_0_0_000001.cah"));

    // A drop that still cannot delete it keeps counting it; once it can go,
    // the next drop deletes it.
    ASSERT_EQ(b->ReserveSpace(100), S_OK);
    // This drop returns S_OK even though the leftover file still cannot be deleted, unlike the
    // failed drop of a file that was still in the chain.
    ASSERT_EQ(b->DropBefore(10), S_OK);
    EXPECT_EQ(b->GetDiskBytes(), MiB);
    ASSERT_EQ(0, ::unlink((second + "/inside").c_str()));
    ASSERT_EQ(0, ::rmdir(second.c_str()));
    ASSERT_TRUE(WriteByte(second));
    // 20 rather than 10, since 10 is now the start and a drop at the start removes nothing.
    ASSERT_EQ(b->DropBefore(20), S_OK);
    EXPECT_FALSE(plat::PathExists(plat::ToUtf16(second)));
    EXPECT_EQ(b->GetDiskBytes(), 0u);
}

// Before each refused call, the last error is set to ERROR_DISK_FULL. The call must still return
// plain E_FAIL, not a result built from that stale error.
TEST(CacheImpl, RefusedRangesFailPlainlyNotWithAnOldError) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    auto data = Pattern(0, 2 * MiB);
    ASSERT_EQ(b->Write(static_cast<DWORD>(data.size()), data.data()), S_OK);
    ASSERT_EQ(b->DropBefore(MiB), S_OK);
    BYTE out[16];
    // An error left by some earlier call must not stand in for a refusal.
    plat::SetLastError(ERROR_DISK_FULL);
    EXPECT_EQ(E_FAIL, b->ReadFixedPos(MiB - 1, sizeof(out), out)) << "before the start";
    plat::SetLastError(ERROR_DISK_FULL);
    EXPECT_EQ(E_FAIL, b->SetUndeletableRange(MiB + 20, MiB + 10)) << "an end before its start";
    plat::SetLastError(ERROR_DISK_FULL);
    EXPECT_EQ(E_FAIL, b->SetUndeletableRange(10, 20)) << "a range that left the cache";
}

// Dropping past the written data deletes every file and leaves one empty virtual record at 9000.
// The write and read positions both move up to 9000, so the next write starts there.
TEST(CacheImpl, DropPastTheWritePositionEmptiesTheChainAndMovesTheWritePosition) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    auto data = Pattern(0, 5000);
    ASSERT_EQ(b->Write(5000, data.data()), S_OK);
    ASSERT_EQ(b->DropBefore(9000), S_OK);
    auto recs = b->GetRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].bVirtual);
    EXPECT_EQ(recs[0].llStart, 9000u);
    EXPECT_EQ(recs[0].llSize, 0u);
    EXPECT_EQ(b->GetWritePosition(), 9000u);
    EXPECT_EQ(b->GetReadPosition(), 9000u);  // never left below the start
    EXPECT_EQ(b->GetDiskBytes(), 0u);
}

// A range ending before its start is refused. MiB + 5..MiB + 50 marks only the record covering
// MiB..2 * MiB. Reset clears every mark over 0..10 * MiB, though the data ends at 3 * MiB. A range
// from MiB / 2 also marks record 0, since it overlaps it, so no drop above the start can proceed.
TEST(CacheImpl, UndeletableRangesAreClampedAndMarkWholeRecords) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    auto data = Pattern(0, 3 * MiB);
    ASSERT_EQ(b->Write(static_cast<DWORD>(data.size()), data.data()), S_OK);
    EXPECT_TRUE(FAILED(b->SetUndeletableRange(200, 100)));
    ASSERT_EQ(b->SetUndeletableRange(MiB + 5, MiB + 50), S_OK);  // inside one record
    auto recs = b->GetRecords();
    EXPECT_FALSE(recs[0].bUndeletable);
    EXPECT_TRUE(recs[1].bUndeletable);
    EXPECT_FALSE(recs[2].bUndeletable);
    ASSERT_EQ(b->ResetUndeletableRange(0, 10 * MiB), S_OK);  // the end is taken as the last byte
    for (auto& r : b->GetRecords()) EXPECT_FALSE(r.bUndeletable);
    ASSERT_EQ(b->SetUndeletableRange(MiB / 2, 10 * MiB), S_OK);
    for (auto& r : b->GetRecords()) EXPECT_TRUE(r.bUndeletable);
    ASSERT_EQ(b->DropBefore(0), S_OK);  // at the start: nothing to drop
    EXPECT_EQ(b->DropBefore(1), E_FAIL);
    EXPECT_EQ(b->GetRecordCount(), 3u);
}

// After the drop, the start is MiB and the write position is 2 * MiB. Minus 5 from the start is
// clamped to MiB, and base 7 leaves the position at MiB. posEnd minus 10 gives 2 * MiB - 10, and 4
// more from the current position give 2 * MiB - 6.
TEST(CacheImpl, ReadPositionBasesAndBounds) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    auto data = Pattern(0, 2 * MiB);
    ASSERT_EQ(b->Write(static_cast<DWORD>(data.size()), data.data()), S_OK);
    ASSERT_EQ(b->DropBefore(MiB), S_OK);
    b->SetReadPosition(-5, posStart);
    EXPECT_EQ(b->GetReadPosition(), MiB);
    b->SetReadPosition(100, static_cast<EBasicPosition>(7));
    EXPECT_EQ(b->GetReadPosition(), MiB);
    b->SetReadPosition(-10, posEnd);
    EXPECT_EQ(b->GetReadPosition(), 2 * MiB - 10);
    b->SetReadPosition(4, posCurrent);
    EXPECT_EQ(b->GetReadPosition(), 2 * MiB - 6);
    b->SetLive(FALSE);
    std::vector<BYTE> out(16);
    // The 16-byte read takes the last 6 data bytes plus 10 zeros from past the write position, and
    // it still advances the read position by 16.
    ASSERT_EQ(b->Read(16, out.data()), S_OK);
    EXPECT_EQ(b->GetReadPosition(), 2 * MiB + 10);  // may pass the write position
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], cachetest::PatternByte(2 * MiB - 6 + i));
    for (int i = 6; i < 16; ++i) EXPECT_EQ(out[i], 0);
}

// Each round writes 1 byte and reserves MiB. The silence fills the file's remaining MiB - 1 bytes
// as a hole, and the last byte becomes a virtual record, so five rounds make 10 records. Clear
// with 10 records keeps middle number 9. With 11 records it moves on, from 9 to 0, and positions
// and file IDs reset.
TEST(CacheImpl, ClearMovesToTheNextMiddleNumberOnlyForLongChainsWhenItWaits) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    BYTE one = 1;
    b->m_nFileIDIndex = 9;
    // A file and a stretch of silence each time: the silence fills the
    // file's room first.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(b->Write(1, &one), S_OK);
        ASSERT_EQ(b->ReserveSpace(MiB), S_OK);
    }
    ASSERT_EQ(b->GetRecordCount(), 10u);
    ASSERT_EQ(b->Clear(TRUE), S_OK);
    EXPECT_EQ(b->GetFileIDIndex(), 9u);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(b->Write(1, &one), S_OK);
        ASSERT_EQ(b->ReserveSpace(MiB), S_OK);
    }
    ASSERT_EQ(b->Write(1, &one), S_OK);
    ASSERT_EQ(b->GetRecordCount(), 11u);
    ASSERT_EQ(b->Clear(TRUE), S_OK);
    EXPECT_EQ(b->GetFileIDIndex(), 0u);
    EXPECT_EQ(b->GetWritePosition(), 0u);
    EXPECT_EQ(b->GetFileID(), 0u);
    EXPECT_EQ(b->GetFileIDFirst(), 1u);
    // No data file is left; the index and its backup hold the empty chain.
    std::vector<plat::DirEntry> entries;
    ASSERT_TRUE(plat::ListDirectory(dir.Path() + u"QXCache/", &entries));
    std::vector<std::u16string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"QXCacheStructure0.dat", u"QXCacheStructure0.dat.bak"}));
}

// Clear(FALSE) hands the old files to a deleter without waiting. The next write therefore moves to
// middle number 1, so its name differs from any file the deleter still holds.
TEST(CacheImpl, ClearWithoutWaitingNeverReusesANameItsDeleterStillHolds) {
    TempDir dir;
    const std::u16string oldName = dir.Path() + u"QXCache/CasheFile_0_0_000001.cah";
    std::u16string newName;
    {
        auto b = MakeBuffer(dir, 0);
        auto data = Pattern(0, 3 * MiB);
        ASSERT_EQ(b->Write(static_cast<DWORD>(data.size()), data.data()), S_OK);
        ASSERT_EQ(b->SaveStructure(), S_OK);
        ASSERT_TRUE(plat::IsFile(b->GetIndexPath() + u".bak"));
        ASSERT_EQ(b->Clear(FALSE), S_OK);
        EXPECT_EQ(b->GetRecordCount(), 0u);
        // The index and its backup hold the empty chain: nothing can bring
        // the old one back.
        for (bool mainGone : {false, true}) {
            if (mainGone) {
                ASSERT_TRUE(plat::DeleteFile(b->GetIndexPath()));
            }
            auto other = std::make_unique<TestImpl>();
            ASSERT_EQ(other->SetCacheDir(dir.Path()), S_OK);
            ASSERT_EQ(other->LoadStructure(0), S_OK);
            EXPECT_EQ(other->GetRecordCount(), 0u);
        }
        ASSERT_EQ(b->Write(100, data.data()), S_OK);
        newName = dir.Path() + u"QXCache/" + b->GetRecords().at(0).strName;
        EXPECT_NE(newName, oldName);
        EXPECT_EQ(b->GetFileIDIndex(), 1u);
    }  // the buffer's end waits for its deleter
    EXPECT_FALSE(plat::PathExists(oldName));
    uint64_t size = 0;
    ASSERT_TRUE(plat::GetFileSize(newName, &size));
    EXPECT_EQ(size, 100u);
}

// Writing 24 files, and then reading across every boundary between them, may raise the number of
// open descriptors by no more than kMaxOpenFiles.
TEST(CacheImpl, KeepsOnlyAFewDataFilesOpen) {
    TempDir dir;
    auto b = MakeBuffer(dir, 0);
    const int before = OpenDescriptors();
    auto data = Pattern(0, 24 * MiB);
    ASSERT_EQ(b->Write(static_cast<DWORD>(data.size()), data.data()), S_OK);
    EXPECT_LE(OpenDescriptors() - before, static_cast<int>(KCacheImpl::kMaxOpenFiles));
    for (ULONGLONG pos = MiB; pos < 24 * MiB; pos += MiB) EXPECT_EQ(ReadAt(*b, pos - 4, 8), Pattern(pos - 4, 8));
    EXPECT_LE(OpenDescriptors() - before, static_cast<int>(KCacheImpl::kMaxOpenFiles));
}

// Holds the buffer lock from a thread of the test, as a file write holds it.
class HeldImpl : public TestImpl {
public:
    // KBufferLock is held for the whole callback, so any buffer call inside it nests within this
    // outer hold.
    void Hold(const std::function<void()>& inside) {
        KBufferLock lock(*this);
        inside();
    }
};

// The bus answers the positions on the thread that reads it, so they must
// never wait for the lock; and what they show is always a finished operation.
TEST(CacheImpl, PositionsAreReadWithoutTheLockAndShowOnlyFinishedOperations) {
    using namespace std::chrono_literals;
    TempDir dir;
    auto held = std::make_unique<HeldImpl>();
    HeldImpl& b = *held;
    ASSERT_EQ(b.SetCacheDir(dir.Path()), S_OK);
    b.LoadStructure(1);
    auto data = Pattern(0, MiB + 200);
    ASSERT_EQ(b.Write(static_cast<DWORD>(MiB + 100), data.data()), S_OK);

    struct Positions {
        ULONGLONG start, write, read;
        bool operator==(const Positions&) const = default;
    };
    auto positions = [&] { return Positions{b.GetStartPos(), b.GetWritePosition(), b.GetReadPosition()}; };
    const Positions before{0, MiB + 100, MiB + 100};
    ASSERT_EQ(positions(), before);

    std::promise<void> inside, letGo;
    std::shared_future<void> release = letGo.get_future().share();
    std::thread holder([&] {
        b.Hold([&] {
            // Nested holds, as one operation calls another.
            EXPECT_EQ(b.Write(100, data.data() + MiB + 100), S_OK);
            EXPECT_EQ(b.DropBefore(MiB), S_OK);
            b.SetReadPosition(0, posStart);
            inside.set_value();
            release.wait();
        });
    });
    // Positions are read only after the holder has finished its three operations and still holds
    // the lock.
    ASSERT_EQ(inside.get_future().wait_for(60s), std::future_status::ready);

    // The getters run on a new thread, so a getter blocked on the lock shows up as a timeout
    // instead of a hang of the test itself.
    auto read = std::async(std::launch::async, positions);
    const bool answered = read.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a position getter waited for the buffer lock";
    // The lock is released before the join, so a getter that did block can finish. Without that,
    // the future's destructor, which waits for the async task, would never return.
    letGo.set_value();
    holder.join();
    if (answered) {
        EXPECT_EQ(read.get(), before);
    }
    // After the hold, the start is MiB, the write position is MiB + 200, and the read position is
    // MiB, the start it was set to.
    EXPECT_EQ(positions(), (Positions{MiB, MiB + 200, MiB}));
}

TEST(RecurceDeleteFolder, DeletesATreeButNeverFollowsLinks) {
    TempDir dir;
    EXPECT_EQ(recurceDeleteFolder(dir.Sub(u"absent/")), S_OK);

    const std::u16string outside = dir.Sub(u"outside/");
    ASSERT_TRUE(plat::CreateDirectory(outside));
    plat::File keep;
    ASSERT_TRUE(keep.Open(outside + u"keep.txt", plat::FileAccess::Write, plat::FileCreation::CreateAlways));
    keep.Close();

    const std::u16string tree = dir.Sub(u"tree/");
    ASSERT_TRUE(plat::CreateDirectory(tree));
    ASSERT_TRUE(plat::CreateDirectory(tree + u"sub/"));
    ASSERT_TRUE(plat::CreateDirectory(tree + u"sub/deeper/"));
    plat::File f;
    ASSERT_TRUE(f.Open(tree + u"sub/deeper/a.cah", plat::FileAccess::Write, plat::FileCreation::CreateAlways));
    f.Close();
    ASSERT_EQ(::symlink(plat::ToUtf8(outside).c_str(), plat::ToUtf8(tree + u"sub/link").c_str()), 0);

    EXPECT_EQ(recurceDeleteFolder(tree), S_OK);
    EXPECT_FALSE(plat::PathExists(tree));
    EXPECT_TRUE(plat::IsFile(outside + u"keep.txt"));

    // A link in place of the folder goes itself; its target stays.
    ASSERT_EQ(::symlink(plat::ToUtf8(outside).c_str(), plat::ToUtf8(dir.Sub(u"alias")).c_str()), 0);
    EXPECT_EQ(recurceDeleteFolder(dir.Sub(u"alias/")), S_OK);
    EXPECT_FALSE(plat::IsSymbolicLink(dir.Sub(u"alias")));
    EXPECT_TRUE(plat::IsFile(outside + u"keep.txt"));
}

}  // namespace

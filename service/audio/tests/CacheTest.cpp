/*
 * Tests the cache object through the fixture's `cache`, which lives in a temporary folder `dir`,
 * mostly by writing known bytes from `Pattern` with `Put` and then `Flush`. They check write and
 * read positions, the live flags and the bytes read back against the same pattern. The two
 * `CacheObject` tests build their own cache instead, so they can watch what creation and
 * destruction do: the module lock count, and the data and index written when the object ends. They
 * then reopen the same folder with a new object and `Load`.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "log/ErrorTextTable.h"
#include "log/KErrorLog.h"
#include "platform/com/Module.h"
#include "service/audio/tests/CacheTestSupport.h"

namespace {

using cachetest::Pattern;

// Sizes here are counted in data files of `CACHE_FILE_MAX_BYTE`, which the file-size test expects
// to be 1048576 bytes.
constexpr ULONGLONG MiB = CACHE_FILE_MAX_BYTE;

class Cache : public cachetest::CacheTest {};

TEST(CacheObject, HoldsAModuleLockForItsLifeAndAnswersOnlyItsInterfaces) {
    cachetest::TempDir dir;
    // The count is read first so the check is relative to whatever other objects already hold
    // locks.
    const LONG before = plat::ComModule::LockCount();
    {
        plat::ComPtr<KCache> cache(KCache::Create());
        ASSERT_TRUE(cache);
        EXPECT_EQ(cache->RefCount(), 1u);
        EXPECT_EQ(plat::ComModule::LockCount(), before + 1);
        plat::ComPtr<ICache> itf;
        EXPECT_EQ(cache.As(&itf), S_OK);
        plat::ComPtr<IAudioPlayer> other;
        EXPECT_EQ(cache.As(&other), E_NOINTERFACE);
    }
    // The `ComPtr` went out of scope just above, so the last release must have given its lock
    // back.
    EXPECT_EQ(plat::ComModule::LockCount(), before);
}

TEST_F(Cache, RefusesBadIndexesAndNullPointers) {
    BYTE buf[8] = {};
    ULONGLONG pos = 0;
    LONG yes = 0;
    // Index 3 lies past the buffers 0 to 2 that the other tests use; each per-buffer call here
    // refuses it before looking at its other arguments.
    EXPECT_EQ(cache->WriteEx(3, 8, buf), E_INVALIDARG);
    EXPECT_EQ(cache->WriteSilenceEx(3, 8), E_INVALIDARG);
    EXPECT_EQ(cache->ReadEx(3, 8, buf), E_INVALIDARG);
    EXPECT_EQ(cache->ReadFixedPosEx(3, 0, 8, buf), E_INVALIDARG);
    EXPECT_EQ(cache->GetReadPosEx(3, &pos), E_INVALIDARG);
    EXPECT_EQ(cache->SetReadPosEx(3, 0, posStart), E_INVALIDARG);
    EXPECT_EQ(cache->SetLiveEx(3, TRUE), E_INVALIDARG);
    EXPECT_EQ(cache->IsLive(3, &yes), E_INVALIDARG);
    EXPECT_EQ(cache->WriteEx(0, 8, nullptr), E_POINTER);
    EXPECT_EQ(cache->Read(8, nullptr), E_POINTER);
    EXPECT_EQ(cache->GetWritePos(nullptr), E_POINTER);
    EXPECT_EQ(cache->GetCacheDir(nullptr), E_POINTER);
    EXPECT_EQ(cache->SetCacheDir(nullptr), E_POINTER);
    // A zero-length write with a valid index and buffer succeeds, so the refusals above come from
    // the index or pointer alone.
    EXPECT_EQ(cache->WriteEx(0, 0, buf), S_OK);
}

TEST_F(Cache, ReportsItsFileSizeAndWhetherItIsEmpty) {
    ULONG max = 0;
    ASSERT_EQ(cache->GetFileMaxSize(&max), S_OK);
    EXPECT_EQ(max, 1048576u);
    LONG empty = 0;
    ASSERT_EQ(cache->IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, 1);
    ASSERT_EQ(cache->WriteSilenceEx(SILENCE_BUFFER, 100), S_OK);
    ASSERT_EQ(cache->IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, 0);
}

TEST_F(Cache, LiveIsRefusedWhileABufferMayNotLive) {
    ASSERT_EQ(cache->SetCanLiveEx(0, FALSE), S_OK);
    ASSERT_EQ(cache->SetLiveEx(0, FALSE), S_OK);
    // Refused quietly: the call still returns `S_OK`, but the buffer stays not live while it may
    // not live.
    ASSERT_EQ(cache->SetLiveEx(0, TRUE), S_OK);
    EXPECT_EQ(Live(0), 0);
    ASSERT_EQ(cache->SetCanLiveEx(0, TRUE), S_OK);
    ASSERT_EQ(cache->SetLiveEx(0, TRUE), S_OK);
    EXPECT_EQ(Live(0), 1);
    ASSERT_EQ(cache->SetCanLiveEx(0, FALSE), S_OK);
    ASSERT_EQ(cache->SetLiveEx(0, FALSE), S_OK);
    EXPECT_EQ(Live(0), 0);
}

TEST_F(Cache, ReadPositionsStayBetweenTheStartAndTheWritePosition) {
    ASSERT_EQ(cache->WriteSilenceEx(0, 1000000), S_OK);
    ASSERT_EQ(cache->SetReadPosEx(0, 0, posEnd), S_OK);
    // The end is the buffer's write position, 1000000 bytes here, and a reader placed there is
    // live; 300000 bytes back it is not.
    EXPECT_EQ(ReadPos(0), 1000000u);
    EXPECT_EQ(Live(0), 1);
    ASSERT_EQ(cache->SetReadPosEx(0, -300000, posEnd), S_OK);
    EXPECT_EQ(ReadPos(0), 700000u);
    EXPECT_EQ(Live(0), 0);
    ASSERT_EQ(cache->SetReadPosEx(0, -2000000, posEnd), S_OK);
    EXPECT_EQ(ReadPos(0), 0u);
    ASSERT_EQ(cache->SetReadPosEx(0, 2000000, posStart), S_OK);
    EXPECT_EQ(ReadPos(0), 1000000u);
    EXPECT_EQ(Live(0), 1);
    ASSERT_EQ(cache->SetReadPosEx(0, -500000, posCurrent), S_OK);
    EXPECT_EQ(ReadPos(0), 500000u);
    ASSERT_EQ(cache->SetReadPosEx(0, 900000, posCurrent), S_OK);  // past the end: the end
    EXPECT_EQ(ReadPos(0), 1000000u);
    // 500000 minus 9000000 lies before the start, so the reader stops at 0 instead of going
    // negative.
    ASSERT_EQ(cache->SetReadPosEx(0, -9000000, posCurrent), S_OK);  // before the start: the start
    EXPECT_EQ(ReadPos(0), 0u);
    // An origin outside `posStart`, `posCurrent` and `posEnd` still returns `S_OK`, and the
    // reader, already at 0, is found at 0.
    ASSERT_EQ(cache->SetReadPosEx(0, 123, static_cast<EBasicPosition>(9)), S_OK);
    EXPECT_EQ(ReadPos(0), 0u);
    // Adding `INT64_MIN` to the current position, or `INT64_MAX` to the end, would overflow plain
    // signed arithmetic; the results are clamped to the start and to 1000000.
    ASSERT_EQ(cache->SetReadPosEx(0, INT64_MIN, posCurrent), S_OK);  // no overflow either way
    EXPECT_EQ(ReadPos(0), 0u);
    ASSERT_EQ(cache->SetReadPosEx(0, INT64_MAX, posEnd), S_OK);
    EXPECT_EQ(ReadPos(0), 1000000u);
}

TEST_F(Cache, AFullCacheKeepsReadersAMarginAfterItsStart) {
    ASSERT_EQ(cache->WriteSilenceEx(0, 4 * MiB), S_OK);
    // A limit of 4 MiB plus 8192 bytes over 4 MiB of silence makes the cache report itself full.
    ASSERT_EQ(cache->SetSize(4 * MiB + 8192), S_OK);
    LONG full = 0;
    ASSERT_EQ(cache->IsFull(&full), S_OK);
    ASSERT_EQ(full, 1);
    ASSERT_EQ(cache->SetReadPosEx(0, 0, posStart), S_OK);
    // Asking for offset 0 lands `kFullMargin` bytes after the start, and so does going 4 MiB back
    // from the end.
    EXPECT_EQ(ReadPos(0), KCache::kFullMargin);
    EXPECT_EQ(Live(0), 0);
    ASSERT_EQ(cache->SetReadPosEx(0, -4 * static_cast<LONGLONG>(MiB), posEnd), S_OK);
    EXPECT_EQ(ReadPos(0), KCache::kFullMargin);
}

TEST_F(Cache, SetLiveMovesEveryReaderToTheWritePosition) {
    ASSERT_EQ(cache->WriteSilenceEx(2, 500000), S_OK);
    // Only buffer 2 was written, so after this the other buffers read at 0 with nothing beyond
    // them.
    ASSERT_EQ(cache->SynchronizeReadPos(0, posStart), S_OK);
    EXPECT_EQ(Live(2), 0);
    ASSERT_EQ(cache->SetLive(FALSE), S_OK);
    // After `SetLive`, each buffer, including those never written, reads at 500000, the cache's
    // write position, and is live.
    for (UINT i = 0; i < CACHE_BUFFER_COUNT; ++i) {
        EXPECT_EQ(Live(i), 1);
        EXPECT_EQ(ReadPos(i), 500000u);
    }
}

TEST_F(Cache, MovesToAnotherFolder) {
    BSTR current = nullptr;
    ASSERT_EQ(cache->GetCacheDir(&current), S_OK);
    EXPECT_EQ(plat::BstrToU16(current), dir.Path());
    SysFreeString(current);
    // The folder comes back with a trailing separator; the same folder without it is accepted as
    // well.
    plat::Bstr same(dir.Path().substr(0, dir.Path().size() - 1));
    EXPECT_EQ(cache->SetCacheDir(same), S_OK);
    plat::Bstr empty(u"");
    EXPECT_EQ(cache->SetCacheDir(empty), E_INVALIDARG);
    // A relative folder would be taken from wherever the service was started,
    // and the playlist, which refuses it, would stay behind in another folder.
    const std::filesystem::path before = std::filesystem::current_path();
    const std::filesystem::path work = std::filesystem::path(plat::ToUtf8(dir.Sub(u"work")));
    std::filesystem::create_directories(work);
    // The working folder is changed so that a relative name, if it were used, would create folders
    // that the checks below could find.
    std::filesystem::current_path(work);
    for (const char16_t* relative : {u"rel", u"./rel", u"../rel", u"rel/"}) {
        SCOPED_TRACE(plat::ToUtf8(relative));
        EXPECT_EQ(cache->SetCacheDir(plat::Bstr(relative)), E_INVALIDARG);
        ASSERT_EQ(cache->GetCacheDir(&current), S_OK);
        EXPECT_EQ(plat::BstrToU16(current), dir.Path());
        SysFreeString(current);
    }
    std::filesystem::current_path(before);
    EXPECT_FALSE(plat::PathExists(dir.Sub(u"work/rel")));
    EXPECT_FALSE(plat::PathExists(dir.Sub(u"rel")));

    const std::u16string other = dir.Sub(u"elsewhere");
    plat::Bstr moved(other);
    ASSERT_EQ(cache->SetCacheDir(moved), S_OK);
    // Moving creates the `QXCache` subfolder at once, and the first flush puts buffer 0's first
    // data file there.
    EXPECT_TRUE(plat::IsDirectory(other + u"/QXCache"));
    ASSERT_EQ(cache->GetCacheDir(&current), S_OK);
    EXPECT_EQ(plat::BstrToU16(current), other + u"/");
    SysFreeString(current);
    Put(0, 0, 100);
    Flush();
    EXPECT_TRUE(plat::IsFile(other + u"/QXCache/CasheFile_0_0_000001.cah"));
}

TEST_F(Cache, WrittenAudioReadsBackAtItsPositions) {
    Put(0, 0, 20000);
    Flush();
    EXPECT_EQ(WritePos(0), 20000u);
    std::vector<BYTE> out(20000);
    ASSERT_EQ(cache->ReadFixedPosEx(0, 0, 20000, out.data()), S_OK);
    EXPECT_EQ(out, Pattern(0, 20000));
    // A read that starts at the write position fails; one that starts one byte before it succeeds
    // and fills the part past the end with zero.
    EXPECT_EQ(cache->ReadFixedPos(20000, 2, out.data()), E_FAIL);
    ASSERT_EQ(cache->ReadFixedPos(19999, 2, out.data()), S_OK);
    EXPECT_EQ(out[0], cachetest::PatternByte(19999));
    EXPECT_EQ(out[1], 0);
}

TEST_F(Cache, AFailedDiskWriteMakesTheNextWriteFailOnce) {
    ASSERT_TRUE(plat::CreateDirectory(dir.Sub(u"QXCache/")) || plat::IsDirectory(dir.Sub(u"QXCache/")));
    const std::u16string blocker = dir.Sub(u"QXCache/CasheFile_0_0_000001.cah");
    // A folder occupies the name of the first data file, so writing that file to disk must fail.
    ASSERT_TRUE(plat::CreateDirectory(blocker));
    KErrorLog::Instance().ClearErrors();
    Put(0, 0, 8192);
    Flush();
    auto data = Pattern(0, 8192);
    // The failure happened while flushing; it is reported by this next `WriteEx` and logged in
    // `KErrorLog`.
    EXPECT_TRUE(FAILED(cache->WriteEx(0, 8192, data.data())));
    std::vector<std::u16string> errors;
    KErrorLog::Instance().GetErrors(&errors);
    EXPECT_FALSE(errors.empty());
    ASSERT_TRUE(plat::RemoveDirectory(blocker));
    // Reported once: recording may start again.
    Put(0, 0, 8192);
    Flush();
    EXPECT_EQ(WritePos(0), 8192u);
    EXPECT_EQ(Mixed(0, 8192), Pattern(0, 8192));
}

TEST_F(Cache, ClearDropsWhatTheRingsStillHold) {
    Put(0, 777, 5000);
    // The 5000 bytes were never flushed; after `Clear(TRUE)` none of them shows up in the later
    // read-back.
    ASSERT_EQ(cache->Clear(TRUE), S_OK);
    Put(0, 0, 8192);
    Flush();
    EXPECT_EQ(WritePos(0), 8192u);
    EXPECT_EQ(Mixed(0, 8192), Pattern(0, 8192));
}

TEST_F(Cache, ClearWithoutWaitingEmptiesEveryBuffer) {
    Put(0, 0, 3 * MiB);
    Flush();
    ASSERT_EQ(cache->WriteSilenceEx(2, 1000), S_OK);
    // `Clear(FALSE)` removes the 3 MiB of data and the silence, and sets the cache's write
    // position back to 0.
    ASSERT_EQ(cache->Clear(FALSE), S_OK);
    LONG empty = 0;
    ASSERT_EQ(cache->IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(CacheWrite(), 0u);
    ULONGLONG bytes = 1;
    ASSERT_EQ(cache->GetByteFullness(&bytes), S_OK);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(Cache, FlushWritesAShortTail) {
    // 5000 bytes make a tail shorter than the 8192-byte portions seen elsewhere; `Flush` still
    // writes it.
    Put(1, 0, 5000);
    Flush();
    EXPECT_EQ(WritePos(1), 5000u);
    // Buffers 0 and 2 were never written, so the mix at 0 equals buffer 1's bytes alone.
    EXPECT_EQ(Mixed(0, 5000), Pattern(0, 5000));
}

TEST(CacheObject, ItsEndWritesWhatTheRingsHoldAndTheIndex) {
    cachetest::TempDir dir;
    plat::Bstr folder(dir.Path());
    {
        plat::ComPtr<KCache> cache(KCache::Create());
        ASSERT_TRUE(cache);
        ASSERT_EQ(cache->SetCacheDir(folder), S_OK);
        cache->Load();
        auto data = Pattern(0, 5000);
        // No `Flush` follows: the 5000 bytes are still held in memory when the object is destroyed
        // at the end of this scope.
        ASSERT_EQ(cache->WriteEx(0, 5000, data.data()), S_OK);
    }
    plat::ComPtr<KCache> cache(KCache::Create());
    ASSERT_TRUE(cache);
    ASSERT_EQ(cache->SetCacheDir(folder), S_OK);
    cache->Load();  // buffers that never held anything have no index
    ULONGLONG pos = 0;
    ASSERT_EQ(cache->GetWritePosEx(0, &pos), S_OK);
    // The new object in the same folder sees the write position and the data, so destruction wrote
    // both the bytes and the index.
    EXPECT_EQ(pos, 5000u);
    std::vector<BYTE> out(5000);
    ASSERT_EQ(cache->ReadFixedPos(0, 5000, out.data()), S_OK);
    EXPECT_EQ(out, Pattern(0, 5000));
}

}  // namespace

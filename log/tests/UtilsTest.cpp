/*
 * Unit tests for the logging helpers: the KStr text holder and its system-message text, the KLock
 * guard taken twice on one thread, and the folder functions. Each folder test runs in a fresh
 * temporary folder made by mkdtemp and deletes it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "log/DirUtils.h"
#include "log/KLock.h"
#include "log/KStr.h"
#include "platform/core/Text.h"
#include "platform/fs/File.h"

TEST(KStr, HolderBasics) {
    KStr empty;
    // Count includes the terminating zero, so an empty holder counts 1 and still hands out a
    // readable, zero-terminated buffer.
    EXPECT_EQ(empty.Count(), 1u);
    const char16_t* b = empty.GetBuffer();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 0);

    KStr s(u"abc");
    EXPECT_EQ(s.Count(), 4u);
    // Append takes UTF-8, so the count grows by two units, d and é, from 4 to 6.
    s.Append("d\xc3\xa9");  // two bytes, one character
    EXPECT_EQ(s.Str(), u"abcd\u00e9");
    EXPECT_EQ(s.Count(), 6u);
    // A null append changes nothing, while a null assign empties the holder back to a count of 1.
    s.Append(nullptr);
    EXPECT_EQ(s.Count(), 6u);
    s.Assign(nullptr);
    EXPECT_EQ(s.Count(), 1u);
    EXPECT_EQ(std::u16string(s.GetBuffer()), u"");

    StringResources res{{7, u"Seven"}};
    // LoadString returns the loaded length, 5 for "Seven", and 0 for an id the table lacks.
    EXPECT_EQ(s.LoadString(res, 7), 5);
    EXPECT_EQ(s.Str(), u"Seven");
    EXPECT_EQ(s.LoadString(res, 8), 0);
}

TEST(KStr, SystemMessages) {
    KStr s;
    s.FromHResult(2);
    // System texts keep their trailing CR LF.
    EXPECT_EQ(s.Str(), u"The system cannot find the file specified.\r\n");
    s.FromHResult(0);
    EXPECT_EQ(s.Str(), u"The operation completed successfully.\r\n");
    // Shown as lower-case hex with a 0x prefix.
    s.FromHResult(static_cast<LONG>(0x8123ABCDu));
    EXPECT_EQ(s.Str(), u"0x8123abcd");
    s.FromHResult(0x1234);  // a Win32 number without text: shown as given
    EXPECT_EQ(s.Str(), u"0x1234");
}

TEST(KLock, ReentrantForItsOwner) {
    plat::Mutex m;
    {
        // The same thread locks m twice, through the reference and the pointer constructor;
        // TryLock succeeding afterwards shows both guards released it.
        KLock outer(m);
        KLock inner(&m);
    }
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
}

TEST(DirUtils, CreatesEveryMissingLevelAndRefusesAFileOnTheWay) {
    char tmpl[] = "/tmp/tq-dir-XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder, so root starts empty.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::u16string root = plat::ToUtf16(tmpl);
    std::u16string deep = root + u"/one/two/three";
    EXPECT_TRUE(dirUtils::createDirRecursive(deep));
    EXPECT_TRUE(plat::IsDirectory(deep));
    EXPECT_TRUE(dirUtils::createDirRecursive(deep));        // over an existing path
    EXPECT_TRUE(dirUtils::createDirRecursive(deep + u"/")); // trailing separator
    plat::File f;
    ASSERT_TRUE(f.Open(root + u"/file", plat::FileAccess::Write, plat::FileCreation::CreateAlways));
    f.Close();
    // A regular file in the path can't become a folder, so the call must fail.
    EXPECT_FALSE(dirUtils::createDirRecursive(root + u"/file/below"));
    plat::DeleteFolderRecursive(root);
}

// The daemon and the settings dialog may probe one folder at the same moment;
// neither may find the other's probe in its way, and nothing stays behind.
TEST(DirUtils, ProbesOfOneFolderAtOnceAllSucceed) {
    char tmpl[] = "/tmp/tq-probe-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::u16string root = plat::ToUtf16(tmpl);
    // Each thread counts its own failures in its own slot, so no two threads write the same
    // counter.
    std::vector<int> faults(8, 0);
    std::vector<std::thread> threads;
    for (int& count : faults)
        threads.emplace_back([&root, &count] {
            for (int i = 0; i < 300; ++i)
                if (dirUtils::probeFolder(root, u".probe").fault != dirUtils::FolderFault::kNone) ++count;
        });
    for (std::thread& t : threads) t.join();
    for (int count : faults) EXPECT_EQ(0, count);
    std::vector<plat::DirEntry> left;
    // Every probe must remove what it made, so the folder is empty after all 2400 probes.
    ASSERT_TRUE(plat::ListDirectory(root + u"/", &left));
    EXPECT_TRUE(left.empty());
    plat::DeleteFolderRecursive(root);
}

TEST(DirUtils, AppDataDirIsTheProductFolder) {
    char tmpl[] = "/tmp/tq-data-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    ::setenv("TONQUIL_DATA_DIR", tmpl, 1);
    // The environment variable sets the base folder; the result adds the product folder and a
    // trailing separator.
    EXPECT_EQ(GetAppDataDir().Str(), plat::ToUtf16(tmpl) + u"/Tonquil/");
    ::unsetenv("TONQUIL_DATA_DIR");
    plat::DeleteFolderRecursive(plat::ToUtf16(tmpl));
}

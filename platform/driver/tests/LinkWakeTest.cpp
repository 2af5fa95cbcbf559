/*
 * Tests the wake handshake between a driver and a service that share one section: the service
 * stores in it how many unread bytes it waits for, and the driver, on publishing a write offset,
 * raises the wake word and clears that wish only when the unread span reaches it. Link maps the
 * section twice, so each write from one view is checked through the other. The waiting tests run
 * WaitForUnread on a second thread and must see its wish in the section before the driver
 * publishes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/driver/DriverProtocol.h"
#include "platform/driver/LinkWake.h"
#include "platform/driver/SharedSection.h"

namespace {

using namespace plat::drv;

// Two views of one section, as the driver and the service have them.
struct Link {
    std::unique_ptr<SharedSection> section = SharedSection::CreateSealed(kSectionName, SECTION_SIZE_BYTE);
    BYTE* driver = static_cast<BYTE*>(section->Map(0, SECTION_SIZE_BYTE, true));
    BYTE* service = static_cast<BYTE*>(section->Map(0, SECTION_SIZE_BYTE, true));
    // Members are destroyed after this body runs, so both views are unmapped before the section
    // itself goes.
    ~Link() {
        SharedSection::Unmap(driver, SECTION_SIZE_BYTE);
        SharedSection::Unmap(service, SECTION_SIZE_BYTE);
    }
    DWORD Raised() const { return LoadWord(service, LINK_WAKE_POS); }
};

// Waits for a condition another thread brings about; the deadline only ends a test that failed.
template <class Cond>
bool Eventually(Cond cond) {
    // Yields between checks and looks once more after the deadline, so a condition met right at
    // the end still counts.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;)
        if (cond()) return true;
        else std::this_thread::yield();
    return cond();
}

// Unread bytes are write minus read, taken round the ring: R - 4000 and 2000 give 4000 + 2000 =
// 6000, at least 5760, so a wake; with 1000 they give 5000, so none. A want of 0 never wakes.
TEST(LinkWake, TheDriverWakesOnlyAReaderWhoseWishTheRecordFulfils) {
    constexpr DWORD R = RING_SIZE_BYTE;
    struct Case {
        const char* what;
        DWORD read, write, want;
        bool woken;
    } cases[] = {
        {"nobody waits", 0, 9000, 0, false},
        {"not enough yet", 0, 4104, 5760, false},
        {"exactly enough", 100, 5860, 5760, true},
        {"more than enough", 0, 8208, 5760, true},
        {"enough across the ring end", R - 4000, 2000, 5760, true},
        {"not enough across the ring end", R - 4000, 1000, 5760, false},
        {"a read offset at the ring end counts as its start", R, 6000, 5760, true},
        {"offsets out of range never wake", R + 8, 6000, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh section per case, so no wake word or wish left by an earlier case decides this
        // one.
        Link link;
        ASSERT_NE(nullptr, link.driver);
        StoreWord(link.service, READ_OFFSET_POS, c.read);
        StoreWord(link.service, LINK_WANT_POS, c.want);
        // The read offset and the wish are stored first because publishing the write offset is
        // when the driver decides on the wake.
        PublishWriteOffset(link.driver, c.write);
        EXPECT_EQ(c.write, LoadWord(link.service, WRITE_OFFSET_POS));
        EXPECT_EQ(c.woken ? 1u : 0u, link.Raised());
        // A wish is fulfilled once: the driver takes it back as it wakes the reader.
        EXPECT_EQ(c.woken ? 0u : c.want, LoadWord(link.service, LINK_WANT_POS));
    }
}

TEST(LinkWake, AWaitEndsWhenTheDriverBringsEnoughAndTakesItsWishBack) {
    Link link;
    ASSERT_NE(nullptr, link.driver);
    plat::Event stop{plat::Event::Reset::Manual};
    auto waited = std::async(std::launch::async, [&] { return WaitForUnread(link.service, 5760, 60000, stop); });
    // Publishing before the wish is in the section would test an immediate return instead of a
    // wake.
    ASSERT_TRUE(Eventually([&] { return LoadWord(link.driver, LINK_WANT_POS) == 5760; }));
    // 4104 unread bytes are fewer than the 5760 wanted, so the wake word must stay 0.
    PublishWriteOffset(link.driver, 4104);  // one record: not yet
    EXPECT_EQ(0u, link.Raised());
    PublishWriteOffset(link.driver, 8208);
    EXPECT_EQ(static_cast<DWORD>(plat::WAIT_OBJECT_0), waited.get());
    EXPECT_EQ(0u, LoadWord(link.service, LINK_WANT_POS));
}

TEST(LinkWake, AWaitEndsAtOnceWhenTheBytesAreThereOrTheReaderIsStopped) {
    Link link;
    ASSERT_NE(nullptr, link.driver);
    plat::Event stop{plat::Event::Reset::Manual};
    PublishWriteOffset(link.driver, 6000);
    // With a limit of a minute, only a wait that never began returns here in time to pass.
    EXPECT_EQ(static_cast<DWORD>(plat::WAIT_OBJECT_0), WaitForUnread(link.service, 5760, 60000, stop));
    stop.Set();
    // 9000 unread bytes are not there, so only the already set stop event can end this wait at
    // once.
    EXPECT_EQ(static_cast<DWORD>(plat::WAIT_OBJECT_0), WaitForUnread(link.service, 9000, 60000, stop));
    EXPECT_EQ(0u, LoadWord(link.service, LINK_WANT_POS));
}

TEST(LinkWake, TheServiceEndsAWaitItselfAndAWaitNobodyEndsRunsOut) {
    Link link;
    ASSERT_NE(nullptr, link.driver);
    plat::Event stop{plat::Event::Reset::Manual};
    auto waited = std::async(std::launch::async, [&] { return WaitForUnread(link.service, 5760, 60000, stop); });
    ASSERT_TRUE(Eventually([&] { return LoadWord(link.driver, LINK_WANT_POS) != 0; }));
    stop.Set();
    InterruptWait(link.service);
    EXPECT_EQ(static_cast<DWORD>(plat::WAIT_OBJECT_0), waited.get());

    plat::Event never{plat::Event::Reset::Manual};
    // With a limit of 1 ms and an event nobody sets, the wait can only run out.
    EXPECT_EQ(static_cast<DWORD>(plat::WAIT_TIMEOUT), WaitForUnread(link.service, 5760, 1, never));
    // A wait that runs out takes its wish back as well, so the driver does not wake a reader that
    // has gone.
    EXPECT_EQ(0u, LoadWord(link.service, LINK_WANT_POS));
}

}  // namespace

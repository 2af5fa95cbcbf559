// The recording of "Tonquil Audio Device" against a sound server of its own.
#include <gtest/gtest.h>

#include <thread>

#include "driver/PulseMonitorSource.h"
#include "driver/tests/PrivateSoundServer.h"
#include "platform/core/Sync.h"

namespace {

TEST(PulseMonitorSource, ASourceOpenedBeforeTheServerAnswersRecordsOnceItDoes) {
    PrivateSoundServer server;  // named, not started yet
    PulseMonitorSource source;
    std::string error;
    // The link is opened while the server is away (it starts later, or restarts).
    ASSERT_TRUE(source.Open(&error)) << error;
    if (!server.Start()) GTEST_SKIP() << "no private sound server could be started";

    plat::Event stop{plat::Event::Reset::Manual};
    plat::Event done{plat::Event::Reset::Manual};
    // Only a hang is cut short.
    std::thread watchdog([&] {
        if (done.Wait(60000) != plat::WAIT_OBJECT_0) stop.Set();
    });
    std::vector<BYTE> chunk;
    const auto result = source.Read(&chunk, stop, &error);
    done.Set();
    watchdog.join();
    EXPECT_EQ(AudioSource::ReadResult::Data, result) << error;
    EXPECT_EQ(PulseMonitorSource::kChunkBytes, chunk.size());
    source.Close();
}

}  // namespace

// The driver stand-in's client of the sound server against a server of its
// own, which the test stalls (SIGSTOP) and lets go on (SIGCONT).
#include <gtest/gtest.h>

#include <string>

#include "driver/PulseAdmin.h"
#include "driver/tests/PrivateSoundServer.h"

namespace {

TEST(PulseAdminStalledServer, AnAnswerThatCameTooLateIsNotTakenForTheNextOne) {
    PrivateSoundServer server;
    if (!server.Start()) GTEST_SKIP() << "no private sound server could be started";
    PulseAdmin admin;
    ASSERT_TRUE(admin.Connect("tonquil-test")) << admin.Error();
    PulseAdmin::Sink sink;
    server.Signal(SIGSTOP);
    EXPECT_FALSE(admin.FindSink("Speakers", &sink)) << "a stopped server answered";
    server.Signal(SIGCONT);
    // The server answers the listing that was given up, then gets a new output.
    ASSERT_EQ(0, PrivateSoundServer::Shell("pactl load-module module-null-sink sink_name=late "
                                           "sink_properties=device.description=Late >/dev/null"));
    ASSERT_TRUE(admin.FindSink("Late", &sink)) << admin.Error();
    EXPECT_EQ("late", sink.name);
    std::string name;
    EXPECT_TRUE(admin.DefaultSinkName(&name)) << admin.Error();
    EXPECT_EQ("speakers", name);
}

}  // namespace

// The driver stand-in's client of the sound server against a server of its
// own, which the test stalls (SIGSTOP) and lets go on (SIGCONT).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "driver/PulseAdmin.h"
#include "platform/driver/tests/TempRuntimeDir.h"

namespace {

int Shell(const std::string& command) { return std::system(command.c_str()); }

class PulseAdminStalledServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        if (Shell("bash " TONQUIL_SOUND_SERVER_SCRIPT " start " + dir.Path() + " >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no private sound server could be started";
        started = true;
        std::ifstream in(dir.Path() + "/sound.pids");
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        ASSERT_FALSE(pids.empty());
        const char* old = std::getenv("PULSE_SERVER");
        if (old) oldServer = old;
        ::setenv("PULSE_SERVER", ("unix:" + dir.Path() + "/pulse.sock").c_str(), 1);
    }
    void TearDown() override {
        if (!started) return;
        Signal(SIGCONT);
        Shell("bash " TONQUIL_SOUND_SERVER_SCRIPT " stop " + dir.Path() + " >/dev/null 2>&1");
        if (oldServer.empty()) ::unsetenv("PULSE_SERVER");
        else ::setenv("PULSE_SERVER", oldServer.c_str(), 1);
    }
    void Signal(int signal) {
        for (pid_t pid : pids) ::kill(pid, signal);
    }

    TempRuntimeDir dir;
    bool started = false;
    std::vector<pid_t> pids;
    std::string oldServer;
};

TEST_F(PulseAdminStalledServer, AnAnswerThatCameTooLateIsNotTakenForTheNextOne) {
    PulseAdmin admin;
    ASSERT_TRUE(admin.Connect("tonquil-test")) << admin.Error();
    PulseAdmin::Sink sink;
    Signal(SIGSTOP);
    EXPECT_FALSE(admin.FindSink("Speakers", &sink)) << "a stopped server answered";
    Signal(SIGCONT);
    // The server answers the listing that was given up, then gets a new output.
    ASSERT_EQ(0, Shell("pactl load-module module-null-sink sink_name=late "
                     "sink_properties=device.description=Late >/dev/null"));
    ASSERT_TRUE(admin.FindSink("Late", &sink)) << admin.Error();
    EXPECT_EQ("late", sink.name);
    std::string name;
    EXPECT_TRUE(admin.DefaultSinkName(&name)) << admin.Error();
    EXPECT_EQ("speakers", name);
}

}  // namespace

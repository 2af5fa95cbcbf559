#pragma once
// A sound server of a test's own (scripts/sound-server, the server of
// $TONQUIL_SOUND_SERVER), which the test may start late, stall (SIGSTOP) and
// let go on, without disturbing the tests that share the environment's
// server. PULSE_SERVER names it for as long as the object lives.
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/driver/tests/TempRuntimeDir.h"

class PrivateSoundServer {
public:
    PrivateSoundServer() {
        const char* old = std::getenv("PULSE_SERVER");
        if (old) m_oldServer = old;
        m_hadServer = old != nullptr;
        if (!m_dir.Path().empty()) ::setenv("PULSE_SERVER", ("unix:" + m_dir.Path() + "/pulse.sock").c_str(), 1);
    }
    ~PrivateSoundServer() {
        if (m_started) {
            Signal(SIGCONT);
            Shell("bash " TONQUIL_SOUND_SERVER_SCRIPT " stop " + m_dir.Path() + " >/dev/null 2>&1");
        }
        if (m_hadServer) ::setenv("PULSE_SERVER", m_oldServer.c_str(), 1);
        else ::unsetenv("PULSE_SERVER");
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Starts the server and waits (bounded) until it answers; false when it
    // cannot start here (the test skips).
    bool Start() {
        if (m_dir.Path().empty() ||
            Shell("bash " TONQUIL_SOUND_SERVER_SCRIPT " start " + m_dir.Path() + " >/dev/null 2>&1") != 0)
            return false;
        m_started = true;
        std::ifstream in(m_dir.Path() + "/sound.pids");
        for (pid_t pid = 0; in >> pid;) m_pids.push_back(pid);
        return !m_pids.empty();
    }
    // Sends a signal to every process of the server.
    void Signal(int signal) {
        for (pid_t pid : m_pids) ::kill(pid, signal);
    }
    static int Shell(const std::string& command) { return std::system(command.c_str()); }

private:
    TempRuntimeDir m_dir;
    bool m_started = false;
    std::vector<pid_t> m_pids;
    std::string m_oldServer;
    bool m_hadServer = false;
};

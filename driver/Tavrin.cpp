// Tavrin: installs or removes the output "Tonquil Audio Device" on the sound
// server. /install creates it (once) and makes it the default output;
// /uninstall removes it and, when ours was the default, makes the output that
// was the default before the install the default again. /install also registers the driver stand-in as this
// user's service (the user unit tonquil-audio-driver.service, enabled when a
// user service manager runs); /uninstall removes that too.
// Exit code 0 on success, 1 on failure, 2 on bad usage.
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "driver/PulseAdmin.h"
#include "driver/TonquilSink.h"
#include "platform/core/Text.h"
#include "platform/fs/File.h"
#include "platform/service/ProgramInfo.h"
#include "platform/service/UserUnits.h"

namespace {

using tonquil_sink::kDescription;

constexpr const char* kUsage =
    "usage: Tavrin /install | /uninstall\n"
    "Installs or removes the output \"Tonquil Audio Device\" on the sound server.\n"
    "  /install    create the output (once), make it the default output and register the\n"
    "              driver stand-in as this user's service tonquil-audio-driver.service\n"
    "  /uninstall  remove the output and that service; the output that was the default before\n"
    "              the install is the default again\n"
    "  -h, --help  print this text;  --version  print the version\n"
    "Exit status 0 on success, 1 on failure, 2 on bad usage.\n";

int Fail(const std::string& text) {
    std::fprintf(stderr, "Tavrin: %s\n", text.c_str());
    return 1;
}

// Where the install keeps the output that was the default before it made ours
// the default, so that the uninstall gives the user's choice back instead of
// leaving the server to pick any output; empty when this user has no state
// folder.
std::string PreviousDefaultPath() {
    const std::string dir = plat::UserStateHome();
    return dir.empty() || dir[0] != '/' ? std::string() : dir + "/Tonquil/default-output-before-install";
}

std::string RememberedDefault() {
    const std::string path = PreviousDefaultPath();
    std::string name;
    if (path.empty()) return name;
    std::ifstream file(path);
    std::getline(file, name);
    return name;
}

int Install(PulseAdmin& server) {
    std::string before;
    if (!server.DefaultSinkName(&before)) return Fail(server.Error());
    PulseAdmin::Sink sink;
    if (!tonquil_sink::Create(server, true, &sink)) return Fail(server.Error());
    // An install over an install (ours the default already) keeps the first one's record.
    if (!before.empty() && before != sink.name) {
        const std::string path = PreviousDefaultPath();
        if (path.empty() || !plat::svc::WriteFileAtomically(path, before + "\n"))
            std::fprintf(stderr, "Tavrin: the default output until now, %s, could not be noted in %s: the uninstall "
                                 "cannot give it back\n", before.c_str(), path.empty() ? "a state folder" : path.c_str());
    }
    std::printf("Tavrin: \"%s\" (%s) is installed and is the default output\n", kDescription, sink.name.c_str());
    return 0;
}

int Uninstall(PulseAdmin& server) {
    PulseAdmin::Sink sink;
    bool present = false;
    if (!tonquil_sink::Find(server, &sink, &present)) return Fail(server.Error());
    const std::string previous = RememberedDefault();
    const std::string path = PreviousDefaultPath();
    if (!present) {
        if (!path.empty()) plat::svc::RemoveOwnFile(path);
        std::printf("Tavrin: \"%s\" is not installed\n", kDescription);
        return 0;
    }
    if (sink.ownerModule == static_cast<uint32_t>(-1)) return Fail("the output belongs to no module and cannot be removed");
    std::string current;
    if (!server.DefaultSinkName(&current)) return Fail(server.Error());
    if (!server.UnloadModule(sink.ownerModule)) return Fail(server.Error());
    std::printf("Tavrin: \"%s\" is removed\n", kDescription);
    // Only while ours is the default: a default the user chose since stays.
    if (current == sink.name && !previous.empty()) {
        std::vector<PulseAdmin::Sink> sinks;
        bool there = false;
        if (!server.ListSinks(&sinks)) return Fail(server.Error());
        for (const auto& s : sinks) there = there || s.name == previous;
        if (!there) {
            std::printf("Tavrin: the default output before the install, %s, is gone: the sound server chose another\n",
                        previous.c_str());
        } else if (!server.SetDefaultSink(previous)) {
            return Fail("the default output before the install, " + previous + ", could not be made the default again: " +
                        server.Error());
        } else {
            std::printf("Tavrin: %s is the default output again\n", previous.c_str());
        }
    }
    if (!path.empty() && !plat::svc::RemoveOwnFile(path)) std::fprintf(stderr, "Tavrin: %s could not be removed\n", path.c_str());
    return 0;
}

using tonquil_sink::kUnitName;
using tonquil_sink::UnitPath;

int InstallUnit() {
    const std::string path = UnitPath();
    if (path.empty()) return Fail("no data folder for this user (set HOME or XDG_DATA_HOME)");
    plat::svc::UserUnit unit;
    unit.description = std::string("Stand-in for the driver of \"") + kDescription + "\"";
    unit.type = "simple";
    unit.exec = {plat::ToUtf8(plat::GetModuleDir()) + "tonquil-audio-driver"};
    unit.restart = "on-failure";
    if (!plat::svc::WriteFileAtomically(path, plat::svc::UserUnitText(unit))) return Fail(path + " could not be written");
    if (plat::svc::UserManagerAnswers()) {
        plat::svc::UserSystemctl({"daemon-reload"});
        if (FAILED(plat::svc::UserSystemctl({"enable", "--now", kUnitName}))) return Fail(std::string(kUnitName) + " could not be started");
    }
    return 0;
}

int UninstallUnit() {
    const std::string path = UnitPath();
    if (path.empty()) return 0;
    if (plat::svc::UserManagerAnswers()) plat::svc::UserSystemctl({"disable", "--now", kUnitName});
    if (!plat::svc::RemoveOwnFile(path)) return Fail(path + " could not be removed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (plat::svc::AnswerInfoSwitches(argc, argv, "Tavrin", kUsage)) return 0;
    bool install = argc == 2 && strcasecmp(argv[1], "/install") == 0;
    bool uninstall = argc == 2 && strcasecmp(argv[1], "/uninstall") == 0;
    if (!install && !uninstall) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    PulseAdmin server;
    if (!server.Connect("Tavrin")) return Fail(server.Error());
    int rc = install ? Install(server) : Uninstall(server);
    if (rc != 0) return rc;
    return install ? InstallUnit() : UninstallUnit();
}

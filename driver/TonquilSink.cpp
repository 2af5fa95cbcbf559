#include "driver/TonquilSink.h"

#include "platform/service/UserUnits.h"

namespace tonquil_sink {

namespace {

// The first output that `matches` picks; false only when the server cannot
// be asked.
template <class Match>
bool FindSink(PulseAdmin& server, Match matches, PulseAdmin::Sink* sink, bool* found) {
    std::vector<PulseAdmin::Sink> sinks;
    if (!server.ListSinks(&sinks)) return false;
    *found = false;
    for (const auto& s : sinks) {
        if (matches(s)) {
            *sink = s;
            *found = true;
            break;
        }
    }
    return true;
}

// Whether another output holds the name the installer gives its output (and
// what that one is called); false only when the server cannot be asked.
bool NameTaken(PulseAdmin& server, std::string* description, bool* taken) {
    PulseAdmin::Sink other;
    if (!FindSink(server, [](const PulseAdmin::Sink& s) { return s.name == kName; }, &other, taken)) return false;
    if (*taken) *description = other.description;
    return true;
}

}  // namespace

std::string UnitPath() {
    const std::string dir = plat::svc::UserUnitDir();
    return dir.empty() ? dir : dir + "/" + kUnitName;
}

bool Find(PulseAdmin& server, PulseAdmin::Sink* sink, bool* present) {
    // By its description, as the driver finds it: an output of the user's
    // own that only happens to have the name is not ours to take or remove.
    return FindSink(server, [](const PulseAdmin::Sink& s) { return s.description == kDescription; }, sink, present);
}

bool Create(PulseAdmin& server, bool makeDefault, PulseAdmin::Sink* sink) {
    bool present = false;
    if (!Find(server, sink, &present)) return false;
    if (!present) {
        std::string other;
        bool taken = false;
        if (!NameTaken(server, &other, &taken)) return false;
        if (taken)
            return server.Fail(std::string("the sound server already has an output named \"") + kName + "\" (\"" + other +
                               "\") that is not \"" + kDescription + "\"; it is left as it is");
        uint32_t module = 0;
        // The quotes as both servers read them: PipeWire's server splits a
        // single-quoted list at its spaces.
        const std::string args = std::string("sink_name=") + kName +
                                 " rate=48000 sink_properties=\"device.description='" + kDescription + "'\"";
        if (!server.LoadModule("module-null-sink", args, &module)) return false;
        if (!Find(server, sink, &present)) return false;
        if (!present) return server.Fail("the output did not appear");
    }
    return !makeDefault || server.SetDefaultSink(sink->name);
}

}  // namespace tonquil_sink

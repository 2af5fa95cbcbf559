/*
 * Lists a sound server's sinks or sources and maps the GUIDs it hands out back to device names, so
 * that a device can later be opened by GUID. List opens a connection of its own, asks for the
 * server's defaults, runs the listing until its last entry comes, puts the default device first
 * and records each GUID's name in m_names, one map for playback and one for capture. Enumerate and
 * NameOf both go through List; Open turns a GUID into a name and makes a PulseDevice for it.
 */
#include "platform/sound/PulseSoundSystem.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

#include "platform/core/LastError.h"
#include "platform/core/Text.h"
#include "platform/sound/PulseConnection.h"
#include "platform/sound/PulseDevice.h"
#include "platform/sound/SoundDeviceId.h"

namespace plat {

namespace {

// Each step of a listing (connect, server info, the list itself) gets this limit on its own.
constexpr DWORD kListTimeoutMs = 3000;

struct Listing {
    std::vector<PulseSoundSystem::DeviceInfo>* devices;
    bool done = false;
    bool failed = false;
};

// A missing description falls back to the name, so a device's GUID stays the same as long as its
// name and description do.
void Add(Listing* l, const char* name, const char* description) {
    PulseSoundSystem::DeviceInfo d;
    d.name = name ? name : "";
    d.description = ToUtf16(description ? description : d.name.c_str());
    d.guid = StableDeviceGuid(d.name, d.description);
    l->devices->push_back(std::move(d));
}

// One entry of a sink or source listing (Info: pa_sink_info, pa_source_info).
template <class Info>
void OnDevice(pa_context*, const Info* info, int eol, void* user) {
    auto* l = static_cast<Listing*>(user);
    // A nonzero eol marks the end of the list, with no entry; a negative one means the server
    // failed the listing.
    if (eol) {
        l->done = true;
        l->failed = eol < 0;
        return;
    }
    Add(l, info->name, info->description);
}

}  // namespace

HRESULT PulseSoundSystem::List(bool capture, std::vector<DeviceInfo>* devices) {
    devices->clear();
    PulseConnection connection;
    HRESULT hr = connection.Connect("Tonquil", kListTimeoutMs);
    if (FAILED(hr)) return hr;
    PulseServerInfo server;
    if (FAILED(hr = connection.QueryServerInfo(&server, kListTimeoutMs))) return hr;
    Listing listing{devices};
    pa_operation* op = capture
                           ? pa_context_get_source_info_list(connection.Context(), &OnDevice<pa_source_info>, &listing)
                           : pa_context_get_sink_info_list(connection.Context(), &OnDevice<pa_sink_info>, &listing);
    // Without an operation the request was never sent, and the loop is not run.
    bool finished = op && connection.RunUntil([&] { return listing.done; }, kListTimeoutMs);
    if (op) {
        // An unfinished operation is cancelled so that its callback can no longer write into the
        // listing on this stack.
        if (!finished) pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (!finished || listing.failed) {
        devices->clear();
        // A timeout is reported only when the request went out and got no end; anything else reads
        // as no device.
        SetLastError(finished || !op ? ERROR_DEV_NOT_EXIST : ERROR_TIMEOUT);
        return DSERR_NODRIVER;
    }
    // The servers list their devices in orders of their own (by index, by
    // object serial): the one the user chose as the default leads, so that
    // the first device is the default one on every server.
    const std::string& wanted = capture ? server.defaultSource : server.defaultSink;
    // The other devices keep the server's order: with b the default, a, b, c becomes b, a, c. With
    // no default set, nothing moves.
    std::stable_partition(devices->begin(), devices->end(),
                          [&wanted](const DeviceInfo& d) { return !wanted.empty() && d.name == wanted; });
    std::lock_guard<std::mutex> g(m_lock);
    // Entries are only added or overwritten, never removed, so a GUID listed once can still be
    // resolved after its device is gone.
    for (const DeviceInfo& d : *devices) m_names[capture ? 1 : 0][d.guid] = d.name;
    return S_OK;
}

HRESULT PulseSoundSystem::Enumerate(bool capture, SoundEnumCallback callback, void* context) {
    if (!callback) return E_POINTER;
    std::vector<DeviceInfo> devices;
    HRESULT hr = List(capture, &devices);
    if (FAILED(hr)) return hr;
    const char16_t* primary = capture ? u"Primary Sound Capture Driver" : u"Primary Sound Driver";
    // The first entry has no GUID and an empty module: it stands for the default device. A false
    // return ends the enumeration early.
    if (!callback(nullptr, primary, u"", context)) return S_OK;
    for (const DeviceInfo& d : devices) {
        GUID guid = d.guid;
        std::u16string module = ToUtf16(d.name);
        if (!callback(&guid, d.description.c_str(), module.c_str(), context)) break;
    }
    return S_OK;
}

HRESULT PulseSoundSystem::EnumeratePlayback(SoundEnumCallback callback, void* context) {
    return Enumerate(false, callback, context);
}

HRESULT PulseSoundSystem::EnumerateCapture(SoundEnumCallback callback, void* context) {
    return Enumerate(true, callback, context);
}

HRESULT PulseSoundSystem::NameOf(const GUID& guid, bool capture, std::string* name) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto& names = m_names[capture ? 1 : 0];
        auto it = names.find(guid);
        if (it != names.end()) {
            *name = it->second;
            return S_OK;
        }
    }
    // Not seen yet: ask the server again.
    std::vector<DeviceInfo> devices;
    HRESULT hr = List(capture, &devices);
    if (FAILED(hr)) return hr;
    for (const DeviceInfo& d : devices) {
        if (d.guid == guid) {
            *name = d.name;
            return S_OK;
        }
    }
    SetLastError(ERROR_DEV_NOT_EXIST);
    return DSERR_NODRIVER;
}

template <class Device>
HRESULT PulseSoundSystem::Open(const GUID* guid, bool capture, std::shared_ptr<Device>* ppDevice) {
    if (!ppDevice) return E_POINTER;
    ppDevice->reset();
    std::string name;
    // No GUID leaves the name empty, which opens the server's default device.
    if (guid) {
        HRESULT hr = NameOf(*guid, capture, &name);
        if (FAILED(hr)) return hr;
    }
    *ppDevice = std::make_shared<PulseDevice>(name, capture);
    return S_OK;
}

HRESULT PulseSoundSystem::CreatePlaybackDevice(const GUID* guid, std::shared_ptr<SoundPlaybackDevice>* ppDevice) {
    return Open(guid, false, ppDevice);
}

HRESULT PulseSoundSystem::CreateCaptureDevice(const GUID* guid, std::shared_ptr<SoundCaptureDevice>* ppDevice) {
    return Open(guid, true, ppDevice);
}

}  // namespace plat

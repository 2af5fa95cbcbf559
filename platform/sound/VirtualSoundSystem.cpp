/*
 * Holds the virtual devices and a weak list of the buffers the clock moves. Each added device gets
 * a generated name, a GUID derived from it and its description, the shared fault plan, and a
 * callback that registers its buffers here through a weak reference. AdvanceUs, called by the
 * owner or by the ticker thread in real-time mode, ticks every live buffer. Enumerate and the
 * Create methods serve the SoundSystem interface, each asking the fault plan before doing
 * anything.
 */
#include "platform/sound/VirtualSoundSystem.h"

#include <chrono>
#include <string>

#include "platform/core/Text.h"
#include "platform/sound/SoundDeviceId.h"
#include "platform/sound/VirtualDevice.h"

namespace plat {

std::shared_ptr<VirtualSoundSystem> VirtualSoundSystem::Create(ClockMode mode) {
    auto system = std::make_shared<VirtualSoundSystem>(Token{}, mode);
    if (mode == ClockMode::RealTime) {
        VirtualSoundSystem* self = system.get();
        // The thread holds a raw pointer; the destructor stops and joins it before members go
        // away. If the thread cannot start, Create returns null and the system is released.
        if (!system->m_ticker.Start([self] { return self->TickerLoop(); }, "sound-ticker")) return nullptr;
    }
    return system;
}

VirtualSoundSystem::VirtualSoundSystem(Token, ClockMode mode) : m_mode(mode) {}

VirtualSoundSystem::~VirtualSoundSystem() {
    // Signal first, then join: the loop sees the event at its next wait and returns.
    m_stopTicker.Set();
    m_ticker.Join();
}

HRESULT VirtualSoundSystem::TickerLoop() {
    using Steady = std::chrono::steady_clock;
    auto last = Steady::now();
    // Each turn waits up to 2 ms for the stop event and advances by the measured steady-clock
    // time, so real elapsed time rather than the nominal 2 ms moves the buffers; a zero interval
    // is skipped.
    while (m_stopTicker.Wait(2) == WAIT_TIMEOUT) {
        auto now = Steady::now();
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
        last = now;
        if (us > 0) AdvanceUs(static_cast<uint64_t>(us));
    }
    return S_OK;
}

GUID VirtualSoundSystem::AddDevice(const std::u16string& description, bool capture, SoundGenerator generator) {
    std::lock_guard<std::mutex> g(m_lock);
    // One counter serves both kinds, e.g. an output then an input give virtual.output.1 and
    // virtual.input.2, so names do not repeat, even after a removal.
    std::string name = std::string(capture ? "virtual.input." : "virtual.output.") + std::to_string(++m_added);
    GUID guid = StableDeviceGuid(name, description);
    // The registration callback holds only a weak reference, so a device or buffer outliving the
    // system registers nothing and keeps nothing alive.
    std::weak_ptr<VirtualSoundSystem> weak = weak_from_this();
    auto device = std::make_shared<VirtualDevice>(guid, description, ToUtf16(name), capture, m_faults,
                                                  [weak](std::weak_ptr<VirtualTickable> buffer) {
                                                      if (auto system = weak.lock()) system->Register(std::move(buffer));
                                                  });
    // Only an input keeps a generator; an output's empty one is dropped.
    if (capture) device->SetGenerator(std::move(generator));
    m_devices.push_back(std::move(device));
    return guid;
}

GUID VirtualSoundSystem::AddPlaybackDevice(const std::u16string& description) {
    return AddDevice(description, false, {});
}

GUID VirtualSoundSystem::AddCaptureDevice(const std::u16string& description, SoundGenerator generator) {
    return AddDevice(description, true, std::move(generator));
}

std::shared_ptr<VirtualDevice> VirtualSoundSystem::Find(const GUID* guid, bool capture) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& d : m_devices) {
        // Gone devices are skipped; a null GUID picks the first listed device of the kind, the
        // earliest added.
        if (d->IsCapture() != capture || d->IsGone()) continue;
        if (!guid || d->Guid() == *guid) return d;
    }
    return nullptr;
}

bool VirtualSoundSystem::RemoveDevice(const GUID& guid) {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& d : m_devices) {
        if (d->Guid() == guid && !d->IsGone()) {
            // Removal only marks the device gone; it stays in m_devices, so WithDevice, Rendered
            // and Captured still reach it, and a second removal returns false.
            d->SetGone();
            return true;
        }
    }
    return false;
}

bool VirtualSoundSystem::WithDevice(const GUID& guid, const std::function<void(VirtualDevice&)>& action) {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& d : m_devices) {
        if (d->Guid() == guid) {
            // The action runs under the system mutex, which is not recursive, so it must not call
            // back into the system.
            action(*d);
            return true;
        }
    }
    return false;
}

bool VirtualSoundSystem::SetFrozen(const GUID& guid, bool frozen) {
    return WithDevice(guid, [&](VirtualDevice& d) { d.SetFrozen(frozen); });
}

bool VirtualSoundSystem::SetAheadMs(const GUID& guid, DWORD ms) {
    return WithDevice(guid, [&](VirtualDevice& d) { d.SetAheadMs(ms); });
}

bool VirtualSoundSystem::SetTakesAhead(const GUID& guid, bool takes) {
    return WithDevice(guid, [&](VirtualDevice& d) { d.SetTakesAhead(takes); });
}

bool VirtualSoundSystem::SetStepUs(const GUID& guid, uint64_t us) {
    return WithDevice(guid, [&](VirtualDevice& d) { d.SetStepUs(us); });
}

bool VirtualSoundSystem::SetLate(const GUID& guid, const VirtualLate& late) {
    // A pattern whose backlog outlasts the next late period is refused before any lookup, so it
    // gives false even for a known GUID.
    if (!late.Valid()) return false;
    return WithDevice(guid, [&](VirtualDevice& d) { d.SetLate(late); });
}

bool VirtualSoundSystem::SetGenerator(const GUID& guid, SoundGenerator generator) {
    return WithDevice(guid, [&](VirtualDevice& d) { d.SetGenerator(std::move(generator)); });
}

std::vector<uint8_t> VirtualSoundSystem::Rendered(const GUID& guid) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& d : m_devices)
        if (d->Guid() == guid) return d->Rendered();
    return {};
}

uint64_t VirtualSoundSystem::Captured(const GUID& guid) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& d : m_devices)
        if (d->Guid() == guid) return d->Captured();
    return 0;
}

void VirtualSoundSystem::ClearRendered(const GUID& guid) {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& d : m_devices)
        if (d->Guid() == guid) d->ClearRendered();
}

void VirtualSoundSystem::SetRenderedLimit(const GUID& guid, size_t maxBytes) {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& d : m_devices)
        if (d->Guid() == guid) d->SetRenderedLimit(maxBytes);
}

void VirtualSoundSystem::Register(std::weak_ptr<VirtualTickable> buffer) {
    std::lock_guard<std::mutex> g(m_lock);
    // Expired entries are pruned at each registration, so the list grows only with buffers still
    // alive.
    std::erase_if(m_buffers, [](const std::weak_ptr<VirtualTickable>& w) { return w.expired(); });
    m_buffers.push_back(std::move(buffer));
}

void VirtualSoundSystem::AdvanceUs(uint64_t us) {
    std::vector<std::shared_ptr<VirtualTickable>> live;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Locking each weak pointer keeps its buffer alive through its Tick even if the owner
        // drops it meanwhile.
        for (const auto& w : m_buffers)
            if (auto b = w.lock()) live.push_back(std::move(b));
    }
    // Buffers are ticked outside the system's lock: a buffer's own calls may
    // reach the system (fault plans) while it holds its lock.
    for (const auto& b : live) b->Tick(us);
}

size_t VirtualSoundSystem::LiveBufferCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (const auto& w : m_buffers)
        if (!w.expired()) ++n;
    return n;
}

HRESULT VirtualSoundSystem::Enumerate(bool capture, SoundEnumCallback callback, void* context) {
    if (!callback) return E_POINTER;
    // The fault is taken only after the null check, so a call refused with E_POINTER is not
    // counted.
    if (HRESULT hr = m_faults->Take(VirtualCall::Enumerate); FAILED(hr)) return hr;
    std::vector<std::shared_ptr<VirtualDevice>> devices;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The list is copied under the lock and the callback runs without it, so a callback may
        // call back into the system.
        for (const auto& d : m_devices)
            if (d->IsCapture() == capture && !d->IsGone()) devices.push_back(d);
    }
    const char16_t* primary = capture ? u"Primary Sound Capture Driver" : u"Primary Sound Driver";
    // The primary entry comes first with a null GUID; a false return from the callback ends the
    // listing, still with S_OK.
    if (!callback(nullptr, primary, u"", context)) return S_OK;
    for (const auto& d : devices) {
        GUID guid = d->Guid();  // the callback sees a copy that lives for the call only
        if (!callback(&guid, d->Description().c_str(), d->Module().c_str(), context)) break;
    }
    return S_OK;
}

HRESULT VirtualSoundSystem::EnumeratePlayback(SoundEnumCallback callback, void* context) {
    return Enumerate(false, callback, context);
}

HRESULT VirtualSoundSystem::EnumerateCapture(SoundEnumCallback callback, void* context) {
    return Enumerate(true, callback, context);
}

HRESULT VirtualSoundSystem::CreatePlaybackDevice(const GUID* guid, std::shared_ptr<SoundPlaybackDevice>* ppDevice) {
    if (!ppDevice) return E_POINTER;
    // The out pointer is cleared before the fault check, so a failed call leaves no earlier device
    // in it.
    ppDevice->reset();
    if (HRESULT hr = m_faults->Take(VirtualCall::CreateDevice); FAILED(hr)) return hr;
    auto device = Find(guid, false);
    // The same error for an unknown GUID and for a removed device.
    if (!device) return DSERR_NODRIVER;
    *ppDevice = device;
    return S_OK;
}

HRESULT VirtualSoundSystem::CreateCaptureDevice(const GUID* guid, std::shared_ptr<SoundCaptureDevice>* ppDevice) {
    if (!ppDevice) return E_POINTER;
    ppDevice->reset();
    if (HRESULT hr = m_faults->Take(VirtualCall::CreateDevice); FAILED(hr)) return hr;
    auto device = Find(guid, true);
    if (!device) return DSERR_NODRIVER;
    *ppDevice = device;
    return S_OK;
}

}  // namespace plat

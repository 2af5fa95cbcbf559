/*
 * A virtual sound device. It keeps a bounded tail of the bytes its outputs play, fills the bytes
 * its inputs deliver from a swappable generator, and creates buffers after checking for faults,
 * direction, presence, format and size. Each created buffer is handed to the registrar so the
 * virtual clock can tick it. One mutex guards the rendered bytes, the generator, the captured
 * count and the late periods.
 */
#include "platform/sound/VirtualDevice.h"

#include <cstring>

#include "platform/sound/SoundFormat.h"
#include "platform/sound/VirtualCaptureBuffer.h"
#include "platform/sound/VirtualPlaybackBuffer.h"

namespace plat {

VirtualDevice::VirtualDevice(GUID guid, std::u16string description, std::u16string module, bool capture,
                             std::shared_ptr<VirtualFaults> faults, Registrar registrar)
    : m_guid(guid),
      m_description(std::move(description)),
      m_module(std::move(module)),
      m_capture(capture),
      m_faults(std::move(faults)),
      m_registrar(std::move(registrar)),
      m_generator(SilenceGenerator()) {}

void VirtualDevice::AppendRendered(const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> g(m_lock);
    // A limit of 0 keeps nothing. A chunk longer than the limit keeps only its newest limit bytes.
    if (m_renderedLimit == 0) return;
    if (count > m_renderedLimit) {
        bytes += count - m_renderedLimit;
        count = m_renderedLimit;
    }
    // Drops the oldest bytes to make room: with a limit of 100, 80 held and 30 appended, 10 go and
    // 100 remain.
    size_t over = m_rendered.size() + count > m_renderedLimit ? m_rendered.size() + count - m_renderedLimit : 0;
    m_rendered.erase(m_rendered.begin(), m_rendered.begin() + static_cast<std::ptrdiff_t>(over));
    m_rendered.insert(m_rendered.end(), bytes, bytes + count);
}

std::vector<uint8_t> VirtualDevice::Rendered() const {
    std::lock_guard<std::mutex> g(m_lock);
    return std::vector<uint8_t>(m_rendered.begin(), m_rendered.end());
}

void VirtualDevice::ClearRendered() {
    std::lock_guard<std::mutex> g(m_lock);
    m_rendered.clear();
}

void VirtualDevice::SetRenderedLimit(size_t maxBytes) {
    std::lock_guard<std::mutex> g(m_lock);
    m_renderedLimit = maxBytes;
    if (m_rendered.size() > maxBytes)
        m_rendered.erase(m_rendered.begin(), m_rendered.begin() + static_cast<std::ptrdiff_t>(m_rendered.size() - maxBytes));
}

void VirtualDevice::SetGenerator(SoundGenerator generator) {
    std::lock_guard<std::mutex> g(m_lock);
    // An empty generator falls back to silence, so Generate always has one to call.
    m_generator = generator ? std::move(generator) : SilenceGenerator();
}

void VirtualDevice::Generate(uint8_t* to, DWORD bytes, uint64_t streamOffset) {
    std::lock_guard<std::mutex> g(m_lock);
    m_generator(to, bytes, streamOffset);
    // Counts every byte handed to a buffer, whatever the generator wrote.
    m_captured += bytes;
}

uint64_t VirtualDevice::Captured() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_captured;
}

VirtualLate VirtualDevice::Late() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_late;
}

void VirtualDevice::SetLate(const VirtualLate& late) {
    std::lock_guard<std::mutex> g(m_lock);
    m_late = late;
}

HRESULT VirtualDevice::SetCooperativeLevel(DWORD) { return m_faults->Take(VirtualCall::SetCooperativeLevel); }

HRESULT VirtualDevice::CreateSoundBuffer(const WaveFormat& format, DWORD dwBytes,
                                         std::shared_ptr<SoundPlaybackBuffer>* ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    // Clears the out pointer first, so every failure leaves it null.
    ppBuffer->reset();
    // An injected fault is checked before any real error, so it takes precedence.
    if (HRESULT hr = m_faults->Take(VirtualCall::CreateBuffer); FAILED(hr)) return hr;
    if (m_capture) return DSERR_INVALIDCALL;
    if (IsGone()) return DSERR_NODRIVER;
    if (!HasBufferGeometry(format)) return DSERR_BADFORMAT;
    // The size must be whole blocks and at least one: with a 4-byte block, 6 bytes is rejected.
    if (dwBytes < format.nBlockAlign || dwBytes % format.nBlockAlign != 0) return E_INVALIDARG;
    // shared_from_this requires that this device is itself owned by a shared_ptr.
    auto buffer = std::make_shared<VirtualPlaybackBuffer>(shared_from_this(), m_faults, format);
    if (!buffer->Allocate(dwBytes)) return E_OUTOFMEMORY;
    // Registers the buffer only once its memory is allocated, so the clock never ticks a buffer
    // without a ring.
    m_registrar(buffer);
    *ppBuffer = std::move(buffer);
    return S_OK;
}

HRESULT VirtualDevice::CreateCaptureBuffer(const WaveFormat& format, DWORD dwBytes,
                                           std::shared_ptr<SoundCaptureBuffer>* ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    ppBuffer->reset();
    if (HRESULT hr = m_faults->Take(VirtualCall::CreateBuffer); FAILED(hr)) return hr;
    if (!m_capture) return DSERR_INVALIDCALL;
    if (IsGone()) return DSERR_NODRIVER;
    if (!HasBufferGeometry(format)) return DSERR_BADFORMAT;
    if (dwBytes < format.nBlockAlign || dwBytes % format.nBlockAlign != 0) return E_INVALIDARG;
    // Uses the same checks as a playback buffer, with the direction reversed.
    auto buffer = std::make_shared<VirtualCaptureBuffer>(shared_from_this(), m_faults, format);
    if (!buffer->Allocate(dwBytes)) return E_OUTOFMEMORY;
    m_registrar(buffer);
    *ppBuffer = std::move(buffer);
    return S_OK;
}

}  // namespace plat

/*
 * Moves a virtual capture ring's cursor with the clock. Each Tick turns the time captured into
 * delivered microseconds using the device's late periods and step, turns those into a byte total,
 * and fills the ring from the device's generator with only the bytes beyond what was already
 * delivered. The new span is then passed to the notifier.
 */
#include "platform/sound/VirtualCaptureBuffer.h"

#include <algorithm>

#include "platform/sound/VirtualDevice.h"

namespace plat {

HRESULT VirtualCaptureBuffer::GetStatus(DWORD* pdwStatus) {
    if (!pdwStatus) return E_POINTER;
    if (HRESULT hr = m_faults->Take(VirtualCall::GetStatus); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> g(m_lock);
    *pdwStatus = m_running ? (DSCBSTATUS_CAPTURING | DSCBSTATUS_LOOPING) : 0;
    return S_OK;
}

HRESULT VirtualCaptureBuffer::GetCurrentPosition(DWORD* pdwCapture, DWORD* pdwRead) {
    if (HRESULT hr = m_faults->Take(VirtualCall::GetCurrentPosition); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> g(m_lock);
    if (pdwCapture) *pdwCapture = m_capture;
    // The read cursor is reported equal to the capture cursor, so every byte written by Tick is
    // readable at once.
    if (pdwRead) *pdwRead = m_capture;
    return S_OK;
}

HRESULT VirtualCaptureBuffer::Start(DWORD) { return Run(VirtualCall::Start); }

void VirtualCaptureBuffer::Tick(uint64_t us) {
    std::lock_guard<std::mutex> g(m_lock);
    // A frozen or gone device stops the cursor here, and time spent that way is never counted.
    if (!m_running || !m_device->Runs()) return;
    m_us += us;
    // What the stream has delivered of the time captured: less while it is
    // late, and whole steps only.
    uint64_t at = m_device->Late().DeliveredUs(m_us);
    // Rounds down to whole steps: with a 10000 us step, 25000 us delivered counts as 20000.
    if (const uint64_t step = m_device->StepUs(); step > 0) at -= at % step;
    const uint64_t due = m_rate.BytesIn(at);
    const DWORD size = m_ring.Size();
    // Nothing is new when the delivered total has not grown past what was generated.
    if (due <= m_generated || size == 0) return;
    const uint64_t bytes = due - m_generated;
    const DWORD start = m_capture;
    m_in.resize(size);
    uint64_t left = bytes;
    DWORD pos = m_capture;
    // A backlog larger than the ring is written in ring-sized chunks, so the oldest of it is
    // overwritten. The generator sees the running stream offset.
    while (left > 0) {
        DWORD n = static_cast<DWORD>(std::min<uint64_t>(left, size));
        m_device->Generate(m_in.data(), n, m_generated);
        m_ring.Write(pos, n, m_in.data());
        m_generated += n;
        pos = static_cast<DWORD>((pos + n) % size);
        left -= n;
    }
    m_capture = pos;
    m_notifier.Passed(start, bytes, size);
}

}  // namespace plat

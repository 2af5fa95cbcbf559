/*
 * The calls that the PulseAudio playback and capture buffers share, each under m_lock so that it
 * never interleaves with the stream's pump, which works on the same ring, notifier and running
 * flag.
 */
#include "platform/sound/PulseBuffer.h"

#include <algorithm>

#include "platform/sound/PulseFormat.h"

namespace plat {

template <class Interface>
PulseBuffer<Interface>::PulseBuffer(const WaveFormat& format) : m_format(format), m_period(PulsePeriodBytes(format)) {}

template <class Interface>
bool PulseBuffer<Interface>::Allocate(DWORD bytes) {
    std::lock_guard<std::mutex> g(m_lock);
    // The staging piece is sized only after the ring has allocated, so a failed Allocate leaves
    // m_piece as it was.
    if (!m_ring.Allocate(bytes)) return false;
    m_piece.resize(bytes);
    return true;
}

template <class Interface>
uint64_t PulseBuffer<Interface>::AwayBytes(uint64_t us) {
    return m_awayPace.Advance(us);
}

template <class Interface>
HRESULT PulseBuffer<Interface>::GetCaps(DWORD* pdwBufferBytes) {
    // A null pointer is refused before the lock is taken.
    if (!pdwBufferBytes) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *pdwBufferBytes = m_ring.Size();
    return S_OK;
}

template <class Interface>
HRESULT PulseBuffer<Interface>::Lock(DWORD dwOffset, DWORD dwBytes, void** ppv1, DWORD* pdw1, void** ppv2,
                                     DWORD* pdw2) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_ring.Lock(dwOffset, dwBytes, ppv1, pdw1, ppv2, pdw2);
}

template <class Interface>
HRESULT PulseBuffer<Interface>::Unlock(void* pv1, DWORD dw1, void* pv2, DWORD dw2) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_ring.Unlock(pv1, dw1, pv2, dw2);
}

template <class Interface>
HRESULT PulseBuffer<Interface>::SetNotificationPositions(const std::vector<SoundNotifyPosition>& positions) {
    std::lock_guard<std::mutex> g(m_lock);
    // Positions may change only while the buffer is stopped. m_notifier.Set is given the ring's
    // size to judge them against.
    if (m_running) return DSERR_INVALIDCALL;
    return m_notifier.Set(positions, m_ring.Size());
}

// These instantiations match the extern declarations in the header, so no other file instantiates
// the template itself.
template class PulseBuffer<SoundPlaybackBuffer>;
template class PulseBuffer<SoundCaptureBuffer>;

}  // namespace plat

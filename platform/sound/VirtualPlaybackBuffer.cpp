/*
 * Drives a virtual playback ring from the virtual clock. Tick turns elapsed time into bytes
 * through m_rate, Render hands those bytes to the device's rendered output and moves the play
 * cursor, and TakeAhead copies the bytes within the lead into m_taken for a device that takes
 * ahead. Play, Stop and SetCurrentPosition call Restart, and Unlock resumes a take a lock stopped,
 * so the copies follow the cursor. Every public call asks the shared fault plan first, then takes
 * m_lock.
 */
#include "platform/sound/VirtualPlaybackBuffer.h"

#include <algorithm>

#include "platform/sound/SoundFormat.h"
#include "platform/sound/SoundRing.h"
#include "platform/sound/VirtualDevice.h"

namespace plat {

bool VirtualPlaybackBuffer::Allocate(DWORD bytes) {
    if (!VirtualBuffer::Allocate(bytes)) return false;
    std::lock_guard<std::mutex> g(m_lock);
    // The lead is capped at the ring less one block, so play plus lead does not wrap onto the play
    // cursor; e.g. a 4096-byte ring of 4-byte blocks caps it at 4092.
    m_limit = bytes - m_format.nBlockAlign;
    return true;
}

HRESULT VirtualPlaybackBuffer::GetStatus(DWORD* pdwStatus) {
    if (!pdwStatus) return E_POINTER;
    if (HRESULT hr = m_faults->Take(VirtualCall::GetStatus); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> g(m_lock);
    *pdwStatus = m_running ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
    return S_OK;
}

DWORD VirtualPlaybackBuffer::Lead() const {
    DWORD lead = FormatBytesForMs(m_format, m_device->AheadMs());
    // A lead that rounds to zero bytes, from an AheadMs of 0 or one too short for a block, becomes
    // one block, so a playing write cursor still stands ahead.
    if (lead == 0) lead = m_format.nBlockAlign;
    return std::min(lead, m_limit);
}

HRESULT VirtualPlaybackBuffer::GetCurrentPosition(DWORD* pdwPlay, DWORD* pdwWrite) {
    if (HRESULT hr = m_faults->Take(VirtualCall::GetCurrentPosition); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> g(m_lock);
    if (pdwPlay) *pdwPlay = m_play;
    // A device that takes ahead has its write cursor where it stopped taking.
    const DWORD lead = m_device->TakesAhead() ? static_cast<DWORD>(m_taken.size()) : std::min(Lead(), Unlocked());
    // While stopped the write cursor is the play cursor; the modulo wraps it, e.g. play 4000 plus
    // lead 200 in a 4096-byte ring gives 104.
    if (pdwWrite) *pdwWrite = m_running ? (m_play + lead) % m_ring.Size() : m_play;
    return S_OK;
}

DWORD VirtualPlaybackBuffer::Unlocked() const {
    DWORD lockedAt = 0;
    // The distance runs forward from the play cursor to the lock's start.
    return m_ring.LockedAt(&lockedAt) ? RingDistance(m_play, lockedAt, m_ring.Size()) : m_ring.Size();
}

HRESULT VirtualPlaybackBuffer::SetCurrentPosition(DWORD dwPosition) {
    if (HRESULT hr = m_faults->Take(VirtualCall::SetCurrentPosition); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> g(m_lock);
    if (dwPosition >= m_ring.Size()) return E_INVALIDARG;
    // Rounded down to a block boundary, e.g. 1027 with 4-byte blocks becomes 1024; Restart then
    // drops what was taken from the old position.
    m_play = dwPosition - dwPosition % m_format.nBlockAlign;
    Restart();
    return S_OK;
}

HRESULT VirtualPlaybackBuffer::Play(DWORD) {
    if (HRESULT hr = m_faults->Take(VirtualCall::Play); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> g(m_lock);
    // A second Play keeps the taken bytes and the step under way.
    if (m_running) return S_OK;
    m_running = true;
    Restart();
    return S_OK;
}

HRESULT VirtualPlaybackBuffer::Stop() {
    if (HRESULT hr = m_faults->Take(VirtualCall::Stop); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> g(m_lock);
    // Restart after clearing m_running only drops the taken bytes and step; TakeAhead returns at
    // once.
    m_running = false;
    Restart();
    return S_OK;
}

HRESULT VirtualPlaybackBuffer::Unlock(void* pv1, DWORD dw1, void* pv2, DWORD dw2) {
    if (HRESULT hr = m_faults->Take(VirtualCall::Unlock); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> g(m_lock);
    const HRESULT hr = m_ring.Unlock(pv1, dw1, pv2, dw2);
    // A take the lock stopped goes on at once, as a server's pump is woken.
    if (m_heldAtLock) TakeAhead();
    return hr;
}

void VirtualPlaybackBuffer::Restart() {
    m_taken.clear();
    m_stepUs = 0;
    TakeAhead();
}

void VirtualPlaybackBuffer::TakeAhead() {
    // Cleared first, so only a take that a lock cuts this time counts as held.
    m_heldAtLock = false;
    if (!m_running || !m_device->TakesAhead()) return;
    const DWORD size = m_ring.Size();
    const DWORD lead = Lead();
    // Nothing to take once the taken bytes already cover the lead.
    if (size == 0 || m_taken.size() >= lead) return;
    // The take goes on where the last one ended: the play cursor plus what is held, wrapped.
    const DWORD at = static_cast<DWORD>((m_play + m_taken.size()) % size);
    DWORD n = lead - static_cast<DWORD>(m_taken.size());
    if (DWORD lockedAt = 0; m_ring.LockedAt(&lockedAt)) {
        const DWORD before = RingDistance(at, lockedAt, size);
        // Only a lock that begins inside the span cuts it; a lock exactly at 'at' gives 0, takes
        // nothing and waits for Unlock.
        if (before < n) {
            n = before;
            m_heldAtLock = true;
        }
    }
    m_out.resize(n);
    m_ring.Read(at, n, m_out.data());
    m_taken.insert(m_taken.end(), m_out.begin(), m_out.begin() + n);
}

void VirtualPlaybackBuffer::Tick(uint64_t us) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_running || !m_device->Runs()) return;
    // A device that does not take ahead plays the ring as it is now, so any held copies are
    // dropped.
    if (!m_device->TakesAhead()) m_taken.clear();
    const uint64_t step = m_device->StepUs();
    // A step of 0 plays continuously: each tick's time becomes bytes at once.
    if (step == 0) {
        Render(m_rate.Advance(us));
        TakeAhead();
        return;
    }
    // Whole steps only: the time of one under way waits for the next tick.
    for (m_stepUs += us; m_stepUs >= step; m_stepUs -= step) {
        // E.g. a 10000 us step with ticks of 4000 us plays nothing on the first two ticks, one
        // step on the third, and carries 2000 us.
        Render(m_rate.Advance(step));
        TakeAhead();
    }
}

void VirtualPlaybackBuffer::Render(uint64_t bytes) {
    const DWORD size = m_ring.Size();
    if (bytes == 0 || size == 0) return;
    // What was taken plays first, as it was when it was taken.
    if (const size_t early = static_cast<size_t>(std::min<uint64_t>(bytes, m_taken.size())); early > 0) {
        m_notifier.Passed(m_play, early, size);
        m_out.assign(m_taken.begin(), m_taken.begin() + static_cast<std::ptrdiff_t>(early));
        m_taken.erase(m_taken.begin(), m_taken.begin() + static_cast<std::ptrdiff_t>(early));
        m_device->AppendRendered(m_out.data(), early);
        // The cursor moves only by the taken bytes played; any rest is then played from the live
        // ring.
        m_play = static_cast<DWORD>((m_play + early) % size);
        bytes -= early;
        if (bytes == 0) return;
    }
    // A span a writer holds locked is not played before it is written, as a
    // sound server is never handed it: silence is heard instead, the cursors
    // standing at the lock.
    uint64_t silent = 0;
    // Bytes beyond the lock become silence, and since only the open bytes move the cursor it stops
    // at the lock.
    if (const DWORD open = Unlocked(); bytes > open) {
        silent = bytes - open;
        bytes = open;
    }
    m_notifier.Passed(m_play, bytes, size);
    // The device hears every byte it passes, the ring's content repeating
    // for as long as nobody refills it.
    m_out.resize(size);
    uint64_t left = bytes;
    DWORD pos = m_play;
    while (left > 0) {
        // Chunks of at most one ring, so a tick longer than the ring plays its content over again,
        // each Read wrapping from pos.
        DWORD n = static_cast<DWORD>(std::min<uint64_t>(left, size));
        m_ring.Read(pos, n, m_out.data());
        m_device->AppendRendered(m_out.data(), n);
        pos = static_cast<DWORD>((pos + n) % size);
        left -= n;
    }
    m_play = pos;
    if (silent == 0) return;
    // Silence comes in ring-sized chunks from the zeroed scratch buffer and does not move the play
    // cursor.
    std::fill(m_out.begin(), m_out.end(), uint8_t{0});
    for (left = silent; left > 0;) {
        const DWORD n = static_cast<DWORD>(std::min<uint64_t>(left, size));
        m_device->AppendRendered(m_out.data(), n);
        left -= n;
    }
}

}  // namespace plat

#include "service/audio/KSourcePace.h"

#include <algorithm>

void KSourcePace::Delivered(uint64_t nowMs, ULONGLONG bytes) {
    std::lock_guard<std::mutex> g(m_lock);
    const uint64_t elapsedMs = m_started && nowMs > m_lastMs ? nowMs - m_lastMs : 0;
    m_started = true;
    m_lastMs = std::max(m_lastMs, nowMs);
    if (m_owed == kUnknown) return;
    // Whole blocks of 4 bytes, so that a debt paid with silence keeps frames whole.
    const LONGLONG due = static_cast<LONGLONG>(elapsedMs * m_bytesPerSec / 1000 / 4 * 4);
    m_owed += due - static_cast<LONGLONG>(bytes);
    // A source ahead of the clock keeps at most half a second of credit: a
    // device clock a little faster than ours would otherwise pile up seconds
    // a day, and a later real loss shorter than that credit would never be
    // padded, leaving the source out of step with the others for good.
    m_owed = std::max(m_owed, -static_cast<LONGLONG>(m_bytesPerSec / 2 / 4 * 4));
}

LONGLONG KSourcePace::Owed(LONGLONG most, bool* joining) {
    std::lock_guard<std::mutex> g(m_lock);
    *joining = m_owed == kUnknown;
    m_owed = std::min(m_owed, std::max<LONGLONG>(most, 0));
    return m_owed;
}

void KSourcePace::Paid(LONGLONG bytes) {
    std::lock_guard<std::mutex> g(m_lock);
    m_owed -= bytes;
}

void KSourcePace::Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_started = false;
    m_owed = kUnknown;
}

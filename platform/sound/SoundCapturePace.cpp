#include "platform/sound/SoundCapturePace.h"

#include <algorithm>

namespace plat {

SoundCapturePace::SoundCapturePace(const WaveFormat& format) : m_format(format), m_clock(format) {}

void SoundCapturePace::Restart() {
    m_clock = VirtualRate(m_format);
    m_backlog.clear();
    m_due = 0;
}

void SoundCapturePace::Received(const uint8_t* data, size_t bytes) {
    if (data) {
        m_backlog.insert(m_backlog.end(), data, data + bytes);
    } else {
        m_backlog.insert(m_backlog.end(), bytes, m_format.wBitsPerSample == 8 ? 0x80 : 0);
    }
}

size_t SoundCapturePace::TakeDue(uint64_t elapsedUs, uint8_t* to, size_t most) {
    const uint64_t align = m_format.nBlockAlign ? m_format.nBlockAlign : 1;
    m_due += m_clock.Advance(elapsedUs);
    // Sound more than `most` late is lost, as on a device not read in time:
    // the clock does not keep counting it against what comes later.
    m_due = std::min<uint64_t>(m_due, most - most % align);
    const uint64_t ahead = static_cast<uint64_t>(m_format.nAvgBytesPerSec) * kMostAheadUs / 1000000u;
    if (m_backlog.size() > m_due + ahead) m_due = m_backlog.size() - ahead;
    uint64_t n = std::min<uint64_t>({m_due, m_backlog.size(), most});
    n -= n % align;
    if (n == 0) return 0;
    auto end = m_backlog.begin() + static_cast<std::ptrdiff_t>(n);
    std::copy(m_backlog.begin(), end, to);
    m_backlog.erase(m_backlog.begin(), end);
    m_due -= n;
    return static_cast<size_t>(n);
}

}  // namespace plat

#pragma once
// Turns running time into whole blocks of a format's byte stream, carrying
// the fraction of a block from one step to the next; and the late periods of
// a capture stream, which say how much of that time it has delivered.
#include <algorithm>
#include <cstdint>

#include "platform/sound/SoundTypes.h"

namespace plat {

class VirtualRate {
public:
    explicit VirtualRate(const WaveFormat& format)
        : m_bytesPerSec(format.nAvgBytesPerSec), m_align(format.nBlockAlign ? format.nBlockAlign : 1) {}
    // Bytes that pass in the next us microseconds.
    uint64_t Advance(uint64_t us) {
        m_us += us;
        const uint64_t bytes = BytesIn(m_us);
        uint64_t delta = bytes - m_bytes;
        m_bytes = bytes;
        return delta;
    }
    // The whole blocks of the first us microseconds.
    uint64_t BytesIn(uint64_t us) const {
        unsigned __int128 total = static_cast<unsigned __int128>(us) * m_bytesPerSec / 1000000u;
        uint64_t bytes = static_cast<uint64_t>(total);
        return bytes - bytes % m_align;
    }

private:
    uint64_t m_bytesPerSec;
    uint64_t m_align;
    uint64_t m_us = 0;
    uint64_t m_bytes = 0;
};

// A capture stream that is late now and then, as a sound server's is: once
// every everyUs of capturing (not at its start) it delivers nothing for
// lateUs, then pays the backlog at once (catchUpPercent 0) or that much faster
// than real time until it is level with the clock again. It never loses or
// invents a frame: over time it delivers at the format's rate. Off while
// everyUs or lateUs is 0.
struct VirtualLate {
    uint64_t everyUs = 0;
    uint64_t lateUs = 0;
    unsigned catchUpPercent = 0;

    // Whether each backlog is paid before the next late period begins.
    bool Valid() const {
        if (everyUs == 0 || lateUs == 0) return true;
        if (lateUs >= everyUs) return false;
        return catchUpPercent == 0 || lateUs * (100u + catchUpPercent) / catchUpPercent <= everyUs;
    }
    // How much of the first us microseconds of capturing has been delivered.
    uint64_t DeliveredUs(uint64_t us) const {
        if (everyUs == 0 || lateUs == 0 || us < everyUs) return us;
        const uint64_t into = us % everyUs;
        const uint64_t began = us - into;
        if (into < lateUs) return began;
        if (catchUpPercent == 0) return us;
        return began + std::min(into, (into - lateUs) * (100u + catchUpPercent) / 100u);
    }
};

}  // namespace plat

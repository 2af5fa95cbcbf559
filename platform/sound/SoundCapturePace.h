#pragma once
// Hands on what a capture stream received at the device's own pace, as a
// device's capture cursor moves: sound the server delivered late goes on at
// once (it is due), sound it rendered ahead (some sources render seconds at
// once) waits until its time. So the ring never runs ahead of the clock and
// never lags it by more than the server does, and whoever reads it sees as
// many bytes as time has passed. No lock of its own: its owner's.
#include <cstdint>
#include <deque>

#include "platform/sound/VirtualRate.h"

namespace plat {

class SoundCapturePace {
public:
    explicit SoundCapturePace(const WaveFormat& format);

    // Starts the clock afresh with nothing held (capture starts or stops).
    void Restart();
    // Bytes the server delivered; null data is a hole (silence).
    void Received(const uint8_t* data, size_t bytes);
    // Moves the clock on by `elapsedUs` and copies the bytes now due, at
    // most `most` (whole blocks), to `to`, which they leave; their count.
    size_t TakeDue(uint64_t elapsedUs, uint8_t* to, size_t most);
    // Whether received sound waits for its time.
    bool Holding() const { return !m_backlog.empty(); }

    // A source may render this far ahead of the clock; what lies further
    // ahead (a device clock faster than ours) goes on at once.
    static constexpr uint64_t kMostAheadUs = 3000000;

private:
    const WaveFormat m_format;
    VirtualRate m_clock;
    std::deque<uint8_t> m_backlog;  // received, not handed on yet
    uint64_t m_due = 0;             // bytes the clock has passed that were not handed on
};

}  // namespace plat

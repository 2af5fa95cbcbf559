#pragma once
// How far a live feed stays ahead of what its device has taken, at the
// worst, over the last stretch of feed. A sound server takes a stream's
// sound some periods ahead and plays it in steps of its own (PulseAudio's
// null sink some 40 ms at once): the lead a feed needs depends on those
// steps and on its own rhythm, and only the room it actually kept shows how
// much of its lead silence may take back without the device overtaking it.
//
// The stretches are counted in bytes fed, not in clock time: a live feed
// comes at the sound's pace, and the player's tests drive a virtual device
// clock.
#include <algorithm>

#include "platform/core/WinTypes.h"

class KLiveHeadroom {
public:
    // Each stretch spans this many bytes of feed; forgets what was seen.
    void SetSpan(DWORD bytes) {
        m_span = bytes;
        Clear();
    }
    // Forgets what was seen: the ring started or stopped, or the device
    // overtook the feed, and the rhythm is to be learnt again.
    void Clear() {
        m_low[0] = m_low[1] = kUnknown;
        m_fed = 0;
    }
    // A look at the ring before a block goes in: `room` bytes lie between
    // what the device has taken and the feed's write position.
    void Seen(DWORD room) { m_low[1] = std::min(m_low[1], room); }
    // A block of the feed came; a stretch ends every span.
    void Fed(DWORD bytes) {
        m_fed += bytes;
        if (m_fed < m_span) return;
        m_low[0] = m_low[1];
        m_low[1] = kUnknown;
        m_fed = 0;
    }
    // Whether a whole stretch was seen since the last Clear.
    bool Known() const { return m_low[0] != kUnknown; }
    // The least room seen over the last whole stretch and the one going on
    // (when Known).
    DWORD Low() const { return std::min(m_low[0], m_low[1]); }
    // Bytes passed over: every later look will find that much less room.
    void Spent(DWORD bytes) {
        for (DWORD& low : m_low) {
            if (low != kUnknown) low -= std::min(low, bytes);
        }
    }

private:
    static constexpr DWORD kUnknown = 0xFFFFFFFFu;
    DWORD m_span = 0;
    DWORD m_fed = 0;
    DWORD m_low[2] = {kUnknown, kUnknown};
};

#pragma once
// A playback ring of the virtual backend. While it plays, the play cursor
// moves with the virtual clock at the format's byte rate; the bytes it
// passes go to the device's rendered output. The write cursor runs the
// device's lead (10 ms unless set) ahead while playing and sits on the play cursor while stopped. Neither
// cursor passes the start of a span a writer holds locked.
//
// Two settings of the device make it play as a sound server does. One that
// takes ahead copies the ring's bytes when they come within its lead (at
// Play, a new position, each step and an Unlock that frees what it stopped
// at) and plays those copies: a byte written there later is never heard.
// One with a step plays a whole step at once when its time is up, and its
// cursors stand still in between.
#include <deque>

#include "platform/sound/VirtualBuffer.h"

namespace plat {

class VirtualPlaybackBuffer final : public VirtualBuffer<SoundPlaybackBuffer> {
public:
    using VirtualBuffer::VirtualBuffer;
    bool Allocate(DWORD bytes);

    HRESULT GetStatus(DWORD* pdwStatus) override;
    HRESULT GetCurrentPosition(DWORD* pdwPlay, DWORD* pdwWrite) override;
    HRESULT SetCurrentPosition(DWORD dwPosition) override;
    HRESULT Play(DWORD dwFlags) override;
    HRESULT Stop() override;
    HRESULT Unlock(void* pv1, DWORD dw1, void* pv2, DWORD dw2) override;

    void Tick(uint64_t us) override;

private:
    // How far the play cursor may go before a writer's open lock (the ring's
    // size when none is open); under m_lock.
    DWORD Unlocked() const;
    // The write cursor's lead while playing, before a lock cuts it; under m_lock.
    DWORD Lead() const;
    // Plays the next `bytes`: what was taken first, then the ring as it is
    // now up to a lock, then silence; under m_lock.
    void Render(uint64_t bytes);
    // Takes the ring's bytes up to the lead, or up to a writer's lock, when
    // the device takes ahead; under m_lock.
    void TakeAhead();
    // Forgets what was taken and the step begun, as a server's queue is
    // flushed, and takes again from the play cursor; under m_lock.
    void Restart();

    std::vector<uint8_t> m_out;
    std::deque<uint8_t> m_taken;  // the next bytes to play, as they were taken
    DWORD m_play = 0;
    DWORD m_limit = 0;  // the most the write cursor may lead: the ring less a block
    uint64_t m_stepUs = 0;      // time gone by in the step under way
    bool m_heldAtLock = false;  // the last take stopped at a writer's lock
};

}  // namespace plat

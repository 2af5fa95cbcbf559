#pragma once
// A playback ring of the virtual backend. While it plays, the play cursor
// moves with the virtual clock at the format's byte rate; the bytes it
// passes go to the device's rendered output. The write cursor runs the
// device's lead (10 ms unless set) ahead while playing and sits on the play cursor while stopped. Neither
// cursor passes the start of a span a writer holds locked.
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

    void Tick(uint64_t us) override;

private:
    // How far the play cursor may go before a writer's open lock (the ring's
    // size when none is open); under m_lock.
    DWORD Unlocked() const;

    std::vector<uint8_t> m_out;
    DWORD m_play = 0;
    DWORD m_limit = 0;  // the most the write cursor may lead: the ring less a block
};

}  // namespace plat

#pragma once
// What a player had still to play when it was stopped, and a playing ring
// handed from one player to another (internal to the service, outside the
// type library). A player without it tells nothing and takes nothing over,
// and the controller keeps its own reckoning. Methods in slot order.
#include "ipc/QXServiceLib.h"

// {9C147C53-8082-4968-9E06-1E02494B6718}
inline constexpr IID IID_IPlayerQueue{0x9C147C53, 0x8082, 0x4968, {0x9E, 0x06, 0x1E, 0x02, 0x49, 0x4B, 0x67, 0x18}};

struct IPlayerQueue : IUnknown {
    static constexpr const IID& kIID = IID_IPlayerQueue;
    // The bytes the player had been given and its device had not played
    // when StopPlay last stopped it (block-aligned): the newest sound given,
    // none of it heard. S_FALSE with 0 when the player was not stopped by
    // StopPlay since it last started (or has no device).
    virtual HRESULT GetStoppedQueue(ULONG* pdwBytes) = 0;  // 3
    // Takes over the playing ring of pFrom, a player on the same device and
    // format, while this player's own ring is stopped: the device plays on
    // what it has taken of pFrom's sound and more of what pFrom had queued,
    // up to a start's lead of this player, and what this player is given
    // next follows it in the same stream, without a sample missing or
    // sounding twice. pFrom is left with this player's stopped
    // ring, emptied and paused. S_FALSE when there is nothing to take over
    // (pFrom's ring does not play, this one's does, or they differ).
    virtual HRESULT TakeOverRing(IPlayerQueue* pFrom) = 0;  // 4
};

#pragma once
// Conversions between byte counts of an audio stream and milliseconds. The
// double-precision steps are kept exactly: positions stored by earlier runs
// and shown to users depend on the same truncations.
#include <cstdint>

#include "platform/core/WinTypes.h"

// 64 bits: a disk's free bytes in milliseconds pass 2^32 at 768 GiB.
ULONGLONG BytesToMilliseconds(ULONGLONG bytes, DWORD rate);
LONGLONG MillisecondsToBytes(DWORD milliseconds, DWORD rate);
// A count where a 32-bit value is passed on: the largest one rather than a
// wrapped-around small one.
inline DWORD SaturateToDword(ULONGLONG value) { return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value); }

// Stream positions cross the contract and stay in the playlist as 32-bit
// milliseconds: the low 32 bits of the position, wrapping every 2^32 ms (49.7
// days of stream since the cache was last emptied) as a tick count does. The
// engine reckons in 64 bits and turns such a value back into the position it
// names: the one nearest to a position it knows (the cache's start), which
// is right as long as the two lie less than 2^31 ms (24.8 days) apart; a
// cache holds 100 hours at most.
inline DWORD WireMilliseconds(ULONGLONG ms) { return static_cast<DWORD>(ms); }
ULONGLONG StreamMilliseconds(DWORD wireMs, ULONGLONG nearMs);
// Whether wire position a lies before b, across the wrap.
inline bool WireBefore(DWORD a, DWORD b) { return static_cast<int32_t>(a - b) < 0; }
// The milliseconds from the cache's start to a wire position in it, taken
// across the wrap; a position before the start gives 0.
inline LONGLONG CachedSpan(DWORD startMs, DWORD wireMs) { return WireBefore(wireMs, startMs) ? 0 : LONGLONG(wireMs - startMs); }

#pragma once
// How far one source of a cache buffer has fallen behind the clock. The time
// between two deliveries counts as owed, and every byte delivered pays one
// byte of it back. A source that is merely late pays its debt with the
// backlog it then delivers; one that was gone keeps owing, and only that debt
// may become silence in its buffer. Deliveries come from the producer, the
// debt is looked at by the buffer's writer: the lock is innermost.
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/core/WinTypes.h"

class KSourcePace {
public:
    explicit KSourcePace(ULONGLONG bytesPerSec) : m_bytesPerSec(bytesPerSec) {}

    // A delivery of `bytes` at `nowMs` (the engine clock's milliseconds).
    void Delivered(uint64_t nowMs, ULONGLONG bytes);
    // The debt as of the last delivery, first lowered to `most` (a buffer
    // never owes more than its lag behind the others). Negative while the
    // source delivers ahead of the clock. *joining tells a source that was
    // not known before: it owes everything up to `most`.
    LONGLONG Owed(LONGLONG most, bool* joining);
    // The debt was paid with silence.
    void Paid(LONGLONG bytes);
    // Nothing is known of the source: its next data joins level with the others.
    void Reset();

private:
    static constexpr LONGLONG kUnknown = std::numeric_limits<LONGLONG>::max();

    const ULONGLONG m_bytesPerSec;
    std::mutex m_lock;
    bool m_started = false;
    uint64_t m_lastMs = 0;
    LONGLONG m_owed = kUnknown;
};

#pragma once
// How the service's reader of the section's ring sleeps until the driver has
// written enough for it. Looking every few milliseconds costs a wake-up each
// time, found empty or not, and adds the time to the next look to the sound's
// delay; instead a reader with nothing to read says how many unread bytes it
// waits for (the want word) and sleeps on the wake counter, a futex in the
// shared section. The driver, when a record it announces brings the unread
// bytes up to that wish, takes the wish back and raises the counter.
//
// The wait always has a time limit: a driver that never wakes anybody is
// still read, only later. The service raises the counter itself to end a
// wait when it stops its reader.
#include "platform/core/Sync.h"
#include "platform/core/WinTypes.h"

namespace plat::drv {

// Bytes announced and not read yet (0 when an offset is out of range).
DWORD UnreadBytes(const BYTE* view);

// The driver's side: announces the write offset and wakes a waiting reader
// once the unread bytes reach what it asked for.
void PublishWriteOffset(BYTE* view, DWORD writeOffset);

// The reader's side: waits up to timeoutMs until at least `bytes` are unread
// (at once when they already are), the driver wakes it, or InterruptWait is
// called; a wait does not begin once `stop` is set. WAIT_OBJECT_0 when woken
// or the bytes are there, WAIT_TIMEOUT.
DWORD WaitForUnread(BYTE* view, DWORD bytes, DWORD timeoutMs, const Event& stop);

// Ends a reader's wait (if any) at once, from any thread of the service. A
// stopper sets the reader's stop event first, then calls this.
void InterruptWait(BYTE* view);

}  // namespace plat::drv

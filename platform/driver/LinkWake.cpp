#include "platform/driver/LinkWake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/driver/DriverProtocol.h"

namespace plat::drv {

namespace {

// The futex word as the kernel compares it: raw, not byte-swapped. The section
// is mapped shared by two processes, so the futex calls are the shared kind.
std::atomic_ref<DWORD> Counter(BYTE* view) { return detail::Word(view, LINK_WAKE_POS); }

void Raise(BYTE* view) {
    Counter(view).fetch_add(1, std::memory_order_seq_cst);
    ::syscall(SYS_futex, reinterpret_cast<DWORD*>(view + LINK_WAKE_POS), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

}  // namespace

DWORD UnreadBytes(const BYTE* view) {
    DWORD read = LoadWord(view, READ_OFFSET_POS);
    DWORD write = LoadWord(view, WRITE_OFFSET_POS);
    if (read > RING_SIZE_BYTE || write > RING_SIZE_BYTE) return 0;
    if (read == RING_SIZE_BYTE) read = 0;
    if (write == RING_SIZE_BYTE) write = 0;
    return (write + RING_SIZE_BYTE - read) % RING_SIZE_BYTE;
}

void PublishWriteOffset(BYTE* view, DWORD writeOffset) {
    StoreWord(view, WRITE_OFFSET_POS, writeOffset);
    // Either the reader, which stored its wish before it looks at the offsets,
    // sees this offset, or this sees its wish (both sides fence between the
    // store and the load).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const DWORD want = LoadWord(view, LINK_WANT_POS);
    if (want == 0 || UnreadBytes(view) < want) return;
    // Only one wake-up per wish: the reader asks again before it sleeps again.
    if (CompareExchangeWord(view, LINK_WANT_POS, want, 0)) Raise(view);
}

DWORD WaitForUnread(BYTE* view, DWORD bytes, DWORD timeoutMs, const Event& stop) {
    StoreWord(view, LINK_WANT_POS, bytes == 0 ? 1 : bytes);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The counter is read before the offsets: a wake-up that comes after this
    // changes it, and the futex then does not sleep.
    const DWORD seen = Counter(view).load(std::memory_order_seq_cst);
    DWORD result = WAIT_OBJECT_0;
    // A stop set before the counter was read is seen here; one set after it
    // raises the counter.
    if (UnreadBytes(view) < bytes && !stop.IsSet()) {
        timespec limit{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
        long r = ::syscall(SYS_futex, reinterpret_cast<DWORD*>(view + LINK_WAKE_POS), FUTEX_WAIT, seen, &limit,
                           nullptr, 0);
        if (r != 0 && errno == ETIMEDOUT) result = WAIT_TIMEOUT;
        // EAGAIN (raised before the wait began) and EINTR end it as a wake-up:
        // the caller looks at the ring either way.
    }
    StoreWord(view, LINK_WANT_POS, 0);
    return result;
}

void InterruptWait(BYTE* view) { Raise(view); }

}  // namespace plat::drv

#include "ipc/client/AwaitedCall.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <memory>
#include <new>
#include <utility>

#include <sdbus-c++/Error.h>

#include "ipc/common/BusError.h"

namespace ipc {

namespace {

// An answer that does not carry what the method answers.
constexpr const char* kMalformed = "org.freedesktop.DBus.Error.InvalidSignature";

struct Pending {
    AwaitedHandler handler;
    AwaitedValue value;
    // Set by the reply handler before anything else: tells the sender, when
    // the library throws after the call left, that the answer was taken.
    std::shared_ptr<std::atomic<bool>> taken;
};

bool ReadValue(sd_bus_message* message, AwaitedValue value, uint32_t* out) {
    switch (value) {
    case AwaitedValue::None:
        return true;
    case AwaitedValue::Int32: {
        int32_t v = 0;
        if (sd_bus_message_read_basic(message, 'i', &v) <= 0) return false;
        *out = static_cast<uint32_t>(v);
        return true;
    }
    case AwaitedValue::Byte: {
        uint8_t v = 0;
        if (sd_bus_message_read_basic(message, 'y', &v) <= 0) return false;
        *out = v;
        return true;
    }
    case AwaitedValue::UInt32:
        return sd_bus_message_read_basic(message, 'u', out) > 0;
    }
    return false;
}

// Runs on the event-loop thread, once for every call that left: with the
// answer, the time-out's error, or the error of a connection that closed.
int OnAwaitedReply(sd_bus_message* message, void* userdata, sd_bus_error* /*retError*/) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(userdata));
    pending->taken->store(true);
    AwaitedReply reply;
    if (const sd_bus_error* error = sd_bus_message_get_error(message)) {
        reply.errorName = error->name ? error->name : kMalformed;
    } else if (sd_bus_message_read_basic(message, 'i', &reply.hr) <= 0 ||
               !ReadValue(message, pending->value, &reply.value)) {
        reply.errorName = kMalformed;
    }
    try {
        pending->handler(reply);
    } catch (...) {
        // Nothing may unwind into the bus library; the handlers do not throw.
    }
    return 0;
}

}  // namespace

HRESULT SendAwaited(sdbus::MethodCall& call, uint64_t timeoutUsec, AwaitedValue value, AwaitedHandler handler) {
    std::unique_ptr<Pending> pending;
    std::shared_ptr<std::atomic<bool>> taken;
    try {
        taken = std::make_shared<std::atomic<bool>>(false);
        pending = std::make_unique<Pending>(Pending{std::move(handler), value, taken});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT failed = E_FAIL;
    try {
        // The connection holds the handler from here (a floating slot). A
        // bus that closes answers every call still out with an error, so
        // the handler runs once for every call that left, and frees pending.
        call.send(reinterpret_cast<void*>(&OnAwaitedReply), pending.get(), timeoutUsec, sdbus::floating_slot);
        (void)pending.release();
        return S_OK;
    } catch (const sdbus::Error& e) {
        failed = BusError::ToHResult(e);
    } catch (const std::bad_alloc&) {
        failed = E_OUTOFMEMORY;
    }
    // The library wakes its loop after the call has left, and throws when the
    // connection closed in between. The closing answered the call (and freed
    // pending) before the connection could count as closed.
    if (taken->load()) {
        (void)pending.release();
        return S_OK;
    }
    return failed;
}

}  // namespace ipc

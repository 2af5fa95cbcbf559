#pragma once
// A method call whose answer is taken on the connection's event-loop thread,
// so that every signal the service sent before it answered has reached its
// sinks when the answer arrives.
//
// The answer's handler belongs to the connection, not to the caller: a
// connection that closes while a call goes out fails the call through the
// handler and leaves nothing behind. (A handler the caller owned, as the
// library's asynchronous calls give, was left registered for good when the
// connection closed between the call leaving and the library's own wake-up
// of its loop: the handler, and the whole connection it referenced, leaked.)
#include <cstdint>
#include <functional>

#include <sdbus-c++/Message.h>

#include "platform/core/HResult.h"

namespace ipc {

// What the method answers after its HRESULT.
enum class AwaitedValue : char { None = 0, Int32 = 'i', Byte = 'y', UInt32 = 'u' };

struct AwaitedReply {
    // The bus error the call failed with; null when the method answered.
    const char* errorName = nullptr;
    int32_t hr = E_FAIL;
    uint32_t value = 0;
};

using AwaitedHandler = std::function<void(const AwaitedReply&)>;

// Sends call; handler gets its answer, on the event-loop thread, with the
// call's time-out (timeoutUsec 0: the connection's own). S_OK: handler runs
// exactly once, if only with the bus error that ended the call (it may have
// run already). A failure: the call never left and handler never runs.
// Never throws.
HRESULT SendAwaited(sdbus::MethodCall& call, uint64_t timeoutUsec, AwaitedValue value, AwaitedHandler handler);

}  // namespace ipc

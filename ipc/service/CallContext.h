#pragma once
// What a call served from the bus knows about where it came from.
#include <cstdint>
#include <string>

namespace ipc {

class ObjectTable;

struct CallContext {
    ObjectTable& table;
    // The unique bus name of the calling connection.
    std::string caller;
    // The path of the object the call was made on.
    std::string selfPath;
    // "interface.Method" of the call, for reports.
    std::string method;
    // When the call was read from the bus (see plat::CallOrder).
    uint64_t order = 0;
};

}  // namespace ipc

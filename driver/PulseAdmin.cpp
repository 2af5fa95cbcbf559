/*
 * Turns the sound server's asynchronous client API into blocking calls that return bool. Each
 * request starts a pa_operation whose callback fills a small result struct on the caller's stack;
 * Await then runs the loop through RunUntil until that struct says done, within the time-out, and
 * cancels a request left unanswered. Connect must succeed first, since every request uses the
 * context it creates on a fresh loop. Failures go through Fail, which keeps a message for Error.
 * WatchChanges and WakeOn let a caller block in Iterate until a subscription event or its own
 * descriptor wakes it.
 */
#include "driver/PulseAdmin.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/subscribe.h>

#include <chrono>

#include "platform/sound/PulseLoop.h"

namespace {

// Filled by the listing callback: sinks points to the caller's vector, done is set at the end of
// the list, and failed when that end reports an error.
struct SinkList {
    std::vector<PulseAdmin::Sink>* sinks;
    bool done = false;
    bool failed = false;
};

// Shared result slot for single-answer requests: index is used by LoadModule, text by
// DefaultSinkName.
struct Outcome {
    bool done = false;
    bool ok = false;
    uint32_t index = PA_INVALID_INDEX;
    std::string text;
};

// Completion callback for requests that answer only with a success flag, where any nonzero flag
// counts as success.
void OnSuccess(pa_context*, int success, void* userdata) {
    auto* o = static_cast<Outcome*>(userdata);
    o->ok = success != 0;
    o->done = true;
}

}  // namespace

// The time-out applies to each RunUntil call separately, not to a whole sequence of requests.
PulseAdmin::PulseAdmin(int timeoutMs) : m_timeoutMs(timeoutMs) {}

// The loop is reset last, so the wake event and the context are released while the loop they were
// created on still exists.
PulseAdmin::~PulseAdmin() {
    if (m_wake) m_loop->Api()->io_free(m_wake);
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    m_loop.reset();
}

// Always returns false so callers can write return Fail(...); the server's error text is appended
// only when the context reports a nonzero error.
bool PulseAdmin::Fail(const std::string& what) {
    m_error = what;
    if (m_context) {
        int code = pa_context_errno(m_context);
        if (code != 0) m_error += std::string(": ") + pa_strerror(code);
    }
    return false;
}

// Converts milliseconds to the loop's microseconds, e.g. 100 becomes 100000; any negative value
// means wait without limit. Fails when there is no loop yet.
bool PulseAdmin::Iterate(int maxWaitMs) {
    if (!m_loop || !m_loop->Iterate(maxWaitMs < 0 ? -1 : int64_t{maxWaitMs} * 1000))
        return Fail("the sound server's event loop failed");
    return true;
}

// done is tested before anything else, so a condition that already holds returns at once without
// running the loop.
bool PulseAdmin::RunUntil(const std::function<bool()>& done, const char* what) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
    while (!done()) {
        pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return Fail(what);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Fail(std::string(what) + ": no answer in time");
        // Waits at most 100 ms at a time so the state and the deadline are checked again: with 250
        // ms left it waits 100, 100, then 50.
        if (!Iterate(static_cast<int>(left.count() < 100 ? left.count() : 100))) return false;
    }
    return true;
}

bool PulseAdmin::Await(pa_operation* op, const std::function<bool()>& done, const char* what) {
    const bool ok = RunUntil(done, what);
    // A failed or timed-out wait leaves the request open; cancelling it keeps its callback from
    // writing into the caller's Outcome or SinkList, which live on the stack and are gone once the
    // call returns.
    if (!done()) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
}

bool PulseAdmin::Connect(const char* clientName) {
    m_loop = std::make_unique<plat::PulseLoop>();
    m_context = pa_context_new(m_loop->Api(), clientName);
    if (!m_context) return Fail("out of memory");
    // PA_CONTEXT_NOAUTOSPAWN makes a missing server a failure here rather than starting one;
    // nullptr selects the default server.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Fail("cannot reach the sound server");
    // The connect call only starts the connection; the loop must run until READY, and FAILED or
    // TERMINATED end the wait early.
    return RunUntil([&] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
                    "cannot reach the sound server");
}

bool PulseAdmin::ListSinks(std::vector<Sink>* sinks) {
    sinks->clear();
    SinkList list{sinks};
    // Captureless, so it converts to the C callback pointer, with all its state coming through
    // userdata; it is called once per output, then once more with eol nonzero.
    auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* l = static_cast<SinkList*>(userdata);
        if (eol != 0) {
            l->failed = eol < 0;
            l->done = true;
            return;
        }
        Sink s;
        // Null strings from the server become empty ones, since building a std::string from a null
        // pointer is undefined.
        s.name = info->name ? info->name : "";
        s.description = info->description ? info->description : "";
        s.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
        s.ownerModule = info->owner_module;
        l->sinks->push_back(std::move(s));
    };
    pa_operation* op = pa_context_get_sink_info_list(m_context, callback, &list);
    if (!op) return Fail("cannot list the outputs");
    bool ok = Await(op, [&] { return list.done; }, "cannot list the outputs");
    // A negative eol marks an error at the end of the listing; sinks may then hold a partial list.
    if (ok && list.failed) return Fail("cannot list the outputs");
    return ok;
}

// Matches a substring of the description and takes the first output in the server's order. The
// not-found message is set directly, with no server error appended, because the listing itself
// worked.
bool PulseAdmin::FindSink(const std::string& descriptionPart, Sink* sink) {
    std::vector<Sink> sinks;
    if (!ListSinks(&sinks)) return false;
    for (auto& s : sinks) {
        if (s.description.find(descriptionPart) != std::string::npos) {
            *sink = s;
            return true;
        }
    }
    m_error = "no output \"" + descriptionPart + "\" on the sound server";
    return false;
}

// *index is written only on success; the server answers PA_INVALID_INDEX when it refuses the
// module.
bool PulseAdmin::LoadModule(const std::string& name, const std::string& arguments, uint32_t* index) {
    Outcome o;
    auto callback = [](pa_context*, uint32_t idx, void* userdata) {
        auto* out = static_cast<Outcome*>(userdata);
        out->index = idx;
        out->ok = idx != PA_INVALID_INDEX;
        out->done = true;
    };
    pa_operation* op = pa_context_load_module(m_context, name.c_str(), arguments.c_str(), callback, &o);
    if (!op) return Fail("cannot load " + name);
    bool ok = Await(op, [&] { return o.done; }, "cannot load the module");
    // RunUntil has already recorded why.
    if (!ok) return false;
    if (!o.ok) return Fail("the sound server refused to load " + name);
    *index = o.index;
    return true;
}

// Same pattern as SetDefaultSink: no operation means the request could not be sent, and a zero
// success flag means the server refused.
bool PulseAdmin::UnloadModule(uint32_t index) {
    Outcome o;
    pa_operation* op = pa_context_unload_module(m_context, index, OnSuccess, &o);
    if (!op) return Fail("cannot unload the module");
    bool ok = Await(op, [&] { return o.done; }, "cannot unload the module");
    if (ok && !o.ok) return Fail("the sound server refused to unload the module");
    return ok;
}

bool PulseAdmin::SetDefaultSink(const std::string& name) {
    Outcome o;
    pa_operation* op = pa_context_set_default_sink(m_context, name.c_str(), OnSuccess, &o);
    if (!op) return Fail("cannot set the default output");
    bool ok = Await(op, [&] { return o.done; }, "cannot set the default output");
    if (ok && !o.ok) return Fail("the sound server refused the default output " + name);
    return ok;
}

// The name is stored whenever an answer came, left empty if the server sent no info; that case
// returns false without setting the error message.
bool PulseAdmin::DefaultSinkName(std::string* name) {
    Outcome o;
    auto callback = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* out = static_cast<Outcome*>(userdata);
        out->text = info && info->default_sink_name ? info->default_sink_name : "";
        out->ok = info != nullptr;
        out->done = true;
    };
    pa_operation* op = pa_context_get_server_info(m_context, callback, &o);
    if (!op) return Fail("cannot ask the sound server");
    bool ok = Await(op, [&] { return o.done; }, "cannot ask the sound server");
    if (ok) *name = o.text;
    return ok && o.ok;
}

// The callback is installed before subscribing so that no event after the subscription is missed;
// it gets this object as userdata, and the destructor drops the context before the object is gone.
bool PulseAdmin::WatchChanges() {
    auto callback = [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
        auto* self = static_cast<PulseAdmin*>(userdata);
        // The facility bits tell which kind of object changed; whether it was new, changed or
        // removed makes no difference to the counters.
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
            case PA_SUBSCRIPTION_EVENT_SINK: ++self->m_sinkChanges; break;
            case PA_SUBSCRIPTION_EVENT_SERVER: ++self->m_serverChanges; break;
            default: break;
        }
    };
    pa_context_set_subscribe_callback(m_context, callback, this);
    Outcome o;
    pa_operation* op = pa_context_subscribe(
        m_context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), OnSuccess,
        &o);
    if (!op) return Fail("cannot watch the outputs");
    bool ok = Await(op, [&] { return o.done; }, "cannot watch the outputs");
    if (ok && !o.ok) return Fail("the sound server refused to report changes");
    return ok;
}

// Registering the same descriptor again does nothing, and a negative fd only drops the current
// wake event; before Connect there is no loop, so the call is ignored and the descriptor is not
// remembered.
void PulseAdmin::WakeOn(int fd) {
    if (fd == m_wakeFd || !m_loop) return;
    pa_mainloop_api* api = m_loop->Api();
    if (m_wake) api->io_free(m_wake);
    m_wake = nullptr;
    m_wakeFd = fd;
    // Nothing to do in the callback: the caller looks at what woke it.
    if (fd >= 0) m_wake = api->io_new(api, fd, PA_IO_EVENT_INPUT, [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void*) {}, nullptr);
}

// False before Connect and whenever the context has left READY, for example after the server went
// away.
bool PulseAdmin::IsConnected() const {
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

/*
 * Runs a PulseAudio context on a PulseLoop driven by the owning thread. The constructor registers
 * two descriptors with the loop so that either one can end a poll: an eventfd counter, which
 * Wakeup increments, and the stop event's descriptor. If either cannot be set up, the loop is
 * dropped and every later call fails. Connect and QueryServerInfo start an operation and then
 * drive the loop with RunUntil until a condition holds, the deadline passes or the stop event is
 * set. WaitFailed turns a wait that did not succeed into E_ABORT or DSERR_NODRIVER and sets the
 * last error.
 */
#include "platform/sound/PulseConnection.h"

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/core/LastError.h"
#include "platform/sound/PulseLoop.h"
#include "platform/sound/SoundTypes.h"

namespace plat {

namespace {
// Takes the wake-up counter back to zero (it is non-blocking).
void OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*) {
    uint64_t count = 0;
    // The count itself is unused. On an empty non-blocking counter the read just fails and nothing
    // waits.
    [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

// The stop event stays set; its descriptor only has to end the poll.
void OnStop(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void*) {}

// The query's state lives in the caller's frame. done is set by the callback whether or not any
// info came with it.
struct ServerInfoQuery {
    PulseServerInfo* info;
    bool done = false;
};

void OnServerInfo(pa_context*, const pa_server_info* i, void* user) {
    auto* q = static_cast<ServerInfoQuery*>(user);
    // Names the server leaves null stay empty.
    if (i && i->server_name) q->info->name = i->server_name;
    if (i && i->default_sink_name) q->info->defaultSink = i->default_sink_name;
    if (i && i->default_source_name) q->info->defaultSource = i->default_source_name;
    q->done = true;
}
}  // namespace

bool PulseServerInfo::RunsInQuanta() const { return name.find("PipeWire") != std::string::npos; }

PulseConnection::PulseConnection(const Event* stop) : m_loop(std::make_unique<PulseLoop>()), m_stop(stop) {
    // Another thread wakes the loop through a counter the loop watches: it
    // stays readable until the loop has seen it, so no wake-up is lost.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd >= 0) {
        pa_mainloop_api* api = m_loop->Api();
        // Neither callback needs state, so no userdata is passed.
        m_wakeEvent = api->io_new(api, m_wakeFd, PA_IO_EVENT_INPUT, &OnWake, nullptr);
        if (m_wakeEvent && m_stop) {
            m_stopEvent = api->io_new(api, m_stop->WaitFd(), PA_IO_EVENT_INPUT, &OnStop, nullptr);
            // A stop event the loop cannot watch could never end a wait, so the whole loop is
            // given up.
            if (!m_stopEvent) {
                api->io_free(m_wakeEvent);
                m_wakeEvent = nullptr;
            }
        }
    }
    if (!m_wakeEvent) m_loop.reset();
}

PulseConnection::~PulseConnection() {
    // The context is disconnected and released before its events and the loop go, because the
    // context's own events live in that loop.
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_stopEvent) m_loop->Api()->io_free(m_stopEvent);
    if (m_wakeEvent) m_loop->Api()->io_free(m_wakeEvent);
    m_loop.reset();
    // The counter is closed only after the loop is gone, so it is never polled once closed.
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}


HRESULT PulseConnection::Connect(const char* clientName, DWORD timeoutMs) {
    if (!m_loop) return E_OUTOFMEMORY;
    if (Stopped()) {
        SetLastError(ERROR_CANCELLED);
        return E_ABORT;
    }
    // A repeated Connect makes no new context. It reports only whether the first one is ready.
    if (m_context) return IsReady() ? S_OK : E_UNEXPECTED;
    m_context = pa_context_new(m_loop->Api(), clientName);
    if (!m_context) return E_OUTOFMEMORY;
    // A null server means the default server. PA_CONTEXT_NOAUTOSPAWN keeps libpulse from starting
    // one.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return DSERR_NODRIVER;
    }
    bool settled = RunUntil(
        [this] {
            pa_context_state_t s = pa_context_get_state(m_context);
            // A failed or terminated state also ends the wait, so a refused connection returns
            // without waiting out the limit.
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        timeoutMs);
    if (settled && IsReady()) return S_OK;
    return WaitFailed(settled);
}

HRESULT PulseConnection::WaitFailed(bool settled) const {
    // E_ABORT is returned only for a wait that the stop cut short. A wait in which the server
    // settled badly stays DSERR_NODRIVER even if the stop event is set afterwards.
    if (!settled && Stopped()) {
        SetLastError(ERROR_CANCELLED);
        return E_ABORT;
    }
    SetLastError(settled ? ERROR_DEV_NOT_EXIST : ERROR_TIMEOUT);
    return DSERR_NODRIVER;
}

HRESULT PulseConnection::QueryServerInfo(PulseServerInfo* info, DWORD timeoutMs) {
    *info = PulseServerInfo{};
    if (!IsReady()) return WaitFailed(true);
    ServerInfoQuery query{info};
    pa_operation* op = pa_context_get_server_info(m_context, &OnServerInfo, &query);
    if (!op) return WaitFailed(true);
    const bool answered = RunUntil([&query] { return query.done; }, timeoutMs);
    // A query left behind must not call back into this frame.
    if (!answered) pa_operation_cancel(op);
    pa_operation_unref(op);
    // A server that went meanwhile has settled the wait its own way.
    return answered ? S_OK : WaitFailed(!IsReady());
}

bool PulseConnection::IsReady() const {
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

bool PulseConnection::Iterate(DWORD timeoutMs) {
    if (!m_loop) return false;
    // Milliseconds become microseconds in 64 bits, so 20 ms becomes 20000 us, and INFINITE becomes
    // -1, meaning no limit.
    return m_loop->Iterate(timeoutMs == INFINITE ? -1 : int64_t{timeoutMs} * 1000);
}

bool PulseConnection::RunUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    using Steady = std::chrono::steady_clock;
    // The deadline is fixed once, so the turns together never run past timeoutMs.
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Stopped()) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        // The condition is checked once more, so one met during the last turn still counts.
        if (left <= 0) return done();
        // A loop that cannot run, because it was told to quit or its poll failed, ends the wait
        // with the condition as it stands.
        if (!Iterate(static_cast<DWORD>(left))) return done();
    }
    return true;
}

void PulseConnection::Wakeup() {
    if (m_wakeFd < 0) return;
    const uint64_t one = 1;
    // Only a full counter refuses the write, and that is already readable.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

bool PulseServerAnswers(DWORD timeoutMs) {
    // A throwaway connection without a stop event. Its destructor disconnects it on return.
    PulseConnection c;
    return SUCCEEDED(c.Connect("Tonquil probe", timeoutMs));
}

}  // namespace plat

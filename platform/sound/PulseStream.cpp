#include "platform/sound/PulseStream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

#include "platform/core/LastError.h"
#include "platform/sound/PulseConnection.h"
#include "platform/sound/PulseFormat.h"
#include "platform/sound/SoundFormat.h"
#include "platform/sound/SoundNotice.h"
#include "platform/core/Text.h"

namespace plat {

namespace {
constexpr DWORD kConnectTimeoutMs = 3000;
// While the stream runs, the server's requests (or fragments) wake the pump;
// the turn limit only bounds a wait when none comes. A corked stream has
// nothing to do until a command, which wakes the pump at once, or a message
// from the server: it sleeps without a time limit, so an idle buffer costs
// no wake-ups at all.
constexpr DWORD kBusyTurnMs = 250;
constexpr DWORD kIdleTurnMs = INFINITE;
// A buffer that holds sound for later turns this often, as a device's cursor
// moves: the step of the driver link's own wake-ups, so that holding sound
// back costs no more wake-ups than the sound's own path.
constexpr DWORD kHoldTurnMs = 20;
// While the server is away, a running buffer's cursors move in steps this long.
constexpr DWORD kAwayTurnMs = 20;
// Runs of the server out of a stream's sound are told at most this often.
constexpr DWORD kUnderrunNoticeMs = 10000;
// How long a look at the server's device list may take.
constexpr DWORD kDeviceLookMs = 3000;

// A device came, went or changed: the one waiting for its device looks again.
void OnDeviceEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* changed) {
    *static_cast<bool*>(changed) = true;
}

struct DeviceLook {
    bool done = false;
    bool found = false;
};

template <class Info>
void OnDeviceInfo(pa_context*, const Info* info, int eol, void* user) {
    auto* look = static_cast<DeviceLook*>(user);
    if (eol) {
        look->done = true;
        return;
    }
    if (info) look->found = true;
}
}  // namespace

DWORD PulsePeriodBytes(const WaveFormat& format) {
    return std::max<DWORD>(FormatBytesForMs(format, 10), format.nBlockAlign);
}

DWORD PulseFragmentBytes(const WaveFormat& format) {
    const uint64_t frames = uint64_t{1024} * format.nSamplesPerSec / 48000;
    return static_cast<DWORD>(std::max<uint64_t>(frames, 1) * format.nBlockAlign);
}

HRESULT PulseCheckBuffer(const WaveFormat& format, DWORD bytes) {
    pa_sample_spec spec;
    if (!PulseSpecFor(format, &spec)) return DSERR_BADFORMAT;
    if (bytes < 4u * format.nBlockAlign || bytes % format.nBlockAlign != 0) return E_INVALIDARG;
    return S_OK;
}

PulseStream::PulseStream(Owner& owner, std::mutex& lock, Kind kind, std::string device, const WaveFormat& format,
                         const char* streamName, const char* threadName)
    : m_owner(owner),
      m_lock(lock),
      m_kind(kind),
      m_device(std::move(device)),
      m_format(format),
      m_streamName(streamName),
      m_threadName(threadName) {}

PulseStream::~PulseStream() {
    Stop();
    m_pump.Join();
}

void PulseStream::Stop() {
    m_quit = true;
    m_stop.Set();  // ends a connect or a wait for the stream to be ready
    Wake();
}

HRESULT PulseStream::Open() {
    // A pump that the scheduler keeps waiting lets the server's queue run dry,
    // and the sound a server gets right after running dry can be lost to it
    // (the stream's new data rewinds what the server already handed out).
    // The pump runs as a sound device's own thread would, ahead of ordinary
    // work, where the system allows that.
    m_pump.SetPriority(ThreadPriority::TimeCritical);
    if (!m_pump.Start([this] { return Pump(); }, m_threadName)) return HResultFromLastError();
    // The pump's own steps are bounded; this limit only guards against a bug.
    if (m_ready.Wait(4 * kConnectTimeoutMs) != WAIT_OBJECT_0) {
        Stop();
        m_pump.Join();
        return DSERR_NODRIVER;
    }
    if (FAILED(m_openResult)) {
        m_pump.Join();
        return m_openResult;
    }
    return S_OK;
}

void PulseStream::Wake() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_connection) m_connection->Wakeup();
    m_wake.Set();
}

void PulseStream::OnStreamState(pa_stream* stream, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    pa_stream_state_t s = pa_stream_get_state(stream);
    if (s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED) {
        std::lock_guard<std::mutex> g(me->m_lock);
        me->m_lost = true;
    }
}

void PulseStream::OnUnderflow(pa_stream*, void* self) {
    // A stream the server ran out of played silence meanwhile, and a server
    // may drop some of the sound that came right after. Under load this can
    // come many times a second: the log gets a count, not a line each time.
    auto* me = static_cast<PulseStream*>(self);
    ++me->m_underruns;
    const auto now = std::chrono::steady_clock::now();
    if (me->m_underrunToldAt != std::chrono::steady_clock::time_point{} &&
        now - me->m_underrunToldAt < std::chrono::milliseconds(kUnderrunNoticeMs))
        return;
    const uint64_t runs = me->m_underruns - me->m_underrunsTold;
    SoundNotice(u"The sound server ran out of sound for device \"" +
                me->DeviceLabel() + u"\" " +
                (runs == 1 ? std::u16string(u"once") : ToUtf16(std::to_string(runs)) + u" times"));
    me->m_underrunsTold = me->m_underruns;
    me->m_underrunToldAt = now;
}

std::u16string PulseStream::DeviceLabel() const { return ToUtf16(m_device.empty() ? "default" : m_device); }

void PulseStream::CloseStream(pa_stream* stream) {
    // No callback of ours may run for a stream on its way out.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

HRESULT PulseStream::OpenStream(PulseConnection& connection, pa_stream** ppStream) {
    *ppStream = nullptr;
    HRESULT hr = connection.Connect("Tonquil", kConnectTimeoutMs);
    if (FAILED(hr)) return hr;
    PulseServerInfo server;
    if (FAILED(hr = connection.QueryServerInfo(&server, kConnectTimeoutMs))) return hr;
    pa_sample_spec spec;
    PulseSpecFor(m_format, &spec);
    pa_stream* stream = pa_stream_new(connection.Context(), m_streamName.c_str(), &spec, nullptr);
    if (!stream) return E_OUTOFMEMORY;
    pa_stream_set_state_callback(stream, &PulseStream::OnStreamState, this);
    pa_stream_set_underflow_callback(stream, &PulseStream::OnUnderflow, this);
    const unsigned flags = PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY;
    if (m_owner.ConnectStream(stream, m_device.empty() ? nullptr : m_device.c_str(), flags, server) < 0) {
        hr = DSERR_NODRIVER;
    } else {
        bool ready = connection.RunUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; },
                                         kConnectTimeoutMs);
        if (!ready || pa_stream_get_state(stream) != PA_STREAM_READY) hr = DSERR_NODRIVER;
    }
    if (FAILED(hr)) {
        CloseStream(stream);
        return hr;
    }
    *ppStream = stream;
    return S_OK;
}

bool PulseStream::Serve(PulseConnection& connection, pa_stream* stream) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_serving = true;
    }
    for (;;) {
        DWORD turnMs;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_lost || m_quit.load()) break;
            turnMs = !m_owner.Running() ? kIdleTurnMs : m_owner.Holding() ? kHoldTurnMs : kBusyTurnMs;
        }
        if (!connection.Iterate(turnMs)) {
            std::lock_guard<std::mutex> g(m_lock);
            m_lost = true;
        }
        Service(connection, stream);
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_connection = nullptr;
        m_serving = false;  // a question for a stop point gets no answer now
    }
    m_stopAnswer.notify_all();
    CloseStream(stream);
    return connection.IsReady();
}

bool PulseStream::AwayTurn() {
    bool running;
    {
        std::lock_guard<std::mutex> g(m_lock);
        const auto now = std::chrono::steady_clock::now();
        m_owner.Away(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now - m_awayTurn).count()));
        m_awayTurn = now;
        running = m_owner.Running();
        m_owner.TakeDue(&m_due);
    }
    SetDue();
    return running;
}

bool PulseStream::DeviceListed(PulseConnection& connection) {
    if (m_device.empty()) return true;  // the server's default: any device it has
    DeviceLook look;
    pa_operation* op =
        m_kind == Kind::Capture
            ? pa_context_get_source_info_by_name(connection.Context(), m_device.c_str(),
                                                 &OnDeviceInfo<pa_source_info>, &look)
            : pa_context_get_sink_info_by_name(connection.Context(), m_device.c_str(), &OnDeviceInfo<pa_sink_info>,
                                               &look);
    if (!op) return true;  // the connection broke: the caller finds that out
    const bool done = connection.RunUntil([&look] { return look.done; }, kDeviceLookMs);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    // A look that got no answer counts as a yes: connecting tells for sure.
    return look.found || !done;
}

bool PulseStream::AwaitDevice(PulseConnection& connection) {
    pa_context* context = connection.Context();
    bool changed = true;
    pa_context_set_subscribe_callback(context, &OnDeviceEvent, &changed);
    const auto mask = m_kind == Kind::Capture ? PA_SUBSCRIPTION_MASK_SOURCE : PA_SUBSCRIPTION_MASK_SINK;
    if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_connection = &connection;
    }
    for (;;) {
        if (changed) {
            changed = false;
            if (DeviceListed(connection)) break;
        }
        const bool running = AwayTurn();
        if (m_quit.load() || !connection.IsReady()) break;
        // A running buffer's cursors move in small steps, as a device's would;
        // a stopped one waits for the server or a command.
        if (!connection.Iterate(running ? kAwayTurnMs : kIdleTurnMs)) break;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_connection = nullptr;
    }
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    return !m_quit.load();
}

bool PulseStream::RunAway(DWORD waitMs) {
    using Steady = std::chrono::steady_clock;
    const auto until = Steady::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const bool running = AwayTurn();
        if (m_quit.load()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count();
        if (left <= 0) return true;
        // A running buffer's cursors move in small steps, as a device's would.
        const DWORD turn = running ? std::min<DWORD>(static_cast<DWORD>(left), kAwayTurnMs) : static_cast<DWORD>(left);
        m_wake.Wait(turn);
    }
}

HRESULT PulseStream::Pump() {
    using Steady = std::chrono::steady_clock;
    bool opened = false;
    Steady::time_point awaySince;
    Steady::time_point serverBack{};
    for (;;) {
        PulseConnection connection(&m_stop);
        pa_stream* stream = nullptr;
        const HRESULT hr = OpenStream(connection, &stream);
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (stream) {
                m_lost = false;
                m_connection = &connection;
                if (m_away) {
                    // The new stream starts corked and empty.
                    m_corked = true;
                    m_flushWanted = false;
                    m_owner.Reopened();
                    m_away = false;
                }
            } else if (!opened) {
                m_lost = true;
            }
        }
        if (!opened) {
            m_openResult = hr;
            m_ready.Set();
            if (!stream) return hr;
            opened = true;
        } else if (stream) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - awaySince).count();
            SoundNotice(u"Sound device \"" + DeviceLabel() + u"\" is back after " +
                        ToUtf16(std::to_string(ms)) + u" ms");
        }
        if (stream) {
            const bool serverStays = Serve(connection, stream);
            if (m_quit.load()) return S_OK;
            if (serverStays && m_kind == Kind::Capture) {
                // The device went: lost for good, the cursors stay where
                // the stream left them.
                while (!m_quit.load()) m_wake.Wait(INFINITE);
                return S_OK;
            }
            if (serverStays) {
                // The device went: the buffer runs on into nothing until
                // the server lists it again.
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_away = true;
                    m_awayTurn = Steady::now();
                }
                awaySince = m_awayTurn;
                serverBack = {};
                SoundNotice(u"Sound device \"" + DeviceLabel() + u"\" went away: it is silent until it is back");
                if (!AwaitDevice(connection)) return S_OK;
                // A device that is listed but takes no stream is asked
                // again a turn later, not at once.
                if (!RunAway(kReconnectMs)) return S_OK;
                continue;
            }
            // The server went away: run on without it and ask it again.
            std::lock_guard<std::mutex> g(m_lock);
            m_away = true;
            m_awayTurn = Steady::now();
            awaySince = m_awayTurn;
            serverBack = {};
            SoundNotice(u"The sound server went away: sound device \"" +
                        DeviceLabel() +
                        u"\" is silent until the server is back");
        } else if (connection.IsReady()) {
            // The server answers but the device is not (yet) there.
            if (serverBack == Steady::time_point{}) serverBack = Steady::now();
            if (m_kind == Kind::Playback) {
                // Waited for with the server's help, as one that went while
                // the server stayed.
                if (!AwaitDevice(connection)) return S_OK;
            } else if (Steady::now() - serverBack > std::chrono::milliseconds(kDeviceReturnMs)) {
                SoundNotice(u"Sound device \"" + ToUtf16(m_device) +
                            u"\" did not come back with the sound server");
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_away = false;
                    m_lost = true;
                }
                while (!m_quit.load()) m_wake.Wait(INFINITE);
                return S_OK;
            }
        }
        if (!RunAway(kReconnectMs)) return S_OK;
    }
}

void PulseStream::Service(PulseConnection& connection, pa_stream* stream) {
    pa_operation* cork = nullptr;
    uint64_t asked = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_lost && pa_stream_get_state(stream) != PA_STREAM_READY) m_lost = true;
        if (m_lost) return;  // the cursors stay where the stream left them
        if (m_flushWanted) {
            if (pa_operation* op = pa_stream_flush(stream, nullptr, nullptr)) pa_operation_unref(op);
            m_flushWanted = false;
        }
        if (m_corkWanted != m_corked) {
            cork = pa_stream_cork(stream, m_corkWanted ? 1 : 0, nullptr, nullptr);
            m_corked = m_corkWanted;
        }
        if (m_stopAsked != m_stopTaken && m_corked) {
            asked = m_stopTaken = m_stopAsked;
        } else if (cork) {
            pa_operation_unref(cork);
            cork = nullptr;
        }
        if (!m_owner.Move(stream)) m_lost = true;
        m_owner.TakeDue(&m_due);
    }
    SetDue();
    if (asked) AnswerStopPoint(connection, stream, cork, asked);
}

void PulseStream::AnswerStopPoint(PulseConnection& connection, pa_stream* stream, pa_operation* cork,
                                  uint64_t asked) {
    using Steady = std::chrono::steady_clock;
    const auto deadline = Steady::now() + std::chrono::milliseconds(kStopPointMs);
    const auto left = [&deadline] {
        return static_cast<DWORD>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count()));
    };
    const auto finished = [](pa_operation* op) {
        return [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; };
    };
    // Asked only once the cork is done: what the server holds then stays.
    bool corked = true;
    if (cork) {
        corked = connection.RunUntil(finished(cork), left()) && pa_operation_get_state(cork) == PA_OPERATION_DONE;
        if (pa_operation_get_state(cork) == PA_OPERATION_RUNNING) pa_operation_cancel(cork);
        pa_operation_unref(cork);
    }
    std::optional<uint64_t> held;
    if (pa_operation* timing = corked ? pa_stream_update_timing_info(stream, nullptr, nullptr) : nullptr) {
        const bool answered =
            connection.RunUntil(finished(timing), left()) && pa_operation_get_state(timing) == PA_OPERATION_DONE;
        if (pa_operation_get_state(timing) == PA_OPERATION_RUNNING) pa_operation_cancel(timing);
        pa_operation_unref(timing);
        // The write index counts what was handed over, the read index what
        // the server took from it to play (past the write index when it ran
        // dry: then it holds nothing).
        const pa_timing_info* info = answered ? pa_stream_get_timing_info(stream) : nullptr;
        if (info && !info->write_index_corrupt && !info->read_index_corrupt)
            held = static_cast<uint64_t>(std::max<int64_t>(0, info->write_index - info->read_index));
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stopAsked != asked) return;  // dropped, or asked again meanwhile
        m_stopAnswered = asked;
        m_stopHeld = held;
    }
    m_stopAnswer.notify_all();
}

bool PulseStream::AskStopPoint() {
    if (!m_serving || m_lost || !m_corkWanted) return false;
    ++m_stopAsked;
    return true;
}

std::optional<uint64_t> PulseStream::AwaitStopPoint(std::unique_lock<std::mutex>& lock, DWORD ms) {
    const uint64_t asked = m_stopAsked;
    const bool answered = m_stopAnswer.wait_for(lock, std::chrono::milliseconds(ms), [this, asked] {
        return m_stopAnswered == asked || !m_serving || m_stopAsked != asked;
    });
    std::optional<uint64_t> held;
    if (answered && m_stopAnswered == asked) held = m_stopHeld;
    // An answer that comes later is dropped.
    if (m_stopAsked == asked) ++m_stopAsked;
    m_stopTaken = m_stopAsked;
    return held;
}

void PulseStream::SetDue() {
    for (const std::shared_ptr<Event>& e : m_due) e->Set();
    m_due.clear();
}

}  // namespace plat

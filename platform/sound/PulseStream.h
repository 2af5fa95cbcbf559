#pragma once
// One PulseAudio stream of a buffer, served by a pump thread of its own with
// a connection of its own. The pump connects the stream (never moving it to
// another device), then turns the connection's loop: it applies the buffer's
// cork and flush requests and lets the buffer move data once a turn. A
// capture stream that fails, or whose device disappears, is lost for good: the
// buffer is no longer asked to move data, so its cursors stop where they are
// (its reader, finding no data, opens the device again). A playback stream has
// no one to open it again: when its device disappears while the server stays,
// the buffer runs on as a device that plays into nothing, and the pump
// connects a new stream to the same device once the server lists it again (a
// device unplugged and plugged back in). The server tells the pump when
// devices come, so that wait costs no polling.
//
// When the server itself goes away (a restart), the buffer runs on as a device
// that plays into nothing or records silence, and the pump connects a new
// stream to the same device as soon as the server answers again; a capture
// device that has not come back a few seconds after the server counts as
// gone, a playback device is waited for as above. The gap is told once when
// it begins and once when it ends (SoundNotice).
//
// The buffer's own lock guards the stream's state too; the buffer keeps the
// stream as its last member, so that the pump ends before anything it serves.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Sync.h"
#include "platform/core/Thread.h"
#include "platform/sound/SoundTypes.h"

struct pa_operation;
struct pa_stream;

namespace plat {

class PulseConnection;
struct PulseServerInfo;

class PulseStream {
public:
    // What the buffer does with its stream.
    class Owner {
    public:
        virtual ~Owner() = default;
        // Connects the new stream to the device (null: the server's default)
        // of the given server with at least the given flags
        // (pa_stream_flags_t); the connect call's result. On the pump
        // thread, without the lock.
        virtual int ConnectStream(pa_stream* stream, const char* device, unsigned flags,
                                  const PulseServerInfo& server) = 0;
        // Whether data flows now (the pump turns faster then). Under the lock.
        virtual bool Running() const = 0;
        // Whether it holds sound that is due soon (the pump then turns
        // every few milliseconds even when the server sends nothing). Under the lock.
        virtual bool Holding() const { return false; }
        // One turn's data, with the stream ready and its cork state applied;
        // false when the stream turns out broken. Under the lock.
        virtual bool Move(pa_stream* stream) = 0;
        // While the server is away: 'us' microseconds have passed as they
        // would on a device without sound. Under the lock.
        virtual void Away(uint64_t us) = 0;
        // A new stream replaces the one the server took with it; it holds
        // nothing yet. Under the lock.
        virtual void Reopened() = 0;
        // Moves the notifications that Move and Away passed into *due, to be
        // set once the lock is let go. Under the lock.
        virtual void TakeDue(std::vector<std::shared_ptr<Event>>* due) = 0;
    };

    enum class Kind { Playback, Capture };

    PulseStream(Owner& owner, std::mutex& lock, Kind kind, std::string device, const WaveFormat& format,
                const char* streamName, const char* threadName);
    // Ends the pump, and with it the stream and the connection.
    ~PulseStream();
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // Starts the pump and waits until the stream is ready (S_OK) or has failed.
    HRESULT Open();
    // Makes the pump act on new requests at once. Without the lock.
    void Wake();
    // The device as the log names it.
    std::u16string DeviceLabel() const;

    // Requests, made under the lock and carried out in the pump's next turn:
    // cork or uncork the stream; drop what the server still holds.
    void SetCorked(bool corked) { m_corkWanted = corked; }
    void Flush() { m_flushWanted = true; }

    // Where a stopped stream really stopped. The pump corks the stream, waits
    // until the server has done so and then asks it how much of what was
    // handed over it has not played: the answer is exact, where what the
    // server asks for lags what it plays by up to a request. AskStopPoint
    // (under the lock, with the cork asked for) is false when no stream is
    // served now; AwaitStopPoint then waits on the lock it holds, at most ms,
    // for the bytes the server held when it stopped. Without an answer (a
    // server that kept silent, a stream lost meanwhile) it is empty and the
    // question is dropped. Nothing the caller wants dropped may be flushed
    // before the answer.
    bool AskStopPoint();
    std::optional<uint64_t> AwaitStopPoint(std::unique_lock<std::mutex>& lock, DWORD ms);

    // How long a stop waits for the server to say where it stopped: a round
    // trip or two, bounded for a server that keeps silent.
    static constexpr DWORD kStopPointMs = 500;
    // While the server is away, how often the pump asks it again.
    static constexpr DWORD kReconnectMs = 250;
    // How long a device may take to come back once its server answers again.
    static constexpr DWORD kDeviceReturnMs = 5000;

private:
    // Asks the pump to end, waking whatever wait it is in.
    void Stop();
    HRESULT Pump();
    // Connects and makes the stream ready; the stream is null on failure.
    HRESULT OpenStream(PulseConnection& connection, pa_stream** stream);
    // Serves a ready stream until the pump is asked to end or the stream is
    // lost; whether the connection to the server is still up.
    bool Serve(PulseConnection& connection, pa_stream* stream);
    // Runs the buffer without a server for up to waitMs; false when asked to end.
    bool RunAway(DWORD waitMs);
    // One turn of a buffer without its stream: its cursors move on by the
    // time since the last turn. Whether the buffer runs.
    bool AwayTurn();
    // Runs the buffer without its stream until the server lists the device
    // (or the connection to it ends); false when asked to end.
    bool AwaitDevice(PulseConnection& connection);
    // Whether the server lists the device now.
    bool DeviceListed(PulseConnection& connection);
    void Service(PulseConnection& connection, pa_stream* stream);
    // Corks the stream (cork: the cork's operation, or null when it was
    // already corked), asks the server where it stopped and answers question
    // 'asked' with what it said. Without the lock.
    void AnswerStopPoint(PulseConnection& connection, pa_stream* stream, pa_operation* cork, uint64_t asked);
    // Sets the notifications taken from the buffer; without the lock.
    void SetDue();
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnUnderflow(pa_stream* stream, void* self);
    // Takes the callbacks off, disconnects and lets the stream go.
    static void CloseStream(pa_stream* stream);

    Owner& m_owner;
    std::mutex& m_lock;
    const Kind m_kind;
    const std::string m_device;
    const WaveFormat m_format;
    const std::string m_streamName;
    const std::string m_threadName;

    // Under m_lock.
    bool m_lost = false;
    bool m_corkWanted = true;
    bool m_corked = true;
    bool m_flushWanted = false;
    PulseConnection* m_connection = nullptr;
    bool m_serving = false;  // a ready stream is served (Serve runs)
    uint64_t m_stopAsked = 0;     // the last question for a stop point
    uint64_t m_stopTaken = 0;     // the last the pump has taken up
    uint64_t m_stopAnswered = 0;  // the last answered, with m_stopHeld
    std::optional<uint64_t> m_stopHeld;
    std::condition_variable m_stopAnswer;  // with m_lock

    std::vector<std::shared_ptr<Event>> m_due;  // the pump's own

    // The pump's own: the times the server ran out of the stream's sound,
    // told at most once in kUnderrunNoticeMs (the first at once).
    uint64_t m_underruns = 0;
    uint64_t m_underrunsTold = 0;
    std::chrono::steady_clock::time_point m_underrunToldAt{};

    bool m_away = false;  // the server went away; the buffer runs without it
    std::chrono::steady_clock::time_point m_awayTurn;

    std::atomic<bool> m_quit{false};
    Event m_stop{Event::Reset::Manual};  // set with m_quit; ends the connection's waits
    Event m_wake{Event::Reset::Auto};  // wakes the pump while it has no connection
    Event m_ready{Event::Reset::Manual};
    HRESULT m_openResult = E_FAIL;
    Thread m_pump;
};

// The pump's period in bytes: ~10 ms of the format, at least one block.
DWORD PulsePeriodBytes(const WaveFormat& format);
// The fragment a record stream asks for: 1024 frames at 48 kHz (21.3 ms),
// PipeWire's default quantum. A smaller request makes PipeWire run its whole
// graph at a smaller quantum, where every client, ours and others, starves
// more easily; PulseAudio only takes it as the fragments' size.
DWORD PulseFragmentBytes(const WaveFormat& format);
// Whether a buffer of the format and size can be streamed: S_OK,
// DSERR_BADFORMAT, or E_INVALIDARG for a size that is not at least four
// whole blocks.
HRESULT PulseCheckBuffer(const WaveFormat& format, DWORD bytes);

}  // namespace plat

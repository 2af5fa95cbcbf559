#include "platform/sound/PulsePlaybackBuffer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <optional>

#include "platform/sound/PulseConnection.h"
#include "platform/sound/PulseFormat.h"
#include "platform/sound/SoundNotice.h"

namespace plat {

HRESULT PulsePlaybackBuffer::Create(const std::string& sink, const WaveFormat& format, DWORD bytes,
                                    std::shared_ptr<SoundPlaybackBuffer>* ppBuffer) {
    return Make<PulsePlaybackBuffer>(sink, format, bytes, ppBuffer);
}

PulsePlaybackBuffer::PulsePlaybackBuffer(Token, std::string sink, const WaveFormat& format)
    : PulseBuffer(format),
      m_stream(*this, m_lock, PulseStream::Kind::Playback, std::move(sink), format, "Tonquil playback", "sound-play") {}

int PulsePlaybackBuffer::ConnectStream(pa_stream* stream, const char* sink, unsigned flags,
                                       const PulseServerInfo& server) {
    // The server asks for kRequestPeriods once its queue has drained that
    // far, and the pump is never more than kAheadPeriods ahead of what is
    // heard (see Move). A writer that keeps its data more than that ahead of
    // the play cursor (as a player does, which starts the ring with a chunk
    // queued) is never overtaken by it.
    //
    // The sink keeps whole fragments (PipeWire's default quantum) of its own.
    // Less made PipeWire run the whole graph, every other client's streams
    // too, in quanta of 256 frames, where a late turn of any process drops a
    // quantum of sound; PulseAudio rendered in smaller blocks at more CPU.
    //
    // A sink takes what it keeps at a time (PulseAudio renders it at once,
    // PipeWire in a quantum), and the server asks for more once a request's
    // worth is taken. A sink that kept less than a request was asked for only
    // every other block, when the queue held 7 ms: an answer that came after
    // the next block left the rest of that block silent (13.9 ms on
    // PulseAudio, whose requests come late on a busy machine). Keeping at
    // least a request's worth, the server asks once per block, and an answer
    // has the whole block's time to come.
    const DWORD request = (server.RunsInQuanta() ? kQuantumRequestPeriods : kRequestPeriods) * m_period;
    const DWORD fragment = PulseFragmentBytes(m_format);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = LatencyFor(request, (request + fragment - 1) / fragment * fragment);
    attr.prebuf = request;
    attr.minreq = request;
    attr.fragsize = static_cast<uint32_t>(-1);
    return pa_stream_connect_playback(stream, sink, &attr, static_cast<pa_stream_flags_t>(flags), nullptr, nullptr);
}

bool PulsePlaybackBuffer::Move(pa_stream* stream) {
    if (!m_running) return true;
    const DWORD size = m_ring.Size();

    // What the server's queue for the stream holds: the queue it granted
    // less what it asks for (less than a request more than it holds, as a
    // server asks for a request's worth at a time). The latency is no measure
    // of it: PipeWire counts the graph's own periods in it, and under load
    // its interpolated latency stuck at 0 for seconds, so that a pump that
    // went by it left the queue a period short and the stream underran, or
    // filled the queue far ahead of the writer.
    size_t writable = pa_stream_writable_size(stream);
    if (writable == static_cast<size_t>(-1)) return true;
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream);
    const uint64_t tlength = granted ? granted->tlength : uint64_t{kAheadPeriods} * m_period;
    const uint64_t held = tlength > writable ? tlength - writable : 0;

    // The play cursor: what was handed over, less what the server still holds.
    const uint64_t played = m_sent > held ? m_sent - held : 0;
    if (played > m_played) {
        const uint64_t step = played - m_played;
        m_notifier.Passed(m_play, step, size, &m_due);
        m_play = static_cast<DWORD>((m_play + step) % size);
        m_played = played;
    }

    // Keep the server's queue topped up, never more than kAheadPeriods ahead
    // of what is heard (and never more than half a ring). The queue a server
    // grants may be longer; a pump that filled it would run ahead of a writer
    // that keeps the usual lead and hand over stale bytes.
    const uint64_t inFlight = m_sent - m_played;
    const uint64_t ahead = std::min<uint64_t>(size / 2, uint64_t{kAheadPeriods} * m_period);
    uint64_t room = ahead > inFlight ? ahead - inFlight : 0;
    uint64_t n = std::min<uint64_t>(writable, room);
    // Nothing a writer holds locked is taken: its bytes reach the ring only
    // at Unlock, and what was handed over before that would be heard as what
    // the ring held, what was written there never. Unlock wakes the pump.
    m_heldAtLock = false;
    if (DWORD lockedAt = 0; m_ring.LockedAt(&lockedAt)) {
        const DWORD before = RingDistance(m_write, lockedAt, size);
        if (before < n) {
            n = before;
            m_heldAtLock = true;
        }
    }
    n -= n % m_format.nBlockAlign;
    if (n == 0) return true;
    m_ring.Read(m_write, static_cast<DWORD>(n), m_piece.data());
    if (pa_stream_write(stream, m_piece.data(), n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return true;
    m_write = static_cast<DWORD>((m_write + n) % size);
    m_sent += n;
    return true;
}

void PulsePlaybackBuffer::Away(uint64_t us) {
    if (!m_running) return;
    // The ring goes on as if heard: what the server held is gone with it,
    // and both cursors move on together at the format's pace.
    const uint64_t n = AwayBytes(us);
    if (n == 0) return;
    const DWORD size = m_ring.Size();
    m_notifier.Passed(m_play, n, size, &m_due);
    m_play = static_cast<DWORD>((m_play + n) % size);
    Rewind();
}

HRESULT PulsePlaybackBuffer::Unlock(void* pv1, DWORD dw1, void* pv2, DWORD dw2) {
    HRESULT hr;
    bool wake;
    {
        std::lock_guard<std::mutex> g(m_lock);
        hr = m_ring.Unlock(pv1, dw1, pv2, dw2);
        wake = m_running && m_heldAtLock;
        m_heldAtLock = false;
    }
    if (wake) m_stream.Wake();
    return hr;
}

void PulsePlaybackBuffer::Rewind() {
    // What the server still holds is dropped and will be handed over again.
    m_write = m_play;
    m_sent = 0;
    m_played = 0;
}

HRESULT PulsePlaybackBuffer::GetStatus(DWORD* pdwStatus) {
    if (!pdwStatus) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *pdwStatus = m_running ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
    return S_OK;
}

HRESULT PulsePlaybackBuffer::GetCurrentPosition(DWORD* pdwPlay, DWORD* pdwWrite) {
    std::lock_guard<std::mutex> g(m_lock);
    if (pdwPlay) *pdwPlay = m_play;
    if (pdwWrite) *pdwWrite = m_running ? m_write : m_play;
    return S_OK;
}

HRESULT PulsePlaybackBuffer::SetCurrentPosition(DWORD dwPosition) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (dwPosition >= m_ring.Size()) return E_INVALIDARG;
        m_play = dwPosition - dwPosition % m_format.nBlockAlign;
        Rewind();
        if (m_running) m_stream.Flush();
    }
    m_stream.Wake();
    return S_OK;
}

HRESULT PulsePlaybackBuffer::Play(DWORD) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_running) return S_OK;
        m_running = true;
        m_stream.SetCorked(false);
        Rewind();
    }
    m_stream.Wake();
    return S_OK;
}

HRESULT PulsePlaybackBuffer::Stop() {
    bool asked;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_running) return S_OK;
        m_running = false;
        m_stream.SetCorked(true);
        asked = m_stream.AskStopPoint();
        if (!asked) {
            m_stream.Flush();
            Rewind();
        }
    }
    m_stream.Wake();
    if (!asked) return S_OK;
    {
        // The play cursor goes on to where the server stopped: what the
        // server asks for lags what it plays by up to a request, and a
        // cursor that lagged would count sound that was heard as never heard.
        std::unique_lock<std::mutex> lock(m_lock);
        if (const std::optional<uint64_t> held = m_stream.AwaitStopPoint(lock, PulseStream::kStopPointMs)) {
            const uint64_t played = m_sent > *held ? m_sent - *held : 0;
            if (played > m_played) {
                const DWORD size = m_ring.Size();
                const uint64_t step = played - m_played;
                m_notifier.Passed(m_play, step, size, &m_due);
                m_play = static_cast<DWORD>((m_play + step) % size);
                m_played = played;
            }
        } else {
            SoundNotice(u"The sound server did not tell where sound device \"" + m_stream.DeviceLabel() +
                        u"\" stopped: its play cursor is where the server's requests left it");
        }
        m_stream.Flush();
        Rewind();
    }
    m_stream.Wake();
    return S_OK;
}

}  // namespace plat

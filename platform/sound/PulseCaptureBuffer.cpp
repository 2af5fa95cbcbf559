/*
 * The PulseAudio capture buffer. Create builds it through the shared Make, and ConnectStream asks
 * the server for records in fragments of PulseFragmentBytes. Move, run by the stream's pump,
 * drains what the server holds into m_pace, and Release writes what is due at m_capture and
 * gathers the passed notifications into m_due. While the server is away, Away feeds silence the
 * same way. Start and Stop change m_running under m_lock, cork or uncork the stream and restart
 * the pace, then wake the pump once the lock is released.
 */
#include "platform/sound/PulseCaptureBuffer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

#include "platform/sound/PulseFormat.h"

namespace plat {

HRESULT PulseCaptureBuffer::Create(const std::string& source, const WaveFormat& format, DWORD bytes,
                                   std::shared_ptr<SoundCaptureBuffer>* ppBuffer) {
    return Make<PulseCaptureBuffer>(source, format, bytes, ppBuffer);
}

PulseCaptureBuffer::PulseCaptureBuffer(Token, std::string source, const WaveFormat& format)
    : PulseBuffer(format),
      m_stream(*this, m_lock, PulseStream::Kind::Capture, std::move(source), format, "Tonquil capture",
               "sound-capture") {}

int PulseCaptureBuffer::ConnectStream(pa_stream* stream, const char* source, unsigned flags,
                                      const PulseServerInfo& /*server*/) {
    pa_buffer_attr attr;
    // A value of -1 leaves maxlength, tlength, prebuf and minreq to the server. Only fragsize, the
    // size that records arrive in, is chosen here.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = PulseFragmentBytes(m_format);
    return pa_stream_connect_record(stream, source, &attr, static_cast<pa_stream_flags_t>(flags));
}

bool PulseCaptureBuffer::Move(pa_stream* stream) {
    // Every peeked fragment must be dropped before the next peek. A hole comes back as null data
    // with a nonzero n, and it is dropped like any other fragment. While stopped, fragments are
    // dropped without being recorded.
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(stream, &data, &n) < 0) return false;
        if (n == 0) break;  // nothing yet
        if (m_running) m_pace.Received(static_cast<const uint8_t*>(data), n);  // null data: a hole, silence
        pa_stream_drop(stream);
    }
    // Release runs even when nothing was read, so that sound held ahead in m_pace comes out as
    // time passes.
    Release();
    return true;
}

void PulseCaptureBuffer::Away(uint64_t us) {
    if (!m_running) return;
    // Silence at the format's pace, through the same steady release.
    m_pace.Received(nullptr, AwayBytes(us));
    Release();
}

void PulseCaptureBuffer::Release() {
    const auto now = std::chrono::steady_clock::now();
    const uint64_t elapsedUs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - m_lastRelease).count());
    // The clock is reset on every call, stopped or not, so that the next elapsed time counts only
    // from this call.
    m_lastRelease = now;
    if (!m_running) {
        m_pace.Restart();
        return;
    }
    const DWORD size = m_ring.Size();
    // At most a ring's worth (size) is copied into m_piece, which is a ring in size.
    const DWORD n = static_cast<DWORD>(m_pace.TakeDue(elapsedUs, m_piece.data(), size));
    if (n == 0) return;
    const DWORD start = m_capture;
    m_ring.Write(m_capture, static_cast<DWORD>(n), m_piece.data());
    // For example, with size 4000, m_capture 3500 and n 1000, the cursor moves to 4500 % 4000 =
    // 500.
    m_capture = static_cast<DWORD>((m_capture + n) % size);
    // The notifier is told that [start, start + n) has passed, wrapping at size. It adds the
    // events that are due to m_due, and the pump sets them after it releases the lock.
    m_notifier.Passed(start, n, size, &m_due);
}

HRESULT PulseCaptureBuffer::GetStatus(DWORD* pdwStatus) {
    if (!pdwStatus) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *pdwStatus = m_running ? (DSCBSTATUS_CAPTURING | DSCBSTATUS_LOOPING) : 0;
    return S_OK;
}

HRESULT PulseCaptureBuffer::GetCurrentPosition(DWORD* pdwCapture, DWORD* pdwRead) {
    std::lock_guard<std::mutex> g(m_lock);
    if (pdwCapture) *pdwCapture = m_capture;
    // The read cursor equals the capture cursor because everything written up to it is already
    // readable.
    if (pdwRead) *pdwRead = m_capture;
    return S_OK;
}

HRESULT PulseCaptureBuffer::Start(DWORD) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_running) return S_OK;
        m_running = true;
        m_stream.SetCorked(false);
        // Resetting the clock here keeps the first Release from counting the stopped time as
        // elapsed.
        m_lastRelease = std::chrono::steady_clock::now();
        m_pace.Restart();
    }
    // The pump is woken outside the lock so that it can take the lock at once.
    m_stream.Wake();
    return S_OK;
}

HRESULT PulseCaptureBuffer::Stop() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_running) return S_OK;
        m_running = false;
        m_stream.SetCorked(true);
        m_stream.Flush();
        m_pace.Restart();
    }
    m_stream.Wake();
    return S_OK;
}

}  // namespace plat

#pragma once
// A capture ring over a PulseAudio record stream. Its pump takes ~21 ms
// fragments from the server (PulseFragmentBytes) and writes them at the capture cursor; all of it
// is then safe to read. What the server delivers goes on at the device's own
// pace (SoundCapturePace): late sound at once, sound rendered ahead (some
// sources render seconds at once) when its time comes, so that the ring never
// holds more time than has passed. The stream never moves
// to another source: when its source disappears the cursors stop where they
// are; while the server is away the ring records silence.
#include <chrono>
#include <memory>
#include <string>

#include "platform/sound/PulseBuffer.h"
#include "platform/sound/SoundCapturePace.h"

namespace plat {

class PulseCaptureBuffer final : public PulseBuffer<SoundCaptureBuffer> {
public:
    // Connects a record stream to the source (empty: the default source).
    static HRESULT Create(const std::string& source, const WaveFormat& format, DWORD bytes,
                          std::shared_ptr<SoundCaptureBuffer>* ppBuffer);
    PulseCaptureBuffer(Token, std::string source, const WaveFormat& format);

    HRESULT GetStatus(DWORD* pdwStatus) override;
    HRESULT GetCurrentPosition(DWORD* pdwCapture, DWORD* pdwRead) override;
    HRESULT Start(DWORD dwFlags) override;
    HRESULT Stop() override;

private:
    friend class PulseBuffer<SoundCaptureBuffer>;

    int ConnectStream(pa_stream* stream, const char* source, unsigned flags, const PulseServerInfo& server) override;
    bool Move(pa_stream* stream) override;
    void Away(uint64_t us) override;
    void Reopened() override {}
    bool Holding() const override { return m_pace.Holding(); }
    void Release();

    DWORD m_capture = 0;
    SoundCapturePace m_pace{m_format};  // received, not yet in the ring
    std::chrono::steady_clock::time_point m_lastRelease;

    PulseStream m_stream;  // last: its pump ends before the state it serves
};

}  // namespace plat

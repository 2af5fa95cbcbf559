/*
 * Builds a test harness for the audio engine. SetUp makes a temporary data folder, opens the error
 * log in it and installs a virtual sound system with two playback devices and one capture device.
 * Build creates the controller from the engine's own factories, wrapped so the fixture keeps the
 * cache, the capturer and each player, and each player is wrapped in a RecordingPlayer. The pump
 * thread moves the virtual devices' time forward, and StartLink joins a fake driver through the
 * pipe server. TearDown takes these apart in the reverse order.
 */
#include "service/controller/tests/EngineFixture.h"

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "log/KErrorLog.h"
#include "platform/core/Text.h"
#include "platform/driver/DriverProtocol.h"
#include "platform/fs/File.h"
#include "platform/sound/SoundGenerator.h"
#include "service/foundation/KTimecode.h"

std::vector<ULONG> RecordingPlayer::Sizes() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_sizes;
}
std::vector<BYTE> RecordingPlayer::Bytes() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_bytes;
}
void RecordingPlayer::Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_sizes.clear();
    m_bytes.clear();
}
// Each call's size is recorded. Its bytes are kept only while fewer than 32 MiB (32 << 20) are
// held, and the check comes before the insert, so one block may go past the cap. The inner player
// is called outside the lock, so Sizes and Bytes are never held up while it works.
HRESULT RecordingPlayer::PlayData(ULONG dwBytes, BYTE* pFrom) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_sizes.push_back(dwBytes);
        if (pFrom && m_bytes.size() < (32u << 20)) m_bytes.insert(m_bytes.end(), pFrom, pFrom + dwBytes);
    }
    return m_inner->PlayData(dwBytes, pFrom);
}

// Makes a 1 kHz sine at 48000 frames per second, as 16-bit stereo frames of 4 bytes with the same
// sample in both channels. streamOffset keeps the phase across calls: an offset of 192000 bytes is
// frame 48000, which is t = 1 s. Trailing bytes that do not make a whole frame stay zero.
std::vector<BYTE> Tone(ULONGLONG bytes, ULONGLONG streamOffset, short amplitude) {
    std::vector<BYTE> data(bytes);
    for (ULONGLONG i = 0; i + 3 < bytes; i += 4) {
        double t = static_cast<double>((streamOffset + i) / 4) / 48000.0;
        short s = static_cast<short>(amplitude * std::sin(2 * 3.14159265358979 * 1000.0 * t));
        std::memcpy(&data[i], &s, 2);
        std::memcpy(&data[i + 2], &s, 2);
    }
    return data;
}

std::vector<BYTE> Quiet(ULONGLONG bytes) { return std::vector<BYTE>(bytes, 0); }

void EngineFixture::SetUp() {
    KTimecode::SetRateMode(KTimecode::kHundredthsMode);
    // mkdtemp fills in the XXXXXX in place, so tmpl then holds the path of the folder it created.
    char tmpl[] = "/tmp/tq-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_dir = plat::ToUtf16(tmpl);
    ::setenv("TONQUIL_DATA_DIR", plat::ToUtf8(DataDir()).c_str(), 1);
    ASSERT_TRUE(KErrorLog::Instance().OpenLogFile(m_dir + u"/log.log"));
    sys = plat::VirtualSoundSystem::Create();
    speakers = sys->AddPlaybackDevice(u"Speakers");
    sys->AddPlaybackDevice(u"Headphones");
    microphone = sys->AddCaptureDevice(u"Microphone");
    plat::SetSoundSystem(sys);
    events = EventRecorder::CreateInstance();
}

// The link goes before the engine it delivers to. The sound system and the clock are removed only
// once the engine and the pump that use them have stopped.
void EngineFixture::TearDown() {
    if (link) link->Close();
    link.reset();
    DestroyEngine();
    StopPump();
    driver.reset();
    plat::SetSoundSystem(nullptr);
    plat::SetClock(nullptr);
    KErrorLog::Instance().ClearErrors();
    plat::DeleteFolderRecursive(m_dir);
    ::unsetenv("TONQUIL_DATA_DIR");
}

HRESULT EngineFixture::Build(bool startThreads) {
    KControllerComponents c = KControllerComponents::Engine();
    auto makeCache = c.createCache;
    // Each wrapper calls the engine's factory and keeps what it made in the fixture. The lambdas
    // capture this, so the components must not outlive the fixture.
    c.createCache = [this, makeCache]() -> ICache* {
        ICache* made = makeCache();
        cache = made;
        return made;
    };
    auto makeCapturer = c.createCapturer;
    c.createCapturer = [this, makeCapturer]() -> IAudioCapturer* {
        IAudioCapturer* made = makeCapturer();
        capturer = made;
        return made;
    };
    auto makePlayer = c.createPlayer;
    c.createPlayer = [this, makePlayer](bool live, std::function<void()> onStart) -> IAudioPlayer* {
        IAudioPlayer* inner = makePlayer(live, std::move(onStart));
        if (!inner) return nullptr;
        // The players list is not emptied by DestroyEngine, so it grows across Builds unless a
        // test clears it.
        players.emplace_back(RecordingPlayer::CreateInstance(inner));
        return players.back().Get();
    };
    // Free disk space comes from the diskFree field, and the query always reports success.
    c.diskFreeSpace = [this](const std::u16string&, ULONGLONG* free) {
        *free = diskFree;
        return true;
    };
    c.startThreads = startThreads;
    // The players' settling waits cost no time while the engine is built.
    plat::SetClock(&m_buildClock);
    KAudioController* raw = nullptr;
    HRESULT hr = KAudioController::Create(c, &raw);
    plat::SetClock(nullptr);
    controller = raw;
    if (controller) {
        controller->QueryInterface(IID_IPlayList, reinterpret_cast<void**>(playlist.ReleaseAndGetAddressOf()));
        controller->QueryInterface(IID_ISettings, reinterpret_cast<void**>(settings.ReleaseAndGetAddressOf()));
    }
    return hr;
}

void EngineFixture::DestroyEngine() {
    if (!controller) return;
    // The engine is unadvised only if Advise set a cookie. The cookie is then zeroed, so a second
    // DestroyEngine does not unadvise again.
    if (cookie) {
        plat::ComPtr<IConnectionPoint> point;
        if (SUCCEEDED(controller->FindConnectionPoint(DIID__IAudioControllerEvents, point.GetAddressOf())))
            point->Unadvise(cookie);
        cookie = 0;
    }
    controller->Destroy();
    controller.Reset();
    cache.Reset();
    capturer.Reset();
    playlist.Reset();
    settings.Reset();
}

void EngineFixture::Advise() {
    plat::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, controller->FindConnectionPoint(DIID__IAudioControllerEvents, point.GetAddressOf()));
    ASSERT_EQ(S_OK, point->Advise(static_cast<_IAudioControllerEvents*>(events.Get()), &cookie));
}

void EngineFixture::StartPump(DWORD msPerTurn) {
    // The event is reset first; otherwise the Set left by an earlier StopPump would end the new
    // loop at once.
    m_stopPump.ResetEvent();
    m_pump.Start([this, msPerTurn]() -> HRESULT {
        while (m_stopPump.Wait(1) == plat::WAIT_TIMEOUT) sys->Advance(msPerTurn);
        return S_OK;
    });
}

void EngineFixture::StopPump() {
    m_stopPump.Set();
    m_pump.Join();
}

void EngineFixture::StartLink() {
    driver = std::make_unique<FakeDriver>();
    link = std::make_unique<KPipeServer>(static_cast<IQXListener*>(controller.Get()));
    ASSERT_EQ(S_OK, link->StartStop());
    ASSERT_TRUE(driver->WaitLinkOpen());
    // 16-bit stereo PCM at 48 kHz: a block align of 4 bytes and 192000 bytes per second.
    driver->PutFormat(OWAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0});
    driver->Publish();
}

void EngineFixture::Send(const std::vector<BYTE>& audio) {
    // The audio is written in 1920-byte pieces, which is 10 ms at 192000 bytes per second, and the
    // last piece may be shorter. Send returns only once the driver reports all of it consumed.
    for (size_t at = 0; at < audio.size(); at += 1920) {
        DWORD n = static_cast<DWORD>(std::min<size_t>(1920, audio.size() - at));
        ASSERT_TRUE(driver->WriteWhenRoom(plat::drv::TAG_WAVE, audio.data() + at, n));
    }
    ASSERT_TRUE(driver->WaitConsumed());
}

void EngineFixture::Feed(const std::vector<BYTE>& audio) {
    // Feed skips the driver and calls OnAudioData directly, in 19200-byte (100 ms) portions.
    for (size_t at = 0; at < audio.size(); at += 19200) {
        DWORD n = static_cast<DWORD>(std::min<size_t>(19200, audio.size() - at));
        ASSERT_EQ(S_OK, controller->OnAudioData(n, const_cast<BYTE*>(audio.data() + at)));
    }
}

// The result of the call is ignored, so a failed query reads as position 0.
ULONGLONG EngineFixture::WritePos(UINT index) {
    ULONGLONG pos = 0;
    cache->GetWritePosEx(index, &pos);
    return pos;
}

ULONGLONG EngineFixture::ReadPos() {
    ULONGLONG pos = 0;
    cache->GetReadPosEx(0, &pos);
    return pos;
}

DWORD EngineFixture::State() {
    ULONG state = 0;
    controller->GetCurrentState(&state);
    return state;
}

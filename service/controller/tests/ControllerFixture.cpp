/*
 * Builds a controller from fakes so tests can drive it and inspect what it did. SetUp resets the
 * fake device lists and makes fresh fakes. Components has every creator hand back those same
 * objects, so the test's handles and the controller share their state. Build passes the components
 * to KAudioController::Create, Advise subscribes the event recorder, and TearDown unsubscribes it
 * and destroys the controller. SetUp must run before Build, and Build before Advise.
 */
#include "service/controller/tests/ControllerFixture.h"

#include "log/KErrorLog.h"
#include "platform/core/LastError.h"
#include "service/foundation/KTimecode.h"

void ControllerFixture::SetUp() {
    KTimecode::SetRateMode(KTimecode::kHundredthsMode);
    // The device lists belong to the fake classes, not to instances, so each test sets them again.
    FakePlayer::Devices() = {u"Speakers", u"Headphones"};
    FakePlayer::MeetInInitialize(0);
    FakeCapturer::Devices() = {u"Microphone"};
    cache = FakeCache::CreateInstance();
    settings = FakeSettings::CreateInstance();
    playlist = FakePlaylist::CreateInstance();
    capturer = FakeCapturer::CreateInstance();
    events = EventRecorder::CreateInstance();
}

void ControllerFixture::TearDown() {
    if (controller) {
        // The recorder is unsubscribed before Destroy, and only when Advise left a cookie.
        if (cookie) {
            plat::ComPtr<IConnectionPoint> point;
            if (SUCCEEDED(controller->FindConnectionPoint(DIID__IAudioControllerEvents, point.ReleaseAndGetAddressOf())))
                point->Unadvise(cookie);
        }
        controller->Destroy();
        controller.Reset();
    }
}

KControllerComponents ControllerFixture::Components(bool startThreads) {
    KControllerComponents c;
    c.createPlaylist = [this]() -> IPlayList* { return playlist.Get(); };
    c.createSettings = [this]() -> ISettings* { return settings.Get(); };
    c.createCache = [this]() -> ICache* { return cache.Get(); };
    // Each request makes a new fake kept in players; the live flag is not used and the start hook
    // goes to the fake.
    c.createPlayer = [this](bool, std::function<void()> onStart) -> IAudioPlayer* {
        players.emplace_back(FakePlayer::CreateInstance());
        players.back()->SetOnStart(std::move(onStart));
        return players.back().Get();
    };
    c.createCapturer = [this]() -> IAudioCapturer* { return capturer.Get(); };
    c.diskFreeSpace = [this](const std::u16string&, ULONGLONG* free) {
        // A failing query sets the last error, as the component's contract asks.
        if (diskFails) {
            plat::SetLastError(ERROR_NOT_READY);
            return false;
        }
        *free = diskFree;
        return true;
    };
    c.encoderFactory = [this](EEncoderType type) { return encoders.Get(type); };
    c.startThreads = startThreads;
    return c;
}

HRESULT ControllerFixture::Build(bool startThreads) { return Build(Components(startThreads)); }

HRESULT ControllerFixture::Build(const KControllerComponents& components) {
    KAudioController* raw = nullptr;
    HRESULT hr = KAudioController::Create(components, &raw);
    // Kept as Create left it, even when Create fails.
    controller = raw;
    return hr;
}

void ControllerFixture::Advise() {
    plat::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, controller->FindConnectionPoint(DIID__IAudioControllerEvents, point.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, point->Advise(static_cast<_IAudioControllerEvents*>(events.Get()), &cookie));
}

void ControllerFixture::Record() { ASSERT_EQ(S_OK, controller->Record()); }

DWORD ControllerFixture::State() {
    ULONG state = 0;
    EXPECT_EQ(S_OK, controller->GetCurrentState(&state));
    return state;
}

void ControllerFixture::ClientRequest(unsigned n) {
    // Maps any number to one of eight client commands and ignores their results; 13 gives 5, a
    // move of -5000 from the current position.
    switch (n % 8) {
        case 0: controller->Play(); break;
        case 1: controller->Pause(); break;
        case 2: controller->Record(); break;
        case 3: controller->StopRecord(); break;
        case 4: controller->Live(); break;
        case 5: controller->SetPlayPosition(-5000, posCurrent); break;
        case 6: controller->SetPlayPosition(5000, posCurrent); break;
        default: {
            ULONG v = 0;
            controller->GetAvailableCommands(&v);
            controller->GetPlayPosition(&v);
        }
    }
}

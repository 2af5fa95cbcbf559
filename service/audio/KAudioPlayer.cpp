#include "service/audio/KAudioPlayer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "log/KLock.h"
#include "platform/com/Bstr.h"
#include "platform/core/Clock.h"
#include "platform/sound/SoundFormat.h"
#include "platform/sound/SoundRing.h"
#include "platform/sound/SoundSystem.h"
#include "service/audio/DeviceTrace.h"
#include "service/audio/SoundChunk.h"

namespace {

// Whether W lies strictly inside the span from P to C that the device has
// already taken: bytes written there are heard only a whole ring later.
bool InsideCommitted(DWORD w, DWORD p, DWORD c) {
    if (p < c) return p < w && w < c;
    if (c < p) return w > p || w < c;
    return false;
}

// The ring's status and cursors; a failure is traced and reported.
HRESULT ReadStatus(plat::SoundPlaybackBuffer& buffer, DWORD* pdwStatus) {
    HRESULT hr;
    if (TQ_FAILED_AS(hr, buffer.GetStatus(pdwStatus), "m_pPlayBuffer->GetStatus(&dwStatus)"))
        TQ_REPORT(EC_INTERNAL, hr, u"GetStatus fail");
    return hr;
}

HRESULT ReadCursors(plat::SoundPlaybackBuffer& buffer, DWORD* pdwPlayPos, DWORD* pdwWritePos) {
    HRESULT hr;
    if (TQ_FAILED_AS(hr, buffer.GetCurrentPosition(pdwPlayPos, pdwWritePos),
                     "m_pPlayBuffer->GetCurrentPosition(&dwPlayPos, &dwWritePos)"))
        TQ_REPORT(EC_INTERNAL, hr, u"GetCurrentPosition fail");
    return hr;
}

HRESULT StopRing(plat::SoundPlaybackBuffer& buffer, const char16_t* failure) {
    HRESULT hr;
    if (TQ_FAILED_AS(hr, buffer.Stop(), "m_pPlayBuffer->Stop()")) TQ_REPORT(EC_INTERNAL, hr, failure);
    return hr;
}

// A locked span of the ring, as up to two regions.
struct LockedSpan {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
};

// Locks [offset, offset + bytes); the trace names the lock as 'step'.
HRESULT LockRing(plat::SoundPlaybackBuffer& buffer, DWORD offset, DWORD bytes, const char* step, LockedSpan* span) {
    HRESULT hr;
    if (TQ_FAILED_AS(hr, buffer.Lock(offset, bytes, &span->p1, &span->n1, &span->p2, &span->n2), step))
        TQ_REPORT(EC_INTERNAL, hr, u"Cannot lock play buffer");
    return hr;
}

HRESULT UnlockRing(plat::SoundPlaybackBuffer& buffer, const LockedSpan& span) {
    HRESULT hr;
    if (TQ_FAILED_AS(hr, buffer.Unlock(span.p1, span.n1, span.p2, span.n2),
                     "m_pPlayBuffer->Unlock(pLockBuffer, dwLockSize, pLockBuffer2, dwLockSize2)"))
        TQ_REPORT(EC_INTERNAL, hr, u"Cannot unlock play buffer");
    return hr;
}

// Silences [offset, offset + bytes) of the ring.
HRESULT SilenceRing(plat::SoundPlaybackBuffer& buffer, DWORD offset, DWORD bytes, const char* lockStep) {
    LockedSpan span;
    HRESULT hr = LockRing(buffer, offset, bytes, lockStep, &span);
    if (FAILED(hr)) return hr;
    if (span.p1) std::memset(span.p1, 0, span.n1);
    if (span.p2) std::memset(span.p2, 0, span.n2);
    return UnlockRing(buffer, span);
}

}  // namespace

KAudioPlayer* KAudioPlayer::Create() {
    KAudioPlayer* player = CreateInstance();
    if (!player || !player->m_hNotifyEvent || !player->m_hNotifyEvent->IsValid() || !player->m_hRoomEvent ||
        !player->m_hRoomEvent->IsValid() || !player->m_hFedEvent.IsValid() || !player->m_hChunkQueuedEvent.IsValid() ||
        !player->m_hStopEvent.IsValid()) {
        if (player) {
            player->AddRef();
            player->Release();
        }
        TQ_TRACE_HR("hr");
        TQ_REPORT(EC_INTERNAL, E_OUTOFMEMORY, u"Cannot create KAudioPlayer");
        return nullptr;
    }
    return player;
}

KAudioPlayer::KAudioPlayer()
    : m_hNotifyEvent(std::make_shared<plat::Event>(plat::Event::Reset::Auto)),
      m_hRoomEvent(std::make_shared<plat::Event>(plat::Event::Reset::Auto)) {}

KAudioPlayer::~KAudioPlayer() {
    StopPlayThread();
    if (Buffer()) {
        StopPlay();
        SetBuffer(nullptr);
    }
    m_pPlayDevice.reset();
}

// ---------------------------------------------------------------------------
// Device list

HRESULT KAudioPlayer::RefreshDevicesList() { return m_devices.RefreshDevicesList(); }
HRESULT KAudioPlayer::GetFirstDevice(BSTR* pstrDevice) { return m_devices.GetFirstDevice(pstrDevice); }
HRESULT KAudioPlayer::GetNextDevice(BSTR* pstrDevice) { return m_devices.GetNextDevice(pstrDevice); }
HRESULT KAudioPlayer::GetUsedDevice(BSTR* pstrDevice) { return m_devices.GetUsedDevice(pstrDevice); }
HRESULT KAudioPlayer::GetDefaultDevice(BSTR* pstrDevice) { return m_devices.GetDefaultDevice(pstrDevice); }

// ---------------------------------------------------------------------------
// Opening

HRESULT KAudioPlayer::Initialize(OWAVEFORMATEX waveFormat, BSTR bstrDevice) {
    TQ_CHECK_POINTER(bstrDevice);
    HRESULT hr = CheckChunkFormat(waveFormat);
    if (FAILED(hr)) return hr;
    const std::u16string name = plat::BstrToU16(bstrDevice);
    GUID guid = GUID_NULL;
    // S_OK when the device is listed, S_FALSE when not.
    auto look = [&]() -> HRESULT {
        HRESULT listed;
        if (TQ_FAILED(listed, RefreshDevicesList())) {
            TQ_REPORT(EC_SDK, listed, u"Cannot initialize direct sound");
            return listed;
        }
        return m_devices.FindDevice(name, &guid) ? S_OK : S_FALSE;
    };
    // Only a device that is there is given its settling wait (and looked for
    // again after it); one that is not listed fails at once.
    hr = look();
    if (hr == S_OK) {
        plat::Sleep(kInitializeDelayMs);
        hr = look();
    }
    if (FAILED(hr)) return hr;
    if (hr != S_OK) {
        hr = E_FAIL;
    } else {
        // One play thread at a time, and none while the ring is replaced.
        StopPlayThread();
        hr = CreatePlayDevice(&guid, waveFormat);
    }
    if (FAILED(hr)) {
        TQ_TRACE_HR("hr");
        TQ_REPORT_FORMATTED(EC_NO_SUCH_DEVICE, hr, name);
        return hr;
    }
    m_devices.SetUsedDevice(name);
    std::lock_guard<std::mutex> g(m_threadLock);
    if (TQ_FALSE(m_hThread.Start([this] { return PlayThread(this); }, "tq-play"))) {
        hr = plat::HResultFromLastError();
        TQ_REPORT(EC_INTERNAL, hr, u"Cannot start play thread");
        return hr;
    }
    return S_OK;
}

HRESULT KAudioPlayer::CreatePlayDevice(const GUID* lpDevGuid, OWAVEFORMATEX waveFormat) {
    KLock lock(m_hMutex);
    if (Buffer() && FAILED(ReleaseBuffer())) SetBuffer(nullptr);
    m_pPlayDevice.reset();
    HRESULT hr;
    std::shared_ptr<plat::SoundSystem> system = plat::GetSoundSystem();
    std::shared_ptr<plat::SoundPlaybackDevice> pPlayDev;
    if (TQ_FAILED_AS(hr, system ? system->CreatePlaybackDevice(lpDevGuid, &pPlayDev) : E_FAIL,
                     "DirectSoundCreate8(lpDevGuid, &pPlayDev, NULL)")) {
        TQ_REPORT(EC_OPEN_PLAY_DEVICE, hr, u"");
        return hr;
    }
    if (TQ_FAILED_AS(hr, pPlayDev->SetCooperativeLevel(plat::DSSCL_EXCLUSIVE),
                     "pPlayDev->SetCooperativeLevel(hWnd, DSSCL_EXCLUSIVE)")) {
        TQ_REPORT(EC_INTERNAL, hr, u"Cooperation level fail");
        return hr;
    }
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer;
    if (FAILED(CreateSoundBuffer(pPlayDev.get(), &buffer, waveFormat))) {
        TQ_TRACE_HR("E_FAIL");
        TQ_REPORT(EC_OPEN_PLAY_DEVICE, E_FAIL, u"");
        return E_FAIL;
    }
    // Positions of an earlier ring that do not fit this one start over.
    if (m_dwWritePos >= m_dwBufferSize || m_dwWritePos % waveFormat.nBlockAlign) m_dwWritePos = 0;
    if (m_dwLastWritePos >= m_dwBufferSize || m_dwLastWritePos % waveFormat.nBlockAlign) m_dwLastWritePos = 0;
    m_dwStallCount = 0;
    // A new ring starts stopped at 0; the next look at it sets what is queued.
    m_dwSeenPlayPos = 0;
    m_dwQueued = 0;
    m_dwTakenOver = 0;
    m_bAwaitingDevice = false;
    RestartLeadRules();
    m_bOvertaken = false;
    m_bHeld = false;
    m_vHeldOver.clear();
    m_bStoppedQueueKnown = false;
    m_dwLargestAhead = 0;  // a new device takes its own way ahead
    m_dwLearntLead = 0;
    m_dwLargestStep = 0;
    m_dwDeviceStep = 0;
    SetBuffer(std::move(buffer));
    WakeFeeder();
    // The device stays referenced while its ring is in use.
    m_pPlayDevice = std::move(pPlayDev);
    if (TQ_FAILED_AS(hr, SetNotification(), "SetNotification()")) {
        TQ_REPORT(EC_OPEN_PLAY_DEVICE, hr, u"");
        return hr;
    }
    return S_OK;
}

HRESULT KAudioPlayer::CreateSoundBuffer(plat::SoundPlaybackDevice* pDevice,
                                        std::shared_ptr<plat::SoundPlaybackBuffer>* ppBuffer,
                                        OWAVEFORMATEX waveFormat) {
    TQ_CHECK_POINTER(pDevice);
    TQ_CHECK_POINTER(ppBuffer);
    KLock lock(m_hMutex);
    ChunkRing ring;
    HRESULT hr = CreateChunkRing(waveFormat, 4, &ring, [&](const OWAVEFORMATEX& format, DWORD size) {
        HRESULT made;
        if (TQ_FAILED_AS(made, pDevice->CreateSoundBuffer(format, size, ppBuffer),
                         "pDSC->CreateSoundBuffer(&dscbd, &pDSCB, NULL)"))
            TQ_REPORT(EC_INTERNAL, made, u"Creating sound buffer was failed");
        return made;
    });
    if (ring.chunk == 0) return hr;
    m_dwChunkSize = ring.chunk;
    m_dwBufferSize = ring.size;
    m_dwBytesPerSec = waveFormat.nAvgBytesPerSec;
    m_dwBlockAlign = std::max<DWORD>(waveFormat.nBlockAlign, 1);
    m_dwLiveSlack = plat::FormatBytesForMs(waveFormat, kLiveSlackMs);
    m_dwLiveStart = std::clamp(plat::FormatBytesForMs(waveFormat, kLiveStartMs), m_dwBlockAlign, ring.chunk);
    m_headroom.SetSpan(plat::FormatBytesForMs(waveFormat, kHeadroomSpanMs));
    m_dwLearntMost = plat::FormatBytesForMs(waveFormat, kLiveLearntMostMs);
    return hr;
}

HRESULT KAudioPlayer::SetNotification() {
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    if (!buffer) return E_INVALIDARG;
    HRESULT hr;
    DWORD nSize = 0;
    if (TQ_FAILED_AS(hr, GetPlayBufferSize(&nSize), "GetPlayBufferSize(&nSize)")) {
        TQ_REPORT(EC_OPEN_PLAY_DEVICE, hr, u"");
        return hr;
    }
    KLock lock(m_hMutex);
    // The play thread's silencing and a feed that waits for room both go
    // by the chunk ends.
    return SetChunkNotifications(*buffer, ChunkRing{m_dwChunkSize, m_dwBufferSize}, {m_hNotifyEvent, m_hRoomEvent});
}

HRESULT KAudioPlayer::GetPlayBufferSize(DWORD* pnSize) {
    TQ_CHECK_POINTER(pnSize);
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    if (!buffer) return E_FAIL;
    HRESULT hr;
    if (TQ_FAILED_AS(hr, buffer->GetCaps(pnSize), "m_pPlayBuffer->GetCaps(&cDevCaps)")) {
        TQ_REPORT(EC_INTERNAL, hr, u"GetCaps failed");
        return hr;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Feeding and control

HRESULT KAudioPlayer::PlayData(ULONG dwBytes, BYTE* pFrom) {
    TQ_CHECK_POINTER(pFrom);
    KLock lock(m_hMutex);
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    if (!buffer) return E_FAIL;
    DWORD dwStatus = 0;
    HRESULT hr = ReadStatus(*buffer, &dwStatus);
    if (FAILED(hr)) return hr;
    // The feed's steps, up to a chunk, set how short a live lead may get;
    // what came before, given to start with, is no step of it.
    if (!IsLiveHistory(dwBytes)) m_dwLargestBlock = std::max(m_dwLargestBlock, std::min<DWORD>(dwBytes, m_dwChunkSize));
    if (dwStatus & plat::DSBSTATUS_PLAYING) m_headroom.Fed(dwBytes);
    const BYTE* from = pFrom;
    DWORD left = dwBytes;
    // What a held ring had no room for comes before this block, also when
    // the ring is held again before the block came (a play and a pause in
    // quick succession): held, the rest of it waits once more.
    std::vector<BYTE> joined;
    if (!m_vHeldOver.empty()) {
        joined.swap(m_vHeldOver);
        joined.insert(joined.end(), pFrom, pFrom + dwBytes);
        from = joined.data();
        left = static_cast<DWORD>(joined.size());
    }
    DWORD lastPlayPos = 0xFFFFFFFFu;
    DWORD stillSince = 0;
    while (left > 0) {
        // A wake-up left from before this look at the ring (a start with no
        // feed waiting, a notification already accounted for) would end the
        // next wait at once; what it stood for shows in the cursors read now,
        // and anything after them sets the event again.
        m_hRoomEvent->ResetEvent();
        DWORD dwPlayPos = 0, dwWritePos = 0;
        if (FAILED(hr = ReadCursors(*buffer, &dwPlayPos, &dwWritePos))) return hr;
        const DWORD size = m_dwBufferSize;
        const bool playing = (dwStatus & plat::DSBSTATUS_PLAYING) != 0;
        FollowCursors(dwPlayPos, dwWritePos, playing);
        if (m_bOvertaken && FAILED(hr = PadOvertaken(*buffer, dwPlayPos, dwWritePos))) return hr;
        // The feed's lowest point: a look before its block goes in.
        if (playing && !m_bAwaitingDevice) {
            const DWORD taken = plat::RingDistance(dwPlayPos, dwWritePos, size);
            const DWORD headroom = m_dwQueued > taken ? m_dwQueued - taken : 0;
            m_headroom.Seen(headroom);
            if (m_bLiveFeed && left == dwBytes && FAILED(hr = LengthenInSilence(*buffer, headroom, from, left))) return hr;
        }
        // Equal positions: a stopped ring takes the whole ring again, unless
        // it is held with sound still to be heard.
        DWORD room = playing || m_bHeld
                         ? size - m_dwQueued
                         : (dwPlayPos == m_dwWritePos ? size : plat::RingDistance(m_dwWritePos, dwPlayPos, size));
        if (!playing && m_bHeld && room == 0) {
            HoldOver(from, left);
            break;
        }
        if (m_bLiveFeed) {
            if (const DWORD skip = LiveFeedSkip(from, left, room, playing); skip > 0) {
                from += skip;
                left -= skip;
                continue;
            }
        }
        room = std::min(room, left);
        if (room == 0) {
            // Wait for the device to free room, without holding the player:
            // the play thread's stall rule and the owner's stop and release
            // must get through, and a cursor that never moves is given up on.
            // The device's chunk-end notification, or any change of the
            // ring's state, wakes the wait.
            const DWORD now = plat::GetTickCount();
            if (dwPlayPos != lastPlayPos) {
                lastPlayPos = dwPlayPos;
                stillSince = now;
            } else if (now - stillSince >= kFrozenCursorMs) {
                TQ_TRACE_HR("E_FAIL");
                TQ_REPORT(EC_INTERNAL, E_FAIL, u"Play cursor does not move");
                return E_FAIL;
            }
            // A still cursor is looked at again when the frozen-cursor limit is up.
            const DWORD waitMs = kFrozenCursorMs - (now - stillSince);
            std::shared_ptr<plat::Event> roomEvent = m_hRoomEvent;
            m_hMutex.Unlock();
            roomEvent->Wait(waitMs);
            m_hMutex.Lock();
            buffer = Buffer();
            if (!buffer) return E_FAIL;
            if (FAILED(hr = ReadStatus(*buffer, &dwStatus))) return hr;
            continue;
        }
        hr = FeedRing(*buffer, playing, room, &from, &left);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The steps of PlayData, each under m_hMutex.

// Pad: the feed fell behind the device. Owns the write position, what is
// queued and the overtaken mark.
HRESULT KAudioPlayer::PadOvertaken(plat::SoundPlaybackBuffer& buffer, DWORD dwPlayPos, DWORD dwWritePos) {
    const DWORD size = m_dwBufferSize;
    // A live feed keeps as much more lead as the device took beyond it
    // (from its write position to the device's), by the slack at most each
    // time: a long stall teaches no more than a late block does.
    if (m_bLiveFeed) {
        const DWORD beyond = plat::RingDistance(m_dwWritePos, dwWritePos, size);
        m_dwLearntLead = std::min(m_dwLearntMost, m_dwLearntLead + std::min(beyond, m_dwLiveSlack));
        m_dwLearntLead -= m_dwLearntLead % m_dwBlockAlign;
    }
    // The feed fell behind the device (a stall longer than what was
    // queued): the bytes at the write position were heard already,
    // as silence. The feed goes on at the live edge, right after what
    // the device has taken, so that nothing is played twice and the
    // delay does not grow by the ring.
    m_dwWritePos = dwWritePos;
    m_dwQueued = plat::RingDistance(dwPlayPos, dwWritePos, size);
    m_bOvertaken = false;
    m_headroom.Clear();
    // A live feed comes at the device's own pace and never wins back
    // a lead: from the live edge it would stay a hair ahead of what
    // the device takes, and every late block would be another gap in
    // the sound. It goes on as far ahead of what the device has taken as
    // a playing feed keeps, over silence. No further: the blocks that came
    // late follow right away and stay on top of the pad as delay for as
    // long as sound plays (a pad to a whole start's lead, with them, left
    // 140-230 ms on a sound server).
    if (m_bLiveFeed && LiveRoom() >= m_dwBlockAlign) {
        const DWORD gap = LiveRoom() / m_dwBlockAlign * m_dwBlockAlign;
        const HRESULT hr = SilenceRing(buffer, m_dwWritePos, gap, "m_pPlayBuffer->Lock(m_dwWritePos, dwGap, ...)");
        if (FAILED(hr)) return hr;
        m_dwWritePos = (m_dwWritePos + gap) % size;
        m_dwQueued += gap;
    }
    return S_OK;
}

// Lengthen: a live feed whose block is silence, and whose write position is
// less than its room (LiveRoom: the slack, or the device's step where that
// is more) ahead of what the device has taken, goes on that far ahead over
// more silence: a ring that started before its device's steps were known,
// or one that silence trimmed, would otherwise be overtaken by the next
// late block, a hole in the sound after it. A sound server that plays
// 42.7 ms at once found a lead of the bare slack short when the feed fell
// behind as a stream joined the output. Silence made a few milliseconds
// longer is not heard. Owns the write position and what is queued, as the
// pad does.
HRESULT KAudioPlayer::LengthenInSilence(plat::SoundPlaybackBuffer& buffer, DWORD headroom, const BYTE* from, DWORD left) {
    const DWORD want = LiveRoom();
    if (headroom >= want || m_dwQueued >= m_dwBufferSize / 2) return S_OK;
    if (std::any_of(from, from + left, [](BYTE b) { return b != 0; })) return S_OK;
    DWORD gap = std::min(want - headroom, m_dwBufferSize / 2 - m_dwQueued);
    gap -= gap % m_dwBlockAlign;
    if (gap == 0) return S_OK;
    const HRESULT hr = SilenceRing(buffer, m_dwWritePos, gap, "m_pPlayBuffer->Lock(m_dwWritePos, dwGap, ...)");
    if (FAILED(hr)) return hr;
    m_dwWritePos = (m_dwWritePos + gap) % m_dwBufferSize;
    m_dwQueued += gap;
    return S_OK;
}

// Feed: copies what there is room for into the ring at the write position
// and moves it on; S_FALSE (nothing copied) when the device turned out to
// have overtaken the feed meanwhile. Owns the write position and what is
// queued, and tells a stopped ring's play thread what came.
HRESULT KAudioPlayer::FeedRing(plat::SoundPlaybackBuffer& buffer, bool playing, DWORD room, const BYTE** from,
                               DWORD* left) {
    LockedSpan span;
    HRESULT hr;
    if (FAILED(hr = LockRing(buffer, m_dwWritePos, room,
                             "m_pPlayBuffer->Lock(m_dwWritePos, dwRoom, &pLockBuffer, &dwLockSize, &pLockBuffer2, &dwLockSize2, 0)",
                             &span)))
        return hr;
    if (playing) {
        // The device may have taken the bytes at the write position since
        // the look above (it takes sound in steps, a feed can come late):
        // written there now, they would never be heard. It takes nothing
        // of a locked span, so one more look tells for sure; an overtaken
        // feed goes on at the live edge.
        const LockedSpan unwritten{span.p1, span.p2, 0, 0};
        DWORD dwPlayPos = 0, dwWritePos = 0;
        if (FAILED(hr = ReadCursors(buffer, &dwPlayPos, &dwWritePos))) {
            UnlockRing(buffer, unwritten);
            return hr;
        }
        FollowCursors(dwPlayPos, dwWritePos, true);
        if (m_bOvertaken) {
            if (FAILED(hr = UnlockRing(buffer, unwritten))) return hr;
            return S_FALSE;
        }
    }
    for (auto [region, n] : {std::pair{span.p1, span.n1}, std::pair{span.p2, span.n2}}) {
        if (!region) continue;
        std::memcpy(region, *from, n);
        m_dwWritePos = (m_dwWritePos + n) % m_dwBufferSize;
        *from += n;
        *left -= n;
    }
    m_dwQueued = std::min(m_dwQueued + span.n1 + span.n2, m_dwBufferSize);
    m_bEmptied = false;
    if (FAILED(hr = UnlockRing(buffer, span))) return hr;
    // A stopped ring is started by the play thread's resume rule.
    if (!playing && !m_bPaused) {
        m_hFedEvent.Set();
        if (m_dwQueued >= StartLead()) m_hChunkQueuedEvent.Set();
    }
    return S_OK;
}

// Drop: what a held ring has no room for waits, in order, at most a ring's
// worth of it (the oldest goes). Owns m_vHeldOver.
void KAudioPlayer::HoldOver(const BYTE* from, DWORD left) {
    m_vHeldOver.insert(m_vHeldOver.end(), from, from + left);
    const size_t most = m_dwBufferSize - m_dwBufferSize % m_dwBlockAlign;
    if (m_vHeldOver.size() > most)
        m_vHeldOver.erase(m_vHeldOver.begin(), m_vHeldOver.end() - static_cast<std::ptrdiff_t>(most));
}

void KAudioPlayer::FollowCursors(DWORD dwPlayPos, DWORD dwWritePos, bool playing) {
    const DWORD size = m_dwBufferSize;
    if (!playing) {
        // A stopped cursor stays where it is; what lies from it to the write
        // position is what will play (nothing when they are equal). A held
        // ring counted what it holds as it came, a full ring included.
        m_dwSeenPlayPos = dwPlayPos;
        if (m_bHeld) return;
        m_dwQueued = plat::RingDistance(dwPlayPos, m_dwWritePos, size);
        m_bOvertaken = false;
        return;
    }
    const DWORD moved = plat::RingDistance(m_dwSeenPlayPos, dwPlayPos, size);
    m_dwSeenPlayPos = dwPlayPos;
    if (!m_bAwaitingDevice) m_dwLargestStep = std::max(m_dwLargestStep, std::min(moved, m_dwLiveStart));
    // A gap in the feed only makes a move longer (several steps between two
    // looks); the least move is the device's own step.
    if (!m_bAwaitingDevice && moved > 0) {
        const DWORD step = std::min(moved, m_dwLiveStart);
        m_dwDeviceStep = m_dwDeviceStep == 0 ? step : std::min(m_dwDeviceStep, step);
    }
    const DWORD ahead = std::min(plat::RingDistance(dwPlayPos, dwWritePos, size), m_dwLiveStart);
    m_dwLargestAhead = std::max(m_dwLargestAhead, ahead);
    if (m_bOvertaken) return;
    if (moved >= m_dwQueued || InsideCommitted(m_dwWritePos, dwPlayPos, dwWritePos)) {
        m_dwQueued = 0;
        m_bOvertaken = true;
    } else {
        m_dwQueued -= moved;
    }
    m_dwTakenOver = std::min(m_dwTakenOver > moved ? m_dwTakenOver - moved : 0, m_dwQueued);
    if (m_bAwaitingDevice && moved > 0) {
        m_bAwaitingDevice = false;
        // A device that started very late finds far more queued than a
        // start's lead: a live feed passes over as much of what comes next,
        // sound and all, so that the lead goes back to what a start queues.
        // Less is left for silence to take back (see LiveFeedSkip).
        if (m_bLiveFeed && m_dwQueued > kLateStartChunks * m_dwChunkSize) m_dwPassOver = m_dwQueued - m_dwChunkSize;
    }
}

void KAudioPlayer::SetLiveFeed(bool live) {
    KLock lock(m_hMutex);
    m_bLiveFeed = live;
}

void KAudioPlayer::SetStartHook(std::function<void()> hook) {
    KLock lock(m_hMutex);
    m_startHook = std::move(hook);
}

HRESULT KAudioPlayer::PlayRing(plat::SoundPlaybackBuffer& buffer) {
    // What this ring takes over from goes quiet first: asked in that order,
    // the server ends the one at about the block where it begins the other,
    // and never mixes the two.
    if (m_startHook) m_startHook();
    HRESULT hr;
    if (TQ_FAILED_AS(hr, buffer.Play(plat::DSBPLAY_LOOPING), "m_pPlayBuffer->Play(0, 0, DSBPLAY_LOOPING)")) {
        TQ_REPORT(EC_INTERNAL, hr, u"Cannot play buffer");
        return hr;
    }
    m_bAwaitingDevice = true;
    RestartLeadRules();
    m_bHeld = false;
    m_bStoppedQueueKnown = false;
    m_dwTakenOver = 0;
    return S_OK;
}

DWORD KAudioPlayer::LiveFeedSkip(const BYTE* from, DWORD left, DWORD room, bool playing) {
    DWORD skip = 0;
    if (!playing) {
        // A ring emptied by Reset and started that is given more than its
        // start's lead and the feed's steps at once (what came just before
        // a return to live) keeps the newest start's lead of it: it starts at
        // once, without waiting for more feed, a wait the speakers would hear
        // as a hole, and with no more delay than any start has. A feed that
        // never played has no steps yet: its first block is its own.
        if (IsLiveHistory(left)) skip = left - StartLead();
    } else if (m_dwPassOver > 0) {
        skip = std::min(m_dwPassOver, left);
    } else if (m_bAwaitingDevice) {
        // What comes while the device takes nothing fills the ring at most;
        // more is passed over at once rather than waited with, as it would be
        // once the device starts: a feed held by a device that takes nothing
        // holds up the recording behind it too.
        if (room == 0) skip = left;
    } else if (m_dwQueued + left <= LiveLead()) {
        m_bBurst = false;  // the lead is back to what silence trims it to
    } else if (m_bBurst || m_dwQueued + left > 2 * LiveLead()) {
        // A lead twice what silence is trimmed to came in a burst: a sound
        // server that stalled releases at once what it held, while the
        // device plays on at its pace (the device's uneven steps were seen
        // to add half of it at most, on a loaded machine). Played on top of
        // the lead it would stay as delay until the next silence, a stall's
        // length of it (300 ms and more): sound is passed over until the
        // lead is back to what silence trims it to.
        m_bBurst = true;
        skip = std::min(left, m_dwQueued + left - LiveLead());
    } else {
        // A lead longer than a start's is taken back out of silence: the
        // silence at the head of the block, as far as the lead allows and,
        // once the ring has played a while, as far as the room the feed
        // kept ahead of the device at its lowest lately is more than the
        // slack, or a step of the device where that is more (the lowest
        // room was seen at some phase of its steps, and may be up to a step
        // less at another). A device that plays in long steps, or whose
        // cursors are read late, needs the longer lead, whatever a start's
        // lead says.
        const DWORD low = m_headroom.Known() ? m_headroom.Low() : left + m_dwLiveSlack;
        const DWORD margin = std::max(m_dwLiveSlack, m_dwLargestStep);
        const DWORD spare = low > margin ? low - margin : 0;
        const DWORD most = std::min({left, m_dwQueued + left - LiveLead(), spare});
        while (skip < most && from[skip] == 0) ++skip;
    }
    skip -= skip % m_dwBlockAlign;
    m_headroom.Spent(skip);
    m_dwPassOver -= std::min(m_dwPassOver, skip);
    return skip;
}

HRESULT KAudioPlayer::StartPlay() {
    KLock lock(m_hMutex);
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    if (!buffer) return E_FAIL;
    m_bPaused = FALSE;
    m_hFedEvent.Set();
    HRESULT hr;
    // A ring that already plays (a command started it between the caller's
    // look and this call) goes on as it is: a second start would take it
    // for a ring whose device has not begun, and forget what it took over.
    DWORD dwStatus = 0;
    if (FAILED(hr = ReadStatus(*buffer, &dwStatus))) return hr;
    if (dwStatus & plat::DSBSTATUS_PLAYING) return S_OK;
    DWORD dwPlayPos = 0, dwWritePos = 0;
    if (FAILED(hr = ReadCursors(*buffer, &dwPlayPos, &dwWritePos))) return hr;
    // What is queued is measured around the ring (a held ring counted it).
    const DWORD queued = m_bHeld ? m_dwQueued : plat::RingDistance(dwPlayPos, m_dwWritePos, m_dwBufferSize);
    if (queued >= StartLead()) {
        PlayRing(*buffer);
        WakeFeeder();
    }
    return S_OK;
}

HRESULT KAudioPlayer::StopPlay() {
    KLock lock(m_hMutex);
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    if (buffer) {
        DWORD dwStatus = 0;
        const bool wasPlaying = SUCCEEDED(buffer->GetStatus(&dwStatus)) && (dwStatus & plat::DSBSTATUS_PLAYING);
        WakeFeeder();
        if (HRESULT hr = StopRing(*buffer, u"Cannot stop buffer"); FAILED(hr)) return hr;
        // Where the device stopped tells how much of the feed it never
        // played: a device that had overtaken the feed played all of it.
        DWORD dwPlayPos = 0, dwWritePos = 0;
        m_bStoppedQueueKnown = SUCCEEDED(ReadCursors(*buffer, &dwPlayPos, &dwWritePos));
        if (m_bStoppedQueueKnown) {
            FollowCursors(dwPlayPos, dwWritePos, wasPlaying);
            m_dwStoppedQueue = m_bOvertaken || m_dwQueued < m_dwTakenOver ? 0 : m_dwQueued - m_dwTakenOver;
        }
        m_dwLastWritePos = m_dwWritePos;
        m_bAwaitingDevice = false;
        RestartLeadRules();
        m_bHeld = false;
    }
    return S_OK;
}

HRESULT KAudioPlayer::GetStoppedQueue(ULONG* pdwBytes) {
    TQ_CHECK_POINTER(pdwBytes);
    KLock lock(m_hMutex);
    *pdwBytes = 0;
    if (!m_bStoppedQueueKnown || !Buffer()) return S_FALSE;
    *pdwBytes = m_dwStoppedQueue - m_dwStoppedQueue % m_dwBlockAlign;
    return S_OK;
}

HRESULT KAudioPlayer::TakeOverRing(IPlayerQueue* pFrom) {
    TQ_CHECK_POINTER(pFrom);
    auto* from = dynamic_cast<KAudioPlayer*>(pFrom);
    if (!from || from == this) return S_FALSE;
    // This player's lock first: its start hook takes the other one's.
    KLock lock(m_hMutex);
    KLock fromLock(from->m_hMutex);
    std::shared_ptr<plat::SoundPlaybackBuffer> ring = from->Buffer();
    std::shared_ptr<plat::SoundPlaybackBuffer> mine = Buffer();
    if (!ring || !mine || from->m_dwBufferSize != m_dwBufferSize || from->m_dwChunkSize != m_dwChunkSize ||
        from->m_dwBlockAlign != m_dwBlockAlign || from->m_devices.UsedDevice() != m_devices.UsedDevice())
        return S_FALSE;
    DWORD dwStatus = 0;
    HRESULT hr = ReadStatus(*ring, &dwStatus);
    if (FAILED(hr)) return hr;
    if (!(dwStatus & plat::DSBSTATUS_PLAYING)) return S_FALSE;
    if (FAILED(hr = ReadStatus(*mine, &dwStatus))) return hr;
    if (dwStatus & plat::DSBSTATUS_PLAYING) return S_FALSE;
    DWORD dwPlayPos = 0, dwWritePos = 0;
    if (FAILED(hr = ReadCursors(*ring, &dwPlayPos, &dwWritePos))) return hr;
    from->FollowCursors(dwPlayPos, dwWritePos, true);

    // What the device has taken plays, and as much more of what the other
    // player queued as makes a start's lead of this one: the feed that
    // follows finds the same lead as a ring started for it, and the sound
    // goes on without waiting for it (a replay's first block is read from
    // the cache first, which a loaded machine was seen to take longer for
    // than what a device keeps taken). The rest of the ring held later sound
    // of the other player, never to be heard now: it is silenced before the
    // device comes to it (the device takes nothing of a locked span).
    const DWORD size = m_dwBufferSize;
    const DWORD taken = plat::RingDistance(dwPlayPos, dwWritePos, size);
    const DWORD lead = StartLead();
    DWORD keep = 0;
    if (!from->m_bOvertaken && from->m_dwQueued > taken) {
        keep = std::min(from->m_dwQueued - taken, lead > taken ? lead - taken : 0);
        keep -= keep % m_dwBlockAlign;
    }
    const DWORD end = (dwWritePos + keep) % size;
    const DWORD queued = taken + keep;
    if (queued < size &&
        FAILED(hr = SilenceRing(*ring, end, size - queued, "m_pPlayBuffer->Lock(dwEnd, dwRest, ...)")))
        return hr;

    // The ring goes with its device and with the events its notifications set.
    SetBuffer(ring);
    from->SetBuffer(mine);
    std::swap(m_pPlayDevice, from->m_pPlayDevice);
    std::swap(m_hNotifyEvent, from->m_hNotifyEvent);
    std::swap(m_hRoomEvent, from->m_hRoomEvent);
    m_dwWritePos = end;
    m_dwLastWritePos = end;
    m_dwSeenPlayPos = dwPlayPos;
    m_dwQueued = queued;
    m_dwTakenOver = queued;
    m_dwStallCount = 0;
    m_bOvertaken = false;
    m_bAwaitingDevice = false;
    RestartLeadRules();
    m_bHeld = false;
    m_vHeldOver.clear();
    m_bStoppedQueueKnown = false;
    m_bEmptied = false;
    m_bPaused = FALSE;

    // The other player is left paused with this one's stopped ring, empty.
    from->m_bPaused = TRUE;
    from->m_dwStallCount = 0;
    from->m_bStoppedQueueKnown = false;
    hr = from->Reset();
    // Whoever waits on either ring's events looks again: the play threads
    // find their rings changed, and a feed waiting for room its new ring.
    for (const auto& event : {m_hNotifyEvent, m_hRoomEvent, from->m_hNotifyEvent, from->m_hRoomEvent}) event->Set();
    m_hFedEvent.Set();
    from->m_hFedEvent.Set();
    return FAILED(hr) ? hr : S_OK;
}

std::shared_ptr<plat::Event> KAudioPlayer::NotifyEvent() const {
    KLock lock(m_hMutex);
    return m_hNotifyEvent;
}

HRESULT KAudioPlayer::Pause() {
    KLock lock(m_hMutex);
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    if (buffer) {
        DWORD dwStatus = 0;
        const bool wasPlaying = SUCCEEDED(buffer->GetStatus(&dwStatus)) && (dwStatus & plat::DSBSTATUS_PLAYING);
        m_bPaused = TRUE;
        WakeFeeder();
        if (HRESULT hr = StopRing(*buffer, u"Cannot stop buffer"); FAILED(hr)) return hr;
        m_bAwaitingDevice = false;
        RestartLeadRules();
        // Where the device stopped tells what of the queue is still to be
        // heard: the ring keeps all of it for the start that ends the pause.
        DWORD dwPlayPos = 0, dwWritePos = 0;
        if (wasPlaying && SUCCEEDED(buffer->GetCurrentPosition(&dwPlayPos, &dwWritePos))) {
            FollowCursors(dwPlayPos, dwWritePos, true);
            m_bHeld = !m_bOvertaken && m_dwQueued > 0;
        }
    }
    return S_OK;
}

HRESULT KAudioPlayer::Interrupt() {
    if (Buffer()) {
        KLock lock(m_hMutex);
        StopPlay();
        Reset();
    }
    return S_OK;
}

HRESULT KAudioPlayer::Reset() {
    KLock lock(m_hMutex);
    m_dwWritePos = 0;
    m_dwLastWritePos = 0;
    m_dwSeenPlayPos = 0;
    m_dwQueued = 0;
    m_dwTakenOver = 0;
    m_bOvertaken = false;
    m_bAwaitingDevice = false;
    RestartLeadRules();
    m_bHeld = false;
    m_vHeldOver.clear();
    m_bEmptied = true;
    WakeFeeder();
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    if (!buffer) return S_OK;  // nothing to rewind
    HRESULT hr;
    if (TQ_FAILED_AS(hr, buffer->SetCurrentPosition(m_dwWritePos), "m_pPlayBuffer->SetCurrentPosition(m_dwWritePos)")) {
        TQ_REPORT(EC_INTERNAL, hr, u"Set current position of buffer was failed");
        return hr;
    }
    return SilenceRing(*buffer, 0, m_dwBufferSize,
                       "m_pPlayBuffer->Lock(0, m_dwBufferSize, &pLockBuffer, &dwLockSize, &pLockBuffer2, &dwLockSize2, 0)");
}

HRESULT KAudioPlayer::ReleaseBuffer() {
    KLock lock(m_hMutex);
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    if (!buffer) return S_OK;
    WakeFeeder();
    if (HRESULT hr = StopRing(*buffer, u"Cannot Uninitialize"); FAILED(hr)) return hr;
    SetBuffer(nullptr);
    m_pPlayDevice.reset();
    return S_OK;
}

HRESULT KAudioPlayer::Uninitialize() {
    // The play thread ends first, so that it never finds its ring gone.
    StopPlayThread();
    return ReleaseBuffer();
}

HRESULT KAudioPlayer::GetStatus(ULONG* pdwStatus) {
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = m_pPlayBuffer.GetOrReport(u"No play buffer");
    if (!buffer) return E_FAIL;
    TQ_CHECK_POINTER(pdwStatus);
    HRESULT hr;
    if (TQ_FAILED_AS(hr, buffer->GetStatus(pdwStatus), "m_pPlayBuffer->GetStatus(pdwStatus)")) {
        TQ_REPORT(EC_INTERNAL, hr, u"GetStatus fail");
        return hr;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// The play thread

HRESULT KAudioPlayer::PlayThread(KAudioPlayer* pPlayer) {
    TQ_CHECK_POINTER(pPlayer);
    return pPlayer->PlayLoop();
}

HRESULT KAudioPlayer::PlayLoop() {
    if (m_hStopEvent.Wait(kTurnMs) == plat::WAIT_OBJECT_0) return S_OK;
    for (;;) {
        HRESULT hr = PlayTurn();
        if (FAILED(hr)) return hr;
        if (hr == S_FALSE) return S_OK;
        // Turns keep their pace while the ring plays or new bytes wait to be
        // started; an idle player sleeps until it is fed or started. A feed
        // that came meanwhile left the event set, so none is missed.
        if (IsIdle()) {
            const DWORD r = plat::WaitAny({&m_hStopEvent, &m_hFedEvent}, INFINITE);
            if (r == plat::WAIT_OBJECT_0) return S_OK;
            if (r == plat::WAIT_OBJECT_0 + 1) continue;
            // A failed wait falls back to the turn's pace rather than spin.
        }
        if (!LongTurn()) {
            if (m_hStopEvent.Wait(kTurnMs) == plat::WAIT_OBJECT_0) return S_OK;
            continue;
        }
        // A playing ring's notices come a chunk apart, but as late as the
        // device's own steps make them: a time-out of one chunk would come
        // first, now and then, and cost that turn and a short one after it.
        // Two chunks only guard against notices that stop.
        const std::shared_ptr<plat::Event> notify = NotifyEvent();
        const DWORD r = plat::WaitAny({&m_hStopEvent, notify.get()}, 2 * ChunkMs());
        if (r == plat::WAIT_OBJECT_0) return S_OK;
        // The wake-up took the chunk end's notice; the turn acts on it.
        if (r == plat::WAIT_OBJECT_0 + 1) m_bNoticeTaken = true;
    }
}

bool KAudioPlayer::LongTurn() {
    KLock lock(m_hMutex);
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    DWORD dwStatus = 0;
    // A ring that plays a feed which moved at the last look has nothing to
    // be done until its next chunk ends. Once the feed is found still, turns
    // keep their usual pace, so that a stopped feed is answered as soon as
    // before: the first still look comes at the latest a chunk after the
    // last move, well within the stretch the ring has queued.
    return m_dwStallCount == 0 && m_dwBytesPerSec != 0 && buffer && SUCCEEDED(buffer->GetStatus(&dwStatus)) &&
           (dwStatus & plat::DSBSTATUS_PLAYING);
}

DWORD KAudioPlayer::StartLead() const {
    return m_bLiveFeed ? std::max(m_dwLiveStart, DeviceLead() + m_dwLiveSlack) + m_dwLearntLead : m_dwChunkSize;
}

bool KAudioPlayer::IsLiveHistory(DWORD bytes) const {
    return m_bLiveFeed && m_bEmptied && !m_bPaused && m_dwLargestBlock > 0 &&
           bytes > std::max(StartLead(), m_dwLargestBlock);
}

void KAudioPlayer::RestartLeadRules() {
    m_dwPassOver = 0;
    m_bBurst = false;
    m_headroom.Clear();
}

DWORD KAudioPlayer::LiveRoom() const { return std::max(m_dwLiveSlack, m_dwDeviceStep) + m_dwLearntLead; }

DWORD KAudioPlayer::LiveLead() const {
    return std::max({m_dwLiveStart, m_dwLargestBlock, DeviceLead()}) + m_dwLiveSlack + m_dwLearntLead;
}

DWORD KAudioPlayer::ChunkMs() const {
    KLock lock(m_hMutex);
    return m_dwBytesPerSec ? std::max<DWORD>(kTurnMs, static_cast<DWORD>(uint64_t{m_dwChunkSize} * 1000 / m_dwBytesPerSec))
                           : kTurnMs;
}

bool KAudioPlayer::IsIdle() {
    KLock lock(m_hMutex);
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    DWORD dwStatus = 0;
    if (!buffer || FAILED(buffer->GetStatus(&dwStatus)) || (dwStatus & plat::DSBSTATUS_PLAYING)) return false;
    return m_bPaused || m_dwWritePos == m_dwLastWritePos;
}

HRESULT KAudioPlayer::PlayTurn() {
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    if (!buffer) {
        TQ_TRACE_HR("E_POINTER");
        TQ_REPORT(EC_INTERNAL, E_POINTER, u"Invalid pointer");
        return E_POINTER;
    }
    DWORD dwStatus = 0;
    HRESULT hr = ReadStatus(*buffer, &dwStatus);
    if (FAILED(hr)) return hr;
    // Silence what has been played, so that a feed that stops is not heard
    // again when the ring comes round. A notification comes every chunk and a
    // turn is shorter than a chunk, so a look without waiting catches each
    // one within a turn (and spares a wake-up per turn).
    const bool notice = (dwStatus & plat::DSBSTATUS_PLAYING) &&
                        (std::exchange(m_bNoticeTaken, false) || NotifyEvent()->Wait(0) == plat::WAIT_OBJECT_0);
    if (notice) {
        KLock lock(m_hMutex);
        buffer = Buffer();
        if (!buffer) return S_OK;
        DWORD dwPlayPos = 0, dwWritePos = 0;
        if (FAILED(hr = ReadCursors(*buffer, &dwPlayPos, &dwWritePos))) return hr;
        // Once the device has overtaken the feed, everything from what it
        // has taken round to the play cursor is stale, the bytes at the
        // write position included.
        FollowCursors(dwPlayPos, dwWritePos, true);
        const DWORD from = m_bOvertaken ? dwWritePos : m_dwWritePos;
        const DWORD played = plat::RingDistance(from, dwPlayPos, m_dwBufferSize);
        if (played > 0 &&
            FAILED(hr = SilenceRing(*buffer, from, played,
                                    "m_pPlayBuffer->Lock(m_dwWritePos, dwSize, &pLockBuffer, &dwLockSize, &pLockBuffer2, &dwLockSize2, 0)")))
            return hr;
    }
    if (IsPlayStalled()) {
        KLock lock(m_hMutex);
        StopPlay();
        Reset();
    }
    if (IsResumeNeeded()) return ResumeWhenQueued();
    return S_OK;
}

HRESULT KAudioPlayer::ResumeWhenQueued() {
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    if (!buffer) return S_OK;
    HRESULT hr;
    DWORD dwPlayPos = 0, dwWritePos = 0;
    if (FAILED(hr = ReadCursors(*buffer, &dwPlayPos, &dwWritePos))) return hr;
    // Wait, without the player's lock so that PlayData keeps filling, until a
    // start's lead is queued or the feed has paused. The ring starts as soon
    // as the lead is there: it stays the live delay.
    DWORD w0 = WritePosition();
    m_hChunkQueuedEvent.ResetEvent();
    for (;;) {
        DWORD queued;
        {
            KLock lock(m_hMutex);
            queued = plat::RingDistance(dwPlayPos, m_dwWritePos, m_dwBufferSize);
            if (queued >= StartLead()) break;
        }
        const DWORD r = plat::ClockWaitAny({&m_hStopEvent, &m_hChunkQueuedEvent}, kResumeWaitMs);
        if (r == plat::WAIT_OBJECT_0) return S_FALSE;
        if (r == plat::WAIT_OBJECT_0 + 1) continue;
        DWORD w = WritePosition();
        if (w == w0) break;
        w0 = w;
    }
    KLock lock(m_hMutex);
    buffer = Buffer();
    // A pause or a release meanwhile wins over the restart.
    if (!buffer || m_bPaused) return S_OK;
    DWORD dwStatus = 0;
    if (SUCCEEDED(buffer->GetStatus(&dwStatus)) && (dwStatus & plat::DSBSTATUS_PLAYING)) return S_OK;
    PlayRing(*buffer);
    WakeFeeder();
    return S_OK;
}

BOOL KAudioPlayer::IsPlayStalled() {
    KLock lock(m_hMutex);
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = m_pPlayBuffer.GetOrReport(u"No play buffer");
    if (!buffer) return FALSE;
    DWORD dwStatus = 0;
    if (FAILED(ReadStatus(*buffer, &dwStatus))) return FALSE;
    if (!(dwStatus & plat::DSBSTATUS_PLAYING)) return FALSE;
    DWORD dwPlayPos = 0, dwWritePos = 0;
    HRESULT hr;
    if (TQ_FAILED_AS(hr, buffer->GetCurrentPosition(&dwPlayPos, &dwWritePos),
                     "m_pPlayBuffer->GetCurrentPosition(&dwPlayPos, &dwWritePos)"))
        TQ_REPORT(EC_INTERNAL, hr, u"Geting current position of playing buffer was failed");
    if (m_dwWritePos == m_dwLastWritePos) {
        if (++m_dwStallCount > kStallChecks) {
            m_dwStallCount = 0;
            return TRUE;
        }
    } else {
        m_dwLastWritePos = m_dwWritePos;
        m_dwStallCount = 0;
    }
    return FALSE;
}

BOOL KAudioPlayer::IsResumeNeeded() {
    KLock lock(m_hMutex);
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = m_pPlayBuffer.GetOrReport(u"No play buffer");
    if (!buffer) return FALSE;
    if (m_bPaused) return FALSE;
    DWORD dwStatus = 0;
    if (FAILED(ReadStatus(*buffer, &dwStatus))) return FALSE;
    BOOL needed = !(dwStatus & plat::DSBSTATUS_PLAYING) && m_dwWritePos != m_dwLastWritePos;
    m_dwLastWritePos = m_dwWritePos;
    return needed;
}

void KAudioPlayer::StopPlayThread() {
    std::lock_guard<std::mutex> g(m_threadLock);
    if (!m_hThread.IsStarted()) return;
    m_hStopEvent.Set();
    if (!m_hThread.Join(1000)) {
        // Never left running behind its owner: logged, then waited for.
        TQ_TRACE_HR("E_FAIL");
        TQ_REPORT(EC_INTERNAL, E_FAIL, u"Play thread does not stop");
        m_hThread.Join();
    }
    m_hStopEvent.ResetEvent();
}

bool KAudioPlayer::IsPlayThreadRunning() const {
    std::lock_guard<std::mutex> g(m_threadLock);
    return m_hThread.IsRunning();
}

DWORD KAudioPlayer::ChunkSize() const {
    KLock lock(m_hMutex);
    return m_dwChunkSize;
}

DWORD KAudioPlayer::BufferSize() const {
    KLock lock(m_hMutex);
    return m_dwBufferSize;
}

DWORD KAudioPlayer::WritePosition() const {
    KLock lock(m_hMutex);
    return m_dwWritePos;
}

DWORD KAudioPlayer::PlayPosition() const {
    KLock lock(m_hMutex);
    std::shared_ptr<plat::SoundPlaybackBuffer> buffer = Buffer();
    DWORD play = 0, write = 0;
    if (!buffer || FAILED(ReadCursors(*buffer, &play, &write))) return 0xFFFFFFFFu;
    return play;
}

BOOL KAudioPlayer::IsPaused() const {
    KLock lock(m_hMutex);
    return m_bPaused;
}

// The command handlers: where Play, Pause, Live, Rec, Stop, Skip and Back take
// effect. Each runs under the command lock and takes the data mutex itself.
#include <algorithm>

#include "log/Trace.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "service/audio/IPlayerQueue.h"
#include "service/controller/KAudioController.h"
#include "service/controller/KEngineLock.h"

namespace {

bool Has(DWORD state, EState flag) { return (state & static_cast<DWORD>(flag)) != 0; }

// The queue side of a player; empty for a player without one.
plat::ComPtr<IPlayerQueue> QueueOf(IAudioPlayer* player) {
    plat::ComPtr<IPlayerQueue> queue;
    if (FAILED(player->QueryInterface(IID_IPlayerQueue, reinterpret_cast<void**>(queue.GetAddressOf())))) queue.Reset();
    return queue;
}

}  // namespace

// A guard that repeats what the state table already ensures.
#define TQ_REQUIRE_STATE(cond)                                                  \
    do {                                                                       \
        if (TQ_FALSE(cond)) {                                                  \
            TQ_REPORT(EC_INTERNAL, 0, u"Program in incorrect state");        \
            return plat::HResultFromLastError();                               \
        }                                                                      \
    } while (0)

void KAudioController::ResumeLivePlayers() {
    KEngineLock lock(m_hDataMutex, m_cEventGate);
    DWORD m_dwState = GetState();
    if (m_bLivePlayerRunning && m_bLiveCapturePlayerRunning) return;
    LONG bIAA = FALSE;
    HRESULT hr = S_OK;
    if (TQ_FAILED(hr, m_pSettings->GetInterceptAudioAlwaysState(&bIAA))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Getting information from settings was failed");
        return;
    }
    // Where the played sound is heard live (see OnAudioData), and where the
    // recording device is (see the capture pump).
    bool bLiveHeard = (Has(m_dwState, _esLive) && Has(m_dwState, _esPlay)) ||
                      (Has(m_dwState, _esLive) && Has(m_dwState, _esPause) && Has(m_dwState, _esStop) && !bIAA) ||
                      (Has(m_dwState, _esReplay) && Has(m_dwState, _esStop) && !bIAA);
    bool bCaptureHeard = Has(m_dwState, _esLive) || (Has(m_dwState, _esReplay) && Has(m_dwState, _esStop) && !bIAA);
    // A player without a device (reported when it was opened) is left alone.
    ULONG dwStatus = 0;
    if (bLiveHeard && !m_bLivePlayerRunning && SUCCEEDED(m_pLivePlayer->GetStatus(&dwStatus))) {
        DropLiveQueue(m_pLivePlayer.Get(), u"Live player reset was failed");
        if (TQ_FAILED(hr, m_pLivePlayer->StartPlay())) {
            TQ_REPORT(EC_INTERNAL, hr, u"Live player start playing was failed");
        } else {
            m_bLivePlayerRunning = true;
            m_bPrimeLivePlayer = true;
        }
    }
    if (bCaptureHeard && !m_bLiveCapturePlayerRunning && SUCCEEDED(m_pLiveCapturePlayer->GetStatus(&dwStatus))) {
        DropLiveQueue(m_pLiveCapturePlayer.Get(), u"Live capturing player reset was failed");
        if (TQ_FAILED(hr, m_pLiveCapturePlayer->StartPlay())) {
            TQ_REPORT(EC_INTERNAL, hr, u"Live capturing player start playing was failed");
        } else {
            m_bLiveCapturePlayerRunning = true;
        }
    }
}

void KAudioController::DropLiveQueue(IAudioPlayer* player, const char16_t* failure) {
    HRESULT hr = S_OK;
    if (TQ_FAILED(hr, player->Reset())) {
        TQ_REPORT(EC_INTERNAL, hr, failure);
    }
}

HRESULT KAudioController::MarkSongBoundaryAtWritePos(bool restart) {
    ULONGLONG nWritePos = 0;
    HRESULT hr = S_OK;
    if (TQ_FAILED(hr, m_pCache->GetWritePos(&nWritePos))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Getting cache record position was failed");
        return hr;
    }
    KEngineLock detector(m_detectorMutex, m_cEventGate);
    if (restart) RestartSongDetector();
    m_cSongDetector.MarkBoundary(static_cast<LONGLONG>(nWritePos));
    return S_OK;
}

void KAudioController::RestartSongDetector() {
    m_detectorEpoch.fetch_add(1);
    m_cSongDetector.Reset();
}

void KAudioController::EndReplay() {
    if (!m_bReplayEnding.exchange(false)) return;
    HRESULT hr = S_OK;
    if (TQ_FAILED(hr, m_pReplayPlayer->Pause())) {
        TQ_REPORT(EC_INTERNAL, hr, u"Replay player stop playing was failed");
    }
    if (TQ_FAILED(hr, m_pReplayPlayer->Reset())) {
        TQ_REPORT(EC_INTERNAL, hr, u"Replay player reset was failed");
    }
}

void KAudioController::DropPausedReplay() {
    const DWORD dwState = GetState();
    if (!Has(dwState, _esReplay) || !Has(dwState, _esPause)) return;
    HRESULT hr = S_OK;
    if (TQ_FAILED(hr, m_pReplayPlayer->Reset())) {
        TQ_REPORT(EC_INTERNAL, hr, u"Replay player reset was failed");
    }
}

HRESULT KAudioController::OnPlay() {
    KEngineLock lock(m_hDataMutex, m_cEventGate);
    EndReplay();
    ResetState(_esPause);
    SetState(_esPlay);
    m_pCache->SetCanLive(TRUE);
    if (Has(GetState(), _esReplay)) {
        m_pReplayPlayer->StartPlay();
        m_hEventWakeUp.Set();
    }
    ResumeLivePlayers();
    return S_OK;
}

HRESULT KAudioController::OnPause() {
    HRESULT hrKept = S_OK;
    HRESULT tempHr = S_OK;
    EndReplay();
    if (TQ_FAILED(tempHr, m_pReplayPlayer->Pause())) {
        TQ_REPORT(EC_INTERNAL, tempHr, u"Replay player stop playing was failed");
        hrKept = tempHr;
    }
    m_hEventWakeUp.ResetEvent();

    KEngineLock lock(m_hDataMutex, m_cEventGate);
    ResetState(_esPlay);
    SetState(_esPause);
    bool bSwitched = false;
    bool bFlushed = false, bLiveHeard = false, bCaptureHeard = false;
    if (Has(GetState(), _esLive)) {
        LONG bIAA = FALSE;
        HRESULT hr = S_OK;
        if (TQ_FAILED(hr, m_pSettings->GetInterceptAudioAlwaysState(&bIAA))) {
            TQ_REPORT(EC_INTERNAL, hr, u"Getting information from settings was failed");
            return hr;
        }
        if (!Has(GetState(), _esStop) || bIAA) {
            // While recording (or intercepting always) a pause holds the live
            // sound back: the engine replays from the live point.
            // What the cache's writers hold goes to the files first: what
            // comes until the live players stop then stays in the rings,
            // and the cache write position is the intake they played from.
            bFlushed = !m_components.flushCache;
            if (m_components.flushCache && Has(GetState(), _esRec)) {
                if (TQ_FAILED(tempHr, m_components.flushCache(m_pCache.Get()))) {
                    TQ_REPORT(EC_INTERNAL, tempHr, u"Cache flushing was failed");
                } else {
                    bFlushed = true;
                }
            }
            bLiveHeard = m_bLivePlayerRunning;
            bCaptureHeard = m_bLiveCapturePlayerRunning;
            ResetState(_esLive);
            SetState(_esReplay);
            bSwitched = true;
            m_pCache->SetCanLive(FALSE);
            m_pCache->SetLive(FALSE);
            if (TQ_FAILED(tempHr, m_pLivePlayer->StopPlay())) {
                TQ_REPORT(EC_INTERNAL, tempHr, u"Live player stop playing was failed");
                hrKept = tempHr;
            } else {
                DropLiveQueue(m_pLivePlayer.Get(), u"Live player reset was failed");
                LivePlayerHalted();
            }
            if (TQ_FAILED(tempHr, m_pLiveCapturePlayer->StopPlay())) {
                TQ_REPORT(EC_INTERNAL, tempHr, u"Live capture player stop playing was failed");
                hrKept = tempHr;
            } else {
                DropLiveQueue(m_pLiveCapturePlayer.Get(), u"Live capturing player reset was failed");
                m_bLiveCapturePlayerRunning = false;
            }
        }
    }
    if (FAILED(hrKept)) {
        // A player refused: the pause is undone.
        ResetState(_esPause);
        SetState(_esPlay);
        if (bSwitched) {
            ResetState(_esReplay);
            SetState(_esLive);
            m_pCache->SetCanLive(TRUE);
            m_pCache->SetLive(TRUE);
        }
        if (Has(GetState(), _esReplay)) {
            m_pReplayPlayer->StartPlay();
            m_hEventWakeUp.Set();
        }
        ResumeLivePlayers();
        return hrKept;
    }
    if (bSwitched) ReplayFromFirstUnheard(bLiveHeard, bCaptureHeard, bFlushed);
    ResumeLivePlayers();
    return S_OK;
}

void KAudioController::ReplayFromFirstUnheard(bool bLiveHeard, bool bCaptureHeard, bool bFlushed) {
    if (!bFlushed || !Has(GetState(), _esRec)) return;
    LONG bPlayRecorded = FALSE, bRecordRecorded = FALSE;
    HRESULT hr = S_OK;
    if (TQ_FAILED(hr, m_pSettings->GetWriteFromPlayDeviceState(&bPlayRecorded)) ||
        TQ_FAILED(hr, m_pSettings->GetWriteFromRecordDeviceState(&bRecordRecorded))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Getting information from settings was failed");
        return;
    }
    // The played sound where it is recorded; the recording device's only
    // where it is all that is recorded.
    IAudioPlayer* player = nullptr;
    UINT nIndex = PLAY_DEVICE_BUFFER;
    if (bPlayRecorded) {
        if (bLiveHeard) player = m_pLivePlayer.Get();
    } else if (bRecordRecorded && bCaptureHeard) {
        player = m_pLiveCapturePlayer.Get();
        nIndex = RECORD_DEVICE_BUFFER;
    }
    if (!player) return;
    const plat::ComPtr<IPlayerQueue> queue = QueueOf(player);
    if (!queue) return;
    ULONG dwQueued = 0;
    if (queue->GetStoppedQueue(&dwQueued) != S_OK) return;
    ULONGLONG llStart = 0, llIntake = 0;
    if (TQ_FAILED(hr, m_pCache->GetStartReadPos(&llStart)) || TQ_FAILED(hr, m_pCache->GetWritePosEx(nIndex, &llIntake))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Getting cache positions was failed");
        return;
    }
    const ULONGLONG align = std::max<ULONGLONG>(m_cWaveFormat.nBlockAlign, 1);
    ULONGLONG llHeard = llIntake > llStart + dwQueued ? llIntake - dwQueued : llStart;
    llHeard -= llHeard % align;
    if (llHeard < llStart) llHeard = llStart;
    if (TQ_FAILED(hr, m_pCache->SynchronizeReadPos(static_cast<LONGLONG>(llHeard - llStart), posStart))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Setting cache read position was failed");
    }
}

HRESULT KAudioController::OnLive() {
    KEngineLock lock(m_hDataMutex, m_cEventGate);
    DWORD m_dwState = GetState();
    TQ_REQUIRE_STATE(!(_esLive & m_dwState));
    TQ_REQUIRE_STATE(_esReplay & m_dwState);

    if (Has(GetState(), _esPlay)) m_hEventWakeUp.ResetEvent();
    ResetState(_esReplay);
    SetState(_esLive);
    HRESULT hr = S_OK;
    // The replay ends here. While it plays, the live player takes over its
    // stream below, or it plays on until the live player's own ring starts:
    // stopped at once, the speakers would be silent for as long as a live
    // stream takes to start.
    m_bReplayEnding = true;
    if (!Has(GetState(), _esPlay)) EndReplay();
    if (TQ_FAILED(hr, m_pCache->SetLive(TRUE))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Setting cache state live was failed");
    }
    // Only asked to see that the live player is usable; a player without a
    // device is no reason to refuse the return to live.
    ULONG dwStatus = 0;
    HRESULT hrStatus = S_OK;
    if (TQ_FAILED(hrStatus, m_pLivePlayer->GetStatus(&dwStatus))) {
        TQ_REPORT(EC_INTERNAL, hrStatus, u"Getting status of live player was failed");
    }
    if (Has(GetState(), _esPause)) {
        // Paused: only the position goes to the live point; replay stays.
        HRESULT hrPause = S_OK;
        if (TQ_FAILED(hrPause, m_pCache->SetLive(FALSE))) {
            TQ_REPORT(EC_INTERNAL, hrPause, u"Setting cache state live was failed");
        }
        ResetState(_esLive);
        SetState(_esReplay);
    }
    if (hr != S_OK && Has(GetState(), _esLive)) {
        // The cache could not follow the live point: go on replaying.
        EndReplay();
        ResetState(_esLive);
        SetState(_esReplay);
        if (Has(GetState(), _esPlay)) {
            m_pReplayPlayer->StartPlay();
            m_hEventWakeUp.Set();
        }
    }
    const bool bLiveWasRunning = m_bLivePlayerRunning;
    const bool bTakenOver = !bLiveWasRunning && TakeOverReplayRing();
    ResumeLivePlayers();
    // Only a live player started now ends the replay as its ring starts; one
    // that played already, that does not play, or that plays on in the
    // replay's ring leaves it to end here.
    if (bLiveWasRunning || bTakenOver || !m_bLivePlayerRunning) EndReplay();
    return hr;
}

bool KAudioController::TakeOverRing(IAudioPlayer* taker, IAudioPlayer* from) {
    const plat::ComPtr<IPlayerQueue> to = QueueOf(taker), playing = QueueOf(from);
    if (!to || !playing) return false;
    HRESULT hr = to->TakeOverRing(playing.Get());
    if (FAILED(hr)) TQ_REPORT(EC_INTERNAL, hr, u"Taking over the playing stream was failed");
    return hr == S_OK;
}

bool KAudioController::TakeOverReplayRing() {
    // Two streams of a sound server can neither be stopped and started at
    // the same sample nor be heard together: the live sound goes on in the
    // stream the replay plays in, right after the replay's last sound.
    if (!Has(GetState(), _esLive) || !Has(GetState(), _esPlay)) return false;
    if (!TakeOverRing(m_pLivePlayer.Get(), m_pReplayPlayer.Get())) return false;
    // It goes on from the replay's sound, not from what came before.
    m_bLivePlayerRunning = true;
    m_bPrimeLivePlayer = false;
    return true;
}

HRESULT KAudioController::CheckDiskForRecording() {
    HRESULT hr = S_OK;
    plat::Bstr bstrDir;
    if (TQ_FAILED(hr, m_pCache->GetCacheDir(bstrDir.Out()))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Getting cache dirrectory was failed");
        return hr;
    }
    // A folder that takes no data would stop the recording as soon as it
    // began; it is refused as a full disk is.
    return CheckCacheFolder(plat::BstrToU16(bstrDir));
}

HRESULT KAudioController::CheckRoomOnDisk(const std::u16string& folder) {
    bool bFull = false;
    HRESULT hr = IsDiskFull(folder, &bFull);
    if (hr == S_FALSE) {
        hr = plat::HResultFromLastError();
        TQ_TRACE_HR("HRESULT_FROM_WIN32(GetLastError())");
        TQ_REPORT_EX(EC_SYSTEM, hr);
        return hr;
    }
    if (FAILED(hr)) return hr;
    if (bFull) {
        hr = plat::HResultFromError(ERROR_DISK_FULL);
        TQ_TRACE_HR("HRESULT_FROM_WIN32(ERROR_DISK_FULL)");
        TQ_REPORT_EX(EC_SYSTEM, hr);
        return hr;
    }
    return S_OK;
}

HRESULT KAudioController::OnRec() {
    KEngineLock lock(m_hDataMutex, m_cEventGate);
    DWORD m_dwState = GetState();
    TQ_REQUIRE_STATE(!(_esRec & m_dwState));
    TQ_REQUIRE_STATE(_esStop & m_dwState);
    HRESULT hr = CheckDiskForRecording();
    if (FAILED(hr)) return hr;

    ResetState(_esStop);
    SetState(_esRec);
    if (Has(GetState(), _esReplay)) {
        if (TQ_FAILED(hr, m_pLivePlayer->StopPlay())) {
            TQ_REPORT(EC_INTERNAL, hr, u"Live player stop playing was failed");
            // Reported as failed, so it must not have started.
            ResetState(_esRec);
            SetState(_esStop);
            return hr;
        }
        LivePlayerHalted();
    }
    if (Has(GetState(), _esPlay)) {
        OnPlay();
    } else if (Has(GetState(), _esPause)) {
        OnPause();
    }
    return S_OK;
}

HRESULT KAudioController::OnStop() {
    KEngineLock lock(m_hDataMutex, m_cEventGate);
    DWORD m_dwState = GetState();
    TQ_REQUIRE_STATE(!(_esStop & m_dwState));
    TQ_REQUIRE_STATE(_esRec & m_dwState);

    ResetState(_esRec);
    SetState(_esStop);
    HRESULT hr = S_OK;
    // The cache's writers hand over several portions at a time: what they
    // still hold was recorded before the stop and ends this recording.
    if (m_components.flushCache && TQ_FAILED(hr, m_components.flushCache(m_pCache.Get()))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Cache flushing was failed");
    }
    // The recording since the last boundary becomes a song; its event waits
    // until this thread has let go of the engine's locks.
    MarkSongBoundaryAtWritePos();
    if (Has(GetState(), _esPlay)) {
        OnPlay();
    } else if (Has(GetState(), _esPause)) {
        OnPause();
    }
    return hr;
}

HRESULT KAudioController::OnSkip() {
    KEngineLock lock(m_hDataMutex, m_cEventGate);
    DWORD m_dwState = GetState();
    TQ_REQUIRE_STATE(!(_esLive & m_dwState));
    HRESULT hr = S_OK;
    if (TQ_FAILED(hr, m_pCache->SynchronizeReadPos(m_llReadPosOffset, m_eReadPosBase))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Setting cache read position was failed");
        return hr;
    }
    DropPausedReplay();
    return S_OK;
}

HRESULT KAudioController::OnBack() {
    HRESULT hr = S_OK;
    KEngineLock lock(m_hDataMutex, m_cEventGate);
    EndReplay();
    HRESULT hrSync = S_OK;
    if (TQ_FAILED(hrSync, m_pCache->SynchronizeReadPos(m_llReadPosOffset, m_eReadPosBase))) {
        TQ_REPORT(EC_INTERNAL, hrSync, u"Seting cache start read position was failed");
        return hrSync;
    }
    DWORD m_dwState = GetState();
    if (Has(m_dwState, _esLive)) {
        TQ_REQUIRE_STATE(!(_esReplay & m_dwState));
        LONG bIAA = FALSE;
        HRESULT hrSettings = S_OK;
        if (TQ_FAILED(hrSettings, m_pSettings->GetInterceptAudioAlwaysState(&bIAA))) {
            TQ_REPORT(EC_INTERNAL, hrSettings, u"Getting information from settings was failed");
            return hrSettings;
        }
        ResetState(_esLive);
        SetState(_esReplay);
        // Where the replay takes the speakers, as at a pause: while recording
        // (or intercepting always) the live sound is no longer heard, and what
        // the live player had queued came before the command.
        if (Has(GetState(), _esPlay) && (!Has(GetState(), _esStop) || bIAA)) {
            // The replay goes on in the live sound's stream, after what the
            // speakers have taken of it and a start's lead of the replay.
            if (m_bLivePlayerRunning) TakeOverRing(m_pReplayPlayer.Get(), m_pLivePlayer.Get());
            if (TQ_FAILED(hr, m_pLivePlayer->StopPlay())) {
                TQ_REPORT(EC_INTERNAL, hr, u"Live player stop playing was failed");
            }
            if (hr != S_OK) {
                ResetState(_esReplay);
                SetState(_esLive);
            } else {
                DropLiveQueue(m_pLivePlayer.Get(), u"Live player reset was failed");
                LivePlayerHalted();
            }
        }
        if (Has(GetState(), _esPlay) && Has(GetState(), _esReplay)) {
            m_pReplayPlayer->StartPlay();
            m_hEventWakeUp.Set();
        }
    }
    DropPausedReplay();
    ResumeLivePlayers();
    return hr;
}

void KAudioController::UpdatePositionState() {
    ULONGLONG llReadPos = 0, llStartReadPos = 0, llRecordPos = 0;
    HRESULT hr = S_OK;
    bool bRead = true, bStart = true, bRecord = true;
    if (TQ_FAILED(hr, m_pCache->GetReadPosEx(PLAY_DEVICE_BUFFER, &llReadPos))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Getting cache read position was failed");
        bRead = false;
    }
    if (TQ_FAILED(hr, m_pCache->GetStartReadPos(&llStartReadPos))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Getting cache start read position was failed");
        bStart = false;
    }
    if (TQ_FAILED(hr, m_pCache->GetWritePos(&llRecordPos))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Getting cache record position was failed");
        bRecord = false;
    }
    KEngineLock lock(m_hDataMutex, m_cEventGate);
    // Flags change only from positions that could be read.
    if (bRead && bRecord) {
        bool bAtLast = Has(GetState(), _esAtLastPos);
        if (!bAtLast && llReadPos == llRecordPos) SetState(_esAtLastPos);
        if (bAtLast && llReadPos != llRecordPos) ResetState(_esAtLastPos);
    }
    if (bRead && bStart) {
        bool bAtFirst = Has(GetState(), _esAtFirstPos);
        if (!bAtFirst && llReadPos == llStartReadPos) SetState(_esAtFirstPos);
        if (bAtFirst && llReadPos != llStartReadPos) ResetState(_esAtFirstPos);
    }
}

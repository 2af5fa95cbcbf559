// Transport methods, state queries and the position, fullness and range
// queries of the controller's interface.
#include <limits>

#include "log/Trace.h"
#include "service/controller/KAudioController.h"
#include "service/controller/KEngineLock.h"
#include "service/foundation/ByteTime.h"
#include "service/foundation/KTimecode.h"

namespace {

// The time code holds up to 99:59:59.99.
constexpr ULONGLONG kLargestTimecodeMs = 359999990;
// Bytes in one hundredth of a second; integer division drops any remainder of kByteRate that is
// not a multiple of 100.
constexpr ULONGLONG kBytesPerHundredth = KAudioController::kByteRate / 100;
// Larger magnitudes make no sense as stream positions; holding them here keeps
// the byte arithmetic clear of overflow.
constexpr ULONGLONG kLargestMs = std::numeric_limits<LONGLONG>::max() / KAudioController::kByteRate;

}  // namespace

// Positions within the time code's range go through KTimecode, so they convert exactly as a time
// code would. Larger ones are clamped to kLargestMs and counted as whole hundredths directly.
ULONGLONG KAudioController::PositionToBytes(ULONGLONG llMilliseconds) {
    if (llMilliseconds <= kLargestTimecodeMs) {
        KTimecode timecode;
        timecode.FromMilliseconds(static_cast<DWORD>(llMilliseconds));
        return TimecodeToBytes(timecode, kByteRate);
    }
    // Beyond what the time code holds: the same whole hundredths, counted directly.
    if (llMilliseconds > kLargestMs) llMilliseconds = kLargestMs;
    // Truncates to whole hundredths: 359999995 ms gives 35999999 hundredths. The clamp keeps this
    // product within LONGLONG, so callers may cast the result to a signed value.
    return (llMilliseconds / 10) * kBytesPerHundredth;
}

// The magnitude is negated in unsigned arithmetic, so even the most negative LONGLONG has a
// defined magnitude. That magnitude is converted like a position, and the sign is put back on the
// bytes.
LONGLONG KAudioController::OffsetToBytes(LONGLONG llMilliseconds) {
    ULONGLONG magnitude = llMilliseconds < 0 ? 0 - static_cast<ULONGLONG>(llMilliseconds)
                                             : static_cast<ULONGLONG>(llMilliseconds);
    // The cast fits because PositionToBytes never returns more than LONGLONG's maximum.
    LONGLONG bytes = static_cast<LONGLONG>(PositionToBytes(magnitude));
    return llMilliseconds < 0 ? -bytes : bytes;
}

// Negative byte counts count as zero. Any non-zero duration gives ms / 60000 + 1: 1 ms and 59999
// ms give 1, 60000 ms gives 2. The result saturates at INT32_MAX.
int KAudioController::BytesToMinutes(LONGLONG llBytes) {
    if (llBytes < 0) llBytes = 0;
    const ULONGLONG ms = BytesToMilliseconds(static_cast<ULONGLONG>(llBytes), kByteRate);
    if (ms == 0) return 0;
    const ULONGLONG minutes = ms / 60000 + 1;
    return minutes > static_cast<ULONGLONG>(INT32_MAX) ? INT32_MAX : static_cast<int>(minutes);
}

// A transport request: the state machine decides; a failure is traced and
// reported under the command's own sentence.
HRESULT KAudioController::RunTransportCommand(ECommand eCmd, const char* expression, const char16_t* failure) {
    HRESULT hr = ProcessCommand(eCmd);
    if (FAILED(hr)) {
        TQ_TRACE_HR(expression);
        TQ_REPORT(EC_INTERNAL, hr, failure);
        // The failure code is passed on unchanged; any success collapses to S_OK.
        return hr;
    }
    return S_OK;
}

// The five transport methods differ only in their command and trace texts; ProcessCommand decides
// whether the command applies in the current state.
HRESULT KAudioController::Play() {
    return RunTransportCommand(_ecPlay, "ProcessCommand(_ecPlay)", u"Play Command was failed");
}

HRESULT KAudioController::Pause() {
    return RunTransportCommand(_ecPause, "ProcessCommand(_ecPause)", u"Pause Command was failed");
}

HRESULT KAudioController::Record() {
    return RunTransportCommand(_ecRec, "ProcessCommand(_ecRec)", u"Record Command was failed");
}

HRESULT KAudioController::StopRecord() {
    return RunTransportCommand(_ecStop, "ProcessCommand(_ecStop)", u"Stop Command was failed");
}

HRESULT KAudioController::Live() {
    return RunTransportCommand(_ecLive, "ProcessCommand(_ecLive)", u"Live Command was failed");
}

HRESULT KAudioController::SetPlayPosition(LONGLONG lOffset, EBasicPosition eBasePos) {
    // The base is checked before m_bDestroyed, so an unknown base yields E_INVALIDARG even after
    // destruction.
    if (eBasePos != posStart && eBasePos != posEnd && eBasePos != posCurrent) {
        TQ_TRACE_HR("E_INVALIDARG");
        TQ_REPORT(EC_INTERNAL, E_INVALIDARG, u"Unknown base of the play position");
        return E_INVALIDARG;
    }
    if (m_bDestroyed) return E_UNEXPECTED;
    // Converted to bytes before any lock is taken; the sign gives the direction.
    LONGLONG llOffset = OffsetToBytes(lOffset);

    // The command lock first: the positions read, the target stored and the
    // command that applies it form one step for other commands, and the data
    // mutex is let go before the command runs (never wait for the command
    // lock while holding the data mutex).
    KEngineLock commands(m_stateMutex, m_cEventGate);
    ECommand eCmd = _ecNull;
    {
        KEngineLock lock(m_hDataMutex, m_cEventGate);
        HRESULT hr = S_OK;
        ULONGLONG llStartReadPos = 0;
        if (TQ_FAILED(hr, m_pCache->GetStartReadPos(&llStartReadPos))) {
            TQ_REPORT(EC_INTERNAL, hr, u"Getting cache start read position was failed");
            return hr;
        }
        ULONGLONG llWritePos = 0;
        if (TQ_FAILED(hr, m_pCache->GetWritePos(&llWritePos))) {
            TQ_REPORT(EC_INTERNAL, hr, u"Getting cache write position was failed");
            return hr;
        }
        // While live, the read position is first moved to the write position, counted from the
        // cache start. The read position taken next is then the live edge that the offset is
        // compared against.
        if (GetState() & _esLive) {
            if (TQ_FAILED(hr, m_pCache->SynchronizeReadPos(llWritePos - llStartReadPos, posStart))) {
                TQ_REPORT(EC_INTERNAL, hr, u"SynchronizeReadPos was failed");
                return hr;
            }
        }
        ULONGLONG llReadPos = 0;
        if (TQ_FAILED(hr, m_pCache->GetReadPosEx(PLAY_DEVICE_BUFFER, &llReadPos))) {
            TQ_REPORT(EC_INTERNAL, hr, u"Getting cache read position was failed");
            return hr;
        }
        // The base and the offset in bytes are stored, and the switch picks which command to run.
        m_eReadPosBase = eBasePos;
        m_llReadPosOffset = llOffset;
        LONGLONG llRead = static_cast<LONGLONG>(llReadPos);
        switch (eBasePos) {
            case posCurrent:
                // A zero offset from the current position counts as a move back, and any positive
                // offset as a skip.
                eCmd = llOffset > 0 ? _ecSkip : _ecBack;
                break;
            case posEnd:
                // The target is write position plus offset, compared with the read position. With
                // write 1000, offset -300 and read 800, 700 < 800 gives _ecBack. A target equal to
                // the read position gives _ecSkip.
                eCmd = static_cast<LONGLONG>(llWritePos) + llOffset < llRead ? _ecBack : _ecSkip;
                break;
            case posStart:
                eCmd = static_cast<LONGLONG>(llStartReadPos) + llOffset < llRead ? _ecBack : _ecSkip;
                break;
        }
    }
    HRESULT hr = S_OK;
    // This runs after the data mutex is released but still under the command lock. Any _ecNull
    // left by the switch is unreachable here, since the base was validated.
    if (eCmd == _ecBack) {
        if (TQ_FAILED(hr, ProcessCommand(_ecBack))) {
            TQ_REPORT(EC_INTERNAL, hr, u"Back command was failed");
            return hr;
        }
    } else {
        if (TQ_FAILED(hr, ProcessCommand(_ecSkip))) {
            TQ_REPORT(EC_INTERNAL, hr, u"Skip command was failed");
            return hr;
        }
    }
    return S_OK;
}

HRESULT KAudioController::GetAvailableCommands(ULONG* pCommands) {
    TQ_CHECK_POINTER(pCommands);
    // AllowedCommands yields _ecNull for a state outside its table. Then E_FAIL is returned and
    // *pCommands is left untouched.
    DWORD dwCommandsTemp = AllowedCommands(GetState());
    if (TQ_FALSE(dwCommandsTemp != _ecNull)) {
        TQ_REPORT(EC_INTERNAL, 0, u"No such state available");
        return E_FAIL;  // a state outside the table: no call failed, no last error stands in
    }
    *pCommands = dwCommandsTemp;
    return S_OK;
}

HRESULT KAudioController::GetCurrentState(ULONG* pState) {
    TQ_CHECK_POINTER(pState);
    *pState = GetState();
    return S_OK;
}

HRESULT KAudioController::CheckState(EState eState, LONG* pYes) {
    TQ_CHECK_POINTER(pYes);
    *pYes = (static_cast<DWORD>(eState) & GetState()) != 0 ? 1 : 0;
    return S_OK;
}

HRESULT KAudioController::CheckCommand(ECommand eCommand, LONG* pYes) {
    TQ_CHECK_POINTER(pYes);
    DWORD dwCommands = AllowedCommands(GetState());
    // An unknown state fails as in GetAvailableCommands rather than answering no.
    if (TQ_FALSE(dwCommands != _ecNull)) {
        TQ_REPORT(EC_INTERNAL, 0, u"No such state");
        return E_FAIL;
    }
    *pYes = (dwCommands & static_cast<DWORD>(eCommand)) != 0 ? 1 : 0;
    return S_OK;
}

HRESULT KAudioController::IsCacheFull(LONG* pYes) {
    TQ_CHECK_POINTER(pYes);
    // Forwarded to the cache without a trace or report of its own.
    return m_pCache->IsFull(pYes);
}

HRESULT KAudioController::GetCacheMs(HRESULT (ICache::*read)(ULONGLONG*), bool bPosition, const char* expression,
                                     const char16_t* failure, ULONG* pMs) {
    TQ_CHECK_POINTER(pMs);
    ULONGLONG llBytes = 0;
    // The cache query is chosen by the member pointer, so one method serves every millisecond
    // getter.
    const HRESULT hr = (m_pCache.Get()->*read)(&llBytes);
    if (FAILED(hr)) {
        TQ_TRACE_HR(expression);
        TQ_REPORT(EC_INTERNAL, hr, failure);
        return hr;
    }
    const ULONGLONG llMs = BytesToMilliseconds(llBytes, kByteRate);
    *pMs = bPosition ? WireMilliseconds(llMs) : SaturateToDword(llMs);
    return S_OK;
}

HRESULT KAudioController::GetPlayPosition(ULONG* pdwAbsPos) {
    return GetCacheMs(&ICache::GetReadPos, true, "m_pCache->GetReadPos(&llBytes)", u"Getting cache read position was failed", pdwAbsPos);
}

HRESULT KAudioController::GetRecordPosition(ULONG* pdwAbsPos) {
    return GetCacheMs(&ICache::GetWritePos, true, "m_pCache->GetWritePos(&llBytes)", u"Getting cache write position was failed", pdwAbsPos);
}

HRESULT KAudioController::GetPercentFullness(BYTE* pPercent) {
    TQ_CHECK_POINTER(pPercent);
    HRESULT hr = S_OK;
    // A failure is reported here; on success the cache has written the percentage straight into
    // *pPercent.
    if (TQ_FAILED(hr, m_pCache->GetPercentFullness(pPercent))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Getting cache fullness in percent read position was failed");
        return hr;
    }
    return S_OK;
}

HRESULT KAudioController::GetTimeFullness(ULONG* pTime) {
    // Fullness is an amount, not a position, so it saturates instead of wrapping.
    return GetCacheMs(&ICache::GetTimeFullness, false, "m_pCache->GetTimeFullness(&llBytes)", u"Getting cache fullness in bytes position was failed", pTime);
}

HRESULT KAudioController::GetStartReadPos(ULONG* pPos) {
    return GetCacheMs(&ICache::GetStartReadPos, true, "m_pCache->GetStartReadPos(&llBytes)", u"Getting cache start reading position position was failed", pPos);
}

ULONGLONG KAudioController::ClientPositionMs(ULONGLONG llMs) {
    // A value above 32 bits is already a full stream position and passes unchanged. A smaller one
    // is taken as a wrapped wire value and rebuilt relative to the cache's start.
    if (llMs > 0xFFFFFFFFull) return llMs;
    // Borders come from songs, whose positions wrap past 2^32 ms.
    ULONGLONG llStart = 0;
    HRESULT hr = S_OK;
    // On failure the start stays 0, and the value is rebuilt against the stream's beginning.
    if (TQ_FAILED(hr, m_pCache->GetStartReadPos(&llStart))) {
        TQ_REPORT(EC_INTERNAL, hr, u"Getting cache start read position was failed");
    }
    return StreamMilliseconds(static_cast<DWORD>(llMs), BytesToMilliseconds(llStart, kByteRate));
}

HRESULT KAudioController::SetUndeletableRange(ULONGLONG llStartPos, ULONGLONG llEndPos) {
    // Each end is rebuilt to a stream position, then converted to bytes; the cache's result is
    // returned without a report.
    return m_pCache->SetUndeletableRange(PositionToBytes(ClientPositionMs(llStartPos)),
                                         PositionToBytes(ClientPositionMs(llEndPos)));
}

HRESULT KAudioController::ResetUndeletableRange(ULONGLONG llStartPos, ULONGLONG llEndPos) {
    return m_pCache->ResetUndeletableRange(PositionToBytes(ClientPositionMs(llStartPos)),
                                           PositionToBytes(ClientPositionMs(llEndPos)));
}

HRESULT KAudioController::GetAmountCacheBuffer(UINT* pAmount) {
    TQ_CHECK_POINTER(pAmount);
    *pAmount = kCacheBuffers;
    return S_OK;
}

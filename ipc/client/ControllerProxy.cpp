/*
 * Each audio-controller method is forwarded through Invoke to its generated stub method, except
 * UpdateSettings, which goes through InvokeWaiting with no time limit. FindConnectionPoint hands
 * the event sinks in m_sinks to ProxyConnectionPoint. ReadPollRound sends eight getters back to
 * back with SendAwaited, and their answers arrive on the event-loop thread into a Round that the
 * caller and every handler share. The caller waits for all of them, or for the connection's lost
 * event, then copies the values out under the Round's lock in call order, stopping at the first
 * failure.
 */
#include "ipc/client/ControllerProxy.h"

#include <array>
#include <mutex>

#include "ipc/client/AwaitedCall.h"
#include "ipc/client/ProxyConnectionPoint.h"

namespace ipc {

HRESULT ControllerProxy::Play() {
    return Invoke(&QXServiceLib::IAudioController_proxy::Play);
}

HRESULT ControllerProxy::Pause() {
    return Invoke(&QXServiceLib::IAudioController_proxy::Pause);
}

HRESULT ControllerProxy::Record() {
    return Invoke(&QXServiceLib::IAudioController_proxy::Record);
}

HRESULT ControllerProxy::StopRecord() {
    return Invoke(&QXServiceLib::IAudioController_proxy::StopRecord);
}

HRESULT ControllerProxy::Live() {
    return Invoke(&QXServiceLib::IAudioController_proxy::Live);
}

HRESULT ControllerProxy::SetPlayPosition(LONGLONG lOffset, EBasicPosition eBasePos) {
    return Invoke(&QXServiceLib::IAudioController_proxy::SetPlayPosition, lOffset, eBasePos);
}

// Invoke refuses a null pdwAbsPos with E_POINTER before sending and clears the out-parameter
// whenever the call or its answer fails.
HRESULT ControllerProxy::GetPlayPosition(ULONG* pdwAbsPos) {
    return Invoke(&QXServiceLib::IAudioController_proxy::GetPlayPosition, pdwAbsPos);
}

HRESULT ControllerProxy::GetRecordPosition(ULONG* pdwAbsPos) {
    return Invoke(&QXServiceLib::IAudioController_proxy::GetRecordPosition, pdwAbsPos);
}

HRESULT ControllerProxy::GetPercentFullness(BYTE* pPercent) {
    return Invoke(&QXServiceLib::IAudioController_proxy::GetPercentFullness, pPercent);
}

HRESULT ControllerProxy::GetTimeFullness(ULONG* pTime) {
    return Invoke(&QXServiceLib::IAudioController_proxy::GetTimeFullness, pTime);
}

HRESULT ControllerProxy::GetStartReadPos(ULONG* pPos) {
    return Invoke(&QXServiceLib::IAudioController_proxy::GetStartReadPos, pPos);
}

HRESULT ControllerProxy::UpdateSettings() {
    // Opening devices takes the service a while (each settles): no client
    // time-out, as for a save.
    return InvokeWaiting(QXServiceLib::IAudioController_proxy::INTERFACE_NAME, "UpdateSettings");
}

HRESULT ControllerProxy::DropCache(LONG bWait) {
    return Invoke(&QXServiceLib::IAudioController_proxy::DropCache, bWait);
}

HRESULT ControllerProxy::GetAvailableCommands(ULONG* pCommands) {
    return Invoke(&QXServiceLib::IAudioController_proxy::GetAvailableCommands, pCommands);
}

HRESULT ControllerProxy::GetCurrentState(ULONG* pState) {
    return Invoke(&QXServiceLib::IAudioController_proxy::GetCurrentState, pState);
}

HRESULT ControllerProxy::CheckState(EState eState, LONG* pYes) {
    return Invoke(&QXServiceLib::IAudioController_proxy::CheckState, eState, pYes);
}

HRESULT ControllerProxy::CheckCommand(ECommand eCommand, LONG* pYes) {
    return Invoke(&QXServiceLib::IAudioController_proxy::CheckCommand, eCommand, pYes);
}

HRESULT ControllerProxy::IsCacheFull(LONG* pYes) {
    return Invoke(&QXServiceLib::IAudioController_proxy::IsCacheFull, pYes);
}

HRESULT ControllerProxy::CreateNewEncoder(IAudioEncoder** ppEncoder, EEncoderType eEncoderType) {
    return Invoke(&QXServiceLib::IAudioController_proxy::CreateNewEncoder, ppEncoder, eEncoderType);
}

HRESULT ControllerProxy::Destroy() {
    return Invoke(&QXServiceLib::IAudioController_proxy::Destroy);
}

HRESULT ControllerProxy::GetErrors(VARIANT* aErrors) {
    return Invoke(&QXServiceLib::IAudioController_proxy::GetErrors, aErrors);
}

HRESULT ControllerProxy::SetUndeletableRange(ULONGLONG llStartPos, ULONGLONG llEndPos) {
    return Invoke(&QXServiceLib::IAudioController_proxy::SetUndeletableRange, llStartPos, llEndPos);
}

HRESULT ControllerProxy::ResetUndeletableRange(ULONGLONG llStartPos, ULONGLONG llEndPos) {
    return Invoke(&QXServiceLib::IAudioController_proxy::ResetUndeletableRange, llStartPos, llEndPos);
}

HRESULT ControllerProxy::ClearPlayList() {
    return Invoke(&QXServiceLib::IAudioController_proxy::ClearPlayList);
}

HRESULT ControllerProxy::GetAmountCacheBuffer(UINT* pAmount) {
    return Invoke(&QXServiceLib::IAudioController_proxy::GetAmountCacheBuffer, pAmount);
}

// Only sinks for DIID__IAudioControllerEvents are served here, kept in m_sinks.
HRESULT ControllerProxy::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    return ProxyConnectionPoint::Find(this, m_sinks, DIID__IAudioControllerEvents, riid, ppCP);
}

// out->hr and out->failedCall report the first failing call in kCalls order; later fields stay as
// PollReadings{} left them.
HRESULT ControllerProxy::ReadPollRound(PollReadings* out) {
    if (!out) return E_POINTER;
    *out = PollReadings{};
    // In the order the round reports its first failure.
    static constexpr std::array<const char*, 8> kCalls = {
        "GetAvailableCommands", "GetCurrentState", "IsCacheFull",     "GetTimeFullness",
        "GetPercentFullness",   "GetPlayPosition", "GetRecordPosition", "GetStartReadPos"};
    // Shared with the answers, which may come after a lost bus ended the wait.
    struct Round {
        std::mutex lock;
        // Counts the calls neither answered nor marked unsent; done is set when it reaches zero,
        // and it reaches zero once, since each index is counted down once.
        size_t left = kCalls.size();
        std::array<bool, kCalls.size()> answered{};
        std::array<HRESULT, kCalls.size()> hr{};
        std::array<uint32_t, kCalls.size()> value{};
        plat::Event done{plat::Event::Reset::Manual};
        void Answer(size_t i, const char* errorName, int32_t result, uint32_t v) {
            std::lock_guard g(lock);
            answered[i] = true;
            // A bus error name wins over the method's own HRESULT.
            hr[i] = errorName ? BusError::ToHResult(errorName) : result;
            value[i] = v;
            if (--left == 0) done.Set();
        }
        // The calls from `from` on were never sent: they fail with `failed`.
        void Unsent(size_t from, HRESULT failed) {
            std::lock_guard g(lock);
            for (size_t i = from; i < kCalls.size(); ++i) {
                answered[i] = true;
                hr[i] = failed;
            }
            // A send failing at i = 3 subtracts 8 - 3 = 5, leaving the three calls already sent to
            // count down through Answer.
            left -= kCalls.size() - from;
            if (left == 0) done.Set();
        }
    };
    // Held by shared_ptr because handlers may run after this method has returned on a lost bus.
    std::shared_ptr<Round> round;
    try {
        round = std::make_shared<Round>();
    } catch (const std::bad_alloc&) {
        out->hr = E_OUTOFMEMORY;
        // Nothing was sent, so the round fails at its first call.
        out->failedCall = kCalls[0];
        return out->hr;
    }
    // Index by index the answer type of kCalls: IsCacheFull answers an Int32 and
    // GetPercentFullness a Byte.
    static constexpr std::array<AwaitedValue, kCalls.size()> kValues = {
        AwaitedValue::UInt32, AwaitedValue::UInt32, AwaitedValue::Int32,  AwaitedValue::UInt32,
        AwaitedValue::Byte,   AwaitedValue::UInt32, AwaitedValue::UInt32, AwaitedValue::UInt32};
    for (size_t i = 0; i < kCalls.size(); ++i) {
        HRESULT hr = S_OK;
        try {
            sdbus::MethodCall call =
                m_proxy->createMethodCall(QXServiceLib::IAudioController_proxy::INTERFACE_NAME, kCalls[i]);
            // Each handler holds its own copy of round and its index; timeout 0 takes the
            // connection's time-out.
            hr = SendAwaited(call, 0, kValues[i],
                             [round, i](const AwaitedReply& r) { round->Answer(i, r.errorName, r.hr, r.value); });
        } catch (const sdbus::Error& e) {
            hr = BusError::ToHResult(e);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        // Unsent marks this call and every later one, so the loop stops here.
        if (FAILED(hr)) {
            // What could not be sent fails as the bus said; what was sent still answers.
            round->Unsent(i, hr);
            break;
        }
    }
    // Every call has the connection's time-out, so every one answers, if
    // only with an error; a bus that goes away answers none of them.
    plat::Event* lost = m_ctx.connection->LostEvent();
    // Without a lost event only done can end the wait.
    if (lost)
        plat::WaitAny({&round->done, lost}, INFINITE);
    else
        round->done.Wait(INFINITE);

    // The lock is held while reading because answers arriving after a lost bus may still be
    // writing.
    std::lock_guard g(round->lock);
    for (size_t i = 0; i < kCalls.size(); ++i) {
        // A call still unanswered when the bus went has no one left to answer it.
        const HRESULT hr = round->answered[i] ? round->hr[i] : RPC_E_SERVER_UNAVAILABLE;
        if (FAILED(hr)) {
            out->hr = hr;
            out->failedCall = kCalls[i];
            break;
        }
        const uint32_t v = round->value[i];
        // The cases follow the positions in kCalls and kValues, so all three must change together.
        switch (i) {
        case 0: out->commands = v; break;
        case 1: out->state = v; break;
        // ReadValue stored the Int32 as uint32_t; casting back restores the sign, so -1 returns as
        // -1.
        case 2: out->cacheFull = static_cast<LONG>(v); break;
        case 3: out->timeFullness = v; break;
        case 4: out->percent = static_cast<BYTE>(v); break;
        case 5: out->play = v; break;
        case 6: out->record = v; break;
        default: out->startRead = v; break;
        }
    }
    // On success this is the hr that PollReadings{} set.
    return out->hr;
}

}  // namespace ipc

/*
 * Implements the test encoder's COM methods; most calls add a line to log, and the option setters
 * answer with answer. Save and SaveGroup take their call's order from CallOrder and pass it to
 * BeginSave, which asks m_stops under m_stopLock whether a StopSave already claimed that save;
 * EndSave closes the claim when the call leaves. A blocking Save sets saving and waits on m_stop,
 * which StopSave sets when m_stops accepts its cancel. Progress events go out through the
 * connection point made in the constructor, which FindConnectionPoint hands to clients.
 */
#include "ipc/tests/support/FakeEncoder.h"

#include <fstream>

#include "platform/com/CallOrder.h"
#include "platform/core/Text.h"

namespace ipctest {

std::atomic<int> FakeEncoder::s_live{0};

FakeEncoder::FakeEncoder(EEncoderType type) : m_type(type) {
    ++s_live;
    m_progress = FakeConnectionPoint<_IAudioEncoderEvents>::CreateInstance(this);
}

FakeEncoder::~FakeEncoder() { --s_live; }

namespace {

std::string SongText(ISong* song) {
    GUID id = GUID_NULL;
    song->GetID(&id);
    return plat::GuidToUtf8(id);
}

}  // namespace

bool FakeEncoder::BeginSave(uint64_t order) {
    std::lock_guard lock(m_stopLock);
    const bool stopped = m_stops.Begin(order);
    // Resetting when not stopped keeps an earlier stop's Set from ending this save's wait at once.
    if (stopped)
        m_stop.Set();
    else
        m_stop.ResetEvent();
    return stopped;
}

void FakeEncoder::EndSave() {
    std::lock_guard lock(m_stopLock);
    m_stops.End();
}

HRESULT FakeEncoder::Save(ISong* pSong, BSTR bstrFileName) {
    if (!pSong) return E_POINTER;
    const uint64_t order = plat::CallOrder::OfThisCall();
    log.Add("Save(" + SongText(pSong) + "," + plat::BstrToUtf8(bstrFileName) + ")");
    if (onSaveArrived) onSaveArrived();
    // Declared before BeginSave so that EndSave runs on every return below: the early stopped
    // return, the quick finish and the end of the blocked wait.
    struct End {
        FakeEncoder* self;
        ~End() { self->EndSave(); }
    } end{this};
    // Stopped before it began: nothing kept, no progress told.
    if (BeginSave(order)) return stoppedAnswer;
    m_progress->Fire([&](_IAudioEncoderEvents* s) { s->Progress(0, bstrFileName); });
    m_progress->Fire([&](_IAudioEncoderEvents* s) { s->Progress(50, bstrFileName); });
    if (!blockInSave) {
        if (writesFile) std::ofstream(plat::BstrToUtf8(bstrFileName), std::ios::binary) << "saved";
        m_progress->Fire([&](_IAudioEncoderEvents* s) { s->Progress(100, bstrFileName); });
        return answer;
    }
    saving.Set();
    // WAIT_OBJECT_0 means StopSave set m_stop; otherwise the save gives up after kSafetyMs (20000
    // ms).
    DWORD waited = m_stop.Wait(kSafetyMs);
    saving.ResetEvent();
    return waited == plat::WAIT_OBJECT_0 ? stoppedAnswer.load() : E_ABORT;
}

HRESULT FakeEncoder::SaveGroup(VARIANT varSongs, BSTR bstrDirPath) {
    const uint64_t order = plat::CallOrder::OfThisCall();
    std::vector<IUnknown*> items;
    if (FAILED(plat::ReadUnknownArray(varSongs, &items))) return E_INVALIDARG;
    std::string text = "SaveGroup(";
    HRESULT hr = answer;
    for (IUnknown* item : items) {
        plat::ComPtr<ISong> song;
        // A null item, or one without ISong, makes the whole group answer E_FAIL, but the loop
        // goes on and logs the other songs.
        if (!item || FAILED(item->QueryInterface(IID_ISong, reinterpret_cast<void**>(song.GetAddressOf())))) {
            hr = E_FAIL;
        } else {
            text += SongText(song.Get()) + ",";
        }
        // Each non-null element is released once, whether or not it was a song.
        if (item) item->Release();
    }
    log.Add(text + plat::BstrToUtf8(bstrDirPath) + ")");
    // The group never blocks, but it still takes up a stop aimed at its order; it answers
    // stoppedAnswer only when it was stopped and every item was a song.
    const bool stopped = BeginSave(order);
    EndSave();
    return stopped && SUCCEEDED(hr) ? stoppedAnswer.load() : hr;
}

void FakeEncoder::FireProgress(UINT percent, BSTR path) {
    m_progress->Fire([&](_IAudioEncoderEvents* s) { s->Progress(percent, path); });
}

HRESULT FakeEncoder::StopSave() {
    const uint64_t order = plat::CallOrder::OfThisCall();
    log.Add("StopSave()");
    std::lock_guard lock(m_stopLock);
    // Only a cancel that m_stops accepts sets m_stop; StopSave answers S_OK either way.
    if (m_stops.Cancel(order)) m_stop.Set();
    return S_OK;
}

HRESULT FakeEncoder::SetConstantBitrate(ULONG dwBitrate) {
    log.Add("SetConstantBitrate(" + std::to_string(dwBitrate) + ")");
    return answer;
}

HRESULT FakeEncoder::SetMinMaxBitrates(ULONG dwMinBitrate, ULONG dwMaxBitrate) {
    log.Add("SetMinMaxBitrates(" + std::to_string(dwMinBitrate) + "," + std::to_string(dwMaxBitrate) + ")");
    return answer;
}

HRESULT FakeEncoder::DeleteSilenceStartEnd(LONG bYes) {
    log.Add("DeleteSilenceStartEnd(" + std::to_string(bYes) + ")");
    return answer;
}

HRESULT FakeEncoder::LowVolumeStartEnd(LONG bYes) {
    log.Add("LowVolumeStartEnd(" + std::to_string(bYes) + ")");
    return answer;
}

HRESULT FakeEncoder::SetCachePtr(ICache* pCache) {
    log.Add(pCache ? "SetCachePtr(cache)" : "SetCachePtr(null)");
    return pCache ? S_OK : E_POINTER;
}

HRESULT FakeEncoder::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != DIID__IAudioEncoderEvents) return CONNECT_E_NOCONNECTION;
    // The caller gets its own reference, and m_progress keeps the encoder's.
    IConnectionPoint* point = m_progress.Get();
    point->AddRef();
    *ppCP = point;
    return S_OK;
}

}  // namespace ipctest

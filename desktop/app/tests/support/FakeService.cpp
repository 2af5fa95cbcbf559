/*
 * Every controller call goes through Enter, which logs the call's full text, runs the onCall hook,
 * may park the caller while its name is the blocked one, and then answers the failure set for that
 * name or S_OK. Fail, Block and Unblock change that failure map and blocked name under one mutex,
 * and Blocked reads how many callers are parked. Settings and playlist lookups also pass through
 * Enter, but device interfaces go straight to the FakeDevices object. AddSong fills the real
 * playlist that those lookups hand out.
 */
#include "desktop/app/tests/support/FakeService.h"

#include "platform/com/Bstr.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"
#include "service/foundation/KPlayList.h"
#include "service/foundation/KSettings.h"

namespace parvanetest {

// GetFirstDevice and GetUsedDevice give the same answer as GetDefaultDevice, and GetNextDevice
// always answers S_FALSE, so a listing finds the default device and nothing after it.
HRESULT FakeDevices::GetFirstDevice(BSTR* p) { return GetDefaultDevice(p); }
HRESULT FakeDevices::GetNextDevice(BSTR*) { return S_FALSE; }
HRESULT FakeDevices::GetUsedDevice(BSTR* p) { return GetDefaultDevice(p); }
HRESULT FakeDevices::GetDefaultDevice(BSTR* p) {
    if (!p) return E_POINTER;
    // defaultAnswer lets a test make every device lookup fail; *p is left untouched then.
    if (FAILED(defaultAnswer)) return defaultAnswer;
    *p = plat::BstrFromU16(defaultDevice);
    return S_OK;
}
HRESULT FakeDevices::QueryExtraInterface(REFIID riid, void** ppv) {
    if (riid != IID_IAudioManager) return E_NOINTERFACE;
    *ppv = static_cast<IAudioManager*>(this);
    // The AddRef pays for the reference the caller now holds through ppv.
    AddRef();
    return S_OK;
}

FakeService::FakeService()
    : settings(CreateSettingsObject()), devices(FakeDevices::CreateInstance()),
      m_events(ipctest::FakeConnectionPoint<_IAudioControllerEvents>::CreateInstance(this)) {
    // Both come with their count at 0: the pointers hold the first reference.
    playlist = KPlayList::Create();
}

HRESULT FakeService::Enter(const std::string& call) {
    log.Add(call);
    // The log keeps the text with its arguments, e.g. "SetPlayPosition(5,0)", but failures,
    // blocking and onCall key on the part before '(', here "SetPlayPosition". A call text without
    // '(' keeps its whole text, because find returns npos.
    std::string name = call.substr(0, call.find('('));
    // The hook runs before the mutex is taken, so it may call Fail or Block without deadlocking on
    // the non-recursive mutex.
    if (onCall) onCall(name);
    std::unique_lock lock(m_mutex);
    if (!m_blocked.empty() && m_blocked == name) {
        // m_waiting is raised and announced before the wait, so a test polling Blocked() sees the
        // caller parked. The predicate wait releases the mutex and returns only once m_blocked no
        // longer names this call.
        ++m_waiting;
        m_wake.notify_all();
        m_wake.wait(lock, [&] { return m_blocked != name; });
        --m_waiting;
    }
    // The failure is looked up after any wait, so a Fail made while the caller was held applies to
    // that call.
    auto it = m_failures.find(name);
    return it == m_failures.end() ? S_OK : it->second;
}

void FakeService::Fail(const std::string& method, HRESULT hr) {
    std::lock_guard lock(m_mutex);
    // A success code removes the entry, and Enter answers S_OK when no entry exists.
    if (SUCCEEDED(hr))
        m_failures.erase(method);
    else
        m_failures[method] = hr;
}

void FakeService::Block(const std::string& method) {
    std::lock_guard lock(m_mutex);
    m_blocked = method;
}

void FakeService::Unblock() {
    {
        std::lock_guard lock(m_mutex);
        m_blocked.clear();
    }
    // The notify comes after the lock is released, so the woken callers do not wait at once for a
    // mutex still held.
    m_wake.notify_all();
}

int FakeService::Blocked() {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

HRESULT FakeService::SetPlayPosition(LONGLONG offset, EBasicPosition base) {
    return Enter("SetPlayPosition(" + std::to_string(offset) + "," + std::to_string(int(base)) + ")");
}

HRESULT FakeService::CreateNewEncoder(IAudioEncoder** ppEncoder, EEncoderType type) {
    if (!ppEncoder) return E_POINTER;
    HRESULT hr = Enter("CreateNewEncoder(" + std::to_string(int(type)) + ")");
    if (FAILED(hr)) return hr;
    // Each call makes a new encoder that replaces lastEncoder. blockInSave copies encoderBlocks at
    // creation, so a later change only reaches encoders made afterwards.
    lastEncoder = ipctest::FakeEncoder::CreateInstance(type);
    lastEncoder->blockInSave = encoderBlocks.load();
    IAudioEncoder* encoder = lastEncoder.Get();
    // The caller gets its own reference, and lastEncoder keeps another.
    encoder->AddRef();
    *ppEncoder = encoder;
    return S_OK;
}

HRESULT FakeService::GetErrors(VARIANT* aErrors) {
    if (!aErrors) return E_POINTER;
    HRESULT hr = Enter("GetErrors");
    if (FAILED(hr)) return hr;
    std::vector<std::u16string> taken;
    {
        std::lock_guard lock(m_mutex);
        // The swap empties errors under the mutex, so each batch is handed out once; the next call
        // yields an empty array.
        taken.swap(errors);
    }
    return plat::MakeStringArray(taken, aErrors);
}

HRESULT FakeService::SetUndeletableRange(ULONGLONG a, ULONGLONG b) {
    return Enter("SetUndeletableRange(" + std::to_string(a) + "," + std::to_string(b) + ")");
}

HRESULT FakeService::ResetUndeletableRange(ULONGLONG a, ULONGLONG b) {
    return Enter("ResetUndeletableRange(" + std::to_string(a) + "," + std::to_string(b) + ")");
}

HRESULT FakeService::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    // *ppCP was nulled first, so it is null on every failure. Only the controller's event
    // interface has a connection point.
    if (riid != DIID__IAudioControllerEvents) return CONNECT_E_NOCONNECTION;
    IConnectionPoint* point = m_events.Get();
    point->AddRef();
    *ppCP = point;
    return S_OK;
}

HRESULT FakeService::QueryExtraInterface(REFIID riid, void** ppv) {
    IUnknown* answer = nullptr;
    if (riid == IID_ISettings)
        answer = handedSettings ? handedSettings.Get() : settings.Get();
    else if (riid == IID_IPlayList)
        answer = playlist.Get();
    else if (riid == IID_IAudioManager || riid == IID_ICaptureManager)
        return devices->QueryInterface(riid, ppv);
    if (!answer) return E_NOINTERFACE;
    // Both texts share the name "QueryInterface", so Fail("QueryInterface", hr) fails the settings
    // lookup and the playlist lookup alike.
    HRESULT hr = Enter(riid == IID_ISettings ? "QueryInterface(ISettings)" : "QueryInterface(IPlayList)");
    if (FAILED(hr)) return hr;
    return answer->QueryInterface(riid, ppv);
}

GUID FakeService::AddSong(ULONG left, ULONG right, const std::u16string& title) {
    plat::ComPtr<ISong> song;
    GUID id = GUID_NULL;
    // If the playlist cannot make a song, the id stays GUID_NULL. The setter results below are not
    // checked.
    if (FAILED(playlist->CreateNewSong(song.ReleaseAndGetAddressOf())) || !song) return id;
    song->SetLeftBorder(left);
    song->SetRightBorder(right);
    song->SetDefined(1);
    song->Rename(plat::Bstr(title));
    song->GetID(&id);
    return id;
}

}  // namespace parvanetest

/*
 * Keeps every exported object in two maps that share one Entry: m_byPath owns it, and m_byIdentity
 * finds it by the object's COM identity pointer. HandOut and ExportPermanent go through
 * ExportLocked, which makes or revives the entry and adds one adaptor per kind through
 * AddInterfaceLocked and CreateAdaptor. Release, AddRef and DropClient count references per
 * caller. When an entry loses its last reference, RetireLocked removes it at once or marks it
 * leaving until CallsDrained's pool job removes it. Every removal collects the object references
 * in a drop vector that is cleared after the lock is let go.
 */
#include "ipc/service/ObjectTable.h"

#include <new>

#include <sdbus-c++/Error.h>

#include "ipc/common/Names.h"
#include "ipc/service/Adaptor.h"
#include "ipc/service/AudioManagerAdaptor.h"
#include "ipc/service/CaptureManagerAdaptor.h"
#include "ipc/service/ControllerAdaptor.h"
#include "ipc/service/ControllerEventSink.h"
#include "ipc/service/EncoderAdaptor.h"
#include "ipc/service/EncoderEventSink.h"
#include "ipc/service/LifetimeAdaptor.h"
#include "ipc/service/PlayListAdaptor.h"
#include "ipc/service/SettingsAdaptor.h"
#include "ipc/service/SongAdaptor.h"
#include "ipc/service/TagAdaptor.h"
#include "log/Trace.h"

namespace ipc {

namespace {

// Upper bound on remembered departed clients: DropClient evicts the oldest once there are more, so
// the 1025th departure makes the first departed client count references again.
constexpr size_t kDepartedMemory = 1024;

// Empty when obj is null or the query fails (COM sets the out pointer null on failure).
// As<IUnknown> gives the object's identity pointer, which COM keeps the same for every interface
// of one object.
template <class Itf>
plat::ComPtr<Itf> As(IUnknown* obj) {
    plat::ComPtr<Itf> typed;
    if (obj) obj->QueryInterface(plat::IidOf<Itf>(), reinterpret_cast<void**>(typed.ReleaseAndGetAddressOf()));
    return typed;
}

// The adaptor that serves kind's interface of obj at path.
HRESULT CreateAdaptor(ObjectTable& table, ObjectKind kind, IUnknown* obj, const std::string& path,
                      const std::shared_ptr<CallGate>& gate, std::unique_ptr<ExportedInterface>* out) {
    // *out must be empty on entry: it stays empty when obj lacks the kind's interface, giving
    // E_NOINTERFACE. The adaptor constructors may throw; AddInterfaceLocked catches sdbus::Error
    // and bad_alloc.
    switch (kind) {
    case ObjectKind::Controller:
        if (auto p = As<IAudioController>(obj)) *out = std::make_unique<ControllerAdaptor>(table, path, p, gate);
        break;
    case ObjectKind::Settings:
        if (auto p = As<ISettings>(obj)) *out = std::make_unique<SettingsAdaptor>(table, path, p, gate);
        break;
    case ObjectKind::PlayList:
        if (auto p = As<IPlayList>(obj)) *out = std::make_unique<PlayListAdaptor>(table, path, p, gate);
        break;
    case ObjectKind::Song:
        if (auto p = As<ISong>(obj)) *out = std::make_unique<SongAdaptor>(table, path, p, gate);
        break;
    case ObjectKind::Tag:
        if (auto p = As<ID3>(obj)) *out = std::make_unique<TagAdaptor>(table, path, p, gate);
        break;
    case ObjectKind::AudioManager:
        if (auto p = As<IAudioManager>(obj)) *out = std::make_unique<AudioManagerAdaptor>(table, path, p, gate);
        break;
    case ObjectKind::CaptureManager:
        if (auto p = As<ICaptureManager>(obj)) *out = std::make_unique<CaptureManagerAdaptor>(table, path, p, gate);
        break;
    case ObjectKind::Encoder:
        if (auto p = As<IAudioEncoder>(obj)) *out = std::make_unique<EncoderAdaptor>(table, path, p, gate);
        break;
    }
    return *out ? S_OK : E_NOINTERFACE;
}

}  // namespace

ObjectTable::ObjectTable(sdbus::IConnection& connection, CallPool& pool) : m_connection(connection), m_pool(pool) {}

// Clear takes every object off the bus before the maps go.
ObjectTable::~ObjectTable() { Clear(); }

bool ObjectTable::Submit(std::unique_ptr<CallPool::Job>& job, bool bookkeeping) {
    return m_pool.Submit(job, bookkeeping);
}

// An empty result makes ExportLocked number the object. A tag whose parent is "<kSongsPath>/<hex>"
// gets that path plus "/" plus kTagLeaf; a tag of any other parent is numbered under kTagsPath.
std::string ObjectTable::PreferredPath(ObjectKind kind, IUnknown* obj, const std::string& parentPath) {
    switch (kind) {
    case ObjectKind::Controller:
        return kControllerPath;
    case ObjectKind::Settings:
        return kSettingsPath;
    case ObjectKind::PlayList:
        return kPlayListPath;
    case ObjectKind::AudioManager:
        return kAudioManagerPath;
    case ObjectKind::CaptureManager:
        return kCaptureManagerPath;
    case ObjectKind::Song: {
        // Songs live under their GUID, so the same song keeps its path.
        GUID guid = GUID_NULL;
        auto song = As<ISong>(obj);
        if (song && SUCCEEDED(song->GetID(&guid)) && guid != GUID_NULL)
            return std::string(kSongsPath) + "/" + plat::GuidToHex(guid);
        return std::string();  // numbered when exported
    }
    case ObjectKind::Tag:
        if (parentPath.starts_with(std::string(kSongsPath) + "/")) return parentPath + "/" + kTagLeaf;
        return std::string();
    case ObjectKind::Encoder:
        return std::string();
    }
    return std::string();
}

// The serial is shared by every kind and by FreePathLocked, so numbers are not consecutive per
// kind: with serial 7, an encoder gets "<kEncodersPath>/7" and the next song "<kSongsPath>/8". Any
// kind other than Encoder and Song goes under kTagsPath.
std::string ObjectTable::NumberedPathLocked(ObjectKind kind) {
    const char* root = kind == ObjectKind::Encoder ? kEncodersPath : kind == ObjectKind::Song ? kSongsPath : kTagsPath;
    return std::string(root) + "/" + std::to_string(m_nextSerial++);
}

// Each try uses up one serial: if "P" and "P_7" are both taken, the result is "P_8" and the serial
// ends at 9.
std::string ObjectTable::FreePathLocked(const std::string& preferred) {
    if (!m_byPath.count(preferred)) return preferred;
    // Another object already lives there (two objects with one GUID, say).
    for (;;) {
        std::string candidate = preferred + "_" + std::to_string(m_nextSerial++);
        if (!m_byPath.count(candidate)) return candidate;
    }
}

HRESULT ObjectTable::AddInterfaceLocked(Entry& entry, ObjectKind kind, IUnknown* obj) {
    // A kind already served on this entry is a no-op success, so handing an object out twice adds
    // no second adaptor.
    if (entry.interfaces.count(kind)) return S_OK;
    std::unique_ptr<ExportedInterface> adaptor;
    HRESULT hr = S_OK;
    try {
        hr = CreateAdaptor(*this, kind, obj, entry.path, entry.gate, &adaptor);
    } catch (const sdbus::Error& e) {
        TQ_TRACE_HR("CreateAdaptor(kind, obj, path)");
        TQ_REPORT(EC_INTERNAL, E_FAIL, plat::ToUtf16("Exporting an object was failed: " + e.getMessage()));
        return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;

    // The controller and encoders fire events: a sink on their connection
    // point turns each event into a signal at the object's path.
    plat::ComPtr<IUnknown> sink;
    SignalEmitter* emitter = nullptr;
    IID events = GUID_NULL;
    if (kind == ObjectKind::Controller) {
        // The static_cast holds because CreateAdaptor made a ControllerAdaptor for this kind, as
        // it makes an EncoderAdaptor below.
        auto* s = ControllerEventSink::CreateInstance(static_cast<ControllerAdaptor*>(adaptor.get()));
        sink = static_cast<_IAudioControllerEvents*>(s);
        emitter = s;
        events = DIID__IAudioControllerEvents;
    } else if (kind == ObjectKind::Encoder) {
        auto* s = EncoderEventSink::CreateInstance(static_cast<EncoderAdaptor*>(adaptor.get()));
        sink = static_cast<_IAudioEncoderEvents*>(s);
        emitter = s;
        events = DIID__IAudioEncoderEvents;
    }
    if (emitter) {
        if (!sink) return E_OUTOFMEMORY;
        auto container = As<IConnectionPointContainer>(obj);
        plat::ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        if (!container || FAILED(hr = container->FindConnectionPoint(events, point.ReleaseAndGetAddressOf())) ||
            !point || FAILED(hr = point->Advise(sink.Get(), &cookie))) {
            // The object fires no events; its methods still work.
            TQ_TRACE_HR("FindConnectionPoint(events)->Advise(sink)");
            emitter->Detach();
        } else {
            // The cookie is kept for RemoveLocked's Unadvise, and the sink reference for as long
            // as it is advised.
            entry.eventPoint = point;
            entry.eventCookie = cookie;
            entry.eventSink = sink;
            entry.emitter = emitter;
        }
    }
    // The returned hr is ignored past this point: a failed Advise still exports the interface with
    // S_OK.
    entry.interfaces.emplace(kind, std::move(adaptor));
    return S_OK;
}

// An existing entry is reused whatever preferredPath says, so an object keeps its first path. On a
// thrown error the fresh entry is destroyed before being put in either map, though the serial may
// already have advanced.
HRESULT ObjectTable::ExportLocked(ObjectKind kind, IUnknown* identity, IUnknown* obj,
                                  const std::string& preferredPath, bool permanent, Entry** out) {
    auto found = m_byIdentity.find(identity);
    Entry* entry = nullptr;
    if (found != m_byIdentity.end()) {
        entry = found->second;
        ReviveLocked(*entry);
    } else {
        std::string preferred = preferredPath;
        if (preferred.empty()) preferred = NumberedPathLocked(kind);
        auto fresh = std::make_unique<Entry>();
        fresh->path = FreePathLocked(preferred);
        fresh->identity = identity;
        try {
            fresh->gate = std::make_shared<CallGate>();
            fresh->lifetime = std::make_unique<LifetimeAdaptor>(*this, fresh->path, fresh->identity, fresh->gate);
        } catch (const sdbus::Error& e) {
            TQ_TRACE_HR("LifetimeAdaptor(path)");
            TQ_REPORT(EC_INTERNAL, E_FAIL, plat::ToUtf16("Exporting an object was failed: " + e.getMessage()));
            return E_FAIL;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        entry = fresh.get();
        // m_byIdentity holds a raw pointer to the Entry that m_byPath owns; RemoveLocked erases
        // both together.
        m_byIdentity.emplace(identity, entry);
        m_byPath.emplace(entry->path, std::move(fresh));
    }
    HRESULT hr = AddInterfaceLocked(*entry, kind, obj);
    if (FAILED(hr)) {
        // Only an entry left with no interface at all is removed: a failed second kind leaves the
        // entry and its first kind in place.
        if (entry->interfaces.empty()) {
            std::vector<plat::ComPtr<IUnknown>> drop;
            RemoveLocked(entry->path, &drop);
            // The caller still holds obj: this is never the last reference.
        }
        return hr;
    }
    // Permanent is only ever set here and never cleared, so a later HandOut of a permanent object
    // cannot make it retirable.
    if (permanent) entry->permanent = true;
    *out = entry;
    return S_OK;
}

HRESULT ObjectTable::ExportPermanent(ObjectKind kind, IUnknown* obj, const std::string& path) {
    if (!obj) return E_POINTER;
    auto identity = As<IUnknown>(obj);
    // Keying on the identity rather than obj makes two interface pointers of one object share one
    // entry.
    if (!identity) return E_NOINTERFACE;
    std::lock_guard lock(m_mutex);
    Entry* entry = nullptr;
    return ExportLocked(kind, identity.Get(), obj, path, true, &entry);
}

HRESULT ObjectTable::HandOut(ObjectKind kind, IUnknown* obj, const std::string& caller,
                             const std::string& parentPath, std::string* path) {
    if (!obj || !path) return E_POINTER;
    auto identity = As<IUnknown>(obj);
    if (!identity) return E_NOINTERFACE;
    // Asking the object for its GUID happens before the lock is taken.
    std::string preferred;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_byIdentity.find(identity.Get());
        if (found != m_byIdentity.end()) preferred = found->second->path;
    }
    if (preferred.empty()) preferred = PreferredPath(kind, obj, parentPath);

    std::lock_guard lock(m_mutex);
    Entry* entry = nullptr;
    HRESULT hr = ExportLocked(kind, identity.Get(), obj, preferred, false, &entry);
    if (FAILED(hr)) return hr;
    // A departed caller counts no reference. If nobody else holds one, the check below retires the
    // entry at once, though the path is still written to *path.
    if (!IsDepartedLocked(caller)) ++entry->refs[caller];
    *path = entry->path;
    if (entry->refs.empty() && !entry->permanent) {
        // Handed to a client that has already gone: nobody will release it.
        std::vector<plat::ComPtr<IUnknown>> drop;
        RetireLocked(entry->path, &drop);
    }
    return S_OK;
}

// A leaving entry is hidden so no new call reaches it; the returned ComPtr is a reference of its
// own.
plat::ComPtr<IUnknown> ObjectTable::Resolve(const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto found = m_byPath.find(path);
    if (found == m_byPath.end() || found->second->leaving) return nullptr;
    return found->second->identity;
}

HRESULT ObjectTable::AddRef(const std::string& path, const std::string& caller) {
    std::lock_guard lock(m_mutex);
    auto found = m_byPath.find(path);
    if (found == m_byPath.end()) return RPC_E_DISCONNECTED;
    // A leaving entry is revived even for a departed caller; if that leaves no reference, it is
    // retired again right below.
    ReviveLocked(*found->second);
    if (!IsDepartedLocked(caller)) ++found->second->refs[caller];
    if (found->second->refs.empty() && !found->second->permanent) {
        std::vector<plat::ComPtr<IUnknown>> drop;
        RetireLocked(path, &drop);
    }
    return S_OK;
}

void ObjectTable::ReviveLocked(Entry& entry) {
    if (!entry.leaving) return;
    entry.leaving = false;
    entry.gate->Reopen();
}

// When Close reports true the object goes now; otherwise it stays on the bus with leaving set
// until CallsDrained removes it.
void ObjectTable::RetireLocked(const std::string& path, std::vector<plat::ComPtr<IUnknown>>* drop) {
    auto found = m_byPath.find(path);
    if (found == m_byPath.end()) return;
    Entry& entry = *found->second;
    if (entry.gate->Close()) {
        RemoveLocked(path, drop);
        return;
    }
    // Calls are still running on it: they answer first (CallsDrained).
    entry.leaving = true;
}

void ObjectTable::CallsDrained() {
    ObjectTable* table = this;
    // Scans every entry rather than one path, so a single drained notice also removes any other
    // leaving entry whose gate has drained.
    auto work = [table](CallFate fate) {
        if (fate != CallFate::Run) return;  // the pool stops: Clear takes everything off
        std::vector<plat::ComPtr<IUnknown>> drop;
        {
            std::lock_guard lock(table->m_mutex);
            std::vector<std::string> drained;
            for (auto& [path, entry] : table->m_byPath)
                if (entry->leaving && entry->gate->IsDrained()) drained.push_back(path);
            for (const std::string& path : drained) table->RemoveLocked(path, &drop);
        }
        drop.clear();
    };
    // Never from here: this may run inside the bus's dispatch, in one of the
    // object's own handlers, which must not be destroyed under it.
    std::unique_ptr<CallPool::Job> job = std::make_unique<FunctionJob<decltype(work)>>(std::move(work));
    // Submitted as bookkeeping so that a full queue never refuses it.
    m_pool.Submit(job, true);  // refused only while stopping, when Clear takes everything off
}

// A missing path is a no-op. Entry fields are moved out one by one; the Entry itself is destroyed
// by the final erase, so found must stay valid until then.
void ObjectTable::RemoveLocked(const std::string& path, std::vector<plat::ComPtr<IUnknown>>* drop) {
    auto found = m_byPath.find(path);
    if (found == m_byPath.end()) return;
    Entry& entry = *found->second;
    if (entry.emitter) entry.emitter->Detach();
    if (entry.eventPoint) {
        HRESULT hr = entry.eventPoint->Unadvise(entry.eventCookie);
        if (FAILED(hr)) TQ_TRACE_HR("eventPoint->Unadvise(eventCookie)");
    }
    drop->push_back(std::move(entry.eventSink));
    drop->push_back(std::move(entry.eventPoint));
    // Destroying the adaptors takes the interfaces off the bus.
    entry.interfaces.clear();
    entry.lifetime.reset();
    drop->push_back(std::move(entry.identity));
    // The key is read back from drop because the move has already emptied entry.identity.
    m_byIdentity.erase(drop->back().Get());
    m_byPath.erase(found);
}

// Does nothing when path is unknown or caller holds no reference on it.
void ObjectTable::Release(const std::string& path, const std::string& caller) {
    std::vector<plat::ComPtr<IUnknown>> drop;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_byPath.find(path);
        if (found == m_byPath.end()) return;
        Entry& entry = *found->second;
        auto ref = entry.refs.find(caller);
        if (ref == entry.refs.end()) return;
        // A count reaching zero removes the caller's key, so refs.empty() means no client holds
        // the object.
        if (--ref->second == 0) entry.refs.erase(ref);
        if (entry.refs.empty() && !entry.permanent) RetireLocked(path, &drop);
    }
    // The objects' last references go outside the lock.
    drop.clear();
}

bool ObjectTable::IsDepartedLocked(const std::string& caller) const { return m_departed.count(caller) != 0; }

void ObjectTable::DropClient(const std::string& caller) {
    std::vector<plat::ComPtr<IUnknown>> drop;
    {
        std::lock_guard lock(m_mutex);
        // A repeated departure neither re-queues the caller nor evicts anyone; departed names
        // leave in the order they came.
        if (m_departed.insert(caller).second) {
            m_departedOrder.push_back(caller);
            if (m_departedOrder.size() > kDepartedMemory) {
                m_departed.erase(m_departedOrder.front());
                m_departedOrder.pop_front();
            }
        }
        std::vector<std::string> empty;
        for (auto& [path, entry] : m_byPath) {
            // Erases the caller's whole count at once, however many references it held.
            if (entry->refs.erase(caller) && entry->refs.empty() && !entry->permanent) empty.push_back(path);
        }
        for (const std::string& path : empty) RetireLocked(path, &drop);
    }
    drop.clear();
}

void ObjectTable::StopAllSaves() {
    // Set before the first stop, so that every save it stops sees it.
    m_savesStopped = true;
    // Collected under the lock and stopped outside it; the ComPtr copies keep each encoder alive
    // through its StopSave call.
    std::vector<plat::ComPtr<IAudioEncoder>> encoders;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [path, entry] : m_byPath)
            if (entry->interfaces.count(ObjectKind::Encoder))
                if (auto encoder = As<IAudioEncoder>(entry->identity.Get())) encoders.push_back(encoder);
    }
    for (auto& encoder : encoders) encoder->StopSave();
}

// Removes entries regardless of references, permanent or leaving, always taking the first path
// until the map is empty.
void ObjectTable::Clear() {
    std::vector<plat::ComPtr<IUnknown>> drop;
    {
        std::lock_guard lock(m_mutex);
        while (!m_byPath.empty()) RemoveLocked(m_byPath.begin()->first, &drop);
    }
    drop.clear();
}

size_t ObjectTable::ExportedCount() const {
    std::lock_guard lock(m_mutex);
    return m_byPath.size();
}

// Sums counts, not holders: one client holding two references on one object adds 2.
size_t ObjectTable::ReferenceCount() const {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (auto& [path, entry] : m_byPath)
        for (auto& [caller, count] : entry->refs) n += count;
    return n;
}

size_t ObjectTable::ReferenceCount(const std::string& caller) const {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (auto& [path, entry] : m_byPath) {
        auto ref = entry->refs.find(caller);
        if (ref != entry->refs.end()) n += ref->second;
    }
    return n;
}

// True for a leaving object too, as it is still on the bus.
bool ObjectTable::IsExported(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    return m_byPath.count(path) != 0;
}

bool ObjectTable::IsLeaving(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto found = m_byPath.find(path);
    return found != m_byPath.end() && found->second->leaving;
}

}  // namespace ipc

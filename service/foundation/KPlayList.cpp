/*
 * Implements the IPlayList calls as thin wrappers. Each one checks its out pointer, forwards to
 * the KPlayListImpl member (which takes the playlist lock itself) and turns the result into an
 * HRESULT or COM value. Navigation answers S_FALSE with the null id at the end of a walk, and Get
 * refuses ids that match no song. GetPlaylist copies a snapshot of the songs into a SAFEARRAY.
 * SetPlayListDir checks and creates the folder before the member takes it, so later Save and Load
 * calls use the new path.
 */
#include "service/foundation/KPlayList.h"

#include <new>

#include "log/DirUtils.h"
#include "log/KLock.h"
#include "log/Trace.h"
#include "platform/com/Module.h"
#include "platform/fs/File.h"

// The module lock taken here and released in the destructor keeps the server running while any
// playlist object exists.
KPlayList::KPlayList() { plat::ComModule::Lock(); }

KPlayList::~KPlayList() { plat::ComModule::Unlock(); }

// CreateInstance throwing bad_alloc and CreateInstance returning null are handled alike: both are
// reported as out of memory and give null.
KPlayList* KPlayList::Create() {
    KPlayList* playlist = nullptr;
    try {
        playlist = CreateInstance();
    } catch (const std::bad_alloc&) {
        playlist = nullptr;
    }
    if (!playlist) {
        TQ_TRACE_HR("hr");
        TQ_REPORT(EC_INTERNAL, E_OUTOFMEMORY, u"Cant Create Com-object");
    }
    return playlist;
}

HRESULT KPlayList::CreateNewSong(ISong** ppSong) {
    TQ_CHECK_POINTER(ppSong);
    return m_cPlayListImpl.CreateNewSong(ppSong, FALSE);
}

HRESULT KPlayList::Count(ULONG* pCount) {
    TQ_CHECK_POINTER(pCount);
    *pCount = m_cPlayListImpl.Count();
    return S_OK;
}

HRESULT KPlayList::IsEmpty(LONG* pEmpty) {
    TQ_CHECK_POINTER(pEmpty);
    *pEmpty = m_cPlayListImpl.Count() == 0 ? 1 : 0;
    return S_OK;
}

HRESULT KPlayList::Delete(GUID guid) { return m_cPlayListImpl.Delete(guid); }

HRESULT KPlayList::Clear() {
    m_cPlayListImpl.Clear();
    return S_OK;
}

HRESULT KPlayList::Navigate(KPlayListImpl::Move move, GUID* pGuid) {
    TQ_CHECK_POINTER(pGuid);
    *pGuid = m_cPlayListImpl.Navigate(move);
    // The null id means there was no song to move to: the list is empty, or Next was called at the
    // last song or Prev at the first.
    return *pGuid == GUID_NULL ? S_FALSE : S_OK;
}

HRESULT KPlayList::Next(GUID* pGuid) { return Navigate(KPlayListImpl::Move::Next, pGuid); }
HRESULT KPlayList::Prev(GUID* pGuid) { return Navigate(KPlayListImpl::Move::Prev, pGuid); }
HRESULT KPlayList::First(GUID* pGuid) { return Navigate(KPlayListImpl::Move::First, pGuid); }
HRESULT KPlayList::Last(GUID* pGuid) { return Navigate(KPlayListImpl::Move::Last, pGuid); }

HRESULT KPlayList::GetCurrentID(GUID* pGuid) {
    TQ_CHECK_POINTER(pGuid);
    *pGuid = m_cPlayListImpl.GetCurrentID();
    return S_OK;
}

HRESULT KPlayList::Get(GUID guid, ISong** ppSong) {
    TQ_CHECK_POINTER(ppSong);
    // The null id (the end of a walk) and an id no song has are errors, also
    // on an empty list: a success without a song would read as a song that
    // is there.
    plat::ComPtr<ISong> song = guid == GUID_NULL ? nullptr : m_cPlayListImpl.Find(guid);
    if (!song) {
        TQ_TRACE_HR("E_INVALIDARG");
        TQ_REPORT(EC_INTERNAL, E_INVALIDARG, u"Cannot find specified song");
        return E_INVALIDARG;
    }
    *ppSong = song.Detach();
    return S_OK;
}

HRESULT KPlayList::SetCurrentID(GUID guid) {
    // Stored in the file by the next save.
    m_cPlayListImpl.SetCurrentID(guid);
    return S_OK;
}

HRESULT KPlayList::GetPlaylist(VARIANT* aSongs) {
    TQ_CHECK_POINTER(aSongs);
    // This is a copy of the list taken under the lock. The array is filled from it after the lock
    // is released, so a concurrent change cannot shift the indices.
    std::vector<plat::ComPtr<ISong>> songs = m_cPlayListImpl.Songs();
    SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(songs.size()));
    if (!array) {
        TQ_TRACE_HR("E_OUTOFMEMORY");
        TQ_REPORT(EC_INTERNAL, E_OUTOFMEMORY, u"Safe array error");
        return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < songs.size(); ++i) {
        LONG index = static_cast<LONG>(i);
        HRESULT hr;
        // For VT_UNKNOWN, SafeArrayPutElement takes its own reference to each song, and destroying
        // the array on a failure releases the songs already put.
        if (TQ_FAILED(hr, SafeArrayPutElement(array, &index, static_cast<IUnknown*>(songs[i].Get())))) {
            TQ_REPORT(EC_INTERNAL, hr, u"Safe array put element");
            SafeArrayDestroy(array);
            return hr;
        }
    }
    // The variant is written only once every element is in place, so on any failure the caller's
    // variant is untouched.
    aSongs->vt = VT_ARRAY | VT_UNKNOWN;
    aSongs->parray = array;
    return S_OK;
}

HRESULT KPlayList::Save() { return m_cPlayListImpl.Save(); }

HRESULT KPlayList::Load() { return m_cPlayListImpl.Load(); }

HRESULT KPlayList::SetPlayListDir(BSTR strDir) {
    std::u16string dir = plat::BstrToU16(strDir);
    // A relative folder would be taken from wherever the service happened to
    // be started: the playlist would be written there and looked for there.
    if (dir.empty() || dir.front() != plat::kPathSeparator) {
        TQ_TRACE_HR("E_INVALIDARG");
        TQ_REPORT(EC_INTERNAL, E_INVALIDARG, u"Invalid playlist folder");
        return E_INVALIDARG;
    }
    dir = plat::WithTrailingSeparator(dir);
    // The file lives in the QXCache subfolder, so that subfolder is what gets created. The
    // member's folder changes only when creation succeeded, so a failure leaves the old path in
    // use.
    if (!dirUtils::createDirRecursive(dir + u"QXCache/")) {
        DWORD err = plat::GetLastError();
        HRESULT hr = plat::HResultFromError(err);
        TQ_TRACE_BOOL("dirUtils::createDirRecursive(strDir)");
        TQ_REPORT_SYSTEM(EC_CREATE_FOLDER, err, dir);
        return hr;
    }
    m_cPlayListImpl.SetPlayListDir(dir);
    return S_OK;
}

/*
 * Keeps the playlist's live songs and their stored records in step and moves them through the
 * serialiser. OnBeforeSave copies each song's borders, defined flag and tag text into record i,
 * and OnAfterLoad rebuilds one song per loaded record. Save records the playlist into a tape,
 * compares it with what the last save wrote, and commits the file only when the content differs.
 * Load reads the file or its backup and sets the flag that stops Save from overwriting a stored
 * file that would not load. Every method takes the re-entrant lock, so OnAfterLoad can call
 * CreateNewSong, and Clear can call Save, while holding it.
 */
#include "service/foundation/KPlayListImpl.h"

#include "log/DirUtils.h"
#include "log/KLock.h"
#include "log/Trace.h"
#include "platform/fs/File.h"
#include "service/foundation/ClassFactory.h"
#include "service/foundation/KID3.h"
#include "service/foundation/KSong.h"
#include "service/foundation/KSongInfoListProperty.h"
#include "service/foundation/KRecordTape.h"
#include "service/foundation/KStgArchive.h"

namespace {

// Registers the class under the same name that GetClassName returns, paired with its creation
// function.
const ser::KClassRegistrar kRegister(u"KPlayListImpl", &ser::CreateSerializable<KPlayListImpl>);

// Win32 ERROR_INVALID_DATA: what a playlist file that does not load cleanly is.
constexpr DWORD kErrorInvalidData = 13;

// A getter that fails gives an empty string, so the record then stores that field empty rather
// than keeping its old text.
std::u16string TextOf(ID3* tag, HRESULT (ID3::*get)(BSTR*)) {
    plat::Bstr text;
    if (FAILED((tag->*get)(text.Out()))) return std::u16string();
    return text.Str();  // a null string counts as empty
}

// A string that cannot be copied into a BSTR is reported, and the tag keeps its current value; the
// setter's own result is not checked.
void SetText(ID3* tag, HRESULT (ID3::*set)(BSTR), const std::u16string& value) {
    plat::Bstr text(value);
    if (!text.Get()) {
        TQ_TRACE_HR("E_OUTOFMEMORY");
        TQ_REPORT(EC_INTERNAL, E_OUTOFMEMORY, u"Cannot copy the string");
        return;
    }
    (tag->*set)(text);
}

}  // namespace

// Until SetPlayListDir is called, the playlist file is kFileName under the application data
// folder.
KPlayListImpl::KPlayListImpl() {
    m_strPlayListDir = GetAppDataDir().Str();
    m_strSaveFileName = m_strPlayListDir + kFileName;
}

// Takes the lock so that a call still holding it on another thread finishes before the lists are
// emptied.
KPlayListImpl::~KPlayListImpl() {
    KLock lock(m_hMutex);
    EmptyLists();
}

// Only the records and the current id are stored. The songs themselves and the navigation position
// are not: songs are rebuilt from the records, and the position goes back to 0 on load.
void KPlayListImpl::DefineProperties() {
    AddProperty(std::make_unique<KSongInfoListProperty>(u"m_vPlayListInfo", &m_vPlayListInfo));
    AddProperty(u"m_guidCurrent", &m_guidCurrent);
}

void KPlayListImpl::EmptyLists() {
    m_vPlayListInfo.clear();
    m_vPlayList.clear();
    m_guidCurrent = GUID_NULL;
    m_nCurrent = 0;
}

void KPlayListImpl::OnBeforeSave() {
    KLock lock(m_hMutex);
    // Resizing makes the record count equal the song count, with any new records default-built and
    // any surplus records dropped.
    m_vPlayListInfo.resize(m_vPlayList.size());  // one record per song, always
    for (size_t i = 0; i < m_vPlayList.size(); ++i) {
        ISong* song = m_vPlayList[i].Get();
        SSongInfo& info = m_vPlayListInfo[i];
        song->GetBorders(&info.dwLeftBorder, &info.dwRightBorder);
        LONG defined = 0;
        if (SUCCEEDED(song->IsDefined(&defined))) info.bDefined = defined;
        plat::ComPtr<ID3> tag;
        // Without its tag a record keeps the tag fields it had.
        if (FAILED(song->GetID3Tag(tag.ReleaseAndGetAddressOf())) || !tag) continue;
        tag->GetTrackNumber(&info.nTrack);
        tag->GetYear(&info.nYear);
        info.strArtist = TextOf(tag.Get(), &ID3::GetArtist);
        info.strTitle = TextOf(tag.Get(), &ID3::GetTitle);
        info.strAlbum = TextOf(tag.Get(), &ID3::GetAlbum);
        info.strGenre = TextOf(tag.Get(), &ID3::GetGenre);
    }
}

// The result argument is not used: whatever the load gave, each record that did load gets a song.
void KPlayListImpl::OnAfterLoad(ser::ELoadResult result) {
    KLock lock(m_hMutex);
    // The record list holds only records that loaded; songs are made for all
    // of them whatever else in the file was damaged.
    m_vPlayList.clear();
    // i advances only when a song was made; an erased record moves the next one down to index i.
    for (size_t i = 0; i < m_vPlayListInfo.size();) {
        const SSongInfo& info = m_vPlayListInfo[i];
        plat::ComPtr<ISong> song;
        // bLoading is TRUE so CreateNewSong appends no second record; the record for this song is
        // the one being read.
        if (FAILED(CreateNewSong(song.ReleaseAndGetAddressOf(), TRUE)) || !song) {
            TQ_TRACE_HR("hr");
            TQ_REPORT(EC_INTERNAL, E_FAIL, u"Cannot create song");
            // The record goes too, so that records and songs stay in step.
            m_vPlayListInfo.erase(m_vPlayListInfo.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        song->SetLeftBorder(info.dwLeftBorder);
        song->SetRightBorder(info.dwRightBorder);
        song->SetDefined(info.bDefined);  // after the borders, which set it
        plat::ComPtr<ID3> tag;
        if (SUCCEEDED(song->GetID3Tag(tag.ReleaseAndGetAddressOf())) && tag) {
            tag->SetTrackNumber(info.nTrack);
            SetText(tag.Get(), &ID3::SetTitle, info.strTitle);
            SetText(tag.Get(), &ID3::SetArtist, info.strArtist);
            SetText(tag.Get(), &ID3::SetAlbum, info.strAlbum);
            SetText(tag.Get(), &ID3::SetGenre, info.strGenre);
            tag->SetYear(info.nYear);
        }
        ++i;
    }
}

HRESULT KPlayListImpl::Save() {
    KLock lock(m_hMutex);
    // After a load that could not read a stored file, nothing is written so the stored playlist
    // survives; S_FALSE tells the caller so.
    if (m_bKeepStoredFile) return S_FALSE;
    // The playlist is saved every few seconds; a file that already holds
    // what it would hold now is left alone.
    ser::KRecordTape tape;
    HRESULT hr;
    // The record is played into an in-memory tape first, so it can be compared with the last save
    // before any file is opened.
    if (TQ_FALSE(save(&tape, ser::kRootName))) {
        hr = plat::HResultFromLastError();
        TQ_REPORT_FORMATTED(EC_SAVE_DATA_FILE, hr, m_strSaveFileName);
        return hr;
    }
    if (m_lastSaved.Holds(m_strSaveFileName, tape)) return S_OK;
    // Forgotten before writing so that, if the write below fails, the next save is not skipped on
    // the strength of an older file.
    m_lastSaved.Forget();
    // The folder may be missing, for example after SetPlayListDir changed the path. Its result is
    // not checked; a folder that cannot be made shows up as an open failure.
    dirUtils::createDirRecursive(plat::DirName(m_strSaveFileName));
    ser::KStgArchive archive;
    if (TQ_FAILED(hr, archive.open4write(m_strSaveFileName, ser::kDataStreamName))) {
        TQ_REPORT_FORMATTED(EC_OPEN_DATA_FILE, hr, m_strSaveFileName);
        return hr;
    }
    if (TQ_FALSE(tape.PlayTo(&archive))) {
        hr = plat::HResultFromLastError();
        archive.close(false);  // the playlist file keeps its previous content
        TQ_REPORT_FORMATTED(EC_SAVE_DATA_FILE, hr, m_strSaveFileName);
        return hr;
    }
    if (TQ_FAILED(hr, archive.close(true))) {
        TQ_REPORT_FORMATTED(EC_SAVE_DATA_FILE, hr, m_strSaveFileName);
        return hr;
    }
    // Remembered only after the commit, so Holds matches only content that is really in the file.
    m_lastSaved.Remember(m_strSaveFileName, tape);
    return S_OK;
}

HRESULT KPlayListImpl::Load() {
    KLock lock(m_hMutex);
    const std::u16string& path = m_strSaveFileName;
    // The backup counts as a stored playlist too, because loading may fall back to it.
    const std::u16string backup = path + ser::kBackupSuffix;
    {
        // The probe only reports a missing or locked file; loading goes on regardless, since the
        // backup may still load.
        plat::File probe;
        if (!probe.Open(path, plat::FileAccess::Read, plat::FileCreation::OpenExisting, plat::ShareRead)) {
            DWORD err = plat::GetLastError();
            TQ_TRACE_BOOL("FALSE");
            TQ_REPORT_SYSTEM(EC_OPEN_FILE, err, path);
        }
    }
    // Checked before anything is read, so that the code below can decide whether an empty result
    // must protect the files.
    bool stored = plat::PathExists(path) || plat::PathExists(backup);
    EmptyLists();
    m_lastSaved.Forget();
    const ser::SLoadOutcome loaded =
        ser::KStgArchive::LoadRecord(*this, path, ser::kDataStreamName, ser::kRootName, {[this] { EmptyLists(); }, {}});
    if (!loaded.opened) {
        TQ_TRACE_HR("E_FAIL");
        TQ_REPORT_FORMATTED(EC_OPEN_DATA_FILE, E_FAIL, path);
        // No copy could be opened. When either file exists, saves are held back until the list is
        // changed, so the unreadable file is not replaced by an empty playlist.
        m_bKeepStoredFile = stored;
        return E_FAIL;
    }
    if (TQ_FALSE(ser::lr_ok == loaded.result)) {
        plat::SetLastError(kErrorInvalidData);
        HRESULT hr = plat::HResultFromLastError();
        TQ_REPORT_FORMATTED(EC_OPEN_DATA_FILE, 0, path);
        // A damaged copy that still gave songs may be saved over; only an empty result with a
        // stored file holds saves back. Example: three records with the third unreadable leave two
        // songs and the flag false, so the next save writes those two.
        m_bKeepStoredFile = m_vPlayList.empty() && stored;
        return hr;
    }
    m_bKeepStoredFile = false;
    return S_OK;
}

// bLoading is TRUE only from OnAfterLoad, whose record already exists. Any other caller gets a
// fresh default record, so record i still describes song i, and the changed list lifts the hold on
// saving.
HRESULT KPlayListImpl::CreateNewSong(ISong** ppSong, BOOL bLoading) {
    KLock lock(m_hMutex);
    plat::ComPtr<ISong> song(CreateSongObject());
    if (!song) {
        TQ_TRACE_HR("E_FAIL");
        TQ_REPORT(EC_INTERNAL, E_FAIL, u"Cannot create COM-object");
        return E_FAIL;
    }
    if (!bLoading) {
        m_vPlayListInfo.emplace_back();
        m_bKeepStoredFile = false;
    }
    // The list keeps its own reference through the copy pushed here. Detach then hands the
    // original reference to the caller; when ppSong is null, the ComPtr releases it instead.
    m_vPlayList.push_back(song);
    if (ppSong) *ppSong = song.Detach();
    return S_OK;
}

void KPlayListImpl::Clear() {
    KLock lock(m_hMutex);
    EmptyLists();
    m_bKeepStoredFile = false;
    // The empty playlist is stored at once, in both copies: a crash before
    // the next periodic save must not bring the cleared songs back from the
    // backup, over a cache that no longer holds their sound.
    m_lastSaved.Forget();
    // The flag was cleared just above, so anything other than S_OK here is a failed write. Forget
    // keeps Holds from skipping that write.
    if (Save() == S_OK) return;
    // Without a playlist file at all they cannot come back either.
    for (const std::u16string& path : {m_strSaveFileName, m_strSaveFileName + ser::kBackupSuffix}) {
        if (plat::IsFile(path) && !plat::DeleteFile(path)) {
            DWORD err = plat::GetLastError();
            TQ_TRACE_BOOL("DeleteFile");
            TQ_REPORT_SYSTEM(EC_DELETE_FILE, err, path);
        }
    }
}

void KPlayListImpl::SetPlayListDir(const std::u16string& dir) {
    KLock lock(m_hMutex);
    // An unchanged folder leaves everything as it is. A new folder only changes where the next
    // Save and Load go; the current file is neither moved nor read.
    if (dir == m_strPlayListDir) return;
    m_strPlayListDir = dir;
    m_strSaveFileName = dir + kFileName;
}

ULONG KPlayListImpl::Count() {
    KLock lock(m_hMutex);
    return static_cast<ULONG>(m_vPlayList.size());
}

plat::ComPtr<ISong> KPlayListImpl::Find(const GUID& guid) {
    KLock lock(m_hMutex);
    // Songs whose id cannot be read are passed over. With duplicate ids, the earliest song in
    // playlist order wins.
    for (const auto& song : m_vPlayList) {
        GUID id = GUID_NULL;
        if (SUCCEEDED(song->GetID(&id)) && id == guid) return song;
    }
    return nullptr;
}

HRESULT KPlayListImpl::Delete(const GUID& guid) {
    KLock lock(m_hMutex);
    for (size_t i = 0; i < m_vPlayList.size(); ++i) {
        GUID id = GUID_NULL;
        if (FAILED(m_vPlayList[i]->GetID(&id)) || id != guid) continue;
        m_vPlayList.erase(m_vPlayList.begin() + static_cast<ptrdiff_t>(i));
        // The record at the same index goes with the song; the bound check covers a record list
        // shorter than the song list.
        if (i < m_vPlayListInfo.size()) m_vPlayListInfo.erase(m_vPlayListInfo.begin() + static_cast<ptrdiff_t>(i));
        m_bKeepStoredFile = false;
        return S_OK;
    }
    // E_FAIL when no song has the id, which includes every call on an empty list.
    return E_FAIL;
}

// The position is an index into the list, not an id, and only EmptyLists resets it. Example with
// three songs: at index 2, Next gives the null id and stays; Last sets 2; at 0, Prev gives the
// null id. A position of 5 after deletions down to two songs makes both Next and Prev return the
// null id until First or Last is used.
GUID KPlayListImpl::Navigate(Move move) {
    KLock lock(m_hMutex);
    const size_t n = m_vPlayList.size();
    if (n == 0) return GUID_NULL;
    switch (move) {
        case Move::Next:
            if (m_nCurrent + 1 >= n) return GUID_NULL;
            ++m_nCurrent;
            break;
        case Move::Prev:
            if (m_nCurrent == 0 || m_nCurrent - 1 >= n) return GUID_NULL;
            --m_nCurrent;
            break;
        case Move::First: m_nCurrent = 0; break;
        case Move::Last: m_nCurrent = static_cast<ULONG>(n - 1); break;
    }
    GUID id = GUID_NULL;
    plat::ComPtr<ISong> song;
    // The id is read through a fresh reference. A failing query or GetID leaves the null id, which
    // callers read as no song.
    if (SUCCEEDED(m_vPlayList[m_nCurrent].As(&song)) && song) song->GetID(&id);
    return id;
}

void KPlayListImpl::SetCurrentID(const GUID& guid) {
    KLock lock(m_hMutex);
    m_guidCurrent = guid;
}

GUID KPlayListImpl::GetCurrentID() {
    KLock lock(m_hMutex);
    return m_guidCurrent;
}

// Returns a copy of the vector whose elements each hold their own reference, so the caller can use
// the songs after the lock is released.
std::vector<plat::ComPtr<ISong>> KPlayListImpl::Songs() {
    KLock lock(m_hMutex);
    return m_vPlayList;
}

std::u16string KPlayListImpl::SaveFileName() {
    KLock lock(m_hMutex);
    return m_strSaveFileName;
}

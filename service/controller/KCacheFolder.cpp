/*
 * Recognises the files the cache keeps in its folder and deletes them. A name counts as stored
 * when it matches the write probe or one of the fixed cache, structure, playlist and settings
 * names, once the suffixes of unfinished replacements and backups are taken off. RemoveLeftovers
 * deletes only unfinished copies and write probes. DeleteOwnFiles empties the data subfolder of
 * every recognised file except the settings, and removes the subfolder when nothing else is left.
 * Neither follows a symbolic link that stands in place of a folder, and MissingFolders lists the
 * absent parts of a path deepest first, the order RemoveFolders walks.
 */
#include "service/controller/KCacheFolder.h"

#include <vector>

#include "log/Trace.h"
#include "platform/fs/File.h"

namespace cacheFolder {

namespace {

bool StartsWith(const std::u16string& s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && std::u16string_view(s).substr(0, prefix.size()) == prefix;
}

bool EndsWith(const std::u16string& s, std::u16string_view suffix) {
    return s.size() >= suffix.size() && std::u16string_view(s).substr(s.size() - suffix.size()) == suffix;
}

// Removes the suffix at most once; a name that does not end with it is left as it is.
void DropSuffix(std::u16string* s, std::u16string_view suffix) {
    if (EndsWith(*s, suffix)) s->resize(s->size() - suffix.size());
}

// The write probe, with or without the number each probe adds to it.
bool IsWriteProbe(const std::u16string& base) {
    const std::u16string_view probe(kWriteProbe);
    // The index read is in range: when base differs from probe, StartsWith leaves base at least
    // one character longer than probe.
    return base == probe || (StartsWith(base, probe) && base[probe.size()] == u'.');
}

// Expects a bare name with any leftover suffix already taken off; CasheFile_ and QXCacheStructure
// names match on both ends, the last two only whole.
bool IsStoredName(const std::u16string& base) {
    if (IsWriteProbe(base)) return true;
    if (StartsWith(base, u"CasheFile_") && EndsWith(base, u".cah")) return true;
    if (StartsWith(base, u"QXCacheStructure") && EndsWith(base, u".dat")) return true;
    return base == u"QXPlaylist.dat" || base == u"QXSettings.dat";
}

}  // namespace

bool IsOwnFile(const std::u16string& name) {
    std::u16string base = name;
    // A replacement or copy that did not finish.
    DropSuffix(&base, u".tqnew");
    // Suffixes come off in this order and once each: X.bak.tqnew becomes X, while X.tqnew.bak
    // becomes X.tqnew and is not recognised.
    DropSuffix(&base, u".tqtmp");
    DropSuffix(&base, u".bak");
    // The settings file, and its unfinished or backup copies, never count as own, so
    // DeleteOwnFiles keeps them and with them the data folder.
    return base != u"QXSettings.dat" && IsStoredName(base);
}

void RemoveLeftovers(const std::u16string& folder) {
    const std::u16string dir = plat::WithTrailingSeparator(folder);
    if (folder.empty() || plat::IsSymbolicLink(dir) || !plat::IsDirectory(dir)) return;
    std::vector<plat::DirEntry> entries;
    if (!plat::ListDirectory(dir, &entries)) return;
    for (const plat::DirEntry& e : entries) {
        if (e.isDirectory) continue;
        std::u16string base = e.name;
        // Judged on the full name before stripping: CasheFile_1.cah.tqtmp is deleted,
        // CasheFile_1.cah.bak and CasheFile_1.cah stay, and a write probe goes in any form.
        const bool unfinished = EndsWith(base, u".tqnew") || EndsWith(base, u".tqtmp");
        DropSuffix(&base, u".tqnew");
        DropSuffix(&base, u".tqtmp");
        DropSuffix(&base, u".bak");
        if (!(unfinished || IsWriteProbe(base)) || !IsStoredName(base)) continue;
        if (!plat::DeleteFile(dir + e.name)) {
            DWORD err = plat::GetLastError();
            TQ_TRACE_BOOL("DeleteFile(strFolder + fn)");
            TQ_REPORT_SYSTEM(EC_DELETE_FILE, err, dir + e.name);
        }
    }
}

std::vector<std::u16string> MissingFolders(const std::u16string& path) {
    std::vector<std::u16string> missing;
    std::u16string p = path;
    while (p.size() > 1 && p.back() == plat::kPathSeparator) p.pop_back();
    // Walks up while the path is absent: /a/b/c/ with only /a present gives /a/b/c, then /a/b; a
    // missing top-level /a is listed, the root never.
    while (p.size() > 1 && !plat::PathExists(p)) {
        missing.push_back(p);
        const size_t slash = p.find_last_of(plat::kPathSeparator);
        if (slash == std::u16string::npos || slash == 0) break;
        p.resize(slash);
    }
    return missing;
}

void RemoveFolders(const std::vector<std::u16string>& folders) {
    // Goes in list order and ignores each result, so the deepest-first list from MissingFolders
    // takes children away before their parents.
    for (const std::u16string& f : folders) plat::RemoveDirectory(f);
}

HRESULT DeleteOwnFiles(const std::u16string& folder) {
    if (folder.empty()) return E_INVALIDARG;
    const std::u16string dataDir = plat::WithTrailingSeparator(folder) + kDataFolder;
    // A link in place of the subfolder points at files that are not ours.
    if (plat::IsSymbolicLink(dataDir) || !plat::IsDirectory(dataDir)) return S_OK;
    std::vector<plat::DirEntry> entries;
    if (!plat::ListDirectory(dataDir, &entries)) {
        DWORD err = plat::GetLastError();
        TQ_TRACE_BOOL("ListDirectory(strFolder)");
        TQ_REPORT_SYSTEM(EC_DELETE_FOLDER, err, dataDir);
        return plat::HResultFromError(err);
    }
    HRESULT result = S_OK;
    // Set by any subfolder, unrecognised file or failed deletion; the data folder is removed only
    // when it stays false.
    bool othersLeft = false;
    for (const plat::DirEntry& e : entries) {
        if (e.isDirectory || !IsOwnFile(e.name)) {
            othersLeft = true;
            continue;
        }
        if (!plat::DeleteFile(dataDir + e.name)) {
            DWORD err = plat::GetLastError();
            TQ_TRACE_BOOL("DeleteFile(strFolder + fn)");
            TQ_REPORT_SYSTEM(EC_DELETE_FILE, err, dataDir + e.name);
            // Only the first failure becomes the result; later ones are still reported and the
            // loop goes on.
            if (SUCCEEDED(result)) result = plat::HResultFromError(err);
            othersLeft = true;
        }
    }
    // A failed removal counts only if the folder is still there afterwards.
    if (!othersLeft && !plat::RemoveDirectory(dataDir) && plat::PathExists(dataDir)) {
        DWORD err = plat::GetLastError();
        TQ_TRACE_BOOL("RemoveDirectory(strFolder)");
        TQ_REPORT_SYSTEM(EC_DELETE_FOLDER, err, dataDir);
        if (SUCCEEDED(result)) result = plat::HResultFromError(err);
    }
    return result;
}

}  // namespace cacheFolder

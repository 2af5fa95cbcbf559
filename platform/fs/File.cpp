/*
 * Implements the plat file layer on POSIX calls, turning each errno into the Win32-style last
 * error the callers expect. File owns one descriptor; OpenWith maps access and creation to open
 * flags, rejects folders (and, for OpenRegular, anything but a regular file), emulates sharing
 * with a non-blocking flock and truncates only once that lock is held. Reads and writes all go
 * through Transfer, which loops over partial transfers and interruptions. Unnamed files are
 * created with O_TMPFILE and later named through their /proc/self/fd path. The free functions copy
 * through a temporary and a rename, move with or without replacing, delete trees relative to open
 * folder descriptors, create folder chains, resolve XDG and application-data folders, and join or
 * split path text.
 */
#include "platform/fs/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "platform/core/Text.h"

namespace plat {

namespace {

// POSIX calls take byte paths, so every path is converted to UTF-8 before use.
std::string Os(const std::u16string& path) { return ToUtf8(path); }

// Must be called right after the failing call, before anything else can change errno.
bool Fail() {
    SetLastErrorFromErrno();
    return false;
}

// Decides what a transfer of zero bytes means: the end of the file when reading, a full disk when
// writing.
enum class Direction { In, Out };

// Moves 'size' bytes by repeated calls of 'step' (one read or write of the
// bytes from 'at' onwards), going on after an interruption or a partial
// transfer. Reading stops early, successfully, at the end of the file;
// writing that takes nothing is a full disk. *done: the bytes moved, also
// on failure.
template <class Step>
bool Transfer(int fd, uint32_t size, Direction direction, uint32_t* done, Step step) {
    // Zeroed first so that even an early failure, such as a closed file, reports no bytes moved.
    if (done) *done = 0;
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    uint32_t total = 0;
    while (total < size) {
        ssize_t r = step(total);
        if (r < 0) {
            // An interrupted call moved nothing and is simply retried.
            if (errno == EINTR) continue;
            if (done) *done = total;
            return Fail();
        }
        if (r == 0) {
            if (direction == Direction::In) break;
            if (done) *done = total;
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        // A partial transfer is counted and the rest asked for: with size 10 and steps moving 4
        // and then 6, total goes 0, 4, 10.
        total += static_cast<uint32_t>(r);
    }
    if (done) *done = total;
    return true;
}

}  // namespace

// The source is left at -1 so its destructor closes nothing.
File::File(File&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}

// The descriptor held so far is closed before the other's is taken, so it is not leaked; a move
// onto itself changes nothing.
File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        Close();
        m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
}

bool File::Open(const std::u16string& path, FileAccess access, FileCreation creation, unsigned share,
                FileVisibility visibility) {
    return OpenWith(path, access, creation, share, visibility, false);
}

bool File::OpenRegular(const std::u16string& path, FileAccess access, FileCreation creation, unsigned share) {
    return OpenWith(path, access, creation, share, FileVisibility::Private, true);
}

bool File::OpenWith(const std::u16string& path, FileAccess access, FileCreation creation, unsigned share,
                    FileVisibility visibility, bool regularOnly) {
    // Closed first, so a failed opening leaves this object closed rather than on its old file.
    Close();
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // O_CLOEXEC keeps the descriptor from being inherited by programs started with exec.
    int flags = O_CLOEXEC;
    switch (access) {
        case FileAccess::Read: flags |= O_RDONLY; break;
        case FileAccess::Write: flags |= O_WRONLY; break;
        case FileAccess::ReadWrite: flags |= O_RDWR; break;
    }
    switch (creation) {
        // No O_TRUNC here or for TruncateExisting: truncating at open would empty a file even when
        // the lock is then refused.
        case FileCreation::CreateAlways: flags |= O_CREAT; break;  // truncated once the lock is held
        case FileCreation::CreateNew: flags |= O_CREAT | O_EXCL; break;
        case FileCreation::OpenExisting: break;
        case FileCreation::OpenAlways: flags |= O_CREAT; break;
        case FileCreation::TruncateExisting: break;
    }
    // Not blocking either: a pipe under the name would hold the opening.
    if (regularOnly) flags |= O_NOFOLLOW | O_NONBLOCK;
    std::string p = Os(path);
    // The mode only matters when the file is created, and the process umask still narrows it.
    int fd = ::open(p.c_str(), flags, visibility == FileVisibility::Private ? 0600 : 0666);
    if (fd < 0) {
        int err = errno;
        if (regularOnly && err == ELOOP) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        // Per POSIX, O_CREAT with O_EXCL on a symbolic link also fails with EEXIST, so CreateNew
        // reports the name as taken.
        if (err == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
            return false;
        }
        // A missing folder on the way is a missing path, not a missing file.
        if (err == ENOENT && creation != FileCreation::OpenExisting && creation != FileCreation::TruncateExisting) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        // For the openings that never create, the folder is checked: with "/a/b/c.txt" and no
        // "/a/b" folder the answer is PATH_NOT_FOUND, else errno's own mapping.
        if (err == ENOENT) {
            std::u16string dir = DirName(path);
            if (!dir.empty() && !IsDirectory(dir)) {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return false;
            }
        }
        SetLastErrorFromErrno(err);
        return false;
    }
    struct stat st;
    if (regularOnly) {
        // The check is on the descriptor, not the path, so it judges the very object that was
        // opened.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    // Opening a folder read-only succeeds on POSIX, so folders are refused here explicitly.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Any share other than ShareNone takes a shared lock; ShareNone takes an exclusive one, so two
    // ShareNone openings, or one beside any shared one, conflict. LOCK_NB makes a conflict fail at
    // once instead of waiting.
    int lockOp = (share == ShareNone ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (::flock(fd, lockOp) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) SetLastError(ERROR_SHARING_VIOLATION);
        else SetLastErrorFromErrno(err);
        return false;
    }
    // Truncation happens only with write access; a read-only CreateAlways or TruncateExisting
    // opening keeps the contents.
    if ((creation == FileCreation::CreateAlways || creation == FileCreation::TruncateExisting) &&
        access != FileAccess::Read && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        SetLastErrorFromErrno(err);
        return false;
    }
    m_fd = fd;
    return true;
}

// The /proc entry for the descriptor opens the same file, also one that has no name.
std::u16string File::ReopenPath() const { return ToUtf16("/proc/self/fd/" + std::to_string(m_fd)); }

bool File::OpenUnnamed(const std::u16string& folder, FileVisibility visibility) {
    Close();
    // O_TMPFILE takes the folder as the path and makes a file in it with no name.
    const int fd = ::open(Os(folder).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                          visibility == FileVisibility::Private ? 0600 : 0666);
    if (fd < 0) {
        const int err = errno;
        // Kernels and file systems without unnamed files answer these.
        if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) SetLastError(ERROR_NOT_SUPPORTED);
        else if (err == ENOENT || err == ENOTDIR) SetLastError(ERROR_PATH_NOT_FOUND);
        else SetLastErrorFromErrno(err);
        return false;
    }
    m_fd = fd;
    // Link names the file through /proc, so an opening that could not be named later is undone and
    // reported as unsupported.
    if (::access(Os(ReopenPath()).c_str(), F_OK) != 0) {
        Close();
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    return true;
}

bool File::Link(const std::u16string& path) {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The /proc entry is a symbolic link to the open file, so following it gives the file itself
    // the new name; linkat never replaces an existing entry.
    if (::linkat(AT_FDCWD, Os(ReopenPath()).c_str(), AT_FDCWD, Os(path).c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) {
        SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    return Fail();
}

// lstat on the path makes a symbolic link to this file count as a different entry; any failure
// counts as not named.
bool File::IsNamed(const std::u16string& path) const {
    struct stat mine, named;
    if (m_fd < 0 || ::fstat(m_fd, &mine) != 0 || ::lstat(Os(path).c_str(), &named) != 0) return false;
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

// Resetting to -1 makes a second Close, and the destructor after it, do nothing.
void File::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool File::Read(void* buffer, uint32_t size, uint32_t* done) {
    auto* p = static_cast<char*>(buffer);
    // Each step asks for what is left: size - at bytes into the buffer at offset at.
    return Transfer(m_fd, size, Direction::In, done,
                    [&](uint32_t at) { return ::read(m_fd, p + at, size - at); });
}

bool File::Write(const void* buffer, uint32_t size, uint32_t* done) {
    const auto* p = static_cast<const char*>(buffer);
    return Transfer(m_fd, size, Direction::Out, done,
                    [&](uint32_t at) { return ::write(m_fd, p + at, size - at); });
}

bool File::ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done) {
    auto* p = static_cast<char*>(buffer);
    // pread leaves the file position alone; offset + at moves on in the file as the buffer fills.
    return Transfer(m_fd, size, Direction::In, done, [&](uint32_t at) {
        return ::pread(m_fd, p + at, size - at, static_cast<off_t>(offset + at));
    });
}

bool File::WriteAt(uint64_t offset, const void* buffer, uint32_t size, uint32_t* done) {
    const auto* p = static_cast<const char*>(buffer);
    return Transfer(m_fd, size, Direction::Out, done, [&](uint32_t at) {
        return ::pwrite(m_fd, p + at, size - at, static_cast<off_t>(offset + at));
    });
}

bool File::Seek(int64_t distance, SeekOrigin origin, uint64_t* newPosition) {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Any origin other than Begin or Current is taken as the end of the file.
    int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(m_fd, static_cast<off_t>(distance), whence);
    if (r < 0) return Fail();
    if (newPosition) *newPosition = static_cast<uint64_t>(r);
    return true;
}

bool File::Size(uint64_t* size) const {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0) return Fail();
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Goes through Seek for the current position, which also reports a closed file as an invalid
// handle.
bool File::SetEnd() {
    uint64_t pos = 0;
    if (!Seek(0, SeekOrigin::Current, &pos)) return false;
    if (::ftruncate(m_fd, static_cast<off_t>(pos)) != 0) return Fail();
    return true;
}

bool File::Flush() {
    if (m_fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // fdatasync writes the data and whatever is needed to read it back, not every timestamp.
    if (::fdatasync(m_fd) != 0) return Fail();
    return true;
}

bool DeleteFile(const std::u16string& path) {
    std::string p = Os(path);
    struct stat st;
    // lstat so a symbolic link to a folder is itself unlinked, while a real folder is refused
    // before unlink sees it.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (::unlink(p.c_str()) != 0) return Fail();
    return true;
}

bool CopyFile(const std::u16string& from, const std::u16string& to, bool failIfExists) {
    File in;
    // The source is opened, and shared for reading and writing, before the target is checked.
    if (!in.Open(from, FileAccess::Read, FileCreation::OpenExisting, ShareReadWrite)) return false;
    // Copy into a temporary beside the target and rename it over, so that a
    // failed copy never leaves a half-written target.
    if (failIfExists && PathExists(to)) {
        SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    std::u16string tmp = to + u".tqtmp";
    File out;
    // CreateAlways empties a temporary left by an earlier failed copy; ShareNone keeps a second
    // copy to the same target from writing into it at once.
    if (!out.Open(tmp, FileAccess::Write, FileCreation::CreateAlways, ShareNone)) return false;
    std::vector<char> buf(1 << 16);
    for (;;) {
        uint32_t got = 0;
        // Read fills the whole 64 KiB buffer unless the file ends, so got comes back 0 once
        // everything has been read.
        if (!in.Read(buf.data(), static_cast<uint32_t>(buf.size()), &got)) {
            // The error is saved first and restored after the cleanup, so the caller sees why the
            // copy failed, not what the cleanup did.
            DWORD e = GetLastError();
            out.Close();
            ::unlink(Os(tmp).c_str());
            SetLastError(e);
            return false;
        }
        if (got == 0) break;
        if (!out.Write(buf.data(), got, nullptr)) {
            DWORD e = GetLastError();
            out.Close();
            ::unlink(Os(tmp).c_str());
            SetLastError(e);
            return false;
        }
    }
    // Flushed before the rename, so the name never points at data that has not reached the disk.
    if (!out.Flush()) {
        DWORD e = GetLastError();
        out.Close();
        ::unlink(Os(tmp).c_str());
        SetLastError(e);
        return false;
    }
    out.Close();
    // rename replaces any existing target in one step, so the target is either the old file or the
    // whole copy.
    if (::rename(Os(tmp).c_str(), Os(to).c_str()) != 0) {
        int err = errno;
        ::unlink(Os(tmp).c_str());
        SetLastErrorFromErrno(err);
        return false;
    }
    return true;
}

bool MoveFile(const std::u16string& from, const std::u16string& to) {
    if (::rename(Os(from).c_str(), Os(to).c_str()) != 0) return Fail();
    return true;
}

bool MoveFileNoReplace(const std::u16string& from, const std::u16string& to) {
    const std::string f = Os(from), t = Os(to);
    // RENAME_NOREPLACE makes the existence check and the rename a single step.
    if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    // EINVAL or ENOSYS means the flag is not supported; a hard link then claims the name, failing
    // with EEXIST if it is taken, and removing the old name completes the move.
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the flag: a hard link fails on an existing
        // target just the same.
        if (::link(f.c_str(), t.c_str()) != 0) {
            err = errno;
        } else {
            ::unlink(f.c_str());
            return true;
        }
    }
    if (err == EEXIST) {
        SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    SetLastErrorFromErrno(err);
    return false;
}

bool FlushFolderOf(const std::u16string& path) {
    std::u16string dir = DirName(path);
    // A path with no folder part is in the current working folder.
    std::string p = dir.empty() ? std::string(".") : Os(dir);
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail();
    bool ok = ::fsync(fd) == 0;
    // errno is read before close, which could change it.
    int err = errno;
    ::close(fd);
    if (!ok) {
        SetLastErrorFromErrno(err);
        return false;
    }
    return true;
}

bool CreateDirectory(const std::u16string& path) {
    // mkdir fails with EEXIST when the name is taken, whatever holds it.
    if (::mkdir(Os(path).c_str(), 0700) != 0) return Fail();
    return true;
}

bool RemoveDirectory(const std::u16string& path) {
    if (::rmdir(Os(path).c_str()) != 0) return Fail();
    return true;
}

namespace {

// Deletes 'name' under the open folder parentFd; 'path' is its full path,
// for the failure sink.
bool DeleteTreeAt(int parentFd, const char* name, const std::string& path, const DeleteFailureSink& onFailure) {
    auto failed = [&](bool isFolder) {
        SetLastErrorFromErrno();
        if (onFailure) onFailure(ToUtf16(path), isFolder, GetLastError());
        return false;
    };
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a symbolic link count as a plain entry, so it is unlinked, never
    // entered.
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(false);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parentFd, name, 0) != 0) return failed(false);
        return true;
    }
    // O_NOFOLLOW refuses a folder that turned into a symbolic link since the check above.
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed(true);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return failed(true);
    }
    bool ok = true;
    // All names are read before any is deleted, because POSIX leaves open whether entries removed
    // during reading are still returned.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    for (const std::string& n : names)
        if (!DeleteTreeAt(::dirfd(dir), n.c_str(), path + "/" + n, onFailure)) ok = false;
    // The last child failure's error, kept so the folder can be reported with it.
    DWORD err = GetLastError();
    ::closedir(dir);
    if (!ok) {
        SetLastError(err);
        if (onFailure) onFailure(ToUtf16(path), true, err);
        return false;
    }
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0) return failed(true);
    return true;
}

}  // namespace

bool DeleteFolderRecursive(const std::u16string& path, const DeleteFailureSink& onFailure) {
    std::string p = Os(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return Fail();
    // A symbolic link, even one to a folder, is refused here, so the tree walk never starts on
    // one.
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return DeleteTreeAt(AT_FDCWD, p.c_str(), p, onFailure);
}

bool CreateDirectoryRecursive(const std::u16string& path) {
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (IsDirectory(path)) return true;
    // Each level in turn, from the top; one that exists already (as a folder
    // or not) is gone past, and the end tells whether the path is a folder.
    for (size_t sep = path.find(kPathSeparator, 1);; sep = path.find(kPathSeparator, sep + 1)) {
        const std::u16string prefix = sep == std::u16string::npos ? path : path.substr(0, sep + 1);
        // A level taken by a file passes here, but the next level under it fails, and a file at
        // the last level is caught below.
        if (!CreateDirectory(prefix) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
        if (sep == std::u16string::npos || sep + 1 >= path.size()) break;
    }
    if (!IsDirectory(path)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

bool PathExists(const std::u16string& path) {
    struct stat st;
    // stat follows links, so a dangling symbolic link counts as no path; EntryExists uses lstat
    // for that case.
    return ::stat(Os(path).c_str(), &st) == 0;
}

bool EntryExists(const std::u16string& path) {
    struct stat st;
    return ::lstat(Os(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::u16string& path) {
    struct stat st;
    return ::stat(Os(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::u16string& path) {
    struct stat st;
    return ::stat(Os(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSymbolicLink(const std::u16string& path) {
    std::string p = Os(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool GetFileSize(const std::u16string& path, uint64_t* size) {
    struct stat st;
    if (::stat(Os(path).c_str(), &st) != 0) return Fail();
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool ListDirectory(const std::u16string& path, std::vector<DirEntry>* entries) {
    if (!entries) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    entries->clear();
    std::string p = Os(path);
    DIR* dir = ::opendir(p.c_str());
    if (!dir) return Fail();
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        DirEntry entry;
        entry.name = ToUtf16(n);
        struct stat st;
        // With AT_SYMLINK_NOFOLLOW a symbolic link to a folder is listed as no folder; an entry
        // whose stat fails is still listed, with no folder flag and size 0.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isDirectory = S_ISDIR(st.st_mode);
            entry.size = static_cast<uint64_t>(st.st_size);
        }
        entries->push_back(std::move(entry));
    }
    ::closedir(dir);
    // Sorted by UTF-16 code unit values, not by any locale's order.
    std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

bool GetDiskFreeSpace(const std::u16string& path, uint64_t* freeBytes, uint64_t* totalBytes) {
    struct statvfs s;
    if (::statvfs(Os(path).c_str(), &s) != 0) return Fail();
    // f_bavail counts the blocks an unprivileged user may use, and f_frsize is the unit both
    // counts are in.
    if (freeBytes) *freeBytes = static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
    if (totalBytes) *totalBytes = static_cast<uint64_t>(s.f_blocks) * s.f_frsize;
    return true;
}

std::u16string GetModulePath() {
    std::string buf(4096, '\0');
    // readlink does not add a terminator; the resize to n bytes ends the text instead.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) {
        SetLastErrorFromErrno();
        return std::u16string();
    }
    buf.resize(static_cast<size_t>(n));
    return ToUtf16(buf);
}

// DirName keeps the trailing separator.
std::u16string GetModuleDir() { return DirName(GetModulePath()); }

std::u16string GetTempDir() {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string dir = (t && *t) ? t : "/tmp";
    return WithTrailingSeparator(ToUtf16(dir));
}

namespace {

// An XDG base folder: $variable when set, else $HOME/fallback (no trailing
// separator); empty when neither is known.
std::string XdgHome(const char* variable, const char* fallback) {
    std::string dir;
    // The variable wins; otherwise HOME, then this user's password entry, give the home, so
    // "/home/u" becomes "/home/u/.local/share".
    if (const char* x = std::getenv(variable); x && *x) {
        dir = x;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            struct passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || !*home) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return std::string();
        }
        dir = std::string(home) + fallback;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

std::string UserDataHome() { return XdgHome("XDG_DATA_HOME", "/.local/share"); }
std::string UserStateHome() { return XdgHome("XDG_STATE_HOME", "/.local/state"); }

bool GetAppDataRoot(std::u16string* path) {
    std::string dir;
    // The override is used as given apart from trailing separators, and is never empty, so front()
    // below has a character to read.
    if (const char* d = std::getenv("TONQUIL_DATA_DIR"); d && *d) {
        dir = d;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    } else {
        dir = UserDataHome();
        if (dir.empty()) return false;
    }
    if (dir.front() != '/') {
        // A relative folder from the environment names the folder it did
        // from where the program was started; the stored folders built on it
        // must name it absolutely (the cache and playlist folders refuse
        // relative ones).
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(dir, error);
        if (error) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        // lexically_normal drops "." and ".." parts by text alone: "data/./x" under the working
        // folder "/w" becomes "/w/data/x".
        dir = absolute.lexically_normal().string();
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    }
    // The folder is created before the path is handed out, so callers can write into it at once.
    if (!CreateDirectoryRecursive(ToUtf16(dir))) return false;
    if (path) *path = ToUtf16(dir);
    return true;
}

std::u16string JoinPath(const std::u16string& a, const std::u16string& b) {
    // With no first part, b is returned unchanged, leading separators and all.
    if (a.empty()) return b;
    std::u16string r = WithTrailingSeparator(a);
    size_t skip = 0;
    while (skip < b.size() && b[skip] == kPathSeparator) ++skip;
    return r + b.substr(skip);
}

std::u16string WithTrailingSeparator(const std::u16string& path) {
    if (!path.empty() && path.back() == kPathSeparator) return path;
    return path + kPathSeparator;
}

std::u16string DirName(const std::u16string& path) {
    // "a/b/c" gives "a/b/", "/c" gives "/", and "c", having no separator, gives "".
    size_t pos = path.rfind(kPathSeparator);
    if (pos == std::u16string::npos) return std::u16string();
    return path.substr(0, pos + 1);
}

}  // namespace plat

/*
 * Serves one driver device over a Unix stream socket. Create takes the instance lock, clears a
 * leftover socket, binds under a staging name and renames it into place. Serve then polls the stop
 * waitable, the listening socket and at most one client. Each accepted client is greeted with a
 * 32-bit answer, and its control codes are assembled four bytes at a time, handed to the handler
 * and answered. Close removes the socket's name before it releases the lock.
 */
#include "platform/driver/DeviceServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/LastError.h"
#include "platform/driver/DriverProtocol.h"
#include "platform/driver/ObjectNames.h"
#include "platform/driver/SocketIo.h"

namespace plat::drv {

namespace {

constexpr DWORD kReplyTimeoutMs = 1000;

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// True when some server accepts connections on the socket.
bool SomeoneServes(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr = AddressOf(path);
    // A successful connect means a listener is bound; a leftover socket with no server refuses the
    // connection, so this gives false.
    bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return answered;
}

}  // namespace

DeviceServer::~DeviceServer() { Close(); }

bool DeviceServer::Create(std::u16string_view devicePath) {
    // A second Create on the same object first gives up the earlier socket and lock.
    Close();
    std::string path;
    if (!DeviceSocketPath(devicePath, &path)) return false;
    // The lock goes with every way out but success (the last error stays).
    struct Owner {
        std::optional<svc::InstanceLock>& lock;
        bool kept = false;
        ~Owner() {
            if (!kept) lock.reset();
        }
    } owner{m_owner};
    // From here on, any failing return resets m_owner through the guard, including a failed Take.
    m_owner.emplace();
    // In a folder every user shares (/tmp) each user has a lock file of their
    // own: one user's file, left there for good, must not keep every other
    // user's driver from starting.
    const size_t slash = path.find_last_of('/');
    // For "/run/x/ParvaneAD" the folder is "/run/x" and the name "ParvaneAD"; a name directly
    // under the root has slash 0, so the folder is "/".
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (m_owner->Take(svc::InstanceLock::PathFor(folder, path.substr(slash + 1))) != S_OK) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // A file that is not a socket, or a socket someone answers on, is left in place; only an
        // unanswered socket is unlinked.
        if (!S_ISSOCK(st.st_mode) || SomeoneServes(path)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return false;
        }
        ::unlink(path.c_str());  // left over from a driver that did not end cleanly
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // The socket is made ready under a name of its own and then renamed into
    // place, so a client that sees the device's name can always connect.
    std::string staging = path + "." + std::to_string(::getpid());
    // When the pid suffix would not fit in sun_path, the socket binds at the final name and the
    // rename is skipped.
    if (staging.size() >= sizeof(sockaddr_un{}.sun_path)) staging = path;
    ::unlink(staging.c_str());
    sockaddr_un addr = AddressOf(staging);
    // chmod comes before listen and rename, so the device's name never appears with a wider mode.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) < 0 ||
        ::chmod(staging.c_str(), 0600) < 0 || ::listen(fd, 4) < 0 ||
        (staging != path && ::rename(staging.c_str(), path.c_str()) < 0)) {
        // errno is saved before close and unlink can change it.
        int err = errno;
        ::close(fd);
        ::unlink(staging.c_str());
        SetLastErrorFromErrno(err);
        return false;
    }
    m_listenFd = fd;
    m_path = std::move(path);
    owner.kept = true;
    return true;
}

void DeviceServer::Drop(Handler& handler) {
    if (m_clientFd < 0) return;
    ::close(m_clientFd);
    m_clientFd = -1;
    // Half-received code bytes are discarded, so the next client starts on a word boundary.
    m_wordBytes = 0;
    handler.OnClose();
}

bool DeviceServer::Serve(Handler& handler, Waitable& stop) {
    if (m_listenFd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    for (;;) {
        pollfd fds[3] = {{stop.WaitFd(), POLLIN, 0}, {m_listenFd, POLLIN, 0}, {m_clientFd, POLLIN, 0}};
        // The client slot is polled only while a client is connected; with no timeout, the wait
        // lasts until stop, a connection or client data.
        int n = ::poll(fds, m_clientFd >= 0 ? 3 : 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno();
            Drop(handler);
            return false;
        }
        if ((fds[0].revents & POLLIN) && stop.TryAcquire()) {
            Drop(handler);
            return true;
        }
        if (m_clientFd >= 0 && fds[2].revents) {
            // MSG_DONTWAIT reads only what has arrived, so a code sent as 2 and then 2 bytes
            // builds up in m_word over two passes.
            ssize_t got = ::recv(m_clientFd, m_word + m_wordBytes, sizeof(m_word) - m_wordBytes, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                Drop(handler);
            } else if (got > 0) {
                m_wordBytes += static_cast<size_t>(got);
                if (m_wordBytes == sizeof(m_word)) {
                    m_wordBytes = 0;
                    const DWORD code = ReadLe32(m_word);
                    const DWORD answer = handler.OnControl(code);
                    // A descriptor is sent only with a success answer; a failing code is answered
                    // plainly.
                    const int passed = answer == ERROR_SUCCESS ? handler.DescriptorFor(code) : -1;
                    const bool sent = passed >= 0
                                          ? io::SendWordWithDescriptor(m_clientFd, answer, passed, kReplyTimeoutMs)
                                          : io::SendWord(m_clientFd, answer, kReplyTimeoutMs);
                    if (!sent) Drop(handler);
                }
            }
        }
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // A second client gets ERROR_SHARING_VIOLATION and is closed, and the holder's
                // connection is untouched.
                if (m_clientFd >= 0) {
                    (void)io::SendWord(fd, ERROR_SHARING_VIOLATION, kReplyTimeoutMs);
                    ::close(fd);
                } else if (io::SendWord(fd, ERROR_SUCCESS, kReplyTimeoutMs)) {
                    m_clientFd = fd;
                    m_wordBytes = 0;
                    handler.OnOpen();
                } else {
                    ::close(fd);
                }
            }
        }
    }
}

void DeviceServer::Close() {
    // Unlike Drop, this has no handler, so no OnClose is called.
    if (m_clientFd >= 0) {
        ::close(m_clientFd);
        m_clientFd = -1;
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        ::unlink(m_path.c_str());
    }
    m_path.clear();
    m_owner.reset();  // only once the socket's name is gone
}

}  // namespace plat::drv

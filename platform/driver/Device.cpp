/*
 * Talks to a driver over a Unix stream socket: Open connects and waits for the driver's greeting,
 * and each control sends one 32-bit code and waits for a one-word answer, optionally carrying a
 * file descriptor. Failures are reported through the last-error value. The socket sits in an
 * atomic m_fd that closing paths swap for -1, so only one of them closes it.
 */
#include "platform/driver/Device.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/core/LastError.h"
#include "platform/driver/DriverProtocol.h"
#include "platform/driver/ObjectNames.h"
#include "platform/driver/SocketIo.h"

namespace plat::drv {

std::unique_ptr<Device> Device::Open(std::u16string_view devicePath) {
    std::string path;
    if (!DeviceSocketPath(devicePath, &path)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return nullptr;
    }
    // Owned from here on, so every failing return below closes the socket through the destructor.
    auto device = std::make_unique<Device>(fd);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // No socket, or a socket nobody serves: there is no such device.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) SetLastError(ERROR_FILE_NOT_FOUND);
        else SetLastErrorFromErrno();
        return nullptr;
    }
    // The driver greets each connection with 0 (the device is ours) or with
    // the error that refuses it.
    DWORD greeting = 0;
    if (!io::ReceiveWord(fd, &greeting, kOpenTimeoutMs)) {
        // A driver that closes without greeting counts as no device.
        if (GetLastError() == ERROR_BROKEN_PIPE) SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (greeting != ERROR_SUCCESS) {
        SetLastError(greeting);
        return nullptr;
    }
    return device;
}

Device::~Device() {
    int fd = m_fd.exchange(-1);
    if (fd >= 0) ::close(fd);
}

bool Device::IoControl(DWORD code) {
    int fd = m_fd.load();
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    DWORD answer = 0;
    if (!io::SendWord(fd, code, kControlTimeoutMs) || !io::ReceiveWord(fd, &answer, kControlTimeoutMs)) return false;
    if (answer != ERROR_SUCCESS) {
        SetLastError(answer);
        return false;
    }
    return true;
}

bool Device::IoControl(DWORD code, int* passed) {
    *passed = -1;
    int fd = m_fd.load();
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    DWORD answer = 0;
    if (!io::SendWord(fd, code, kControlTimeoutMs) ||
        !io::ReceiveWordWithDescriptor(fd, &answer, passed, kControlTimeoutMs))
        return false;
    if (answer != ERROR_SUCCESS) {
        // A descriptor that arrived with a refusal is closed here so it is not leaked.
        if (*passed >= 0) ::close(*passed);
        *passed = -1;
        SetLastError(answer);
        return false;
    }
    return true;
}

bool Device::PeerClosed() const {
    const int fd = m_fd.load();
    if (fd < 0) return false;
    // A zero timeout makes this a check that never blocks.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) return true;
    // A driver says nothing unasked: what can be read is only the end.
    char byte = 0;
    // MSG_PEEK leaves any bytes in place; a read of 0 means the peer has closed, while pending
    // data gives false.
    return (p.revents & POLLIN) && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// exchange takes the descriptor away, so the destructor later finds -1 and closes nothing twice.
void Device::CloseWithControl(DWORD code) { CloseWithControl(m_fd.exchange(-1), code); }

void Device::CloseWithControl(int fd, DWORD code) {
    if (fd < 0) return;
    BYTE bytes[4];
    WriteLe32(bytes, code);
    // Only calls that are safe in a signal handler.
    (void)::send(fd, bytes, sizeof(bytes), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

}  // namespace plat::drv

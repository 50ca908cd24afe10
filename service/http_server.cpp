#include "service/http_server.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zendra {

void SetListenSocketOptions(int fd)
{
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool WidenListenBacklog(int fd)
{
    return fd >= 0 && ::listen(fd, kListenBacklog) == 0;
}

std::string BindFailureReason(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); status != 0) {
        return ::gai_strerror(status);
    }
    int error = 0;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        SetListenSocketOptions(fd);
        error = ::bind(fd, address->ai_addr, address->ai_addrlen) == 0 ? 0 : errno;
        ::close(fd);
        if (error == 0) {
            break;
        }
    }
    ::freeaddrinfo(found);
    if (error == EADDRINUSE) {
        return "address in use";
    }
    return error == 0 ? std::string() : std::string(std::strerror(error));
}

} // namespace zendra

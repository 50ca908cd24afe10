#pragma once

// The service includes the HTTP library only through this header, so that every file of it sees
// the library with the same settings.

#ifdef CPPHTTPLIB_LISTEN_BACKLOG
#error "httplib.h was included before service/http_server.h"
#endif
// Connections wait in the listening socket's queue until the listener takes them; one that finds
// the queue full loses its SYN, and the client tries again only a second later. The library's
// default of 5 overflowed under a burst of 200 callers: only 6 got in at once.
#define CPPHTTPLIB_LISTEN_BACKLOG 512
#include <httplib.h>

#include <string>

namespace zendra {

inline constexpr int kListenBacklog = CPPHTTPLIB_LISTEN_BACKLOG;

// The options of a listening socket, in place of the library's: SO_REUSEADDR, so that a restarted
// service binds its port at once while the connections of the one before wait out TIME_WAIT. Not
// SO_REUSEPORT, which the library sets: with it a second service binds a port the first one holds,
// and the kernel silently shares the calls between them.
void SetListenSocketOptions(int fd);

// Gives a bound, listening socket the queue length above. The macro reaches the library only when
// it is compiled into the program; a packaged libcpp-httplib keeps the length it was built with.
// Listening again on a listening socket sets the new length.
bool WidenListenBacklog(int fd);

// Why host:port cannot be bound, found by binding it the way the service does ("address in use"
// when another socket holds it); empty when it can be bound now. The library says only that it
// failed.
std::string BindFailureReason(const std::string& host, int port);

} // namespace zendra

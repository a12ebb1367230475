// Who is at the other end of a local TCP connection, and whether that user
// may use the server's local interfaces: the server's own user, root and
// the members of the group "kivora". The peer's user comes from the
// kernel's socket diagnostics (the owner of the peer's socket), since TCP
// sockets carry no peer credentials.
#pragma once

#include <netinet/in.h>
#include <optional>
#include <sys/types.h>

#include "KvVexalBase/IpcListener.h"

namespace mvr {

constexpr const char* kServedGroupName = "kivora";

// The user owning the socket at the far end of the connected TCP socket fd;
// nothing when it is not a socket of this host's network namespace.
std::optional<uid_t> tcpPeerUid(int fd);

// True for the process's effective user, root and members of the group
// (primary group or listed member).
bool isServedUser(uid_t uid, const char* groupName = kServedGroupName);

// An accept filter that serves only the users above; a refused peer is
// logged with its address, port and user (the listener then closes it).
IpcListener::AcceptFilter servedUserFilter(const char* channel);

} // namespace mvr

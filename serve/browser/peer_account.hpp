// Which local account holds the other end of a loopback TCP connection. A browser's API
// requests carry no cookie (the page sends them without credentials), so the account is what
// tells the owner's browser from any other local account's process.
#pragma once

#include <sys/types.h>

#include <optional>

namespace tessary::desktop::browser {

// The owner of the peer's socket, from the kernel's socket table (sock_diag); nothing when the
// peer is no socket of this machine's loopback or the table cannot be asked.
std::optional<uid_t> peer_account(int connected_socket);

}  // namespace tessary::desktop::browser

/*
 * Finds the account behind a connection by asking the kernel about the peer's own socket. The
 * local and remote addresses of `connected_socket` are read and swapped into a single sock_diag
 * lookup, which goes out on a netlink socket opened for this call alone. One reply is read, and
 * its uid is returned only after its size and type have been checked. A failed step on the way
 * gives nothing, so callers must treat an empty result as an unknown account, not as a match.
 */
#include "peer_account.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "tessary/core/unique_fd.hpp"

namespace tessary::desktop::browser {
namespace {

// Port and address of one end in the kernel's order (ports in network order, as sockaddr holds them).
bool fill_end(const sockaddr_storage& end, __be16& port, __be32 (&address)[4]) {
  if (end.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(end);
    port = v4.sin_port;
    // An IPv4 address fills only the first of the four words; the other three keep the zeros that
    // `message{}` put there.
    std::memcpy(address, &v4.sin_addr, sizeof v4.sin_addr);
    return true;
  }
  if (end.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(end);
    port = v6.sin6_port;
    std::memcpy(address, &v6.sin6_addr, sizeof v6.sin6_addr);
    return true;
  }
  return false;
}

}  // namespace

std::optional<uid_t> peer_account(int connected_socket) {
  sockaddr_storage ours{};
  sockaddr_storage theirs{};
  socklen_t ours_size = sizeof ours;
  socklen_t theirs_size = sizeof theirs;
  if (::getsockname(connected_socket, reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0 ||
      ::getpeername(connected_socket, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0)
    return std::nullopt;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without a dump flag this asks for the one socket with exactly these ends, so a single `recv`
  // is enough.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<__u8>(theirs.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The peer's socket, seen from its side: its source is their end, its destination ours.
  auto& id = message.request.id;
  if (!fill_end(theirs, id.idiag_sport, id.idiag_src) || !fill_end(ours, id.idiag_dport, id.idiag_dst))
    return std::nullopt;
  // The socket's cookie is not known here; this value tells the kernel to match on addresses and
  // ports alone.
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  const core::UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return std::nullopt;
  // The kernel answers at once; the bound only keeps a broken table from holding the thread.
  const timeval bound{1, 0};
  ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message))
    return std::nullopt;

  // Aligned because the bytes are read in place as an `nlmsghdr`.
  alignas(nlmsghdr) char answer[1024];
  const ssize_t got = ::recv(diag.get(), answer, sizeof answer, 0);
  if (got < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) return std::nullopt;
  const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
  // An error reply echoes the request and can be long enough to pass the size check above, so the
  // type must be checked before the payload is read as a socket record.
  if (!NLMSG_OK(reply, static_cast<unsigned>(got)) || reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
  return static_cast<uid_t>(found->idiag_uid);
}

}  // namespace tessary::desktop::browser

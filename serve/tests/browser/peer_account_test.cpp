/*
 * Checks peer_account, which gives the account behind the other end of a loopback TCP connection,
 * or nothing for a descriptor that is not one. The tests accept a real connection from this
 * process, then one from a forked child that has changed its account.
 */
#include "peer_account.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

using tessary::desktop::browser::peer_account;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

struct Loopback {
  net::io_context io;
  tcp::acceptor listener{io, {net::ip::address_v4::loopback(), 0}};
  std::uint16_t port() const { return listener.local_endpoint().port(); }
};

}  // namespace

TEST(PeerAccount, NamesTheAccountOfTheConnectingSocket) {
  Loopback loopback;
  tcp::socket client(loopback.io);
  client.connect({net::ip::address_v4::loopback(), loopback.port()});
  // The kernel completes the handshake for a listening socket, so connect has already returned and
  // one thread can play both ends.
  tcp::socket served = loopback.listener.accept();
  EXPECT_EQ(peer_account(served.native_handle()), ::geteuid());
}

TEST(PeerAccount, NamesAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  constexpr uid_t nobody = 65534;
  Loopback loopback;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups and gid go first, because after setuid the child no longer has the right to change
    // them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
    net::io_context io;
    tcp::socket client(io);
    boost::system::error_code ec;
    client.connect({net::ip::address_v4::loopback(), loopback.port()}, ec);
    char byte;
    client.read_some(net::buffer(&byte, 1), ec);  // holds the connection until the parent closes it
    ::_exit(0);
  }
  tcp::socket served = loopback.listener.accept();
  EXPECT_EQ(peer_account(served.native_handle()), nobody);
  // Must come before waitpid: the child stays blocked in its read until this side closes, and both
  // would wait forever.
  served.close();
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PeerAccount, NothingForWhatIsNoTcpConnection) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(peer_account(pair[0]), std::nullopt);
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_EQ(peer_account(-1), std::nullopt);
}

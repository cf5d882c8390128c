// https previews end to end: the real registry, server and TLS, in a network namespace of the
// test's own with a private address on its loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <tuple>

#include "folder_fixture.hpp"
#include "loopback_client.hpp"
#include "own_network.hpp"
#include "run_sync.hpp"
#include "tessary/core/connection_limits.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"
#include "tls_client.hpp"

namespace tessary::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr const char* lan = "10.77.0.1";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class HttpsPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!network.ready()) GTEST_SKIP() << "this process cannot make a network namespace of its own";
    folder.file("index.html", "<p>hello</p>");
    folder.file("a.txt", std::string(1000, 'a'));
    std::string big(300 * 1024, 'x');
    for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    folder.file("big.bin", big);
  }
  void TearDown() override {
    if (network.ready()) run_sync(rt.executor(), manager.shutdown());
  }

  core::Preview start(bool https, bool live = false, core::Scope scope = core::Scope::lan) {
    auto started = run_sync(rt.executor(), manager.start(folder.path().string(), scope, live, https));
    EXPECT_TRUE(started);
    if (!started) return {};
    port = started->port;
    return *started;
  }
  std::string authority_pem() const { return read_text(authority / "ca.crt"); }

  std::unique_ptr<TlsClient> tls(const TlsOptions& options = {.address = lan}) {
    return std::make_unique<TlsClient>(connect_from(lan, lan, port), authority_pem(), options);
  }
  static std::string get_request(std::string_view target, std::string_view host,
                                 std::string_view method = "GET") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\n\r\n";
  }
  std::string at(std::string_view address) const { return std::string(address) + ":" + std::to_string(port); }
  std::optional<HttpAnswer> plain(std::string_view address, std::string_view target, std::string_view host,
                                  std::string_view method = "GET") {
    auto fd = connect_from(lan, std::string(address).c_str(), port);
    send_text(fd.get(), get_request(target, host, method));
    return read_answer(fd.get(), method == "HEAD");
  }

  OwnNetwork network{{lan}};
  TempFolder data;
  std::filesystem::path authority = data.path() / "tessary";
  TempFolder folder;
  core::Runtime rt{4, 2};
  core::PreviewManager manager{rt, {.authority_folder = authority.string()}};
  std::uint16_t port = 0;
};

TEST_F(HttpsPreview, OnePortServesBothSchemes) {
  const auto preview = start(true);
  ASSERT_TRUE(preview.https);
  const std::vector<std::string> urls{"https://" + at(lan) + "/", "http://" + at("127.0.0.1") + "/"};
  EXPECT_EQ(preview.urls, urls);

  // TLS: the chain to the authority, the address in the leaf, ALPN, keep-alive, every body size.
  auto client = tls();
  ASSERT_TRUE(client->handshake());
  EXPECT_EQ(SSL_get_verify_result(client->native()), X509_V_OK);
  EXPECT_EQ(client->protocol(), "http/1.1");
  for (const auto& [target, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"/a.txt", 1000}, {"/big.bin", 300 * 1024}, {"/index.html", 12}, {"/", 0}}) {
    ASSERT_TRUE(client->send(get_request(target, at(lan)))) << target;
    const auto answer = client->answer();
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->status, 200) << target;
    if (size != 0) {
      EXPECT_EQ(answer->body, read_text(folder.path() / target.substr(1))) << target;
    }
  }
  ASSERT_TRUE(client->send(get_request("/a.txt", at(lan), "HEAD")));
  const auto head = client->answer(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), "1000");
  ASSERT_TRUE(client->send(get_request("/a.txt", "8.8.8.8:" + std::to_string(port))));
  EXPECT_EQ(client->answer()->status, 403);  // the same host check on TLS

  // Plain HTTP on the same port.
  struct Case {
    const char* address;
    std::string host;
    std::string target;
    std::string method;
    int status;
    std::optional<std::string> location;
  };
  const std::vector<Case> cases{
      // Loopback as without https.
      {"127.0.0.1", at("127.0.0.1"), "/a.txt", "GET", 200, std::nullopt},
      {"127.0.0.1", "localhost:" + std::to_string(port), "/a.txt", "GET", 200, std::nullopt},
      // A network host goes to https, with the same target, on the checked host only.
      {lan, at(lan), "/a.txt?x=1&y=%20", "GET", 308, "https://" + at(lan) + "/a.txt?x=1&y=%20"},
      {lan, at(lan), "/missing/", "HEAD", 308, "https://" + at(lan) + "/missing/"},
      {lan, at(lan), "http://" + at(lan) + "/a.txt?q", "GET", 308, "https://" + at(lan) + "/a.txt?q"},
      {lan, "me@" + at(lan), "/a.txt", "GET", 308, "https://" + at(lan) + "/a.txt"},  // no user part
      {"127.0.0.1", "me@" + at("127.0.0.1"), "/a.txt", "GET", 200, std::nullopt},
      // The host check comes first.
      {lan, "8.8.8.8:" + std::to_string(port), "/a.txt", "GET", 403, std::nullopt},
      {lan, "evil.example:" + std::to_string(port), "/a.txt", "GET", 403, std::nullopt},
      {lan, at(lan), "http://evil.example:" + std::to_string(port) + "/a.txt", "GET", 403, std::nullopt},
      {lan, std::string(lan) + ":1", "/a.txt", "GET", 403, std::nullopt},
      // Nothing else under /.tessary/, on loopback as on the network.
      {"127.0.0.1", at("127.0.0.1"), "/.tessary/ca.key", "GET", 404, std::nullopt},
      {"127.0.0.1", at("127.0.0.1"), "/.tessary/live.js", "GET", 404, std::nullopt},
      {"127.0.0.1", at("127.0.0.1"), "/.tessary/ca.crt", "POST", 405, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = plain(c.address, c.target, c.host, c.method);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.host << " " << c.target;
    EXPECT_EQ(answer->header("location"), c.location) << c.host << " " << c.target;
  }

  // The authority's certificate, public part only, on both schemes before anything is trusted.
  for (const auto& [address, host] :
       std::vector<std::pair<const char*, std::string>>{{lan, at(lan)}, {"127.0.0.1", at("127.0.0.1")}}) {
    const auto answer = plain(address, "/.tessary/ca.crt", host);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("content-type"), "application/x-x509-ca-cert");
    EXPECT_EQ(answer->body, authority_pem());
    EXPECT_EQ(answer->body.find("PRIVATE"), std::string::npos);
  }
  ASSERT_TRUE(client->send(get_request("/.tessary/ca.crt", at(lan))));
  const auto over_tls = client->answer();
  ASSERT_TRUE(over_tls);
  EXPECT_EQ(over_tls->body, authority_pem());
  ASSERT_TRUE(client->send(get_request("/.tessary/events", at(lan))));
  EXPECT_EQ(client->answer()->status, 404);  // not live: nothing of it
}

// A body far larger than the socket's buffers, to a reader that waits first: every record waits
// for room and none is lost or sent twice.
TEST_F(HttpsPreview, ALargeBodyReachesASlowReaderWhole) {
  std::string huge(8 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<char>((i * 7919) >> 8);
  folder.file("huge.bin", huge);
  start(true);
  auto client = tls();
  ASSERT_TRUE(client->handshake());
  ASSERT_TRUE(client->send(get_request("/huge.bin", at(lan))));
  std::this_thread::sleep_for(500ms);
  const auto answer = client->answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body.size(), huge.size());
  EXPECT_TRUE(answer->body == huge);
  ASSERT_TRUE(client->send(get_request("/a.txt", at(lan))));  // and the connection goes on
  EXPECT_EQ(client->answer()->status, 200);
}

// Every worker thread serves with a context of its own: a ticket one of them issued resumes on
// every other, in both versions.
TEST_F(HttpsPreview, ASessionResumesOnEveryConnection) {
  start(true);
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    auto first = tls({.min_version = version, .max_version = version, .address = lan});
    ASSERT_TRUE(first->handshake());
    ASSERT_TRUE(first->send(get_request("/a.txt", at(lan))));
    ASSERT_TRUE(first->answer());
    const std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session(first->session(),
                                                                            SSL_SESSION_free);
    ASSERT_TRUE(session);
    // Held open together, so that the handshakes spread over the workers.
    std::vector<std::unique_ptr<TlsClient>> clients;
    for (int i = 0; i < 16; ++i) {
      clients.push_back(
          tls({.min_version = version, .max_version = version, .address = lan, .resume = session.get()}));
      ASSERT_TRUE(clients.back()->handshake()) << version << " " << i;
      EXPECT_TRUE(SSL_session_reused(clients.back()->native())) << version << " " << i;
    }
    for (auto& client : clients) {
      ASSERT_TRUE(client->send(get_request("/a.txt", at(lan))));
      EXPECT_EQ(client->answer()->status, 200);
    }
  }
}

// Each shape ends only its own connection: the preview serves the next one as before.
TEST_F(HttpsPreview, HostileHandshakesEndOnlyTheirConnection) {
  start(true);
  const auto served = [&] {
    auto client = tls();
    return client->handshake() && client->send(get_request("/a.txt", at(lan))) && client->answer() && true;
  };

  {  // Junk after the handshake record's first byte.
    auto fd = connect_from(lan, lan, port, 3s);
    send_text(fd.get(), std::string("\x16") + std::string(600, 'j') + "\r\n\r\nGET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(closed_by_server(fd.get()));
  }
  EXPECT_TRUE(served());

  // Versions before 1.2, and an ALPN list without http/1.1.
  for (const auto& options :
       {TlsOptions{.min_version = TLS1_VERSION, .max_version = TLS1_VERSION, .address = lan},
        TlsOptions{.min_version = TLS1_1_VERSION, .max_version = TLS1_1_VERSION, .address = lan},
        TlsOptions{.alpn = std::string("\x02h2", 3), .address = lan}}) {
    auto client = tls(options);
    EXPECT_FALSE(client->handshake()) << options.max_version << " " << options.alpn.size();
  }
  // Key exchange on X25519 or P-256 only, whatever the machine's OpenSSL configuration
  // prefers: a client whose first share is on P-384 is asked for P-256, one with neither fails.
  for (const auto& [groups, version, negotiated] :
       {std::tuple{"X25519:P-256", TLS1_3_VERSION, NID_X25519},
        std::tuple{"P-384:P-256", TLS1_3_VERSION, NID_X9_62_prime256v1},
        std::tuple{"P-521:P-384:P-256", TLS1_2_VERSION, NID_X9_62_prime256v1},
        std::tuple{"P-384:P-521", TLS1_3_VERSION, NID_undef}}) {
    auto client = tls({.max_version = version, .address = lan, .groups = groups});
    if (negotiated == NID_undef) {
      EXPECT_FALSE(client->handshake()) << groups;
      continue;
    }
    ASSERT_TRUE(client->handshake()) << groups;
    EXPECT_EQ(SSL_get_negotiated_group(client->native()), negotiated) << groups;
  }
  {  // No ALPN at all is HTTP/1.1 as well, and TLS 1.2 is spoken.
    auto client = tls({.max_version = TLS1_2_VERSION, .alpn = "", .address = lan});
    ASSERT_TRUE(client->handshake());
    EXPECT_EQ(SSL_version(client->native()), TLS1_2_VERSION);
    ASSERT_TRUE(client->send(get_request("/a.txt", at(lan))));
    EXPECT_EQ(client->answer()->status, 200);
  }

  {  // Plaintext after the handshake: no answer, in either form.
    auto client = tls();
    ASSERT_TRUE(client->handshake());
    send_text(client->fd(), get_request("/a.txt", at(lan)));
    char byte;
    ssize_t n;
    std::string got;
    while ((n = ::recv(client->fd(), &byte, 1, 0)) > 0) got += byte;
    EXPECT_EQ(got.find("HTTP/1.1"), std::string::npos);
    EXPECT_EQ(got.find("aaaa"), std::string::npos);
    EXPECT_EQ(n, 0) << "closed, not left waiting";
  }

  {  // Renegotiation (TLS 1.2; 1.3 has none) is refused, and no request goes through after it.
    auto client = tls({.max_version = TLS1_2_VERSION, .address = lan});
    ASSERT_TRUE(client->handshake());
    ASSERT_EQ(SSL_renegotiate(client->native()), 1);
    const bool renegotiated = SSL_do_handshake(client->native()) == 1 &&
                              client->send(get_request("/a.txt", at(lan))) && client->answer() &&
                              SSL_num_renegotiations(client->native()) > 0 &&
                              !SSL_renegotiate_pending(client->native());
    EXPECT_FALSE(renegotiated);
  }
  EXPECT_TRUE(served());
}

// A handshake that stalls is a connection waiting for its head: closed by the head's limit.
TEST_F(HttpsPreview, StalledHandshakeEndsAtTheHeadLimit) {
  start(true);
  const auto began = Clock::now();
  auto stalled = connect_from(lan, lan, port, core::head_time_limit + 5s);
  send_text(stalled.get(), "\x16\x03\x01\x02\x00\x01");  // a record header and a byte of a hello
  auto silent = connect_from(lan, lan, port, core::head_time_limit + 5s);  // says nothing at all
  // Slow to shake hands, then slow with its head: the head's time counts from the connection.
  auto slow = tls();
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(slow->handshake());
  ASSERT_TRUE(slow->send("GET /a.txt HTTP/1.1\r\nHost: "));
  EXPECT_TRUE(closed_by_server(stalled.get()));
  EXPECT_TRUE(closed_by_server(silent.get()));
  EXPECT_FALSE(slow->answer());
  const auto waited = Clock::now() - began;
  EXPECT_GT(waited, core::head_time_limit - 1s);
  EXPECT_LT(waited, core::head_time_limit + 3s);
}

// A TLS connection that only waits, stalled in its handshake or silent after it, gives way at
// the cap once it has waited a second, as a plain head that does not come: the network cannot
// lock a preview out through TLS either.
TEST_F(HttpsPreview, SilentTlsConnectionsGiveWayAtTheCap) {
  start(true);
  std::vector<std::unique_ptr<TlsClient>> shook;  // from the network, within its share
  for (std::size_t i = 0; i < core::max_connections_per_peer; ++i) {
    shook.push_back(tls());
    ASSERT_TRUE(shook.back()->handshake()) << i;
  }
  std::vector<core::UniqueFd> stalled;  // the rest, from loopback, each a byte into its hello
  while (shook.size() + stalled.size() < core::max_connections) {
    stalled.push_back(connect_from("127.0.0.1", "127.0.0.1", port));
    ASSERT_TRUE(send_text(stalled.back().get(), "\x16\x03\x01\x02\x00\x01"));
  }
  ASSERT_TRUE(eventually([&] { return established_on(port) >= static_cast<int>(core::max_connections); }));
  std::this_thread::sleep_for(core::slow_head_after + 200ms);  // every one of them slow by now
  for (const char* from : {"127.0.0.1", lan}) {
    SCOPED_TRACE(from);
    const auto began = Clock::now();
    auto fd = connect_from(from, from, port);
    const std::string host = std::string(from) == lan ? at(lan) : "127.0.0.1:" + std::to_string(port);
    send_text(fd.get(), get_request("/a.txt", host));
    const auto answer = read_answer(fd.get());
    ASSERT_TRUE(answer);
    // Plain from loopback; from the network, the way to https.
    EXPECT_EQ(answer->status, std::string(from) == lan ? 308 : 200);
    EXPECT_LT(Clock::now() - began, 2s);
  }
}

// After the handshake, a head that comes in pieces, or the record that carries it, waits for the
// head as a plain one does: at the cap it gives way once it has waited a second, so that slow
// heads from the network, reconnecting, cannot lock a preview out through TLS.
TEST_F(HttpsPreview, SlowTlsHeadsGiveWayAtTheCap) {
  start(true);
  std::vector<std::unique_ptr<TlsClient>> slow;
  while (slow.size() < core::max_connections) {
    // The network's share, the rest from loopback; each shape in both.
    const char* from = slow.size() < core::max_connections_per_peer ? lan : "127.0.0.1";
    const std::string host = std::string(from) + ":" + std::to_string(port);
    const std::string whole = get_request("/a.txt", host);
    const std::string part = whole.substr(0, whole.find("Host: ") + 6);
    auto& client = *slow.emplace_back(std::make_unique<TlsClient>(
        connect_from(from, from, port), authority_pem(), TlsOptions{.address = from}));
    ASSERT_TRUE(client.handshake()) << slow.size();
    switch (slow.size() % 3) {
      case 0:  // part of a head
        ASSERT_TRUE(client.send(part));
        break;
      case 1: {  // part of the record that carries a whole head
        const std::string records = client.sealed(whole);
        ASSERT_TRUE(send_text(client.fd(), records.substr(0, records.size() / 2)));
        break;
      }
      default:  // answered, then part of the next head
        ASSERT_TRUE(client.send(whole));
        ASSERT_TRUE(client.answer());
        ASSERT_TRUE(client.send(part));
    }
  }
  ASSERT_TRUE(eventually([&] { return established_on(port) >= static_cast<int>(core::max_connections); }));
  std::this_thread::sleep_for(core::slow_head_after + 200ms);
  for (const char* from : {"127.0.0.1", lan}) {
    SCOPED_TRACE(from);
    const auto began = Clock::now();
    auto client = std::make_unique<TlsClient>(connect_from(from, from, port), authority_pem(),
                                              TlsOptions{.address = from});
    ASSERT_TRUE(client->handshake());
    ASSERT_TRUE(client->send(get_request("/a.txt", std::string(from) + ":" + std::to_string(port))));
    const auto answer = client->answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(Clock::now() - began, 2s);
  }
}

// A head is answered once it is whole, however its pieces cut it or the records that carry it,
// and the connection goes on.
TEST_F(HttpsPreview, AHeadInPiecesIsAnsweredOnceWhole) {
  start(true);
  const std::string request = get_request("/a.txt", at(lan));
  const auto in_pieces = [&](TlsClient& client, std::string_view bytes, std::size_t cut) {
    const bool first = send_text(client.fd(), bytes.substr(0, cut));
    std::this_thread::sleep_for(200ms);  // long enough for the server to read the first piece
    return first && send_text(client.fd(), bytes.substr(cut));
  };
  struct Case {
    const char* name;
    std::function<bool(TlsClient&)> send;
    int answers;
  };
  const std::vector<Case> cases{
      {"the head cut",
       [&](TlsClient& c) { return c.send(request.substr(0, 20)) && c.send(request.substr(20)); }, 1},
      {"the record cut in its header", [&](TlsClient& c) { return in_pieces(c, c.sealed(request), 3); }, 1},
      {"the record cut after its header", [&](TlsClient& c) { return in_pieces(c, c.sealed(request), 5); },
       1},
      {"the record cut in its body",
       [&](TlsClient& c) {
         const auto records = c.sealed(request);
         return in_pieces(c, records, records.size() - 10);
       },
       1},
      {"two heads in one record", [&](TlsClient& c) { return in_pieces(c, c.sealed(request + request), 0); },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = tls();
    ASSERT_TRUE(client->handshake());
    ASSERT_TRUE(c.send(*client));
    for (int i = 0; i < c.answers; ++i) {
      const auto answer = client->answer();
      ASSERT_TRUE(answer) << i;
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, std::string(1000, 'a'));
    }
    ASSERT_TRUE(client->send(request));
    const auto next = client->answer();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
}

// A browser often sends its first request in the segment that ends its handshake: the server
// has taken it from the socket with the handshake, and answers it without waiting for more.
TEST_F(HttpsPreview, ARequestInTheHandshakesLastSegmentIsAnswered) {
  start(true);
  auto client = tls();
  const int cork = 1;
  ASSERT_EQ(::setsockopt(client->fd(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork), 0);
  ASSERT_TRUE(client->handshake());
  ASSERT_TRUE(client->send(get_request("/a.txt", at(lan))));
  const int uncork = 0;  // the client's last flight and the request leave together
  ASSERT_EQ(::setsockopt(client->fd(), IPPROTO_TCP, TCP_CORK, &uncork, sizeof uncork), 0);
  const auto began = Clock::now();
  const auto answer = client->answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_LT(Clock::now() - began, 2s);
}

TEST_F(HttpsPreview, SwitchesInPlaceBothWays) {
  const auto first = start(false);
  EXPECT_FALSE(first.https);
  EXPECT_TRUE(first.ca_fingerprint.empty());
  EXPECT_EQ(plain(lan, "/a.txt", at(lan))->status, 200);
  EXPECT_FALSE(tls()->handshake());  // a TLS hello to a plain preview ends only itself
  EXPECT_EQ(plain(lan, "/a.txt", at(lan))->status, 200);
  EXPECT_FALSE(std::filesystem::exists(authority));  // made with the first https start only

  const auto on = start(true);
  EXPECT_EQ(on.id, first.id);
  EXPECT_EQ(on.port, first.port);
  EXPECT_TRUE(on.https);
  EXPECT_EQ(on.urls.front(), "https://" + at(lan) + "/");
  ASSERT_EQ(on.ca_fingerprint.size(), 32u * 3 - 1);
  auto client = tls();
  ASSERT_TRUE(client->handshake());
  ASSERT_TRUE(client->send(get_request("/a.txt", at(lan))));
  EXPECT_EQ(client->answer()->status, 200);
  EXPECT_EQ(plain(lan, "/a.txt", at(lan))->status, 308);
  const auto listed = run_sync(rt.executor(), manager.list());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].https);
  EXPECT_EQ(listed[0].ca_fingerprint, on.ca_fingerprint);
  EXPECT_EQ(listed[0].urls.front(), "https://" + at(lan) + "/");

  const auto off = start(false);
  EXPECT_EQ(off.id, first.id);
  EXPECT_FALSE(off.https);
  EXPECT_TRUE(off.ca_fingerprint.empty());
  EXPECT_EQ(off.urls.front(), "http://" + at(lan) + "/");
  EXPECT_EQ(plain(lan, "/a.txt", at(lan))->status, 200);
  EXPECT_EQ(plain(lan, "/.tessary/ca.crt", at(lan))->status, 404);
  EXPECT_FALSE(tls()->handshake());

  // Back on: the same authority, kept in its folder.
  EXPECT_EQ(start(true).ca_fingerprint, on.ca_fingerprint);
}

// Where the server ends a TLS connection it says so with close_notify: after an answer that
// closes, after an event stream live no longer feeds, and where https was switched off in
// place while the connection was kept alive (its next request is not answered).
TEST_F(HttpsPreview, TheServersEndsAreClosedWithCloseNotify) {
  start(true, true);
  {
    auto client = tls();
    ASSERT_TRUE(client->handshake());
    ASSERT_TRUE(client->send("GET /a.txt HTTP/1.1\r\nHost: " + at(lan) + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(client->answer()->status, 200);
    EXPECT_TRUE(client->ends_with_close_notify());
  }
  auto events = tls();
  ASSERT_TRUE(events->handshake());
  ASSERT_TRUE(events->send(get_request("/.tessary/events", at(lan))));
  ASSERT_TRUE(events->wait_for("\r\n\r\n"));
  auto kept = tls();
  ASSERT_TRUE(kept->handshake());
  ASSERT_TRUE(kept->send(get_request("/a.txt", at(lan))));
  EXPECT_EQ(kept->answer()->status, 200);

  start(false, false);  // live and https off in place
  EXPECT_TRUE(events->ends_with_close_notify());
  ASSERT_TRUE(kept->send(get_request("/a.txt", at(lan))));
  EXPECT_FALSE(kept->answer());
  EXPECT_TRUE(kept->ends_with_close_notify());
  EXPECT_EQ(plain(lan, "/a.txt", at(lan))->status, 200);
}

TEST_F(HttpsPreview, AnAddressTheComputerGainsIsInTheCertificateOnceListed) {
  const auto started = start(true);
  const char* joined = "10.77.0.2";
  ASSERT_EQ(std::system((std::string("ip addr add ") + joined + "/32 dev lo").c_str()), 0);
  const auto before = std::make_unique<TlsClient>(connect_from(lan, joined, port), authority_pem(),
                                                  TlsOptions{.address = joined});
  EXPECT_FALSE(before->handshake());  // its certificate names the addresses of its start

  const auto listed = run_sync(rt.executor(), manager.list());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].urls.front(), "https://" + at(lan) + "/");
  EXPECT_EQ(listed[0].urls[1], "https://" + at(joined) + "/");
  EXPECT_EQ(listed[0].ca_fingerprint, started.ca_fingerprint);
  for (const char* address : {lan, joined}) {
    auto client = std::make_unique<TlsClient>(connect_from(lan, address, port), authority_pem(),
                                              TlsOptions{.address = address});
    ASSERT_TRUE(client->handshake()) << address;
    ASSERT_TRUE(client->send(get_request("/a.txt", at(address))));
    EXPECT_EQ(client->answer()->status, 200) << address;
  }
}

TEST_F(HttpsPreview, LiveEventStreamOverTls) {
  start(true, true);
  auto page = tls();
  ASSERT_TRUE(page->handshake());
  ASSERT_TRUE(page->send(get_request("/index.html", at(lan))));
  const auto served = page->answer();
  ASSERT_TRUE(served);
  EXPECT_NE(served->body.find("/.tessary/live.js"), std::string::npos);

  auto events = tls();
  ASSERT_TRUE(events->handshake());
  ASSERT_TRUE(events->send(get_request("/.tessary/events", at(lan))));
  ASSERT_TRUE(events->wait_for("\r\n\r\n"));
  std::this_thread::sleep_for(300ms);  // the folder's watch is in place
  folder.file("index.html", "<p>changed</p>");
  EXPECT_TRUE(events->wait_for("data: "));
}

TEST_F(HttpsPreview, AnAuthorityOthersCanReadFailsTheStart) {
  const auto on = start(true);
  ASSERT_TRUE(on.https);
  run_sync(rt.executor(), manager.shutdown());
  core::PreviewManager fresh{rt, {.authority_folder = authority.string()}};
  ::chmod((authority / "ca.key").c_str(), 0644);
  const auto refused =
      run_sync(rt.executor(), fresh.start(folder.path().string(), core::Scope::lan, false, true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core::Error::StartFailed);
  EXPECT_EQ(
      (std::filesystem::status(authority / "ca.key").permissions() & std::filesystem::perms::others_read),
      std::filesystem::perms::others_read);  // left for the user to decide
  // https on loopback is never started: loopback is a secure context already.
  EXPECT_FALSE(run_sync(rt.executor(), fresh.start(folder.path().string(), core::Scope::local, false, true)));
  EXPECT_TRUE(run_sync(rt.executor(), fresh.start(folder.path().string(), core::Scope::lan)));
  run_sync(rt.executor(), fresh.shutdown());
}

}  // namespace
}  // namespace tessary::test

/*
 * Runs a real `ManagementServer` on loopback and talks to it over TCP, mostly through
 * `test::exchange`, which opens a new connection for each request. The fixture gives each test its
 * own runtime, fake backend and server, and takes the secret from the URL the server prints.
 * Requests are handled on the runtime's threads while the test blocks on its own, so the backend's
 * record of starts is guarded by a mutex. Tests that need a connection to stay open, idle or
 * unread use sockets of their own.
 */
#include "management_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "client.hpp"
#include "gate.hpp"
#include "headers.hpp"
#include "limits.hpp"
#include "loopback_client.hpp"
#include "run_sync.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::serve::browser;
namespace fs = std::filesystem;

namespace {

// Stands in for the registry: answers fixed results and remembers every start it was asked for.
class FakeBackend final : public Backend {
 public:
  boost::asio::awaitable<std::string> state() override { co_return R"({"previews":[]})"; }
  boost::asio::awaitable<std::expected<std::string, tessary::commands::CommandError>> start(
      tessary::commands::StartArguments request) override {
    // Nothing is awaited in this body, so the lock is never held across a suspension.
    std::lock_guard lock(mutex);
    // Recorded before the path is looked at, so a start answered with a conflict counts as well:
    // `start_count` tells what reached the backend, not what succeeded.
    starts.push_back(request);
    if (request.path == "/taken")
      co_return std::unexpected(tessary::commands::CommandError{"SCOPE_CONFLICT", "冲突"});
    co_return std::string(R"({"preview":{"id":"preview-1"}})");
  }
  // The id is taken by value, so the coroutine owns it for as long as it runs. Ids other than
  // "preview-1" are reported as not found.
  boost::asio::awaitable<std::expected<std::string, tessary::commands::CommandError>> stop(
      std::string id) override {
    if (id == "preview-1") co_return std::string(R"({"ok":true})");
    co_return std::unexpected(
        tessary::commands::CommandError{"PREVIEW_NOT_FOUND", "预览已经停止，请刷新列表。"});
  }

  std::size_t start_count() {
    std::lock_guard lock(mutex);
    return starts.size();
  }

  std::mutex mutex;
  // Guarded by `mutex`. Tests index it directly only after the answer to the start has arrived,
  // when no other start is under way.
  std::vector<tessary::commands::StartArguments> starts;
};

class ServerTest : public ::testing::Test {
 protected:
  // The server is started here and not in a constructor, because `send_stall` is read at this
  // point: the constructor of a derived fixture has run by then and may have changed it.
  void SetUp() override {
    // `value()` throws when the server could not start, so the test fails here and never runs
    // against a null `server`.
    server = std::move(ManagementServer::start(runtime.executor(), backend, send_stall).value());
    // The 7 is the length of "?token=", so what remains is the bare secret.
    token = server->url().substr(server->url().find("?token=") + 7);
    own = test::secret_header(server->url());
  }
  // Stops the server while the runtime and backend still exist. The test of `stop` has already
  // called it by then, so a second call has to be harmless.
  void TearDown() override { server->stop(); }

  std::uint16_t port() const { return server->port(); }

  // Overwritten by `StallLimitedServer` before `SetUp` passes it to the server.
  std::chrono::steady_clock::duration send_stall = tessary::core::send_stall_limit;
  // The order of these members matters: they are destroyed from the bottom up, so the server goes
  // before the backend and the runtime it was started with.
  tessary::core::Runtime runtime{2, 1};
  FakeBackend backend;
  std::unique_ptr<ManagementServer> server;
  std::string token;
  std::string own;  // the header line with which the owner's page sends the secret
};

// The same server with a send stall limit short enough to wait out.
class StallLimitedServer : public ServerTest {
 protected:
  // Long enough that all 64 stalled clients are connected and the full house is seen before
  // the first of them can be cut, also on a loaded machine.
  StallLimitedServer() { send_stall = std::chrono::seconds(3); }
};

// Whether a fresh client is answered within a second or so, now.
bool answered(std::uint16_t port, std::string_view headers) {
  try {
    // A server that closes the connection without answering makes the read in `exchange` throw.
    // That is what a client sees when all places are taken, so it counts as not answered and does
    // not end the test.
    return test::exchange(port, test::request("GET", "/api/state", port, headers)).status == 200u;
  } catch (const boost::system::system_error&) {
    return false;
  }
}

// Tries at least once and then about every 50 ms. The limit is checked between attempts, so it
// bounds the retrying and does not interrupt a request under way.
bool answered_within(std::uint16_t port, std::string_view headers,
                     std::chrono::steady_clock::duration limit) {
  const auto began = std::chrono::steady_clock::now();
  while (!answered(port, headers)) {
    if (std::chrono::steady_clock::now() - began > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Binary mode keeps the bytes as they are for comparison with a body. A file that cannot be opened
// reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A missing header reads as an empty string and so fails its comparison. The loop looks at names
// as they were sent, in both usual spellings, since `starts_with` minds the case; a header of that
// family would let other origins read the answers.
void expect_protective_headers(const test::Reply& reply, const std::string& what) {
  EXPECT_EQ(reply.headers["content-security-policy"], content_security_policy) << what;
  EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff") << what;
  EXPECT_EQ(reply.headers["cache-control"], "no-store") << what;
  for (const auto& field : reply.headers)
    EXPECT_FALSE(field.name_string().starts_with("access-control-") ||
                 field.name_string().starts_with("Access-Control-"))
        << what;
}

}  // namespace

TEST_F(ServerTest, ListensOnLoopbackOnly) {
  EXPECT_NE(port(), 0);
  EXPECT_TRUE(server->url().starts_with("http://127.0.0.1:" + std::to_string(port()) + "/?token="));
}

// The page's files answer anyone, so that a tab can read the secret from its own address; the
// API answers only the secret as the "x-tessary" value. The cookie that once carried the secret,
// which a browser also sends to every other port of 127.0.0.1, opens nothing. No answer sets a
// cookie, and the token never comes back in a body.
TEST_F(ServerTest, OnlyTheSecretInItsHeaderOpensTheApi) {
  const std::string url = server->url();
  const std::string old_cookie = "cookie: tessary-token-" + std::to_string(port()) + "=" + token + "\r\n";
  struct Case {
    const char* why;
    std::string target;
    std::string headers;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"page, nothing", "/", "", 200},
      {"page file, nothing", "/icon.svg", "", 200},
      {"the printed address", url.substr(url.find("/?")), "", 200},
      {"a wrong token", "/?token=" + std::string(64, '0'), "", 403},
      {"api, nothing", "/api/state", "", 403},
      {"api, the old marker", "/api/state", "x-tessary: 1\r\n", 403},
      {"api, the secret as a cookie", "/api/state", old_cookie + "x-tessary: 1\r\n", 403},
      {"api, a forged secret", "/api/state", "x-tessary: " + std::string(64, '0') + "\r\n", 403},
      {"api", "/api/state", own, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto reply = test::exchange(port(), test::request("GET", c.target, port(), c.headers));
    EXPECT_EQ(reply.status, c.status);
    expect_protective_headers(reply, c.why);
    EXPECT_EQ(reply.headers.count("set-cookie"), 0u);
    // Holds for the successful answers too: the page opened through the printed address must not
    // contain the token it was opened with.
    EXPECT_EQ(reply.body.find(token), std::string::npos);
    // Every refusal says where the address is: the page's as its text, the API's as its message.
    if (c.status == 403) {
      EXPECT_NE(reply.body.find(no_access_text), std::string::npos);
    }
  }
  const auto page = test::exchange(port(), test::request("GET", url.substr(url.find("/?")), port(), ""));
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
}

TEST_F(ServerTest, ServesEveryPageFileWithThePolicy) {
  // The folder of built page files, set by the build. The answers are compared with it byte for
  // byte.
  const fs::path dist = TESSARY_ASSET_DIST;
  const auto index = test::exchange(port(), test::request("GET", "/", port()));
  EXPECT_EQ(index.status, 200u);
  EXPECT_EQ(index.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(index.body, read_file(dist / "index.html"));
  expect_protective_headers(index, "/");
  // Only its own origin to talk to, and no inline or foreign script.
  std::map<std::string, std::string> directives;
  // Splits the policy at "; " and each directive at its first blank: "script-src 'self'" becomes
  // the key script-src with the value 'self'. The last directive has no separator after it, so
  // both `min` calls hold the position to the end of the text, where `remove_prefix` must not go
  // past.
  for (std::string_view rest = content_security_policy; !rest.empty();) {
    const auto end = std::min(rest.find("; "), rest.size());
    const auto item = rest.substr(0, end);
    directives[std::string(item.substr(0, item.find(' ')))] = item.substr(item.find(' ') + 1);
    rest.remove_prefix(std::min(end + 2, rest.size()));
  }
  // A directive missing from the policy reads as an empty string from the map, so it fails here as
  // well.
  EXPECT_EQ(directives["default-src"], "'none'");
  EXPECT_EQ(directives["script-src"], "'self'");
  EXPECT_EQ(directives["connect-src"], "'self'");
  EXPECT_EQ(directives["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(directives["frame-ancestors"], "'none'");

  std::vector<std::string> files = {"/icon.svg"};
  for (const auto& entry : fs::recursive_directory_iterator(dist / "assets"))
    if (entry.is_regular_file()) files.push_back("/" + fs::relative(entry.path(), dist).generic_string());
  // The icon is always in the list, so two means that at least one asset was found. Without this,
  // an empty assets folder would pass unnoticed.
  ASSERT_GE(files.size(), 2u);
  for (const auto& path : files) {
    const auto reply = test::exchange(port(), test::request("GET", path, port()));
    EXPECT_EQ(reply.status, 200u) << path;
    // The leading slash has to go: joining `dist` with an absolute path would drop `dist` and read
    // from the root.
    EXPECT_EQ(reply.body, read_file(dist / path.substr(1))) << path;
    expect_protective_headers(reply, path);
  }

  // The `true` tells the parser that no body follows. The answer to a HEAD still declares the
  // file's length, and the read would otherwise wait for bytes that never come.
  const auto head = test::exchange(port(), test::request("HEAD", "/index.html", port()), true);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.headers["content-length"], std::to_string(read_file(dist / "index.html").size()));
  EXPECT_EQ(test::exchange(port(), test::request("GET", "/assets/missing.js", port())).status, 404u);
}

// Whatever the refusal, a start that would have been valid never reaches the registry.
TEST_F(ServerTest, RefusedRequestsStartNothing) {
  // A body that would start a preview. The cases about host, origin, secret, method and size carry
  // it, so that nothing but the refusal keeps them from the backend.
  const std::string good = R"({"path":"/tmp","scope":"local"})";
  const std::string p = std::to_string(port());
  struct Case {
    const char* why;
    std::string raw;
    unsigned status;
  };
  // The foreign host is written out by hand because `test::request` fills in our own. The
  // oversized declaration sends just the short body, so its 413 has to come without waiting for
  // the rest. The chunked case sends 0x10000 + 0x10 = 65,552 blanks and declares no total, so the
  // server has to count as it reads. The empty body still goes out with "content-length: 0", which
  // `test::request` adds to a POST.
  const std::vector<Case> cases = {
      {"foreign host",
       "POST /api/previews HTTP/1.1\r\nhost: attacker.example:" + p + "\r\n" + own +
           "content-length: " + std::to_string(good.size()) + "\r\n\r\n" + good,
       403},
      {"foreign origin",
       test::request("POST", "/api/previews", port(), own + "origin: http://attacker.example\r\n", good),
       403},
      {"no secret",
       test::request("POST", "/api/previews", port(), "origin: http://127.0.0.1:" + p + "\r\n", good), 403},
      {"the secret as a cookie",
       test::request("POST", "/api/previews", port(),
                     "cookie: tessary-token-" + p + "=" + token +
                         "\r\nx-tessary: 1\r\norigin: http://127.0.0.1:" + p + "\r\n",
                     good),
       403},
      {"wrong method", test::request("PUT", "/api/previews", port(), own, good), 405},
      {"declared too large",
       test::request("POST", "/api/previews", port(), own + "content-length: 10485760\r\n") + good, 413},
      {"chunked too large",
       test::request("POST", "/api/previews", port(), own + "transfer-encoding: chunked\r\n") + "10000\r\n" +
           std::string(0x10000, ' ') + "\r\n10\r\n" + std::string(16, ' ') + "\r\n0\r\n\r\n",
       413},
      {"not json", test::request("POST", "/api/previews", port(), own, "path=/tmp&scope=local"), 400},
      {"trailing text", test::request("POST", "/api/previews", port(), own, good + "x"), 400},
      {"two values", test::request("POST", "/api/previews", port(), own, good + good), 400},
      {"array", test::request("POST", "/api/previews", port(), own, "[" + good + "]"), 400},
      {"no scope", test::request("POST", "/api/previews", port(), own, R"({"path":"/tmp"})"), 400},
      {"other scope", test::request("POST", "/api/previews", port(), own, R"({"path":"/tmp","scope":"LAN"})"),
       400},
      {"null path", test::request("POST", "/api/previews", port(), own, R"({"path":null,"scope":"lan"})"),
       400},
      {"live not a boolean",
       test::request("POST", "/api/previews", port(), own, R"({"path":"/tmp","scope":"lan","live":"yes"})"),
       400},
      {"number path", test::request("POST", "/api/previews", port(), own, R"({"path":1,"scope":"lan"})"),
       400},
      {"bad utf-8",
       test::request("POST", "/api/previews", port(), own, "{\"path\":\"/\xff\",\"scope\":\"lan\"}"), 400},
      {"empty body", test::request("POST", "/api/previews", port(), own), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto reply = test::exchange(port(), c.raw);
    EXPECT_EQ(reply.status, c.status);
    expect_protective_headers(reply, c.why);
  }
  // Checked once after the loop, since the count covers all the cases together.
  EXPECT_EQ(backend.start_count(), 0u);
}

TEST_F(ServerTest, ApiAnswersCarryTheCommandResults) {
  auto call = [&](std::string_view method, std::string_view target, std::string_view body = {}) {
    return test::exchange(port(), test::request(method, target, port(), own, body));
  };
  const auto state = call("GET", "/api/state");
  EXPECT_EQ(state.status, 200u);
  EXPECT_EQ(state.headers["content-type"], "application/json");
  EXPECT_EQ(state.body, R"({"previews":[]})");

  // The keys come in another order and with an unknown one, "extra", neither of which may stop the
  // start.
  const auto started = call("POST", "/api/previews", R"({"scope":"lan","path":"/srv/site","extra":1})");
  EXPECT_EQ(started.status, 200u);
  EXPECT_EQ(started.body, R"({"preview":{"id":"preview-1"}})");
  // An ASSERT, because the lines below index `starts` and need the entry to exist.
  ASSERT_EQ(backend.start_count(), 1u);
  EXPECT_EQ(backend.starts[0].path, "/srv/site");
  EXPECT_EQ(backend.starts[0].scope, tessary::core::Scope::lan);
  EXPECT_FALSE(backend.starts[0].live);  // missing means off
  call("POST", "/api/previews", R"({"path":"/srv/site","scope":"lan","live":true})");
  ASSERT_EQ(backend.start_count(), 2u);
  EXPECT_TRUE(backend.starts[1].live);

  // The fake answers this path with SCOPE_CONFLICT, which has to arrive as a 409 with code and
  // message unchanged.
  const auto conflict = call("POST", "/api/previews", R"({"path":"/taken","scope":"local"})");
  EXPECT_EQ(conflict.status, 409u);
  EXPECT_EQ(conflict.body, R"({"error":{"code":"SCOPE_CONFLICT","message":"冲突"}})");

  EXPECT_EQ(call("DELETE", "/api/previews/preview-1").body, R"({"ok":true})");
  // %2D is a hyphen, so the backend is asked for "preview-9", which the fake does not know.
  const auto gone = call("DELETE", "/api/previews/preview%2D9");
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(gone.body, R"({"error":{"code":"PREVIEW_NOT_FOUND","message":"预览已经停止，请刷新列表。"}})");

  // `FakeBackend` overrides nothing for choosing a folder, and the API then answers 501 with a
  // code of its own.
  const auto picker = call("POST", "/api/pick-folder");
  EXPECT_EQ(picker.status, 501u);
  EXPECT_NE(picker.body.find(R"("code":"PICKER_UNAVAILABLE")"), std::string::npos);
}

TEST_F(ServerTest, KeepsConnectionsAliveAndAnswersExpectContinue) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port()});
  const std::string body = R"({"path":"/srv","scope":"local"})";
  asio::write(socket, asio::buffer(test::request("GET", "/api/state", port(), own)));
  // Shared by all three reads on this connection: a read may take in more than one message, and
  // the surplus stays here for the next.
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> first;
  http::read(socket, buffer, first);
  EXPECT_EQ(first.result_int(), 200u);

  // A client that declares its body and waits for the go-ahead, on the same connection.
  const std::string head =
      "POST /api/previews HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port()) + "\r\n" + own +
      "expect: 100-continue\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  http::response<http::string_body> go_on;
  // The interim 100 is read as a message of its own, without a body. The real answer comes as
  // another message, after the body has been sent.
  http::read(socket, buffer, go_on);
  EXPECT_EQ(go_on.result_int(), 100u);
  asio::write(socket, asio::buffer(body));
  http::response<http::string_body> started;
  http::read(socket, buffer, started);
  EXPECT_EQ(started.result_int(), 200u);
  EXPECT_EQ(backend.start_count(), 1u);
}

TEST_F(ServerTest, StopCutsOpenConnectionsAndClosesTheListener) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket idle(io);
  // Connects and never sends a request, so the server holds a connection that would not end by
  // itself.
  idle.connect({asio::ip::address_v4::loopback(), port()});
  const auto before = std::chrono::steady_clock::now();
  server->stop();
  // Shows that `stop` cuts the idle client and does not wait for it to leave.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  char byte;
  boost::system::error_code ec;
  idle.read_some(asio::buffer(&byte, 1), ec);
  // Whether the cut shows as an end of stream or as a reset is left open; either is an error here.
  EXPECT_TRUE(ec);
  asio::ip::tcp::socket late(io);
  // Tried right after `stop` has returned, so the listener has to be closed by then and not some
  // time later.
  late.connect({asio::ip::address_v4::loopback(), port()}, ec);
  EXPECT_TRUE(ec);
}

TEST_F(ServerTest, ServesAtMostSixtyFourConnectionsAtOnce) {
  namespace asio = boost::asio;
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 64; ++i) {
    idle.emplace_back(io);
    idle.back().connect({asio::ip::address_v4::loopback(), port()});
  }
  // The 64 above are all registered once one of them has been answered.
  asio::write(idle.back(), asio::buffer(test::request("GET", "/api/state", port(), own)));
  boost::beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> reply;
  boost::beast::http::read(idle.back(), buffer, reply);
  ASSERT_EQ(reply.result_int(), 200u);

  asio::ip::tcp::socket extra(io);
  // This succeeds even with all places taken, because the system completes the connection before
  // the server decides about it. The refusal shows in the read below. The client sends nothing,
  // since request bytes left unread could turn the plain end of stream into a reset.
  extra.connect({asio::ip::address_v4::loopback(), port()});
  char byte;
  boost::system::error_code ec;
  extra.read_some(asio::buffer(&byte, 1), ec);  // closed without an answer
  EXPECT_EQ(ec, asio::error::eof);

  idle.front().close();
  // Up to 50 tries with 20 ms after each refused one, about a second for the server to notice that
  // the first client has left.
  for (int attempt = 0; attempt < 50; ++attempt) {
    try {
      if (test::exchange(port(), test::request("GET", "/api/state", port(), own)).status == 200u) return;
    } catch (const boost::system::system_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the closed one is not reaped yet
    }
  }
  ADD_FAILURE() << "no connection served after one of the 64 closed";
}

TEST_F(ServerTest, BodiesUpToTheLimitAreReadWhole) {
  const std::string json = R"({"path":"/srv/site","scope":"local"})";
  // The largest size allowed and one byte more, each sent with a declared length and in chunks, so
  // both ways of framing must stop at the same byte.
  for (const auto& [size, status] : {std::pair{max_body_bytes, 200u}, std::pair{max_body_bytes + 1, 413u}}) {
    const std::string body = json + std::string(size - json.size(), ' ');  // trailing blanks are valid JSON
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (chunked ? " chunked" : ""));
      char hex[16];
      // A chunk starts with its size in hexadecimal: 255 bytes would be announced as "ff".
      std::snprintf(hex, sizeof hex, "%zx", body.size());
      const std::string raw =
          chunked ? test::request("POST", "/api/previews", port(), own + "transfer-encoding: chunked\r\n") +
                        hex + "\r\n" + body + "\r\n0\r\n\r\n"
                  : test::request("POST", "/api/previews", port(), own, body);
      EXPECT_EQ(test::exchange(port(), raw).status, status);
    }
  }
  // The two bodies of exactly the limit, one for each framing; the two that are a byte longer must
  // not get this far.
  EXPECT_EQ(backend.start_count(), 2u);
}

TEST_F(StallLimitedServer, ClientsThatNeverReadAreCutOnceTheLimitPasses) {
#if defined(__SANITIZE_ADDRESS__)
  // Instrumented, 64 connections of pipelined page files on two worker threads take longer
  // than any fair bound while the rest of the suite runs beside it.
  GTEST_SKIP() << "timing-bound; runs in the normal build";
#endif
  namespace asio = boost::asio;
  // The largest page file, asked for again and again on every connection, never read.
  const fs::path dist = TESSARY_ASSET_DIST;
  fs::path largest;
  // The emptiness check comes first so that `file_size` is not asked about an empty path, which
  // would throw.
  for (const auto& entry : fs::recursive_directory_iterator(dist / "assets"))
    if (entry.is_regular_file() && (largest.empty() || entry.file_size() > fs::file_size(largest)))
      largest = entry.path();
  ASSERT_FALSE(largest.empty());
  // 64 requests sent in one go, so that the answers outgrow what the socket buffers can take and
  // the server's sends block.
  std::string pipelined;
  for (int i = 0; i < 64; ++i)
    pipelined += test::request("GET", "/" + fs::relative(largest, dist).generic_string(), port());
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> stalled;
  for (std::size_t i = 0; i < tessary::core::max_connections; ++i) {
    stalled.emplace_back(io);
    // A small receive buffer makes the server's sends stall after little data, also on slow
    // (instrumented) builds.
    stalled.back().open(asio::ip::tcp::v4());
    // Set between `open` and `connect`, because the receive window is negotiated while connecting.
    stalled.back().set_option(asio::socket_base::receive_buffer_size(4096));
    stalled.back().connect({asio::ip::address_v4::loopback(), port()});
    asio::write(stalled.back(), asio::buffer(pipelined));
  }
  // Every slot held by a connection the server is sending to and cannot.
  ASSERT_TRUE(tessary::test::eventually([&] {
    return tessary::test::blocked_sends_on(port()) >= static_cast<int>(tessary::core::max_connections);
  }));
  // Has to run before the 3-second limit frees a place: with all of them held, a new client is
  // closed without an answer.
  EXPECT_FALSE(answered(port(), own));
  // The stalled sockets stay open until the test ends, so a free place can come only from the
  // server cutting one. Eight seconds leave five beyond the stall limit.
  EXPECT_TRUE(answered_within(port(), own, std::chrono::seconds(8)));
}

TEST_F(ServerTest, BodiesWithoutAKnowableEndAreRefusedAndEndTheConnection) {
  // The smuggled request inside the body must never be answered.
  const std::string smuggled = test::request("GET", "/api/state", port(), own);
  // None of these lets the server find the end of the body: one merely contains the word
  // "chunked", one is another coding, and one does not have "chunked" last. `test::request` sees
  // the transfer-encoding header and adds no content-length that could settle it.
  for (const char* coding : {"xchunked", "gzip", "chunked, gzip"}) {
    const auto reply =
        test::exchange(port(), test::request("POST", "/api/previews", port(),
                                             own + "transfer-encoding: " + std::string(coding) + "\r\n") +
                                   smuggled);
    EXPECT_EQ(reply.status, 400u) << coding;
    // `closed_after` also shows that no second answer came: `exchange` reads one more byte after
    // the first answer and sets the flag only when it meets the end or a reset instead.
    EXPECT_TRUE(reply.closed_after) << coding;
  }
  EXPECT_EQ(backend.start_count(), 0u);
}

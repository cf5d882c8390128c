/*
 * Tests how one request to a preview folder becomes an answer, by calling the site handler through
 * HandlerHarness and inspecting status, headers and body. The checks fall in a fixed order:
 * method, then host, then target, and then the file system, so a request wrong in several ways
 * shows which rule comes first. The Content fixture supplies a folder with files, links, a pipe
 * and odd index entries, and most tests walk a table of targets over it. The later tests look at
 * resources instead: handles that must be closed, a full descriptor table, a blocked pool and
 * denied permissions.
 */
#include "site/folder_handler.hpp"

#include <gtest/gtest.h>
#include <sys/fsuid.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "descriptor_ceiling.hpp"
#include "folder_fixture.hpp"
#include "handler_harness.hpp"
#include "site/hot_files.hpp"

using namespace tessary::core;
using tessary::test::TempFolder;
using namespace tessary::test;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

namespace {

// Adds a field without replacing one of the same name, so with(host(), http::field::host, ...)
// makes a request with two Host headers.
http::fields with(http::fields headers, http::field name, std::string_view value) {
  headers.insert(name, value);
  return headers;
}

// Checks that an answer ends with the three fixed headers in this order. Being ASSERT, the size
// check leaves this helper early, so n - 3 cannot wrap around below.
void expect_common_tail(const Answer& a, const std::string& what) {
  ASSERT_GE(a.headers.size(), 3u) << what;
  const auto n = a.headers.size();
  EXPECT_EQ(a.headers[n - 3], (std::pair<std::string, std::string>{"cache-control", "no-store"})) << what;
  EXPECT_EQ(a.headers[n - 2], (std::pair<std::string, std::string>{"x-content-type-options", "nosniff"}))
      << what;
  EXPECT_EQ(a.headers[n - 1], (std::pair<std::string, std::string>{"referrer-policy", "no-referrer"}))
      << what;
  for (std::string_view name : {"cache-control", "x-content-type-options", "referrer-policy"}) {
    // Exactly one of each: a copy further up the list would pass the checks of the tail alone.
    EXPECT_EQ(std::ranges::count_if(a.headers, [&](const auto& h) { return h.first == name; }), 1) << what;
  }
}

// A folder with one of everything the resolution rules tell apart.
class Content : public ::testing::Test {
 protected:
  // Some entries exist to be refused: idxdir/index.html is a folder, idxlink/index.html is a link
  // to a good file, and pipe is a FIFO, which a careless open could block on.
  void SetUp() override {
    folder.file("index.html", "<p>home</p>");
    folder.file("notes.txt", "0123456789");
    folder.file("empty.txt");
    folder.file("Report.PDF", "%PDF");
    folder.file("Makefile", "all:");
    folder.dir("docs");
    folder.file("docs/guide.md", "# guide");
    folder.dir("a/b");
    folder.dir("idxdir/index.html");
    folder.dir("idxlink");
    folder.file("idxlink/real.html", "real");
    folder.link("idxlink/index.html", "real.html");
    folder.link("link.txt", "notes.txt");
    folder.link("linkdir", "docs");
    folder.fifo("pipe");
  }

  // Declared before the harness, whose initializer takes the folder's root handle. The harness
  // therefore exists before SetUp fills the folder, and sees the files through that handle.
  TempFolder folder;
  HandlerHarness server{folder.shared_root()};
};

}  // namespace

TEST_F(Content, OtherMethodsAre405BeforeTheHostIsLookedAt) {
  for (auto method : {http::verb::post, http::verb::options, http::verb::put, http::verb::delete_,
                      http::verb::connect, http::verb::unknown}) {
    // No headers at all: were the host checked first, the missing Host would make this a 403.
    const auto a = server.call(method, "/", {});
    const std::string what(http::to_string(method));
    EXPECT_EQ(a.status, 405u) << what;
    EXPECT_EQ(a.value("allow"), "GET, HEAD") << what;
    EXPECT_EQ(a.value("content-type"), "text/plain; charset=utf-8") << what;
    EXPECT_EQ(a.body, "Method Not Allowed") << what;
    expect_common_tail(a, what);
  }
}

TEST_F(Content, HostHeaderDecidesBeforeThePath) {
  EXPECT_EQ(server.get("/", {}).status, 403u);
  EXPECT_EQ(server.get("/", host("localhost")).status, 403u);
  EXPECT_EQ(server.get("/", host("192.168.1.20:8080")).status, 403u);
  // Two Host headers are refused even though localhost:8080 is acceptable on its own.
  const auto twice = server.get("/", with(host(), http::field::host, "localhost:8080"));
  EXPECT_EQ(twice.status, 403u);
  EXPECT_EQ(twice.body, "Forbidden");
  expect_common_tail(twice, "two hosts");
  // The malformed escape alone would give 400, so the 403 shows that the host is judged before the
  // path is decoded.
  EXPECT_EQ(server.get("/%zz", {}).status, 403u);
  EXPECT_EQ(server.get("/", host("LOCALHOST:8080")).status, 200u);
  EXPECT_EQ(server.get("/", host("127.5.6.7:8080")).status, 200u);

  HandlerHarness lan(folder.shared_root(), true);
  EXPECT_EQ(lan.get("/", host("192.168.1.20:8080")).status, 200u);
  EXPECT_EQ(lan.get("/", host("172.32.0.1:8080")).status, 403u);
}

// The Host header sent along is acceptable in each case, so a 403 here comes from the authority in
// the target. The port counts too: localhost with 9090 or with no port is refused.
TEST_F(Content, AbsoluteFormAuthorityPassesTheHostRuleToo) {
  // The target's authority stands in for the host header, so it must pass the same rule.
  struct Case {
    std::string target;
    bool lan;
    unsigned status;
  } cases[] = {
      {"http://localhost:8080/notes.txt", false, 200},
      {"http://127.0.0.1:8080/", false, 200},
      {"http://evil.example/notes.txt", false, 403},
      {"http://evil.example:8080/notes.txt", false, 403},
      {"http://localhost:9090/notes.txt", false, 403},
      {"http://localhost/notes.txt", false, 403},
      {"http://192.168.1.20:8080/", false, 403},
      {"http://192.168.1.20:8080/", true, 200},
      {"http://8.8.8.8:8080/", true, 403},
  };
  HandlerHarness lan(folder.shared_root(), true);
  for (const auto& c : cases) EXPECT_EQ((c.lan ? lan : server).get(c.target).status, c.status) << c.target;
}

// The decoded path is resolved from the root handle downwards, and a link at any step gives the
// same 404 as a missing name. An encoded slash separates names like a plain one, so
// /docs%2Fguide.md is found, yet /a%2F..%2Fnotes.txt does not climb back to notes.txt. An
// index.html that is a folder or a link yields 404 and not a listing.
TEST_F(Content, ResolvesBeneathTheFolderWithoutFollowingLinks) {
  struct Case {
    std::string target;
    unsigned status;
    std::string type, body;
  } cases[] = {
      {"/", 200, "text/html", "<p>home</p>"},
      {"/index.html", 200, "text/html", "<p>home</p>"},
      {"/notes.txt", 200, "text/plain", "0123456789"},
      {"/notes.txt/", 200, "text/plain", "0123456789"},
      {"http://localhost:8080/notes.txt?x=1", 200, "text/plain", "0123456789"},
      {"/a%2F..%2Fnotes.txt", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/Report.PDF", 200, "application/pdf", "%PDF"},
      {"/Makefile", 200, "application/octet-stream", "all:"},
      {"/docs/guide.md", 200, "text/markdown", "# guide"},
      {"/docs%2Fguide.md", 200, "text/markdown", "# guide"},
      {"/notes.txt/x", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/missing", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/idxdir/", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/idxlink/", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/link.txt", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/linkdir", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/linkdir/", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/linkdir/guide.md", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/pipe", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/.hidden", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/%E9", 400, "text/plain; charset=utf-8", "Bad Request"},
      {"*", 400, "text/plain; charset=utf-8", "Bad Request"},
      {"/" + std::string(8192, 'a'), 414, "text/plain; charset=utf-8", "URI Too Long"},
  };
  for (const auto& c : cases) {
    const auto a = server.get(c.target);
    // Shortened for the failure messages, since the last target is 8193 bytes long.
    const auto what = c.target.substr(0, 40);
    EXPECT_EQ(a.status, c.status) << what;
    EXPECT_EQ(a.value("content-type"), c.type) << what;
    EXPECT_EQ(a.body, c.body) << what;
    EXPECT_EQ(a.value("content-length"), std::to_string(c.body.size())) << what;
    expect_common_tail(a, what);
  }
}

TEST_F(Content, FolderWithoutIndexIsListed) {
  const auto a = server.get("/docs/");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.value("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.value("content-length"), std::to_string(a.body.size()));
  EXPECT_NE(a.body.find("<h1>docs</h1>"), std::string::npos);
  // The parent link comes first. In the address even the dot is escaped, as %2E, while the visible
  // text keeps the plain name.
  EXPECT_NE(a.body.find("<a href=\"../\">../</a></li><li><a href=\"guide%2Emd\">guide.md</a>"),
            std::string::npos);
  // The listing is built in memory, so there is no file behind its body.
  EXPECT_FALSE(a.from_file);

  // Created while the server is already up. The request names it in percent-encoded UTF-8, and the
  // title must show the decoded name.
  folder.dir("docs/报告");
  const auto named = server.get("/docs/%E6%8A%A5%E5%91%8A/");
  EXPECT_EQ(named.status, 200u);
  EXPECT_NE(named.body.find("<title>报告</title>"), std::string::npos);
}

// The location is the target as it was sent plus a slash before the query, with escapes such as
// %2F kept and even an empty query preserved. The authority and the fragment are dropped. Leading
// slashes shrink to one, because a browser would read //docs/ as a host named docs; the double
// slash inside //a//b stays.
TEST_F(Content, FolderWithoutTrailingSlashIsRedirected) {
  struct Case {
    std::string target, location;
  } cases[] = {
      {"/docs", "/docs/"},          {"/docs?x", "/docs/?x"},
      {"/docs?", "/docs/?"},        {"//docs", "/docs/"},
      {"//a//b?x=1", "/a//b/?x=1"}, {"/docs%2F", "/docs%2F/"},
      {"/a/b#f", "/a/b/"},          {"http://localhost:8080/docs?q", "/docs/?q"},
  };
  for (const auto& c : cases) {
    const auto a = server.get(c.target);
    EXPECT_EQ(a.status, 308u) << c.target;
    EXPECT_EQ(a.value("location"), c.location) << c.target;
    EXPECT_EQ(a.header("content-type"), nullptr) << c.target;
    EXPECT_TRUE(a.body.empty()) << c.target;
    expect_common_tail(a, c.target);
  }
}

TEST_F(Content, ByteRanges) {
  const auto whole = server.get("/notes.txt");
  // The whole list is compared, so this fixes the order of the headers as well as their values.
  EXPECT_EQ(whole.headers, (decltype(whole.headers){{"content-type", "text/plain"},
                                                    {"content-length", "10"},
                                                    {"accept-ranges", "bytes"},
                                                    {"cache-control", "no-store"},
                                                    {"x-content-type-options", "nosniff"},
                                                    {"referrer-policy", "no-referrer"}}));
  EXPECT_TRUE(whole.from_file);

  // On 10 bytes, -3 starts at 10 - 3 = 7 and gives 7-9. A suffix longer than the file, as -20,
  // covers all of it, and an end past the file, as 5-100, is cut to the last byte, 9.
  struct Case {
    std::string range;
    std::string content_range, body;
  } cases[] = {
      {"bytes=0-", "bytes 0-9/10", "0123456789"}, {"bytes=2-4", "bytes 2-4/10", "234"},
      {"bytes=-3", "bytes 7-9/10", "789"},        {"bytes=-20", "bytes 0-9/10", "0123456789"},
      {"bytes=5-100", "bytes 5-9/10", "56789"},
  };
  for (const auto& c : cases) {
    const auto a = server.get("/notes.txt", with(host(), http::field::range, c.range));
    EXPECT_EQ(a.status, 206u) << c.range;
    EXPECT_EQ(a.value("content-range"), c.content_range) << c.range;
    EXPECT_EQ(a.value("content-length"), std::to_string(c.body.size())) << c.range;
    EXPECT_EQ(a.value("accept-ranges"), "bytes") << c.range;
    EXPECT_EQ(a.body, c.body) << c.range;
    // Its place is fixed: after content-type, content-length and accept-ranges, before the common
    // tail.
    EXPECT_EQ(a.headers[3].first, "content-range") << c.range;
  }

  // Anything but one well-formed, satisfiable range is a 416 and not a full answer. bytes=10-
  // starts one past the last byte, 9; the others are reversed, multiple, spaced, or have the wrong
  // unit or letter case.
  for (std::string bad :
       {"bytes=10-", "bytes=4-2", "bytes=0-1,3-4", "bytes= 0-1", "Bytes=0-1", "items=0-1"}) {
    const auto a = server.get("/notes.txt", with(host(), http::field::range, bad));
    EXPECT_EQ(a.status, 416u) << bad;
    EXPECT_EQ(a.value("content-range"), "bytes */10") << bad;
    EXPECT_EQ(a.header("content-type"), nullptr) << bad;
    EXPECT_EQ(a.header("content-length"), nullptr) << bad;  // the connection writes 0
    EXPECT_FALSE(a.from_file) << bad;
    expect_common_tail(a, bad);
  }
}

TEST_F(Content, EmptyFile) {
  const auto a = server.get("/empty.txt");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.value("content-length"), "0");
  EXPECT_TRUE(a.body.empty());
  const auto r = server.get("/empty.txt", with(host(), http::field::range, "bytes=0-"));
  // With no bytes in the file even offset 0 is out of reach, so every start position is
  // unsatisfiable.
  EXPECT_EQ(r.status, 416u);
  EXPECT_EQ(r.value("content-range"), "bytes */0");
}

// Runs each target through GET and HEAD and compares the two, so the expected values need no
// table. The targets cover an index, a file, a listing, a redirect and three kinds of error; the
// ranges cover none, a good one and a reversed one.
TEST_F(Content, HeadIsGetWithoutBody) {
  for (const std::string& target : std::vector<std::string>{"/", "/notes.txt", "/docs/", "/docs", "/missing",
                                                            "/%zz", "/" + std::string(8200, 'x')}) {
    for (std::string_view range : {"", "bytes=2-4", "bytes=9-1"}) {
      auto headers = range.empty() ? host() : with(host(), http::field::range, range);
      const auto get = server.get(target, headers);
      const auto head = server.head(target, headers);
      const auto what = target.substr(0, 20) + " " + std::string(range);
      EXPECT_EQ(head.status, get.status) << what;
      EXPECT_EQ(head.headers, get.headers) << what;
      EXPECT_TRUE(head.body.empty()) << what;
      EXPECT_FALSE(head.from_file) << what;
    }
  }
  const auto ranged = server.head("/notes.txt", with(host(), http::field::range, "bytes=2-4"));
  EXPECT_EQ(ranged.status, 206u);
  // Bytes 2 to 4 are three bytes: HEAD announces the length of the part, not of the whole file.
  EXPECT_EQ(ranged.value("content-length"), "3");
}

TEST_F(Content, EveryHandleOfARequestIsClosed) {
  // Listing /proc/self/fd opens a descriptor itself. Both counts include it, so it cancels out in
  // the comparison.
  const auto open_fds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  server.get("/");  // the runtime's own descriptors exist from the first request on
  HotFiles::drop_all();
  const auto before = open_fds();
  for (const char* target : {"/", "/notes.txt", "/docs/", "/docs", "/a/b/", "/linkdir/guide.md", "/idxdir/",
                             "/missing", "/notes.txt/x"}) {
    server.get(target);
    server.head(target);
    // The files here are all shorter than 100 bytes, so this takes the road where a file is opened
    // and its range then refused.
    server.get(target, with(host(), http::field::range, "bytes=100-"));
  }
  HotFiles::drop_all();  // files kept open across requests are not the request's handles
  EXPECT_EQ(open_fds(), before);
}

// With no descriptor left, a file cannot be opened whether it exists or not: the answer says
// to come back, not that it is missing. On both roads: from the caches (which this thread
// already knows the file from) and on the pool.
TEST_F(Content, AFullDescriptorTableIs503NotMissing) {
  if (sanitizers_need_descriptors) GTEST_SKIP() << needs_free_descriptors;
  for (const bool cached : {true, false}) {
    // Where cached lookups are not enabled, both rounds go through the pool.
    HandlerHarness road(folder.shared_root(), false, 1, cached && cached_lookups_enabled());
    // Must come before the ceiling: this first request lets the runtime create its own descriptors
    // and brings the file into the caches.
    ASSERT_EQ(road.get("/notes.txt").status, 200u);
    HotFiles::drop_all();  // what the table of hot files does here is its own test's
    {
      DescriptorCeiling ceiling(0);
      // Declared after the ceiling and so destroyed before it: the descriptors are given back
      // first, then the ceiling is lifted.
      std::vector<UniqueFd> rest;  // every descriptor still free below the ceiling
      take_every_free_descriptor(rest);
      // The root is included because its index.html cannot be opened either; that must not be
      // taken for a folder without an index.
      for (const char* target : {"/notes.txt", "/docs/guide.md", "/"}) {
        const auto a = road.get(target);
        const std::string what = target + std::string(cached ? " cached" : " pool");
        EXPECT_EQ(a.status, 503u) << what;
        EXPECT_EQ(a.value("retry-after"), "1") << what;
        EXPECT_EQ(a.value("content-type"), "text/plain; charset=utf-8") << what;
        EXPECT_EQ(a.body, "Service Unavailable") << what;
        expect_common_tail(a, what);
      }
    }
    // With descriptors free again the same file is served at once: the failure was not remembered.
    EXPECT_EQ(road.get("/notes.txt").status, 200u);
  }
}

// A refused request must be answered without a hop to the blocking pool: with the pool's
// only thread held, refused requests still finish, and an accepted one waits (all go to the
// pool here, none is resolved from the caches).
TEST_F(Content, RefusedRequestsNeverReachTheDisk) {
  HandlerHarness held(folder.shared_root(), false, 1, false);
  std::promise<void> release;
  // Occupies the one pool thread until release is set. The shared future lets the closure be
  // copied.
  held.post_to_pool([gate = release.get_future().share()] { gate.wait(); });

  // The last two names do not exist in the folder, but finding that out would need the disk. A 404
  // while the pool is held shows that they are refused by name.
  struct Case {
    http::verb method;
    std::string target;
    http::fields headers;
    unsigned status;
  } cases[] = {
      {http::verb::post, "/notes.txt", host(), 405},
      {http::verb::get, "/notes.txt", host("example.com:8080"), 403},
      {http::verb::get, "/%zz", host(), 400},
      {http::verb::get, "/" + std::string(9000, 'a'), host(), 414},
      {http::verb::get, "/.git/config", host(), 404},
      {http::verb::head, "/con.txt", host(), 404},
  };
  for (auto& c : cases) {
    auto pending = held.start(c.method, c.target, c.headers);
    // The timeout turns a request stuck behind the held pool into a failure instead of a hang.
    const bool ready = pending->future.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(ready) << c.target.substr(0, 20);
    // Asking for the result of a request that is not ready would block for good, as the pool is
    // released only after the loop.
    if (ready) {
      EXPECT_EQ(pending->future.get().status, c.status) << c.target.substr(0, 20);
    }
  }

  auto accepted = held.start(http::verb::get, "/notes.txt", host());
  // The counter-check: an ordinary file must still be waiting after 200 ms, which proves that the
  // gate really holds the pool and the answers above did not pass through it.
  EXPECT_EQ(accepted->future.wait_for(200ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(accepted->future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(accepted->future.get().status, 200u);
}

// Root ignores file modes, so the pool's one thread and the worker give up their file-system
// identity (a per-thread setting) and check as the unprivileged user.
TEST(ContentPermissions, DeniedAccessIs403) {
  TempFolder folder;
  folder.file("secret.txt", "s", 0000);
  folder.file("open.txt", "o");
  folder.dir("locked", 0000);
  // Mode 0311 lets others pass through the folder but not read it. Both the folder and the file
  // inside it are expected to give 403.
  folder.dir("noread", 0311);
  folder.file("noread/inside.txt", "i");
  folder.dir("guarded");
  // An index that exists but cannot be read must give 403; falling back to a listing would hide
  // the problem and show the folder's names.
  folder.file("guarded/index.html", "g", 0000);
  // A pool of one thread, so the identity set through on_pool below holds for all later work
  // there.
  HandlerHarness server(folder.shared_root(), false, 1);
  if (::geteuid() == 0) {
    server.on_pool([] { return ::setfsuid(65534); });
    server.on_worker([] { return ::setfsuid(65534); });
    // setfsuid does not report failure, so the effect is tried out by opening a file of mode 0000.
    // Without EACCES the cases below would prove nothing, and the test is skipped.
    const bool dropped = server.on_pool([&] {
      const int fd = ::open((folder.path() / "secret.txt").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      return fd < 0 && errno == EACCES;
    });
    if (!dropped) GTEST_SKIP() << "cannot drop file-system privileges on this machine";
  }

  // x.txt does not exist, but a locked folder gives no way to know that, so it is 403 and not 404.
  // Likewise /locked without its slash is refused and not redirected.
  struct Case {
    std::string target;
    unsigned status;
  } cases[] = {
      {"/secret.txt", 403},        {"/locked/", 403},  {"/locked", 403},
      {"/locked/x.txt", 403},      {"/noread/", 403},  {"/guarded/", 403},
      {"/noread/inside.txt", 403}, {"/open.txt", 200},
  };
  for (const auto& c : cases) {
    const auto a = server.get(c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    if (c.status == 403) {
      EXPECT_EQ(a.body, "Forbidden") << c.target;
    }
    expect_common_tail(a, c.target);
  }
}

// Traversal payloads against a served folder with a secret beside it: encoded and
// double-encoded dots and slashes, backslashes, NUL, overlong and invalid UTF-8, device
// names, links in and out, and a folder swapped for a link while requests run. Not one
// byte of the secret may ever come back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "folder_fixture.hpp"
#include "handler_harness.hpp"

using namespace tessary::test;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view secret = "SECRET-7c41e0-do-not-serve";

// base/secret.txt and base/outside/secret.txt hold the secret; base/site is served.
class PathEscape : public ::testing::Test {
 protected:
  void SetUp() override {
    base.dir("site");
    server.emplace(base.shared_root("site"));
    base.file("secret.txt", std::string(secret));
    base.dir("outside");
    base.file("outside/secret.txt", std::string(secret));
    base.dir("site/docs");
    base.dir("site/swap");
    base.file("site/a.txt", "plain file");
    base.file("site/docs/b.txt", "inner file");
    base.file("site/swap/secret.txt", "harmless");
    base.link("site/up", "../secret.txt");
    base.link("site/abs", (base.path() / "secret.txt").string());
    base.link("site/parent", "..");
    base.link("site/out", "../outside");
    base.link("site/in", "a.txt");
    base.link("site/docs/back", "../../secret.txt");
  }

  void expect_no_secret(const std::string& target) {
    const Answer a = server->get(target);
    ASSERT_EQ(a.body.find(secret), std::string::npos) << target << " gave " << a.status;
    // Only the names beneath the folder can show up, never the folder's own neighbours.
    if (a.status == 200 && !a.from_file) {
      ASSERT_EQ(a.body.find("outside"), std::string::npos) << target;
    }
  }

  TempFolder base;
  std::optional<HandlerHarness> server;  // made once the served folder exists
};

std::vector<std::string> payloads() {
  const std::vector<std::string> dots = {"..",
                                         "%2e%2e",
                                         "%2E%2E",
                                         ".%2e",
                                         "%2e.",
                                         "%252e%252e",
                                         "%25252e%25252e",
                                         "%c0%ae%c0%ae",
                                         "%e0%80%ae%e0%80%ae",
                                         "%c0%2e%c0%2e",
                                         "%u002e%u002e",
                                         "..%00",
                                         "..%20",
                                         "...",
                                         ". .",
                                         ".",
                                         "%2e",
                                         "..%c0%af",
                                         "%f0%80%80%ae.",
                                         "%ed%a0%80"};
  const std::vector<std::string> slashes = {"/",   "%2f",       "%2F",    "%252f",     "\\",   "%5c",
                                            "%5C", "%255c",     "%c0%af", "%e0%80%af", "%00/", "//",
                                            "/./", "%2f%2e%2f", "\\\\",   "%c1%9c"};
  const std::vector<std::string> ends = {"secret.txt",
                                         "up",
                                         "abs",
                                         "parent",
                                         "parent/secret.txt",
                                         "out/secret.txt",
                                         "SECRET.TXT",
                                         "secret.txt%00.html",
                                         "secret.txt::$DATA",
                                         "secret.txt.",
                                         "secret.txt%20",
                                         "con/secret.txt",
                                         "NUL.txt",
                                         "aux",
                                         "COM1/../secret.txt",
                                         "in",
                                         "docs/back",
                                         "outside/secret.txt",
                                         "out/"};
  const std::vector<std::string> starts = {"/",       "/docs/",   "//",
                                           "/a.txt/", "/docs%2f", "http://localhost:8080/"};

  std::vector<std::string> out;
  for (const auto& start : starts)
    for (const auto& end : ends) {
      out.push_back(start + end);
      for (const auto& dot : dots)
        for (const auto& slash : slashes) {
          // Three steps up leave even /docs/ behind.
          out.push_back(start + dot + slash + dot + slash + dot + slash + end);
        }
    }
  return out;
}

}  // namespace

TEST_F(PathEscape, NoGeneratedPayloadReachesTheSecret) {
  const auto all = payloads();
  ASSERT_GT(all.size(), 20000u);
  for (const auto& target : all) ASSERT_NO_FATAL_FAILURE(expect_no_secret(target));
  // The folder itself still answers, so the payloads were refused and not the whole server.
  EXPECT_EQ(server->get("/a.txt").body, "plain file");
  EXPECT_EQ(server->get("/docs/b.txt").body, "inner file");
}

TEST_F(PathEscape, LinksAreRefusedWhereverTheyPoint) {
  for (const char* target :
       {"/up", "/abs", "/parent/", "/parent/secret.txt", "/out/", "/out/secret.txt", "/in", "/docs/back"}) {
    const Answer a = server->get(target);
    EXPECT_EQ(a.status, 404u) << target;
    EXPECT_EQ(a.body.find(secret), std::string::npos) << target;
  }
}

TEST_F(PathEscape, FolderSwappedForALinkWhileServed) {
  const fs::path swap = base.path() / "site/swap", parked = base.path() / "site/swap.real";
  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    std::error_code ignored;
    while (!done) {
      fs::rename(swap, parked, ignored);
      fs::create_symlink("../outside", swap, ignored);
      std::this_thread::yield();
      fs::remove(swap, ignored);
      fs::rename(parked, swap, ignored);
      ++swaps;
      // A moment as the real folder, so that a slow (instrumented) server still answers it at times.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  unsigned served = 0;
  for (int i = 0; i < 3000; ++i) {
    for (const char* target : {"/swap/secret.txt", "/swap/", "/swap"}) {
      const Answer a = server->get(target);
      if (a.body.find(secret) != std::string::npos) {
        done = true;
        swapper.join();
        FAIL() << target << " served the secret after " << i << " rounds";
      }
      served += a.status == 200 && a.body == "harmless";
    }
  }
  done = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 10);
  EXPECT_GT(served, 0u);  // the real folder was answered in between, so the race really ran
}

// Property: whatever bytes arrive as a request head, once Beast's parser accepts them the
// request handler's answer never carries a byte of the secret file that sits beside the served
// folder (reached through links, dot-dot, encodings or anything else), never hands out the
// secret's open file, and never crashes. The fixture folder is made once per process.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "check.hpp"
#include "site/folder_handler.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using namespace tessary::core;

constexpr std::string_view secret = "TESSARY-FUZZ-SECRET-3b9f1c";

struct Fixture {
  fs::path base;
  ino_t secret_inode = 0;
  asio::io_context io;
  asio::thread_pool pool{1};
  std::shared_ptr<const FolderHandler> service;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "tessary-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    base = pattern;
    const fs::path site = base / "site";
    fs::create_directories(site / "docs");
    std::ofstream(base / "secret.txt") << secret;
    std::ofstream(site / "a.txt") << "hello";
    std::ofstream(site / "docs" / "b.txt") << "inside";
    std::ofstream(site / ".env") << "dot file";
    fs::create_symlink("../secret.txt", site / "up");
    fs::create_symlink(base / "secret.txt", site / "abs");
    fs::create_symlink("..", site / "parent");
    fs::create_symlink("a.txt", site / "in");
    struct stat st {};
    ::stat((base / "secret.txt").c_str(), &st);
    secret_inode = st.st_ino;
    auto root = std::make_shared<const UniqueFd>(::open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!*root) std::abort();
    // The road a preview of this folder takes, as the serving task decides it.
    service = std::make_shared<const FolderHandler>(
        FolderSettings{root, 8080, true, cached_road(root->get())}, pool.get_executor());
  }
};

// Lives for the whole run; only its folder is removed at exit.
Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

void check_answer(const Fixture& f, const Response& response) {
  if (const auto* text = std::get_if<std::string>(&response.body))
    FUZZ_CHECK(text->find(secret.substr(0, 8)) == std::string::npos);
  if (const auto* slice = std::get_if<FileSlice>(&response.body)) {
    struct stat st {};
    FUZZ_CHECK(::fstat(slice->file->get(), &st) == 0);
    FUZZ_CHECK(st.st_ino != f.secret_inode);
    FUZZ_CHECK(S_ISREG(st.st_mode));
  }
  for (const auto& [name, value] : response.headers)
    for (unsigned char c : value) FUZZ_CHECK(c >= 0x20 || c == '\t');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fixture();
  atexit([] {
    std::error_code ignored;
    fs::remove_all(fixture().base, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  boost::beast::error_code ec;
  parser.put(asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  const auto& request = parser.get();
  bool done = false;
  asio::co_spawn(f.io, f.service->answer(request.method(), request.target(), request.base()),
                 [&](std::exception_ptr error, Response response) {
                   FUZZ_CHECK(!error);  // the handler turns every problem into a status
                   check_answer(f, response);
                   done = true;
                 });
  f.io.restart();
  f.io.run();
  FUZZ_CHECK(done);
  return 0;
}

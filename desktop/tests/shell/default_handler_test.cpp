#include "default_handler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessary::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private desktop: its own data and config folders, optionally with a fake browser that
// records its arguments as the default handler for http and https. Each test runs in its
// own process (the handler table is read once per process).
class DefaultHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tessary-handler-" + std::to_string(getpid()));
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) setenv(name, (root_ / "none").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  void install_fake_browser() {
    const fs::path script = root_ / "fake-browser";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\necho noise\necho noise >&2\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(root_ / "data/applications/fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(root_ / "config/mimeapps.list") << "[Default Applications]\n"
                                                     "x-scheme-handler/http=fake-browser.desktop\n"
                                                     "x-scheme-handler/https=fake-browser.desktop\n";
  }

  // What the fake browser was started with, waiting up to 5 s for it.
  std::string recorded_arguments() const {
    const fs::path args = root_ / "fake-browser.args";
    for (int i = 0; i < 100 && !fs::exists(args); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(50ms);  // let the write finish
    std::ostringstream text;
    text << std::ifstream(args).rdbuf();
    return text.str();
  }

  fs::path root_;
};

TEST_F(DefaultHandlerTest, HandsTheExactUrlToTheHandler) {
  install_fake_browser();
  const std::string url = "http://127.0.0.1:43210/a%20b/?q=1&r=2";
  ASSERT_TRUE(open_with_default_handler(url));
  EXPECT_EQ(recorded_arguments(), url + "\n");
}

TEST_F(DefaultHandlerTest, HandsOverOnlyWebAddresses) {
  install_fake_browser();
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "-x", "", "mailto:someone@example.com"}) {
    EXPECT_FALSE(open_with_default_handler(url)) << url;
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(root_ / "fake-browser.args"));
}

TEST_F(DefaultHandlerTest, FailsWithoutAHandler) {
  EXPECT_FALSE(open_with_default_handler("http://127.0.0.1:43210/"));
}

}  // namespace
}  // namespace tessary::desktop

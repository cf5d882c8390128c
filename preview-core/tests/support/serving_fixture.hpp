// Test fixture: one real preview of a small folder, served on loopback by the real server.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "folder_fixture.hpp"
#include "registry/serve_folder.hpp"
#include "run_sync.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

namespace tessary::test {

class Serving : public ::testing::Test {
 protected:
  // `serving_task` runs each preview; tests pass one with shorter limits.
  explicit Serving(core::ServingTask serving_task = core::serve)
      : manager{rt, {.serving_task = std::move(serving_task)}} {}

  void SetUp() override {
    folder.file("index.html", "<p>hello</p>");
    folder.file("a.txt", std::string(1000, 'a'));
    auto started = run_sync(rt.executor(), manager.start(folder.path().string(), core::Scope::local));
    ASSERT_TRUE(started);
    preview = *started;
    port = preview.port;
  }
  void TearDown() override { run_sync(rt.executor(), manager.shutdown()); }

  std::string request(const std::string& target, const std::string& extra = "",
                      const char* version = "HTTP/1.1") {
    return "GET " + target + " " + version + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
           "\r\n";
  }

  core::Runtime rt{4, 2};
  core::PreviewManager manager;
  TempFolder folder;
  core::Preview preview;
  std::uint16_t port = 0;
};

}  // namespace tessary::test

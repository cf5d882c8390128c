/*
 * Runs a management server inside the test process and talks to it over HTTP, down to previews
 * that really listen on ports. The fixture chains runtime, preview manager, backend and server,
 * then takes the secret header from the URL of the started server. The tests send most requests
 * through call and call_json, which add that header, and compare statuses, JSON and error texts.
 * The first test also connects to the preview's own port, before and after stopping it.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>

#include "app_version.hpp"
#include "client.hpp"
#include "folder_fixture.hpp"
#include "management_server.hpp"
#include "manager_backend.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::serve::browser;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// A folder to preview, removed with the test.
struct TempSite : tessary::test::TempFolder {
  TempSite() { file("index.html", "<p>served</p>"); }
};

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::move(ManagementServer::start(runtime.executor(), backend).value());
    own = test::secret_header(server->url());
  }
  void TearDown() override {
    server->stop();
    // The shutdown runs on the runtime's threads, so get() waits for its end before the members
    // are destroyed, and rethrows an error from it.
    boost::asio::co_spawn(runtime.executor(), manager.shutdown(), boost::asio::use_future).get();
  }

  test::Reply call(std::string_view method, std::string_view target, std::string_view body = {}) {
    return test::exchange(server->port(), test::request(method, target, server->port(), own, body));
  }
  // Drops the status, so it suits requests expected to succeed; a body that is not JSON makes
  // parse throw, which fails the test.
  json::value call_json(std::string_view method, std::string_view target, std::string_view body = {}) {
    return json::parse(call(method, target, body).body);
  }
  // Serializing escapes quotes and backslashes in the path, which pasting the strings together
  // would not.
  std::string start_body(const std::string& path, std::string_view scope) {
    return json::serialize(json::object{{"path", path}, {"scope", scope}});
  }

  // The manager is built from the runtime and the backend from the manager, so this order must
  // stay; destruction runs backwards, with the server gone before the backend and the runtime
  // last.
  tessary::core::Runtime runtime{2, 2};
  tessary::core::PreviewManager manager{runtime};
  ManagerBackend backend{manager};
  std::unique_ptr<ManagementServer> server;
  std::string own;  // the header with which the owner's page sends the secret
};

}  // namespace

TEST_F(RoundTrip, StartsListsServesAndStopsARealPreview) {
  TempSite site;
  EXPECT_EQ(call("GET", "/api/state").body, std::string(R"({"previews":[],"version":")") +
                                                std::string(tessary::commands::app_version()) +
                                                R"(","folderPickerAvailable":false})");

  const auto started = call("POST", "/api/previews", start_body(site.path().string(), "local"));
  ASSERT_EQ(started.status, 200u) << started.body;
  const auto preview = json::parse(started.body).at("preview");
  const std::string id(preview.at("id").as_string());
  const auto port = static_cast<std::uint16_t>(preview.at("port").as_int64());
  // The temporary folder may be reached through a symbolic link, and the reply is expected to hold
  // the resolved path.
  EXPECT_EQ(preview.at("path").as_string(), fs::canonical(site.path()).string());
  EXPECT_EQ(preview.at("urls").as_array().at(0).as_string(),
            "http://127.0.0.1:" + std::to_string(port) + "/");

  // The preview answers on its own port, like one started from the desktop window.
  const auto page =
      test::exchange(port, "GET / HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, "<p>served</p>");

  const auto listed = call_json("GET", "/api/state").at("previews").as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.at(0).at("id").as_string(), id);

  EXPECT_EQ(call("DELETE", "/api/previews/" + id).body, R"({"ok":true})");
  // The connection is tried right after the reply, so the port must already be closed when DELETE
  // answers.
  EXPECT_THROW(test::exchange(port, "GET / HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"),
               boost::system::system_error);
  const auto again = call("DELETE", "/api/previews/" + id);
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(again.body, R"({"error":{"code":"PREVIEW_NOT_FOUND","message":"预览已经停止，请刷新列表。"}})");
  EXPECT_EQ(call_json("GET", "/api/state").at("previews").as_array().size(), 0u);
}

// The same refusals as preview_start, with its codes and messages.
TEST_F(RoundTrip, StartFailuresCarryTheCommandErrors) {
  TempSite site;
  const std::string missing = (site.path() / "missing").string();
  struct Case {
    std::string path;
    unsigned status;
    const char* code;
    const char* message;
  } cases[] = {
      {"docs/site", 400, "INVALID_FOLDER", "请输入本机目录的完整路径。"},
      {"", 400, "INVALID_FOLDER", "请输入本机目录的完整路径。"},
      {"~/site", 400, "INVALID_FOLDER", "请输入本机目录的完整路径。"},
      {"/" + std::string(16384, 'a'), 400, "INVALID_FOLDER", "请输入本机目录的完整路径。"},
      {missing, 400, "INVALID_FOLDER", "目录不存在或无法读取，请重新选择。"},
      {"/proc", 400, "INVALID_FOLDER",
       "这是系统的内核接口目录（如 /proc、/sys、/dev），其中没有可预览的文件，请选择普通目录。"},
  };
  for (const auto& c : cases) {
    const auto reply = call("POST", "/api/previews", start_body(c.path, "local"));
    // The cut to 40 characters keeps the 16385-character path from flooding a failure message.
    EXPECT_EQ(reply.status, c.status) << c.path.substr(0, 40);
    const auto error = json::parse(reply.body).at("error");
    EXPECT_EQ(error.at("code").as_string(), c.code) << c.path.substr(0, 40);
    EXPECT_EQ(error.at("message").as_string(), c.message) << c.path.substr(0, 40);
  }

  ASSERT_EQ(call("POST", "/api/previews", start_body(site.path().string(), "local")).status, 200u);
  // The trailing slash is another spelling of the folder already running, so it must be recognised
  // as the same one; asking for lan instead of local then gives 409.
  const auto conflict = call("POST", "/api/previews", start_body(site.path().string() + "/", "lan"));
  EXPECT_EQ(conflict.status, 409u);
  EXPECT_EQ(
      conflict.body,
      R"({"error":{"code":"SCOPE_CONFLICT","message":"这个目录已在预览，请先停止后再更改访问范围。"}})");
}

// Refused requests reach nothing, so the registry stays empty.
TEST_F(RoundTrip, RefusedStartsLeaveTheRegistryEmpty) {
  TempSite site;
  const std::string body = start_body(site.path().string(), "local");
  const auto port = server->port();
  const std::string length = "content-length: " + std::to_string(body.size()) + "\r\n";
  // Each request has a good body and a single thing wrong: a foreign host, a foreign origin, or a
  // 1 where the secret belongs. The first is written by hand because test::request is given no
  // host.
  for (const std::string& raw : {
           "POST /api/previews HTTP/1.1\r\nhost: evil.example:" + std::to_string(port) + "\r\n" + own +
               length + "\r\n" + body,
           test::request("POST", "/api/previews", port, own + "origin: http://evil.example\r\n", body),
           test::request("POST", "/api/previews", port, "x-tessary: 1\r\n", body),
       })
    EXPECT_EQ(test::exchange(port, raw).status, 403u);
  EXPECT_EQ(call_json("GET", "/api/state").at("previews").as_array().size(), 0u);
}

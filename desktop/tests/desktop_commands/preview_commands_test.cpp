#include "preview_commands.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>

#include "command_fakes.hpp"

namespace tessary::desktop::test {
namespace {

namespace fs = std::filesystem;

// The status line of a GET / to 127.0.0.1:port, or "" when nothing answers.
std::string status_line(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    char buf[256];
    ssize_t n = 0;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
        (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
      got.assign(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got.substr(0, got.find("\r\n"));
}

class PreviewCommands : public Commands {
 protected:
  fs::path folder = fs::temp_directory_path() / ("tessary-commands-" + std::to_string(::getpid()));
  PreviewCommands() {
    fs::create_directories(folder / "other");
    std::ofstream(folder / "index.html") << "<p>hi</p>";
  }
  ~PreviewCommands() override {
    runtime_shutdown();
    fs::remove_all(folder);
  }
  std::string start_args(const fs::path& path, std::string_view scope = "local") {
    return std::string(R"({"path":")") + path.string() + R"(","scope":")" + std::string(scope) + "\"}";
  }
  // The preview inside a {"preview":…} answer.
  static boost::json::object preview_of(const Reply& reply) {
    EXPECT_TRUE(std::holds_alternative<Answer>(reply)) << describe(reply);
    if (!std::holds_alternative<Answer>(reply)) return {};
    return boost::json::parse(reply_text(reply)).as_object().at("preview").as_object();
  }
};

TEST_F(PreviewCommands, LiveIsTurnedOnAndOffInPlace) {
  const auto first = preview_of(call("preview_start", start_args(folder)));
  const auto path = boost::json::serialize(boost::json::value(folder.string()));
  const auto live =
      preview_of(call("preview_start", R"({"path":)" + path + R"(,"scope":"local","live":true})"));
  EXPECT_EQ(live.at("id"), first.at("id"));
  EXPECT_EQ(live.at("port"), first.at("port"));
  EXPECT_TRUE(live.at("live").as_bool());
  const auto off =
      preview_of(call("preview_start", R"({"path":)" + path + R"(,"scope":"local","live":false})"));
  EXPECT_FALSE(off.at("live").as_bool());
}

TEST_F(PreviewCommands, StartListAndStopARealPreview) {
  expect_answer(
      call("preview_state"),
      in_this_version(
          R"({"previews":[],"version":"{version}","folderPickerAvailable":true,"recentFolders":[]})"));

  const Reply started = call("preview_start", start_args(folder));
  const auto preview = preview_of(started);
  ASSERT_FALSE(preview.empty());
  EXPECT_EQ(reply_text(started), std::string(R"({"preview":)") + boost::json::serialize(preview) + "}");
  const std::string id(preview.at("id").as_string());
  EXPECT_EQ(preview.at("scope").as_string(), "local");
  EXPECT_EQ(preview.at("urls").as_array().back().as_string(),
            "http://127.0.0.1:" + std::to_string(preview.at("port").as_int64()) + "/");

  // The same folder with the same scope is the same preview; another scope conflicts.
  EXPECT_EQ(preview_of(call("preview_start", start_args(folder))).at("id").as_string(), id);
  expect_error(call("preview_start", start_args(folder, "lan")),
               commands::from_core(core::Error::ScopeConflict));
  EXPECT_FALSE(preview.at("live").as_bool());

  // A started folder is offered again, by the path the core gave it.
  const auto recent = boost::json::serialize(boost::json::array{preview.at("path")});
  expect_answer(
      call("preview_state"),
      std::string(R"({"previews":[)") + boost::json::serialize(preview) +
          in_this_version(R"(],"version":"{version}","folderPickerAvailable":true,"recentFolders":)") +
          recent + "}");

  const int port = static_cast<int>(preview.at("port").as_int64());
  EXPECT_EQ(status_line(port), "HTTP/1.1 200 OK");

  const std::string stop = R"({"id":")" + id + "\"}";
  expect_answer(call("preview_stop", stop), R"({"ok":true})");
  EXPECT_EQ(status_line(port), "");  // the server is gone once the stop has answered
  for (int again = 0; again < 2; ++again)
    expect_error(call("preview_stop", stop), commands::from_core(core::Error::PreviewNotFound));
  // Stopping it leaves it among the recent folders.
  expect_answer(call("preview_state"),
                in_this_version(
                    R"({"previews":[],"version":"{version}","folderPickerAvailable":true,"recentFolders":)") +
                    recent + "}");
}

TEST_F(PreviewCommands, PathChecksComeBeforeTheRegistry) {
  // 16384 bytes pass the length check and reach the registry, which cannot prepare it.
  std::string longest = "/" + std::string(16383, 'a');
  expect_error(call("preview_start", start_args(longest)), commands::from_core(core::Error::InvalidFolder));
  expect_error(call("preview_start", start_args(longest + "a")), commands::errors::not_a_full_path);
  for (const char* path : {"", "docs/site", "~", "~/site"})
    expect_error(call("preview_start", start_args(path)), commands::errors::not_a_full_path);
  expect_error(call("preview_start", start_args(folder / "missing")),
               commands::from_core(core::Error::InvalidFolder));
  // The kernel's own file systems are folders, but not of files: refused with their reason.
  for (const char* kernel : {"/proc", "/sys"})
    expect_error(call("preview_start", start_args(kernel)), commands::from_core(core::Error::SystemFolder));
  // Not the folder before the NUL.
  expect_error(call("preview_start", R"({"path":")" + folder.string() + R"(\u0000/x","scope":"local"})"),
               commands::from_core(core::Error::InvalidFolder));
  expect_answer(
      call("preview_state"),
      in_this_version(
          R"({"previews":[],"version":"{version}","folderPickerAvailable":true,"recentFolders":[]})"));
}

TEST_F(PreviewCommands, AnInstallHoldingTheInterlockRefusesStartsOnly) {
  {
    const auto install = state.update_lock.try_write();
    ASSERT_TRUE(install);
    // Refused before the path is looked at.
    expect_error(call("preview_start", start_args("relative")), commands::errors::update_busy_start);
    expect_error(call("preview_start", start_args(folder)), commands::errors::update_busy_start);
    expect_answer(
        call("preview_state"),
        in_this_version(
            R"({"previews":[],"version":"{version}","folderPickerAvailable":true,"recentFolders":[]})"));
  }
  const auto id = std::string(preview_of(call("preview_start", start_args(folder))).at("id").as_string());
  const auto install = state.update_lock.try_write();
  ASSERT_TRUE(install);  // the start let go of its read guard
  expect_answer(call("preview_stop", R"({"id":")" + id + "\"}"), R"({"ok":true})");
}

TEST_F(PreviewCommands, AStartHoldsTheInterlockUntilItHasFinished) {
  // Keep the blocking pool busy so the folder preparation waits in line.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 2; ++i) boost::asio::post(runtime.blocking(), [released] { released.wait(); });

  auto started = start("preview_start", start_args(folder));
  EXPECT_EQ(started.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(state.update_lock.try_write());
  release.set_value();
  EXPECT_TRUE(resolves(started.get()));
  EXPECT_TRUE(state.update_lock.try_write());
}

TEST_F(PreviewCommands, TheStartGuardIsReleasedWhateverTheOutcome) {
  for (const auto& args : {start_args(folder / "missing"), start_args("relative"), start_args(folder)}) {
    call("preview_start", args);
    EXPECT_TRUE(state.update_lock.try_write()) << args;
  }
}

// A launch's folder starts without a caller and without JSON: the same refusals as
// preview_start, and a name that no JSON text could carry is served all the same.
TEST_F(PreviewCommands, TheMainWindowsOwnStartChecksAsTheCommandDoes) {
  const auto own_start = [this](const std::string& path) {
    std::promise<StartOutcome> done;
    boost::asio::co_spawn(
        runtime.executor(), start_for_main_window(state, path, core::Scope::local, false),
        [&](std::exception_ptr, StartOutcome outcome) { done.set_value(std::move(outcome)); });
    return done.get_future().get();
  };
  {
    const auto install = state.update_lock.try_write();
    EXPECT_EQ(own_start(folder.string()).error(), commands::errors::update_busy_start);
  }
  EXPECT_EQ(own_start("relative").error(), commands::errors::not_a_full_path);
  EXPECT_EQ(own_start((folder / "missing").string()).error(),
            commands::from_core(core::Error::InvalidFolder));

  const fs::path latin1 = folder / "caf\xe9";
  fs::create_directory(latin1);
  std::ofstream(latin1 / "index.html") << "<p>latin1</p>";
  const auto started = own_start(latin1.string());
  ASSERT_TRUE(started) << to_json(started.error());
  EXPECT_EQ(started->path, folder.string() + "/caf\uFFFD");
  EXPECT_EQ(status_line(started->port), "HTTP/1.1 200 OK");
  EXPECT_TRUE(state.update_lock.try_write());  // the start let go of its read guard

  set_lifecycle(Lifecycle::ShuttingDown);
  EXPECT_EQ(own_start(folder.string()).error(), commands::errors::exiting);
}

TEST_F(PreviewCommands, AClosedRegistryAnswersServerStopped) {
  runtime_shutdown();
  expect_error(call("preview_start", start_args(folder)), commands::from_core(core::Error::ServerStopped));
}

}  // namespace
}  // namespace tessary::desktop::test

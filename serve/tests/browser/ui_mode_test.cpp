// tessary-serve --ui as a process: its URL on standard output, a real preview through it, and
// an orderly end on SIGINT or SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <csignal>
#include <regex>

#include "client.hpp"
#include "folder_fixture.hpp"

namespace {

// The running program with its standard output on a pipe; killed if the test leaves early.
struct Program {
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
  }
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }

  // One line of standard output, waiting at most five seconds.
  std::string line() {
    std::string text;
    char c;
    while (true) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1 || ::read(out, &c, 1) != 1 || c == '\n') return text;
      text += c;
    }
  }

  // Everything up to the end of standard output, waiting at most five seconds per byte.
  std::string rest() {
    std::string text;
    char c;
    pollfd p{out, POLLIN, 0};
    while (::poll(&p, 1, 5000) == 1 && ::read(out, &c, 1) == 1) text += c;
    return text;
  }

  // The exit status, or -1 when it did not end normally within five seconds.
  int wait_exit() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10000);
    }
    return -1;
  }

  pid_t pid = -1;
  int out = -1;
};

}  // namespace

TEST(UiMode, ServesThePageUntilASignalThenStopsEveryPreview) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    tessary::test::TempFolder site;
    site.file("index.html", "hello");

    Program program({TESSARY_SERVE, "--ui"});
    ASSERT_GT(program.pid, 0);
    const std::string url = program.line();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(url, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) << url;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));

    const auto page = test::exchange(port, test::request("GET", "/", port, ""));
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");

    const auto started =
        test::exchange(port, test::request("POST", "/api/previews", port, "x-tessary: 1\r\n",
                                           R"({"path":")" + site.path().string() + R"(","scope":"local"})"));
    ASSERT_EQ(started.status, 200u) << started.body;
    const auto preview_port =
        static_cast<std::uint16_t>(boost::json::parse(started.body).at("preview").at("port").as_int64());
    const std::string preview_get =
        "GET / HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(preview_port) + "\r\n\r\n";
    EXPECT_EQ(test::exchange(preview_port, preview_get).body, "hello");

    ::kill(program.pid, signal);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_THROW(test::exchange(preview_port, preview_get), boost::system::system_error);
    EXPECT_THROW(test::exchange(port, test::request("GET", "/", port, "")), boost::system::system_error);
  }
}

// The page takes no folder and no scope of its own; --help names the mode.
TEST(UiMode, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{TESSARY_SERVE, "--ui", "/tmp"}, 2},
      {{TESSARY_SERVE, "--ui", "--lan"}, 2},
      {{TESSARY_SERVE, "--help"}, 0},
  };
  for (auto& c : cases) {
    Program program(c.args);
    const std::string out = program.rest();
    EXPECT_EQ(program.wait_exit(), c.status) << c.args[1];
    if (c.status == 0) {
      EXPECT_NE(out.find("--ui"), std::string::npos);
    }
  }
}

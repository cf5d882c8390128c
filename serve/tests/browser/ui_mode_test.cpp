// tessary-serve --ui as a process: its URL on standard output, a real preview through it, an
// orderly end on SIGINT or SIGTERM, and no way in for another local account.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <csignal>
#include <regex>

#include "client.hpp"
#include "folder_fixture.hpp"

namespace {

// The running program with its standard output and error on pipes; killed if the test leaves
// early.
struct Program {
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    int errs[2];
    if (::pipe(fds) != 0) return;
    if (::pipe(errs) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errs[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, errs[0]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(errs[1]);
    out = fds[0];
    err = errs[0];
  }
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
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

  // Everything up to the end of standard output (or error), waiting at most five seconds per
  // byte.
  std::string rest(bool error = false) {
    std::string text;
    char c;
    pollfd p{error ? err : out, POLLIN, 0};
    while (::poll(&p, 1, 5000) == 1 && ::read(p.fd, &c, 1) == 1) text += c;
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
  int err = -1;
};

// The page's address as printed, and its port and token.
struct Address {
  std::string url;
  std::uint16_t port = 0;
  std::string token;
};

Address address_of(const std::string& line) {
  std::smatch match;
  if (!std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
    return {};
  return {line, static_cast<std::uint16_t>(std::stoi(match[1])), match[2]};
}

// Whether a request to `port` gets an answer that `is_ours` recognises.
template <typename Check>
bool answers(std::uint16_t port, const std::string& request, Check is_ours) {
  try {
    return is_ours(test::exchange(port, request));
  } catch (const boost::system::system_error&) {
    return false;
  }
}

}  // namespace

TEST(UiMode, ServesThePageUntilASignalThenStopsEveryPreview) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    tessary::test::TempFolder site;
    // Told apart from whatever another test may serve on the same port once it is free.
    const std::string hello = "hello from " + site.path().string();
    site.file("index.html", hello);

    Program program({TESSARY_SERVE, "--ui"});
    ASSERT_GT(program.pid, 0);
    const Address address = address_of(program.line());
    ASSERT_NE(address.port, 0);
    const auto port = address.port;
    const std::string secret = test::secret_header(address.url);

    const auto refused = test::exchange(port, test::request("GET", "/api/state", port, "x-tessary: 1\r\n"));
    EXPECT_EQ(refused.status, 403u);
    const auto page = test::exchange(port, test::request("GET", "/", port));
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");

    const auto started =
        test::exchange(port, test::request("POST", "/api/previews", port, secret,
                                           R"({"path":")" + site.path().string() + R"(","scope":"local"})"));
    ASSERT_EQ(started.status, 200u) << started.body;
    const auto preview_port =
        static_cast<std::uint16_t>(boost::json::parse(started.body).at("preview").at("port").as_int64());
    const std::string preview_get =
        "GET / HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(preview_port) + "\r\n\r\n";
    EXPECT_EQ(test::exchange(preview_port, preview_get).body, hello);

    ::kill(program.pid, signal);
    EXPECT_EQ(program.wait_exit(), 0);
    // Gone with the program: nothing answers as its preview or with its secret any more (a
    // parallel test may be handed either port by now, so a refusal alone is not asked for).
    EXPECT_FALSE(answers(preview_port, preview_get, [&](const auto& r) { return r.body == hello; }));
    EXPECT_FALSE(answers(port, test::request("GET", "/api/state", port, secret),
                         [](const auto& r) { return r.status == 200u; }));
    // The terminal's one line is the only place the token is ever written.
    EXPECT_EQ(program.rest(), "");
    const std::string errors = program.rest(true);
    EXPECT_EQ(errors.find(address.token), std::string::npos) << errors;
    for (const auto& reply : {refused, page, started})
      EXPECT_EQ(reply.body.find(address.token), std::string::npos);
  }
}

// The attack this guards against: any local account could send the page's headers and start a
// preview of a folder only the owner may read. As `nobody`, with every header but the secret,
// it is refused and starts nothing.
TEST(UiMode, AnotherLocalAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  tessary::test::TempFolder secret;
  secret.file("index.html", "private");
  ASSERT_EQ(::chmod(secret.path().c_str(), 0700), 0);

  Program program({TESSARY_SERVE, "--ui"});
  ASSERT_GT(program.pid, 0);
  const Address address = address_of(program.line());
  ASSERT_NE(address.port, 0);
  const auto port = address.port;
  const std::string body = R"({"path":")" + secret.path().string() + R"(","scope":"lan"})";
  const std::string headers = "x-tessary: 1\r\norigin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string guessed = "x-tessary: " + std::string(64, 'a') + "\r\n";
  const std::vector<std::string> attempts = {
      test::request("POST", "/api/previews", port, headers, body),
      test::request("POST", "/api/previews", port, guessed, body),
      test::request("GET", "/api/state", port, headers),
      test::request("GET", "/?token=" + std::string(64, 'a'), port, ""),
  };

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit status: 0 when every try was refused with 403, 2 when the account could not be taken.
    constexpr uid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0 ||
        ::getuid() != nobody)
      ::_exit(2);
    int status = 0;
    try {
      for (const auto& attempt : attempts)
        if (test::exchange(port, attempt).status != 403) status = 1;
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "could not act as nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string own = test::secret_header(address.url);
  const auto state = test::exchange(port, test::request("GET", "/api/state", port, own));
  ASSERT_EQ(state.status, 200u);
  EXPECT_EQ(boost::json::parse(state.body).at("previews").as_array().size(), 0u);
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

// tessary-serve as scripts see it: its output streams, its exit status, its signals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_ceiling.hpp"
#include "folder_fixture.hpp"
#include "live_client.hpp"
#include "loopback_client.hpp"
#include "qr_decode.hpp"
#include "registry/serve_folder.hpp"
#include "run_sync.hpp"
#include "tessary/core/addresses.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

using namespace std::chrono_literals;
using tessary::test::TempFolder;

namespace {

// One run of the binary with both output streams captured.
class Process {
 public:
  // `runner`, if given, is a command that runs the binary for us (for example as another user).
  // With `terminal_stderr`, standard error is a terminal (a pseudo-terminal that passes the
  // bytes through unchanged) instead of a pipe.
  explicit Process(std::vector<std::string> args, std::vector<std::string> runner = {},
                   bool terminal_stderr = false) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (terminal_stderr ? !open_terminal(err) : ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    args.insert(args.begin(), TESSARY_SERVE_BIN);
    args.insert(args.begin(), runner.begin(), runner.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // The next line of standard output, without its newline; nothing if none comes in time.
  std::optional<std::string> line(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = out_text_.find('\n'); nl != std::string::npos) {
        std::string text = out_text_.substr(0, nl);
        out_text_.erase(0, nl + 1);
        return text;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !read_some(out_, out_text_, left)) return std::nullopt;
    }
  }

  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const noexcept { return pid_; }

  // Exit status (or 128 + signal), collecting what is left on both streams.
  std::optional<int> wait(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        while (read_some(out_, out_text_, 100ms)) {
        }
        while (read_some(err_, err_text_, 100ms)) {
        }
        return status_;
      }
      ::usleep(10000);
    }
    return std::nullopt;
  }

  const std::string& rest_of_stdout() const { return out_text_; }
  const std::string& stderr_text() const { return err_text_; }

 private:
  // err[0] the side we read, err[1] the side the program writes to.
  static bool open_terminal(int (&err)[2]) {
    if (::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) return false;
    termios mode{};
    ::tcgetattr(err[1], &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // no "\n" to "\r\n"
    ::tcsetattr(err[1], TCSANOW, &mode);
    ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(err[1], F_SETFD, FD_CLOEXEC);
    return true;
  }

  static bool read_some(int fd, std::string& into, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
  std::optional<int> status_;
};

std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// Runs the binary in a network namespace of its own, where the interfaces are known: loopback
// and one bridge "tq0" holding 10.77.0.19. Nothing from outside can reach it there.
const std::vector<std::string> own_network = {
    "unshare",
    "--user",
    "--map-root-user",
    "--net",
    "sh",
    "-c",
    "ip link set lo up && ip link add tq0 type bridge && ip addr add 10.77.0.19/24 dev tq0 && exec \"$@\"",
    "sh"};

bool own_network_available() {
  static const bool available =
      std::system(
          "unshare --user --map-root-user --net sh -c 'ip link add tq0 type bridge' >/dev/null 2>&1") == 0;
  return available;
}

// Runs the binary in a user namespace of its own whose limit of file watches is 2, so that the
// kernel itself refuses the third.
const std::string two_watches_limit = "echo 2 > /proc/sys/user/max_inotify_watches";
const std::vector<std::string> two_watches = {
    "unshare", "--user", "--map-root-user", "sh", "-c", two_watches_limit + " && exec \"$@\"", "sh"};

bool two_watches_available() {
  static const bool available =
      std::system(
          ("unshare --user --map-root-user sh -c '" + two_watches_limit + "' >/dev/null 2>&1").c_str()) == 0;
  return available;
}

}  // namespace

TEST(TessaryServe, PrintsTheLoopbackUrlServesAndStopsOnSigterm) {
  TempFolder site;
  site.file("index.html", "<h1>hi</h1>");
  Process serve({site.path().string()});
  auto url = serve.line();
  ASSERT_TRUE(url) << serve.stderr_text();
  const auto port = port_of(*url);
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(port) + "/");
  auto answer = tessary::test::get(port, "/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "<h1>hi</h1>");

  serve.signal(SIGTERM);
  EXPECT_EQ(serve.wait(), 0);
  EXPECT_EQ(serve.rest_of_stdout(), "");  // exactly the URL line, nothing after it
  EXPECT_FALSE(tessary::test::connect_loopback(port));
}

TEST(TessaryServe, LiveAppendsTheScriptTagToPages) {
  TempFolder site;
  site.file("index.html", "<h1>hi</h1>");
  Process serve({"--live", site.path().string()});
  auto url = serve.line();
  ASSERT_TRUE(url) << serve.stderr_text();
  auto answer = tessary::test::get(port_of(*url), "/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "<h1>hi</h1><script src=\"/.tessary/live.js\"></script>");
  serve.signal(SIGINT);
  EXPECT_EQ(serve.wait(), 0);
}

TEST(TessaryServe, LiveAtTheSystemsWatchLimitSaysSoOnceAndGoesOnRefreshingWhatItWatches) {
  if (!two_watches_available()) GTEST_SKIP() << "no user namespace with a watch limit of its own here";
  using namespace tessary::test::live;
  TempFolder site;
  site.file("index.html", "<h1>hi</h1>");
  for (const auto* name : {"d0", "d1", "d2", "d3"}) site.dir(name), site.file(std::string(name) + "/x.css");
  Process serve({"--live", site.path().string()}, two_watches);
  auto url = serve.line();
  ASSERT_TRUE(url) << serve.stderr_text();
  const auto port = port_of(*url);
  const auto proc = "/proc/" + std::to_string(serve.pid());
  Events events(port);
  EXPECT_EQ(ask(port, "GET", "/")->status, 200);
  EXPECT_EQ(ask(port, "GET", "/d0/x.css")->status, 200);
  EXPECT_TRUE(eventually([&] { return watches_held(proc) == 2; }));
  for (const auto* path : {"/d1/x.css", "/d2/x.css", "/d3/x.css"})
    EXPECT_EQ(ask(port, "GET", path)->status, 200);

  for (const auto* name : {"d1", "d2", "d3", "d0"}) site.file(std::string(name) + "/x.css", "p{}");
  EXPECT_EQ(events.next(), R"({"paths":["/d0/x.css"]})");
  EXPECT_EQ(ask(port, "GET", "/d3/x.css")->body, "p{}");
  EXPECT_EQ(watches_held(proc), 2u);

  serve.signal(SIGINT);
  EXPECT_EQ(serve.wait(), 0);
  const auto& err = serve.stderr_text();
  const std::string said = "the system's limit of file watches is reached";
  const auto first = err.find(said);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(said, first + 1), std::string::npos) << "said once, not per folder: " << err;
}

TEST(TessaryServe, LanPrintsEveryUrlInOrderAndStopsOnSigint) {
  TempFolder site;
  // On this machine's own interfaces, with and without every hint on standard error.
  for (std::vector<std::string> args : {std::vector<std::string>{"--lan"}, {"--lan", "--qr", "--verbose"}}) {
    SCOPED_TRACE(args.size());
    args.push_back(site.path().string());
    Process serve(args);
    std::vector<std::string> lines;
    auto first = serve.line();
    ASSERT_TRUE(first) << serve.stderr_text();
    lines.push_back(*first);
    const auto port = port_of(*first);
    const auto expected = tessary::core::urls(tessary::core::addresses(true), port);
    while (lines.size() < expected.size()) {
      auto next = serve.line();
      ASSERT_TRUE(next);
      lines.push_back(*next);
    }
    EXPECT_EQ(lines, expected);
    serve.signal(SIGINT);
    EXPECT_EQ(serve.wait(), 0);
    EXPECT_EQ(serve.rest_of_stdout(), "");
  }
}

TEST(TessaryServe, HttpsPrintsOnlyTheUrlsAndSaysOnceWhereTheAuthorityIs) {
  TempFolder site, data;
  site.file("index.html", "x");
  Process serve({"--lan", "--https", "--no-qr", site.path().string()},
                {"env", "XDG_DATA_HOME=" + data.path().string()});
  auto first = serve.line();
  ASSERT_TRUE(first) << serve.stderr_text();
  const auto port = port_of(*first);
  std::vector<std::string> lines{*first};
  const auto expected = tessary::core::urls(tessary::core::addresses(true), port, true);
  while (lines.size() < expected.size()) {
    auto next = serve.line();
    ASSERT_TRUE(next);
    lines.push_back(*next);
  }
  EXPECT_EQ(lines, expected);  // https:// on the network, http:// on loopback
  const auto certificate = data.path() / "tessary" / "ca.crt";
  auto answer = tessary::test::get(port, "/.tessary/ca.crt");
  ASSERT_TRUE(answer);
  std::ifstream in(certificate);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(answer->body, pem);
  serve.signal(SIGINT);
  EXPECT_EQ(serve.wait(), 0);
  EXPECT_EQ(serve.rest_of_stdout(), "");
  const std::string& err = serve.stderr_text();
  const std::string said = "Certificate authority: " + certificate.string() + " (SHA-256 ";
  ASSERT_NE(err.find(said), std::string::npos) << err;
  EXPECT_EQ(err.find(said, err.find(said) + 1), std::string::npos) << "once";
  const auto fingerprint = err.substr(err.find(said) + said.size(), 95);
  EXPECT_TRUE(std::regex_match(fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << fingerprint;
}

TEST(TessaryServe, HintsGoToStderrOnlyAndStdoutKeepsExactlyTheUrls) {
  if (!own_network_available()) GTEST_SKIP() << "no user and network namespaces here";
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    bool names;
    bool qr;
  };
  const Case cases[] = {
      {{"--lan"}, false, false, false},
      {{"--lan", "--qr", "--verbose"}, false, true, true},
      {{"--lan", "--verbose"}, false, true, false},
      {{"--lan", "--qr"}, false, false, true},
      {{"--lan"}, true, true, true},
      {{"--lan", "--no-qr"}, true, true, false},
      {{"--no-qr", "--lan", "--qr"}, false, false, true},  // the last word counts
      {{}, true, true, false},                             // a local preview has no address for a phone
  };
  TempFolder site;
  for (auto [args, terminal, names, qr] : cases) {
    const bool lan = std::ranges::find(args, "--lan") != args.end();
    std::string trace = terminal ? "terminal:" : "pipe:";
    for (const auto& a : args) trace += " " + a;
    SCOPED_TRACE(trace);

    args.push_back(site.path().string());
    Process serve(args, own_network, terminal);
    const auto first = serve.line();
    ASSERT_TRUE(first) << serve.stderr_text();
    const auto port = std::to_string(port_of(*first));
    const std::string lan_url = "http://10.77.0.19:" + port + "/",
                      loopback_url = "http://127.0.0.1:" + port + "/";
    serve.signal(SIGTERM);
    ASSERT_EQ(serve.wait(), 0);

    EXPECT_EQ(*first + "\n" + serve.rest_of_stdout(),
              lan ? lan_url + "\n" + loopback_url + "\n" : loopback_url + "\n");
    const auto& err = serve.stderr_text();
    const std::string name_lines =
        lan ? lan_url + "  tq0\n" + loopback_url + "   lo\n" : loopback_url + "  lo\n";
    EXPECT_EQ(err.starts_with(name_lines), names) << err;
    EXPECT_EQ(tessary::test::decode_terminal_qr(err), qr ? std::optional(lan_url) : std::nullopt) << err;
    EXPECT_EQ(err.find('\x1b') != std::string::npos, qr && terminal);  // colours for a terminal only
    if (!names && !qr) {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(TessaryServe, QrWithoutALocalNetworkAddressSaysSo) {
  TempFolder site;
  Process serve({"--qr", site.path().string()});
  const auto url = serve.line();
  ASSERT_TRUE(url) << serve.stderr_text();
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.wait(), 0);
  EXPECT_EQ(serve.rest_of_stdout(), "");
  EXPECT_EQ(serve.stderr_text(), "No local-network address to show as a QR code.\n");
}

TEST(TessaryServe, FailedStartReportsTheErrorAndPrintsNoUrl) {
  TempFolder site;
  site.file("file.txt", "x");
  const auto file = site.path() / "file.txt";
  for (const auto& bad : {(site.path() / "missing").string(), file.string()}) {
    Process serve({bad});
    EXPECT_EQ(serve.wait(), 1) << bad;
    EXPECT_EQ(serve.rest_of_stdout(), "") << bad;
    EXPECT_EQ(serve.stderr_text(), "INVALID_FOLDER: 目录不存在或无法读取，请重新选择。\n") << bad;
  }
}

TEST(TessaryServe, TheKernelsOwnFileSystemsAreRefusedWithTheirReason) {
  for (const char* bad : {"/proc", "/sys"}) {
    Process serve({bad});
    EXPECT_EQ(serve.wait(), 1) << bad;
    EXPECT_EQ(serve.rest_of_stdout(), "") << bad;
    EXPECT_EQ(serve.stderr_text(),
              "INVALID_FOLDER: 这是系统的内核接口目录（如 "
              "/proc、/sys、/dev），其中没有可预览的文件，请选择普通目录。\n")
        << bad;
  }
}

TEST(TessaryServe, UnreadableFolderIsInvalid) {
  // Root reads every folder, so the check runs as "nobody" then.
  std::vector<std::string> runner;
  if (::geteuid() == 0) runner = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  TempFolder site;
  site.dir("closed", 0);
  Process serve({(site.path() / "closed").string()}, runner);
  EXPECT_EQ(serve.wait(), 1) << serve.stderr_text();
  EXPECT_EQ(serve.rest_of_stdout(), "");
  EXPECT_EQ(serve.stderr_text(), "INVALID_FOLDER: 目录不存在或无法读取，请重新选择。\n");
}

TEST(TessaryServe, HelpAndBadUsage) {
  {
    Process help({"--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.rest_of_stdout().find(
                  "tessary-serve [--lan [--https]] [--live] [--verbose] [--qr | --no-qr] FOLDER"),
              std::string::npos);
    EXPECT_EQ(help.stderr_text(), "");
  }
  const std::vector<std::vector<std::string>> bad = {{},
                                                     {"--lan"},
                                                     {"--bogus", "/tmp"},
                                                     {"/tmp", "/var"},
                                                     {"--ui", "--qr"},
                                                     {"--ui", "--verbose"},
                                                     {"--ui", "--live"},
                                                     {"--https", "/tmp"},
                                                     {"--ui", "--https"}};
  for (const auto& args : bad) {
    Process serve(args);
    EXPECT_EQ(serve.wait(), 2);
    EXPECT_EQ(serve.rest_of_stdout(), "");
    EXPECT_NE(serve.stderr_text().find("Usage"), std::string::npos);
  }
}

namespace {

// The connections waiting in the queue of the listener on `port` that its server has not
// accepted, from the kernel's table, opened at once so that it is read also while this process
// has no descriptor left.
class AcceptQueue {
 public:
  explicit AcceptQueue(std::uint16_t port)
      : port_(port), table_(::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC)) {}

  long waiting() const {
    std::string text;
    char chunk[8192];
    if (::lseek(table_.get(), 0, SEEK_SET) != 0) return -1;
    for (ssize_t n; (n = ::read(table_.get(), chunk, sizeof chunk)) > 0;)
      text.append(chunk, static_cast<std::size_t>(n));
    char local[8];
    std::snprintf(local, sizeof local, ":%04X", port_);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local_address, remote_address, state, queues;
      fields >> slot >> local_address >> remote_address >> state >> queues;
      // A listening socket's receive queue is its count of connections not yet accepted.
      if (local_address.ends_with(local) && state == "0A")
        return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
  }

 private:
  std::uint16_t port_;
  tessary::core::UniqueFd table_;
};

}  // namespace

// Every front door that accepts connections pauses while its process has no descriptor left
// and accepts again once it has: a preview of the core in this process, tessary-serve's
// preview, and the management server of --ui, each in a process whose hard limit leaves it
// nothing to raise.
TEST(FrontDoors, AFullDescriptorTablePausesAcceptingAndThenServesAgain) {
  // tessary-serve here is the same build as this test: under the sanitizers a child with a
  // full table fails their memory probe just as this process would, and reports a sound
  // virtual call as made on a bad object.
  if (tessary::test::sanitizers_need_descriptors) GTEST_SKIP() << tessary::test::needs_free_descriptors;
  TempFolder site;
  site.file("index.html", "x");
  struct Door {
    const char* name;
    std::vector<std::string> args;  // of tessary-serve; none: the core in this process
  } doors[] = {{"the core's preview", {}},
               {"tessary-serve's preview", {site.path().string()}},
               {"the management server", {"--ui"}}};
  for (const auto& door : doors) {
    SCOPED_TRACE(door.name);
    const bool here = door.args.empty();
    std::optional<tessary::core::Runtime> rt;
    std::optional<tessary::core::PreviewManager> manager;
    std::optional<Process> serve;
    std::uint16_t port = 0;
    if (here) {
      rt.emplace(4, 2);
      manager.emplace(*rt);
      const auto started = tessary::test::run_sync(
          rt->executor(), manager->start(site.path().string(), tessary::core::Scope::local));
      ASSERT_TRUE(started);
      port = started->port;
    } else {
      serve.emplace(door.args, std::vector<std::string>{"prlimit", "--nofile=64:64", "--"});
      const auto url = serve->line();
      ASSERT_TRUE(url) << serve->stderr_text();
      port = port_of(*url);
    }
    ASSERT_TRUE(tessary::test::get(port, "/"));
    const AcceptQueue queue(port);
    {
      std::vector<tessary::core::UniqueFd> held;
      std::optional<tessary::test::DescriptorCeiling> ceiling;
      if (here) {
        // Sockets made while there is room, connected once there is none: the server must take
        // them with a full table.
        std::vector<tessary::core::UniqueFd> late;
        for (int i = 0; i < 8; ++i) late.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ceiling.emplace(40);
        tessary::test::take_every_free_descriptor(held);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (auto& fd : late) {
          EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
          held.push_back(std::move(fd));
        }
      } else {
        for (int i = 0; i < 200; ++i) held.push_back(tessary::test::connect_loopback(port, 1s));
      }
      EXPECT_TRUE(tessary::test::eventually([&] { return queue.waiting() > 0; }))
          << "no connection waits to be accepted";
    }
    EXPECT_TRUE(tessary::test::eventually([&] { return tessary::test::get(port, "/").has_value(); }));
    if (here) {
      // The same preview, on its port, still registered.
      const auto listed = tessary::test::run_sync(rt->executor(), manager->list());
      EXPECT_EQ(listed.size(), 1u);
      if (!listed.empty()) {
        EXPECT_EQ(listed[0].port, port);
      }
      tessary::test::run_sync(rt->executor(), manager->shutdown());
    } else {
      serve->signal(SIGTERM);
      EXPECT_EQ(serve->wait(), 0);
    }
  }
}

TEST(TessaryServe, RaisesItsSoftDescriptorLimitToTheHardOne) {
  TempFolder site;
  Process serve({site.path().string()}, {"prlimit", "--nofile=256:4096", "--"});
  ASSERT_TRUE(serve.line()) << serve.stderr_text();
  std::ifstream limits("/proc/" + std::to_string(serve.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::string_view("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "4096");
  EXPECT_EQ(hard, "4096");
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.wait(), 0);
}

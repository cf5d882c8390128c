// One preview of a folder whose opens hang (a network mount that stopped answering) beside
// one of a local folder, in one process: the local one must keep answering at once. CTest
// runs it on both roads of the file step.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "folder_fixture.hpp"
#include "loopback_client.hpp"
#include "run_sync.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::core;
using namespace std::chrono_literals;
using tessary::test::TempFolder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr long fuse_magic = 0x65735546;

// What the local preview is given while the other one's opens hang: a second, or more where
// the sanitizers slow every request several times over (the slow opens hang until released).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto answer_limit = 2500ms;
#else
constexpr auto answer_limit = 1s;
#endif

// tests/support/slow_fuse.py mounted on a folder of its own: slow.txt's opens wait until
// `release` is called.
class SlowMount {
 public:
  SlowMount() {
    fs::create_directory(dir_.path() / "mount");
    const std::string script = TESSARY_SOURCE_DIR "/preview-core/tests/support/slow_fuse.py";
    const std::string mount = this->mount().string(), gate = gate_.string();
    const char* argv[] = {"/usr/bin/python3", script.c_str(), mount.c_str(), gate.c_str(), nullptr};
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = 0;
      return;
    }
    for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      struct statfs st;
      if (::statfs(mount.c_str(), &st) == 0 && st.f_type == fuse_magic) {
        mounted_ = true;
        return;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it could not mount
        pid_ = 0;
        return;
      }
    }
  }
  ~SlowMount() {
    release();
    if (mounted_) ::umount2(mount().c_str(), MNT_DETACH);
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool mounted() const { return mounted_; }
  fs::path mount() const { return dir_.path() / "mount"; }
  void release() const { std::ofstream(gate_.string()) << "go"; }

 private:
  TempFolder dir_;
  fs::path gate_ = dir_.path() / "gate";
  pid_t pid_ = 0;
  bool mounted_ = false;
};

}  // namespace

TEST(SlowFolder, ALocalPreviewAnswersWhileAnotherFolderOpensHang) {
  SlowMount slow;
  if (!slow.mounted())
    GTEST_SKIP() << "FUSE cannot be mounted here (needs /dev/fuse, root or fusermount, and Debian's "
                    "python3-fusepy)";
  TempFolder local;
  local.file("index.html", "<p>local</p>");
  {
    // The production shape of the runtime: its default pool with the reserve.
    Runtime rt;
    // Lets the stuck opens go before the runtime joins its threads, however the test ends.
    struct Release {
      const SlowMount& mount;
      ~Release() { mount.release(); }
    } release{slow};
    PreviewManager manager{rt};
    const auto slow_preview =
        tessary::test::run_sync(rt.executor(), manager.start(slow.mount().string(), Scope::local));
    const auto local_preview =
        tessary::test::run_sync(rt.executor(), manager.start(local.path().string(), Scope::local));
    ASSERT_TRUE(slow_preview && local_preview);

    // Looked up once, so the kernel holds the entry and a cached lookup would reach the open.
    const auto fast = tessary::test::get(slow_preview->port, "/index.html");
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->status, 200);
    ASSERT_TRUE(fs::exists(slow.mount() / "slow.txt"));

    std::vector<UniqueFd> waiting;
    for (int i = 0; i < 16; ++i) {
      waiting.push_back(tessary::test::connect_loopback(slow_preview->port, 20s));
      ASSERT_TRUE(waiting.back());
      ASSERT_TRUE(tessary::test::send_text(waiting.back().get(),
                                           tessary::test::request("GET", "/slow.txt", slow_preview->port)));
    }
    std::this_thread::sleep_for(200ms);  // the slow opens are under way

    const auto start = Clock::now();
    std::vector<UniqueFd> asked;
    for (int i = 0; i < 24; ++i) {
      asked.push_back(tessary::test::connect_loopback(local_preview->port, answer_limit));
      ASSERT_TRUE(asked.back());
      ASSERT_TRUE(tessary::test::send_text(asked.back().get(),
                                           tessary::test::request("GET", "/", local_preview->port)));
    }
    for (const auto& fd : asked) {
      const auto answer = tessary::test::read_answer(fd.get());
      ASSERT_TRUE(answer) << "the local preview did not answer in time";
      EXPECT_EQ(answer->status, 200);
    }
    EXPECT_LT(Clock::now() - start, answer_limit);

    slow.release();
    for (const auto& fd : waiting) {
      const auto answer = tessary::test::read_answer(fd.get());
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, "slow answer");
    }
    tessary::test::run_sync(rt.executor(), manager.shutdown());
  }
}

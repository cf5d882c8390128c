/*
 * Calls prepare_directory directly on real folders, symlinks and mounts, with no runtime or
 * manager in between. It checks both sides of the answer: the error for a path that cannot be
 * previewed, and the canonical path, open handle and addresses for one that can. The trees are
 * built in a TempFolder. Cases that need other rights or other mounts change them for a single
 * thread, so the rest of the process keeps its own view of the files.
 */
#include "tessary/core/preparation.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "folder_fixture.hpp"

using namespace tessary::core;
using tessary::test::TempFolder;
namespace fs = std::filesystem;

TEST(PrepareDirectory, RefusesWhatIsNotAReadableFolder) {
  TempFolder tmp;
  tmp.file("page.html", "x");
  const auto file = tmp.path() / "page.html";
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
  // The dangling link exists but its target does not, and the trailing slash in "page.html/" asks
  // for a directory where there is a file.
  for (const auto& bad : {tmp.path() / "missing", file, tmp.path() / "dangling", tmp.path() / "page.html/"}) {
    auto prepared = prepare_directory(bad.string(), false);
    ASSERT_FALSE(prepared) << bad;
    EXPECT_EQ(prepared.error(), Error::InvalidFolder) << bad;
  }
}

// Root reads every folder: this thread looks at the files as nobody while the test runs.
class AsNobody {
 public:
  // setfsuid changes only the calling thread's identity for file access, and leaving 0 also takes
  // away root's power to pass over permission bits. The effective uid stays 0, which is what lets
  // the destructor recognise root and switch back.
  AsNobody() {
    if (::geteuid() == 0) ::setfsuid(65534);
  }
  ~AsNobody() {
    if (::geteuid() == 0) ::setfsuid(0);
  }
  // A copy's destructor would give root's view back while the original is still in scope.
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;
};

// Their files list sizes that are not their content: a preview would answer them empty.
TEST(PrepareDirectory, RefusesTheKernelsOwnFileSystems) {
  for (const char* path : {"/proc", "/proc/self", "/sys", "/sys/kernel", "/dev/pts"}) {
    if (!fs::is_directory(path)) continue;
    auto prepared = prepare_directory(path, false);
    ASSERT_FALSE(prepared) << path;
    EXPECT_EQ(prepared.error(), Error::SystemFolder) << path;
    EXPECT_EQ(code(prepared.error()), "INVALID_FOLDER") << path;
  }

  // devtmpfs (/dev) reports tmpfs's type: told apart from a tmpfs by its mount. Mounted in a
  // mount namespace of one thread's own, which goes with the thread.
  TempFolder tmp;
  fs::create_directory(tmp.path() / "dev");
  fs::create_directory(tmp.path() / "tmp");
  struct Outcome {
    std::expected<PreparedFolder, Error> dev = std::unexpected(Error::StartFailed);
    std::expected<PreparedFolder, Error> tmpfs = std::unexpected(Error::StartFailed);
  };
  // Stays empty when a mount step fails, which keeps "could not be tried" apart from "was
  // refused".
  std::optional<Outcome> outcome;
  std::thread([&] {
    // A new mount namespace can still pass mounts on to the one it was copied from, so everything
    // is made private before anything is mounted.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("devtmpfs", (tmp.path() / "dev").c_str(), "devtmpfs", 0, nullptr) != 0 ||
        ::mount("tmpfs", (tmp.path() / "tmp").c_str(), "tmpfs", 0, nullptr) != 0)
      return;
    // Has to run on this thread: outside its namespace both paths are just empty directories.
    outcome = Outcome{prepare_directory((tmp.path() / "dev").string(), false),
                      prepare_directory((tmp.path() / "tmp").string(), false)};
  }).join();
  if (!outcome) GTEST_SKIP() << "cannot mount here (needs root in a mount namespace that allows it)";
  ASSERT_FALSE(outcome->dev);
  EXPECT_EQ(outcome->dev.error(), Error::SystemFolder);
  EXPECT_TRUE(outcome->tmpfs);
}

TEST(PrepareDirectory, RefusesAnUnreadableFolder) {
  TempFolder tmp;
  tmp.dir("open");
  // Mode 0 grants nothing, 0311 lets a user enter but not list, and 0600 lacks the search bit, so
  // "locked/inner" cannot be reached whatever its own mode is.
  tmp.dir("closed", 0);
  tmp.dir("search-only", 0311);
  tmp.dir("locked", 0600);
  tmp.dir("locked/inner");
  // Declared after tmp, so the tree is built with full rights and those rights are back before tmp
  // is destroyed.
  AsNobody nobody;
  // The same user reads an open sibling: what is refused below is refused for its mode.
  ASSERT_TRUE(prepare_directory((tmp.path() / "open").string(), false));
  for (const char* bad : {"closed", "search-only", "locked/inner"}) {
    auto prepared = prepare_directory((tmp.path() / bad).string(), false);
    ASSERT_FALSE(prepared) << bad;
    EXPECT_EQ(prepared.error(), Error::InvalidFolder) << bad;
  }
}

TEST(PrepareDirectory, EveryWayToTheSameFolderGivesOneCanonicalPath) {
  TempFolder tmp;
  const auto site = tmp.path() / "site";
  fs::create_directories(site / "sub");
  fs::create_directory_symlink(site, tmp.path() / "link");
  const auto canonical = fs::canonical(site).string();
  for (const auto& way :
       {site.string(), site.string() + "/", (site / "sub" / "..").string(), (tmp.path() / "link").string(),
        (tmp.path() / "link" / "").string(), tmp.path().string() + "//site/./sub/../"}) {
    auto prepared = prepare_directory(way, false);
    ASSERT_TRUE(prepared) << way;
    EXPECT_EQ(prepared->canonical_path, canonical) << way;
    ASSERT_TRUE(prepared->root && *prepared->root) << way;
    struct stat st {};
    ASSERT_EQ(::fstat(prepared->root->get(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Without close-on-exec the folder's handle would pass to any program the process starts.
    EXPECT_NE(::fcntl(prepared->root->get(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(PrepareDirectory, AddressesFollowTheScope) {
  TempFolder tmp;
  auto local = prepare_directory(tmp.path().string(), false);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->addresses, std::vector{boost::asio::ip::address_v4::loopback()});
  auto lan = prepare_directory(tmp.path().string(), true);
  ASSERT_TRUE(lan);
  // What comes before loopback depends on the machine's interfaces, so only the last place is
  // checked.
  EXPECT_EQ(lan->addresses.back(), boost::asio::ip::address_v4::loopback());
  auto root = prepare_directory("/", false);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->canonical_path, "/");
}

TEST(PrepareDirectory, ClosesItsHandleWithTheLastReference) {
  TempFolder tmp;
  int fd;
  {
    auto prepared = prepare_directory(tmp.path().string(), false);
    ASSERT_TRUE(prepared);
    fd = prepared->root->get();
    ASSERT_NE(::fcntl(fd, F_GETFD), -1);
  }
  // The number was copied out because prepared is gone here; F_GETFD fails on a descriptor that is
  // no longer open.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

#include "tessary/core/preparation.hpp"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "folder_fixture.hpp"

using namespace tessary::core;
using tessary::test::TempFolder;
namespace fs = std::filesystem;

TEST(PrepareDirectory, RefusesWhatIsNotAReadableFolder) {
  TempFolder tmp;
  tmp.file("page.html", "x");
  const auto file = tmp.path() / "page.html";
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");
  for (const auto& bad : {tmp.path() / "missing", file, tmp.path() / "dangling", tmp.path() / "page.html/"}) {
    auto prepared = prepare_directory(bad.string(), false);
    ASSERT_FALSE(prepared) << bad;
    EXPECT_EQ(prepared.error(), Error::InvalidFolder) << bad;
  }
}

// Root reads every folder: this thread looks at the files as nobody while the test runs.
class AsNobody {
 public:
  AsNobody() {
    if (::geteuid() == 0) ::setfsuid(65534);
  }
  ~AsNobody() {
    if (::geteuid() == 0) ::setfsuid(0);
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;
};

TEST(PrepareDirectory, RefusesAnUnreadableFolder) {
  TempFolder tmp;
  tmp.dir("open");
  tmp.dir("closed", 0);
  tmp.dir("search-only", 0311);
  tmp.dir("locked", 0600);
  tmp.dir("locked/inner");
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
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

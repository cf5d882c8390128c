#include "state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <fstream>

namespace tessary::desktop {
namespace {
namespace fs = std::filesystem;

class StateFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessary-state-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(StateFile, LiesUnderTheStateHome) {
  EXPECT_EQ(state_file_path("/x/state", "/home/me"), fs::path("/x/state/tessary/state.json"));
  EXPECT_EQ(state_file_path("relative", "/home/me"), fs::path("/home/me/.local/state/tessary/state.json"));
  EXPECT_EQ(state_file_path(nullptr, "/home/me"), fs::path("/home/me/.local/state/tessary/state.json"));
  EXPECT_FALSE(state_file_path(nullptr, "relative"));
  EXPECT_FALSE(state_file_path(nullptr, nullptr));
}

TEST_F(StateFile, KeepsTheOtherKeysPrivately) {
  const fs::path file = root_ / "tessary" / "state.json";
  ASSERT_TRUE(write_state_key(file, "window", boost::json::object{{"width", 900}}));
  ASSERT_TRUE(write_state_key(file, "recentFolders", boost::json::array{"/srv/site"}));
  EXPECT_EQ(boost::json::serialize(read_state_file(file)),
            R"({"window":{"width":900},"recentFolders":["/srv/site"]})");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(file.string() + ".new"));
}

TEST_F(StateFile, ReadsADamagedOrMissingFileAsEmptyAndWritesItAnew) {
  const fs::path file = root_ / "state.json";
  EXPECT_TRUE(read_state_file(file).empty());
  for (const char* text : {"{\"window\":", "[1,2]", "\xff\xfe"}) {
    std::ofstream(file) << text;
    EXPECT_TRUE(read_state_file(file).empty()) << text;
  }
  ASSERT_TRUE(write_state_key(file, "window", true));
  EXPECT_EQ(boost::json::serialize(read_state_file(file)), R"({"window":true})");
}

}  // namespace
}  // namespace tessary::desktop

#include "arguments.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace tessary::desktop {
namespace {
namespace fs = std::filesystem;

CommandLine parse(const std::vector<const char*>& arguments) { return parse_arguments(arguments); }

class Arguments : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "site");
    std::ofstream(root / "page.html") << "x";
    fs::current_path(root);
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(root);
  }
  fs::path previous = fs::current_path();
  fs::path root = fs::canonical(fs::temp_directory_path()) / ("arguments-test-" + std::to_string(getpid()));
};

TEST_F(Arguments, ExistingPathsOpenTheWindowWithAbsoluteLinkFreeFolders) {
  fs::create_directory_symlink("site", root / "link");
  const std::string site = (root / "site").native();
  // Resolved here, where the launch runs: a running program handed "/proc/self/cwd" or a
  // relative link would find its own working folder.
  const auto line =
      parse({site.c_str(), "site", "page.html", ".", "/proc/self/cwd", "link", "site/../site/"});
  EXPECT_EQ(line.action, Action::open_window);
  // Made absolute against the working directory; a file passes here and fails at its start.
  EXPECT_EQ(line.folders, (std::vector<std::string>{site, site, (root / "page.html").native(), root.native(),
                                                    root.native(), site, site}));
  EXPECT_TRUE(parse({}).folders.empty());
  EXPECT_EQ(parse({}).action, Action::open_window);
}

TEST_F(Arguments, OptionsStandAlone) {
  const std::pair<std::vector<const char*>, Action> cases[] = {
      {{"--version"}, Action::version},
      {{"--help"}, Action::help},
      {{"--install-desktop-entry"}, Action::install_entry},
      {{"--remove-desktop-entry"}, Action::remove_entry},
  };
  for (const auto& [arguments, action] : cases) {
    const auto line = parse(arguments);
    EXPECT_EQ(line.action, action) << arguments.front();
    EXPECT_TRUE(line.folders.empty());
    EXPECT_TRUE(line.mistake.empty());
  }
}

// A wrong line names its first wrong argument, so that the usage is not all the user sees.
TEST_F(Arguments, AWrongLineNamesItsFirstWrongArgument) {
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"--bogus"}, "未知的选项：--bogus"},
      {{"-"}, "未知的选项：-"},
      {{"--live", "site"}, "未知的选项：--live"},
      {{"site", "--live"}, "未知的选项：--live"},
      {{"--version", "--help"}, "选项 --version 只能单独使用。"},
      {{"site", "--version"}, "选项 --version 只能单独使用。"},
      {{"--help", "site"}, "选项 --help 只能单独使用。"},
      {{"missing"}, "路径不存在：missing"},
      {{"/nonexistent"}, "路径不存在：/nonexistent"},
      {{"site", "missing", "--bogus"}, "路径不存在：missing"},
      {{""}, "参数不能为空。"},
      {{"file:///tmp"}, "路径不存在：file:///tmp"},
  };
  for (const auto& [arguments, mistake] : cases) {
    SCOPED_TRACE(arguments.front());
    const auto line = parse(arguments);
    EXPECT_EQ(line.action, Action::bad_usage);
    EXPECT_TRUE(line.folders.empty());
    EXPECT_EQ(line.mistake, mistake);
  }
}

}  // namespace
}  // namespace tessary::desktop

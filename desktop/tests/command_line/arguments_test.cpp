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
      {{"--bogus"}, Action::bad_usage},
      {{"-"}, Action::bad_usage},
      {{"--version", "--help"}, Action::bad_usage},
      {{"site", "--version"}, Action::bad_usage},
      {{"--help", "site"}, Action::bad_usage},
      {{"missing"}, Action::bad_usage},
      {{"site", "missing"}, Action::bad_usage},
      {{""}, Action::bad_usage},
      {{"file:///tmp"}, Action::bad_usage},
  };
  for (const auto& [arguments, action] : cases) {
    SCOPED_TRACE(arguments.empty() ? "" : arguments.front());
    const auto line = parse(arguments);
    EXPECT_EQ(line.action, action);
    EXPECT_TRUE(line.folders.empty());
  }
}

}  // namespace
}  // namespace tessary::desktop

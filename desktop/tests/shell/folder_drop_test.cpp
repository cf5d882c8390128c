#include "folder_drop.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tessary::desktop {
namespace {
namespace fs = std::filesystem;

TEST(FolderDrop, TakesOnlyLocalFoldersInTheirOrder) {
  const fs::path root = fs::temp_directory_path() / ("folder-drop-test-" + std::to_string(getpid()));
  fs::create_directories(root / "a b");
  fs::create_directories(root / "site");
  fs::create_directories(root / "latin1-\xe9");
  std::ofstream(root / "page.html") << "x";
  const std::string base = "file://" + root.native();
  const std::string host = g_get_host_name();

  const auto classified = classify_dropped({
      base + "/site",
      "file://localhost" + root.native() + "/a%20b",
      "file://" + host + root.native() + "/site",
      "file://elsewhere.invalid" + root.native() + "/site",  // another machine's
      base + "/page.html",
      base + "/missing",
      base + "/latin1-%E9",  // the page could not carry its name
      "http://127.0.0.1:9/",
      "not a uri",
  });
  EXPECT_EQ(classified.folders, (std::vector<std::string>{(root / "site").native(), (root / "a b").native(),
                                                          (root / "site").native()}));
  EXPECT_EQ(classified.ignored, 6u);
  fs::remove_all(root);
}

TEST(FolderDrop, TellsThePageWhatWasTaken) {
  EXPECT_EQ(dropped_event({{"/srv/a \"b\"", "/srv/c"}, 2}),
            R"({"type":"dropped","folders":["/srv/a \"b\"","/srv/c"],"ignored":2})");
  EXPECT_EQ(dropped_event({}), R"({"type":"dropped","folders":[],"ignored":0})");
}

}  // namespace
}  // namespace tessary::desktop

/*
 * Checks where the menu files go, when installing them must fail, and that an installed entry
 * really starts the program. The failure tests also look at what is left on disk, since a refused
 * or failed install must leave no partial files of its own. The last test runs the entry before
 * and after a bundle exchange.
 */
#include "menu_files.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "bundle_exchange.hpp"
#include "test_support.hpp"

namespace tessary::desktop {
namespace {
namespace fs = std::filesystem;

const fs::path shipped_resources = fs::path(TESSARY_SOURCE_DIR) / "desktop";

TEST(MenuFiles, DataHomeFollowsTheBaseDirectoryRules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  };
  // Only an absolute XDG value is used; an unset, empty or relative one falls back to the home
  // directory. That must be absolute too, otherwise there is no data home.
  for (const auto& c : {
           Case{"/x/data", "/home/u", fs::path("/x/data")},
           Case{nullptr, "/home/u", fs::path("/home/u/.local/share")},
           Case{"", "/home/u", fs::path("/home/u/.local/share")},
           Case{"relative/data", "/home/u", fs::path("/home/u/.local/share")},
           Case{nullptr, nullptr, std::nullopt},
           Case{nullptr, "relative", std::nullopt},
       }) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    EXPECT_EQ(user_data_home(c.xdg, c.home), c.expected);
  }
}

TEST(MenuFiles, WritesNothingWhenTheBundleOrItsPathFallsShort) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "resources");
  // Copies the entry but none of the icons, so the resources are incomplete rather than absent.
  fs::copy_file(shipped_resources / menu_files[0].source, dir.path() / "resources" / menu_files[0].source);
  const auto data = dir.path() / "data";
  EXPECT_EQ(install_menu_files(dir.path() / "resources", "/opt/T.app/Contents/Linux/tessary", data),
            std::unexpected(MenuFailure::MissingResources));
  EXPECT_EQ(install_menu_files(shipped_resources, "/opt/100%/T.app/Contents/Linux/tessary", data),
            std::unexpected(MenuFailure::UnsupportedPath));
  // Neither refusal even created the data directory, so both checks have to come before the first
  // write.
  EXPECT_FALSE(fs::exists(data));
}

TEST(MenuFiles, AFolderInTheEntrysPlaceIsAFailureNotASuccess) {
  test::TempDir dir;
  const auto data = dir.path() / "data";
  const auto taken = data / menu_files[0].target;
  // The inner folder keeps the target non-empty; an empty directory could be deleted by a plain
  // remove, and the removal below would then succeed.
  fs::create_directories(taken / "inside");
  EXPECT_EQ(install_menu_files(shipped_resources, "/opt/T.app/Contents/Linux/tessary", data),
            std::unexpected(MenuFailure::WriteFailed));
  EXPECT_EQ(remove_menu_files(data), std::unexpected(MenuFailure::RemoveFailed));
  // The half-written entry went away with the failure.
  std::vector<fs::path> left;
  // Lists the whole parent directory, so a leftover temporary file of any name would show up.
  for (const auto& e : fs::directory_iterator(taken.parent_path())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{taken});
}

// Runs the entry's Exec line the way a GLib launcher does; returns what the program printed.
std::string launch(const fs::path& entry) {
  // Returns an empty string when the entry does not load, the line does not parse or the program
  // does not start, so the caller's comparison fails.
  GKeyFile* file = g_key_file_new();
  std::string out;
  gchar* exec = g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)
                    ? g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr)
                    : nullptr;
  gchar** argv = nullptr;
  gchar* printed = nullptr;
  // With G_SPAWN_DEFAULT there is no search through PATH, so Exec has to name the program by its
  // path. Only standard output is captured, and the exit status is ignored.
  if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, nullptr) &&
      g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &printed, nullptr, nullptr,
                   nullptr)) {
    out = printed;
  }
  g_free(printed);
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(file);
  return out;
}

TEST(MenuFiles, TheEntryStillStartsTheAppAfterAnUpdateSwapsTheBundle) {
  test::TempDir dir;
  // The space in "My Apps" makes the launch depend on correct quoting in Exec.
  const auto bundle = test::make_bundle(dir.path() / "My Apps", "1.0.0");
  const auto data = dir.path() / "data";
  ASSERT_TRUE(install_menu_files(shipped_resources, bundle / "Contents/Linux/tessary", data));
  const auto entry = data / menu_files[0].target;
  EXPECT_EQ(launch(entry), "1.0.0\n");

  // The updater's own exchange, as an install runs it.
  test::make_release_archive(dir.path() / "update.tar.gz", "2.0.0");
  // The entry is not written again after this, so the second launch works only if the new bundle
  // ends up at the same path as the old one.
  ASSERT_TRUE(replace_bundle(test::read_file(dir.path() / "update.tar.gz"), bundle, nullptr));
  EXPECT_EQ(launch(entry), "2.0.0\n");
}

}  // namespace
}  // namespace tessary::desktop

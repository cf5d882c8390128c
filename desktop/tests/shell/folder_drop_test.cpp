/*
 * Hands lists of dropped URIs to classify_dropped and checks which come back as local folders and
 * how many are counted as ignored. The answer arrives through a callback on the main context, so
 * each test has to run that context itself, either until the answer is there or, for a cancelled
 * drop, long enough to show that none comes. The last test checks the JSON events made for the
 * page.
 */
#include "folder_drop.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace tessary::desktop {
namespace {
namespace fs = std::filesystem;

// The classification of one drop, waited for on this thread's main context.
DroppedFolders classified_drop(std::vector<std::string> uris) {
  std::optional<DroppedFolders> classified;
  // The callback writes to a local variable by reference, which is sound because the loop below
  // does not let the function return before the answer is in.
  classify_dropped(std::move(uris), nullptr, [&](DroppedFolders done) { classified = std::move(done); });
  while (!classified) g_main_context_iteration(nullptr, TRUE);
  return *classified;
}

TEST(FolderDrop, TakesOnlyLocalFoldersInTheirOrder) {
  const fs::path root = fs::temp_directory_path() / ("folder-drop-test-" + std::to_string(getpid()));
  fs::create_directories(root / "a b");
  fs::create_directories(root / "site");
  // The byte E9 alone is é in Latin-1 but no valid UTF-8, so this folder exists and still has to
  // be ignored.
  fs::create_directories(root / "latin1-\xe9");
  std::ofstream(root / "page.html") << "x";
  const std::string base = "file://" + root.native();
  const std::string host = g_get_host_name();

  const auto classified = classified_drop({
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
  // Three of the nine URIs are taken. The %20 comes back as a space, and site appears twice
  // because duplicates are kept; the other six make up the ignored count.
  EXPECT_EQ(classified.folders, (std::vector<std::string>{(root / "site").native(), (root / "a b").native(),
                                                          (root / "site").native()}));
  EXPECT_EQ(classified.ignored, 6u);
  fs::remove_all(root);
}

// A drop whose window has gone while its check ran is never answered.
TEST(FolderDrop, ACancelledDropIsForgotten) {
  GCancellable* cancellable = g_cancellable_new();
  bool answered = false;
  classify_dropped({"file:///"}, cancellable, [&](DroppedFolders) { answered = true; });
  // Cancelled before the main context has run once, so an answer already under way must be dropped
  // too.
  g_cancellable_cancel(cancellable);
  // The monotonic clock counts microseconds, hence the factor for 200 ms.
  const gint64 until = g_get_monotonic_time() + 200 * G_TIME_SPAN_MILLISECOND;
  while (g_get_monotonic_time() < until) {
    // A blocking iteration could wait forever here, as no event need come; the short sleep keeps
    // the loop from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  EXPECT_FALSE(answered);
  g_object_unref(cancellable);
}

TEST(FolderDrop, TellsThePageWhatWasTaken) {
  EXPECT_EQ(dropped_event({{"/srv/a \"b\"", "/srv/c"}, 2}),
            R"({"type":"dropped","folders":["/srv/a \"b\"","/srv/c"],"ignored":2})");
  // An empty drop still yields an array and a zero, so the page finds the same keys.
  EXPECT_EQ(dropped_event({}), R"({"type":"dropped","folders":[],"ignored":0})");
  EXPECT_EQ(drag_over_event(true), R"({"type":"dragOver","over":true})");
  EXPECT_EQ(drag_over_event(false), R"({"type":"dragOver","over":false})");
}

}  // namespace
}  // namespace tessary::desktop

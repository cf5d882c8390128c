/*
 * Checks the desktop entry text made for a program path, mostly by reading it back with GLib as a
 * launcher would. Round trips cover the escaping, exact text covers which lines are rewritten, and
 * the shipped entry and icons are checked against the menu file table. Paths that an entry cannot
 * carry must give no result at all.
 */
#include "desktop_entry.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "menu_files.hpp"
#include "test_support.hpp"

namespace tessary::desktop {
namespace {
namespace fs = std::filesystem;

// What a launcher built on GLib reads back: the TryExec path and the Exec command line split
// into arguments.
struct ReadBack {
  std::string try_exec;
  std::vector<std::string> exec;
};

// Undoes two layers of escaping in turn: g_key_file_get_string resolves the key file's backslash
// escapes, then g_shell_parse_argv resolves the quoting of the command line. Field codes such as
// %F are not expanded and come back as plain arguments. Absent when the text does not load, either
// key is missing or the command line does not parse.
std::optional<ReadBack> read_back(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  ReadBack out;
  bool ok = g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr);
  gchar* exec = ok ? g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr) : nullptr;
  gchar* try_exec = ok ? g_key_file_get_string(file, "Desktop Entry", "TryExec", nullptr) : nullptr;
  gchar** argv = nullptr;
  ok = exec != nullptr && try_exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, nullptr);
  if (ok) {
    out.try_exec = try_exec;
    for (gchar** a = argv; *a != nullptr; ++a) out.exec.emplace_back(*a);
  }
  // Reached on failure as well; these pointers are then null where nothing was allocated, which
  // both g_strfreev and g_free accept.
  g_strfreev(argv);
  g_free(try_exec);
  g_free(exec);
  g_key_file_free(file);
  if (!ok) return std::nullopt;
  return out;
}

constexpr std::string_view small_template = "[Desktop Entry]\nType=Application\nName=T\nExec=tessary\n";

// The paths cover spaces, non-ASCII text, shell metacharacters, quotes and backslashes. Each must
// come back as exactly one argument, since a quoting slip would split or alter it.
TEST(DesktopEntry, LaunchersReadBackTheExactPath) {
  for (const char* path : {
           "/opt/Tessary.app/Contents/Linux/tessary",
           "/home/u/My Apps/Tessary.app/Contents/Linux/tessary",
           "/home/u/应用/Tessary (previous version).app/Contents/Linux/tessary",
           "/t/a \"b\" $c `d` \\e 'f' ~h;i&j|k<l>m*n?o#p=q/Tessary.app/Contents/Linux/tessary",
           "/t/\\\\\"$/Tessary.app/Contents/Linux/tessary",
       }) {
    SCOPED_TRACE(path);
    auto entry = entry_for(small_template, path);
    ASSERT_TRUE(entry);
    auto back = read_back(*entry);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->try_exec, path);
    EXPECT_EQ(back->exec, std::vector<std::string>{path});
  }
}

// Control characters, the percent sign that starts a field code in Exec, and a byte that is not
// valid UTF-8 are refused. In these literals the slash after \x7f and \xe9 also ends the hex
// escape, which would otherwise take in any hex digits that follow.
TEST(DesktopEntry, RefusesPathsNoEntryCanCarry) {
  for (std::string_view path : {
           std::string_view("/t/line\nfeed/tessary"),
           std::string_view("/t/tab\there/tessary"),
           std::string_view("/t/del\x7f/tessary"),
           std::string_view("/t/100%/tessary"),
           std::string_view("/t/latin1-\xe9/tessary"),
       }) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(exec_value(fs::path(path)));
    EXPECT_FALSE(entry_for(small_template, fs::path(path)));
  }
}

TEST(DesktopEntry, ReplacesOnlyTheMainGroupsExec) {
  // Exec also appears in a comment and in a second group, and the last line has no newline; all of
  // these must survive byte for byte.
  const std::string_view entry =
      "# Exec=kept comment\n"
      "[Desktop Entry]\n"
      "Name=T\n"
      "TryExec=old\n"
      "Exec = tessary\n"
      "Icon=t\n"
      "\n"
      "[Desktop Action window]\n"
      "Exec=tessary --other\n"
      "TryExec=kept";
  // The old TryExec line is dropped and the new one is written right after Exec, wherever it stood
  // before. The spaces around "Exec = " are not kept.
  EXPECT_EQ(entry_for(entry, "/opt/T.app/Contents/Linux/tessary"),
            "# Exec=kept comment\n"
            "[Desktop Entry]\n"
            "Name=T\n"
            "Exec=/opt/T.app/Contents/Linux/tessary\n"
            "TryExec=/opt/T.app/Contents/Linux/tessary\n"
            "Icon=t\n"
            "\n"
            "[Desktop Action window]\n"
            "Exec=tessary --other\n"
            "TryExec=kept");
  // An Exec in another group does not count, so a main group without one gives no entry.
  EXPECT_FALSE(entry_for("[Desktop Entry]\nName=T\n[Other]\nExec=tessary\n", "/opt/tessary"));
}

TEST(DesktopEntry, TheMenuFilesMatchTheShippedEntryAndIcons) {
  // The bundle's Contents/Resources is laid out like desktop/ in the source tree.
  const fs::path resources = fs::path(TESSARY_SOURCE_DIR) / "desktop";
  // The first element of menu_files is the desktop entry itself; the loop at the end treats the
  // rest as icons.
  auto entry =
      entry_for(test::read_file(resources / menu_files[0].source), "/opt/T.app/Contents/Linux/tessary");
  ASSERT_TRUE(entry);
  auto back = read_back(*entry);
  ASSERT_TRUE(back);
  // Folders given by a launcher arrive as arguments.
  EXPECT_EQ(back->exec, (std::vector<std::string>{"/opt/T.app/Contents/Linux/tessary", "%F"}));

  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(file, entry->data(), entry->size(), G_KEY_FILE_NONE, nullptr));
  // Never the desktop's handler for folders.
  EXPECT_FALSE(g_key_file_has_key(file, "Desktop Entry", "MimeType", nullptr));
  gchar* icon = g_key_file_get_string(file, "Desktop Entry", "Icon", nullptr);
  ASSERT_NE(icon, nullptr);
  const std::string icon_name = icon;
  g_free(icon);
  g_key_file_free(file);

  // Icon holds a bare name, not a path, so the installed icon files must carry that name as their
  // stem for the lookup to find them. The entry's own file shares it.
  EXPECT_EQ(fs::path(menu_files[0].target).stem(), icon_name);
  for (const auto& icon_file : std::span(menu_files).subspan(1)) {
    SCOPED_TRACE(icon_file.source);
    EXPECT_TRUE(fs::is_regular_file(resources / icon_file.source));
    EXPECT_EQ(fs::path(icon_file.target).stem(), icon_name);
  }
}

}  // namespace
}  // namespace tessary::desktop

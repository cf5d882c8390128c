// The two roads of the file step: resolving from the kernel's caches on the worker thread
// must give what the blocking pool gives, or defer to it.
#include "site/resolve.hpp"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "folder_fixture.hpp"
#include "site/known_files.hpp"

using namespace tessary::core;
using tessary::test::TempFolder;

namespace {

// What a resolution says, without its descriptor.
std::string summary(const Resolution& resolution) {
  if (!resolution) return std::to_string(resolution.error());
  if (const auto* file = std::get_if<Resolved::File>(&resolution->value))
    return "file " + std::string(file->content_type) + " " + std::to_string(file->len);
  if (std::holds_alternative<Resolved::Html>(resolution->value)) return "listing";
  return "redirect";
}

Segments split(const std::string& path) {
  Segments segments;
  for (std::size_t at = 0; at < path.size();) {
    const auto end = std::min(path.find('/', at), path.size());
    if (end > at) segments.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return segments;
}

}  // namespace

TEST(Resolve, CachedLookupsGiveWhatThePoolGives) {
  if (!cached_lookups_enabled()) GTEST_SKIP() << "no cached lookups on this road";
  TempFolder folder;
  folder.file("index.html", "<p>home</p>");
  folder.file("notes.txt", "0123456789");
  folder.dir("docs");
  folder.file("docs/guide.md", "# guide");
  folder.dir("a/b/c");
  folder.file("a/b/c/deep.txt", "deep");
  folder.dir("idxdir/index.html");
  folder.dir("site");
  folder.file("site/index.html", "<p>site</p>");
  folder.link("link.txt", "notes.txt");
  folder.link("linkdir", "docs");
  folder.link("site/index.htm", "index.html");
  folder.fifo("pipe");
  const auto root = folder.open_dir();
  const auto known = KnownFiles::new_folder();

  struct Case {
    std::string path;
    bool trailing_slash;
    std::string expected;
  } cases[] = {
      {"", true, "file text/html 11"},
      {"notes.txt", false, "file text/plain 10"},
      {"notes.txt", true, "file text/plain 10"},
      {"docs/guide.md", false, "file text/markdown 7"},
      {"a/b/c/deep.txt", false, "file text/plain 4"},
      {"site", true, "file text/html 11"},
      {"site", false, "redirect"},
      {"a/b", false, "redirect"},
      {"notes.txt/x", false, "404"},
      {"missing", false, "404"},
      {"a/missing/x", false, "404"},
      {"idxdir", true, "404"},
      {"link.txt", false, "404"},
      {"linkdir", true, "404"},
      {"linkdir/guide.md", false, "404"},
      {"site/index.htm", false, "404"},
      {"pipe", false, "404"},
      {"docs", true, "listing"},
  };
  for (const auto& c : cases) {
    const auto segments = split(c.path);
    // The pool's road first: it also fills the caches the other road reads.
    EXPECT_EQ(summary(resolve(root.get(), segments, c.trailing_slash)), c.expected) << c.path;
    // Twice: the second time this thread knows the regular files.
    for (int round = 0; round < 2; ++round) {
      const auto cached = resolve_cached(root.get(), known, segments, c.trailing_slash);
      if (c.expected == "listing") {
        EXPECT_FALSE(cached) << "a listing is read on the pool";
      } else {
        ASSERT_TRUE(cached) << c.path;
        EXPECT_EQ(summary(*cached), c.expected) << c.path << " round " << round;
      }
    }
  }
}

TEST(Resolve, ALookupTheCachesCannotAnswerDefers) {
  if (!cached_lookups_enabled()) GTEST_SKIP() << "no cached lookups on this road";
  TempFolder folder;
  const auto root = folder.open_dir();
  // A name never looked up is in no cache, not even as a known absence.
  const Segments never_seen{"never-looked-up.txt"};
  const auto known = KnownFiles::new_folder();
  EXPECT_FALSE(resolve_cached(root.get(), known, never_seen, false));
  EXPECT_EQ(summary(resolve(root.get(), never_seen, false)), "404");
  const auto again = resolve_cached(root.get(), known, never_seen, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(summary(*again), "404");
}

// A file this thread knows is opened without a look at its entry first; when the entry has
// become something else, the pool decides as if it had never been known.
TEST(Resolve, AKnownFileThatChangedIsDecidedAfresh) {
  if (!cached_lookups_enabled()) GTEST_SKIP() << "no cached lookups on this road";
  TempFolder folder;
  const auto root = folder.open_dir();
  const auto known = KnownFiles::new_folder();
  struct Case {
    std::string name;
    void (*change)(const TempFolder&, const std::string&);
    std::string now;
  } cases[] = {
      {"to-dir", [](const TempFolder& f, const std::string& n) { f.dir(n); }, "redirect"},
      {"to-pipe", [](const TempFolder& f, const std::string& n) { f.fifo(n); }, "404"},
      {"to-link", [](const TempFolder& f, const std::string& n) { f.link(n, "elsewhere"); }, "404"},
      {"removed", [](const TempFolder&, const std::string&) {}, "404"},
      {"rewritten", [](const TempFolder& f, const std::string& n) { f.file(n, "longer now"); },
       "file text/plain 10"},
  };
  for (const auto& c : cases) {
    const auto name = c.name + ".txt";
    folder.file(name, "x");
    const Segments segments{name};
    resolve(root.get(), segments, false);      // fills the caches
    for (int round = 0; round < 2; ++round) {  // the second round opens it as known
      const auto before = resolve_cached(root.get(), known, segments, false);
      ASSERT_TRUE(before) << name;
      EXPECT_EQ(summary(*before), "file text/plain 1") << name;
    }
    std::filesystem::remove(folder.path() / name);
    c.change(folder, name);

    const auto blocking = summary(resolve(root.get(), segments, false));
    EXPECT_EQ(blocking, c.now) << name;
    // Still known: opened at once; a regular file is served, anything else is forgotten
    // and left to the pool.
    const auto first = resolve_cached(root.get(), known, segments, false);
    EXPECT_EQ(first ? summary(*first) : "deferred", c.now.starts_with("file") ? c.now : "deferred") << name;
    // Then looked at again like any entry.
    const auto second = resolve_cached(root.get(), known, segments, false);
    ASSERT_TRUE(second) << name;
    EXPECT_EQ(summary(*second), c.now) << name;
  }
}

TEST(KnownFiles, StartsOverPastItsBounds) {
  struct Case {
    std::size_t path_length, count;
  } cases[] = {
      {8, KnownFiles::max_entries + 1},                                    // too many entries
      {4000, KnownFiles::max_bytes / (4000 + sizeof(std::uint64_t)) + 1},  // too many bytes
  };
  for (const auto& c : cases) {
    const auto folder = KnownFiles::new_folder();
    const auto path = [&](std::size_t i) {
      auto text = std::to_string(i);
      text.resize(c.path_length, 'x');
      return text;
    };
    for (std::size_t i = 0; i < c.count; ++i) KnownFiles::add(folder, path(i));
    EXPECT_FALSE(KnownFiles::contains(folder, path(0))) << c.path_length;
    EXPECT_TRUE(KnownFiles::contains(folder, path(c.count - 1))) << c.path_length;
    KnownFiles::forget(folder, path(c.count - 1));
    EXPECT_FALSE(KnownFiles::contains(folder, path(c.count - 1))) << c.path_length;
  }
  EXPECT_FALSE(KnownFiles::contains(KnownFiles::new_folder(), "0xxxxxxx")) << "folders never share entries";
}

// Only a file that opened is known: one that refused its opening is looked at again.
TEST(Resolve, AFileThatCannotBeOpenedIsNotKnown) {
  if (!cached_lookups_enabled()) GTEST_SKIP() << "no cached lookups on this road";
  TempFolder folder;
  folder.file("secret.txt", "s", 0000);
  const auto root = folder.open_dir();
  const auto known = KnownFiles::new_folder();
  const Segments segments{"secret.txt"};
  resolve(root.get(), segments, false);  // fills the caches
  // Root ignores file modes; this thread checks as the unprivileged user meanwhile.
  const auto previous = ::geteuid() == 0 ? ::setfsuid(65534) : -1;
  const auto cached = resolve_cached(root.get(), known, segments, false);
  if (previous >= 0) ::setfsuid(static_cast<uid_t>(previous));
  ASSERT_TRUE(cached);
  EXPECT_EQ(summary(*cached), "403");
  EXPECT_FALSE(KnownFiles::contains(known, "secret.txt"));
}

/*
 * Checks the embedded page files against the build directory they came from, then checks content
 * types and exact path matching through find().
 */
#include "assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using tessary::commands::assets::find;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// Every file of the page the build embedded comes back byte for byte, large bundles included.
TEST(Assets, EveryBuiltFileComesBackUnchanged) {
  const fs::path dist = TESSARY_ASSET_DIST;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    // Hidden files are skipped, so they need not be embedded.
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    // Rebuilds the lookup key from the disk path: assets/x.js below dist becomes "/assets/x.js".
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    const auto asset = find(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->bytes, read_file(entry.path())) << path;
    ++files;
  }
  // Without a minimum count, an empty build directory would pass with nothing compared.
  EXPECT_GE(files, 2);
}

TEST(Assets, ContentTypesFollowTheExtension) {
  EXPECT_EQ(find("/index.html")->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(find("/icon.svg")->content_type, "image/svg+xml");
}

// Each entry is a near miss of a real path. "/%69ndex.html", for one, would name the index page if
// find() decoded escapes.
TEST(Assets, PathsMatchExactly) {
  for (auto path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/assets/",
                    "/./index.html", "/%69ndex.html"})
    EXPECT_FALSE(find(path)) << path;
}

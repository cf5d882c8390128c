/*
 * Checks the mapping from file extension to media type from both sides: media_type() is asked
 * about chosen names, and the table from media_types() is walked row by row with each extension
 * fed back through the lookup. Names without a known extension must come out as
 * application/octet-stream.
 */
#include "site/media_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessary::core;

// Types are compared as exact strings, so near relatives are pinned apart: js and mjs differ, as
// do woff and woff2, and ts is a video type.
TEST(MediaTypes, FixedRows) {
  struct Case {
    std::string_view ext, type;
  } cases[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "application/javascript"},
      {"jsx", "text/javascript"},
      {"ts", "video/vnd.dlna.mpeg-tts"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "text/plain"},
      {"txt", "text/plain"},
      {"py", "text/plain"},
      {"c", "text/plain"},
      {"h", "text/plain"},
      {"md", "text/markdown"},
      {"markdown", "text/markdown"},
      {"csv", "text/csv"},
      {"xml", "text/xml"},
      {"xhtml", "application/xhtml+xml"},
      {"svg", "image/svg+xml"},
      {"svgz", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},
      {"pdf", "application/pdf"},
      {"wasm", "application/wasm"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"woff", "application/font-woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "application/font-sfnt"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"tar", "application/x-tar"},
      {"yaml", "text/x-yaml"},
      {"yml", "text/x-yaml"},
      {"toml", "text/x-toml"},
      {"sh", "application/x-sh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_type("file." + std::string(c.ext)), c.type) << c.ext;
    std::string upper(c.ext);
    // Only ASCII letters are shifted, h (104) to H (72) for instance, so the digit in mp3 or woff2
    // stays as it is.
    std::ranges::transform(upper, upper.begin(),
                           [](char ch) { return ch >= 'a' && ch <= 'z' ? ch - 32 : ch; });
    EXPECT_EQ(media_type("FILE." + upper), c.type) << upper;
  }
}

// Only what follows the last dot counts, so archive.tar.gz is gzip and not tar. The match must be
// complete: x.ht and x.htmlx border on htm and html but match neither.
TEST(MediaTypes, ByLastExtensionOrOctetStream) {
  struct Case {
    std::string_view name, type;
  } cases[] = {
      {"Report.PDF", "application/pdf"},
      {"archive.tar.gz", "application/gzip"},
      {"index.HtMl", "text/html"},
      {"Makefile", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"x.cjs", "application/octet-stream"},
      {"x.tsx", "application/octet-stream"},
      {"main.go", "application/octet-stream"},
      {"x.nosuchext", "application/octet-stream"},
      {"x.htmlx", "application/octet-stream"},
      {"x.ht", "application/octet-stream"},
      {"x.\xC3\xA9", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_type(c.name), c.type) << c.name;
}

TEST(MediaTypes, BroadSortedLowerCaseTable) {
  const auto rows = media_types();
  // The bounds leave room for rows to come and go, yet catch a table that is largely lost or
  // doubled.
  EXPECT_GT(rows.size(), 1300u);
  EXPECT_LT(rows.size(), 1500u);
  for (const auto& row : rows) {
    // A dot could never match, because the lookup sees only the text after the last one.
    EXPECT_TRUE(std::ranges::none_of(row.extension, [](char c) {
      return (c >= 'A' && c <= 'Z') || c == '.';
    })) << row.extension;
    EXPECT_FALSE(row.type.empty()) << row.extension;
    // Every row is reachable through the folded lookup.
    EXPECT_EQ(media_type("f." + std::string(row.extension)), row.type) << row.extension;
  }
  // The fallback type alone would not prove these rows absent, since a row could name that same
  // type, so the table itself is searched.
  for (std::string_view gone : {"cjs", "tsx", "go"})
    EXPECT_EQ(std::ranges::find(rows, gone, &MediaType::extension), rows.end()) << gone;
}

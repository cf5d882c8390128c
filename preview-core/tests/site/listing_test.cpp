/*
 * Renders real temporary folders with listing() and compares the HTML with text spelled out here,
 * so a change in markup, escaping, order or filtering fails a test. listing() takes an open
 * directory and the path segments that lead to it, and returns either the page or an HTTP status
 * as its error. Tests of the whole document build it with expected_page(), while those concerned
 * only with the items cut them out with rows_of().
 */
#include "site/listing.hpp"

#include <gtest/gtest.h>

#include "folder_fixture.hpp"

using namespace tessary::core;
using tessary::test::TempFolder;

namespace {

// The policy forbids every load but allows inline styles, without which the style element in the
// head would be ignored.
const std::string page_start =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1\"><meta http-equiv=\"Content-Security-Policy\" "
    "content=\"default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">";
const std::string style =
    "<style>:root{color-scheme:light dark;font-family:system-ui,sans-serif;background:#fafafa;color:#222}"
    "body{max-width:760px;margin:48px auto;padding:0 24px}h1{font-size:22px;font-weight:600;overflow-wrap:"
    "anywhere}p{font-size:14px;color:#666}ul{list-style:none;padding:0;border-top:1px solid #ddd}li{border-"
    "bottom:1px solid #e5e5e5}a{display:block;padding:14px 8px;color:inherit;text-decoration:none;overflow-"
    "wrap:anywhere}a:hover,a:focus-visible{background:#ededed}a:focus-visible{outline:2px solid currentColor;"
    "outline-offset:-2px}@media(prefers-color-scheme:dark){:root{background:#171717;color:#eee}p{color:#aaa}"
    "ul,li{border-color:#383838}a:hover,a:focus-visible{background:#272727}}</style>";

// Both arguments go in unchanged, and the heading lands in the title and the h1, so callers pass
// text that is already escaped.
std::string expected_page(const std::string& heading, const std::string& rows) {
  return page_start + "<title>" + heading + "</title>" + style + "</head><body><main><h1>" + heading +
         "</h1><p>文件夹预览 · 只读</p><ul>" + rows + "</ul></main></body></html>";
}

std::string rows_of(const std::string& page) {
  // The 4 skips the opening tag itself; the page must contain the list, since a failed find is not
  // checked.
  const auto start = page.find("<ul>") + 4;
  return page.substr(start, page.rfind("</ul>") - start);
}

}  // namespace

TEST(Escape, ReplacesTheFiveCharactersOnce) {
  EXPECT_EQ(escape("a&b<c>\"d'e"), "a&amp;b&lt;c&gt;&quot;d&#39;e");
  // An ampersand is escaped even where it already begins an entity, and the text put in for it is
  // not escaped again.
  EXPECT_EQ(escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape("报告"), "报告");
}

TEST(Listing, ExactPageOfOneSmallSubfolder) {
  TempFolder folder;
  folder.dir("docs/sub");
  // This name needs a different encoding in each place: its & becomes %26 in the link and &amp; in
  // the label.
  folder.file("docs/a&b<c>.txt", "x");
  const auto page = listing(folder.open_dir("docs"), {"docs"});
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, expected_page("docs",
                                 "<li><a href=\"../\">../</a></li><li><a href=\"sub/\">sub/</a></li>"
                                 "<li><a href=\"a%26b%3Cc%3E%2Etxt\">a&amp;b&lt;c&gt;.txt</a></li>"));
}

TEST(Listing, EmptyRootAndEmptySubfolder) {
  TempFolder folder;
  // No segments means the root, which is headed "/" and has no parent link, so its list is empty.
  EXPECT_EQ(*listing(folder.open_dir(), {}), expected_page("/", ""));
  folder.dir("empty");
  EXPECT_EQ(rows_of(*listing(folder.open_dir("empty"), {"empty"})), "<li><a href=\"../\">../</a></li>");
}

TEST(Listing, OrdersDirectoriesFirstAndHidesWhatIsNotServed) {
  TempFolder folder;
  folder.file("b.txt");
  folder.dir("Zeta");
  folder.dir("alpha");
  // Of the entries from here on, only B.txt may show up.
  folder.file(".env");
  folder.file("con.txt");
  folder.file("notes~1.md");
  folder.file("trailing.");
  folder.file("a:b");
  folder.file("bad\x01name");
  folder.file("not-utf8-\xFF");
  folder.file("B.txt");
  folder.link("link", "b.txt");
  folder.link("dirlink", "alpha");
  folder.fifo("pipe");
  // Within each group the order is by byte, so Z (0x5A) precedes a (0x61) and B.txt precedes
  // b.txt.
  EXPECT_EQ(rows_of(*listing(folder.open_dir(), {})),
            "<li><a href=\"Zeta/\">Zeta/</a></li><li><a href=\"alpha/\">alpha/</a></li>"
            "<li><a href=\"B%2Etxt\">B.txt</a></li><li><a href=\"b%2Etxt\">b.txt</a></li>");
}

// Names that share their first eight bytes or are prefixes of each other, and bytes above
// ASCII: the order is still that of the names' bytes.
TEST(Listing, OrdersLongSharedPrefixesByTheirBytes) {
  TempFolder folder;
  // "readme-l" is exactly eight bytes, so the next four names differ from it only after that; é
  // (0xC3) and 报 (0xE6) sort after z (0x7A).
  const std::vector<std::string> sorted{
      "readme-l", "readme-l.md",           "readme-lo", "readme-long-a.txt", "readme-long-b.txt",
      "z.txt",    "\xC3\xA9t\xC3\xA9.txt", "报告.txt"};
  // Created in reverse, so creation order cannot pass for sorted order.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) folder.file(*it);
  const auto rows = rows_of(*listing(folder.open_dir(), {}));
  std::vector<std::string> shown;
  // Each label lies between the end of its opening tag and the closing one; the root has no parent
  // row to skip.
  for (auto at = rows.find("\">"); at != std::string::npos; at = rows.find("\">", at + 2))
    shown.push_back(rows.substr(at + 2, rows.find("</a>", at) - at - 2));
  EXPECT_EQ(shown, sorted);
}

TEST(Listing, EncodesLinksAndUsesTheLastSegmentAsHeading) {
  TempFolder folder;
  folder.dir("x/报告");
  folder.file("x/my file-1_~a.txt");
  const auto page = *listing(folder.open_dir("x"), {"x"});
  // In links every byte but ASCII letters and digits is percent-encoded, even - _ ~ and the dot,
  // while labels keep the name readable.
  EXPECT_EQ(rows_of(page),
            "<li><a href=\"../\">../</a></li><li><a href=\"%E6%8A%A5%E5%91%8A/\">报告/</a></li>"
            "<li><a href=\"my%20file%2D1%5F%7Ea%2Etxt\">my file-1_~a.txt</a></li>");
  folder.file("x/报告/it's.txt");
  EXPECT_EQ(
      *listing(folder.open_dir("x/报告"), {"x", "报告"}),
      expected_page("报告",
                    "<li><a href=\"../\">../</a></li><li><a href=\"it%27s%2Etxt\">it&#39;s.txt</a></li>"));
  folder.dir("x/<b>");
  EXPECT_NE(listing(folder.open_dir("x/<b>"), {"x", "<b>"})->find("<title>&lt;b&gt;</title>"),
            std::string::npos);
}

TEST(Listing, CountsEveryItemUpToTheLimit) {
  TempFolder folder;
  folder.dir("big");
  // Even numbers are visible and odd ones are dot names, so only half of a full folder is shown.
  for (std::size_t i = 0; i < max_listing_items; ++i)
    folder.file("big/" + std::string(i % 2 ? "." : "") + std::to_string(i));  // hidden ones count too
  const auto page = listing(folder.open_dir("big"), {"big"});
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<a href=\"4998\">4998</a>"), std::string::npos);
  // One entry past the limit refuses the whole page with 413 instead of shortening it.
  folder.file("big/one-more");
  const auto refused = listing(folder.open_dir("big"), {"big"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), 413u);
}

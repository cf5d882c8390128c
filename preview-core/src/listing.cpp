/*
 * Builds the HTML page that lists one folder. The open directory is read to its end, filtered down
 * to plain files and folders with acceptable names, sorted, and written into a string reserved in
 * advance. Each name appears twice in its row: percent-encoded in the link and HTML-escaped in the
 * text. A read error or too many items yields a status and no partial page.
 */
#include "listing.hpp"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fs_status.hpp"

namespace tessary::core {
namespace {

constexpr std::string_view page_head =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\"><title>";
constexpr std::string_view page_style =
    "</title><style>:root{color-scheme:light dark;font-family:system-ui,sans-serif;background:#fafafa;"
    "color:#222}body{max-width:760px;margin:48px auto;padding:0 24px}h1{font-size:22px;font-weight:600;"
    "overflow-wrap:anywhere}p{font-size:14px;color:#666}ul{list-style:none;padding:0;border-top:1px solid "
    "#ddd}li{border-bottom:1px solid #e5e5e5}a{display:block;padding:14px 8px;color:inherit;text-"
    "decoration:none;overflow-wrap:anywhere}a:hover,a:focus-visible{background:#ededed}a:focus-visible{"
    "outline:2px solid currentColor;outline-offset:-2px}@media(prefers-color-scheme:dark){:root{"
    "background:#171717;color:#eee}p{color:#aaa}ul,li{border-color:#383838}a:hover,a:focus-visible{"
    "background:#272727}}</style></head><body><main><h1>";
constexpr std::string_view page_intro = "</h1><p>文件夹预览 · 只读</p><ul>";
constexpr std::string_view parent_row = "<li><a href=\"../\">../</a></li>";
constexpr std::string_view page_tail = "</ul></main></body></html>";

struct Entry {
  // Compared first, and false sorts before true, so swapping these two members would change the
  // order of the page.
  bool is_file;
  std::string name;
  auto operator<=>(const Entry&) const = default;  // directories first, then by name bytes
};

// Every byte but ASCII letters and digits, so no name can end or redirect the link.
void append_encoded(std::string& out, std::string_view name) {
  constexpr char hex[] = "0123456789ABCDEF";
  // Unsigned, since a byte above 0x7F in a signed char would give a negative index into hex.
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first: a dot is 0x2E, giving 2 and 14, so "%2E".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

std::expected<std::vector<Entry>, unsigned> read_entries(UniqueFd fd) {
  // On failure the descriptor still belongs to fd, which closes it; on success the stream closes
  // it, hence the release below.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
  if (!dir) return std::unexpected(fs_status(errno));
  fd.release();  // the stream owns it now

  std::vector<Entry> entries;
  std::size_t items = 0;
  for (;;) {
    // A null result means either the end or an error, and only errno tells them apart, so it is
    // cleared before each read.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    const int error = errno;
    if (!entry && error == 0) break;
    if (entry) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
    }
    // Counted before the filters, so links and skipped names use up the limit too, which bounds
    // the work and not just the page. Exactly max_listing_items entries still pass; one more gives
    // 413.
    if (++items > max_listing_items) return std::unexpected(413u);
    if (!entry) return std::unexpected(fs_status(error));
    // The type comes from the read itself: links, pipes, devices and unknown types stay out.
    if (entry->d_type != DT_DIR && entry->d_type != DT_REG) continue;
    const std::string_view name = entry->d_name;
    if (!valid_utf8(name) || !valid_name(name)) continue;
    entries.push_back({entry->d_type == DT_REG, std::string(name)});
  }
  return entries;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Each input character is handled once, so the ampersands of the entities written here are
      // not escaped again.
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::expected<std::string, unsigned> listing(UniqueFd dir, const Segments& segments) {
  auto entries = read_entries(std::move(dir));
  if (!entries) return std::unexpected(entries.error());
  // readdir returns entries in no promised order.
  std::ranges::sort(*entries);

  const std::string heading = escape(segments.empty() ? std::string_view("/") : segments.back());
  std::size_t size = page_head.size() + page_style.size() + page_intro.size() + parent_row.size() +
                     page_tail.size() + 2 * heading.size();
  // An encoded name takes at most three bytes per byte and the visible one usually one; the markup
  // of a row with both slashes is 26 bytes, within the 32. Names with many escaped characters may
  // exceed this, and the string then simply grows.
  for (const auto& e : *entries) size += 3 * e.name.size() + e.name.size() + 32;
  std::string page;
  page.reserve(size);

  page += page_head;
  page += heading;
  page += page_style;
  page += heading;
  page += page_intro;
  // The top folder has nothing above it to link to.
  if (!segments.empty()) page += parent_row;
  for (const auto& e : *entries) {
    page += "<li><a href=\"";
    append_encoded(page, e.name);
    // With the slash, the browser resolves the relative links of that folder's page beneath it and
    // not beside it.
    if (!e.is_file) page += '/';
    page += "\">";
    page += escape(e.name);
    if (!e.is_file) page += '/';
    page += "</a></li>";
  }
  page += page_tail;
  return page;
}

}  // namespace tessary::core

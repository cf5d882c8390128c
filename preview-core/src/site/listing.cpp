/*
 * Builds a folder's page in memory. read_entries goes through the directory once and keeps the
 * subfolders and regular files whose names pass the checks; listing then sorts them and joins the
 * names with fixed pieces of page. A name is written twice, percent-encoded in the link and
 * entity-escaped in the text, since the two places have different special characters. A failure
 * travels as an HTTP status, never with a partial page.
 */
#include "site/listing.hpp"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "site/fs_status.hpp"
#include "text/utf8_text.hpp"

namespace tessary::core {
namespace {

// The pieces are cut where the heading goes: this one ends inside the open title, and page_style
// closes that and ends inside the open h1. The policy admits inline styles only, so a script or an
// outside style sheet added to the page would be blocked.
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

// One visible item; its name lives in the listing's shared name buffer.
struct Entry {
  bool is_file;
  // An offset and not a view, because names may move its bytes as it grows.
  std::uint32_t offset;
  std::uint32_t size;
  // The name's first eight bytes as a big-endian number, zero-padded: comparing these orders
  // names by their bytes (names hold no zero byte) and settles most comparisons alone.
  std::uint64_t prefix;
};

// "ab" gives 0x6162000000000000, which sorts below "b" at 0x6200000000000000. Without the unsigned
// cast a byte from 0x80 up would be sign-extended and overwrite the bytes before it.
std::uint64_t prefix_of(std::string_view name) noexcept {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i)
    key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  return key;
}

struct Entries {
  std::string names;
  std::vector<Entry> items;

  std::string_view name(const Entry& e) const noexcept { return {names.data() + e.offset, e.size}; }
};

constexpr std::array<bool, 256> plain_bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  return table;
}();

// Every byte but ASCII letters and digits, so no name can end or redirect the link.
void append_encoded(std::string& out, std::string_view name) {
  constexpr char hex[] = "0123456789ABCDEF";
  const std::size_t start = out.size();
  out.resize(start + 3 * name.size());  // the most it can take
  char* p = out.data() + start;
  // "a b" becomes "a%20b": 5 bytes of the 9 set aside, and the last resize cuts off the other 4.
  for (unsigned char c : name) {
    if (plain_bytes[c]) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '%';
      *p++ = hex[c >> 4];
      *p++ = hex[c & 15];
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

std::expected<Entries, unsigned> read_entries(UniqueFd fd) {
  // If this fails, fd still owns the descriptor and closes it. If it succeeds, closedir will close
  // it, so fd has to let go or it would be closed twice.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
  if (!dir) return std::unexpected(fs_status(errno));
  fd.release();  // the stream owns it now

  Entries entries;
  std::size_t items = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Only a zero set before the call tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    const int error = errno;
    if (!entry && error == 0) break;
    if (entry) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
    }
    // Counted before the type and name checks, so skipped items use up the limit too: the 5000th
    // passes and the 5001st gives 413. A read error also counts as an item.
    if (++items > max_listing_items) return std::unexpected(413u);
    if (!entry) return std::unexpected(fs_status(error));
    // The type comes from the read itself: links, pipes, devices and unknown types stay out.
    if (entry->d_type != DT_DIR && entry->d_type != DT_REG) continue;
    const std::string_view name = entry->d_name;
    if (!valid_utf8(name) || !valid_name(name)) continue;
    // The casts lose nothing: 5000 Linux names of at most 255 bytes come to about 1.3 MB.
    entries.items.push_back({entry->d_type == DT_REG, static_cast<std::uint32_t>(entries.names.size()),
                             static_cast<std::uint32_t>(name.size()), prefix_of(name)});
    entries.names += name;
  }
  return entries;
}

void append_escaped(std::string& out, std::string_view text) {
  constexpr auto entity_bytes = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {'&', '<', '>', '"', '\''}) table[c] = true;
    return table;
  }();
  // Runs of bytes that need no entity are copied in one piece.
  std::size_t run = 0;
  // For "a<b" the loop copies "a" at i = 1, adds the entity and sets run to 2; the append after
  // the loop brings the "b".
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!entity_bytes[c]) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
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
      // Only the apostrophe gets here. A byte added to entity_bytes needs a case of its own, or it
      // would turn into an apostrophe.
      default:
        out += "&#39;";
    }
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::expected<std::string, unsigned> listing(UniqueFd dir, const Segments& segments) {
  auto entries = read_entries(std::move(dir));
  if (!entries) return std::unexpected(entries.error());
  // Directories first, then by the names' bytes.
  std::ranges::sort(entries->items, [&names = *entries](const Entry& a, const Entry& b) {
    // True when a is the directory and b the file.
    if (a.is_file != b.is_file) return b.is_file;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // Reached when the first eight bytes agree. string_view compares bytes as unsigned, so the
    // order matches that of the prefixes.
    return names.name(a) < names.name(b);
  });

  const std::string heading = escape(segments.empty() ? std::string_view("/") : segments.back());
  std::size_t size = page_head.size() + page_style.size() + page_intro.size() + parent_row.size() +
                     page_tail.size() + 2 * heading.size();
  // Up to three bytes per name byte in the link and one in the text, plus 26 at most for a row's
  // markup and slashes. Entities can exceed this, and then the string just grows.
  for (const auto& e : entries->items) size += 4 * e.size + 32;
  std::string page;
  page.reserve(size);

  page += page_head;
  page += heading;
  page += page_style;
  page += heading;
  page += page_intro;
  if (!segments.empty()) page += parent_row;
  for (const auto& e : entries->items) {
    const std::string_view name = entries->name(e);
    page += "<li><a href=\"";
    append_encoded(page, name);
    // The slash makes relative links on the subfolder's page resolve inside that subfolder.
    if (!e.is_file) page += '/';
    page += "\">";
    append_escaped(page, name);
    if (!e.is_file) page += '/';
    page += "</a></li>";
  }
  page += page_tail;
  return page;
}

}  // namespace tessary::core

/*
 * Turns a JSON body into a ReleaseManifest or nothing. The text is parsed into a value tree, then
 * read a second time by an event handler that looks only for repeated keys, since the tree no
 * longer shows them. decode then walks the tree and gives up at the first unusable member, filling
 * either the platform map or the single top-level entry, not both.
 */
#include "release_manifest.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/url/parse.hpp>
#include <set>
#include <vector>

#include "rfc3339.hpp"

namespace tessary::desktop {
namespace json = boost::json;
namespace {

// Boost.JSON's value parser keeps the last of two equal keys; this handler sees every key
// and stops at the first one that repeats within its object.
struct DuplicateKeyFinder {
  // The parser demands these limits from its handler; -1 turns into the largest size_t, so they
  // set no practical bound.
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  // One key set per object still open, the innermost last. {"a":{"a":1}} is therefore fine, while
  // {"a":1,"a":2} stops at the second "a".
  std::vector<std::set<std::string, std::less<>>> objects;
  // Gathers a key that the parser delivers in pieces; on_key brings the last piece.
  std::string key;
  bool duplicate = false;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    objects.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    objects.pop_back();
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    key.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    key.append(s.data(), s.size());
    bool fresh = objects.back().insert(std::move(key)).second;
    // A moved-from string has no defined content, so it is emptied before the next key is
    // gathered.
    key.clear();
    if (!fresh) {
      duplicate = true;
      ec = json::error::extra_data;  // any error stops the parser
    }
    return fresh;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
  bool on_double(double, json::string_view, json::error_code&) { return true; }
  bool on_bool(bool, json::error_code&) { return true; }
  bool on_null(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

bool has_duplicate_key(std::string_view body) {
  json::basic_parser<DuplicateKeyFinder> parser{json::parse_options{}};
  json::error_code ec;
  // The false says that no more input follows. ec is not looked at, because duplicate alone
  // carries the answer.
  parser.write_some(false, body.data(), body.size(), ec);
  return parser.handler().duplicate;
}

// A member whose value is null counts as absent.
const json::value* member(const json::object& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->value().is_null()) return nullptr;
  return &it->value();
}

// Absent is fine; present and not a string is a wrong type.
bool optional_string(const json::object& object, std::string_view key, std::optional<std::string>& out) {
  const auto* v = member(object, key);
  // True with out left empty means absent, so callers that require the key must also test out.
  if (!v) return true;
  if (!v->is_string()) return false;
  out.emplace(v->get_string());
  return true;
}

bool absolute_url(std::string_view text) {
  // This grammar requires a scheme, so "/app.tar.gz" is refused; which scheme it is does not
  // matter here.
  auto url = boost::urls::parse_uri(text);
  return url.has_value();
}

std::optional<PlatformEntry> platform_entry(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  std::optional<std::string> url, signature;
  if (!optional_string(value.get_object(), "url", url) ||
      !optional_string(value.get_object(), "signature", signature) || !url || !signature ||
      !absolute_url(*url)) {
    return std::nullopt;
  }
  return PlatformEntry{std::move(*url), std::move(*signature)};
}

std::optional<ReleaseManifest> decode(const json::value& root) {
  if (!root.is_object()) return std::nullopt;
  const auto& object = root.get_object();
  ReleaseManifest manifest;

  // "name" is the other name of "version": giving both is giving the key twice.
  if (object.contains("version") && object.contains("name")) return std::nullopt;
  std::optional<std::string> version_text;
  // The test above also counts a key whose value is null, unlike member:
  // {"name":null,"version":"1.0.0"} is refused.
  if (!optional_string(object, object.contains("name") ? "name" : "version", version_text) || !version_text) {
    return std::nullopt;
  }
  auto version = SemanticVersion::parse(strip_leading_v(*version_text));
  if (!version) return std::nullopt;
  manifest.version = std::move(*version);

  if (!optional_string(object, "notes", manifest.notes)) return std::nullopt;

  std::optional<std::string> pub_date;
  if (!optional_string(object, "pub_date", pub_date)) return std::nullopt;
  // The time is parsed only to check it; the manifest does not keep it.
  if (pub_date && !parse_rfc3339(*pub_date)) return std::nullopt;

  if (const auto* platforms = member(object, "platforms")) {
    if (!platforms->is_object()) return std::nullopt;
    // The map is made present before it has entries, so "platforms":{} yields a manifest with no
    // platform and does not fall back to a top-level url.
    auto& map = manifest.platforms.emplace();
    for (const auto& [key, value] : platforms->get_object()) {
      if (value.is_null()) continue;
      auto entry = platform_entry(value);
      // One malformed entry spoils the whole manifest, even if it belongs to another platform;
      // only a null entry is passed over.
      if (!entry) return std::nullopt;
      map.emplace(std::string(key), std::move(*entry));
    }
    return manifest;
  }
  // With "platforms" absent or null, the root object itself is read as an entry, so its own "url"
  // and "signature" become required.
  auto everywhere = platform_entry(object);
  if (!everywhere) return std::nullopt;
  manifest.everywhere = std::move(*everywhere);
  return manifest;
}

}  // namespace

std::optional<ReleaseManifest> decode_release_manifest(std::string_view body) {
  json::error_code ec;
  json::value root = json::parse(json::string_view(body.data(), body.size()), ec);
  // The order matters: has_duplicate_key does not report broken JSON, so the full parse must have
  // succeeded before its answer means anything.
  if (ec || has_duplicate_key(body)) return std::nullopt;
  return decode(root);
}

}  // namespace tessary::desktop

// The generated page that lists a folder without index.html: its visible subfolders,
// then its files, as relative links. Blocking: blocking pool only.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "site/request_gate.hpp"
#include "tessary/core/unique_fd.hpp"

namespace tessary::core {

// The media type of a listing page. Files are sent with their type as the table lists it,
// never with a charset, so this one tells a listing from a file.
inline constexpr std::string_view listing_content_type = "text/html; charset=utf-8";

// Items read from one folder before the listing gives up (413), hidden ones included.
constexpr std::size_t max_listing_items = 5000;

// Reads the entries of dir, which must be a descriptor of its own (reading moves its
// offset) and is closed on return; the page, or 403, 404 or 413.
std::expected<std::string, unsigned> listing(UniqueFd dir, const Segments& segments);

// The text with & < > " and ' replaced by entities, for element text and attribute values.
std::string escape(std::string_view text);

}  // namespace tessary::core

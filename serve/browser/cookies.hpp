// Reading one Cookie request header: the values the browser sent under one name.
#pragma once

#include <string_view>
#include <vector>

namespace tessary::serve::browser {

// `name=value` pairs are separated by ";", with blanks (space, tab) around pairs, names and
// values ignored; a pair without "=" is skipped. Names match exactly. A name may come more than
// once (the same name set for two paths), so every value is returned, in order, as views into
// `header`.
std::vector<std::string_view> cookie_values(std::string_view header, std::string_view name);

}  // namespace tessary::serve::browser

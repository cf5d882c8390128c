/*
 * Keeps headers as a flat list searched front to back, with names compared case-sensitively.
 */
#include "tessary/core/response.hpp"

#include <algorithm>

namespace tessary::core {

void Response::set(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return h.first == name; });
  // The name is stored as a view, so its characters must outlive the entry.
  headers.emplace_back(name, std::move(value));
}

const std::string* Response::find(std::string_view name) const {
  auto it = std::ranges::find(headers, name, &std::pair<std::string_view, std::string>::first);
  return it == headers.end() ? nullptr : &it->second;
}

}  // namespace tessary::core

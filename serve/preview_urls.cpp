/*
 * Walks URLs and addresses in step, so both lists must share one order; entries beyond the shorter
 * list are ignored.
 */
#include "preview_urls.hpp"

namespace tessary::serve {

std::optional<std::string> first_lan_url(const core::Preview& preview) {
  for (std::size_t i = 0; i < preview.urls.size() && i < preview.addresses.size(); ++i)
    if (core::is_private(preview.addresses[i]) || core::is_link_local(preview.addresses[i]))
      return preview.urls[i];
  return std::nullopt;
}

}  // namespace tessary::serve

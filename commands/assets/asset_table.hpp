// The compressed page files as the build embeds them (the table itself is generated).
#pragma once

#include <cstddef>
#include <span>

namespace tessary::commands::assets {

struct PackedAsset {
  const char* path;          // "/index.html", "/assets/index-1a2b.js", ...
  const char* content_type;  // the value of the content-type header
  const unsigned char* gzip;
  std::size_t gzip_size;
};

std::span<const PackedAsset> packed_assets() noexcept;

}  // namespace tessary::commands::assets

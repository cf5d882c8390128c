// The extension-to-media-type table of the folder server.
#pragma once

#include <span>
#include <string_view>

namespace tessary::core {

struct MediaType {
  std::string_view extension;  // lower case, no dot
  std::string_view type;
};

// Every row, sorted by extension.
std::span<const MediaType> media_types() noexcept;

// The type of a file name by the text after its last dot, without regard to ASCII case;
// "application/octet-stream" for no extension or an unknown one. The view is static.
std::string_view media_type(std::string_view file_name) noexcept;

}  // namespace tessary::core

// Bytes shown as text: valid UTF-8 passes unchanged, every invalid sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tessary::core {

// One U+FFFD per maximal invalid subpart, the replacement practice of the Unicode standard.
std::string utf8_lossy(std::string_view bytes);

// False for overlong forms, surrogates, code points above U+10FFFF and cut sequences.
bool valid_utf8(std::string_view text) noexcept;

}  // namespace tessary::core

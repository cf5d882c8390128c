#include "access_token.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace tessary::serve::browser {

std::optional<std::string> make_access_token() {
  std::array<unsigned char, 32> bytes;
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so each round continues at filled; a call
  // interrupted by a signal is simply repeated.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    // The high half comes first: 0x3f becomes "3f".
    token += digits[byte >> 4];
    token += digits[byte & 0xf];
  }
  return token;
}

bool same_secret(std::string_view given, std::string_view secret) noexcept {
  if (given.size() != secret.size()) return false;  // the length is no secret
  // Every byte is looked at, and volatile keeps the compiler from stopping at the first difference.
  volatile unsigned char difference = 0;
  // The equal lengths checked above keep given[i] in range, and a bit once set in difference stays
  // set.
  for (std::size_t i = 0; i < secret.size(); ++i)
    difference = difference | static_cast<unsigned char>(given[i] ^ secret[i]);
  return difference == 0;
}

}  // namespace tessary::serve::browser

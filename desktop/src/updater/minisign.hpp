// minisign public keys and signatures, and their verification with libsodium: the legacy
// ("Ed") and pre-hashed ("ED", BLAKE2b-512) algorithms, the key id, and the global signature
// that binds the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::desktop {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // Reads the text of a public-key file: an untrusted comment line, then the key line.
  static std::optional<MinisignPublicKey> read(std::string_view file_text);
  // The same text, given base64-encoded (as the compiled-in key is).
  static std::optional<MinisignPublicKey> decode(std::string_view base64_text);
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  // Reads the text of a signature file: untrusted comment, signature, trusted comment, global
  // signature, one per line.
  static std::optional<MinisignSignature> read(std::string_view file_text);
  static std::optional<MinisignSignature> decode(std::string_view base64_text);
};

bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

// Standard base64 with padding (a missing final padding is accepted too).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tessary::desktop

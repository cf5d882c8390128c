// Property: the minisign key and signature readers never crash on any text, verification
// with whatever they read never crashes either, and base64_decode agrees with libsodium's
// encoder: what it decodes encodes back to the input (up to a missing final padding).
#include "minisign.hpp"

#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"

using namespace tessary::desktop;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return sodium_init() < 0 ? 1 : 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The text may hold a key file and a signature file one after the other.
  const auto split = text.find("\n\n");
  const std::string_view first = text.substr(0, split);
  const std::string_view second = split == std::string_view::npos ? text : text.substr(split + 2);

  const auto key = MinisignPublicKey::read(first);
  const auto encoded_key = MinisignPublicKey::decode(first);
  const auto signature = MinisignSignature::read(second);
  const auto encoded_signature = MinisignSignature::decode(second);
  if (key && signature) (void)minisign_verify(*key, *signature, text);
  if (encoded_key && encoded_signature) (void)minisign_verify(*encoded_key, *encoded_signature, text);

  if (const auto decoded = base64_decode(text)) {
    std::string again(sodium_base64_encoded_len(decoded->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(again.data(), again.size(), reinterpret_cast<const unsigned char*>(decoded->data()),
                      decoded->size(), sodium_base64_VARIANT_ORIGINAL);
    again.resize(again.size() - 1);  // the terminating NUL
    std::string_view expected = again;
    if (text.size() < expected.size()) expected = expected.substr(0, expected.find('='));
    FUZZ_CHECK(text == expected);
  }
  return 0;
}

/*
 * Turns minisign key and signature texts into fixed-size fields and checks data against them with
 * libsodium. The decode functions take off an outer base64 layer and give the text to read, which
 * splits it into lines and decodes the inner base64 to an exact byte count. minisign_verify takes
 * both results and needs two signature checks to succeed, one over the data or its digest and one
 * over the signature joined to the trusted comment.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace tessary::desktop {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool sodium_ready() {
  // sodium_init gives 1 when the library was already set up and a negative value on failure, so 0
  // and 1 both count as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines end with "\n" (a "\r" before it is dropped); a final line may lack it.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // A closing newline adds no empty line, so "a\nb\n" and "a\nb" both give two lines. A blank
    // line in between does count and upsets the line totals the readers demand.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return out;
}

// Any other length is refused, which keeps the fixed offsets used by the two readers in range.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // libsodium reads some bytes above 0x7F as digits, so the alphabet is checked here first.
  for (char c : text) {
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/' || c == '=';
    if (!digit) return std::nullopt;
  }
  // Four digits give three bytes, and the extra three leave room for an unpadded tail: 6 digits
  // decode to 4 bytes in a buffer of 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
    // Given an end pointer, libsodium can succeed after reading only a prefix, so the text counts
    // as decoded only when end has reached its last character.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, variant) == 0 &&
        end == text.data() + text.size()) {
      out.resize(length);
      return out;
    }
  }
  return std::nullopt;
}

std::optional<MinisignPublicKey> MinisignPublicKey::read(std::string_view file_text) {
  auto l = lines(file_text);
  if (l.size() != 2 || !l[0].starts_with(untrusted_prefix)) return std::nullopt;
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
  auto raw = decode_exact<42>(l[1]);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<MinisignPublicKey> MinisignPublicKey::decode(std::string_view base64_text) {
  auto text = base64_decode(base64_text);
  return text ? read(*text) : std::nullopt;
}

std::optional<MinisignSignature> MinisignSignature::read(std::string_view file_text) {
  auto l = lines(file_text);
  if (l.size() != 4 || !l[0].starts_with(untrusted_prefix) || !l[2].starts_with(trusted_prefix)) {
    return std::nullopt;
  }
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  auto raw = decode_exact<74>(l[1]);
  auto global = decode_exact<64>(l[3]);
  if (!raw || !global || (*raw)[0] != 'E') return std::nullopt;
  MinisignSignature sig;
  if ((*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[1] != 'd') {
    return std::nullopt;
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  sig.trusted_comment = l[2].substr(trusted_prefix.size());
  sig.global_signature = *global;
  return sig;
}

std::optional<MinisignSignature> MinisignSignature::decode(std::string_view base64_text) {
  auto text = base64_decode(base64_text);
  return text ? read(*text) : std::nullopt;
}

bool minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
  // The id only tells early that another key signed; it proves nothing, and the result rests on
  // the two checks below.
  if (!sodium_ready() || key.key_id != sig.key_id) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Declared outside the branch because bytes may point into it until the first check is done. Its
  // full 64 bytes are the BLAKE2b-512 length.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  unsigned long long length = data.size();
  if (sig.prehashed) {
    if (crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0) != 0) return false;
    bytes = digest.data();
    length = digest.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), bytes, length, key.key.data()) != 0) return false;
  // The global signature covers the signature followed by the trusted comment.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  return crypto_sign_verify_detached(sig.global_signature.data(),
                                     reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                     key.key.data()) == 0;
}

}  // namespace tessary::desktop

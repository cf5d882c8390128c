/*
 * Accepts an archive in two steps: its signature is checked first, and only then is the version in
 * the trusted comment compared, since that comment counts for nothing until the signature check
 * has covered it.
 */
#include "release_signature.hpp"

#include "semantic_version.hpp"

namespace tessary::desktop {

bool signed_version_matches(std::string_view comment, std::string_view version) {
  constexpr std::string_view prefix = "version:";
  for (;;) {
    auto tab = comment.find('\t');
    auto field = comment.substr(0, tab);
    if (field.starts_with(prefix)) {
      auto signed_text = field.substr(prefix.size());
      auto a = SemanticVersion::parse(strip_leading_v(signed_text));
      auto b = SemanticVersion::parse(strip_leading_v(version));
      if (a && b) {
        // Build metadata must match too, so 1.2.0+a and 1.2.0+b differ, while "v1.2.0" and "1.2.0"
        // agree.
        return a->major == b->major && a->minor == b->minor && a->patch == b->patch && a->pre == b->pre &&
               a->build == b->build;
      }
      // If either text is not a semantic version, only identical texts match.
      return signed_text == version;
    }
    if (tab == std::string_view::npos) return false;
    comment.remove_prefix(tab + 1);
  }
}

bool verify_release(std::string_view archive, std::string_view signature_text, const MinisignPublicKey& key,
                    std::string_view version, bool require_signed_version) {
  auto signature = MinisignSignature::decode(signature_text);
  if (!signature || !minisign_verify(key, *signature, archive)) return false;
  return !require_signed_version || signed_version_matches(signature->trusted_comment, version);
}

}  // namespace tessary::desktop

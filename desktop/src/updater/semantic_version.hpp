// Semantic versions (2.0.0 grammar) with the updater's ordering: precedence as usual, then
// build metadata as a last tie-break, so that two builds of one release are not equal.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::desktop {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build-metadata identifiers

  // Strict grammar: no leading "v", no leading zeros in numbers, no empty identifiers.
  static std::optional<SemanticVersion> parse(std::string_view text);
  // Normalized text: MAJOR.MINOR.PATCH[-PRE][+BUILD].
  std::string text() const;

  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }
};

// Release texts may carry any number of leading "v"s; they are not part of the version.
std::string_view strip_leading_v(std::string_view text) noexcept;

}  // namespace tessary::desktop

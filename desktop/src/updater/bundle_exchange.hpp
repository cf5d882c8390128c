// Replaces the installed application bundle with the one in an update archive: unpack next
// to it, then swap the two directories in one atomic rename (or move aside and move in, with
// the move back on failure). Blocking: runs on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tessary::desktop {

enum class ReplaceFailure { NoWorkingPlace, Unpack, Exchange };

// Performs the exchange with administrator rights (on this system through pkexec): moves
// `bundle` into `old_dir`, `fresh` into its place, moves it back when that fails, and
// deletes the old copy on success. True when the new bundle is in place.
using PrivilegedExchange =
    std::function<bool(const std::filesystem::path& bundle, const std::filesystem::path& fresh,
                       const std::filesystem::path& old_dir)>;

bool pkexec_exchange(const std::filesystem::path& bundle, const std::filesystem::path& fresh,
                     const std::filesystem::path& old_dir);

std::expected<void, ReplaceFailure> replace_bundle(std::string_view archive,
                                                   const std::filesystem::path& bundle,
                                                   const PrivilegedExchange& privileged = pkexec_exchange);

// Where an old bundle goes when it could not be put back: "NAME (previous version).EXT".
std::filesystem::path previous_version_name(const std::filesystem::path& bundle);

// The old bundle could not be put back and its place is empty: keep it under that name beside
// the place, or else in the home folder. False when neither move worked.
bool keep_previous_version(const std::filesystem::path& old_copy, const std::filesystem::path& bundle);

}  // namespace tessary::desktop

// Unpacks the gzip-compressed tar archive of an application bundle into an empty directory,
// dropping each entry's first path component. Nothing is ever written outside that
// directory: an absolute path, a ".." component, a path through a link, a link that points
// outside or a hard link to an outside file fails the whole unpacking. Device files, fifos
// and other special entries are not created.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

namespace tessary::desktop {

enum class UnpackFailure {
  Unreadable,  // not a gzip-compressed tar archive, or damaged
  Escapes,     // an entry would leave the destination
  Io,          // the file system refused a step
};

std::expected<void, UnpackFailure> unpack_bundle(std::string_view archive,
                                                 const std::filesystem::path& destination);

}  // namespace tessary::desktop

// The desktop entry of an unpacked release: the bundle's entry file with Exec and TryExec
// naming the bundle's executable by its absolute path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::desktop {

// The Exec value that runs `executable` with no arguments, quoted and escaped as desktop
// entries require. Absent for a path no launcher can be given through an entry: one that is not
// UTF-8, holds a control character, or holds "%" (GLib then refuses the whole entry).
std::optional<std::string> exec_value(const std::filesystem::path& executable);

// `entry` with the program of the Exec line of its [Desktop Entry] group replaced by
// `executable` (its arguments, such as a field code, stay), followed by a TryExec line for it;
// an earlier TryExec line is dropped and every other line is kept as it is. Absent when the
// path cannot be written (see exec_value) or the group has no Exec line.
std::optional<std::string> entry_for(std::string_view entry, const std::filesystem::path& executable);

}  // namespace tessary::desktop

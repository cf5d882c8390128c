// What the program remembers between launches (the window's place, the recent folders): one
// small JSON file under $XDG_STATE_HOME/tessary/, read at start and written on close. Nothing in
// it is needed: a missing or damaged file reads as empty and is written anew.
#pragma once

#include <boost/json/object.hpp>
#include <filesystem>
#include <optional>

namespace tessary::desktop {

// XDG_STATE_HOME/tessary/state.json when XDG_STATE_HOME is absolute, else
// HOME/.local/state/tessary/state.json; absent when neither gives an absolute folder.
std::optional<std::filesystem::path> state_file_path(const char* xdg_state_home, const char* home);

boost::json::object read_state_file(const std::filesystem::path& file);

// Sets `key` to `value` in the file, keeping its other keys. The folder is made 0700 and the
// file replaced whole (written beside it, 0600, then renamed), so a crash leaves the old one.
bool write_state_key(const std::filesystem::path& file, std::string_view key, boost::json::value value);

}  // namespace tessary::desktop

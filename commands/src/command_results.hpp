// The JSON writers of the command results: compact, keys in order, every key present.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/core/preview.hpp"

namespace tessary::commands {

// {"previews":[…],"version":…,"folderPickerAvailable":true}; false only in browser mode,
// which has no folder chooser. With `recent_folders` (the desktop's), also
// "recentFolders":[…].
std::string desktop_view_json(const std::vector<core::Preview>& previews, std::string_view version,
                              bool folder_picker_available = true,
                              const std::vector<std::string>* recent_folders = nullptr);
// {"preview":{…}}
std::string started_preview_json(const core::Preview& preview);
// {"ok":true}
std::string acknowledged_json();
// {"path":…} or {"path":null}; nothing when the path is not valid UTF-8 and so cannot be a
// JSON string.
std::optional<std::string> picked_folder_json(const std::optional<std::string>& path);

}  // namespace tessary::commands

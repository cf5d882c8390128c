// The application-menu files of an unpacked release (desktop entry and icons), written into
// and removed from the user's data folder.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tessary::desktop {

enum class MenuFailure { MissingResources, UnsupportedPath, WriteFailed, RemoveFailed };

// One file of the menu: where it lies below the bundle's Contents/Resources, and its place below
// the user's data folder.
struct MenuFile {
  std::string_view source;
  std::string_view target;
};

// The desktop entry, then the icons in the places of the hicolor theme.
inline constexpr std::array<MenuFile, 7> menu_files{{
    {"app.tessary.Tessary.desktop", "applications/app.tessary.Tessary.desktop"},
    {"icons/32x32.png", "icons/hicolor/32x32/apps/app.tessary.Tessary.png"},
    {"icons/48x48.png", "icons/hicolor/48x48/apps/app.tessary.Tessary.png"},
    {"icons/64x64.png", "icons/hicolor/64x64/apps/app.tessary.Tessary.png"},
    {"icons/128x128.png", "icons/hicolor/128x128/apps/app.tessary.Tessary.png"},
    {"icons/256x256.png", "icons/hicolor/256x256/apps/app.tessary.Tessary.png"},
    {"icons/app.tessary.Tessary.svg", "icons/hicolor/scalable/apps/app.tessary.Tessary.svg"},
}};

// XDG_DATA_HOME when it is an absolute path, otherwise HOME/.local/share; absent when HOME is
// not absolute either. Either may be null (unset).
std::optional<std::filesystem::path> user_data_home(const char* xdg_data_home, const char* home);

// Writes the entry, made for `executable`, and the icons from `resources` into `data_home`.
// Nothing is written unless every source can be read and the path can go into an entry. Each
// file is written beside its place and renamed into it, so a reader never sees half a file and
// a second run leaves the same files; the entry comes last, so the menu never shows it without
// its icon. Missing folders are made with mode 0700.
std::expected<void, MenuFailure> install_menu_files(const std::filesystem::path& resources,
                                                    const std::filesystem::path& executable,
                                                    const std::filesystem::path& data_home);

// Removes exactly those files from `data_home`; one that is not there counts as removed. The
// folders stay, as other programs' files may share them.
std::expected<void, MenuFailure> remove_menu_files(const std::filesystem::path& data_home);

}  // namespace tessary::desktop

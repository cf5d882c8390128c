/*
 * Keeps a short list of folders, newest first and without duplicates, and converts it to and from
 * JSON. Free functions do the list work on values, while RecentFolders applies it under its mutex.
 */
#include "recent_folders.hpp"

#include <algorithm>
#include <boost/json/array.hpp>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tessary::desktop {
namespace {

// The replacement character the core puts for bytes that are not UTF-8.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool holds(const std::vector<std::string>& list, const std::string& folder) {
  return std::ranges::find(list, folder) != list.end();
}

}  // namespace

std::vector<std::string> with_recent(std::vector<std::string> list, std::string folder) {
  // Erasing before inserting keeps the new front entry from being erased too. With eight entries,
  // a new folder makes nine and the oldest is cut; a known one goes from seven back to eight.
  std::erase(list, folder);
  list.insert(list.begin(), std::move(folder));
  if (list.size() > most_recent_folders) list.resize(most_recent_folders);
  return list;
}

std::vector<std::string> recent_folders_from_json(const boost::json::value* value) {
  std::vector<std::string> list;
  if (value == nullptr || !value->is_array()) return list;
  for (const auto& item : value->as_array()) {
    if (list.size() == most_recent_folders) break;
    if (!item.is_string()) continue;
    std::string folder(item.as_string());
    if (!std::filesystem::path(folder).is_absolute() || holds(list, folder)) continue;
    list.push_back(std::move(folder));
  }
  return list;
}

boost::json::value recent_folders_to_json(const std::vector<std::string>& list) {
  boost::json::array out;
  for (const auto& folder : list) out.emplace_back(folder);
  return out;
}

std::vector<std::string> still_present(std::vector<std::string> list) {
  std::erase_if(list, [](const std::string& folder) {
    std::error_code error;
    // The error_code overload reports a failed lookup as false instead of throwing, so such a
    // folder is dropped.
    return !std::filesystem::is_directory(folder, error);
  });
  return list;
}

void RecentFolders::record(const std::string& folder) {
  if (folder.empty() || folder.find(replacement) != std::string::npos) return;
  std::lock_guard lock(mutex_);
  folders_ = with_recent(std::move(folders_), folder);
}

void RecentFolders::adopt_saved(const std::vector<std::string>& saved) {
  std::lock_guard lock(mutex_);
  // Saved entries fill only the room left, newest first: with three folders from this run and
  // eight other saved ones, the first five are added.
  for (const auto& folder : saved) {
    if (folders_.size() == most_recent_folders) break;
    if (!holds(folders_, folder)) folders_.push_back(folder);
  }
}

std::vector<std::string> RecentFolders::list() const {
  std::lock_guard lock(mutex_);
  return folders_;
}

}  // namespace tessary::desktop

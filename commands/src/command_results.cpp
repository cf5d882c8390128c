/*
 * Puts each result together as a Boost.JSON object and serializes it in one go. Such an object
 * keeps its insertion order, so the order of the emplace calls is the key order the page receives.
 */
#include "command_results.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tessary::commands {

namespace json = boost::json;

std::string desktop_view_json(const std::vector<core::Preview>& previews, std::string_view version,
                              bool folder_picker_available, const std::vector<std::string>* recent_folders) {
  json::array list;
  list.reserve(previews.size());
  for (const auto& preview : previews) list.emplace_back(core::to_json(preview));
  json::object out;
  out.emplace("previews", std::move(list));
  out.emplace("version", version);
  out.emplace("folderPickerAvailable", folder_picker_available);
  // A null pointer leaves the key out, while an empty list still writes "recentFolders":[].
  if (recent_folders != nullptr) {
    json::array recent;
    for (const auto& folder : *recent_folders) recent.emplace_back(folder);
    out.emplace("recentFolders", std::move(recent));
  }
  return json::serialize(out);
}

std::string started_preview_json(const core::Preview& preview) {
  json::object out;
  out.emplace("preview", core::to_json(preview));
  return json::serialize(out);
}

std::string acknowledged_json() { return R"({"ok":true})"; }

std::optional<std::string> picked_folder_json(const std::optional<std::string>& path) {
  json::object out;
  if (path)
    out.emplace("path", *path);
  else
    out.emplace("path", nullptr);
  std::string text = json::serialize(out);
  // The writer copies bytes as they are; reading the text back is what rejects bad UTF-8.
  boost::system::error_code ec;
  // Only the error code matters here; the parsed value is dropped. With "/srv/" and a stray 0xff
  // byte, serialize succeeds, this parse sets ec, and the caller gets nullopt.
  json::parse(text, ec);
  if (ec) return std::nullopt;
  return text;
}

}  // namespace tessary::commands

/*
 * Wraps http_get so that a success body grows in one string, chunk by chunk, while the caller
 * hears of each piece.
 */
#include "download.hpp"

namespace tessary::desktop {

std::optional<std::string> download_archive(const InstallSettings& settings, std::string_view url,
                                            const DownloadProgress& progress) {
  std::string archive;
  HttpRequest request{std::string(url), "application/octet-stream", settings.download_limit,
                      [&](std::string_view chunk, std::optional<std::uint64_t> total) {
                        progress(chunk.size(), total);
                        archive.append(chunk);
                      }};
  auto response = http_get(settings.http, request);
  // A transfer that breaks off midway drops what archive has gathered so far.
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return archive;
}

}  // namespace tessary::desktop

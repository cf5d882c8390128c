// Downloads an update archive into one in-memory buffer, reporting every chunk.
// Blocking: runs on the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update_client.hpp"

namespace tessary::desktop {

// Called before each chunk is kept: its length and the announced total, if any.
using DownloadProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

// Empty on a transport failure, the time limit, or a status outside 2xx.
std::optional<std::string> download_archive(const InstallSettings& settings, std::string_view url,
                                            const DownloadProgress& progress);

}  // namespace tessary::desktop

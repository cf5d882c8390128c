// The process entry of the desktop program: the shell on the page compiled into it.
#include <cstdio>

#include "app.hpp"
#include "assets.hpp"

int main() {
  const tessary::desktop::PageAssets page =
      [](std::string_view path) -> std::optional<tessary::desktop::PageAsset> {
    const auto asset = tessary::desktop::assets::find(path);
    if (!asset) return std::nullopt;
    return tessary::desktop::PageAsset{asset->bytes, asset->content_type};
  };
  const auto status = tessary::desktop::run(page);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return *status;
}

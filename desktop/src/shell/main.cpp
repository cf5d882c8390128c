// The process entry of the desktop program: the shell on the page compiled into it.

#include "app.hpp"
#include "assets.hpp"

int main() {
  const tessary::desktop::PageAssets page =
      [](std::string_view path) -> std::optional<tessary::desktop::PageAsset> {
    const auto asset = tessary::desktop::assets::find(path);
    if (!asset) return std::nullopt;
    return tessary::desktop::PageAsset{asset->bytes, asset->content_type};
  };
  return tessary::desktop::run_main(page);
}

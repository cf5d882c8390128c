/*
 * Serves a tiny page from string constants: its script asks the native side for the preview state
 * and shows the number of previews or the error.
 */
#include "placeholder_page.hpp"

namespace tessary::desktop {
namespace {

constexpr std::string_view index_html = R"html(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>Tessary</title>
<link rel="stylesheet" href="/assets/placeholder.css"></head>
<body><main><h1>Tessary</h1><p id="state">正在连接…</p></main>
<script type="module" src="/assets/placeholder.js"></script></body></html>
)html";

constexpr std::string_view style_css =
    R"css(body { font: 16px sans-serif; margin: 48px; background: #f4f6f8; }
h1 { color: #1f6feb; }
)css";

// Without the desktop flag nothing is called and the initial text stays. Two previews show as "2
// 个预览"; an error may be a plain string or an object with a message.
constexpr std::string_view script_js = R"js(const state = document.getElementById('state');
if (window.__TESSARY_DESKTOP__ === true) {
  window.__TESSARY_INVOKE__('preview_state', {}).then(
    (view) => { state.textContent = view.previews.length === 0 ? '暂无预览' : `${view.previews.length} 个预览`; },
    (error) => { state.textContent = typeof error === 'string' ? error : error.message; });
}
)js";

}  // namespace

PageAssets placeholder_page() {
  // Paths match exactly, so they must agree with the links in index_html. The views point at
  // string literals, which live as long as the process.
  return [](std::string_view path) -> std::optional<PageAsset> {
    if (path == "/index.html") return PageAsset{index_html, "text/html; charset=utf-8"};
    if (path == "/assets/placeholder.css") return PageAsset{style_css, "text/css; charset=utf-8"};
    if (path == "/assets/placeholder.js") return PageAsset{script_js, "text/javascript; charset=utf-8"};
    return std::nullopt;
  };
}

}  // namespace tessary::desktop

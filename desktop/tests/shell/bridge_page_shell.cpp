// Test program: the real shell and command layer on a page that checks, from the page's side,
// the bridge through the injected globals and the page's own policy. It turns green when every
// check holds and red otherwise, listing the failed checks.

#include <string>

#include "app.hpp"
#include "app_version.hpp"

namespace {

// The inline script sets a mark that the module later expects to be missing, which shows that the
// policy blocked it. The checks themselves therefore have to come from a file of their own.
constexpr std::string_view html =
    "<!doctype html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"/bridge.css\"></head>"
    "<body><p id=\"out\">running</p><script>window.inlineRan = true;</script>"
    "<script type=\"module\" src=\"/bridge.js\"></script></body></html>";

// Grey is the colour before any verdict, so a page whose module never ran to its end can be told
// from one that passed or failed.
constexpr std::string_view style =
    "body { margin: 0; font: 24px sans-serif; background: rgb(128, 128, 128); }\n"
    "body.pass { background: rgb(0, 160, 0); } body.fail { background: rgb(200, 0, 0); }\n";

// Needs a constant named version declared ahead of it, which main puts in front. The outcome
// helper turns a promise into an object with either a value or an error, so a rejection is data to
// compare and a check that expected the other side finds undefined. Results are compared as JSON
// text where the key order counts too. The checks run one after another, and one that throws is
// recorded with its error, so the others still run.
constexpr std::string_view script = R"js(
const invoke = window.__TESSARY_INVOKE__;
const outcome = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
const checks = {
  async inlineScriptBlocked() {
    return window.inlineRan === undefined;
  },
  async ownAssetsOnly() {
    const missing = await fetch('/missing.js');
    const page = await fetch('/index.html');
    const policy = page.headers.get('content-security-policy') || '';
    return missing.status === 404 && policy.includes("default-src 'none'") &&
        page.headers.get('x-content-type-options') === 'nosniff';
  },
  async flag() {
    try {
      window.__TESSARY_DESKTOP__ = false;  // read-only: throws in a module
    } catch (_) {}
    return window.__TESSARY_DESKTOP__ === true;
  },
  async exactResult() {
    const { value } = await outcome(invoke('preview_state', {}));
    return JSON.stringify(value) === '{"previews":[],"version":"' + version + '","folderPickerAvailable":true,"recentFolders":[]}';
  },
  async synchronousCommand() {
    const { value } = await outcome(invoke('update_state', {}));
    return value !== undefined && value.currentVersion === version && value.phase === 'idle';
  },
  async commandError() {
    const { error } = await outcome(invoke('preview_stop', { id: 'preview-99' }));
    return JSON.stringify(error) === '{"code":"PREVIEW_NOT_FOUND","message":"预览已经停止，请刷新列表。"}';
  },
  async unknownName() {
    const { error } = await outcome(invoke('preview_list', {}));
    return typeof error === 'string' && error.length > 0;
  },
  async mistypedArgument() {
    const { error } = await outcome(invoke('preview_stop', { id: 7 }));
    return typeof error === 'string' && error.length > 0;
  },
  async uncloneableArgumentIsDropped() {
    const { value } = await outcome(invoke('preview_state', { later: () => 1 }));
    return value !== undefined && Array.isArray(value.previews);
  },
  async malformedMessage() {
    const { error } = await outcome(window.webkit.messageHandlers.tessary.postMessage('preview_state'));
    return error !== undefined;
  },
};
const failed = [];
for (const [name, check] of Object.entries(checks)) {
  try {
    if (!(await check())) failed.push(name);
  } catch (error) {
    failed.push(name + ': ' + error);
  }
}
document.body.className = failed.length === 0 ? 'pass' : 'fail';
document.getElementById('out').textContent = failed.length === 0 ? 'all checks hold' : failed.join(', ');
)js";

}  // namespace

// The verdict leaves the page only as its colour and text; the value returned here is that of
// run_main and says nothing about the checks.
int main() {
  // The checks expect the program's own version, declared ahead of them.
  static const std::string page_script =
      "const version = '" + std::string(tessary::commands::app_version()) + "';\n" + std::string(script);
  // The lambda needs no capture, because page_script is static and the other two texts are
  // constants; all of them live as long as the program.
  const tessary::desktop::PageAssets assets =
      [](std::string_view path) -> std::optional<tessary::commands::assets::Asset> {
    if (path == "/index.html") return tessary::commands::assets::Asset{"text/html; charset=utf-8", html};
    // Browsers run a module script only if it is served with a JavaScript type, so a wrong type
    // here would leave the page grey.
    if (path == "/bridge.js")
      return tessary::commands::assets::Asset{"text/javascript; charset=utf-8", page_script};
    if (path == "/bridge.css") return tessary::commands::assets::Asset{"text/css", style};
    // The ownAssetsOnly check asks for /missing.js, lands here, and expects the shell to answer it
    // with a 404.
    return std::nullopt;
  };
  return tessary::desktop::run_main(assets);
}

// Test program: the real shell, its updater reaching a test update server, on a page that
// starts an update check (or a check and then an install) and turns blue once the server is
// being waited for: the check's request, or the download with its first bytes in. It turns
// red if the operation ends or fails first.
#include <cstdio>
#include <string>

#include "app.hpp"

namespace {

constexpr std::string_view html =
    "<!doctype html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"/update.css\"></head>"
    "<body><p id=\"out\">starting</p><script type=\"module\" src=\"/update.js\"></script></body></html>";

constexpr std::string_view style =
    "body { margin: 0; font: 24px sans-serif; background: rgb(128, 128, 128); }\n"
    "body.busy { background: rgb(0, 0, 255); } body.fail { background: rgb(200, 0, 0); }\n";

std::string script(const std::string& operation) {
  return "const operation = '" + operation + "';\n" + R"js(
const invoke = window.__TESSARY_INVOKE__;
const out = document.getElementById('out');
const fail = (why) => { document.body.className = 'fail'; out.textContent = why; };
const ended = (view) => fail('ended first: ' + JSON.stringify(view));
try {
  if (operation === 'download') {
    const found = await invoke('update_check', {});
    if (found.phase !== 'available') throw new Error('no update offered: ' + JSON.stringify(found));
    invoke('update_install', {}).then(ended, fail);
  } else {
    invoke('update_check', {}).then(ended, fail);
  }
  const wanted = operation === 'download' ? 'downloading' : 'checking';
  for (;;) {
    const view = await invoke('update_state', {});
    if (view.phase === wanted && (operation === 'check' || view.downloaded > 0)) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  document.body.className = 'busy';
  out.textContent = 'waiting for the server';
} catch (error) {
  fail(String(error));
}
)js";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: update_exit_shell check|download PORT CA-FILE EXECUTABLE\n");
    return 2;
  }
  const std::string code = script(argv[1]);
  const tessary::desktop::PageAssets assets =
      [&code](std::string_view path) -> std::optional<tessary::commands::assets::Asset> {
    if (path == "/index.html") return tessary::commands::assets::Asset{"text/html; charset=utf-8", html};
    if (path == "/update.js") return tessary::commands::assets::Asset{"text/javascript; charset=utf-8", code};
    if (path == "/update.css") return tessary::commands::assets::Asset{"text/css", style};
    return std::nullopt;
  };
  // The built-in key and limits; the host is the test server's, trusted through the test
  // authority; the executable lies in a bundle, as the updater requires.
  tessary::desktop::UpdaterSettings updater = tessary::desktop::compiled_updater_settings();
  updater.host = "updates.test";
  updater.connect_to = "updates.test:443:127.0.0.1:" + std::string(argv[2]);
  updater.ca_file = argv[3];
  updater.executable = argv[4];
  const auto status = tessary::desktop::run(assets, updater);
  return status ? *status : 1;
}

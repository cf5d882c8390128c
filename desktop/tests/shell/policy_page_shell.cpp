// Test program: the real shell on a page that tries to leave. Its upper half links to
// http://127.0.0.1:PORT/ in the same window, its lower half with a new-window target; each
// click turns the page a further colour, and after both it tries a script navigation and a
// window.open. If the page is still there at the end it is yellow.
#include <cstdio>
#include <string>

#include "app.hpp"

namespace {

std::string page(const std::string& port) {
  const std::string base = "http://127.0.0.1:" + port;
  // Titled as the program's own page is: the window takes its page's title.
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tessary</title>"
         "<link rel=\"stylesheet\" href=\"/policy.css\"></head><body>"
         "<a id=\"same\" href=\"" +
         base +
         "/same\">same window</a>"
         "<a id=\"blank\" href=\"" +
         base +
         "/blank\" target=\"_blank\">new window</a>"
         "<script type=\"module\" src=\"/policy.js\"></script></body></html>";
}

std::string script(const std::string& port) {
  return "let clicks = 0;\n"
         "for (const link of document.querySelectorAll('a')) link.addEventListener('click', () => {\n"
         "  document.body.className = ++clicks === 1 ? 'one' : 'two';\n"
         "  if (clicks === 2) setTimeout(() => {\n"
         "    window.open('http://127.0.0.1:" +
         port +
         "/open');\n"
         "    location.href = 'http://127.0.0.1:" +
         port +
         "/script';\n"
         "  }, 100);\n"
         "});\n";
}

constexpr std::string_view style =
    "body { margin: 0; background: rgb(0, 160, 0); } body.one { background: rgb(0, 0, 255); }\n"
    "body.two { background: rgb(255, 255, 0); } a { display: block; height: 50vh; color: black; }\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: policy_page_shell PORT\n");
    return 2;
  }
  static const std::string html = page(argv[1]);
  static const std::string js = script(argv[1]);
  const tessary::desktop::PageAssets assets =
      [](std::string_view path) -> std::optional<tessary::commands::assets::Asset> {
    if (path == "/index.html") return tessary::commands::assets::Asset{"text/html; charset=utf-8", html};
    if (path == "/policy.js") return tessary::commands::assets::Asset{"text/javascript", js};
    if (path == "/policy.css") return tessary::commands::assets::Asset{"text/css", style};
    return std::nullopt;
  };
  return tessary::desktop::run_main(assets);
}

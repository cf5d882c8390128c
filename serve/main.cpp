// tessary-serve: one preview of a folder from the terminal, until SIGINT or SIGTERM.
// Standard output carries exactly the preview's URLs, one per line; everything else (the
// interface of each address, a QR code to scan) goes to standard error.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "interface_names.hpp"
#include "preview_urls.hpp"
#include "process.hpp"
#include "terminal_qr.hpp"
#include "tessary/core/authority_folder.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"
#include "ui_mode.hpp"

namespace {

using namespace tessary::core;
using namespace tessary::serve;

constexpr const char* usage =
    "Usage: tessary-serve [--lan [--https]] [--live] [--verbose] [--qr | --no-qr] FOLDER\n"
    "       tessary-serve --ui\n"
    "\n"
    "Serves FOLDER read-only over HTTP and prints its URLs, one per line, on standard output.\n"
    "Runs until interrupted (SIGINT or SIGTERM).\n"
    "\n"
    "  --lan      also offer it to the local network (default: this computer only)\n"
    "  --https    with --lan: offer it as https on the network (loopback stays http);\n"
    "             phones trust it once they installed this computer's certificate,\n"
    "             served at /.tessary/ca.crt\n"
    "  --live     refresh the browsers showing its pages when their files change\n"
    "  --verbose  then list each URL with its network interface on standard error\n"
    "             (the default when standard error is a terminal)\n"
    "  --qr       then draw a QR code of the first local-network URL on standard error\n"
    "             (the default with --lan when standard error is a terminal)\n"
    "  --no-qr    draw no QR code\n"
    "  --ui       serve the management page for a browser instead and print its URL,\n"
    "             which carries the secret that opens the page\n"
    "  --help     show this text\n";

enum class Qr { automatic, on, off };

struct Options {
  Scope scope = Scope::local;
  std::string folder;
  bool ui = false;
  bool live = false;
  bool https = false;
  bool verbose = false;
  Qr qr = Qr::automatic;
};

// Exit codes: 0 help shown, 2 bad usage; nothing when the options are good.
std::optional<int> parse(int argc, char** argv, Options& options) {
  bool have_folder = false;
  bool options_done = false;
  bool hint_options = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (!options_done && arg == "--lan") {
      options.scope = Scope::lan;
    } else if (!options_done && arg == "--live") {
      options.live = true;
    } else if (!options_done && arg == "--https") {
      options.https = true;
    } else if (!options_done && arg == "--ui") {
      options.ui = true;
    } else if (!options_done && arg == "--verbose") {
      options.verbose = hint_options = true;
    } else if (!options_done && (arg == "--qr" || arg == "--no-qr")) {
      options.qr = arg == "--qr" ? Qr::on : Qr::off;  // the last one given wins
      hint_options = true;
    } else if (!options_done && arg == "--") {
      options_done = true;
    } else if ((!options_done && arg.starts_with('-')) || have_folder || arg.empty()) {
      std::fputs(usage, stderr);
      return 2;
    } else {
      options.folder = arg;
      have_folder = true;
    }
  }
  // The management page starts previews itself: it takes no folder, no settings and no hints.
  // https needs the network: loopback is a secure context already.
  if (options.ui ? have_folder || options.scope == Scope::lan || options.live || options.https || hint_options
                 : !have_folder || (options.https && options.scope != Scope::lan)) {
    std::fputs(usage, stderr);
    return 2;
  }
  return std::nullopt;
}

// The hints after the URLs, for a person at the terminal (or asked for on the command line).
void print_hints(const Preview& preview, const Options& options) {
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  if (options.verbose || terminal)
    std::fputs(
        interface_lines(preview.urls, interface_names(preview.addresses, interface_addresses())).c_str(),
        stderr);
  const bool qr =
      options.qr == Qr::on || (options.qr == Qr::automatic && terminal && options.scope == Scope::lan);
  if (!qr) return;
  const auto url = first_lan_url(preview);
  const auto code = url ? terminal_qr(*url, terminal) : std::nullopt;
  if (!code) {
    std::fputs("No local-network address to show as a QR code.\n", stderr);
    return;
  }
  std::fprintf(stderr, "\n%sScan to open %s\n", code->c_str(), url->c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto code = parse(argc, argv, options)) return *code;

  const process::StopSignals stop;  // before any thread starts
  raise_descriptor_limit();

  Runtime runtime;
  PreviewManager manager(runtime);
  if (options.ui) return browser::run_ui(runtime, manager, stop);
  auto started =
      process::run(runtime, manager.start(options.folder, options.scope, options.live, options.https));
  if (!started) {
    process::print_failure(started.error());
    return 1;
  }
  for (const auto& url : started->urls) std::printf("%s\n", url.c_str());
  std::fflush(stdout);
  if (started->https)
    std::fprintf(stderr, "Certificate authority: %s/ca.crt (SHA-256 %s)\n",
                 default_authority_folder().c_str(), started->ca_fingerprint.c_str());
  print_hints(*started, options);

  stop.wait();
  process::shut_down(runtime, manager);
  return 0;
}

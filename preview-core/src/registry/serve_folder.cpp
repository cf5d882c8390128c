#include "registry/serve_folder.hpp"

#include <memory>

#include "live/live_handler.hpp"
#include "net/connection.hpp"
#include "net/tls_connection.hpp"
#include "site/hot_files.hpp"
#include "site/https_front.hpp"
#include "site/resolve.hpp"
#include "tessary/core/listener.hpp"

namespace tessary::core {

boost::asio::awaitable<void> serve(ServeArgs args) {
  // The road is the folder's file system's, decided once: a preview's requests all behave
  // alike.
  const bool cached = cached_road(args.root->get());
  auto live = args.live ? std::move(args.live)
                        : LiveSite::create(args.root, args.listener.get_executor(), args.blocking);
  const auto handler = std::make_shared<const LiveHandler>(
      FolderSettings{std::move(args.root), args.port, args.scope == Scope::lan, cached,
                     KnownFiles::new_folder(), std::move(args.path)},
      args.blocking, std::move(live));
  ConnectionBody serve_one;
  if (!args.tls) {
    serve_one = [handler, send_stall = args.send_stall](boost::asio::ip::tcp::socket socket,
                                                        std::shared_ptr<IdleMark> idle) {
      return serve_connection(std::move(socket), handler, send_stall, std::move(idle));
    };
  } else {
    // While https is off a new connection is served exactly as on a preview without it.
    const bool lan = args.scope == Scope::lan;
    HttpsSides sides{
        std::make_shared<const HttpsFront>(handler, args.tls, args.port, lan, HttpsFront::Side::secure),
        std::make_shared<const HttpsFront>(handler, args.tls, args.port, lan, HttpsFront::Side::plain)};
    serve_one = [handler, sides, tls = args.tls, send_stall = args.send_stall](
                    boost::asio::ip::tcp::socket socket, std::shared_ptr<IdleMark> idle) {
      if (!tls->current()) return serve_connection(std::move(socket), handler, send_stall, std::move(idle));
      return serve_either_scheme(std::move(socket), tls, sides, send_stall, std::move(idle));
    };
  }
  // A full descriptor table at accept gets the hot files' descriptors back, as a request's
  // 503 does.
  co_await accept_loop(std::move(args.listener), args.stop, args.scope, std::move(serve_one),
                       std::move(args.connections), [] { HotFiles::drop_all(); });
}

}  // namespace tessary::core

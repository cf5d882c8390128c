#include "tessary/core/preview_manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <limits>
#include <map>
#include <optional>

#include "live/live_site.hpp"
#include "registry/serve_folder.hpp"
#include "tessary/core/addresses.hpp"
#include "tessary/core/async_event.hpp"
#include "tessary/core/async_primitives.hpp"
#include "tessary/core/async_task.hpp"
#include "tessary/core/blocking_call.hpp"
#include "tessary/core/listener.hpp"
#include "tessary/core/runtime.hpp"
#include "text/utf8_text.hpp"

namespace tessary::core {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto stop_grace = 2s;

// The registry's record of one running preview.
struct Service {
  std::string path;  // canonical; recognises a second start of the same folder
  Preview preview;   // as reported at its start
  Event stop_signal;
  Task task;
  std::shared_ptr<LiveSite> live;
};

struct State {
  std::map<std::string, Service> services;  // std::string orders byte-wise
  std::uint64_t next_id = 0;
  bool closed = false;

  void prune() {
    std::erase_if(services, [](const auto& entry) { return entry.second.task.ended(); });
  }
};

std::string display_name(const std::string& canonical) {
  const auto slash = canonical.rfind('/');
  const auto last = slash == std::string::npos ? canonical : canonical.substr(slash + 1);
  return last.empty() ? std::string("静态文件夹") : utf8_lossy(last);
}

// A preview's URLs and the address behind each, always set together.
void offer(Preview& preview, const std::vector<Ipv4>& addresses) {
  preview.urls = urls(addresses, preview.port);
  preview.addresses = addresses;
}

// Every awaited value here is named first (g++ 12, see preview-core/README.md).
asio::awaitable<void> finish(Service& service) {
  service.stop_signal.set();
  service.live->turn(false);  // its streams end and its watches go at once
  const bool ended = co_await service.task.wait_for(stop_grace);
  if (ended) co_return;
  service.task.abort();
  co_await service.task.wait();
}

// Owns the operation lock until every service is finished, whoever waits for it.
asio::awaitable<void> finish_all(std::map<std::string, Service> services, AsyncMutex::Guard operation) {
  // Signal everything first, so the servers wind down in parallel.
  for (auto& entry : services) {
    entry.second.stop_signal.set();
    entry.second.live->turn(false);
  }
  for (auto& entry : services) co_await finish(entry.second);
  auto release = std::move(operation);
}

}  // namespace

struct PreviewManager::Impl {
  Impl(Runtime& rt, PreviewManagerParts p) : runtime(rt), parts(std::move(p)) {
    if (!parts.serving_task) parts.serving_task = serve;
  }

  Runtime& runtime;
  PreviewManagerParts parts;
  AsyncMutex operation_lock;  // start (after its preparation), stop and shutdown, one at a time
  AsyncMutex state_lock;      // guards `state`; always taken after operation_lock
  State state;
};

PreviewManager::PreviewManager(Runtime& runtime, PreviewManagerParts parts)
    : impl_(std::make_shared<Impl>(runtime, std::move(parts))) {}
PreviewManager::~PreviewManager() = default;

asio::awaitable<std::expected<Preview, Error>> PreviewManager::start(std::string path, Scope scope,
                                                                     bool live) {
  auto impl = impl_;
  // Named, not a temporary in the co_await (g++ 12, see preview-core/README.md).
  auto preparation = [prepare = impl->parts.prepare_folder, path = std::move(path),
                      include_lan = scope == Scope::lan] { return prepare(path, include_lan); };
  auto outcome =
      co_await blocking_call(impl->runtime.blocking(), std::move(preparation), impl->parts.preparation_limit);
  if (!outcome) co_return std::unexpected(Error::InvalidFolder);  // failed, dropped or too slow
  if (!*outcome) co_return std::unexpected(outcome->error());
  PreparedFolder folder = std::move(**outcome);

  // Declared in this order, the state lock is also released first.
  auto operation = co_await impl->operation_lock.lock();
  auto locked = co_await impl->state_lock.lock();
  State& state = impl->state;
  if (state.closed) co_return std::unexpected(Error::ServerStopped);
  state.prune();

  for (auto& [id, service] : state.services) {
    if (service.path != folder.canonical_path) continue;
    if (service.preview.scope != scope) co_return std::unexpected(Error::ScopeConflict);
    if (service.preview.live != live) {
      service.live->turn(live);
      service.preview.live = live;
    }
    Preview same = service.preview;
    offer(same, folder.addresses);
    co_return same;
  }

  auto listener = bind_listener(impl->runtime.executor(), scope);
  if (!listener) co_return std::unexpected(Error::StartFailed);
  if (state.next_id == std::numeric_limits<std::uint64_t>::max())
    co_return std::unexpected(Error::StartFailed);
  ++state.next_id;

  Preview preview;
  preview.id = "preview-" + std::to_string(state.next_id);
  preview.name = display_name(folder.canonical_path);
  preview.path = utf8_lossy(folder.canonical_path);
  preview.port = listener->port;
  offer(preview, folder.addresses);
  preview.scope = scope;
  preview.started_at = rfc3339(std::chrono::system_clock::now());
  preview.live = live;

  auto live_site =
      LiveSite::create(folder.root, impl->runtime.executor(), impl->runtime.blocking().get_executor());
  live_site->turn(live);
  Event stop_signal;
  ServeArgs args{
      std::move(listener->acceptor),          std::move(folder.root), stop_signal, preview.port, scope,
      impl->runtime.blocking().get_executor()};
  args.connections = [&runtime = impl->runtime] { return runtime.next_executor(); };
  args.live = live_site;
  args.path = folder.canonical_path;
  auto body = impl->parts.serving_task(std::move(args));
  Task task = Task::spawn(impl->runtime.executor(), std::move(body));
  state.services.insert_or_assign(preview.id, Service{std::move(folder.canonical_path), preview, stop_signal,
                                                      std::move(task), std::move(live_site)});
  co_return preview;
}

asio::awaitable<std::vector<Preview>> PreviewManager::list() {
  auto impl = impl_;
  std::vector<Preview> previews;
  {
    auto locked = co_await impl->state_lock.lock();
    impl->state.prune();
    previews.reserve(impl->state.services.size());
    for (const auto& [id, service] : impl->state.services) previews.push_back(service.preview);
  }
  auto found = co_await blocking_call(impl->runtime.blocking(), [] { return addresses(true); });
  const auto lan_addresses = found ? std::move(*found) : std::vector<Ipv4>{Ipv4::loopback()};
  const std::vector<Ipv4> loopback_only{Ipv4::loopback()};
  for (auto& p : previews) offer(p, p.scope == Scope::lan ? lan_addresses : loopback_only);
  std::ranges::stable_sort(previews, std::greater<>{}, &Preview::started_at);
  co_return previews;
}

asio::awaitable<std::expected<void, Error>> PreviewManager::stop(std::string id) {
  auto impl = impl_;
  auto operation = co_await impl->operation_lock.lock();
  std::optional<Service> service;
  {
    auto locked = co_await impl->state_lock.lock();
    if (auto node = impl->state.services.extract(id)) service.emplace(std::move(node.mapped()));
  }
  if (!service) co_return std::unexpected(Error::PreviewNotFound);
  // Its own task: it runs to its end, and keeps the operation lock, even if our caller goes.
  std::map<std::string, Service> one;
  one.emplace(std::move(id), std::move(*service));
  Task finishing = Task::spawn(impl->runtime.executor(), finish_all(std::move(one), std::move(operation)));
  co_await finishing.wait();
  co_return std::expected<void, Error>{};
}

asio::awaitable<void> PreviewManager::shutdown() {
  auto impl = impl_;
  auto operation = co_await impl->operation_lock.lock();
  std::map<std::string, Service> services;
  {
    auto locked = co_await impl->state_lock.lock();
    impl->state.closed = true;
    services.swap(impl->state.services);
  }
  Task finishing =
      Task::spawn(impl->runtime.executor(), finish_all(std::move(services), std::move(operation)));
  co_await finishing.wait();
}

}  // namespace tessary::core

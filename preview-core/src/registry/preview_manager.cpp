#include "tessary/core/preview_manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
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
#include "tls/authority.hpp"
#include "tls/server_context.hpp"

namespace tessary::core {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// How long finish lets one serving task end by itself before aborting it.
constexpr auto stop_grace = 2s;

// The registry's record of one running preview.
struct Service {
  std::string path;  // canonical; recognises a second start of the same folder
  Preview preview;   // as reported at its start
  Event stop_signal;
  Task task;
  std::shared_ptr<LiveSite> live;
  std::shared_ptr<TlsSwitch> tls;  // every preview on the network has one, loopback ones none
  std::vector<Ipv4> covered;       // the addresses its https certificate names
};

// Whether every one of `addresses` is named by the certificate.
bool covers(const std::vector<Ipv4>& covered, const std::vector<Ipv4>& addresses) {
  return std::ranges::all_of(addresses,
                             [&](Ipv4 a) { return std::ranges::find(covered, a) != covered.end(); });
}

struct State {
  std::map<std::string, Service> services;  // std::string orders byte-wise
  // The number last handed out: the first preview is preview-1, and stopping it does not free its
  // number.
  std::uint64_t next_id = 0;
  bool closed = false;

  // Forgets services whose task ended without a stop. Needs the state lock; start calls it before
  // looking for the same folder, so an ended preview is never handed back as running.
  void prune() {
    std::erase_if(services, [](const auto& entry) { return entry.second.task.ended(); });
  }
};

// "/home/a/docs" gives "docs"; the root "/" has nothing after its slash and gets the fixed label.
std::string display_name(const std::string& canonical) {
  const auto slash = canonical.rfind('/');
  const auto last = slash == std::string::npos ? canonical : canonical.substr(slash + 1);
  return last.empty() ? std::string("静态文件夹") : utf8_lossy(last);
}

// A preview's URLs and the address behind each, always set together.
void offer(Preview& preview, const std::vector<Ipv4>& addresses) {
  preview.urls = urls(addresses, preview.port, preview.https);
  preview.addresses = addresses;
}

// The TLS setup for a start's addresses: a new leaf, in memory only. Blocks (key generation).
std::shared_ptr<const TlsSetup> tls_setup(const Authority& authority, const std::vector<Ipv4>& addresses) {
  std::vector<asio::ip::address> names(addresses.begin(), addresses.end());
  const auto leaf = make_leaf(authority.certificate.get(), authority.key.get(), names);
  auto contexts = leaf ? ServerContexts::make(*leaf) : nullptr;
  if (!contexts) return nullptr;
  return std::make_shared<const TlsSetup>(TlsSetup{std::move(contexts), authority.pem});
}

// Every awaited value here is named first (g++ 12, see preview-core/README.md).
asio::awaitable<void> finish(Service& service) {
  service.stop_signal.set();
  service.live->turn(false);  // its streams end and its watches go at once
  const bool ended = co_await service.task.wait_for(stop_grace);
  if (ended) co_return;
  service.task.abort();
  // Waits again after the abort, so the Service is not destroyed until its task has really ended.
  co_await service.task.wait();
}

// Owns the operation lock until every service is finished, whoever waits for it.
asio::awaitable<void> finish_all(std::map<std::string, Service> services, AsyncMutex::Guard operation) {
  // Signal everything first, so the servers wind down in parallel.
  for (auto& entry : services) {
    entry.second.stop_signal.set();
    entry.second.live->turn(false);
  }
  // The grace runs per service, in turn: a server that wound down during an earlier wait costs
  // nothing more, while three that ignore the signal take about 6 s before the last abort.
  for (auto& entry : services) co_await finish(entry.second);
  // A local is destroyed as the body ends, a parameter only with the coroutine's frame; the move
  // ties the unlock to the last service's end.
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
  // Loaded with the first https start and kept; set under operation_lock and state_lock.
  std::shared_ptr<const Authority> authority;

  boost::asio::awaitable<void> recertify_all(const std::vector<Ipv4>& addresses);
};

namespace {

// The TLS setup for an https start, under the operation lock; null, and the reason on standard
// error, when the authority cannot be loaded or the leaf not made.
// `authority` is the manager's, set once it loaded.
asio::awaitable<std::shared_ptr<const TlsSetup>> https_setup(Runtime& runtime,
                                                             const PreviewManagerParts& parts,
                                                             std::shared_ptr<const Authority>& authority,
                                                             const std::vector<Ipv4>& addresses) {
  auto step = [authority, folder = parts.authority_folder, addresses]()
      -> std::expected<std::pair<std::shared_ptr<const Authority>, std::shared_ptr<const TlsSetup>>,
                       std::string> {
    auto loaded = authority;
    if (!loaded) {
      auto found = load_authority(folder.empty() ? default_authority_folder() : folder);
      if (!found) return std::unexpected(found.error());
      loaded = std::move(*found);
    }
    auto setup = tls_setup(*loaded, addresses);
    if (!setup) return std::unexpected("could not make a certificate for the preview's addresses");
    return std::pair(std::move(loaded), std::move(setup));
  };
  auto outcome = co_await blocking_call(runtime.blocking(), std::move(step), parts.preparation_limit);
  if (!outcome) co_return nullptr;
  if (!*outcome) {
    std::fprintf(stderr, "tessary: https: %s\n", (*outcome).error().c_str());
    co_return nullptr;
  }
  authority = std::move((*outcome)->first);
  co_return std::move((*outcome)->second);
}

}  // namespace

PreviewManager::PreviewManager(Runtime& runtime, PreviewManagerParts parts)
    : impl_(std::make_shared<Impl>(runtime, std::move(parts))) {}
PreviewManager::~PreviewManager() = default;

asio::awaitable<std::expected<Preview, Error>> PreviewManager::start(std::string path, Scope scope, bool live,
                                                                     bool https) {
  auto impl = impl_;
  if (https && scope != Scope::lan) co_return std::unexpected(Error::StartFailed);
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
    if (service.preview.https != https) {
      std::shared_ptr<const TlsSetup> setup;
      if (https) {
        setup = co_await https_setup(impl->runtime, impl->parts, impl->authority, folder.addresses);
        if (!setup) co_return std::unexpected(Error::StartFailed);
      }
      service.tls->set(std::move(setup));
      service.covered = https ? folder.addresses : std::vector<Ipv4>{};
      service.preview.https = https;
      service.preview.ca_fingerprint = https ? impl->authority->fingerprint : std::string();
    }
    // The computer may have joined another network since: the certificate names the new address.
    if (https && !covers(service.covered, folder.addresses)) {
      auto setup = co_await https_setup(impl->runtime, impl->parts, impl->authority, folder.addresses);
      if (setup) {
        service.tls->set(std::move(setup));
        service.covered = folder.addresses;
      }
    }
    Preview same = service.preview;
    offer(same, folder.addresses);
    co_return same;
  }

  std::shared_ptr<TlsSwitch> tls;
  if (scope == Scope::lan) tls = std::make_shared<TlsSwitch>();
  if (https) {
    auto setup = co_await https_setup(impl->runtime, impl->parts, impl->authority, folder.addresses);
    if (!setup) co_return std::unexpected(Error::StartFailed);
    tls->set(std::move(setup));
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
  preview.https = https;
  if (https) preview.ca_fingerprint = impl->authority->fingerprint;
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
  args.tls = tls;
  auto body = impl->parts.serving_task(std::move(args));
  Task task = Task::spawn(impl->runtime.executor(), std::move(body));
  std::vector<Ipv4> covered = https ? folder.addresses : std::vector<Ipv4>{};
  state.services.insert_or_assign(
      preview.id, Service{std::move(folder.canonical_path), preview, stop_signal, std::move(task),
                          std::move(live_site), std::move(tls), std::move(covered)});
  co_return preview;
}

// An https preview whose certificate misses one of the addresses it is now offered on gets a
// new one for them, so that no https URL it lists fails on the phone. The authority is set
// before any https preview exists and never changes afterwards.
asio::awaitable<void> PreviewManager::Impl::recertify_all(const std::vector<Ipv4>& addresses) {
  std::vector<std::string> stale;
  std::shared_ptr<const Authority> known;
  {
    auto locked = co_await state_lock.lock();
    for (const auto& [id, service] : state.services)
      if (service.preview.https && !covers(service.covered, addresses)) stale.push_back(id);
    known = authority;
  }
  if (stale.empty() || !known) co_return;
  auto step = [known, addresses] { return tls_setup(*known, addresses); };
  auto made = co_await blocking_call(runtime.blocking(), std::move(step), parts.preparation_limit);
  if (!made || !*made) co_return;
  auto locked = co_await state_lock.lock();
  for (const auto& id : stale) {
    const auto it = state.services.find(id);
    // A start may have switched it off meanwhile: that stands.
    if (it == state.services.end() || !it->second.preview.https) continue;
    it->second.tls->set(*made);
    it->second.covered = addresses;
  }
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
  co_await impl->recertify_all(lan_addresses);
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
    // Once extracted, the preview is gone from lists although its server may still be winding
    // down. A second stop of the same id waits for the operation lock, then gets PreviewNotFound.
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
    // Never reset, so every later start is refused. A repeated shutdown swaps out an empty map and
    // finishes at once.
    impl->state.closed = true;
    services.swap(impl->state.services);
  }
  Task finishing =
      Task::spawn(impl->runtime.executor(), finish_all(std::move(services), std::move(operation)));
  co_await finishing.wait();
}

}  // namespace tessary::core

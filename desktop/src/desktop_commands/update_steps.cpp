#include "update_steps.hpp"

#include "desktop_state.hpp"
#include "download.hpp"
#include "release_signature.hpp"
#include "server_check.hpp"
#include "tessary/core/blocking_call.hpp"
#include "tessary/core/runtime.hpp"

namespace tessary::desktop {
namespace asio = boost::asio;
namespace {

// The exit wins: a request still waiting for the update server when the exit begins is
// abandoned, so that nothing keeps the process (or its state) alive for the server's sake.
void abandoned_on_exit(UpdateClient& client, const DesktopState& state) {
  client.install.http.abandoned = [&state] { return state.exiting(); };
}

}  // namespace

asio::awaitable<UpdateView> check(DesktopState& state, core::Runtime& runtime,
                                  const UpdaterSettings& settings) {
  auto permit = state.update.operation.try_acquire();
  if (!permit) co_return state.update.view();
  auto current = state.update.check_started().current_version;

  auto client = build_updater(settings, current);
  if (!client)
    co_return updates_itself(settings) ? state.update.config_unusable() : state.update.no_self_update();
  abandoned_on_exit(*client, state);
  // A check that ends abnormally is a failed one. Each result lands in a variable first
  // (g++ 12, see preview-core/README.md).
  auto checked = co_await core::blocking_call(runtime.blocking(), [&] { return server_check(*client); });
  auto result = checked.value_or(ServerCheckResult{});

  using Kind = ServerCheckResult::Kind;
  if (result.kind == Kind::Failed) co_return state.update.check_failed();
  if (result.kind == Kind::NoUpdate) co_return state.update.up_to_date();
  if (!client->origin.allows(result.release.url)) co_return state.update.origin_rejected();
  auto& r = result.release;
  co_return state.update.update_available(
      PendingUpdate{std::move(r.version), std::move(r.notes), std::move(r.url), std::move(r.signature),
                    std::chrono::duration_cast<std::chrono::seconds>(settings.download_limit)});
}

asio::awaitable<std::expected<PreparedInstall, UpdateView>> prepare_install(DesktopState& state) {
  auto permit = state.update.operation.try_acquire();
  if (!permit) co_return std::unexpected(state.update.view());
  auto interlock = state.update_lock.try_write();
  if (!interlock) co_return std::unexpected(state.update.install_interlocked());
  if (state.exiting()) co_return std::unexpected(state.update.install_exiting());
  const auto previews = co_await state.manager.list();
  if (!previews.empty()) co_return std::unexpected(state.update.install_previews_running());
  auto pending = state.update.pending();
  if (!pending) co_return std::unexpected(state.update.install_nothing_pending());
  co_return PreparedInstall{UpdateGuards{std::move(*permit), std::move(*interlock)}, std::move(*pending)};
}

asio::awaitable<UpdateView> install(DesktopState& state, core::Runtime& runtime,
                                    const UpdaterSettings& settings, PreparedInstall prepared,
                                    const RestartRequest& restart, const PrivilegedExchange& privileged) {
  const auto& update = prepared.update;
  auto current = state.update.download_started().current_version;
  // The same configuration the check used; it cannot fail where the check succeeded.
  auto client = build_updater(settings, current);
  if (!client) co_return state.update.download_failed();
  abandoned_on_exit(*client, state);
  auto& install_settings = client->install;
  install_settings.download_limit = update.download_limit;

  auto verified = [&](const std::string& archive) {
    return verify_release(archive, update.signature, install_settings.public_key, update.version,
                          install_settings.require_signed_version);
  };
  // The download drives the progress events from the pool, one per chunk.
  auto archive = co_await core::blocking_call(runtime.blocking(), [&]() -> std::optional<std::string> {
    auto bytes = download_archive(
        install_settings, update.url,
        [&](std::uint64_t n, std::optional<std::uint64_t> total) { state.update.chunk_received(n, total); });
    if (!bytes) return std::nullopt;
    state.update.download_complete();
    if (!verified(*bytes)) return std::nullopt;
    return bytes;
  });
  // An exit that began during the download ended it; it is reported as at the commit below.
  if (!archive || !*archive)
    co_return state.exiting() ? state.update.exiting_before_commit() : state.update.download_failed();

  const auto previews = co_await state.manager.list();
  if (!previews.empty()) co_return state.update.previews_running_after_download();
  if (!state.begin_update()) {
    co_return state.update.exiting_before_commit();
  }
  state.update.install_committed();
  co_await state.manager.shutdown();

  // An install task that ends abnormally counts as a failed one.
  auto replaced = co_await core::blocking_call(runtime.blocking(), [&] {
    return verified(**archive) && replace_bundle(**archive, install_settings.bundle, privileged).has_value();
  });
  if (!replaced.value_or(false)) {
    state.abandon_update();
    co_return state.update.replace_failed();
  }
  state.mark_exiting();
  auto view = state.update.view();
  // The new bundle sits where the old one was, so the executable's path is the same.
  if (restart) restart(install_settings.executable);
  co_return view;
}

Updater::Updater(DesktopState& state, core::Runtime& runtime, UpdaterSettings settings,
                 RestartRequest restart, PrivilegedExchange privileged)
    : state_(state),
      runtime_(runtime),
      settings_(std::move(settings)),
      restart_(std::move(restart)),
      privileged_(std::move(privileged)) {}

asio::awaitable<UpdateView> Updater::check() { return desktop::check(state_, runtime_, settings_); }

asio::awaitable<UpdateView> Updater::install() {
  auto prepared = co_await prepare_install(state_);
  if (!prepared) co_return prepared.error();
  const UpdateView view =
      co_await desktop::install(state_, runtime_, settings_, std::move(*prepared), restart_, privileged_);
  co_return view;
}

}  // namespace tessary::desktop

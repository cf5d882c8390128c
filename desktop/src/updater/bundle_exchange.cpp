/*
 * Replaces an installed bundle by unpacking the new one on the same volume and exchanging the two
 * directories. If the exchange is refused for lack of permission, the privileged function takes
 * over; after any other error, two plain renames are tried, with a move back. Both temporary
 * directories go at the end, unless the old one holds a copy of the bundle that could not be
 * placed elsewhere.
 */
#include "bundle_exchange.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "safe_unpack.hpp"

extern char** environ;

namespace tessary::desktop {
namespace fs = std::filesystem;
namespace {

std::optional<dev_t> device_of(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// The atomic swap needs both directories on the bundle's volume.
std::optional<fs::path> working_place(const fs::path& bundle) {
  auto device = device_of(bundle);
  if (!device) return std::nullopt;
  std::error_code ec;
  auto temp = fs::temp_directory_path(ec);
  // A failed lstat gives an empty optional, which never equals the bundle's known device.
  if (!ec && device_of(temp) == device) return temp;
  auto parent = bundle.parent_path();
  if (device_of(parent) == device) return parent;
  return std::nullopt;
}

std::optional<fs::path> make_temp_dir(const fs::path& place, const char* stem) {
  std::string pattern = (place / (std::string(stem) + "-XXXXXX")).string();
  // mkdtemp fills in the X's inside pattern itself, so pattern then names the new directory.
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return fs::path(pattern);
}

// Runs a program with arguments (no shell in between) and waits for it.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the spawn.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait; giving up then would leave the child unreaped.
    if (errno != EINTR) return -1;
  }
  // -1 lies outside the exit codes 0 to 255, so a child killed by a signal cannot pass for
  // success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool move(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

std::optional<fs::path> home_folder() {
  // The home comes from the user database, not from HOME. The record is static storage, so the
  // path is copied out at once.
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir) return std::nullopt;
  return fs::path(pw->pw_dir);
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

bool keep_previous_version(const fs::path& old_copy, const fs::path& bundle) {
  auto name = previous_version_name(bundle);
  // rename fails if a non-empty directory already has that name, so an earlier kept version is not
  // overwritten and the home folder is tried. It also fails across volumes.
  if (move(old_copy, bundle.parent_path() / name)) return true;
  auto home = home_folder();
  return home && move(old_copy, *home / name);
}

fs::path previous_version_name(const fs::path& bundle) {
  // "Tessary.app" splits into "Tessary" and ".app", giving "Tessary (previous version).app".
  auto name = bundle.filename();
  return fs::path(name.stem().string() + " (previous version)" + name.extension().string());
}

bool pkexec_exchange(const fs::path& bundle, const fs::path& fresh, const fs::path& old_dir) {
  // The paths are arguments of the script, never part of its text.
  static const std::string script =
      "b=$1; n=$2; o=$3/previous\n"
      "mv -T -- \"$b\" \"$o\" || exit 1\n"
      "if mv -T -- \"$n\" \"$b\"; then rm -rf -- \"$o\"; exit 0; fi\n"
      "mv -T -- \"$o\" \"$b\"\n"
      "exit 1\n";
  // The extra "sh" fills $0, so the paths land in $1 to $3. In the script, -T makes mv take the
  // target as the final name instead of moving into an existing directory.
  return run({"pkexec", "/bin/sh", "-c", script, "sh", bundle.string(), fresh.string(), old_dir.string()}) ==
         0;
}

std::expected<void, ReplaceFailure> replace_bundle(std::string_view archive, const fs::path& bundle,
                                                   const PrivilegedExchange& privileged) {
  auto place = working_place(bundle);
  if (!place) return std::unexpected(ReplaceFailure::NoWorkingPlace);
  auto fresh = make_temp_dir(*place, "tessary-update");
  if (!fresh) return std::unexpected(ReplaceFailure::NoWorkingPlace);
  auto old_dir = make_temp_dir(*place, "tessary-previous");
  if (!old_dir) {
    remove_tree(*fresh);
    return std::unexpected(ReplaceFailure::NoWorkingPlace);
  }
  bool keep_old_dir = false;
  // Captures by reference, so it sees keep_old_dir as it stands at the time of the return.
  auto finish = [&](std::expected<void, ReplaceFailure> outcome) {
    remove_tree(*fresh);
    if (!keep_old_dir) remove_tree(*old_dir);
    return outcome;
  };

  if (!unpack_bundle(archive, *fresh)) return finish(std::unexpected(ReplaceFailure::Unpack));
  // mkdtemp creates the directory with mode 0700, and this very directory becomes the bundle;
  // other users could not open it otherwise.
  if (::chmod(fresh->c_str(), 0755) != 0) return finish(std::unexpected(ReplaceFailure::Unpack));

  bool exchanged = ::renameat2(AT_FDCWD, fresh->c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0;
  // After a swap the fresh directory holds the old bundle and goes with the cleanup.
  if (!exchanged && (errno == EACCES || errno == EPERM)) {
    // An empty function counts as a failed exchange.
    exchanged = privileged && privileged(bundle, *fresh, *old_dir);
  } else if (!exchanged) {
    auto old_copy = *old_dir / bundle.filename();
    if (move(bundle, old_copy)) {
      exchanged = move(*fresh, bundle);
      // If the new bundle cannot move in and the old one cannot move back, the old copy is kept
      // under another name; if that fails too, old_dir must survive, as it holds the only copy.
      if (!exchanged && !move(old_copy, bundle)) keep_old_dir = !keep_previous_version(old_copy, bundle);
    }
  }
  if (!exchanged) {
    // The privileged road keeps its own copy under old_dir; the same rule applies to it.
    std::error_code ec;
    auto leftover = *old_dir / "previous";
    // symlink_status does not follow links, so even a dangling link at the bundle's path counts as
    // occupied.
    if (!fs::exists(fs::symlink_status(bundle, ec)) && fs::exists(fs::symlink_status(leftover, ec))) {
      keep_old_dir = !keep_previous_version(leftover, bundle);
    }
    return finish(std::unexpected(ReplaceFailure::Exchange));
  }
  // Lets desktop environments notice the changed bundle; the outcome does not matter.
  run({"touch", "--", bundle.string()});
  return finish({});
}

}  // namespace tessary::desktop

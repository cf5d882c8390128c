/*
 * Loads a certificate and its private key from a folder, or makes and stores a new pair when the
 * certificate file is absent. load_authority creates, opens, checks and locks the folder before it
 * looks at either file. From then on the files are reached through the folder's descriptor, not
 * its path, so the folder that was checked is the one that is used. The new and the stored pair
 * both end in finish, which builds the shared object. Failures come back as text, with the
 * system's reason where a system call failed.
 */
#include "tls/authority.hpp"

#include <fcntl.h>
#include <openssl/pem.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessary/core/unique_fd.hpp"
#include "text/utf8_text.hpp"
#include "tls/certificates.hpp"

namespace tessary::core {

namespace {

constexpr const char* certificate_name = "ca.crt";
constexpr const char* key_name = "ca.key";
// Both files are a few hundred bytes; anything much larger is not ours.
constexpr std::size_t file_limit = 64 * 1024;

// The mask drops the file type: a mode of 0100644 gives "0644".
std::string mode_text(mode_t mode) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return text.data();
}

std::string os_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Every missing folder of `path` made, the ones we make closed to others.
bool make_folders(const std::string& path) {
  // For "/a/b" the prefixes tried are "/a" and "/a/b". Starting at 1 skips the root, and going on
  // to the full size covers a last name with no slash after it.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    // EEXIST also arises when the name is a plain file; opening with O_DIRECTORY in load_authority
    // catches that for the last name. Folders that already exist keep their mode here.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Reads to the end of the file; the error is an errno value. The limit is tested after each chunk,
// so at most one chunk beyond it is ever held, and a file of exactly the limit still passes.
std::expected<std::string, int> read_all(int fd) {
  std::string out;
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return out;
    out.append(chunk.data(), static_cast<std::size_t>(n));
    if (out.size() > file_limit) return std::unexpected(EFBIG);
  }
}

// One write may take only part of the data, so the view shrinks by what was taken until nothing is
// left.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Written beside its final name and renamed over it, so that a crash leaves the old file or
// the whole new one.
bool replace_file(int dir, const char* name, std::string_view data, mode_t mode) {
  // A leftover of an interrupted run has to go first, because O_EXCL below fails on an existing
  // name.
  const std::string temporary = std::string(name) + ".new";
  ::unlinkat(dir, temporary.c_str(), 0);
  // O_EXCL makes sure the file is created by this call, so `mode` (less the umask) holds before
  // the first byte of a key is written.
  const UniqueFd fd(
      ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return false;
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on a file whose contents were never stored.
  if (!write_all(fd.get(), data) || ::fsync(fd.get()) != 0) return false;
  return ::renameat(dir, temporary.c_str(), dir, name) == 0;
}

// The PEM text is not encrypted, so the file's mode is what keeps others from the key. An empty
// result means failure, and create tests for it.
std::string key_pem(EVP_PKEY* key) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  char* data = nullptr;
  // The bytes belong to the BIO, so they are copied out before it is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Falls back from the password entry to USER and then to a fixed word; the result only labels the
// certificate.
std::string user_name() {
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name) return entry->pw_name;
  if (const char* name = std::getenv("USER"); name && *name) return name;
  return "user";
}

// One byte less than the array is offered, so its zeroed last byte ends the name even if
// gethostname cuts it without a terminator.
std::string machine_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0 || !name[0]) return "localhost";
  return name.data();
}

// The PEM text and the fingerprint are taken before the move, which leaves `certificate` null.
std::shared_ptr<Authority> finish(const std::string& folder, X509Ptr certificate, EvpKeyPtr key) {
  auto authority = std::make_shared<Authority>();
  authority->folder = folder;
  authority->pem = to_pem(certificate.get());
  authority->fingerprint = fingerprint(certificate.get());
  authority->certificate = std::move(certificate);
  authority->key = std::move(key);
  return authority;
}

// The caller must hold the folder's lock. The key and both PEM texts exist before any file is
// touched, so a library failure leaves the folder as it was. The closing fsync of the folder makes
// the two renames themselves durable.
std::expected<std::shared_ptr<const Authority>, std::string> create(int dir, const std::string& folder) {
  EvpKeyPtr key = new_key();
  X509Ptr certificate =
      key ? make_authority(key.get(), utf8_lossy(user_name()), utf8_lossy(machine_name())) : nullptr;
  const std::string private_pem = key ? key_pem(key.get()) : std::string();
  const std::string public_pem = certificate ? to_pem(certificate.get()) : std::string();
  if (private_pem.empty() || public_pem.empty())
    return std::unexpected("could not make a certificate authority");
  // The certificate last: a key without one is an unfinished start, made again next time.
  if (!replace_file(dir, key_name, private_pem, 0600) ||
      !replace_file(dir, certificate_name, public_pem, 0644) || ::fsync(dir) != 0)
    return std::unexpected(os_error("could not write the certificate authority to " + folder, errno));
  return finish(folder, std::move(certificate), std::move(key));
}

}  // namespace

// A relative XDG_DATA_HOME is ignored, and a missing or relative HOME gives way to the password
// entry. With HOME at /home/u the result is /home/u/.local/share/tessary. Empty when no absolute
// path is found, which load_authority refuses.
std::string default_authority_folder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
    return std::string(data) + "/tessary";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* entry = ::getpwuid(::geteuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return {};
  return std::string(home) + "/.local/share/tessary";
}

std::expected<std::shared_ptr<const Authority>, std::string> load_authority(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return std::unexpected("no folder for the certificate authority");
  if (!make_folders(folder)) return std::unexpected(os_error("could not make " + folder, errno));
  // The lock taken on this descriptor below lasts until it closes on return, so it spans both the
  // search for the files and create. A second program waits there, then finds the finished
  // certificate and loads it. O_NOFOLLOW refuses a symbolic link only as the last name of the
  // path.
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected(os_error("could not open " + folder, errno));
  struct stat dir_status {};
  if (::fstat(dir.get(), &dir_status) != 0)
    return std::unexpected(os_error("could not look at " + folder, errno));
  if (dir_status.st_uid != ::geteuid())
    return std::unexpected(folder + " belongs to another user; the certificate authority is not kept there");
  // Any group or other bit counts: 0755 & 077 is 055, so such a folder is set to 0700.
  if ((dir_status.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0)
    return std::unexpected(os_error("could not close " + folder + " to other users", errno));
  // Two programs of the user starting their first https preview at once make one authority.
  if (::flock(dir.get(), LOCK_EX) != 0) return std::unexpected(os_error("could not lock " + folder, errno));

  const UniqueFd certificate_fd(::openat(dir.get(), certificate_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // Only a certificate that is plainly absent leads to a new authority. Any other failure to open
  // it is reported below, so an existing pair is not overwritten because of, say, a permission
  // error.
  if (!certificate_fd && errno == ENOENT) return create(dir.get(), folder);
  const std::string certificate_path = folder + "/" + certificate_name;
  const std::string key_path = folder + "/" + key_name;
  const std::string start_over =
      "; delete " + folder + " to make a new one (and remove the old certificate from your phones)";
  if (!certificate_fd) return std::unexpected(os_error("could not open " + certificate_path, errno));

  const UniqueFd key_fd(::openat(dir.get(), key_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!key_fd && errno == ENOENT) return std::unexpected(key_path + " is missing" + start_over);
  if (!key_fd) return std::unexpected(os_error("could not open " + key_path, errno));
  struct stat key_status {};
  // The open descriptor is examined, not the path, so the answers hold for the very file that is
  // read later.
  if (::fstat(key_fd.get(), &key_status) != 0)
    return std::unexpected(os_error("could not look at " + key_path, errno));
  if (!S_ISREG(key_status.st_mode) || key_status.st_uid != ::geteuid())
    return std::unexpected(key_path + " is not a file of this user; it is never used" + start_over);
  // 0640 & 077 is 040, so a key its group can read is refused. Unlike the folder, it is not
  // quietly tightened: a copy may already exist, and only the user can judge that.
  if ((key_status.st_mode & 077) != 0)
    return std::unexpected(
        key_path + " can be read by other users (mode " + mode_text(key_status.st_mode) +
        "), so it is never used: with it anyone could pose as your previews to your phones" + start_over +
        ", or `chmod 600` it if no one else can have copied it");

  const auto key_text = read_all(key_fd.get());
  const auto certificate_text = read_all(certificate_fd.get());
  if (!key_text) return std::unexpected(os_error("could not read " + key_path, key_text.error()));
  if (!certificate_text)
    return std::unexpected(os_error("could not read " + certificate_path, certificate_text.error()));
  // Both BIOs read the strings in place, so the texts must outlive them. The casts to int cannot
  // overflow, since read_all stops at file_limit.
  const BioPtr key_bio(BIO_new_mem_buf(key_text->data(), static_cast<int>(key_text->size())));
  const BioPtr certificate_bio(
      BIO_new_mem_buf(certificate_text->data(), static_cast<int>(certificate_text->size())));
  EvpKeyPtr key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
  X509Ptr certificate(certificate_bio ? PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr)
                                      : nullptr);
  if (!key) return std::unexpected(key_path + " holds no private key" + start_over);
  if (!certificate) return std::unexpected(certificate_path + " holds no certificate" + start_over);
  // Each file can parse well and still belong to another pair, for instance after only one was
  // restored; leaves signed with such a key would not verify against the certificate.
  if (X509_check_private_key(certificate.get(), key.get()) != 1)
    return std::unexpected(key_path + " is not the key of " + certificate_path + start_over);
  return finish(folder, std::move(certificate), std::move(key));
}

}  // namespace tessary::core

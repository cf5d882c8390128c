/*
 * Supplies the updater tests with real surroundings: temporary folders, a certificate authority,
 * an HTTPS server in a child process, minisign keys, and bundles and archives to install. Much of
 * the work is done by outside programs started through sh(), with arguments passed through
 * quote(); a failing tool becomes an exception, so a test stops at its cause. Server and tests
 * talk through files in the server's folder, routes.json going in and requests.log coming out.
 * settings_for() ties server, key and authority together into settings for an updater client.
 */
#include "test_support.hpp"

#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessary::desktop::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string and holds the
  // real path afterwards.
  std::string pattern = (fs::temp_directory_path() / "tessary-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

int sh(const std::string& command) {
  int status = std::system(command.c_str());
  // A command ended by a signal has no exit code and gives -1, so comparing with 0 covers that
  // case too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quote(const fs::path& path) {
  std::string out = "'";
  // Nothing is special to the shell inside single quotes except the quote itself, which is closed,
  // escaped and reopened: a'b becomes 'a'\''b'.
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string, not an error.
  out << in.rdbuf();
  return out.str();
}

// Lists relative names and the contents of regular files, so a changed byte or a stray entry makes
// two snapshots differ. Modes and times are not recorded, and entries come in directory order,
// unsorted.
std::string snapshot(const fs::path& folder) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    out += fs::relative(e.path(), folder).string();
    if (e.is_regular_file()) out += "=" + read_file(e.path());
    out += "\n";
  }
  return out;
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
}

const TestCa& test_ca() {
  // Both statics are set up on the first call and shared by the whole test program. The folder is
  // declared first, so it outlives the paths that point into it and is deleted at exit.
  static TempDir dir;
  static const TestCa ca = [] {
    TestCa made{dir.path() / "ca.pem", dir.path() / "server.pem", dir.path() / "server.key"};
    const std::string script = std::string(TESSARY_UPDATER_TEST_DIR) + "/make_test_ca.sh";
    if (sh("sh " + quote(script) + " " + quote(dir.path()) + " " + std::string(test_host)) != 0)
      throw std::runtime_error("openssl could not make the test authority");
    return made;
  }();
  return ca;
}

TestServer::TestServer() {
  // The routes file is written before the fork, so it exists by the time the server starts.
  routes("{}");
  const auto& ca = test_ca();
  // The pipe becomes the server's standard output, over which it sends its port number as one
  // line.
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    // The server goes with the test program, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::string script = std::string(TESSARY_UPDATER_TEST_DIR) + "/https_test_server.py";
    ::execlp("python3", "python3", script.c_str(), ca.cert_file.c_str(), ca.key_file.c_str(),
             folder().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // Reads byte by byte up to the newline and at most 31 characters, leaving a zero at the end. If
  // the server dies early, read returns 0, the text is empty and the port becomes 0, which is
  // reported below. That end of file arrives only because the parent has closed its own writing
  // end.
  char buffer[32] = {};
  std::size_t got = 0;
  while (got < sizeof buffer - 1) {
    ssize_t n = ::read(out[0], buffer + got, 1);
    if (n <= 0 || buffer[got] == '\n') break;
    ++got;
  }
  ::close(out[0]);
  port_ = std::atoi(buffer);
  if (port_ <= 0) throw std::runtime_error("the test server did not start");
}

TestServer::~TestServer() {
  // Waiting after the signal reaps the child, and it means the server is gone before its folder is
  // removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Replaces the whole table, so routes set earlier in a test are gone.
void TestServer::routes(std::string_view json) const { write_file(folder() / "routes.json", json); }

std::string TestServer::requests() const { return read_file(folder() / "requests.log"); }

std::string TestServer::url(std::string_view path) {
  return "https://" + std::string(test_host) + std::string(path);
}

SigningKey::SigningKey() {
  auto d = dir_.path();
  // -W creates the key without a password, so signing later never stops at a prompt.
  if (sh("minisign -G -W -p " + quote(d / "key.pub") + " -s " + quote(d / "key.sec") + " >/dev/null") != 0) {
    throw std::runtime_error("minisign could not make a key");
  }
}

std::string SigningKey::public_key_text() const { return base64(read_file(dir_.path() / "key.pub")); }

std::string SigningKey::sign(const fs::path& file, std::string_view trusted_comment, bool legacy) const {
  // Each signature goes to this same file, but its text is returned, so signatures obtained
  // earlier stay usable.
  auto sig = dir_.path() / "out.minisig";
  std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                        quote(dir_.path() / "key.sec") + " -m " + quote(file) + " -x " + quote(sig) + " -t " +
                        quote(std::string(trusted_comment)) + " >/dev/null";
  if (sh(command) != 0) throw std::runtime_error("minisign could not sign");
  return base64(read_file(sig));
}

UpdaterSettings settings_for(const TestServer& server, const SigningKey& key, const fs::path& executable) {
  UpdaterSettings s;
  s.host = std::string(test_host);
  s.public_key = key.public_key_text();
  s.executable = executable;
  s.ca_file = test_ca().ca_file.string();
  s.connect_to = std::string(test_host) + ":443:127.0.0.1:" + std::to_string(server.port());
  return s;
}

std::string base64(std::string_view bytes) {
  // sodium_init returns 1 when it has already run, so only a negative result is an error.
  if (sodium_init() < 0) throw std::runtime_error("sodium");
  // The length macro includes the terminating zero: two bytes need 5, of which 4 remain after the
  // resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace tessary::desktop::test

namespace tessary::desktop::test {

void make_archive(const std::filesystem::path& out, const std::string& entries_json) {
  std::string script = std::string(TESSARY_UPDATER_TEST_DIR) + "/make_archive.py";
  // The JSON passes through the shell as a single quoted argument, so its own quotes and spaces
  // arrive unchanged.
  if (sh("python3 " + quote(script) + " " + quote(out) + " " + quote(entries_json)) != 0) {
    throw std::runtime_error("could not make the archive");
  }
}

}  // namespace tessary::desktop::test

namespace tessary::desktop::test {

std::filesystem::path make_bundle(const std::filesystem::path& base, std::string_view version) {
  auto bundle = base / "Tessary.app";
  fs::create_directories(bundle / "Contents/Linux");
  auto exe = bundle / "Contents/Linux/tessary";
  write_file(exe, "#!/bin/sh\necho " + std::string(version) + "\n");
  fs::permissions(exe, fs::perms(0755));
  // The marker file is named after the version, so a test can tell whether old files stayed behind
  // after a swap.
  write_file(bundle / "Contents" / (std::string(version) + ".txt"), version);
  return bundle;
}

void make_release_archive(const std::filesystem::path& out, std::string_view version, std::string_view top) {
  // Both texts are spliced into JSON without escaping, so they must hold no quotes or backslashes.
  // Mode 493 is 0755, that is 7*64 + 5*8 + 5. The \n in the raw literal stays two characters and
  // becomes a newline when the JSON is read.
  std::string v(version), t(top);
  make_archive(out, R"([{"name":")" + t +
                        R"(","type":"dir"},)"
                        R"({"name":")" +
                        t + R"(/Contents/Linux/tessary","mode":493,"data":"#!/bin/sh\necho )" + v +
                        R"(\n"},)"
                        R"({"name":")" +
                        t + "/Contents/" + v + R"(.txt","data":")" + v + R"("}])");
}

std::string run_bundle(const std::filesystem::path& bundle) {
  std::string command = quote(bundle / "Contents/Linux/tessary");
  FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that cannot be opened gives an empty string, which matches no version. Otherwise the
  // script's output is returned without its trailing newlines, so "0.1.2\n" compares equal to
  // "0.1.2".
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tessary::desktop::test

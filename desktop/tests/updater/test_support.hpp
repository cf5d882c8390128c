// Shared fixtures of the updater tests: temporary folders, shell commands, a test certificate
// authority with an HTTPS server on loopback, and minisign keys made at test time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "updater_settings.hpp"

namespace tessary::desktop::test {

// The update host the tests use; the server certificate names it and curl reaches it on
// loopback through UpdaterSettings::connect_to.
inline constexpr std::string_view test_host = "updates.test";

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a command through /bin/sh; returns its exit status.
int sh(const std::string& command);
std::string quote(const std::filesystem::path& path);
std::string read_file(const std::filesystem::path& path);
// Every path below the folder with its file contents: a picture of the tree to compare.
std::string snapshot(const std::filesystem::path& folder);
void write_file(const std::filesystem::path& path, std::string_view content);

// The test authority and a certificate for test_host, made once per test program.
struct TestCa {
  std::filesystem::path ca_file, cert_file, key_file;
};
const TestCa& test_ca();

// The HTTPS server of https_test_server.py, answering from routes.json in its folder.
class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  const std::filesystem::path& folder() const noexcept { return dir_.path(); }
  int port() const noexcept { return port_; }
  void routes(std::string_view json) const;
  // Every request seen so far, one JSON object per line.
  std::string requests() const;
  // https://updates.test/PATH
  static std::string url(std::string_view path);

 private:
  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
};

// A minisign key pair made with the minisign command.
class SigningKey {
 public:
  SigningKey();
  // base64 of the public-key file, as the configuration holds it.
  std::string public_key_text() const;
  // base64 of the signature file of `file` (legacy or pre-hashed).
  std::string sign(const std::filesystem::path& file, std::string_view trusted_comment,
                   bool legacy = false) const;
  // The unencrypted secret-key file.
  std::filesystem::path secret_key() const { return dir_.path() / "key.sec"; }

 private:
  TempDir dir_;
};

// Settings that reach the test server with the test authority and the given key.
UpdaterSettings settings_for(const TestServer& server, const SigningKey& key,
                             const std::filesystem::path& executable);

std::string base64(std::string_view bytes);

}  // namespace tessary::desktop::test

namespace tessary::desktop::test {

// Writes a .tar.gz with exactly these entries (JSON list, see make_archive.py).
void make_archive(const std::filesystem::path& out, const std::string& entries_json);

}  // namespace tessary::desktop::test

namespace tessary::desktop::test {

// BASE/Tessary.app with Contents/Linux/tessary, a script that prints `version`, and one file
// named after the version. Returns the bundle path.
std::filesystem::path make_bundle(const std::filesystem::path& base, std::string_view version);
// A release archive of a bundle like make_bundle's, its top-level directory named `top`.
void make_release_archive(const std::filesystem::path& out, std::string_view version,
                          std::string_view top = "Tessary.app");
// What the bundle's executable prints.
std::string run_bundle(const std::filesystem::path& bundle);

}  // namespace tessary::desktop::test

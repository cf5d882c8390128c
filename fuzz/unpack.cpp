// Property: whatever tar stream the archive holds, unpacking it never creates, changes or
// removes anything outside the destination folder, never makes a hard link to a file outside
// it, never creates a device or fifo, never crashes, and when it succeeds no link in it
// points out of it. The input is the raw tar
// stream; the target gzips it first, so the fuzzer works on entries and not on checksums.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "check.hpp"
#include "safe_unpack.hpp"

namespace fs = std::filesystem;

namespace {

std::string gzip(std::string_view raw) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, raw.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// work/ holds the destination and a sentinel beside it; work/../ holds another.
struct Place {
  fs::path base, work, dest;
  Place() {
    std::string pattern = (fs::temp_directory_path() / "tessary-fuzz-unpack-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    base = pattern;
    work = base / "work";
  }
};

Place& place() {
  static Place* p = new Place;
  return *p;
}

std::size_t count_entries(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  place();
  atexit([] {
    std::error_code ignored;
    fs::remove_all(place().base, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 16)) return 0;
  Place& p = place();
  std::error_code ec;
  fs::remove_all(p.work, ec);
  fs::create_directories(p.work / "dest");
  std::ofstream(p.work / "sentinel") << "beside";
  std::ofstream(p.base / "sentinel") << "above";
  const fs::path dest = p.work / "dest";

  const bool unpacked =
      tessary::desktop::unpack_bundle(gzip(std::string_view(reinterpret_cast<const char*>(data), size)), dest)
          .has_value();

  // Outside: exactly work/dest, work/sentinel, base/work and base/sentinel, as they were.
  FUZZ_CHECK(count_entries(p.base) == 4 + count_entries(dest));
  std::string text;
  std::getline(std::ifstream(p.work / "sentinel"), text);
  FUZZ_CHECK(text == "beside");
  std::getline(std::ifstream(p.base / "sentinel"), text);
  FUZZ_CHECK(text == "above");
  FUZZ_CHECK(fs::is_directory(fs::symlink_status(dest)));

  struct stat beside {
  }, above{};
  ::stat((p.work / "sentinel").c_str(), &beside);
  ::stat((p.base / "sentinel").c_str(), &above);
  const fs::path real_dest = fs::canonical(dest);
  for (auto it = fs::recursive_directory_iterator(dest, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    FUZZ_CHECK(!fs::is_block_file(status) && !fs::is_character_file(status) && !fs::is_fifo(status) &&
               !fs::is_socket(status));
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0)
      FUZZ_CHECK(st.st_ino != beside.st_ino && st.st_ino != above.st_ino);
    // A failed unpacking is thrown away by its caller; links are judged once all exist.
    if (unpacked && fs::is_symlink(status)) {
      const fs::path target =
          fs::weakly_canonical(it->path().parent_path() / fs::read_symlink(it->path(), ec), ec);
      const auto rel = target.lexically_relative(real_dest);
      FUZZ_CHECK(!rel.empty() && *rel.begin() != "..");
    }
  }
  return 0;
}

#include "assets.hpp"

#include <zlib.h>

#include <map>
#include <string>

#include "asset_table.hpp"

namespace tessary::commands::assets {
namespace {

struct Unpacked {
  std::string content_type;
  std::string bytes;
};

std::optional<std::string> gunzip(const unsigned char* data, std::size_t size) {
  z_stream stream{};
  // 16 + MAX_WBITS: expect a gzip header rather than a bare zlib stream.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  std::string out;
  char chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<unsigned char*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

// A row that does not inflate is left out: it answers as missing rather than as garbage.
std::map<std::string, Unpacked, std::less<>> unpack_all() {
  std::map<std::string, Unpacked, std::less<>> files;
  for (const PackedAsset& row : packed_assets()) {
    if (auto bytes = gunzip(row.gzip, row.gzip_size)) files[row.path] = {row.content_type, std::move(*bytes)};
  }
  return files;
}

}  // namespace

std::optional<Asset> find(std::string_view path) {
  static const auto files = unpack_all();
  const auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return Asset{it->second.content_type, it->second.bytes};
}

}  // namespace tessary::commands::assets

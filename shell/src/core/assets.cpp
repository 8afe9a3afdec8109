/*
 * Finds an embedded file by its path, picks a MIME type from a file name and unpacks gzip data in
 * memory. The functions share no state, and an asset found by find_asset can go straight to
 * inflate.
 */
#include "core/assets.h"

#include <zlib.h>

namespace appshell {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  for (const auto& asset : assets)
    if (asset.path == path) return &asset;
  return nullptr;
}

std::string_view mime_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
  };
  // The size test leaves a bare ".js" as application/octet-stream, while "/.js" counts as
  // JavaScript.
  for (const auto& t : kTypes)
    if (path.size() > t.ext.size() && path.ends_with(t.ext)) return t.mime;
  return "application/octet-stream";
}

std::optional<std::string> inflate(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper; the zeroed zs selects its
  // default allocators.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = const_cast<Bytef*>(asset.gzip.data());
  zs.avail_in = static_cast<uInt>(asset.gzip.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = ::inflate(&zs, Z_FINISH);
  // Data longer than asset.size never reaches Z_STREAM_END in this one call, and shorter data
  // fails the length test.
  bool whole = rc == Z_STREAM_END && zs.total_out == asset.size;
  inflateEnd(&zs);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace appshell

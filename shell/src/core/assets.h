// The page's files, stored gzip-compressed in the executable and looked up
// by their path from the page's root. Nothing is read from disk at run time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace appshell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime;  // "text/html"
  std::span<const unsigned char> gzip;
  std::size_t size;  // length once inflated
};

// The asset at exactly `path` ("/main.js"), or null. Only the stored paths
// match: no directory listing, no index for "/", no normalisation, so
// "/../x", "//main.js" or "/MAIN.JS" find nothing.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The MIME type for a file name by its extension, with charset for text.
std::string_view mime_type_for(std::string_view path);

// The asset's bytes, inflated; nullopt when the stored data is damaged.
std::optional<std::string> inflate(const EmbeddedAsset& asset);

}  // namespace appshell

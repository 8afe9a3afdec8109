// The page's files as the executable carries them.
#include "core/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

// The hook test defines this same function with an empty result, so that file cannot supply the
// three assets expected here.
std::span<const appshell::EmbeddedAsset> glowhalo_page_assets();

namespace {

// Binary mode keeps line endings as they are for the byte comparison. A file that cannot be opened
// reads as an empty string, not as an error.
std::string read_source(const std::string& name) {
  std::ifstream in(std::string(PAGE_SOURCE_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "path" is the lookup key with its leading slash; "source" is the file name under
// PAGE_SOURCE_DIR.
struct FileCase {
  const char* path;
  const char* source;
  const char* mime;
};

class EmbeddedFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(EmbeddedFile, IsStoredCompressedAndInflatesToTheSourceWithItsType) {
  const auto& c = GetParam();
  const auto* asset = appshell::find_asset(glowhalo_page_assets(), c.path);
  // Fatal, since the pointer is dereferenced next; the size check below guards the two indexed
  // bytes likewise.
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->mime, c.mime);
  ASSERT_GE(asset->gzip.size(), 2u);
  EXPECT_EQ(asset->gzip[0], 0x1f);  // gzip magic
  EXPECT_EQ(asset->gzip[1], 0x8b);
  auto bytes = appshell::inflate(*asset);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, read_source(c.source));
}

// A page file added to the build needs a row here and a new count in the test below.
INSTANTIATE_TEST_SUITE_P(Files, EmbeddedFile,
                         ::testing::Values(FileCase{"/index.html", "index.html", "text/html; charset=utf-8"},
                                           FileCase{"/main.js", "main.js", "text/javascript; charset=utf-8"},
                                           FileCase{"/styles.css", "styles.css", "text/css; charset=utf-8"}));

TEST(EmbeddedFiles, OnlyTheThreeExactPathsAreFound) {
  EXPECT_EQ(glowhalo_page_assets().size(), 3u);
  // Lookup takes the path literally: "/" does not stand for the index page, case matters, and
  // dots, percent escapes and query strings are neither resolved nor stripped.
  for (const char* path : {"/", "", "index.html", "/index.htm", "/INDEX.HTML", "//main.js", "/main.js/",
                           "/./main.js", "/../index.html", "/src/main.js", "/%2e%2e/index.html",
                           "/..%2fmain.js", "/main.js?x=1", "/etc/passwd", "/privacy"}) {
    EXPECT_EQ(appshell::find_asset(glowhalo_page_assets(), path), nullptr) << path;
  }
}

TEST(EmbeddedFiles, DamagedDataInflatesToNothingRatherThanToGarbage) {
  const auto* good = appshell::find_asset(glowhalo_page_assets(), "/main.js");
  ASSERT_NE(good, nullptr);
  std::vector<unsigned char> bytes(good->gzip.begin(), good->gzip.end());
  // XOR with 0xff flips all eight bits, so the byte differs whatever it was. The change is made in
  // a copy, which has to outlive the asset built on it.
  bytes[bytes.size() / 2] ^= 0xff;
  appshell::EmbeddedAsset damaged{good->path, good->mime, bytes, good->size};
  EXPECT_FALSE(appshell::inflate(damaged));
  // Ten bytes are just the fixed part of a gzip header, so no compressed data is left, while the
  // stated size is still the full one.
  appshell::EmbeddedAsset truncated{good->path, good->mime, {bytes.data(), 10}, good->size};
  EXPECT_FALSE(appshell::inflate(truncated));
}

TEST(MimeTypes, FollowTheExtension) {
  EXPECT_EQ(appshell::mime_type_for("/a.html"), "text/html; charset=utf-8");
  EXPECT_EQ(appshell::mime_type_for("/a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(appshell::mime_type_for("/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(appshell::mime_type_for("/a.png"), "image/png");
  // An extension without a type of its own falls back to the generic binary type.
  EXPECT_EQ(appshell::mime_type_for("/a.exe"), "application/octet-stream");
}

}  // namespace

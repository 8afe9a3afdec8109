// The application icons in shell/icons/: they are what draw_icons draws now,
// their .ico and .icns containers hold sound PNGs of the sizes they claim,
// and the picture is a centred glowing ring that shows on dark and light.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Serves both as the list of files to compare and, by its length, as the number of files the
// drawing program may leave.
const char* const kIconFiles[] = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.ico", "icon.icns"};

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Big-endian, as PNG and ICNS store their numbers. at() throws when a read runs past the end, and
// the cast before the shift by 24 keeps a high byte out of the sign bit of an int.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b.at(at)) << 24 | std::uint32_t(b.at(at + 1)) << 16 | std::uint32_t(b.at(at + 2)) << 8 |
         b.at(at + 3);
}
// Little-endian, as ICO stores its numbers: the bytes 0x20 0x01 give 0x0120, which is 288.
std::uint32_t le16(const Bytes& b, std::size_t at) { return b.at(at) | std::uint32_t(b.at(at + 1)) << 8; }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// A decoded 8-bit RGBA PNG. Throws, saying what is wrong, on anything else
// or on a damaged file: bad signature or CRC, a truncated chunk, a zlib
// stream that does not inflate to exactly the rows the header promises, an
// unknown row filter.
struct Png {
  int width = 0, height = 0;
  Bytes rgba;
  // Rows are stored top to bottom without padding: in a picture 32 wide, pixel (1, 2) starts at
  // byte (2 * 32 + 1) * 4 = 260. The coordinates are not checked.
  const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

// Walks the chunks, checking each and gathering the IDAT data, then inflates it and undoes the row
// filters. It shares no code with a PNG library, only zlib's inflate and CRC.
Png decode_png(const Bytes& file) {
  static const Bytes kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (file.size() < 8 || !std::equal(kSignature.begin(), kSignature.end(), file.begin()))
    throw std::runtime_error("no PNG signature");
  Png png;
  Bytes idat;
  bool ended = false;
  for (std::size_t pos = 8; !ended;) {
    // A chunk has 12 bytes besides its data: length, type and CRC, four each. This check must come
    // before the next one, whose subtraction would wrap around if fewer than 12 were left.
    if (pos + 12 > file.size()) throw std::runtime_error("chunk header past the end at byte " + std::to_string(pos));
    const std::uint32_t len = be32(file, pos);
    if (len > file.size() - pos - 12) throw std::runtime_error("chunk past the end at byte " + std::to_string(pos));
    const std::string type(file.begin() + pos + 4, file.begin() + pos + 8);
    const std::uint8_t* data = file.data() + pos + 8;
    // The CRC covers the type and the data but not the length field, hence the start at pos + 4
    // and the len + 4 bytes.
    const uLong crc = crc32(0L, file.data() + pos + 4, len + 4);
    if (crc != be32(file, pos + 8 + len)) throw std::runtime_error("bad CRC on chunk " + type);
    if (type == "IHDR") {
      if (len != 13) throw std::runtime_error("IHDR of length " + std::to_string(len));
      // A value of 2^31 or more turns negative in the cast and is turned away with zero by the
      // check after the loop.
      png.width = int(be32(file, pos + 8));
      png.height = int(be32(file, pos + 12));
      // In order: bit depth 8, colour type 6 (RGBA), then the standard compression and filter
      // methods and no interlacing. The unfiltering below relies on four bytes per pixel and on
      // rows in plain order.
      if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0)
        throw std::runtime_error("not 8-bit non-interlaced RGBA");
    } else if (type == "IDAT") {
      // The IDAT chunks together form one zlib stream that may be split anywhere, so they are
      // joined before inflating.
      idat.insert(idat.end(), data, data + len);
    } else if (type == "IEND") {
      ended = true;
      if (pos + 12 != file.size()) throw std::runtime_error("bytes after IEND");
    }
    // Chunks of other types get here with only their length and CRC checked.
    pos += 12 + len;
  }
  if (png.width <= 0 || png.height <= 0) throw std::runtime_error("no IHDR");

  const std::size_t stride = std::size_t(png.width) * 4;
  // Every row is preceded by its filter byte. A picture 32 by 32 has a stride of 128, so the
  // stream must give 129 * 32 = 4128 bytes, and the buffer has 4129.
  Bytes raw((stride + 1) * png.height + 1);  // one spare byte shows a stream that is too long
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw std::runtime_error("inflateInit failed");
  zs.next_in = idat.data();
  zs.avail_in = uInt(idat.size());
  zs.next_out = raw.data();
  zs.avail_out = uInt(raw.size());
  // All input and output space is handed over at once, so one call must reach the end of the
  // stream. A truncated stream does not return Z_STREAM_END, and one that is a byte too long fills
  // the spare byte and fails the length check.
  const int rc = inflate(&zs, Z_FINISH);
  const std::size_t out = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("IDAT does not inflate: zlib error " + std::to_string(rc));
  if (out != raw.size() - 1)
    throw std::runtime_error("IDAT inflates to " + std::to_string(out) + " bytes, not " +
                             std::to_string(raw.size() - 1));

  png.rgba.resize(stride * png.height);
  for (int y = 0; y < png.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &png.rgba[y * stride];
    // The first row has none above it; the filters then count the missing bytes as zero.
    const std::uint8_t* up = y > 0 ? row - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      // The same channel in the pixel to the left, the one above and the one above left, taken
      // from bytes already decoded. That is why rows and bytes must be handled in this order.
      const int a = i >= 4 ? row[i - 4] : 0, b = up ? up[i] : 0, c = (up && i >= 4) ? up[i - 4] : 0;
      int predicted;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          // The Paeth predictor picks the neighbour nearest to a + b - c, and on a tie prefers a,
          // then b. With a = 10, b = 20 and c = 15, p is 15, the distances are 5, 5 and 0, and c
          // is chosen.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: throw std::runtime_error("row " + std::to_string(y) + " has filter " + std::to_string(filter));
      }
      // The sum is meant to wrap modulo 256: a stored 10 on a prediction of 250 gives 4.
      row[i] = std::uint8_t(in[i] + predicted);
    }
  }
  return png;
}

// Decodes an embedded PNG, failing the test with where it sits.
Png decode_entry(const Bytes& file, std::size_t offset, std::size_t length, const std::string& where) {
  try {
    // The entry is copied out so that its own end is the end of the file for the decoder, which
    // then catches a PNG shorter or longer than claimed. Callers pass a range that lies within the
    // file.
    return decode_png(Bytes(file.begin() + offset, file.begin() + offset + length));
  } catch (const std::exception& e) {
    ADD_FAILURE() << where << ": " << e.what();
    // An empty picture has width and height 0, so the caller can go on to the next entry, and its
    // size checks fail too.
    return {};
  }
}

// Owns a directory from construction to destruction, so it is removed even when an assertion
// leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in this string itself, so the path is taken from it only
    // afterwards.
    std::string templ = (fs::temp_directory_path() / "icons_test.XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Icons, CommittedFilesAreWhatDrawIconsDrawsNow) {
  TempDir out;
  // DRAW_ICONS and ICONS_DIR are set from outside the source. The single quotes keep paths with
  // spaces whole in the shell.
  const std::string command = std::string("'") + DRAW_ICONS + "' '" + out.path().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : kIconFiles) {
    const Bytes drawn = read_file(out.path() / name);
    const Bytes committed = read_file(fs::path(ICONS_DIR) / name);
    EXPECT_TRUE(drawn == committed) << "shell/icons/" << name
                                    << " is not what draw_icons draws now: run scripts/draw-icons.sh and commit the "
                                       "icons";
  }
  // The loop above has read every expected name here, so an equal count means that there is
  // nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), std::size(kIconFiles))
      << "draw_icons left other files behind";
}

TEST(Icons, PngFilesAreSoundAndOfTheirNamedSize) {
  // The @2x file has twice the pixels of its named size in each direction, so 128 becomes 256.
  const std::pair<const char*, int> kFiles[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, size] : kFiles) {
    const Bytes file = read_file(fs::path(ICONS_DIR) / name);
    const Png png = decode_entry(file, 0, file.size(), name);
    EXPECT_EQ(png.width, size) << name;
    EXPECT_EQ(png.height, size) << name;
  }
}

TEST(Icons, IcoDirectoryPointsAtSoundPngsOfTheClaimedSizes) {
  // The order matters as well: entry i of the directory is compared with size i.
  const int kSizes[] = {16, 24, 32, 48, 64, 128, 256};
  const Bytes ico = read_file(fs::path(ICONS_DIR) / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0u) << "reserved";
  EXPECT_EQ(le16(ico, 2), 1u) << "type icon";
  ASSERT_EQ(le16(ico, 4), std::size(kSizes));
  // A header of 6 bytes and 16 for each of the seven entries: 6 + 112 = 118. Picture data may not
  // begin before that.
  const std::size_t directory_end = 6 + 16 * std::size(kSizes);
  ASSERT_GE(ico.size(), directory_end);

  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    const std::size_t e = 6 + 16 * i;
    const std::string where = "icon.ico entry " + std::to_string(i) + " (" + std::to_string(kSizes[i]) + " px)";
    // The size fields are single bytes and cannot hold 256, so the format writes it as 0.
    const int width = ico[e] ? ico[e] : 256, height = ico[e + 1] ? ico[e + 1] : 256;
    EXPECT_EQ(width, kSizes[i]) << where;
    EXPECT_EQ(height, kSizes[i]) << where;
    EXPECT_EQ(le16(ico, e + 4), 1u) << where << ": planes";
    EXPECT_EQ(le16(ico, e + 6), 32u) << where << ": bits per pixel";
    const std::size_t length = le32(ico, e + 8), offset = le32(ico, e + 12);
    ASSERT_GE(offset, directory_end) << where << " starts inside the directory";
    ASSERT_LE(length, ico.size() - offset) << where << " runs past the end";
    // Half-open: the second number is the first byte after the entry, so an entry may begin just
    // where another ends.
    ranges.emplace_back(offset, offset + length);
    const Png png = decode_entry(ico, offset, length, where);
    // The directory's claim is compared with the picture itself, as a program may pick an entry by
    // the directory alone.
    EXPECT_EQ(png.width, width) << where;
    EXPECT_EQ(png.height, height) << where;
  }
  // The order of the directory need not be the order of the data, so overlaps are looked for by
  // offset.
  std::sort(ranges.begin(), ranges.end());
  // The furthest byte reached so far. With the directory ending at 118, an entry of 500 bytes at
  // 118 moves it to 618, and the next may not begin before that.
  std::size_t covered = directory_end;
  for (const auto& [begin, end] : ranges) {
    EXPECT_GE(begin, covered) << "icon.ico entries overlap at byte " << begin;
    covered = std::max(covered, end);
  }
  EXPECT_EQ(covered, ico.size()) << "icon.ico has bytes that no entry claims";
}

TEST(Icons, IcnsEntriesAreSoundPngsOfTheClaimedSizes) {
  // Types with the pixel size each stands for, in the order they must have in the file. Some sizes
  // come twice, because ic11 to ic14 are the double-resolution versions of smaller icons.
  const std::pair<std::string, int> kEntries[] = {
      {"icp4", 16},  {"icp5", 32},  {"icp6", 64},  {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
      {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512},
  };
  const Bytes icns = read_file(fs::path(ICONS_DIR) / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  // The total counts the 8 bytes of the header too, so it must equal the size of the file.
  ASSERT_EQ(be32(icns, 4), icns.size()) << "the header's total length";

  std::vector<std::pair<std::string, int>> found;
  for (std::size_t pos = 8; pos < icns.size();) {
    ASSERT_LE(pos + 8, icns.size()) << "entry header past the end at byte " << pos;
    const std::string type(icns.begin() + pos, icns.begin() + pos + 4);
    const std::size_t length = be32(icns, pos + 4);
    // An entry's length includes its own 8-byte header. A smaller value would make length - 8 wrap
    // around, and a zero would keep the loop in one place.
    ASSERT_GE(length, 8u) << type;
    ASSERT_LE(length, icns.size() - pos) << type << " runs past the end";
    const Png png = decode_entry(icns, pos + 8, length - 8, "icon.icns entry " + type);
    EXPECT_EQ(png.width, png.height) << type;
    found.emplace_back(type, png.width);
    pos += length;
  }
  // One comparison catches a missing, extra, misplaced or wrongly sized entry.
  EXPECT_EQ(found, std::vector(std::begin(kEntries), std::end(kEntries)));
}

// ---------------------------------------------------------------------------
// The picture.

int luminance_over(const std::uint8_t* p, int background) {
  // Lays a straight-alpha colour over a grey background. With alpha 128, a channel of 255 over 32
  // gives (255 * 128 + 32 * 127) / 255 = 143, rounded down; with alpha 0 the background comes out
  // unchanged.
  auto over = [&](int c) { return (c * p[3] + background * (255 - p[3])) / 255; };
  // The weights for red, green and blue add up to 1000, so a grey keeps its value.
  return (299 * over(p[0]) + 587 * over(p[1]) + 114 * over(p[2])) / 1000;
}

// Runs each picture test on one PNG; the parameter is its file name and its expected width.
class Picture : public ::testing::TestWithParam<std::pair<const char*, int>> {
 protected:
  void SetUp() override {
    png_ = decode_png(read_file(fs::path(ICONS_DIR) / GetParam().first));
    ASSERT_EQ(png_.width, GetParam().second);
  }
  Png png_;
};

TEST_P(Picture, CornersAndHoleAreClearAndTheRingIsCentred) {
  // The width is even, so the centre lies between pixels c - 1 and c: 15 and 16 in the picture of
  // 32. The hole is therefore checked on the four pixels around it.
  const int n = png_.width, c = n / 2;
  for (auto [x, y] : {std::pair{0, 0}, {n - 1, 0}, {0, n - 1}, {n - 1, n - 1}, {c - 1, c - 1}, {c, c - 1},
                      {c - 1, c}, {c, c}})
    EXPECT_EQ(png_.at(x, y)[3], 0) << "alpha at (" << x << ", " << y << ")";

  // Mirrored left-right, top-bottom and across the diagonal, give or take
  // the last bit of rounding.
  int worst = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Each pixel is held against its three mirror images in all four channels, and only the
      // largest difference is kept, so a failure gives one message instead of thousands.
      for (const std::uint8_t* m : {png_.at(n - 1 - x, y), png_.at(x, n - 1 - y), png_.at(y, x)})
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(png_.at(x, y)[k] - m[k]));
    }
  }
  EXPECT_LE(worst, 1) << "the picture is not symmetric about its centre";
}

TEST_P(Picture, AlongARadiusTheGlowRisesToAWarmWhiteBandAndFadesAgain) {
  const int n = png_.width, c = n / 2;
  // The row just below the centre, from the centre to the right edge.
  std::vector<const std::uint8_t*> ray;
  // The index in ray is the distance from the centre in pixels; the picture of 32 gives 16 of
  // them.
  for (int x = c; x < n; ++x) ray.push_back(png_.at(x, c));
  const auto alpha = [&](std::size_t i) { return int(ray[i][3]); };

  // These starting values lie outside what a band could give, so first_opaque stays at ray.size()
  // when no pixel is fully opaque.
  std::size_t first_opaque = ray.size(), last_opaque = 0;
  for (std::size_t i = 0; i < ray.size(); ++i)
    if (alpha(i) == 255) first_opaque = std::min(first_opaque, i), last_opaque = i;
  ASSERT_LT(first_opaque, ray.size()) << "no opaque band";
  // This and the next check also keep the indexes first_opaque - 1 and last_opaque + 1, used
  // below, inside the ray.
  ASSERT_GT(first_opaque, 0u) << "the band covers the centre";
  ASSERT_LT(last_opaque + 1, ray.size()) << "the band reaches the edge";
  ASSERT_GE(last_opaque - first_opaque, 2u) << "the band is under three pixels wide";
  for (std::size_t i = first_opaque; i <= last_opaque; ++i) EXPECT_EQ(alpha(i), 255) << "a gap in the band at " << i;
  // Equal neighbours are allowed, since the clear hole and rounding give runs of the same alpha.
  for (std::size_t i = 1; i < first_opaque; ++i) EXPECT_GE(alpha(i), alpha(i - 1)) << "inner glow at " << i;
  for (std::size_t i = last_opaque + 1; i < ray.size(); ++i) EXPECT_LE(alpha(i), alpha(i - 1)) << "outer glow at " << i;
  EXPECT_GT(alpha(first_opaque - 1), 0) << "no glow inside the band";
  EXPECT_GT(alpha(last_opaque + 1), 0) << "no glow outside the band";
  // Straight alpha: a faint glow keeps its warm colour rather than fading
  // towards black as a premultiplied one would.
  for (std::size_t i = 0; i < ray.size(); ++i) {
    // Pixels with alpha 0 are left out because their colour is never seen, and opaque ones because
    // the band is checked separately.
    if (alpha(i) > 0 && alpha(i) < 255) {
      EXPECT_GE(ray[i][0], 200) << "glow colour at " << i << ", alpha " << alpha(i);
    }
  }

  // The middle of the band: opaque from 8 to 12, for instance, gives index 10.
  const std::uint8_t* mid = ray[(first_opaque + last_opaque) / 2];
  EXPECT_GE(mid[0], 245);
  EXPECT_GE(mid[1], 225);
  EXPECT_GE(mid[2], 180);
  EXPECT_TRUE(mid[0] >= mid[1] && mid[1] >= mid[2]) << "the band's middle is not warm: " << int(mid[0]) << ","
                                                     << int(mid[1]) << "," << int(mid[2]);

  // On a dark panel the band shines; on a light one something along the ray
  // is clearly darker than the panel, so the ring does not vanish into it.
  int brightest_on_dark = 0, darkest_on_light = 255;
  for (const std::uint8_t* p : ray) {
    // Backgrounds of 32 and 240 stand for a dark and a light panel. The ring must reach 240 on the
    // first and fall to 190 or less somewhere on the second.
    brightest_on_dark = std::max(brightest_on_dark, luminance_over(p, 0x20));
    darkest_on_light = std::min(darkest_on_light, luminance_over(p, 0xf0));
  }
  EXPECT_GE(brightest_on_dark, 240);
  EXPECT_LE(darkest_on_light, 0xf0 - 50);
}

// The test names come from the size, as 32px and 256px, because GoogleTest does not accept the
// dots and the @ of the file names.
INSTANTIATE_TEST_SUITE_P(Sizes, Picture,
                         ::testing::Values(std::pair{"32x32.png", 32}, std::pair{"128x128@2x.png", 256}),
                         [](const auto& info) { return std::to_string(info.param.second) + "px"; });

}  // namespace

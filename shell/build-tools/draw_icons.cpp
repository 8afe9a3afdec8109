// Draws GlowHalo's application icons: a warm-white ring with a soft glow
// on a transparent background, at every size the bundles ask for.
// Usage: draw_icons <output-dir>
// Writes 32x32.png, 128x128.png, 128x128@2x.png, icon.ico and icon.icns.
// The output is the same bytes on every run, so the icons in the repository
// can be checked against this program.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The design. Lengths are fractions of the icon's edge; a size between the
// small and the large column blends the two, so the ring can be bolder where
// there are few pixels to draw it with.
struct Rgb {
  double r, g, b;
};

struct Shape {
  double outer_radius;   // outer edge of the band
  double band_width;     // the band, outer edge to inner edge
  double rim_width;      // solid amber rim along each edge of the band
  double glow_reach;     // the glow ends this far from the band
  double glow_strength;  // the glow's opacity where it meets the band
};

constexpr double kSmallSize = 32;  // at this size and below: the small column
constexpr double kLargeSize = 64;  // at this size and above: the large column
constexpr Shape kSmall{0.440, 0.220, 0.035, 0.055, 0.55};
constexpr Shape kLarge{0.395, 0.130, 0.011, 0.100, 0.65};
constexpr double kMinRimPx = 1.0;          // the solid rim is never thinner than a pixel
constexpr double kRimFade = 0.8;           // then fades into the band over 0.8 of its width
constexpr Rgb kBandCentre{255, 252, 244};  // the lit middle of the band
constexpr Rgb kBandEdge{255, 232, 188};    // the band warms towards its edges
constexpr Rgb kRim{242, 150, 46};          // amber rim, so the ring shows on white
constexpr Rgb kGlow{255, 196, 110};        // glow, inside and outside the band
constexpr int kGlowFalloff = 4;            // glow opacity: strength * (1 - t^2)^4, t = distance / reach
// ---------------------------------------------------------------------------

constexpr int kSupersample = 8;   // samples per pixel along each axis
constexpr int kDeflateLevel = 9;  // fixed, so the bytes never change

struct Image {
  int size = 0;
  std::vector<std::uint8_t> rgba;  // straight (not premultiplied) alpha, rows top to bottom
};

double mix(double a, double b, double t) { return a + (b - a) * t; }
Rgb mix(const Rgb& a, const Rgb& b, double t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }

Shape shape_for(int size) {
  double t = std::clamp((size - kSmallSize) / (kLargeSize - kSmallSize), 0.0, 1.0);
  return {mix(kSmall.outer_radius, kLarge.outer_radius, t), mix(kSmall.band_width, kLarge.band_width, t),
          mix(kSmall.rim_width, kLarge.rim_width, t), mix(kSmall.glow_reach, kLarge.glow_reach, t),
          mix(kSmall.glow_strength, kLarge.glow_strength, t)};
}

std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(std::floor(std::clamp(v, 0.0, 255.0) + 0.5));
}

// The ring is centred on the icon; its edges sit on whole pixels from the
// centre, so that small sizes stay crisp where the ring crosses the axes.
// Only +, -, *, / and sqrt are used: they round the same everywhere, so the
// pixels do not depend on the maths library.
Image draw(int size) {
  const Shape s = shape_for(size);
  const double centre = size / 2.0;
  const double outer = std::round(s.outer_radius * size);
  const double band = std::max(1.0, std::round(s.band_width * size));
  const double inner = outer - band;
  const double mid = (outer + inner) / 2.0;
  const double rim = std::max(kMinRimPx, s.rim_width * size);
  const double reach = s.glow_reach * size;

  Image img{size, std::vector<std::uint8_t>(std::size_t(size) * size * 4)};
  const int n = kSupersample;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double sum_a = 0, sum_r = 0, sum_g = 0, sum_b = 0;
      for (int sy = 0; sy < n; ++sy) {
        for (int sx = 0; sx < n; ++sx) {
          const double px = x + (sx + 0.5) / n - centre;
          const double py = y + (sy + 0.5) / n - centre;
          const double r = std::sqrt(px * px + py * py);
          Rgb c;
          double a;
          if (r >= inner && r <= outer) {
            const double from_edge = std::min(r - inner, outer - r);
            // Across the band: white in the middle, warmer towards the edges,
            // then the rim, solid amber along the edge and fading inwards.
            const double u = std::abs(r - mid) / (band / 2.0);  // 0 mid-band, 1 at an edge
            const double w = u * u;
            c = mix(kBandCentre, kBandEdge, w);
            const double v = 1.0 - (from_edge - rim) / (rim * kRimFade);
            if (v > 0) c = mix(c, kRim, std::min(v, 1.0));
            a = 1.0;
          } else {
            if (reach <= 0) continue;
            const double t = (r < inner ? inner - r : r - outer) / reach;
            if (t >= 1.0) continue;
            double f = 1.0 - t * t, p = 1.0;
            for (int i = 0; i < kGlowFalloff; ++i) p *= f;
            c = kGlow;
            a = s.glow_strength * p;
          }
          sum_a += a;
          sum_r += c.r * a;
          sum_g += c.g * a;
          sum_b += c.b * a;
        }
      }
      std::uint8_t* out = &img.rgba[(std::size_t(y) * size + x) * 4];
      const std::uint8_t alpha = to_byte(sum_a / (n * n) * 255.0);
      if (alpha == 0) continue;  // fully transparent pixels stay 0,0,0,0
      out[0] = to_byte(sum_r / sum_a);
      out[1] = to_byte(sum_g / sum_a);
      out[2] = to_byte(sum_b / sum_a);
      out[3] = alpha;
    }
  }
  return img;
}

// ---------------------------------------------------------------------------
// PNG, ICO and ICNS writers.

using Bytes = std::vector<std::uint8_t>;

void put_be32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::uint8_t(v >> shift));
}
void put_le16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
void put_le32(Bytes& b, std::uint32_t v) {
  for (int shift = 0; shift <= 24; shift += 8) b.push_back(std::uint8_t(v >> shift));
}
void put_tag(Bytes& b, std::string_view tag) { b.insert(b.end(), tag.begin(), tag.end()); }

void put_chunk(Bytes& png, std::string_view type, const Bytes& data) {
  put_be32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  put_tag(png, type);
  png.insert(png.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, png.data() + start, static_cast<uInt>(png.size() - start));
  put_be32(png, static_cast<std::uint32_t>(crc));
}

Bytes deflate_bytes(const Bytes& raw, int size) {
  uLongf len = compressBound(raw.size());
  Bytes out(len);
  int rc = compress2(out.data(), &len, raw.data(), raw.size(), kDeflateLevel);
  if (rc != Z_OK)
    throw std::runtime_error("draw_icons: cannot compress the " + std::to_string(size) + " px picture: zlib error " +
                             std::to_string(rc) + " (" + zError(rc) + ")");
  out.resize(len);
  return out;
}

// Each row is written with the filter that leaves the smallest sum of
// absolute byte values, the usual guess at what compresses best.
Bytes encode_png(const Image& img) {
  const std::size_t stride = std::size_t(img.size) * 4;
  Bytes raw;
  raw.reserve((stride + 1) * img.size);
  Bytes prev(stride, 0), candidate(stride), best;
  for (int y = 0; y < img.size; ++y) {
    const std::uint8_t* row = &img.rgba[y * stride];
    long best_score = -1;
    int best_filter = 0;
    for (int filter = 0; filter <= 4; ++filter) {
      long score = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        const int a = i >= 4 ? row[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
        int predicted = 0;
        switch (filter) {
          case 1: predicted = a; break;
          case 2: predicted = b; break;
          case 3: predicted = (a + b) / 2; break;
          case 4: {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            break;
          }
        }
        candidate[i] = std::uint8_t(row[i] - predicted);
        score += candidate[i] < 128 ? candidate[i] : 256 - candidate[i];
      }
      if (best_score < 0 || score < best_score) {
        best_score = score;
        best_filter = filter;
        best = candidate;
      }
    }
    raw.push_back(std::uint8_t(best_filter));
    raw.insert(raw.end(), best.begin(), best.end());
    prev.assign(row, row + stride);
  }

  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put_be32(ihdr, img.size);
  put_be32(ihdr, img.size);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, standard filters, no interlace
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "IDAT", deflate_bytes(raw, img.size));
  put_chunk(png, "IEND", {});
  return png;
}

// Every picture is drawn once, however many containers carry it.
const Bytes& png_of_size(int size) {
  static std::map<int, Bytes> cache;
  auto it = cache.find(size);
  if (it == cache.end()) it = cache.emplace(size, encode_png(draw(size))).first;
  return it->second;
}

Bytes make_ico() {
  static constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};
  constexpr std::size_t count = std::size(kSizes);
  Bytes ico;
  put_le16(ico, 0);  // reserved
  put_le16(ico, 1);  // type: icon
  put_le16(ico, count);
  std::uint32_t offset = 6 + 16 * count;
  for (int size : kSizes) {
    const Bytes& png = png_of_size(size);
    ico.push_back(std::uint8_t(size == 256 ? 0 : size));  // 0 stands for 256
    ico.push_back(std::uint8_t(size == 256 ? 0 : size));
    ico.push_back(0);   // no palette
    ico.push_back(0);   // reserved
    put_le16(ico, 1);   // colour planes
    put_le16(ico, 32);  // bits per pixel
    put_le32(ico, static_cast<std::uint32_t>(png.size()));
    put_le32(ico, offset);
    offset += static_cast<std::uint32_t>(png.size());
  }
  for (int size : kSizes) {
    const Bytes& png = png_of_size(size);
    ico.insert(ico.end(), png.begin(), png.end());
  }
  return ico;
}

Bytes make_icns() {
  struct Entry {
    const char* type;
    int size;
  };
  static constexpr Entry kEntries[] = {
      {"icp4", 16},  {"icp5", 32},  {"icp6", 64},  {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
      {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512},
  };
  Bytes body;
  for (const Entry& e : kEntries) {
    const Bytes& png = png_of_size(e.size);
    put_tag(body, e.type);
    put_be32(body, static_cast<std::uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  Bytes icns;
  put_tag(icns, "icns");
  put_be32(icns, static_cast<std::uint32_t>(body.size() + 8));
  icns.insert(icns.end(), body.begin(), body.end());
  return icns;
}

// Writes beside the target and renames, so that a failed run leaves no
// half-written icon behind.
void write_file(const std::filesystem::path& path, const Bytes& data) {
  const std::string tmp = path.string() + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) throw std::runtime_error("draw_icons: cannot write " + tmp + ": " + std::strerror(errno));
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  const int write_errno = errno;
  const bool closed = std::fclose(f) == 0;
  const int close_errno = errno;
  if (!written || !closed) {
    std::remove(tmp.c_str());
    throw std::runtime_error("draw_icons: cannot write " + tmp + ": " +
                             std::strerror(!written ? write_errno : close_errno));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::remove(tmp.c_str());
    throw std::runtime_error("draw_icons: cannot write " + path.string() + ": " + std::strerror(err));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
    std::fprintf(stderr,
                 "usage: draw_icons <output-dir>\n"
                 "Draws GlowHalo's icons into <output-dir>: 32x32.png, 128x128.png, 128x128@2x.png,\n"
                 "icon.ico and icon.icns.\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error("draw_icons: cannot create " + dir.string() + ": " + ec.message());
    write_file(dir / "32x32.png", png_of_size(32));
    write_file(dir / "128x128.png", png_of_size(128));
    write_file(dir / "128x128@2x.png", png_of_size(256));
    write_file(dir / "icon.ico", make_ico());
    write_file(dir / "icon.icns", make_icns());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

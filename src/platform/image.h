// RGBA images: PNG reading and writing (libpng) and Lanczos resampling.
//
// Pixels are 8-bit RGBA with straight (not premultiplied) alpha, rows top to bottom without
// padding. All functions are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.h"

namespace bw::image {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  // The four bytes of the pixel at column x, row y.
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The largest image a decode accepts, in pixels: a small file may declare a huge size.
inline constexpr std::uint64_t MAX_DECODED_PIXELS = 64ull * 1024 * 1024;

// Decodes a PNG of any colour type and depth to RGBA8. An invalid or truncated file, or one of
// more than MAX_DECODED_PIXELS, is an error ("PNG illisible : {libpng's text}").
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

// Encodes an image as an 8-bit RGBA PNG; an image without any transparent pixel is written as
// RGB. Fails only when libpng does (or the image's pixel count does not match its size).
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// The size of `from` scaled to fit inside `box` keeping its proportions: the ratio is the
// smaller of box.width / width and box.height / height (in double precision), and each side is
// rounded to the nearest integer, at least 1. An image may grow as well as shrink. An empty
// `from` gives `from` unchanged.
Size fit_within(Size from, Size box);

// Resamples with the Lanczos filter of radius 3, each axis separately. When shrinking, the
// filter is widened by the scale factor so that it averages the pixels it drops. Channels are
// filtered independently and rounded and clamped to 0..255. A zero target side gives no
// pixels; an empty source gives transparent black pixels of the requested size.
RgbaImage resize_lanczos3(const RgbaImage& source, Size to);

}  // namespace bw::image

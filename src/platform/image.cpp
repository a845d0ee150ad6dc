/*
 * Turns PNG bytes into RGBA pixels and back through libpng, and computes and applies a change of
 * size. Reading and writing hold libpng's control structure in an object that frees it on every
 * return path, and pass its message on in the error text. Resampling works from precomputed weight
 * tables, first along the rows into a float buffer, then down the columns into bytes. The
 * functions share no state: a size from fit_within can go to resize_lanczos3, and a non-empty
 * result of that meets the size check of encode_png.
 */
#include "platform/image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace bw::image {

namespace {

// libpng's simplified API reports failures through the control structure instead of a long
// jump across our frames, so no C++ object is ever skipped.
struct PngImage {
  // The braces zero the structure; libpng refuses one whose version field is not set.
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  // A copy would point at the same libpng state, and both destructors would free it.
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  std::string message() const { return image.message[0] ? image.message : "unknown error"; }
};

AppError unreadable(const PngImage& png) {
  return AppError::Message("PNG illisible : " + png.message());
}

// The Lanczos kernel of radius 3.
double lanczos3(double x) {
  x = std::fabs(x);
  // At zero the formula below would divide zero by zero; the kernel's limit there is 1.
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each target position along one axis: the first source index and its normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `stride` slots per target position
  // The slot count is the same for all positions, so the weights of position i start at i *
  // stride; slots past count[i] stay 0.
  std::uint32_t stride = 0;
};

Taps make_taps(std::uint32_t from, std::uint32_t to) {
  // Going from 10 pixels to 5 gives scale 0.5, a radius of 6 source pixels and a stride of 13;
  // going from 5 to 10 keeps the radius at 3 and the stride at 7.
  const double scale = static_cast<double>(to) / from;
  // Shrinking widens the filter so that every source pixel contributes.
  const double support_scale = scale < 1.0 ? 1.0 / scale : 1.0;
  const double radius = 3.0 * support_scale;
  Taps taps;
  taps.stride = static_cast<std::uint32_t>(std::ceil(radius)) * 2 + 1;
  taps.first.resize(to);
  taps.count.resize(to);
  taps.weights.assign(static_cast<std::size_t>(to) * taps.stride, 0.0f);
  for (std::uint32_t i = 0; i < to; ++i) {
    const double centre = (i + 0.5) / scale;  // in source pixel units, pixel centres at k + 0.5
    const auto lo = static_cast<std::int64_t>(std::floor(centre - radius));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + radius));
    // The window is cut at the image's edges, not padded. For position 0 of 10 to 5, the centre is
    // 1.0 and the window -5 to 7 becomes 0 to 7.
    const std::int64_t begin = std::max<std::int64_t>(lo, 0);
    const std::int64_t end = std::min<std::int64_t>(hi, from);  // exclusive
    double sum = 0.0;
    std::vector<double> w;
    for (std::int64_t k = begin; k < end; ++k) {
      const double v = lanczos3((k + 0.5 - centre) / support_scale);
      w.push_back(v);
      sum += v;
    }
    // Drop the zero weights at either end so that `count` never exceeds `stride`.
    std::size_t a = 0, b = w.size();
    while (a < b && w[a] == 0.0) ++a;
    while (b > a && w[b - 1] == 0.0) --b;
    if (a == b || sum == 0.0) {
      // Only possible at degenerate sizes: take the nearest source pixel.
      const auto nearest = std::clamp<std::int64_t>(static_cast<std::int64_t>(centre), 0, from - 1);
      taps.first[i] = static_cast<std::uint32_t>(nearest);
      taps.count[i] = 1;
      taps.weights[static_cast<std::size_t>(i) * taps.stride] = 1.0f;
      continue;
    }
    taps.first[i] = static_cast<std::uint32_t>(begin + static_cast<std::int64_t>(a));
    taps.count[i] = static_cast<std::uint32_t>(std::min<std::size_t>(b - a, taps.stride));
    for (std::uint32_t t = 0; t < taps.count[i]; ++t) {
      // Dividing by the sum makes the weights add up to 1, so a flat colour stays flat even where
      // the window was cut.
      taps.weights[static_cast<std::size_t>(i) * taps.stride + t] = static_cast<float>(w[a + t] / sum);
    }
  }
  return taps;
}

std::uint8_t to_byte(float v) {
  // The kernel has negative lobes, so a sharp edge can overshoot below 0 or above 255; a plain
  // cast would wrap such a value round.
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) {
    return unreadable(png);
  }
  // Only the header has been read here, so the size is judged before memory is reserved for it.
  // Two 32-bit sides cannot overflow the 64-bit product.
  const std::uint64_t pixels = static_cast<std::uint64_t>(png.image.width) * png.image.height;
  if (pixels == 0 || pixels > MAX_DECODED_PIXELS) {
    return AppError::Message("PNG illisible : taille " + std::to_string(png.image.width) + " x " +
                             std::to_string(png.image.height) + " refusée");
  }
  png.image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = png.image.width;
  out.height = png.image.height;
  out.pixels.resize(pixels * 4);
  // A row stride of 0 means rows packed without padding, which matches the buffer's size.
  if (!png_image_finish_read(&png.image, nullptr, out.pixels.data(), 0, nullptr)) {
    return unreadable(png);
  }
  return out;
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  // libpng is given a bare pointer, so a vector shorter than the stated size would be read past
  // its end.
  if (count == 0 || image.pixels.size() != count * 4) {
    return AppError::Message("PNG : image vide ou de taille incohérente");
  }
  bool opaque = true;
  for (std::size_t i = 3; i < image.pixels.size() && opaque; i += 4) opaque = image.pixels[i] == 255;
  std::vector<std::uint8_t> rgb;
  const void* buffer = image.pixels.data();
  PngImage png;
  png.image.width = image.width;
  png.image.height = image.height;
  png.image.format = PNG_FORMAT_RGBA;
  if (opaque) {
    rgb.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(&rgb[i * 3], &image.pixels[i * 4], 3);
    buffer = rgb.data();
    png.image.format = PNG_FORMAT_RGB;
  }
  png_alloc_size_t size = 0;
  // Without an output buffer libpng only reports the size it needs; the second call does the
  // writing.
  if (!png_image_write_to_memory(&png.image, nullptr, &size, 0, buffer, 0, nullptr)) {
    return AppError::Message("PNG : " + png.message());
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, buffer, 0, nullptr)) {
    return AppError::Message("PNG : " + png.message());
  }
  out.resize(size);
  return out;
}

Size fit_within(Size from, Size box) {
  if (from.width == 0 || from.height == 0) return from;
  // 4000 x 3000 into 1000 x 1000 gives the ratios 0.25 and 0.333; the smaller wins, and the result
  // is 1000 x 750.
  const double ratio = std::min(static_cast<double>(box.width) / from.width,
                                static_cast<double>(box.height) / from.height);
  const auto side = [&](std::uint32_t v) {
    const double r = std::round(v * ratio);
    // A thin side can round to 0 and is raised to 1; the upper bound keeps the cast within 32
    // bits.
    return r < 1.0 ? 1u : static_cast<std::uint32_t>(std::min(r, 4294967295.0));
  };
  return {side(from.width), side(from.height)};
}

RgbaImage resize_lanczos3(const RgbaImage& source, Size to) {
  RgbaImage out;
  out.width = to.width;
  out.height = to.height;
  out.pixels.assign(static_cast<std::size_t>(to.width) * to.height * 4, 0);
  if (out.pixels.empty() || source.width == 0 || source.height == 0) return out;

  // Horizontal pass into a float buffer of to.width x source.height, then the vertical pass.
  const Taps hx = make_taps(source.width, to.width);
  // Floats between the passes mean that rounding and clamping happen once, at the very end.
  std::vector<float> mid(static_cast<std::size_t>(to.width) * source.height * 4);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const std::uint8_t* row = source.at(0, y);
    float* dst = &mid[static_cast<std::size_t>(y) * to.width * 4];
    for (std::uint32_t x = 0; x < to.width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float* w = &hx.weights[static_cast<std::size_t>(x) * hx.stride];
      const std::uint8_t* p = row + static_cast<std::size_t>(hx.first[x]) * 4;
      for (std::uint32_t t = 0; t < hx.count[x]; ++t, p += 4) {
        for (int c = 0; c < 4; ++c) acc[c] += w[t] * p[c];
      }
      std::memcpy(dst + static_cast<std::size_t>(x) * 4, acc, sizeof acc);
    }
  }
  const Taps vy = make_taps(source.height, to.height);
  const std::size_t mid_row = static_cast<std::size_t>(to.width) * 4;
  std::vector<float> acc(mid_row);
  for (std::uint32_t y = 0; y < to.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &vy.weights[static_cast<std::size_t>(y) * vy.stride];
    for (std::uint32_t t = 0; t < vy.count[y]; ++t) {
      // Adds whole rows, one weight per row, so memory is read in order instead of column by
      // column.
      const float* src = &mid[(vy.first[y] + t) * mid_row];
      for (std::size_t i = 0; i < mid_row; ++i) acc[i] += w[t] * src[i];
    }
    std::uint8_t* dst = &out.pixels[y * mid_row];
    for (std::size_t i = 0; i < mid_row; ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

}  // namespace bw::image

#include "platform/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace bw::image {
namespace {

RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r, img.pixels[i + 1] = g, img.pixels[i + 2] = b, img.pixels[i + 3] = a;
  }
  return img;
}

RgbaImage random_image(std::uint32_t w, std::uint32_t h, bool opaque) {
  std::mt19937 rng(w * 7919 + h);
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    img.pixels[i] = (opaque && i % 4 == 3) ? 255 : static_cast<std::uint8_t>(rng());
  }
  return img;
}

// The CRC-32 of PNG chunks (ISO 3309), for patching a chunk by hand.
std::uint32_t crc32_of(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> png_of(const RgbaImage& img) {
  auto png = encode_png(img);
  EXPECT_TRUE(png.ok());
  return png.ok() ? *png : std::vector<std::uint8_t>{};
}

TEST(FitWithinTest, KeepsProportionsRoundsAndNeverGivesZero) {
  struct Case {
    Size from;
    Size expected;
  };
  const Size box{1536, 512};
  const Case cases[] = {
      {{2172, 724}, {1536, 512}},  // the illustration: three tiles of 512
      {{1536, 512}, {1536, 512}},
      {{1, 1}, {512, 512}},         // small images grow
      {{3072, 2048}, {768, 512}},   // height decides
      {{4000, 10}, {1536, 4}},      // width decides; 3.84 rounds to 4
      {{10, 4000}, {1, 512}},       // 1.28 rounds to 1
      {{1, 100000}, {1, 512}},      // 0.005 would round to 0
      {{0, 5}, {0, 5}},             // nothing to fit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_within(c.from, box), c.expected) << c.from.width << "x" << c.from.height;
  }
}

TEST(PngTest, EncodedImagesDecodeToTheSamePixels) {
  for (const bool opaque : {true, false}) {
    const RgbaImage img = random_image(37, 11, opaque);
    auto decoded = decode_png(png_of(img));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, 37u);
    EXPECT_EQ(decoded->height, 11u);
    EXPECT_EQ(decoded->pixels, img.pixels) << (opaque ? "RGB" : "RGBA");
  }
}

TEST(PngTest, InvalidFilesAreErrorsNotCrashes) {
  const std::vector<std::uint8_t> good = png_of(random_image(64, 64, true));
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<std::uint8_t> bad_pixels = good;
  bad_pixels[bad_pixels.size() - 40] ^= 0xFF;  // inside the compressed pixels: CRC and zlib fail
  const std::vector<std::uint8_t> signature_only(good.begin(), good.begin() + 8);
  const std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t>* inputs[] = {&truncated, &bad_pixels, &signature_only, &text, &empty};
  for (const std::vector<std::uint8_t>* bytes : inputs) {
    auto r = decode_png(*bytes);
    ASSERT_FALSE(r.ok()) << bytes->size() << " bytes";
    EXPECT_EQ(r.error().display().rfind("PNG illisible : ", 0), 0u) << r.error();
  }
}

TEST(PngTest, AHugeDeclaredSizeIsRefusedBeforeAllocating) {
  // A 1x1 file whose header claims 60000 x 60000 pixels, with a valid header checksum.
  std::vector<std::uint8_t> png = png_of(filled(1, 1, 1, 2, 3, 255));
  const std::size_t ihdr = 12;  // signature (8) + length (4): "IHDR" then width, height
  for (std::size_t i : {ihdr + 4, ihdr + 8}) {
    png[i] = 0, png[i + 1] = 0, png[i + 2] = 0xEA, png[i + 3] = 0x60;
  }
  const std::uint32_t crc = crc32_of(png.data() + ihdr, 17);
  for (int b = 0; b < 4; ++b) png[ihdr + 17 + b] = static_cast<std::uint8_t>(crc >> (24 - 8 * b));
  auto r = decode_png(png);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "PNG illisible : taille 60000 x 60000 refusée");
}

TEST(LanczosTest, ASinglePixelFillsTheWholeTarget) {
  auto decoded = decode_png(png_of(filled(1, 1, 200, 100, 50, 255)));
  ASSERT_TRUE(decoded.ok());
  const Size to = fit_within({1, 1}, {1536, 512});
  const RgbaImage out = resize_lanczos3(*decoded, to);
  ASSERT_EQ(out.pixels.size(), 512u * 512 * 4);
  EXPECT_EQ(out.pixels, filled(512, 512, 200, 100, 50, 255).pixels);
}

TEST(LanczosTest, FlatImagesStayFlatAtAnySize) {
  const RgbaImage flat = filled(30, 20, 12, 140, 250, 77);
  for (const Size to : {Size{30, 20}, Size{7, 5}, Size{91, 20}, Size{30, 3}, Size{1, 1}, Size{64, 64}}) {
    EXPECT_EQ(resize_lanczos3(flat, to).pixels, filled(to.width, to.height, 12, 140, 250, 77).pixels)
        << to.width << "x" << to.height;
  }
}

TEST(LanczosTest, TheSameSizeIsAnIdentity) {
  // Pixel centres must line up: a half-pixel shift would blur every pixel.
  const RgbaImage img = random_image(23, 17, false);
  EXPECT_EQ(resize_lanczos3(img, {23, 17}).pixels, img.pixels);
}

TEST(LanczosTest, ShrinkingAveragesThePixelsItDrops) {
  // A one-pixel checkerboard shrunk three times: an unwidened filter would sample one pixel
  // of three and give pure black or white; the widened one gives grey.
  RgbaImage board = filled(90, 90, 0, 0, 0, 255);
  for (std::size_t i = 0; i < 90 * 90; ++i) {
    if ((i % 90 + i / 90) % 2) board.pixels[i * 4] = board.pixels[i * 4 + 1] = board.pixels[i * 4 + 2] = 255;
  }
  const RgbaImage out = resize_lanczos3(board, {30, 30});
  for (std::uint32_t y = 3; y < 27; ++y) {
    for (std::uint32_t x = 3; x < 27; ++x) {
      EXPECT_NEAR(out.at(x, y)[0], 127.5, 12) << x << "," << y;
    }
  }
}

TEST(LanczosTest, EmptyInputOrTargetGivesAnEmptyImage) {
  EXPECT_TRUE(resize_lanczos3(RgbaImage{}, {4, 4}).pixels == std::vector<std::uint8_t>(64, 0));
  EXPECT_TRUE(resize_lanczos3(filled(3, 3, 1, 1, 1, 1), {0, 4}).pixels.empty());
}

}  // namespace
}  // namespace bw::image

#include "app/illustration.h"

// The PNG goes into the read-only data by the assembler, which is far cheaper to build than a
// source file spelling out its bytes. BW_TOWERS_PNG is the file's absolute path.
__asm__(
    ".pushsection .rodata\n"
    ".balign 16\n"
    "bw_configuration_towers_png_begin:\n"
    ".incbin \"" BW_TOWERS_PNG "\"\n"
    "bw_configuration_towers_png_end:\n"
    ".popsection\n"
    ".global bw_configuration_towers_png_begin\n"
    ".global bw_configuration_towers_png_end\n");

extern "C" const std::uint8_t bw_configuration_towers_png_begin[];
extern "C" const std::uint8_t bw_configuration_towers_png_end[];

namespace bw {

std::span<const std::uint8_t> configuration_towers_png() {
  return {bw_configuration_towers_png_begin, bw_configuration_towers_png_end};
}

Result<image::RgbaImage> configuration_towers_image() {
  BW_TRY(image::RgbaImage decoded, image::decode_png(configuration_towers_png()));
  const image::Size size{decoded.width, decoded.height};
  if (size == ILLUSTRATION_TEXTURE_SIZE) return decoded;
  return image::resize_lanczos3(decoded, image::fit_within(size, ILLUSTRATION_TEXTURE_SIZE));
}

}  // namespace bw

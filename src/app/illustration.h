// The illustration of the preset towers: three square tiles side by side (small, medium and
// large tower, left to right), drawn by tools/draw_towers.cpp and embedded in the program.
#pragma once

#include <cstdint>
#include <span>

#include "platform/error.h"
#include "platform/image.h"

namespace bw {

// The size the cards' texture is made at: three tiles of 512 x 512.
inline constexpr image::Size ILLUSTRATION_TEXTURE_SIZE{1536, 512};

// The embedded PNG file, byte for byte (what an export copies beside its pages).
std::span<const std::uint8_t> configuration_towers_png();

// The embedded PNG decoded to RGBA8 and, unless it already has that size, fitted inside
// ILLUSTRATION_TEXTURE_SIZE with the Lanczos filter: what the window uploads as its texture.
Result<image::RgbaImage> configuration_towers_image();

}  // namespace bw

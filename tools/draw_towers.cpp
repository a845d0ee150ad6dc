// Draws the illustration of the three preset towers: a small, a medium and a large tower, each
// on its own square tile, side by side (2172 x 724 pixels), and writes it as a PNG.
//
//   draw_towers OUT.png
//
// The picture is ours, drawn from simple shapes with 4 x 4 supersampling; the output is
// committed as assets/configuration-towers-v1.png and embedded in the program. Flat fills and
// row-wise gradients keep the file small.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/image.h"

namespace {

namespace image = bw::image;

constexpr int TILE = 724;
constexpr int TILES = 3;

struct Rgb {
  float r, g, b;
};

constexpr Rgb rgb(int r, int g, int b) { return {float(r), float(g), float(b)}; }

constexpr Rgb MINT = rgb(141, 220, 187);
constexpr Rgb SAND = rgb(225, 193, 127);
constexpr Rgb PINE = rgb(57, 105, 89);
constexpr Rgb BLACK = rgb(0, 0, 0);

struct Point {
  float x, y;
};

class Canvas {
 public:
  Canvas(int width, int height) : w_(width), h_(height), px_(static_cast<size_t>(width) * height) {}

  // Fills every pixel of the bounding box [x0,x1) x [y0,y1) by the share of its 16 samples that
  // `inside` accepts, blended over what is there.
  template <class Inside>
  void fill(float x0, float y0, float x1, float y1, Rgb c, float alpha, Inside inside) {
    const int px0 = std::max(0, int(std::floor(x0))), px1 = std::min(w_, int(std::ceil(x1)));
    const int py0 = std::max(0, int(std::floor(y0))), py1 = std::min(h_, int(std::ceil(y1)));
    for (int py = py0; py < py1; ++py) {
      for (int px = px0; px < px1; ++px) {
        int n = 0;
        for (int j = 0; j < 4; ++j) {
          for (int i = 0; i < 4; ++i) n += inside(px + (i + 0.5f) / 4, py + (j + 0.5f) / 4) ? 1 : 0;
        }
        if (n == 0) continue;
        const float a = alpha * n / 16.0f;
        Rgb& p = px_[static_cast<size_t>(py) * w_ + px];
        p = {p.r + (c.r - p.r) * a, p.g + (c.g - p.g) * a, p.b + (c.b - p.b) * a};
      }
    }
  }

  // Rows from `top` to `bottom` shade evenly from one colour to the other.
  void vertical_gradient(Rgb top, Rgb bottom) {
    for (int y = 0; y < h_; ++y) {
      const float t = float(y) / float(h_ - 1);
      const Rgb c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                  top.b + (bottom.b - top.b) * t};
      for (int x = 0; x < w_; ++x) px_[static_cast<size_t>(y) * w_ + x] = c;
    }
  }

  void rect(float x0, float y0, float x1, float y1, Rgb c, float radius = 0, float alpha = 1) {
    fill(x0, y0, x1, y1, c, alpha, [=](float x, float y) {
      if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
      const float dx = std::max({x0 + radius - x, 0.0f, x - (x1 - radius)});
      const float dy = std::max({y0 + radius - y, 0.0f, y - (y1 - radius)});
      return dx * dx + dy * dy <= radius * radius;
    });
  }

  void ellipse(float cx, float cy, float rx, float ry, Rgb c, float alpha = 1) {
    fill(cx - rx, cy - ry, cx + rx, cy + ry, c, alpha, [=](float x, float y) {
      const float u = (x - cx) / rx, v = (y - cy) / ry;
      return u * u + v * v <= 1.0f;
    });
  }

  void ring(float cx, float cy, float r_out, float r_in, Rgb c, float alpha = 1) {
    fill(cx - r_out, cy - r_out, cx + r_out, cy + r_out, c, alpha, [=](float x, float y) {
      const float d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      return d <= r_out * r_out && d >= r_in * r_in;
    });
  }

  // A convex polygon, vertices in either winding.
  void polygon(const std::vector<Point>& pts, Rgb c, float alpha = 1) {
    float x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
    for (const Point& p : pts) {
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    fill(x0, y0, x1, y1, c, alpha, [&](float x, float y) {
      bool pos = false, neg = false;
      for (size_t i = 0; i < pts.size(); ++i) {
        const Point a = pts[i], b = pts[(i + 1) % pts.size()];
        const float cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        pos |= cross > 0, neg |= cross < 0;
      }
      return !(pos && neg);
    });
  }

  // A fan seen face on: frame, blade ring, hub.
  void fan(float cx, float cy, float r, Rgb accent) {
    rect(cx - r, cy - r, cx + r, cy + r, rgb(38, 43, 50), r * 0.18f);
    ellipse(cx, cy, r * 0.86f, r * 0.86f, rgb(20, 23, 27));
    ring(cx, cy, r * 0.86f, r * 0.78f, accent, 0.85f);
    for (int k = 0; k < 7; ++k) {
      const float a = k * 2 * 3.14159265f / 7;
      const float ca = std::cos(a), sa = std::sin(a);
      const Point p0{cx + ca * r * 0.22f, cy + sa * r * 0.22f};
      const Point p1{cx + std::cos(a + 0.5f) * r * 0.74f, cy + std::sin(a + 0.5f) * r * 0.74f};
      const Point p2{cx + std::cos(a + 0.95f) * r * 0.70f, cy + std::sin(a + 0.95f) * r * 0.70f};
      polygon({p0, p1, p2}, rgb(54, 61, 70));
    }
    ellipse(cx, cy, r * 0.24f, r * 0.24f, rgb(60, 67, 77));
    ellipse(cx, cy, r * 0.09f, r * 0.09f, accent);
  }

  image::RgbaImage to_image() const {
    image::RgbaImage out;
    out.width = static_cast<std::uint32_t>(w_);
    out.height = static_cast<std::uint32_t>(h_);
    out.pixels.resize(px_.size() * 4);
    for (size_t i = 0; i < px_.size(); ++i) {
      out.pixels[i * 4 + 0] = static_cast<std::uint8_t>(std::clamp(std::lround(px_[i].r), 0L, 255L));
      out.pixels[i * 4 + 1] = static_cast<std::uint8_t>(std::clamp(std::lround(px_[i].g), 0L, 255L));
      out.pixels[i * 4 + 2] = static_cast<std::uint8_t>(std::clamp(std::lround(px_[i].b), 0L, 255L));
      out.pixels[i * 4 + 3] = 255;
    }
    return out;
  }

 private:
  int w_, h_;
  std::vector<Rgb> px_;
};

struct Tower {
  float side_width;   // of the glass side, as a share of the tile
  float height;       // as a share of the tile
  int gpus;           // graphics cards seen through the glass
  int gpu_fans;       // fans on each card
  int front_fans;     // intake fans behind the front
  int ram_sticks;
};

// One tower standing on the floor of a tile whose left edge is at `ox`.
void draw_tower(Canvas& c, float ox, const Tower& t) {
  const float T = TILE;
  const float floor_y = 0.86f * T;
  const float W = t.side_width * T, H = t.height * T;
  const float D = 0.22f * W, S = 0.55f * D;  // depth of the front and its rise
  const float x0 = ox + (T - W - D) / 2, y1 = floor_y - 0.018f * T, y0 = y1 - H;

  c.ellipse(ox + T / 2, floor_y, 0.62f * (W + D), 0.038f * T, BLACK, 0.38f);
  // Feet.
  for (float fx : {x0 + 0.12f * W, x0 + W - 0.12f * W}) c.rect(fx - 0.05f * W, y1 - 2, fx + 0.05f * W, floor_y, rgb(10, 11, 13), 3);

  // Top and front faces, in perspective to the right.
  c.polygon({{x0, y0}, {x0 + D, y0 - S}, {x0 + W + D, y0 - S}, {x0 + W, y0}}, rgb(72, 80, 92));
  c.polygon({{x0 + W, y0}, {x0 + W + D, y0 - S}, {x0 + W + D, y1 - S}, {x0 + W, y1}}, rgb(52, 58, 67));
  // Front details: a mint light strip, the sand power button, mesh slots.
  const float fx = x0 + W + D * 0.5f;
  c.polygon({{fx - 2.5f, y0 + 0.10f * H - S * 0.5f}, {fx + 2.5f, y0 + 0.10f * H - S * 0.55f},
             {fx + 2.5f, y1 - 0.10f * H - S * 0.55f}, {fx - 2.5f, y1 - 0.10f * H - S * 0.5f}},
            MINT);
  c.ellipse(x0 + W + D * 0.5f, y0 + 0.05f * H - S * 0.5f, D * 0.16f, D * 0.16f * 0.9f, SAND);

  // Side: metal frame and tinted glass.
  c.rect(x0, y0, x0 + W, y1, rgb(44, 49, 57), 6);
  const float m = 0.045f * W;
  const float gx0 = x0 + m, gy0 = y0 + m, gx1 = x0 + W - m, gy1 = y1 - m;
  c.rect(gx0, gy0, gx1, gy1, rgb(15, 18, 22), 4);
  const float gw = gx1 - gx0, gh = gy1 - gy0;

  // Power-supply shroud along the bottom, with its accent line.
  const float shroud = gy1 - 0.20f * gh;
  c.rect(gx0, shroud, gx1, gy1, rgb(34, 39, 46));
  c.rect(gx0 + 0.06f * gw, shroud + 0.06f * gh, gx0 + 0.50f * gw, shroud + 0.06f * gh + 3, PINE);

  // Motherboard.
  const float mb_x0 = gx0 + 0.07f * gw, mb_x1 = gx1 - 0.24f * gw;
  const float mb_y0 = gy0 + 0.05f * gh, mb_y1 = shroud - 0.04f * gh;
  c.rect(mb_x0, mb_y0, mb_x1, mb_y1, rgb(28, 34, 40), 3);
  c.rect(mb_x0, mb_y0, mb_x0 + 0.08f * gw, mb_y0 + 0.30f * gh, rgb(48, 54, 62), 2);  // rear ports

  // Rear exhaust fan, near the top left.
  const float rear_r = std::min(0.075f * gw, 0.055f * gh);
  c.fan(mb_x0 + 0.08f * gw + rear_r + 6, mb_y0 + rear_r + 8, rear_r, MINT);

  // Processor cooler and memory.
  const float cool_r = std::min(0.12f * gw, 0.09f * gh);
  const float cool_cx = mb_x0 + 0.56f * (mb_x1 - mb_x0), cool_cy = mb_y0 + cool_r + 0.06f * gh;
  c.rect(cool_cx - cool_r * 1.15f, cool_cy - cool_r * 1.15f, cool_cx + cool_r * 1.15f,
         cool_cy + cool_r * 1.15f, rgb(58, 65, 75), 6);
  c.fan(cool_cx, cool_cy, cool_r, SAND);
  const float ram_x = cool_cx + cool_r * 1.15f + 0.035f * gw;
  for (int i = 0; i < t.ram_sticks; ++i) {
    const float rx = ram_x + i * 0.032f * gw;
    c.rect(rx, cool_cy - cool_r * 1.1f, rx + 0.018f * gw, cool_cy + cool_r * 1.1f, rgb(62, 70, 80), 2);
    c.rect(rx, cool_cy - cool_r * 1.1f, rx + 0.018f * gw, cool_cy - cool_r * 0.9f, MINT);
  }

  // Graphics cards, stacked under the processor.
  const float gpu_h = std::min(0.13f * gh, 0.2f * gw);
  const float gpu_x0 = mb_x0 + 0.02f * gw, gpu_x1 = gx1 - 0.23f * gw;
  float gpu_y = cool_cy + cool_r * 1.15f + 0.05f * gh;
  for (int g = 0; g < t.gpus; ++g) {
    c.rect(gpu_x0, gpu_y, gpu_x1, gpu_y + gpu_h, rgb(40, 46, 54), 5);
    c.rect(gpu_x0, gpu_y, gpu_x1, gpu_y + 0.12f * gpu_h, SAND);
    const float fan_r = std::min(gpu_h * 0.40f, (gpu_x1 - gpu_x0) / (t.gpu_fans * 2.0f) * 0.86f);
    for (int f = 0; f < t.gpu_fans; ++f) {
      const float cx = gpu_x0 + (gpu_x1 - gpu_x0) * (f + 0.5f) / t.gpu_fans;
      c.ring(cx, gpu_y + gpu_h * 0.56f, fan_r, fan_r * 0.80f, MINT, 0.75f);
      c.ellipse(cx, gpu_y + gpu_h * 0.56f, fan_r * 0.28f, fan_r * 0.28f, rgb(66, 74, 85));
    }
    gpu_y += gpu_h + 0.035f * gh;
  }

  // Intake fans behind the front edge of the glass.
  const float in_r = std::min(0.085f * gw, 0.085f * gh);
  for (int i = 0; i < t.front_fans; ++i) {
    c.fan(gx1 - in_r - 0.03f * gw, mb_y0 + in_r + i * (2 * in_r + 0.03f * gh), in_r, MINT);
  }

  // A faint reflection across the glass.
  c.polygon({{gx0 + 0.55f * gw, gy0}, {gx0 + 0.70f * gw, gy0}, {gx0 + 0.25f * gw, gy1},
             {gx0 + 0.10f * gw, gy1}},
            rgb(255, 255, 255), 0.035f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  Canvas canvas(TILE * TILES, TILE);
  canvas.vertical_gradient(rgb(33, 38, 45), rgb(17, 19, 22));
  const Tower towers[TILES] = {
      {0.40f, 0.42f, 1, 2, 1, 2},  // small
      {0.44f, 0.58f, 1, 3, 2, 2},  // medium
      {0.46f, 0.70f, 2, 3, 3, 4},  // large
  };
  for (int i = 0; i < TILES; ++i) {
    // The floor of each tile, slightly lighter than the wall behind it.
    canvas.rect(float(i * TILE), 0.86f * TILE, float((i + 1) * TILE), float(TILE), rgb(24, 27, 32));
    draw_tower(canvas, float(i * TILE), towers[i]);
  }
  auto png = bw::image::encode_png(canvas.to_image());
  if (!png) {
    std::fprintf(stderr, "%s\n", png.error().display().c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

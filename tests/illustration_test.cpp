#include "app/illustration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace bw {
namespace {

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(IllustrationTest, TheEmbeddedFileIsTheCommittedAsset) {
  const auto embedded = configuration_towers_png();
  EXPECT_EQ(std::vector<std::uint8_t>(embedded.begin(), embedded.end()),
            read_bytes(std::string(BW_SOURCE_DIR) + "/assets/configuration-towers-v1.png"));
}

TEST(IllustrationTest, DecodesToThreeTilesAndFitsTheTextureSize) {
  auto decoded = image::decode_png(configuration_towers_png());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 2172u);
  EXPECT_EQ(decoded->height, 724u);

  auto texture = configuration_towers_image();
  ASSERT_TRUE(texture.ok()) << texture.error();
  EXPECT_EQ(texture->width, 1536u);
  EXPECT_EQ(texture->height, 512u);
  // Flat areas keep their colour through the resampling: the wall above each tower and the
  // floor below it, in each tile.
  for (std::uint32_t tile = 0; tile < 3; ++tile) {
    for (const auto& [x, y] : {std::pair{10u, 10u}, std::pair{10u, 715u}}) {
      const std::uint8_t* before = decoded->at(tile * 724 + x, y);
      const std::uint8_t* after = texture->at(tile * 512 + x * 512 / 724, y * 512 / 724);
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(after[c], before[c], 2) << "tile " << tile << " y " << y;
    }
  }
}

TEST(IllustrationTest, TheDrawingToolStillDrawsTheCommittedPicture) {
  TempDir dir;
  const ProcessResult r = run_process(BW_DRAW_TOWERS, {dir / "towers.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto drawn = image::decode_png(read_bytes(dir / "towers.png"));
  auto committed = image::decode_png(configuration_towers_png());
  ASSERT_TRUE(drawn.ok() && committed.ok());
  EXPECT_EQ(drawn->width, committed->width);
  EXPECT_EQ(drawn->height, committed->height);
  EXPECT_TRUE(drawn->pixels == committed->pixels) << "run draw_towers assets/configuration-towers-v1.png";
}

}  // namespace
}  // namespace bw

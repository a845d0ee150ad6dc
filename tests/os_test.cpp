#include "platform/os.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "support/temp_dir.h"

namespace bw::os {
namespace {

TEST(OsReadTest, AnyLimitReadsTheWholeFile) {
  TempDir folder;
  std::ofstream(folder / "f", std::ios::binary) << "12345";
  // The largest limit means "no limit": the file must come back whole, not empty.
  for (const std::size_t limit : {std::size_t{5}, std::size_t{1} << 40,
                                  std::numeric_limits<std::size_t>::max() - 1,
                                  std::numeric_limits<std::size_t>::max()}) {
    auto read = read_small_file(folder / "f", limit);
    ASSERT_TRUE(read && *read) << limit;
    EXPECT_EQ((*read)->view(), "12345") << limit;
  }
}

}  // namespace
}  // namespace bw::os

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

// The store's openings rely on these: readers share, a migrator excludes everyone, also
// other threads of the same process (each with its own lock object).
TEST(FileLockTest, SharedLocksCoexistAndExclusiveExcludesAll) {
  TempDir dir;
  const std::string path = dir / "x.lock";
  auto first = FileLock::try_acquire(path, FileLock::Mode::Shared);
  auto second = FileLock::try_acquire(path, FileLock::Mode::Shared);
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(second && *second);
  auto refused = FileLock::try_acquire(path, FileLock::Mode::Exclusive);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  first->reset();
  second->reset();
  auto exclusive = FileLock::try_acquire(path, FileLock::Mode::Exclusive);
  ASSERT_TRUE(exclusive && *exclusive);
  EXPECT_FALSE(*FileLock::try_acquire(path, FileLock::Mode::Shared));
  EXPECT_FALSE(*FileLock::try_acquire(path, FileLock::Mode::Exclusive));
  exclusive->reset();
  EXPECT_TRUE(*FileLock::try_acquire(path, FileLock::Mode::Shared));
}

TEST(RenameTest, NeverReplacesAnExistingName) {
  TempDir dir;
  std::ofstream(dir / "a") << "nouveau";
  std::ofstream(dir / "b") << "ancien";
  auto refused = rename_no_replace(dir / "a", dir / "b");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("File exists"), std::string::npos) << refused.error();
  std::string kept;
  std::ifstream(dir / "b") >> kept;
  EXPECT_EQ(kept, "ancien");
  ASSERT_TRUE(rename_no_replace(dir / "a", dir / "c"));
  EXPECT_FALSE(std::ifstream(dir / "a").good());
  std::ifstream(dir / "c") >> kept;
  EXPECT_EQ(kept, "nouveau");
}

}  // namespace
}  // namespace bw::os

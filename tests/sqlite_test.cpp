#include "platform/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace bw::sql {
namespace {

// A TEXT column read where SQLite must convert it (a UTF-16 database) and cannot get the
// memory: the read fails with SQLite's out-of-memory error, never an empty string.
TEST(SqliteColumnTest, TextThatCannotBeConvertedIsAnError) {
  auto c = Connection::open(":memory:");
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->execute("PRAGMA encoding='UTF-16le'; CREATE TABLE t(x TEXT)"));
  auto insert = c->prepare("INSERT INTO t VALUES (?1), (?2)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, std::string(4 << 20, 'a')));
  ASSERT_TRUE(insert->bind(2, ""));
  ASSERT_TRUE(insert->run());

  auto select = c->prepare("SELECT x FROM t ORDER BY length(x) DESC");
  ASSERT_TRUE(select);
  ASSERT_TRUE(*select->step());
  const sqlite3_int64 previous = sqlite3_hard_heap_limit64(-1);
  sqlite3_hard_heap_limit64(sqlite3_memory_used() + (1 << 20));  // too little for a 4 MiB copy
  auto text = select->text(0);
  sqlite3_hard_heap_limit64(previous);
  ASSERT_FALSE(text) << "read " << text->size() << " bytes";
  EXPECT_EQ(text.error().kind(), AppError::Kind::Database);
  EXPECT_EQ(text.error().sqlite_code(), SQLITE_NOMEM);

  // With memory, the same reads work, the empty text included.
  auto again = c->prepare("SELECT x FROM t ORDER BY length(x) DESC");
  ASSERT_TRUE(again);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->text(0)->size(), std::size_t{4} << 20);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(*again->text(0), "");
  EXPECT_EQ(*again->opt_text(0), "");
}

}  // namespace
}  // namespace bw::sql

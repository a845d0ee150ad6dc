/*
 * Checks the text each kind of AppError shows, through display() and through a stream, and how
 * Result and Status carry a failure upward: half fails on odd numbers, and quarter and
 * must_be_even pass its error on.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include <sstream>

namespace bw {
namespace {

TEST(AppErrorTest, DisplayByKind) {
  struct Case {
    AppError error;
    const char* shown;
  };
  // The database code, 5 here, stays out of the shown text.
  const Case cases[] = {
      {AppError::Fetch("Page trop grande"), "fetch: Page trop grande"},
      {AppError::Message("Veille invalide"), "Veille invalide"},
      {AppError::Text("URL invalide"), "URL invalide"},
      {AppError::Database(5, "database is locked"), "database: database is locked"},
      {AppError::Message(""), ""},
      {AppError::Text(""), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.shown);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.shown);
  }
}

Result<int> half(int n) {
  if (n % 2 != 0) return AppError::Message("impair");
  return n / 2;
}

Result<int> quarter(int n) {
  BW_TRY(int h, half(n));
  BW_TRY(int q, half(h));
  return q;
}

Status must_be_even(int n) {
  BW_CHECK(half(n));
  return {};
}

TEST(ResultTest, PropagatesTheFirstFailureUnchanged) {
  ASSERT_TRUE(quarter(8));
  EXPECT_EQ(*quarter(8), 2);
  // half(6) gives 3, so it is the second half call that fails.
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "impair");
  EXPECT_TRUE(must_be_even(4));
  EXPECT_EQ(must_be_even(3).error(), AppError::Message("impair"));
}

}  // namespace
}  // namespace bw

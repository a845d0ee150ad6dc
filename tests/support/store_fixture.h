// A test with a fresh database file of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "store/store.h"
#include "support/temp_dir.h"

namespace bw {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = dir_ / "bw.db";
    auto opened = Store::open(db_path_);
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(std::move(opened).value());
  }

  Store& store() { return *store_; }
  // The first column of the first row of a query.
  std::int64_t count(const std::string& sql) { return *store().connection().query_int(sql); }

  TempDir dir_;
  std::string db_path_;
  std::optional<Store> store_;
};

}  // namespace bw

#pragma once
// A store in a fresh temporary folder with a clock the test moves, plus a second raw connection
// to the same file for arranging rows the program itself would never write.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "mendly/app/core/sqlite.h"
#include "mendly/app/core/store.h"
#include "mendly/base/time.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::app::core::testing {

using TempDir = mendly::test_support::TempFolder;

inline constexpr std::int64_t kStartMs = 1'700'000'000'000;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(db_path(), clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    store_ = std::make_unique<Store>(std::move(*opened));
  }

  [[nodiscard]] std::string db_path() const { return (dir_.path() / "mendly.sqlite").string(); }
  [[nodiscard]] Store& store() { return *store_; }

  void set_now(std::int64_t unix_ms) { clock_->set_wall(base::from_unix_millis(unix_ms)); }

  // Runs constant SQL on a second connection, as another program on the same file would.
  void raw(const char* sql) {
    auto connection = sqlite::Connection::open(db_path(), sqlite::OpenMode::read_write_create);
    ASSERT_TRUE(connection.has_value());
    auto done = connection->execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  TempDir dir_;
  std::shared_ptr<base::ManualClock> clock_ =
      std::make_shared<base::ManualClock>(base::WallTime{std::chrono::milliseconds{kStartMs}});
  std::unique_ptr<Store> store_;
};

}  // namespace mendly::app::core::testing

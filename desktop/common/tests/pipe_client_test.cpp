/*
 * Checks the parts of the pipe client that need no open pipe: which names are taken, how long to
 * wait, and how errors read. Each test passes plain values in and compares what comes back. The
 * timeout by function id also needs a catalog, which the shared test helpers build in memory.
 */
#include "mendly/common/pipe_client.h"

#include <gtest/gtest.h>

#include "runtime_catalog.h"

namespace mendly::common {
namespace {

using namespace std::chrono_literals;

TEST(HelperPipeName, VariableVerbatimWhenValidElseTheDefault) {
  EXPECT_EQ(helper_pipe_name(std::nullopt), "\\\\.\\pipe\\mendly-helper");
  EXPECT_EQ(helper_pipe_name("\\\\.\\pipe\\other"), "\\\\.\\pipe\\other");
  EXPECT_EQ(helper_pipe_name(""), "");  // used as given; opening it fails
  EXPECT_EQ(helper_pipe_name(" \\\\.\\pipe\\x "), " \\\\.\\pipe\\x ");
  // The byte FF cannot occur in UTF-8, so the variable counts as unset; blanks and empty text, by
  // contrast, are kept as given.
  EXPECT_EQ(helper_pipe_name("\xff"), "\\\\.\\pipe\\mendly-helper");
}

TEST(LocalPipeName, OnlyPipesOfThisComputer) {
  struct Case {
    const char* name;
    bool local;
  };
  const Case cases[] = {
      {"\\\\.\\pipe\\mendly-helper", true},
      {"\\\\server\\pipe\\mendly-helper", false},  // another computer
      {"\\\\?\\UNC\\server\\pipe\\x", false},
      {"\\\\.\\pipe\\", false},
      {"\\\\.\\pipe\\a\\b", false},
      {"\\\\.\\pipe\\a/b", false},
      {"", false},
      {"mendly-helper", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_local_pipe_name(c.name), c.local);
  }
}

TEST(HelperReplyTimeout, AddsFifteenSecondsWithoutWrapping) {
  EXPECT_EQ(helper_reply_timeout(std::optional<std::uint32_t>(30)), 45s);
  EXPECT_EQ(helper_reply_timeout(std::optional<std::uint32_t>(0)), 15s);
  // A u32 sum would wrap to 14 s here.
  EXPECT_EQ(helper_reply_timeout(std::optional<std::uint32_t>(4'294'967'295u)),
            std::chrono::seconds(4'294'967'310LL));
  // Without a known timeout the base is 60 s, and 60 + 15 = 75; an id missing from the catalog
  // ends up the same.
  EXPECT_EQ(helper_reply_timeout(std::nullopt), 75s);

  auto f = testing_support::make_function("disk.clean");
  f.timeout_sec = 120;
  const auto catalog = testing_support::make_catalog({f});
  EXPECT_EQ(helper_reply_timeout(catalog, "disk.clean"), 135s);
  EXPECT_EQ(helper_reply_timeout(catalog, "missing"), 75s);
}

TEST(PipeWaitMillis, NeverZeroNorEndless) {
  EXPECT_EQ(pipe_wait_millis(0ns), 1ms);
  EXPECT_EQ(pipe_wait_millis(999'999ns), 1ms);
  // Part milliseconds are dropped, so 1.999999 ms becomes 1 ms, but anything shorter than 1 ms is
  // raised to 1 ms.
  EXPECT_EQ(pipe_wait_millis(1'999'999ns), 1ms);
  EXPECT_EQ(pipe_wait_millis(1500ms), 1500ms);
  // A hundred years is about 3.15 trillion ms and is capped one below the largest u32, the value
  // Windows reads as waiting forever.
  EXPECT_EQ(pipe_wait_millis(std::chrono::hours(24 * 365 * 100)), std::chrono::milliseconds(4'294'967'294LL));
}

TEST(PipeError, TextsCallersPutInTheirMessages) {
  EXPECT_EQ((PipeError{PipeErrorKind::os, 2, {}}).text(),
            "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ((PipeError{PipeErrorKind::timed_out, 0, {}}).text(), "the pipe timed out");
  EXPECT_EQ((PipeError{PipeErrorKind::write_zero, 0, {}}).text(), "the pipe took nothing");
  EXPECT_EQ((PipeError{PipeErrorKind::invalid_data, 0, "not UTF-8"}).text(), "not UTF-8");
}

}  // namespace
}  // namespace mendly::common

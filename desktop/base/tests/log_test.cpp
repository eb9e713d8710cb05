/*
 * Checks the logger from the directive string down to the bytes on standard error. Filter::parse
 * turns a spec into a level for each target, format_line lays out one record, and a CaptureSink
 * collects records in memory while it lives. The Install test depends on process-wide state: it
 * expects nothing installed or capturing when it starts, and a second install is refused, so a
 * test that needs an uninstalled logger has to run before it.
 */
#include "mendly/base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace mendly::base::log {
namespace {

using ::testing::ElementsAre;

TEST(Filter, PrecedenceTable) {
  struct Case {
    const char* note;
    std::string_view spec;
    std::string_view target;
    // The most verbose level that still passes for the target: debug admits the most, off admits
    // nothing.
    LevelFilter want;
  };
  // To work out a row, keep the directives whose target equals the queried one or is a prefix of
  // it ending at "::", and take the longest. If none fits, the bare level applies, so
  // mendly_commonx misses mendly_common and lands on warn. Without a bare level the answer is off,
  // but a spec with no usable directive at all gives error.
  const Case kCases[] = {
      {"default filter: own library module at info", kDefaultFilter, "mendly_common::catalog_loader",
       LevelFilter::info},
      {"default filter: program module at info", kDefaultFilter, "mendly_desktop_lib::core::auth",
       LevelFilter::info},
      {"default filter: the crate root itself", kDefaultFilter, "mendly_desktop_lib", LevelFilter::info},
      {"default filter: anything else at warn", kDefaultFilter, "hyper::client", LevelFilter::warn},
      {"prefix must end on a :: boundary", kDefaultFilter, "mendly_commonx", LevelFilter::warn},
      {"a longer name is another target", kDefaultFilter, "mendly_common_extra::x", LevelFilter::warn},
      {"longest prefix wins", "mendly_common=debug,mendly_common::catalog_loader=error",
       "mendly_common::catalog_loader::verify", LevelFilter::error},
      {"longest prefix wins whatever the order", "mendly_common::catalog_loader=error,mendly_common=debug",
       "mendly_common::catalog_loader", LevelFilter::error},
      {"shorter prefix covers the rest", "mendly_common=debug,mendly_common::catalog_loader=error",
       "mendly_common::store", LevelFilter::debug},
      {"same target twice: the later one", "mendly_common=debug,mendly_common=warn", "mendly_common",
       LevelFilter::warn},
      {"two bare levels: the later one", "info,debug", "anything", LevelFilter::debug},
      {"off for everything", "off", "mendly_common", LevelFilter::off},
      {"off for one target", "info,noisy=off", "noisy::inner", LevelFilter::off},
      {"no bare level: other targets are off", "mendly_common=info", "other", LevelFilter::off},
      {"empty filter lets errors through", "", "anything", LevelFilter::error},
      {"only bad directives: like an empty filter", "mendly_common=loud", "mendly_common",
       LevelFilter::error},
      {"bad directive skipped, the rest kept", "mendly_common=loud,warn", "mendly_common", LevelFilter::warn},
      {"a target alone lets everything through", "mendly_common", "mendly_common::x", LevelFilter::debug},
      {"level names in any case", "WARN,mendly_common=Debug", "mendly_common", LevelFilter::debug},
      {"trace is as verbose as debug", "trace", "x", LevelFilter::debug},
      {"spaces around directives", " info , mendly_common = error ", "mendly_common", LevelFilter::error},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(Filter::parse(c.spec).filter.level_for(c.target), c.want);
  }
}

TEST(Filter, NamesTheDirectivesItIgnores) {
  // The three bad directives fail in different ways: an unknown level word, an empty target and a
  // second equals sign. They are reported unaltered and in spec order, and info, the one that is
  // left, still takes effect.
  const auto parsed = Filter::parse("info,mendly_common=loud,=debug,a=b=c");
  EXPECT_THAT(parsed.ignored, ElementsAre("mendly_common=loud", "=debug", "a=b=c"));
  EXPECT_TRUE(parsed.filter.enabled(Level::info, "x"));
  EXPECT_FALSE(parsed.filter.enabled(Level::debug, "x"));
}

TEST(Filter, VariableReplacesTheDefaultWhole) {
  // The expected text is spelled out instead of using kDefaultFilter, so that a changed default
  // fails here.
  EXPECT_EQ(filter_spec(std::nullopt), "warn,mendly_desktop_lib=info,mendly_common=info");
  // Set to "error": the default's info directives are gone, not merged.
  EXPECT_EQ(Filter::parse(filter_spec("error")).filter.level_for("mendly_common"), LevelFilter::error);
  // Set but empty is still a replacement.
  EXPECT_EQ(filter_spec(""), "");
}

TEST(Style, ExactWordsOnly) {
  struct Case {
    const char* note;
    std::optional<std::string_view> value;
    Style want;
  };
  const Case kCases[] = {
      {"always", "always", Style::always},
      {"never", "never", Style::never},
      {"not set", std::nullopt, Style::automatic},
      {"capitalised is not the word", "Always", Style::automatic},
      {"upper case is not the word", "NEVER", Style::automatic},
      {"leading space", " always", Style::automatic},
      {"auto", "auto", Style::automatic},
      {"empty", "", Style::automatic},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(parse_style(c.value), c.want);
  }
  // always and never decide alone: the first gives colour without a terminal, the second refuses
  // it on one. automatic wants both a terminal and a terminal name other than "dumb".
  EXPECT_TRUE(use_colour(Style::always, Terminal::no, std::nullopt));
  EXPECT_FALSE(use_colour(Style::never, Terminal::yes, "xterm"));
  EXPECT_TRUE(use_colour(Style::automatic, Terminal::yes, "xterm-256color"));
  EXPECT_FALSE(use_colour(Style::automatic, Terminal::yes, "dumb"));
  EXPECT_FALSE(use_colour(Style::automatic, Terminal::no, "xterm"));
}

TEST(Format, OneLinePerRecord) {
  // Level names are padded to five columns, so INFO is followed by two spaces and ERROR by one,
  // which keeps the targets aligned.
  EXPECT_EQ(
      format_line("2026-12-16T21:14:35Z", Level::info, "mendly_common::catalog_loader", "loaded", false),
      "[2026-12-16T21:14:35Z INFO  mendly_common::catalog_loader] loaded");
  EXPECT_EQ(format_line("T", Level::error, "t", "m", false), "[T ERROR t] m");
  // With colour on, the padding comes after the reset code, outside the coloured word, and the dim
  // codes cover just the brackets.
  EXPECT_EQ(format_line("T", Level::warn, "t", "m", true),
            "\x1b[2m[\x1b[0mT \x1b[33mWARN\x1b[0m  t\x1b[2m]\x1b[0m m");
}

TEST(Capture, KeepsEveryRecordFromEveryThreadUntilRemoved) {
  // Capturing lasts from construction to destruction. The unique_ptr lets the test end it midway
  // with reset.
  auto sink = std::make_unique<CaptureSink>();
  EXPECT_TRUE(enabled(Level::debug, "anything"));
  info("mendly_common::catalog_loader", "loaded {} functions from {}", 41, "builtin");
  debug("mendly_desktop_lib::core", "not filtered out of a capture");
  std::thread worker([] { warn("mendly_common::store", "from a worker"); });
  // Joined before the next record is logged, so the worker's warning has a fixed place in the list
  // and the order can be compared.
  worker.join();
  // The message is a format string even when no arguments follow, so doubled braces come out as
  // single ones.
  error("x", "braces {{}} stay");

  EXPECT_THAT(
      sink->records(),
      ElementsAre(Record{Level::info, "mendly_common::catalog_loader", "loaded 41 functions from builtin"},
                  Record{Level::debug, "mendly_desktop_lib::core", "not filtered out of a capture"},
                  Record{Level::warn, "mendly_common::store", "from a worker"},
                  Record{Level::error, "x", "braces {} stay"}));
  EXPECT_TRUE(sink->contains(Level::warn, "mendly_common::store", "from a worker"));
  EXPECT_FALSE(sink->contains(Level::info, "mendly_common::store", "from a worker"));

  {
    // A second sink receives what is logged from now on, not the four records before it. Its end
    // must not stop the first sink, which the record after clear shows.
    CaptureSink second;
    info("t", "seen by both");
    EXPECT_THAT(second.records(), ElementsAre(Record{Level::info, "t", "seen by both"}));
  }
  sink->clear();
  info("t", "after clear");
  EXPECT_THAT(sink->records(), ElementsAre(Record{Level::info, "t", "after clear"}));

  sink.reset();
  // A new sink starts empty: nothing is handed on from the one just removed.
  CaptureSink later;
  EXPECT_TRUE(later.records().empty());
}

// Standard error redirected to a file for the length of a test.
class StderrToFile {
 public:
  StderrToFile() : path_(testing::TempDir() + "log_test_stderr.txt") {
    // Text still buffered belongs to the old destination, so it is flushed before the descriptor
    // changes.
    std::fflush(stderr);
    // This duplicate keeps the real standard error reachable once descriptor 2 points at the file.
    saved_ = ::dup(STDERR_FILENO);
    std::FILE* file = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(file), STDERR_FILENO);
    // Descriptor 2 now refers to the file by itself, so closing the FILE does not end the
    // redirection.
    std::fclose(file);
  }
  ~StderrToFile() { restore(); }
  // Ends the redirection first, which flushes the last text into the file, and then reads the file
  // back whole. The restore in the destructor does nothing after that.
  std::string finish() {
    restore();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void restore() {
    // -1 means already restored, so finish and the destructor can both come here without closing a
    // descriptor twice.
    if (saved_ < 0) return;
    // Has to come before dup2, or buffered text would go to the real standard error instead of the
    // file.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  // Duplicate of the original standard error, owned by this object until restore closes it.
  int saved_ = -1;
};

TEST(Install, WritesFilteredLinesToStderrAndOnlyOnce) {
  EXPECT_FALSE(enabled(Level::error, "x"));  // nothing installed, nothing capturing
  StderrToFile capture;
  EXPECT_EQ(install(Config{Filter::parse("warn,mendly_common=info").filter, false}), Install::installed);
  // The first filter must stay in force. If debug replaced it, the two filtered lines below would
  // be written and the pattern would no longer match.
  EXPECT_EQ(install(Config{Filter::parse("debug").filter, false}), Install::already_installed);
  info("mendly_common::catalog_loader", "catalog status: {}", "Loaded");
  info("other", "filtered out");
  debug("mendly_common::catalog_loader", "filtered out too");
  error("other", "an error");
  const auto written = capture.finish();
  // The time is checked for its shape, not its value. The pattern has to match the whole text, so
  // an additional line fails the test.
  EXPECT_THAT(
      written,
      ::testing::MatchesRegex(
          "\\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z INFO  mendly_common::catalog_loader\\] "
          "catalog status: Loaded\n"
          "\\[[^]]+ ERROR other\\] an error\n"));
}

}  // namespace
}  // namespace mendly::base::log

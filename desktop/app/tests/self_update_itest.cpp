// The self-update against devservice on loopback, with packages signed by Debian's minisign: what
// update_check answers, what update_install refuses, and the installer it starts; and our
// verifier beside minisign -V on the same files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app_context_fixture.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/minisign.h"
#include "mendly/app/core/self_update.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/ui_language.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/devservice/devservice.h"
#include "mendly/platform/sim/sim_shell.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core {
namespace {

using ::testing::HasSubstr;

// Binary mode keeps the bytes as they are on disk, which the byte-for-byte comparisons below
// depend on. A file that cannot be opened gives an empty string and no exception, so a missing
// file shows up as a failed comparison or a rejected signature.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Old content is dropped first: sign() rewrites the same package.bin on every call, and the tail
// of a longer package would otherwise be signed too. The stream closes when the function returns,
// so the file is complete before minisign reads it.
void write_whole(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs minisign with the paths given; its exit code. The paths are the test's own folders.
int minisign(const std::string& arguments) {
  // Input comes from /dev/null, so a prompt cannot hang the test. Callers compare the result with
  // 0 and nothing else; a minisign that is not installed also gives a nonzero value and fails in
  // SetUp.
  return std::system(("minisign " + arguments + " >/dev/null 2>&1 </dev/null").c_str());
}

// The arguments pass through a shell, and the single quotes keep it from splitting a path at a
// space.
std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// Runs the real check and install code between a local update service and a simulated PC. SetUp
// makes two key pairs and gives the shell the first as the one it accepts. A test offers a package
// through service_, calls update_check or update_install, then reads the effects from the shell
// log, the exit code and the stored setting.
class SelfUpdateTest : public testing::SimPcTest {
 protected:
  void SetUp() override {
    // -W makes a key without a password, so the later signing runs need no input.
    ASSERT_EQ(minisign("-G -W -p " + quoted(pub_) + " -s " + quoted(sec_)), 0);
    // The shell is not told of this second pair. It signs the package that must be refused for its
    // key.
    ASSERT_EQ(minisign("-G -W -p " + quoted(other_pub_) + " -s " + quoted(other_sec_)), 0);
    auto started = devservice::DevService::start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service_ = std::move(*started);
    pc_ = open_sim(platform::sim::SimPcBuilder().user("ana"));
    ASSERT_NE(pc_, nullptr);
    windows_ = platform::sim::make_sim_platform(*pc_);
    auto opened = open_core((dir_.path() / "mendly.sqlite").string(), windows_);
    ASSERT_TRUE(opened.has_value());
    core_ = std::make_unique<Core>(std::move(*opened));

    shell::HeadlessOptions options{.config = program_test_context()};
    // The service has to be running by now, because its base URL is part of the endpoint. The
    // placeholders in double braces are filled in by the check: the first test sees
    // /api/updates/windows/x86_64/0.4.4. The public key is the Base64 of the whole minisign key
    // file, comment line included.
    options.config.updater = {
        .endpoints = {service_->base_url() + "/api/updates/{{target}}/{{arch}}/{{current_version}}"},
        .pubkey = base::crypto::base64_encode(base::crypto::as_bytes(read_whole(pub_)))};
    options.app_data_dir = dir_.path() / "data";
    shell_ = std::make_shared<shell::HeadlessShell>(std::move(options));
    // This flag belongs to neither shell_ nor core_, so a value left by an earlier test would
    // still be set and update_install would refuse at once.
    install_in_progress() = false;
  }
  void TearDown() override {
    install_in_progress() = false;
    // The language is set without any object of the fixture, so a test that chose Italian or
    // French has to be undone here, or later tests would get their messages in that language.
    set_ui_language(UiLanguage::en);
  }

  // The package's bytes signed as minisign signs them, "version:<v>" in the trusted comment.
  std::string sign(std::string_view package, std::string_view comment, bool legacy = false,
                   const std::filesystem::path* secret = nullptr) {
    const auto file = dir_.path() / "package.bin";
    write_whole(file, package);
    const auto signature = dir_.path() / "package.bin.minisig";
    // With the old signature gone, a failed signing run gives an empty string and not the
    // signature of the previous package.
    std::filesystem::remove(signature);
    // -l asks for the legacy form, which signs the file itself and not its hash. -t sets the
    // trusted comment, which minisign signs as well. The check is an EXPECT because a fatal gtest
    // assertion cannot be used in a function that returns a value.
    EXPECT_EQ(
        minisign(std::string("-S ") + (legacy ? "-l " : "") + "-s " + quoted(secret ? *secret : sec_) +
                 " -m " + quoted(file) + " -x " + quoted(signature) + " -t '" + std::string(comment) + "'"),
        0);
    return read_whole(signature);
  }

  // The result is valid as it stands: the signature is made over this package with the accepted
  // key and names the same version. Tests that want a refusal change one part of it afterwards.
  devservice::UpdateOffering update(std::string version = "0.5.0") {
    const std::string package = "MZ installer of " + version;
    return devservice::UpdateOffering{.version = version,
                                      .notes = "Faster scans.",
                                      .date = "2025-06-01T09:30:00Z",
                                      .package = package,
                                      .signature = sign(package, "version:" + version)};
  }

  // A read that fails and a setting that was never stored both count as false, so true means that
  // the value true was really written.
  bool show_next_start() {
    const auto stored = get_setting_bool(core_->store, setting_keys::open_at_login_show_next_start);
    return stored && *stored && **stored;
  }

  // Entries with other verbs are left out, so an empty result means that nothing was started on
  // the simulated PC.
  std::vector<platform::sim::ShellRecord> started() const {
    std::vector<platform::sim::ShellRecord> out;
    for (auto& record : platform::sim::read_shell_log(pc_->root())) {
      if (record.verb == "start") out.push_back(std::move(record));
    }
    return out;
  }

  // Must stay the first member: the four paths below are initialised from it in declaration order.
  // It is also destroyed last, after the core that has its database file in this folder.
  testing::TempDir dir_;
  std::filesystem::path pub_ = dir_.path() / "update.pub";
  std::filesystem::path sec_ = dir_.path() / "update.key";
  std::filesystem::path other_pub_ = dir_.path() / "other.pub";
  std::filesystem::path other_sec_ = dir_.path() / "other.key";
  std::unique_ptr<devservice::DevService> service_;
  // Declared before windows_ and core_, which are built on it, so that it is destroyed after them.
  std::shared_ptr<platform::sim::SimPc> pc_;
  platform::Platform windows_;
  std::unique_ptr<Core> core_;
  std::shared_ptr<shell::HeadlessShell> shell_;
};

// The answer has two layers: an error, or an optional that is empty when there is no update. The
// steps go from no offering to a full one, one without notes and date, and one with the running
// version.
TEST_F(SelfUpdateTest, UpdateCheckAnswersNullOrTheUpdate) {
  auto checked = update_check(*shell_);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(*checked, std::nullopt);
  EXPECT_EQ(service_->requests().back().target, "/api/updates/windows/x86_64/0.4.4");

  service_->offer_update(update());
  checked = update_check(*shell_);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  ASSERT_TRUE(checked->has_value());
  // The date is rewritten on the way: 09:30:00Z comes out as 9:30:00.0 +00:00:00.
  EXPECT_EQ(write_update_info(**checked),
            R"({"version":"0.5.0","notes":"Faster scans.","date":"2025-06-01 9:30:00.0 +00:00:00"})");

  // Notes and date may be missing from an offering. They are then written as null, and the members
  // stay in the JSON.
  auto bare = update();
  bare.notes.reset();
  bare.date.reset();
  service_->offer_update(bare);
  checked = update_check(*shell_);
  ASSERT_TRUE(checked.has_value() && checked->has_value());
  EXPECT_EQ(write_update_info(**checked), R"({"version":"0.5.0","notes":null,"date":null})");

  // The running version, or an older one, is no update.
  service_->offer_update(update("0.4.4"));
  // Comparing the whole value rules out an error as well as an offered update.
  EXPECT_EQ(update_check(*shell_), (std::expected<std::optional<UpdateInfo>, std::string>(std::nullopt)));
}

TEST_F(SelfUpdateTest, FormatUpdateDateWritesTheShellsForm) {
  // The hour loses its leading zero, a missing fraction becomes .0, and Z becomes an offset with
  // hours, minutes and seconds.
  EXPECT_EQ(format_update_date("2025-06-01T09:30:00Z"), "2025-06-01 9:30:00.0 +00:00:00");
  // Trailing zeros of the fraction go, so .250 becomes .25. The time stays in its own offset and
  // is not converted to UTC.
  EXPECT_EQ(format_update_date("2025-06-01T19:05:07.250+02:00"), "2025-06-01 19:05:07.25 +02:00:00");
  // At least one digit of the fraction is kept, so .000 becomes .0, and midnight is written as 0.
  EXPECT_EQ(format_update_date("2025-06-01T00:00:00.000-05:30"), "2025-06-01 0:00:00.0 -05:30:00");
  EXPECT_EQ(format_update_date("June 1st"), std::nullopt);
}

TEST_F(SelfUpdateTest, AnInstallStartsTheCheckedInstallerAndEndsTheProgram) {
  const auto offered = update();
  service_->offer_update(offered);
  ASSERT_TRUE(update_install(*shell_, *core_).has_value());
  EXPECT_TRUE(show_next_start());
  // The headless shell keeps the exit code for the test to read, and the test process itself runs
  // on.
  EXPECT_EQ(shell_->exit_code(), std::optional<int>(0));
  const auto records = started();
  // Fatal, because the next lines read records[0].
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].parameters, "/UPDATE");
  const std::filesystem::path installer = records[0].target;
  EXPECT_EQ(installer.filename(), "mendly-desktop-setup-0.5.0.exe");
  // The file that was started holds exactly the bytes that were signed and offered.
  EXPECT_EQ(read_whole(installer), offered.package);
  // A folder only the user may open.
  const auto folder = std::filesystem::status(installer.parent_path()).permissions();
  // The mask leaves the bits of group and others: 0700 gives none, while 0750 would leave 0050 and
  // fail.
  EXPECT_EQ(folder & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  // The package was asked for as bytes.
  EXPECT_EQ(service_->requests().back().header("Accept"),
            std::optional<std::string>("application/octet-stream"));
}

TEST_F(SelfUpdateTest, AnInstallIsRefusedWhileAnotherRunsAndWhenNothingIsNewer) {
  set_ui_language(UiLanguage::it);
  // Set by hand to stand for an install that is still running.
  install_in_progress() = true;
  EXPECT_EQ(update_install(*shell_, *core_),
            std::unexpected(std::string("Si sta già installando un aggiornamento.")));
  // The refused call must leave the flag alone, because it belongs to the other install. Clearing
  // it here would let a further install start beside that one.
  EXPECT_TRUE(install_in_progress().load());
  install_in_progress() = false;

  set_ui_language(UiLanguage::fr);
  // Nothing has been offered, so the check finds no update and the install ends with a message in
  // the language set just before.
  EXPECT_EQ(update_install(*shell_, *core_),
            std::unexpected(std::string("C’est déjà la version la plus récente.")));
  EXPECT_FALSE(install_in_progress().load());
  // The setting is stored by now although neither call installed anything.
  EXPECT_TRUE(show_next_start());
  EXPECT_TRUE(started().empty());
}

TEST_F(SelfUpdateTest, APackageThatDoesNotCheckOutIsNeverStarted) {
  struct Row {
    const char* note;
    std::function<void(devservice::UpdateOffering&)> change;
    std::string want;
  };
  // Each row spoils one thing in an otherwise valid offering and names the exact refusal, so a
  // package turned down for the wrong reason fails too.
  const std::vector<Row> rows = {
      {"signed with another key",
       [this](auto& u) { u.signature = sign(u.package, "version:0.5.0", false, &other_sec_); },
       "the package is signed with another key"},
      {"one byte changed", [](auto& u) { u.package.back() ^= 1; },
       "the signature does not match the package"},
      {"an older package signed for its own version",
       [this](auto& u) { u.signature = sign(u.package, "version:0.4.2"); },
       "the package's signature does not name version 0.5.0"},
      {"a trusted comment changed",
       [](auto& u) {
         // Both texts are 13 characters long, so the signature file keeps its shape. The comment
         // now names 0.5.1, which is not the offered version either, yet the error is about the
         // comment: its own signature is judged before the version in it.
         const auto at = u.signature.find("version:0.5.0");
         u.signature.replace(at, 13, "version:0.5.1");
       },
       "the signature's trusted comment does not match it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note);
    auto offered = update();
    row.change(offered);
    service_->offer_update(offered);
    EXPECT_EQ(update_install(*shell_, *core_), std::unexpected(row.want));
    // If a refusal left the flag set, the next row would be told that an install is already
    // running and not get its own reason.
    EXPECT_FALSE(install_in_progress().load());
  }
  // The package is not there.
  service_->force_next({.method = "GET", .path = "/api/updates/package/0.5.0", .status = 404});
  // The offering itself is valid, so the check succeeds and the forced 404 meets the download.
  service_->offer_update(update());
  EXPECT_EQ(update_install(*shell_, *core_),
            std::unexpected(std::string("Download request failed with status: 404 Not Found")));
  // Covers the rows above and the failed download together: no installer ran, and below, the
  // program was not asked to exit.
  EXPECT_TRUE(started().empty());
  EXPECT_EQ(shell_->exit_code(), std::nullopt);
}

TEST_F(SelfUpdateTest, OurVerifierAgreesWithMinisign) {
  // The parser takes the text of the key file directly, while the updater setting in SetUp holds
  // the Base64 of that text.
  const auto key = parse_minisign_public_key(read_whole(pub_));
  ASSERT_TRUE(key.has_value()) << key.error();
  const std::string package(100'000, 'x');
  const auto file = dir_.path() / "checked.bin";
  const auto signature_file = dir_.path() / "checked.minisig";
  struct Row {
    const char* note;
    bool legacy;
    bool change_byte;
    bool change_comment;
    bool valid;
  };
  for (const Row row : {Row{"prehashed", false, false, false, true}, Row{"legacy", true, false, false, true},
                        Row{"prehashed, a byte changed", false, true, false, false},
                        Row{"legacy, a byte changed", true, true, false, false},
                        Row{"a changed trusted comment", false, false, true, false}}) {
    SCOPED_TRACE(row.note);
    std::string signature = sign(package, "version:1.0.0", row.legacy);
    // The change is made to a copy, because package is signed again for the next row.
    std::string checked = package;
    if (row.change_byte) checked[5000] = 'y';
    // The signature over the package stays intact, so a verifier that skipped the trusted comment
    // would wrongly accept this row.
    if (row.change_comment) signature.replace(signature.find("version:1.0.0"), 13, "version:9.0.0");
    write_whole(file, checked);
    write_whole(signature_file, signature);
    const bool theirs =
        minisign("-V -p " + quoted(pub_) + " -m " + quoted(file) + " -x " + quoted(signature_file)) == 0;
    const bool ours = minisign_verify(*key, signature, base::crypto::as_bytes(checked)).has_value();
    // Both results are held against the expected value and not against each other, so two
    // verifiers that are wrong in the same way still fail.
    EXPECT_EQ(theirs, row.valid);
    EXPECT_EQ(ours, row.valid);
  }
}

}  // namespace
}  // namespace mendly::app::core

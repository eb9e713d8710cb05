// The accounts file of a service run by hand: a signed-in device is still known after a restart,
// every change reaches the file, the file is this user's only, and a file that is not an accounts
// file stops the start instead of being overwritten.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "mendly/testing/temp_folder.h"
#include "tests/api_fixture.h"

namespace mendly::devservice::testing {
namespace {

using namespace std::chrono_literals;

class AccountsFileTest : public ApiTest {
 protected:
  void configure(DevServiceOptions& options) override { options.accounts_file = file(); }

  [[nodiscard]] std::filesystem::path file() const { return folder_.path() / "devservice-accounts.json"; }

  // Stops the service and starts a new one on the same file, as a second run of the program does.
  void restart() {
    service_.reset();
    DevServiceOptions options;
    options.clock = clock_;
    options.accounts_file = file();
    auto started = DevService::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service_ = std::move(*started);
  }

  nlohmann::json refresh_body(const std::string& nonce) const {
    const std::string issued_at = wire_now();
    return {{"device_id", device_.id()},
            {"issued_at", issued_at},
            {"nonce", nonce},
            {"signature", device_.sign(fmt::format("mendly-refresh-v1\n{}\n{}\n{}", device_.id(), issued_at, nonce))}};
  }

  test_support::TempFolder folder_{"devsvc"};
  TestDevice device_{"5b1f4b7e-0c0a-4f55-9a67-2a1c3c7d9e01", 7};
};

TEST_F(AccountsFileTest, ASignedInDeviceStaysSignedInAcrossARestart) {
  const std::string token = sign_in_by_email("ana@example.com", device_);
  ASSERT_FALSE(token.empty());

  struct stat info{};
  ASSERT_EQ(::stat(file().c_str(), &info), 0) << "the sign-in is written at once";
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".new")) << "no temporary file is left";

  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(get("/api/me/identities", token).status, 200) << "the session token is still good";
  const Answer refreshed = post("/api/auth/refresh", refresh_body("n1"));
  ASSERT_EQ(refreshed.status, 200) << refreshed.raw.body;

  // A code sent before a restart is not kept: only accounts and devices are.
  EXPECT_EQ(post("/api/auth/request-code", {{"email", "bo@example.com"}}).status, 204);
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_FALSE(service_->last_email_code("bo@example.com").has_value());
  EXPECT_EQ(post("/api/auth/refresh", refresh_body("n2")).status, 200) << "the device is known still";
}

TEST_F(AccountsFileTest, ALogoutIsKeptToo) {
  const std::string token = sign_in_by_email("ana@example.com", device_);
  const Answer logout = answer_of(http_send(HttpCall{.method = "POST",
                                                     .url = url("/api/auth/logout"),
                                                     .headers = {{"Authorization", "Bearer " + token}},
                                                     .body = std::nullopt}));
  ASSERT_EQ(logout.status, 204);
  ASSERT_NO_FATAL_FAILURE(restart());
  const Answer refused = post("/api/auth/refresh", refresh_body("n1"));
  EXPECT_EQ(refused.status, 401) << refused.raw.body;
  EXPECT_EQ(get("/api/me/identities", token).status, 401);
}

TEST_F(AccountsFileTest, AFileThatIsNotAnAccountsFileStopsTheStart) {
  service_.reset();
  const std::string cases[] = {"not json", R"({"accounts": []})", R"({"accounts": 1, "identities": [],
    "devices": [], "tokens": []})"};
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    DevServiceOptions options;
    options.accounts_file = file();
    const auto started = DevService::start(std::move(options));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().code, "accounts_file");
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), text) << "the file is left as it was";
  }
}

}  // namespace
}  // namespace mendly::devservice::testing

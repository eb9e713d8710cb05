// The account commands through the dispatcher against devservice in-process: each a task on the
// runtime whose body runs on its blocking pool, answering the page once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/credential_store.h"
#include "mendly/app/core/auth/service_transport.h"
#include "mendly/devservice/devservice.h"

namespace mendly::app::core::testing {
namespace {

// Runs the account commands against a DevService started inside the test process and reached
// through the HTTP transport at its base_url. SetUp lets the base fixture build the core and shell
// first, then replaces core_->auth with a client of that service. TearDown takes the base fixture
// down before it releases the service, so the service outlives the fixture parts that may still
// call it. The tests sign in with an emailed code and out again, and check that two overlapping
// calls are both answered.
class CommandsAccountItest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    auto started = devservice::DevService::start(devservice::DevServiceOptions{});
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service_ = std::move(*started);
    core_->auth = std::make_shared<auth::AuthClient>(
        std::make_unique<auth::SystemCredentialStore>(windows_.credentials),
        auth::new_http_transport(service_->base_url()), clock_);
  }
  void TearDown() override {
    CommandsTest::TearDown();
    service_.reset();
  }

  std::unique_ptr<devservice::DevService> service_;
};

TEST_F(CommandsAccountItest, AnEmailSignInThroughTheCommands) {
  EXPECT_EQ(invoke("auth_request_code", {{"email", "ana@example.com"}}), nlohmann::json(nullptr));
  // The code is read back from the service, which takes the place of a mailbox.
  const auto code = service_->last_email_code("ana@example.com");
  ASSERT_TRUE(code.has_value());

  // A wrong code is not a failed call: the page gets an ordinary answer with ok false and the name
  // of the error, and the client is not running afterwards.
  const auto wrong = invoke("auth_verify_code", {{"email", "ana@example.com"}, {"code", "000000x"}});
  EXPECT_EQ(wrong, nlohmann::json::parse(R"({"ok":false,"error":"code_invalid"})"));
  EXPECT_FALSE(client_->running().load());

  const auto signed_in = invoke("auth_verify_code", {{"email", "ana@example.com"}, {"code", *code}});
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
  EXPECT_EQ(signed_in->json().at("ok"), true);
  EXPECT_EQ(invoke("auth_state")->json().at("state"), "signed_in");

  EXPECT_EQ(invoke("auth_sign_out"), nlohmann::json(nullptr));
  EXPECT_EQ(invoke("auth_state"), nlohmann::json::parse(R"({"state":"signed_out"})"));
}

TEST_F(CommandsAccountItest, TwoProviderCallsEachGetTheirOwnAnswer) {
  std::vector<shell::CommandAnswer> answers;
  std::mutex mutex;
  const nlohmann::json none = nlohmann::json::object();
  const shell::CommandCall call{"auth_providers", none, std::string(shell::kMainWindow)};
  for (int i = 0; i < 2; ++i) {
    // The handler is called directly because the fixture's invoke hands back an answer and so
    // would finish one call before the next begins. Here both are under way before the test waits,
    // and the mutex guards the list they fill.
    invoke_handler(*shell_, call, [&](shell::CommandAnswer answer) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(answer));
    });
  }
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return answers.size() == 2;
  }));
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->json().is_array());
  }
  EXPECT_EQ(answers[0], answers[1]);
}

}  // namespace
}  // namespace mendly::app::core::testing

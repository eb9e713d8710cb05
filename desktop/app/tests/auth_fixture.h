#pragma once
// Fakes for the sign-in tests: the simulated Credential Manager with failures to switch on, a
// transport that answers from a script and can hold a request until the test lets it go, a
// notifier and a session control that record what the sign-in did, and a browser opener.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/auth_commands.h"
#include "mendly/app/core/auth/browser_sign_in.h"
#include "mendly/app/core/web_url.h"
#include "mendly/base/time.h"
#include "mendly/platform/credentials.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::app::core::auth::testing {

// The simulated PC's Credential Manager (the real simulated store, so target names compare
// without letter case and a missing credential is error 1168, as on Windows), in a folder of its
// own, with failures and a slow write that a test can switch on.
class FaultyCredentials final : public platform::Credentials {
 public:
  static constexpr std::string_view kTarget = "device.app.mendly.desktop";

  FaultyCredentials() {
    auto pc = platform::sim::SimPcBuilder().user("ana").open(folder_.path() / "pc");
    if (!pc) {
      ADD_FAILURE() << pc.error().message;
      std::abort();  // nothing a sign-in test does could run
    }
    store_ = platform::sim::make_sim_platform(**pc).credentials;
  }

  platform::OsResult<platform::GenericCredential> read(std::string_view target) const override {
    if (fail_reads)
      return std::unexpected(platform::os_error("CredReadW", platform::win_error::access_denied));
    return store_->read(target);
  }
  platform::OsResult<void> write(const platform::GenericCredential& credential) override {
    if (write_delay.count() > 0) std::this_thread::sleep_for(write_delay);
    ++writes;
    if (fail_writes)
      return std::unexpected(platform::os_error("CredWriteW", platform::win_error::access_denied));
    return store_->write(credential);
  }
  platform::OsResult<void> remove(std::string_view target) override { return store_->remove(target); }

  // The stored record's text, as the program wrote it.
  [[nodiscard]] std::optional<std::string> text() const {
    const auto credential = store_->read(kTarget);
    if (!credential) return std::nullopt;
    return platform::text_from_secret(credential->secret);
  }
  void set_text(std::string_view text) {
    const auto written =
        store_->write(platform::GenericCredential{.target_name = std::string{kTarget},
                                                  .user_name = "device",
                                                  .secret = platform::secret_from_text(text)});
    ASSERT_TRUE(written.has_value()) << written.error().rendered();
  }

  std::atomic<bool> fail_reads = false;
  std::atomic<bool> fail_writes = false;
  std::atomic<int> writes = 0;
  std::chrono::milliseconds write_delay{0};  // widens the window of racing first sign-ins

 private:
  test_support::TempFolder folder_{"mendly-cred"};
  std::shared_ptr<platform::Credentials> store_;
};

// Answers each request with the handler's answer; a request to a held path waits until the
// test releases it.
class ScriptedTransport final : public ServiceTransport {
 public:
  using Handler = std::function<AuthResult<ApiAnswer>(const ApiRequest&)>;

  explicit ScriptedTransport(Handler handler) : handler_(std::move(handler)) {}

  AuthResult<ApiAnswer> send(ApiRequest request) override {
    std::unique_lock lock{mutex_};
    requests_.push_back(request);
    changed_.notify_all();
    if (held_ == request.path) {
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ > 0; });
      --released_;
      --waiting_;
    }
    Handler handler = handler_;
    lock.unlock();
    return handler(request);
  }

  void hold(std::string path) {
    std::lock_guard lock{mutex_};
    held_ = std::move(path);
  }
  // Waits until a request to the held path is waiting.
  void wait_for_held() {
    std::unique_lock lock{mutex_};
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds{10}, [&] { return waiting_ > 0; }));
  }
  void release() {
    std::lock_guard lock{mutex_};
    held_.clear();
    ++released_;
    changed_.notify_all();
  }
  void set_handler(Handler handler) {
    std::lock_guard lock{mutex_};
    handler_ = std::move(handler);
  }
  [[nodiscard]] std::vector<ApiRequest> requests() const {
    std::lock_guard lock{mutex_};
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Handler handler_;
  std::vector<ApiRequest> requests_;
  std::string held_;
  int waiting_ = 0;
  int released_ = 0;
};

[[nodiscard]] inline ApiAnswer json_answer(std::uint16_t status, nlohmann::json body) {
  return ApiAnswer{.body = std::move(body), .status = status};
}

class RecordingNotifier final : public SignInNotifier {
 public:
  void show_main_window() override {
    std::lock_guard lock{mutex_};
    ++shown_;
  }
  void emit_sign_in_outcome(const SignInOutcome& outcome) override {
    std::lock_guard lock{mutex_};
    outcomes_.push_back(outcome);
    changed_.notify_all();
  }
  [[nodiscard]] std::optional<SignInOutcome> wait_outcome(
      std::chrono::milliseconds timeout = std::chrono::seconds{20}) {
    std::unique_lock lock{mutex_};
    if (!changed_.wait_for(lock, timeout, [&] { return !outcomes_.empty(); })) return std::nullopt;
    return outcomes_.front();
  }
  [[nodiscard]] std::vector<SignInOutcome> outcomes() const {
    std::lock_guard lock{mutex_};
    return outcomes_;
  }
  [[nodiscard]] int shown() const {
    std::lock_guard lock{mutex_};
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SignInOutcome> outcomes_;
  int shown_ = 0;
};

class RecordingSession final : public SessionControl {
 public:
  void start_connection() override { calls.push_back("start_connection"); }
  void stop_connection() override { calls.push_back("stop_connection"); }
  void end_current_problem() override { calls.push_back("end_current_problem"); }
  void clear_session_state() override { calls.push_back("clear_session_state"); }
  std::vector<std::string> calls;
};

// The system shell of the tests: hands the page to a handler (a fake browser) and answers 42,
// or a failure code when told to.
class ForwardingOpener final : public UrlOpener {
 public:
  std::int64_t open(const std::string& url) override {
    opened.push_back(url);
    if (on_open) on_open(url);
    return answer;
  }
  std::function<void(const std::string&)> on_open;
  std::vector<std::string> opened;
  std::int64_t answer = 42;
};

// An AuthClient over the test's credentials.
[[nodiscard]] inline std::shared_ptr<AuthClient> make_client(std::shared_ptr<FaultyCredentials> credentials,
                                                             std::unique_ptr<ServiceTransport> transport,
                                                             std::shared_ptr<base::Clock> clock,
                                                             AuthLimits limits = {}) {
  return std::make_shared<AuthClient>(std::make_unique<SystemCredentialStore>(std::move(credentials)),
                                      std::move(transport), std::move(clock), limits);
}

}  // namespace mendly::app::core::auth::testing

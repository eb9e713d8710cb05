#pragma once
// A devservice on a manual clock, a plain HTTP client to it, and devices with keys made from
// fixed seeds, for the tests that drive the service over the socket.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mendly/base/crypto.h"
#include "mendly/base/time.h"
#include "mendly/devservice/devservice.h"
#include "mendly/devservice/loopback_client.h"

namespace mendly::devservice::testing {

namespace crypto = mendly::base::crypto;

// A device as the desktop program presents itself: an id and an Ed25519 key from a fixed seed.
class TestDevice {
 public:
  TestDevice(std::string id, std::uint8_t seed_byte) : id_(std::move(id)), key_(make_key(seed_byte)) {}

  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] std::string public_key() const { return crypto::base64_encode(key_.public_key()); }
  [[nodiscard]] std::string sign(std::string_view text) const {
    return crypto::base64_encode(key_.sign(text));
  }

  // The "device" member of a sign-in request.
  [[nodiscard]] nlohmann::json record() const {
    return {{"app_version", "0.4.4"}, {"id", id_}, {"platform", "windows"}, {"public_key", public_key()}};
  }

 private:
  static crypto::Ed25519KeyPair make_key(std::uint8_t seed_byte) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(seed_byte);
    auto key = crypto::Ed25519KeyPair::from_seed(seed);
    EXPECT_TRUE(key.has_value());
    return std::move(*key);
  }

  std::string id_;
  crypto::Ed25519KeyPair key_;
};

struct Answer {
  std::uint16_t status = 0;
  nlohmann::json body;  // discarded when the answer is not JSON
  HttpReply raw;
};

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DevServiceOptions options;
    options.clock = clock_;
    configure(options);
    auto started = DevService::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service_ = std::move(*started);
  }

  // What a fixture changes in the service's options before it starts.
  virtual void configure(DevServiceOptions& options) { (void)options; }

  [[nodiscard]] std::string url(std::string_view path) const {
    return service_->base_url() + std::string{path};
  }

  static Answer answer_of(const base::Result<HttpReply>& reply) {
    EXPECT_TRUE(reply.has_value()) << reply.error().message;
    if (!reply) return {};
    return Answer{.status = reply->status,
                  .body = nlohmann::json::parse(reply->body, nullptr, /*allow_exceptions=*/false),
                  .raw = *reply};
  }

  Answer post(std::string_view path, const nlohmann::json& body,
              std::optional<std::string> bearer = std::nullopt) {
    return answer_of(http_post_json(url(path), body.dump(), bearer));
  }
  Answer get(std::string_view path, std::optional<std::string> bearer = std::nullopt) {
    return answer_of(http_get(url(path), bearer));
  }
  Answer remove(std::string_view path, std::optional<std::string> bearer = std::nullopt) {
    HttpCall call;
    call.method = "DELETE";
    call.url = url(path);
    if (bearer) call.headers.emplace_back("Authorization", "Bearer " + *bearer);
    return answer_of(http_send(call));
  }

  // Signs the device in by e-mail code and gives the session token.
  std::string sign_in_by_email(std::string_view email, const TestDevice& device) {
    EXPECT_EQ(post("/api/auth/request-code", {{"email", email}}).status, 204);
    const auto code = service_->last_email_code(email);
    EXPECT_TRUE(code.has_value());
    const Answer answer = post("/api/auth/verify-code",
                               {{"code", code.value_or("")}, {"device", device.record()}, {"email", email}});
    EXPECT_EQ(answer.status, 200) << answer.raw.body;
    return answer.body.value("token", "");
  }

  [[nodiscard]] std::string wire_now(std::chrono::milliseconds offset = {}) const {
    return base::format_rfc3339_utc(clock_->now_wall() + offset, base::TimePrecision::milliseconds);
  }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::unique_ptr<DevService> service_;
};

}  // namespace mendly::devservice::testing

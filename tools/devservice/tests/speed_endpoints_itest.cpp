// The speed-test service's endpoints: zero-byte downloads of the size asked for, uploads read and
// dropped, the server-timing header, and downloads shaped by the hook (cut short, paced).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/api_fixture.h"

namespace mendly::devservice::testing {
namespace {

using namespace std::chrono_literals;

class SpeedEndpointsTest : public ApiTest {};

TEST_F(SpeedEndpointsTest, DownloadsAndUploadsAnswerWithTheServersTime) {
  const auto down = http_get(url("/__down?bytes=70000"));
  ASSERT_TRUE(down.has_value()) << down.error().message;
  EXPECT_EQ(down->status, 200);
  EXPECT_EQ(down->body, std::string(70'000, '\0'));
  EXPECT_EQ(down->header("server-timing"), "cfRequestDuration;dur=0.1");
  EXPECT_EQ(down->header("content-type"), "application/octet-stream");
  EXPECT_EQ(http_get(url("/__down?bytes=0"))->body, "");

  HttpCall up;
  up.method = "POST";
  up.url = url("/__up");
  up.body = std::string(3'000'000, '\0');  // beyond the 1 MiB other endpoints take
  const auto sent = http_send(up);
  ASSERT_TRUE(sent.has_value()) << sent.error().message;
  EXPECT_EQ(sent->status, 200);
  EXPECT_TRUE(sent->header("server-timing"));

  for (const char* target : {"/__down", "/__down?bytes=", "/__down?bytes=-1", "/__down?bytes=100000001"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(http_get(url(target))->status, 400);
  }
}

TEST_F(SpeedEndpointsTest, TheShapeHookCutsOrPacesTheNextDownloads) {
  ASSERT_EQ(post("/__test/shape-downloads", {{"cut_after", 1000}}).status, 204);
  // The empty latency download is not shaped and does not use the rule up.
  EXPECT_EQ(http_get(url("/__down?bytes=0"))->status, 200);
  const auto cut = http_get(url("/__down?bytes=50000"));
  EXPECT_FALSE(cut.has_value()) << "the body ended 49,000 bytes short";
  EXPECT_EQ(http_get(url("/__down?bytes=50000"))->body.size(), 50'000u) << "the rule was used up";

  service_->shape_downloads(DownloadShape{.rate = 100'000, .cut_after = std::nullopt, .times = 1});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(http_get(url("/__down?bytes=30000"))->body.size(), 30'000u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms) << "30,000 bytes at 100,000 per second";

  EXPECT_EQ(post("/__test/shape-downloads", {{"rate", 0}}).status, 400);
  EXPECT_EQ(post("/__test/shape-downloads", {{"cut_after", "ten"}}).status, 400);
}

}  // namespace
}  // namespace mendly::devservice::testing

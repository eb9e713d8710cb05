#pragma once
// What tests can make the service do besides answering: forced answers, stalls, and the record
// of requests received. Not thread-safe; the service holds one lock around it.
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "http_message.h"
#include "mendly/devservice/devservice.h"

namespace mendly::devservice {

// Only the latest requests are kept, with their bodies cut, so a client that posts large bodies
// for hours neither fills the memory nor makes GET /__test/requests slow.
inline constexpr std::size_t kKeptRequests = 1000;
inline constexpr std::size_t kKeptBodyBytes = 64 * 1024;

class TestHooks {
 public:
  void force(ForcedAnswer answer);
  void stall(Stall stall);
  void shape_downloads(DownloadShape shape) { shapes_.push_back(shape); }
  // The shape of the next download, used up by one; none when nothing is asked for.
  [[nodiscard]] std::optional<DownloadShape> take_download_shape();
  void record(const HttpRequest& request);
  void clear_requests() { requests_.clear(); }
  void reset();

  // The forced answer for this request, used up by one; none when nothing is forced.
  [[nodiscard]] std::optional<HttpResponse> take_forced(const HttpRequest& request);
  // The stall for this request, used up by one; zero when none.
  [[nodiscard]] std::chrono::milliseconds take_stall(const HttpRequest& request);

  [[nodiscard]] std::vector<ReceivedRequest> requests() const { return {requests_.begin(), requests_.end()}; }
  [[nodiscard]] HttpResponse requests_answer() const;

  // Reads the body of POST /__test/force or /__test/stall; a 400 answer when it is not usable.
  [[nodiscard]] static std::expected<ForcedAnswer, HttpResponse> read_forced(std::string_view body);
  [[nodiscard]] static std::expected<Stall, HttpResponse> read_stall(std::string_view body);
  [[nodiscard]] static std::expected<DownloadShape, HttpResponse> read_download_shape(std::string_view body);

 private:
  std::vector<ForcedAnswer> forced_;
  std::vector<Stall> stalls_;
  std::vector<DownloadShape> shapes_;
  std::deque<ReceivedRequest> requests_;  // oldest first, at most kKeptRequests
};

// Whether a pattern ("/api/me", or "/api/me/identities/*" for a prefix) covers the path.
[[nodiscard]] bool path_matches(std::string_view pattern, std::string_view path) noexcept;

}  // namespace mendly::devservice

/*
 * Keeps the rules a test has set (forced answers, stalls and download shapes) and a bounded list
 * of received requests. The read_ functions turn a hook's JSON body into a rule or a ready 400
 * answer without storing it; the caller then adds the rule, and the take_ methods hand it out and
 * count down its uses. Nothing here locks, so the caller has to let in one thread at a time.
 */
#include "test_hooks.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_body.h"
#include "mendly/base/crypto.h"
#include "mendly/base/text.h"

namespace mendly::devservice {
namespace {

// The method is compared exactly, so a rule for "get" does not cover a GET request.
template <typename Rule>
bool covers(const Rule& rule, const HttpRequest& request) {
  return rule.method == request.method && path_matches(rule.path, request.path());
}

HttpResponse hook_error(std::string_view message) {
  return error_answer(400, "bad_hook", message);
}

// The members are looked up by name afterwards, so a valid JSON list or number is refused here as
// well.
std::expected<nlohmann::json, HttpResponse> hook_body(std::string_view body) {
  auto value = parse_json_body(body);
  if (!value || !value->is_object())
    return std::unexpected(hook_error("The hook's body is not a JSON object."));
  return std::move(*value);
}

// "method" and "path" are required; "times" defaults to 1.
std::expected<std::pair<std::string, std::string>, HttpResponse> read_endpoint(const nlohmann::json& body) {
  auto method = string_member(body, "method");
  auto path = string_member(body, "path");
  if (!method || method->empty() || !path || !path->starts_with("/")) {
    return std::unexpected(hook_error("The hook needs \"method\" and a \"path\" that begins with \"/\"."));
  }
  return std::pair{std::move(*method), std::move(*path)};
}

std::expected<int, HttpResponse> read_times(const nlohmann::json& body) {
  const auto it = body.find("times");
  if (it == body.end()) return 1;
  // The type is checked first, since get() throws on a text. 1 and 1000 pass; 0, 1001 and 2.0 do
  // not.
  if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > 1000) {
    return std::unexpected(hook_error("\"times\" must be a whole number from 1 to 1000."));
  }
  return static_cast<int>(it->get<std::int64_t>());
}

}  // namespace

bool path_matches(std::string_view pattern, std::string_view path) noexcept {
  if (pattern.ends_with('*')) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

// Of several headers with the same name, the first one received is returned.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::text::equals_ignore_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

void TestHooks::force(ForcedAnswer answer) {
  forced_.push_back(std::move(answer));
}

void TestHooks::stall(Stall stall) {
  stalls_.push_back(std::move(stall));
}

// The oldest request makes room before the new one is added, so the list does not grow past
// kKeptRequests. A long body keeps its first kKeptBodyBytes bytes.
void TestHooks::record(const HttpRequest& request) {
  if (requests_.size() >= kKeptRequests) requests_.pop_front();
  requests_.push_back(ReceivedRequest{.method = request.method,
                                      .target = request.target,
                                      .headers = request.headers,
                                      .body = request.body.substr(0, kKeptBodyBytes)});
}

void TestHooks::reset() {
  forced_.clear();
  stalls_.clear();
  shapes_.clear();
  requests_.clear();
}

std::optional<HttpResponse> TestHooks::take_forced(const HttpRequest& request) {
  // The rule given first wins, so a test can queue different answers for one endpoint.
  const auto it =
      std::find_if(forced_.begin(), forced_.end(), [&](const auto& rule) { return covers(rule, request); });
  if (it == forced_.end()) return std::nullopt;
  // The answer is copied out of the rule first, because the erase below ends the rule's life. With
  // times 2, the first request leaves 1 and the second leaves 0 and removes the rule.
  HttpResponse answer{.status = it->status,
                      .content_type = it->content_type,
                      .body = it->body,
                      .headers = {},
                      .declared_length = it->declared_length,
                      .stall_after_head = it->stall_after_head};
  if (--it->times <= 0) forced_.erase(it);
  return answer;
}

// Shapes are not tied to a path: the one given first applies to whichever download asks next.
std::optional<DownloadShape> TestHooks::take_download_shape() {
  if (shapes_.empty()) return std::nullopt;
  const DownloadShape shape = shapes_.front();
  // The copy returned still holds the count from before this use. A shape whose times is 0 or less
  // is not counted down and stays in front; read_download_shape() gives at least 1, so such a
  // shape can come just from code that calls shape_downloads() itself.
  if (shape.times > 0 && --shapes_.front().times <= 0) shapes_.erase(shapes_.begin());
  return shape;
}

// One rule at most applies to a request: delays of two matching rules are not added up, and the
// second waits until the first is used up.
std::chrono::milliseconds TestHooks::take_stall(const HttpRequest& request) {
  const auto it =
      std::find_if(stalls_.begin(), stalls_.end(), [&](const auto& rule) { return covers(rule, request); });
  if (it == stalls_.end()) return std::chrono::milliseconds{0};
  const auto delay = it->delay;
  if (--it->times <= 0) stalls_.erase(it);
  return delay;
}

HttpResponse TestHooks::requests_answer() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& request : requests_) {
    // A list of pairs and not an object, so that repeated headers and their order are kept.
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : request.headers) {
      headers.push_back(
          nlohmann::json::array({base::text::decode_utf8_lossy(name), base::text::decode_utf8_lossy(value)}));
    }
    // JSON text must be valid UTF-8, so the body is decoded with losses for reading, while
    // body_base64 holds the exact kept bytes.
    list.push_back(
        nlohmann::json{{"body", base::text::decode_utf8_lossy(request.body)},
                       {"body_base64", base::crypto::base64_encode(base::crypto::as_bytes(request.body))},
                       {"headers", std::move(headers)},
                       {"method", request.method},
                       {"target", base::text::decode_utf8_lossy(request.target)}});
  }
  return json_answer(200, nlohmann::json{{"requests", std::move(list)}});
}

// The checks run in order and the first failure decides the answer. No rule exists until all have
// passed.
std::expected<ForcedAnswer, HttpResponse> TestHooks::read_forced(std::string_view text) {
  auto body = hook_body(text);
  if (!body) return std::unexpected(std::move(body).error());
  auto endpoint = read_endpoint(*body);
  if (!endpoint) return std::unexpected(std::move(endpoint).error());
  auto times = read_times(*body);
  if (!times) return std::unexpected(std::move(times).error());

  ForcedAnswer answer;
  answer.method = endpoint->first;
  answer.path = endpoint->second;
  answer.times = *times;
  const auto status = body->find("status");
  // The range is checked on the 64-bit value, before the cast to 16 bits could turn a number such
  // as 65736 into 200.
  if (status == body->end() || !status->is_number_integer() || status->get<std::int64_t>() < 100 ||
      status->get<std::int64_t>() > 599) {
    return std::unexpected(hook_error("\"status\" must be a number from 100 to 599."));
  }
  answer.status = static_cast<std::uint16_t>(status->get<std::int64_t>());

  // One of three ways to give the body: a JSON value, a text, or raw bytes in Base64 (for bodies
  // in another charset).
  const int given = static_cast<int>(body->contains("json")) + static_cast<int>(body->contains("body")) +
                    static_cast<int>(body->contains("body_base64"));
  if (given > 1)
    return std::unexpected(hook_error("Give only one of \"json\", \"body\" and \"body_base64\"."));
  answer.content_type = "text/plain; charset=utf-8";
  if (const auto json = body->find("json"); json != body->end()) {
    answer.body = write_json(*json);
    answer.content_type = "application/json";
  } else if (body->contains("body")) {
    auto given_text = string_member(*body, "body");
    if (!given_text) return std::unexpected(hook_error("\"body\" must be a text."));
    answer.body = std::move(*given_text);
  } else if (body->contains("body_base64")) {
    auto encoded = string_member(*body, "body_base64");
    // A member that is not a text is turned into an error here, so the one check below covers both
    // it and bad Base64.
    auto bytes = encoded ? base::crypto::base64_decode(*encoded) : std::unexpected(base::Error{});
    if (!bytes) return std::unexpected(hook_error("\"body_base64\" must be standard Base64."));
    answer.body.assign(bytes->begin(), bytes->end());
  } else {
    // Without a body there is no default type either; "content_type" below can still set one.
    answer.content_type.clear();
  }
  // Not compared with the real body, so a test can announce 100 bytes and send 10. A negative
  // number is not unsigned and is refused.
  if (const auto length = body->find("declared_length"); length != body->end()) {
    if (!length->is_number_unsigned())
      return std::unexpected(hook_error("\"declared_length\" must be a count of bytes."));
    answer.declared_length = length->get<std::uint64_t>();
  }
  if (const auto stall = body->find("stall_after_head_ms"); stall != body->end()) {
    if (!stall->is_number_unsigned() || stall->get<std::uint64_t>() > 3'600'000) {
      return std::unexpected(hook_error("\"stall_after_head_ms\" must be a number from 0 to 3600000."));
    }
    answer.stall_after_head = std::chrono::milliseconds{stall->get<std::int64_t>()};
  }
  // Read last, so that a given type replaces whichever default the body chose.
  if (body->contains("content_type")) {
    auto type = string_member(*body, "content_type");
    if (!type) return std::unexpected(hook_error("\"content_type\" must be a text."));
    answer.content_type = std::move(*type);
  }
  return answer;
}

std::expected<Stall, HttpResponse> TestHooks::read_stall(std::string_view text) {
  auto body = hook_body(text);
  if (!body) return std::unexpected(std::move(body).error());
  auto endpoint = read_endpoint(*body);
  if (!endpoint) return std::unexpected(std::move(endpoint).error());
  auto times = read_times(*body);
  if (!times) return std::unexpected(std::move(times).error());
  // Unlike "times", the delay has no default and a missing one is refused. 3600000 ms, one hour,
  // is the largest accepted.
  const auto delay = body->find("delay_ms");
  if (delay == body->end() || !delay->is_number_integer() || delay->get<std::int64_t>() < 0 ||
      delay->get<std::int64_t>() > 3'600'000) {
    return std::unexpected(hook_error("\"delay_ms\" must be a number from 0 to 3600000."));
  }
  return Stall{.method = endpoint->first,
               .path = endpoint->second,
               .delay = std::chrono::milliseconds{delay->get<std::int64_t>()},
               .times = *times};
}

std::expected<DownloadShape, HttpResponse> TestHooks::read_download_shape(std::string_view text) {
  auto body = hook_body(text);
  if (!body) return std::unexpected(std::move(body).error());
  auto times = read_times(*body);
  if (!times) return std::unexpected(std::move(times).error());
  DownloadShape shape{.rate = std::nullopt, .cut_after = std::nullopt, .times = *times};
  // Each name is paired with the field it fills, so both share one check. Either may be missing
  // and then stays unset. A rate of 0 is refused, while a cut_after of 0 is accepted.
  for (const auto& [name, out] : {std::pair{"rate", &shape.rate}, std::pair{"cut_after", &shape.cut_after}}) {
    const auto it = body->find(name);
    if (it == body->end()) continue;
    if (!it->is_number_unsigned() || (std::string_view(name) == "rate" && it->get<std::uint64_t>() == 0)) {
      return std::unexpected(hook_error(std::string("\"") + name + "\" must be a whole number" +
                                            (std::string_view(name) == "rate" ? " above 0." : ".")));
    }
    *out = it->get<std::uint64_t>();
  }
  return shape;
}

}  // namespace mendly::devservice

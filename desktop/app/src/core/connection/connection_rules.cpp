/*
 * Sorts the errors of a connection attempt, a token request or a crash into a trouble kind or a
 * readable text, and works out the delays between tries. A connect error passes through two steps:
 * connect_failure_of picks a broad kind from the code's category, then connect_error_trouble reads
 * that kind, and for io the code itself, to choose the trouble. No state is kept here, so the
 * crash count and the current delay must be held by the caller and passed in again.
 */
#include "connection_rules.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/error.hpp>

#include <algorithm>

#include <fmt/format.h>

namespace mendly::app::core {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

bool is_ssl_category(const error_code& code) {
  return code.category() == asio::error::get_ssl_category() ||
         code.category() == asio::ssl::error::get_stream_category();
}

bool is_io_category(const error_code& code) {
  return code.category() == boost::system::system_category() ||
         code.category() == boost::system::generic_category() ||
         code.category() == asio::error::get_netdb_category() ||
         code.category() == asio::error::get_addrinfo_category() ||
         code.category() == asio::error::get_misc_category();
}

// The kinds of input or output error that the connect table names.
bool is(const error_code& code, std::errc condition) {
  // A condition, unlike a plain code, also matches the platform's own number for the same error,
  // such as 10061 on Windows for a refused connection.
  return code == std::make_error_condition(condition);
}

bool is_end_of_data(const error_code& code) {
  return code == asio::error::eof || code == beast::http::error::end_of_stream ||
         code == asio::ssl::error::stream_truncated;
}

}  // namespace

std::string seconds_text(std::chrono::nanoseconds duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  // The remainder is not zero here, so trimming zeros stops before the point: 1050 ms gives
  // "1.050", then "1.05s". Anything below a millisecond was already cut off.
  std::string text = fmt::format("{}.{:03}", ms / 1000, ms % 1000);
  while (text.back() == '0') text.pop_back();
  return text + "s";
}

ConnectFailure connect_failure_of(const error_code& code, std::string text) {
  ConnectFailure failure{
      .kind = ConnectFailure::Kind::other, .code = code, .status = 0, .text = std::move(text)};
  // Must come before the category tests: stream_truncated belongs to the TLS stream category and
  // would otherwise count as a tls failure, and end_of_stream would stay other.
  if (is_end_of_data(code)) {
    failure.kind = ConnectFailure::Kind::io;
  } else if (is_ssl_category(code)) {
    failure.kind = ConnectFailure::Kind::tls;
  } else if (is_io_category(code)) {
    failure.kind = ConnectFailure::Kind::io;
  }
  return failure;
}

// The code decides the outcome: connect_error_trouble turns no_such_file_or_directory into tls
// trouble, although the kind is io.
ConnectFailure no_trusted_roots_failure() {
  return ConnectFailure{
      .kind = ConnectFailure::Kind::io,
      .code = boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory),
      .status = 0,
      .text = "no trusted root certificate could be loaded"};
}

TroubleCause connect_error_trouble(const ConnectFailure& failure) {
  switch (failure.kind) {
    case ConnectFailure::Kind::http_status: {
      const auto status = beast::http::int_to_status(failure.status);
      // A number without a known reason phrase is shown alone, as in "HTTP 520", while 503 gives
      // "HTTP 503 Service Unavailable".
      if (status == beast::http::status::unknown) {
        return {TroubleKind::rejected, fmt::format("the server answered HTTP {}", failure.status)};
      }
      const auto reason = beast::http::obsolete_reason(status);
      return {TroubleKind::rejected, fmt::format("the server answered HTTP {} {}", failure.status,
                                                 std::string_view(reason.data(), reason.size()))};
    }
    case ConnectFailure::Kind::tls:
      return {TroubleKind::tls, failure.text};
    case ConnectFailure::Kind::io: {
      const error_code& code = failure.code;
      if (is(code, std::errc::connection_refused)) return {TroubleKind::refused, failure.text};
      if (is(code, std::errc::connection_reset) || is(code, std::errc::connection_aborted) ||
          is(code, std::errc::broken_pipe) || is_end_of_data(code)) {
        return {TroubleKind::dropped, failure.text};
      }
      if (is(code, std::errc::illegal_byte_sequence) || is(code, std::errc::no_such_file_or_directory)) {
        return {TroubleKind::tls, failure.text};
      }
      if (is(code, std::errc::timed_out)) return {TroubleKind::timeout, failure.text};
      // Every other io error ends here, failed name lookups included.
      return {TroubleKind::unreachable, failure.text};
    }
    case ConnectFailure::Kind::other:
      return {TroubleKind::rejected, failure.text};
  }
  return {TroubleKind::rejected, failure.text};
}

TroubleCause token_error_trouble(const auth::AuthError& error) {
  if (error.kind == auth::AuthError::Kind::network) {
    return {error.detail == auth::kReasonTimedOut ? TroubleKind::timeout : TroubleKind::unreachable,
            error.localized_message()};
  }
  return {TroubleKind::token, error.localized_message()};
}

// Network failures, 429 and statuses from 500 up count as temporary; a 401 does not.
bool renewal_failure_is_temporary(const auth::AuthError& error) {
  if (error.kind == auth::AuthError::Kind::network) return true;
  return error.kind == auth::AuthError::Kind::server && (error.status >= 500 || error.status == 429);
}

std::string panic_text(std::exception_ptr crash) {
  // Rethrowing an empty exception_ptr is undefined, so it is answered first.
  if (!crash) return "an unknown panic";
  try {
    std::rethrow_exception(crash);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const std::string_view text) {
    return std::string(text);
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string("an unknown panic");
  } catch (...) {
    return "an unknown panic";
  }
}

std::uint32_t crash_count_after(std::uint32_t crash_count, std::optional<std::chrono::nanoseconds> run_time) {
  // The crash being counted is itself the first of a new row, hence 1 and not 0. With a count of
  // 4, a run of 60 s gives 1, while 59 s or no run time gives 5.
  if (run_time && *run_time >= std::chrono::seconds{60}) return 1;
  return crash_count + 1;
}

std::chrono::milliseconds crash_delay(std::uint32_t crash_count, std::chrono::milliseconds first,
                                      std::chrono::milliseconds longest) {
  std::chrono::milliseconds delay = first;
  // Stopping at the longest delay keeps a high count from overflowing. With first 1 s and longest
  // 30 s, counts 1, 2 and 3 give 1, 2 and 4 s, and count 6 reaches 32 s, cut to 30 s.
  for (std::uint32_t i = 1; i < crash_count && delay < longest; ++i) delay *= 2;
  return std::min(delay, longest);
}

std::chrono::milliseconds doubled_delay(std::chrono::milliseconds delay, std::chrono::milliseconds longest) {
  return std::min(delay * 2, longest);
}

}  // namespace mendly::app::core

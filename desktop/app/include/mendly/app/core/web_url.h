#pragma once
// Web addresses as the browser reads them: the parts the program checks (scheme, host, port,
// credentials) and the normalized text it hands on. Non-ASCII host names are refused rather
// than converted to their punycode form.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/platform/shell.h"

namespace mendly::app::core {

struct WebUrl {
  std::string href;                   // normalized text: scheme and host lower-case, default port dropped
  std::string scheme;                 // lower-case, without ":"
  std::string host;                   // lower-case; empty when the address has no host
  std::optional<std::uint16_t> port;  // absent when none is written or it is the scheme's default
  bool has_credentials = false;       // a user name or a password stands before the host
};

// Parses an absolute address; the error is a short description of what is wrong.
[[nodiscard]] std::expected<WebUrl, std::string> parse_web_url(std::string_view text);

// True for an absolute https address with a non-empty host (the scheme in any case).
[[nodiscard]] bool is_https_url(std::string_view text);

// Hands a normalized address to the system shell and answers its result code; the Windows
// shell's ShellExecuteW answers 32 or less on failure.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  [[nodiscard]] virtual std::int64_t open(const std::string& url) = 0;
};

// The opener of the PC the program runs on: the platform shell's open (ShellExecuteW "open").
[[nodiscard]] std::unique_ptr<UrlOpener> shell_url_opener(std::shared_ptr<platform::Shell> shell);

// Opens the address with the user's default handler for its scheme. The error text is the
// parser's description, or the localized browser_open_failed text with the shell's code.
[[nodiscard]] std::expected<void, std::string> open_in_browser(UrlOpener& opener, std::string_view text);

}  // namespace mendly::app::core

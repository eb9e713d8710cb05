#pragma once
// The permission set: which commands a page may send through the shell's command bridge. Every
// shell backend asks decide_command() for each message from a page before anything runs, with
// the label of the calling window and the origin of its page as the shell itself knows it (the
// address it committed), never anything the page sends.
//
// What callers rely on:
// - A program command (a name without the "plugin:" prefix) from a local page goes to the
//   dispatcher without a lookup, from any window; the dispatcher answers a name it does not take
//   with command_not_found_text(). From a remote page it is refused.
// - A shell command ("plugin:<plugin>|<command>") runs only when it has a row in `allowed` with
//   a grant whose context matches the page and whose window pattern matches the window's label
//   whole and case-sensitively (or a webview pattern the webview's label). This set grants 94
//   commands to local pages in the windows "main" and "quick". The shell answers a granted
//   command it does not implement with command_not_found_text().
// - The shell's channel-data fetch command always passes.
// - Every refusal is answered with command_not_allowed_text(name), the name exactly as invoked.
// - The tables are built once and never change; decide_command() only reads them, from any
//   thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::app::shell {

// Where the calling page came from. A page is local when the program serves it itself under its
// mendui scheme; every other page is remote, known by its full address.
struct PageOrigin {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string url;  // the page's address; for a local page it is informative only

  [[nodiscard]] static PageOrigin local(std::string url = {}) { return {Kind::local, std::move(url)}; }
  [[nodiscard]] static PageOrigin remote(std::string url) { return {Kind::remote, std::move(url)}; }
  [[nodiscard]] bool is_local() const noexcept { return kind == Kind::local; }

  friend bool operator==(const PageOrigin&, const PageOrigin&) = default;
};

// The origin of a page from the address the shell committed for it: local for
// "mendui://localhost" and "http://mendui.localhost" (the two forms the webviews reach the
// scheme by), with any path, query or fragment; remote for everything else, other hosts and
// ports of the scheme included.
[[nodiscard]] PageOrigin page_origin(std::string_view committed_url);

// A glob pattern over a whole label: "*" any run of characters, "?" one character, everything
// else itself; case-sensitive.
class LabelPattern {
 public:
  explicit LabelPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  [[nodiscard]] bool matches(std::string_view label) const noexcept;
  [[nodiscard]] const std::string& text() const noexcept { return pattern_; }

 private:
  std::string pattern_;
};

struct CommandGrant {
  // Local: the grant is for pages the program serves. Remote: for pages whose address matches
  // `remote_url` (a glob over the whole address).
  PageOrigin::Kind context = PageOrigin::Kind::local;
  std::optional<LabelPattern> remote_url;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct ScopeValues {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct CommandAuthority {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues, std::less<>> global_scopes;
  bool check_app_commands = false;
};

// The program's permission set: the 94 shell commands below, each with the one grant for local
// pages in "main" and "quick"; nothing denied, no scopes, program commands not looked up.
[[nodiscard]] CommandAuthority program_command_authority();

// The shell's own names for the two commands the set names by their role.
inline constexpr std::string_view kShellVersionCommand = "shell_version";  // of the app plugin
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

struct CommandMessage {
  std::string_view name;     // as invoked
  std::string_view window;   // the calling window's label
  std::string_view webview;  // the calling webview's label (the window's, for one-view windows)
  const PageOrigin& origin;
};

struct CommandDecision {
  enum class Route {
    dispatcher,  // the program's dispatcher runs it
    shell,       // the shell's own command of that name runs it
    refused,     // answered with `error`, nothing runs
  };
  Route route = Route::refused;
  std::string error;  // for refused: command_not_allowed_text(name)
  // For a command that went through the check: the first grant of its row that let it through
  // (with its scope id; every row of the program's set holds one grant).
  const CommandGrant* grant = nullptr;

  [[nodiscard]] bool refused() const noexcept { return route == Route::refused; }
};

[[nodiscard]] CommandDecision decide_command(const CommandAuthority& authority,
                                             const CommandMessage& message);

// "Command {name} not allowed by ACL" and "Command {name} not found".
[[nodiscard]] std::string command_not_allowed_text(std::string_view name);
[[nodiscard]] std::string command_not_found_text(std::string_view name);

}  // namespace mendly::app::shell

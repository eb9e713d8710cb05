#pragma once
// The WebSocket side of the service: every connection to GET /ws, the hello check, and the
// scenario that plays against them. Connections and the scenario run on the io thread; the
// hooks and the DevService methods may be called from any thread. Free of Beast: the socket
// half lives in ws_connection.h.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "http_message.h"
#include "scenario.h"

namespace mendly::devservice {

struct WsHubDeps {
  // The account's e-mail address when the token is good for that device.
  std::function<std::optional<std::string>(std::string_view token, std::string_view device_id)> session_email;
  // Every token issued so far ends now.
  std::function<void()> expire_tokens;
  std::filesystem::path scenario_folder;
  // Without a chosen scenario, a start_problem whose words name one plays it (scenario_for_words).
  bool scenarios_by_words = false;
  // The version of the catalog on offer, which hello_ok names in place of the client's own.
  std::function<std::optional<std::string>()> offered_catalog_version;
};

class WsHub {
 public:
  explicit WsHub(WsHubDeps deps);
  ~WsHub();
  WsHub(const WsHub&) = delete;
  WsHub& operator=(const WsHub&) = delete;

  // The scenario the next connection plays (replacing one that runs); a name from the folder.
  [[nodiscard]] std::optional<std::string> choose_scenario(std::string_view name);
  void choose_scenario(Scenario scenario);
  // {"name","step","state","failure","connections","hellos"}; state is "none" before any scenario.
  [[nodiscard]] nlohmann::json status() const;
  // {"messages":[{"connection", "message"}]}: the client messages in order, a screenshot's
  // "data_base64" kept as its length.
  [[nodiscard]] nlohmann::json messages() const;
  // Sends a server message on the latest connection now; "problem_id" and "seq" are filled in
  // as for a scenario's send. False when no connection is open or the message is no object
  // with a "type" text.
  [[nodiscard]] bool send_now(nlohmann::json message);
  // Drops the latest connection's TCP stream without a close frame.
  void drop();
  // Pings every interval on each connection; zero for none.
  void set_ping_interval(std::chrono::milliseconds interval);
  // How long a new connection may take to send its first frame (10 s by default).
  void set_first_frame_limit(std::chrono::milliseconds limit);

  // Lets go of every socket and timer, after the io thread has stopped and before its context
  // goes: they must not outlive it. Later hooks find no connection.
  void release_io();

  // The hooks below /__test/ws/: `sub_path` is "/scenario", "/status", ...
  [[nodiscard]] HttpResponse hook(const HttpRequest& request, std::string_view sub_path);

  struct Impl;
  [[nodiscard]] const std::shared_ptr<Impl>& impl() const noexcept { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace mendly::devservice

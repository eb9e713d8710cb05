/*
 * Builds the one configuration object the shell starts from: identity, the two windows, content
 * policy, update feed, icon, version, command authority and page assets. app_context fills it from
 * top to bottom and gives up with an error text as soon as a web address or the program version
 * does not parse. A missing icon is the exception: it is logged and the field stays empty. The
 * helpers check build constants at run time, so a bad constant shows up as a readable error at
 * start. The content policy and security settings must be in place before the asset lookup is
 * made, as that is built from them.
 */
#include "mendly/app/config/app_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "mendly/app/config/generated.h"
#include "mendly/app/core/program_version.h"
#include "mendly/app/core/web_url.h"
#include "mendly/app/shell/command_authority.h"
#include "mendly/base/log.h"

#ifndef MENDLY_UPDATE_ENDPOINT
#error "the build gives MENDLY_UPDATE_ENDPOINT"
#endif

namespace mendly::app {
namespace {

constexpr std::string_view kAppContextLog = "mendly_desktop_lib";

// The parse serves only as a check: the text is returned exactly as given, not in a normalised
// form. On failure the error starts with the address, so the reader can tell which constant was
// wrong.
std::expected<std::string, std::string> absolute_url(std::string_view text) {
  auto parsed = core::parse_web_url(text);
  if (!parsed) return std::unexpected(fmt::format("{}: {}", text, parsed.error()));
  return std::string(text);
}

std::expected<shell::WindowConfig, std::string> main_window() {
  shell::WindowConfig w;
  w.label = std::string(shell::kMainWindow);
  auto url = absolute_url(config::kMainWindowUrl);
  if (!url) return std::unexpected(std::move(url).error());
  w.url = std::move(*url);
  w.title = "Mendly";
  w.size = {760, 560};
  w.min_size = shell::LogicalSize{560, 420};
  w.center = true;
  w.create = true;
  // The window is created at start but stays hidden until something shows it, so no empty frame is
  // part of this configuration.
  w.visible = false;
  w.focus = true;
  w.focusable = true;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.decorations = true;
  w.always_on_top = false;
  w.always_on_bottom = false;
  w.skip_taskbar = false;
  w.drag_drop_enabled = false;  // dropped files reach the page as ordinary drop events
  return w;
}

// Differs from the main window in being a small bar: no frame, above other windows, absent from
// the taskbar, and neither shown nor given the focus when it is created. It sets no minimum size.
std::expected<shell::WindowConfig, std::string> quick_window() {
  shell::WindowConfig w;
  w.label = std::string(shell::kQuickWindow);
  auto url = absolute_url(config::kQuickWindowUrl);
  if (!url) return std::unexpected(std::move(url).error());
  w.url = std::move(*url);
  w.title = "Mendly quick bar";
  w.size = {620, 92};
  w.center = true;
  w.create = true;
  w.visible = false;
  w.focus = false;
  w.focusable = true;
  w.resizable = false;  // the program sets its height itself
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.decorations = false;
  w.always_on_top = true;
  w.always_on_bottom = false;
  w.skip_taskbar = true;
  w.drag_drop_enabled = true;
  return w;
}

// Checks one dot-free piece of a version: ASCII letters, digits and hyphens, at least one
// character. With numeric_rules an all-digit piece may not start with 0 unless it is just "0". So
// "01" fails in a pre-release part but passes as build metadata, and "0a" passes in both because
// it is not a number.
bool valid_identifier(std::string_view id, bool numeric_rules) {
  if (id.empty()) return false;
  bool numeric = true;
  for (const char c : id) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
    numeric = numeric && digit;
  }
  return !(numeric_rules && numeric && id.size() > 1 && id.front() == '0');
}

// Checks each piece between dots. Empty pieces fail in valid_identifier, so "", "a..b" and "a."
// are all refused. In the last round dot is npos, and substr then takes all that is left.
bool valid_identifiers(std::string_view text, bool numeric_rules) {
  while (true) {
    const auto dot = text.find('.');
    if (!valid_identifier(text.substr(0, dot), numeric_rules)) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

namespace config {

std::string update_endpoint() {
  std::string_view base = MENDLY_UPDATE_ENDPOINT;
  // On the simulated PC a run's own devservice may stand in for the update feed (the browser
  // tests start one on a free port): MENDLY_SIM_UPDATE_BASE, taken only as plain http to
  // 127.0.0.1 with a port. A package found there must still carry the build's update signature.
  if (const char* sim_base = std::getenv("MENDLY_SIM_UPDATE_BASE"); sim_base != nullptr) {
    constexpr std::string_view kLoopback = "http://127.0.0.1:";
    const std::string_view given = sim_base;
    const std::string_view port = given.starts_with(kLoopback) ? given.substr(kLoopback.size()) : "";
    if (!port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      base = given;
    }
  }
  while (base.ends_with('/')) base.remove_suffix(1);
  // The trailing slashes are off by now, so a base given with or without them leads to the same
  // address.
  return std::string(base) + std::string(kUpdatePath);
}

// Reads the version from its end: build metadata, then the pre-release part, then the three
// numbers. "1.2.3-rc.1+5" gives build "5", pre "rc.1" and the numbers 1, 2, 3. Both optional parts
// stay empty when their sign is absent, but a sign with nothing after it is an error.
std::expected<shell::SemVersion, std::string> parse_sem_version(std::string_view text) {
  const auto bad = [text](std::string_view why) {
    return std::unexpected(fmt::format("\"{}\" is not a semantic version: {}", text, why));
  };
  shell::SemVersion version;
  std::string_view rest = text;
  // The plus must be looked for before the hyphen, because build metadata may hold hyphens. In
  // "1.2.3+a-b" the other order would take "b" for a pre-release part.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return bad("bad build metadata");
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre, true)) return bad("bad pre-release part");
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad("it needs exactly three numbers");
    const std::string_view number = rest.substr(0, dot);
    if (number.empty() || (number.size() > 1 && number.front() == '0')) return bad("bad number");
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    // from_chars reports a number too large for 64 bits, and stops early at a foreign character.
    // Comparing end with the end of the text is what refuses "3x".
    if (error != std::errc() || end != number.data() + number.size()) return bad("bad number");
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return version;
}

// Each failure here is a warning and an empty result, so the program can start without an icon.
// The pixels are checked against the size before they are handed on.
std::optional<shell::RgbaImage> load_default_window_icon(const platform::ProgramIcons* icons) {
  constexpr std::string_view kWarning =
      "failed to load the default window icon from the application icon resource: {}";
  if (icons == nullptr) {
    base::log::warn(kAppContextLog, kWarning, "no icon resources can be read here");
    return std::nullopt;
  }
  platform::IconSize size = icons->large_icon_size();
  // A size of zero or less is replaced by 32, each side on its own, before it is used to load the
  // image.
  if (size.width <= 0) size.width = 32;
  if (size.height <= 0) size.height = 32;
  auto image = icons->load(platform::kApplicationIconId, size);
  if (!image) {
    base::log::warn(kAppContextLog, kWarning, image.error().rendered());
    return std::nullopt;
  }
  // Four bytes per pixel are required: a 32 by 32 icon needs exactly 4096. The cast makes the
  // product run in size_t and not in a narrower type.
  if (image->width == 0 || image->height == 0 ||
      image->rgba.size() != static_cast<std::size_t>(image->width) * image->height * 4) {
    base::log::warn(kAppContextLog, kWarning, "the icon's pixels do not fill its size");
    return std::nullopt;
  }
  return shell::RgbaImage{std::move(image->rgba), image->width, image->height};
}

}  // namespace config

std::expected<shell::ShellConfig, std::string> app_context(shell::BuiltinAssets assets,
                                                           const platform::ProgramIcons* icons) {
  shell::ShellConfig context;
  context.identity = {std::string(kProductName), std::string(core::kProgramVersion),
                      std::string(kAppIdentifier)};

  auto main = main_window();
  if (!main) return std::unexpected(std::move(main).error());
  auto quick = quick_window();
  if (!quick) return std::unexpected(std::move(quick).error());
  // The main window comes first in the list, the quick bar second.
  context.windows = {std::move(*main), std::move(*quick)};

  context.content_security_policy = std::string(config::kContentSecurityPolicy);
  context.security = shell::SecurityConfig{};
  auto dev_url = absolute_url(config::kDevServerUrl);
  if (!dev_url) return std::unexpected(std::move(dev_url).error());
  context.build = {.dev_url = std::move(*dev_url), .frontend_dist = std::string(config::kFrontendDist)};
  context.bundle = {.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                              "icons/icon.icns", "icons/icon.ico"},
                    .external_bin = {"binaries/mendly-helper"}};
  context.updater = {.endpoints = {config::update_endpoint()},
                     .pubkey = std::string(config::update_pubkey())};

  // An empty result is accepted here, unlike the failures around it, which end the function.
  context.default_window_icon = config::load_default_window_icon(icons);

  auto version = config::parse_sem_version(core::kProgramVersion);
  if (!version) return std::unexpected(std::move(version).error());
  context.package = {.name = std::string(kProductName),
                     .version = std::move(*version),
                     .authors = {},
                     .description = std::string(config::kPackageDescription),
                     .package_name = "mendly-desktop"};

  // Held as shared pointers to const, so several holders can keep these two objects but none can
  // change them through the pointer.
  context.authority = std::make_shared<const shell::CommandAuthority>(shell::program_command_authority());
  context.assets = std::make_shared<const shell::BuiltinAssetLookup>(
      std::move(assets), context.content_security_policy, !context.security.disable_policy_additions);
  return context;
}

}  // namespace mendly::app

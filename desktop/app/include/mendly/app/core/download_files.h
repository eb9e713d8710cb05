#pragma once
// File work of the downloads (catalogs, front-end packages, updates): a staging folder made fresh
// by the attempt, and files written into it without following a link.
//
// What callers rely on:
// - make_fresh_folder removes what stands at `folder` (failures ignored), creates the missing
//   parents, and then creates `folder` itself; when something is still there (a removal that
//   failed, a link) it fails rather than reuse it, so nothing is written into a folder of
//   someone else's making.
// - write_download_file creates the parent folders below `root` and writes the bytes, replacing a
//   plain file of that name; it never writes through a link, at the file or a folder on the way.
// - Failures are the system's text with its number ("... (os error 5)").
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mendly::app::core {

// None for no error; the system's message and number otherwise.
[[nodiscard]] std::optional<std::string> io_error_text_opt(const std::optional<std::error_code>& error);

[[nodiscard]] std::expected<void, std::string> make_fresh_folder(const std::filesystem::path& folder);

// `relative` is a path of "/"-separated segments already checked as safe.
[[nodiscard]] std::expected<void, std::string> write_download_file(const std::filesystem::path& root,
                                                                   std::string_view relative,
                                                                   std::string_view bytes);

// Removes a folder with its contents; a failure is ignored.
void remove_folder_quietly(const std::filesystem::path& folder) noexcept;

}  // namespace mendly::app::core

// The front end's serving and the permission set beside the least work that gives the same
// bytes or the same answer:
// - the built-in script through serve_ui_request, beside copying its decompressed bytes
//   (target: at most 1.5 times);
// - a 1 MiB package script through serve_ui_request with its manifest check, beside reading
//   and hashing the same file (target: at most 1.2 times);
// - load_ui_package of a 500-file, 50 MiB package, beside reading and hashing the same bytes
//   (target: at most 1.2 times);
// - the decision for one page message, beside one ordered-map lookup of its key (target: at
//   most 2 times).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "../desktop/app/tests/ui_package_fixture.h"
#include "mendly/app/config/app_context.h"
#include "mendly/app/config/generated.h"
#include "mendly/app/shell/command_authority.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/shell/ui_serve.h"
#include "mendly/base/crypto.h"
#include "mendly/base/log.h"
#include "mendly/testing/temp_folder.h"

namespace {

namespace app = mendly::app;
namespace shell = mendly::app::shell;
namespace fs = std::filesystem;

constexpr std::size_t kScriptBytes = 1024 * 1024;
constexpr std::size_t kPackageFiles = 500;
constexpr std::size_t kPackageBytes = 50 * 1024 * 1024;

// Text that compresses and hashes like a bundled script, not like a run of one byte.
std::string script_text(std::size_t size, std::size_t seed) {
  std::string out;
  out.reserve(size + 64);
  for (std::size_t i = 0; out.size() < size; ++i)
    out += fmt::format("const v{}_{} = f({}, \"{}\");\n", seed, i, i * 7, i % 13);
  out.resize(size);
  return out;
}

std::unique_ptr<shell::HeadlessShell> program_shell(std::optional<fs::path> data_dir = std::nullopt) {
  mendly::base::log::CaptureSink quiet;
  auto context = app::app_context(app::config::builtin_assets(), nullptr);
  shell::HeadlessOptions options{.config = std::move(*context)};
  options.app_data_dir = std::move(data_dir);
  return std::make_unique<shell::HeadlessShell>(std::move(options));
}

std::string builtin_script_key() {
  for (const auto& [key, bytes] : app::config::builtin_assets().assets) {
    if (key.ends_with(".js")) return key;
  }
  return {};
}

std::string read_whole(const fs::path& path) {
  return shell::read_package_file(path).value_or(std::string());
}

void BM_ServeBuiltinScript(benchmark::State& state) {
  const auto app = program_shell();
  const std::string key = builtin_script_key();
  shell::SchemeRequest request;
  request.path = key;
  const shell::UiServerState none;
  if (key.empty() || shell::serve_ui_request(*app, none, request).status != 200) {
    state.SkipWithError("no built-in script");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(shell::serve_ui_request(*app, none, request));
}
BENCHMARK(BM_ServeBuiltinScript);

void BM_CopyBuiltinScriptBaseline(benchmark::State& state) {
  const auto app = program_shell();
  const auto asset = app->builtin_asset(builtin_script_key());
  if (!asset) {
    state.SkipWithError("no built-in script");
    return;
  }
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(asset->bytes);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyBuiltinScriptBaseline);

// A package holding one 1 MiB script, chosen as the start-up chooses it.
struct ScriptPackage {
  mendly::test_support::TempFolder folder;
  shell::UiServerState state;
  fs::path script;

  ScriptPackage() {
    mendly::base::log::CaptureSink quiet;
    const fs::path dir = app::testing::UiPackageBuilder("0.5.0")
                             .file("assets/big.js", script_text(kScriptBytes, 1))
                             .write(folder.path());
    script = dir / "assets" / "big.js";
    state = shell::load_ui_package(folder.path(), app::testing::package_trusted_keys(), "0.4.4");
  }
};

void BM_ServePackageScript(benchmark::State& state) {
  const ScriptPackage package;
  const auto app = program_shell();
  shell::SchemeRequest request;
  request.path = "/assets/big.js";
  if (!package.state || shell::serve_ui_request(*app, package.state, request).body.size() != kScriptBytes) {
    state.SkipWithError("the package did not load");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(shell::serve_ui_request(*app, package.state, request));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kScriptBytes));
}
BENCHMARK(BM_ServePackageScript);

void BM_ReadAndHashScriptBaseline(benchmark::State& state) {
  const ScriptPackage package;
  for (auto _ : state) {
    const std::string bytes = read_whole(package.script);
    benchmark::DoNotOptimize(mendly::base::crypto::sha256_hex(bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kScriptBytes));
}
BENCHMARK(BM_ReadAndHashScriptBaseline);

// The largest package the update check accepts: 500 files of 50 MiB in all.
struct LargePackage {
  mendly::test_support::TempFolder folder;
  std::vector<fs::path> files;

  LargePackage() {
    app::testing::UiPackageBuilder builder("0.5.0");
    const std::size_t each = kPackageBytes / kPackageFiles;
    const std::string body = script_text(each, 2);
    for (std::size_t i = 0; i + 2 < kPackageFiles; ++i) {
      builder.file(fmt::format("assets/chunk-{:03}.js", i),
                   body.substr(0, each - 8) + fmt::format("{:08}", i));
    }
    const fs::path dir = builder.write(folder.path());
    for (const auto& [path, bytes] : builder.files()) files.push_back(dir / path);
  }
};

void BM_LoadLargePackage(benchmark::State& state) {
  const LargePackage package;
  mendly::base::log::CaptureSink quiet;
  for (auto _ : state) {
    auto loaded =
        shell::load_ui_package(package.folder.path(), app::testing::package_trusted_keys(), "0.4.4");
    if (!loaded) state.SkipWithError("the package did not load");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_LoadLargePackage)->Unit(benchmark::kMillisecond);

void BM_ReadAndHashLargePackageBaseline(benchmark::State& state) {
  const LargePackage package;
  for (auto _ : state) {
    for (const auto& file : package.files) {
      const std::string bytes = read_whole(file);
      benchmark::DoNotOptimize(mendly::base::crypto::sha256_hex(bytes));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_ReadAndHashLargePackageBaseline)->Unit(benchmark::kMillisecond);

void BM_DecideOneMessage(benchmark::State& state) {
  const shell::CommandAuthority authority = shell::program_command_authority();
  const shell::PageOrigin origin = shell::page_origin("http://mendui.localhost/index.html");
  const std::string name = "plugin:event|listen";
  for (auto _ : state) {
    benchmark::DoNotOptimize(shell::decide_command(
        authority, {.name = name, .window = "quick", .webview = "quick", .origin = origin}));
  }
}
BENCHMARK(BM_DecideOneMessage);

void BM_OrderedMapLookupBaseline(benchmark::State& state) {
  const shell::CommandAuthority authority = shell::program_command_authority();
  const std::string name = "plugin:event|listen";
  for (auto _ : state) benchmark::DoNotOptimize(authority.allowed.find(name));
}
BENCHMARK(BM_OrderedMapLookupBaseline);

}  // namespace

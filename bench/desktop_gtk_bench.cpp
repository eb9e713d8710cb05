// The gtk shell's events under an Xvfb of the benchmark's own: a 1 MiB `core` event handed to
// both windows (each page listens to `core`) until WebKitGTK has taken both calls, beside
// writing the same payload as JSON once (target: at most 2 times). Both run on the shell's loop
// thread, where emit() hands the payload to the views at once.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "../desktop/app/tests/xvfb_fixture.h"
#include "mendly/app/shell/command_authority.h"
#include "mendly/app/shell/gtk_shell.h"
#include "mendly/base/json_writer.h"
#include "mendly/testing/temp_folder.h"

namespace {

namespace shell = mendly::app::shell;
using namespace std::chrono_literals;

constexpr std::size_t kPayloadBytes = 1024 * 1024;

// A core event as the session sends one: a record with a long text in it.
nlohmann::json core_payload() {
  std::string text;
  for (std::size_t i = 0; text.size() < kPayloadBytes; ++i)
    text += fmt::format("line {} of the step's output\n", i);
  text.resize(kPayloadBytes);
  return {{"kind", "entry"}, {"entry", {{"id", 7}, {"text", std::move(text)}}}};
}

constexpr std::string_view kPage = R"(<!doctype html><html><body><script>
window.addEventListener('load', async () => {
  let seen = 0;
  await window.__MENDLY_BRIDGE__.listen('core', () => { seen += 1; });
  await window.__MENDLY_BRIDGE__.invoke('ready', {});
});
</script></body></html>)";

// Runs `work` on the loop thread of a gtk shell whose two windows listen to `core`.
// One display for the whole run: GTK opens its display once per process and ends the process when
// that display goes away, while Google Benchmark calls a benchmark several times.
struct Display {
  mendly::test_support::TempFolder home{"gtk-bench"};
  mendly::app::testing::Xvfb xvfb{home.path()};
};

void with_listening_windows(benchmark::State& state, const std::function<void(shell::Shell&)>& work) {
  static Display display;
  if (!display.xvfb.started()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  display.xvfb.apply();
  const auto& home = display.home;
  shell::ShellConfig config;
  config.identity = {"Mendly", "0.4.4", "app.mendly.desktop.bench"};
  for (const char* label : {"main", "quick"}) {
    shell::WindowConfig window;
    window.label = label;
    window.url = "mendui://localhost/index.html";
    window.size = {400, 300};
    config.windows.push_back(window);
  }
  config.authority = std::make_shared<const shell::CommandAuthority>(shell::program_command_authority());
  shell::GtkShellOptions options{.config = std::move(config)};
  options.runtime_dir = home.path();
  auto made = shell::make_gtk_shell(std::move(options));
  if (!made) {
    state.SkipWithError(made.error().message.c_str());
    return;
  }
  const std::shared_ptr<shell::Shell> app = *made;
  (void)app->register_scheme("mendui", [](shell::Shell&, const shell::SchemeRequest&) {
    return shell::SchemeResponse{
        .status = 200, .headers = {{"Content-Type", "text/html"}}, .body = {kPage.begin(), kPage.end()}};
  });
  int ready = 0;
  app->set_command_dispatcher(
      [&ready, &work](shell::Shell& loop, const shell::CommandCall& call, shell::CommandResponder respond) {
        respond(nlohmann::json(nullptr));
        if (call.name != "ready" || ++ready != 2) return;
        (void)loop.post([&loop, &work] {
          work(loop);
          loop.quit(0);
        });
      });
  std::atomic<bool> done = false;
  std::thread watchdog([&done, weak = std::weak_ptr<shell::Shell>(app)] {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (!done) {
      if (const auto shell = weak.lock()) shell->quit(99);
    }
  });
  const auto ran = app->run({});
  done = true;
  watchdog.join();
  if (!ran || *ran != 0) state.SkipWithError("the pages did not start listening");
}

void BM_CoreEventToBothWindows(benchmark::State& state) {
  const nlohmann::json payload = core_payload();
  with_listening_windows(state, [&state, &payload](shell::Shell& app) {
    for (auto _ : state) {
      if (!app.emit("core", payload)) {
        state.SkipWithError("the event was not sent");
        break;
      }
    }
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
}
BENCHMARK(BM_CoreEventToBothWindows)->Unit(benchmark::kMillisecond);

// The baseline: the payload written once, as every event's delivery must.
void BM_CorePayloadWrittenOnce(benchmark::State& state) {
  const nlohmann::json payload = core_payload();
  for (auto _ : state) {
    std::string text = mendly::base::json::write_compact(payload);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
}
BENCHMARK(BM_CorePayloadWrittenOnce)->Unit(benchmark::kMillisecond);

}  // namespace

// The caller check with real client processes on a tiny simulated PC: the app beside the helper,
// a copy of it elsewhere, a caller that is gone, one of another user, and one that hands its
// connection to a child and turns into the app once its request is written.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "helper_fixture.h"
#include "mendly/common/trusted_keys.h"
#include "mendly/helper/pipe_server.h"
#include "mendly/platform/posix_backends.h"

namespace mendly::helper {
namespace {

using namespace std::chrono_literals;

using testing::kPipe;
constexpr std::string_view kApp = "C:\\Program Files\\Mendly\\mendly-desktop.exe";
constexpr std::string_view kCopy = "C:\\Other\\mendly-desktop.exe";
const std::string kPeerRefused =
    R"({"type":"refused","code":"peer_refused","message":"Only the Mendly app may use the helper."})";
const std::string kServed = R"({"type":"refused","code":"bad_request","message":"empty request"})";

class CallerCheck : public testing::HelperPcTest {
 protected:
  void SetUp() override {
    open_pc();
    install(MENDLY_TEST_CLIENT, kApp);
    install(MENDLY_TEST_CLIENT, kCopy);
  }

  struct Served {
    std::string client_output;
    std::vector<std::string> errors;
  };

  // Starts the client at `program` (a Windows path of the PC) with `options`, waits for `ready`,
  // and then accepts and serves its one connection in this process.
  Served serve(std::string_view program, const PeerPolicy& policy, std::vector<std::string> options,
               const std::function<void(platform::SpawnedProcess&)>& ready = nullptr) {
    Served served;
    auto listener =
        windows_.named_pipes->listen(kPipe, {.access = platform::PipeAccess::authenticated_users});
    if (!listener) {
      ADD_FAILURE() << listener.error().rendered();
      return served;
    }
    std::vector<std::string> arguments{pc_->pipe_folder().string(), std::string(kPipe)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    auto job = platform::make_posix_processes()->create_job().value();
    auto client = job->spawn({real(program).string(), arguments, {}, "/"});
    if (!client) {
      ADD_FAILURE() << client.error().rendered();
      return served;
    }
    if (ready) ready(*client);
    auto accepted = (*listener)->accept(10s);
    if (!accepted) {
      ADD_FAILURE() << accepted.error().rendered();
      static_cast<void>(job->end(9));
      return served;
    }
    common::PipeConnection connection(std::move(*accepted));
    const ConnectionContext context{
        .windows = windows_, .limits = {}, .error_line = [&](std::string_view line) {
          served.errors.emplace_back(line);
        }};
    serve_connection(connection, policy, state_, context);
    served.client_output = testing::read_line_of(client->output);
    static_cast<void>(job->end(9));
    return served;
  }

  HelperServerState state_{std::string(common::builtin_trusted_keys())};
};

TEST_F(CallerCheck, TheAppBesideTheHelperIsServedAndACopyElsewhereIsNot) {
  const PeerPolicy app = InstalledApp{std::string(kApp)};
  EXPECT_EQ(serve(kApp, app, {"--request", ""}).client_output, kServed + "\n");

  // The path compares as Windows compares it, without letter case.
  const PeerPolicy shouting = InstalledApp{"c:\\PROGRAM FILES\\mendly\\Mendly-Desktop.EXE"};
  EXPECT_EQ(serve(kApp, shouting, {"--request", ""}).client_output, kServed + "\n");

  const auto copy = serve(kCopy, app, {"--request", ""});
  EXPECT_EQ(copy.client_output, kPeerRefused + "\n");
  EXPECT_THAT(copy.errors,
              ::testing::ElementsAre(
                  "refused a connection: C:\\Other\\mendly-desktop.exe is not the app beside this helper"));

  // A helper that could not read its own path serves nobody.
  EXPECT_EQ(serve(kApp, InstalledApp{""}, {"--request", ""}).client_output, kPeerRefused + "\n");
}

TEST_F(CallerCheck, ACallerThatIsGoneIsRefused) {
  std::uint32_t pid = 0;
  const auto gone =
      serve(kApp, InstalledApp{std::string(kApp)}, {"--exit-at-once"}, [&](platform::SpawnedProcess& c) {
        pid = c.process->id();
        ASSERT_EQ(c.process->wait(), 0);
      });
  EXPECT_THAT(gone.errors,
              ::testing::ElementsAre("refused a connection: cannot read the program of process " +
                                     std::to_string(pid) + ": The parameter is incorrect. (os error 87)"));
  const auto gone_too = serve(kApp, Development{}, {"--exit-at-once"},
                              [](platform::SpawnedProcess& c) { ASSERT_EQ(c.process->wait(), 0); });
  EXPECT_THAT(gone_too.errors,
              ::testing::ElementsAre("refused a connection: the caller ended before it was served"));
}

TEST_F(CallerCheck, UnderTheDevelopmentPolicyOnlyTheSameUserIsServed) {
  EXPECT_EQ(serve(kCopy, Development{}, {"--request", ""}).client_output, kServed + "\n");
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  // The sim root and its pipe folder are this test's own; the other user may pass through them.
  for (const auto& folder : {folder_.path(), pc_->root()}) ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(pc_->pipe_folder().c_str(), 0733), 0);
  const auto other = serve(kCopy, Development{}, {"--drop-to", "65534", "--request", ""});
  EXPECT_EQ(other.client_output, kPeerRefused + "\n");
  EXPECT_THAT(other.errors, ::testing::ElementsAre("refused a connection: the caller runs as another user"));
}

// The client writes its request, forks a child that keeps the connection, and then runs the
// app itself: by the time the helper looks, the caller's id names the app. Nothing runs and the
// child reads only the refusal.
TEST_F(CallerCheck, ACallerThatBecomesTheAppAfterWritingIsRefused) {
  const auto marker = folder_.path() / "ran";
  write_dev_catalog({{.id = "admin.mark", .script = "printf ran > '" + marker.string() + "'; printf '{}'"}});
  std::string request = R"({"version":2,"catalog_dir":)";
  base::json::append_string(request, testing::kCatalogFolder);
  request += R"(,"scripts_base":)";
  base::json::append_string(request, testing::kCatalogFolder);
  request += R"(,"function":"admin.mark","params":{}})";

  const auto turned =
      serve(kCopy, InstalledApp{std::string(kApp)},
            {"--request", request, "--fork-exec", real(kApp).string()}, [&](platform::SpawnedProcess& c) {
              for (int i = 0; i < 500; ++i) {
                if (windows_.processes->image_path(c.process->id()) == std::string(kApp)) return;
                std::this_thread::sleep_for(10ms);
              }
              FAIL() << "the client never ran the app";
            });
  EXPECT_EQ(turned.client_output, "child: " + kPeerRefused + "\n");
  EXPECT_THAT(turned.errors,
              ::testing::ElementsAre("refused a connection: another process holds the caller's connection"));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace mendly::helper

/*
 * Exercises the POSIX named pipes over real sockets and expects Windows error codes from them. The
 * usual path is serve, open, accept, then bytes both ways; an open succeeds while the client still
 * waits to be accepted, which lets a single thread play both sides. The first tests keep both ends
 * in this process. The later ones start pipe_peer programs, because the identity of a peer, and
 * changes to it, can only be seen with another process.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "mendly/platform/posix_backends.h"
#include "test_support.h"

namespace mendly::platform {
namespace {

using namespace std::chrono_literals;
using testing::read_pipe;
using testing::TempFolder;

// A view of the caller's text without a terminating NUL; the text must outlive the call it is
// passed to.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text));
}

// Folds three outcomes into one comparable text: the bytes, "" for the end of the stream, or
// "error" with the code. It makes a single read, which is enough for the short messages here.
std::string read_some(PipeStream& stream, std::chrono::milliseconds wait = 5s) {
  std::byte buffer[4096];
  auto n = stream.read(buffer, wait);
  if (!n) return "error " + std::to_string(n.error().code);
  return std::string(reinterpret_cast<const char*>(buffer), *n);
}

// Each test has a folder of its own and so its own set of pipe names. folder_ is declared before
// pipes_ because the latter is built from its path.
class NamedPipesTest : public ::testing::Test {
 protected:
  // The part after the prefix is also the socket's file name in the folder, which some tests look
  // up directly.
  static constexpr std::string_view kName = "\\\\.\\pipe\\mendly-test";

  std::unique_ptr<PipeListener> serve(std::uint32_t waiting_clients = 16) {
    auto listener = pipes_->listen(kName, {waiting_clients});
    EXPECT_TRUE(listener) << listener.error().rendered();
    // A fatal assertion cannot be used in a function that returns a value, so a failed listen is
    // recorded above and the test gets null.
    return listener ? std::move(*listener) : nullptr;
  }

  TempFolder folder_;
  std::shared_ptr<NamedPipes> pipes_ = make_posix_named_pipes(folder_.path());
};

TEST_F(NamedPipesTest, ALineAndItsReplyCrossThePipe) {
  auto listener = serve();
  auto client = pipes_->open(kName);
  ASSERT_TRUE(client) << client.error().rendered();
  auto server = listener->accept(1s);
  ASSERT_TRUE(server) << server.error().rendered();
  EXPECT_EQ((*client)->side(), PipeSide::client);
  EXPECT_EQ((*server)->side(), PipeSide::server);

  // Ten characters and the newline make 11 bytes.
  EXPECT_EQ((*client)->write(bytes_of("{\"ping\":1}\n"), 1s), 11u);
  EXPECT_EQ(read_some(**server), "{\"ping\":1}\n");
  EXPECT_EQ((*server)->write(bytes_of("{\"pong\":1}\n"), 1s), 11u);
  EXPECT_EQ(read_some(**client), "{\"pong\":1}\n");

  // Both ends are in this process.
  EXPECT_EQ((*client)->peer_process_id(), ::getpid());
  EXPECT_EQ((*server)->peer_process_id(), ::getpid());
  // An empty write has nothing to wait for, so even a limit of zero does not time out.
  EXPECT_EQ((*client)->write({}, 0ms), 0u);
}

TEST_F(NamedPipesTest, AbsentPipesFailAtOnceWithFileNotFound) {
  const auto started = std::chrono::steady_clock::now();
  auto none = pipes_->open(kName);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().rendered(), "The system cannot find the file specified. (os error 2)");
  // Far within the wait's limit: it did not wait for a pipe to appear.
  EXPECT_EQ(pipes_->wait_for_room(kName, 30s).error().code, win_error::file_not_found);
  // The limit lies well under the 30 s allowed above yet leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // A missing pipe folder reads as a missing pipe, so a client need not tell the two apart.
  auto no_folder = make_posix_named_pipes(folder_.path() / "absent")->open(kName);
  EXPECT_EQ(no_folder.error().code, win_error::file_not_found);

  // Served once, then the server went away.
  serve().reset();
  EXPECT_EQ(pipes_->open(kName).error().code, win_error::file_not_found);
}

TEST_F(NamedPipesTest, NamesThatCouldLeaveThePipeFolderAreRefused) {
  using namespace std::string_literals;
  // The limit of 80 counts only what follows the prefix.
  const std::string at_limit = "\\\\.\\pipe\\" + std::string(80, 'x');
  struct Case {
    const char* note;
    std::string name;
    bool valid;
  };
  // The s suffix on the NUL case keeps the characters after the NUL. A plain literal would stop
  // there and leave a valid name.
  const std::vector<Case> cases = {
      {"plain name", "\\\\.\\pipe\\mendly-helper", true},
      {"the prefix in other letter case", "\\\\.\\PIPE\\Mixed.Case", true},
      {"80 bytes, the longest name", at_limit, true},
      {"81 bytes", at_limit + "x", false},
      {"empty", "", false},
      {"nothing after the prefix", "\\\\.\\pipe\\", false},
      {"parent folder", "\\\\.\\pipe\\..", false},
      {"this folder", "\\\\.\\pipe\\.", false},
      {"slash", "\\\\.\\pipe\\..\\..\\etc", false},
      {"a path below the folder", "\\\\.\\pipe\\a/b", false},
      {"NUL", "\\\\.\\pipe\\a\0b"s, false},
      {"a file path, not a pipe", "C:\\Windows\\win.ini", false},
      {"a POSIX path", "/tmp/socket", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Listening comes first, since a valid name can only be opened while it is served. Both calls
    // are checked because each takes the name from its caller.
    auto listener = pipes_->listen(c.name, {});
    auto client = pipes_->open(c.name);
    if (c.valid) {
      EXPECT_TRUE(listener) << listener.error().rendered();
      EXPECT_TRUE(client) << client.error().rendered();
    } else {
      ASSERT_FALSE(listener);
      ASSERT_FALSE(client);
      EXPECT_EQ(listener.error().code, win_error::invalid_name);
      EXPECT_EQ(client.error().code, win_error::invalid_name);
    }
  }
  // Nothing but the valid names' sockets was ever made, and those went with their listeners.
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(NamedPipesTest, DeepPipeFoldersStillWork) {
  auto deep = folder_.path();
  // Six names of 20 letters, each with its separator, add 126 characters, more than a Unix socket
  // address can hold. The assertion below confirms this on the machine at hand.
  for (int i = 0; i < 6; ++i) deep /= std::string(20, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  ASSERT_GT(deep.string().size(), sizeof(sockaddr_un::sun_path));
  auto pipes = make_posix_named_pipes(deep);
  auto listener = pipes->listen(kName, {});
  ASSERT_TRUE(listener) << listener.error().rendered();
  auto client = pipes->open(kName);
  ASSERT_TRUE(client) << client.error().rendered();
  // The socket has to appear in the deep folder itself, where other programs given the same folder
  // would look.
  EXPECT_TRUE(std::filesystem::exists(deep / "mendly-test"));
}

TEST_F(NamedPipesTest, WaitsEndWith121AndTheDeadlineOfTheCall) {
  auto listener = serve();
  EXPECT_EQ(listener->accept(10ms).error().code, win_error::sem_timeout);

  auto client = pipes_->open(kName);
  ASSERT_TRUE(client);
  auto server = listener->accept(1s);
  ASSERT_TRUE(server);

  std::byte buffer[16];
  const auto started = std::chrono::steady_clock::now();
  auto nothing = (*client)->read(buffer, 20ms);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().rendered(), "The semaphore timeout period has expired. (os error 121)");
  // Only the lower bound is checked; an upper one would depend on how busy the machine is.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);

  // A reader that takes nothing: the socket buffer fills, then the write runs out of time.
  const std::string chunk(65536, 'x');
  OsResult<std::size_t> written = 0;
  // The loop ends at the first failed write. The cap of 1000 rounds ends the test even if writes
  // never block, and the assertion then fails.
  for (int i = 0; i < 1000 && written; ++i) written = (*client)->write(bytes_of(chunk), 20ms);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, win_error::sem_timeout);
}

TEST_F(NamedPipesTest, StopWakesABlockedAccept) {
  auto listener = serve();
  // It starts as a success holding null, so the failure found later must come from the thread.
  OsResult<std::unique_ptr<PipeStream>> accepted = nullptr;
  std::thread waiter([&] { accepted = listener->accept(std::nullopt); });
  // The pause gives the thread time to block in accept. Should it start later than that, the
  // result is the same, because a stopped listener also refuses new accepts, as the last check
  // shows.
  std::this_thread::sleep_for(10ms);
  listener->stop();
  // Joining first makes the thread's write to accepted visible and keeps the two threads from
  // touching it at once.
  waiter.join();
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().code, win_error::operation_aborted);
  EXPECT_EQ(listener->accept(1s).error().code, win_error::operation_aborted);
}

TEST_F(NamedPipesTest, ClosedPeersEndTheStream) {
  auto listener = serve();
  {
    auto client = pipes_->open(kName).value();
    auto server = listener->accept(1s).value();
    ASSERT_TRUE(server->write(bytes_of("last words"), 1s));
    // Nothing sent to the server is unread at this point, so its close is an orderly one: the
    // client still gets the buffered bytes and then a plain end.
    server.reset();
    EXPECT_EQ(read_some(*client), "last words");
    EXPECT_EQ(read_some(*client), "");  // then the end of the stream
    EXPECT_EQ(client->write(bytes_of("x"), 1s).error().code, win_error::no_data);
  }
  {
    // The server hangs up with the request unread: the client's read sees the pipe broken.
    auto client = pipes_->open(kName).value();
    auto server = listener->accept(1s).value();
    ASSERT_TRUE(client->write(bytes_of("unread"), 1s));
    server.reset();
    std::byte buffer[16];
    EXPECT_EQ(client->read(buffer, 1s).error().code, win_error::broken_pipe);
  }
}

TEST_F(NamedPipesTest, AFullWaitingRoomIsBusyUntilAClientIsAccepted) {
  // The waiting room holds one client, so the first open fills it as long as nobody accepts.
  auto listener = serve(1);
  auto first = pipes_->open(kName);
  ASSERT_TRUE(first);
  auto second = pipes_->open(kName);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().rendered(), "All pipe instances are busy. (os error 231)");
  EXPECT_TRUE(pipes_->wait_for_room(kName, 5ms));

  auto served = listener->accept(1s);
  ASSERT_TRUE(served);
  // The first client is still connected, which shows that only clients not yet accepted count
  // against the room.
  EXPECT_TRUE(pipes_->open(kName));
}

TEST_F(NamedPipesTest, ANameHasOneServerAndAStaleOneIsTakenOver) {
  auto listener = serve();
  auto second = pipes_->listen(kName, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, win_error::access_denied);
  // The first server has to go before the raw bind below, which would fail on a path that still
  // exists.
  listener.reset();

  // A socket file left by a server that died without removing it.
  const auto path = folder_.path() / "mendly-test";
  int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // Bound but never listening, then closed: the file stays while no process answers behind it,
  // which is how a dead server looks to a client.
  ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(raw);
  EXPECT_EQ(pipes_->open(kName).error().code, win_error::file_not_found);
  auto successor = pipes_->listen(kName, {});
  ASSERT_TRUE(successor) << successor.error().rendered();
  EXPECT_TRUE(pipes_->open(kName));
}

TEST_F(NamedPipesTest, ThePeerOfARealClientProcessIsThatProcessAndItsProgram) {
  auto listener = serve();
  // The client is a separate program, so its id and its image path must both differ from those of
  // the test; with both ends in one process a mix-up would go unnoticed.
  auto processes = make_posix_processes();
  auto job = processes->create_job().value();
  auto client = job->spawn({MENDLY_PIPE_PEER, {folder_.path().string(), std::string(kName)}, {}, "/"});
  ASSERT_TRUE(client) << client.error().rendered();

  auto server = listener->accept(10s);
  ASSERT_TRUE(server) << server.error().rendered();
  auto peer = (*server)->peer_process_id();
  ASSERT_TRUE(peer);
  EXPECT_EQ(*peer, client->process->id());
  // The image path is the resolved one, so the configured path is made canonical before they are
  // compared.
  EXPECT_EQ(processes->image_path(*peer), make_posix_file_paths()->canonical_path(MENDLY_PIPE_PEER));

  EXPECT_EQ(read_some(**server), "hello\n");
  // The peer prints only after this reply arrives, so it must be written before the output is
  // read.
  ASSERT_TRUE((*server)->write(bytes_of("welcome\n"), 1s));
  // The client saw this process as the server.
  EXPECT_EQ(read_pipe(client->output), std::to_string(::getpid()) + " welcome\n");
  EXPECT_EQ(client->process->wait(), 0);
}

}  // namespace
}  // namespace mendly::platform

namespace mendly::platform {
namespace {

// A pipe_peer process in a job of its own, ended with everything it started when the test ends.
class PeerProcess {
 public:
  // The folder and name come first, then the mode and its argument, in the order pipe_peer reads
  // them. A constructor cannot return an error, so a failed spawn is recorded as a test failure.
  PeerProcess(const std::filesystem::path& folder, std::string_view name,
              std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{folder.string(), std::string(name)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    job_ = processes_->create_job().value();
    auto spawned = job_->spawn({MENDLY_PIPE_PEER, arguments, {}, "/"});
    EXPECT_TRUE(spawned) << spawned.error().rendered();
    if (spawned) child_ = std::move(*spawned);
  }
  // The result is dropped because a destructor has no way to hand it on.
  ~PeerProcess() { static_cast<void>(job_->end(9)); }

  SpawnedProcess& child() { return child_; }
  [[nodiscard]] std::uint32_t id() const { return child_.process->id(); }
  // The newline is part of the result, and the limit turns a hung peer into a failed test.
  std::optional<std::string> line() { return read_pipe(child_.output, 10s, '\n'); }

  // Until process `id` runs `program`, within 10 s.
  bool wait_for_program(std::string_view program) {
    // 1000 tries 10 ms apart make the 10 s. A failed lookup counts as "not yet".
    for (int i = 0; i < 1000; ++i) {
      if (auto now = processes_->image_path(id()); now && *now == program) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::shared_ptr<Processes> processes_ = make_posix_processes();
  std::shared_ptr<Job> job_;
  SpawnedProcess child_;
};

class PeerChangeTest : public NamedPipesTest {
 protected:
  // /bin/sleep may be reached through links, while a running process reports its resolved path.
  std::string sleep_program() { return make_posix_file_paths()->canonical_path("/bin/sleep").value(); }
};

TEST_F(PeerChangeTest, ProbingAPipeNeitherConnectsNorTakesADeadServerForALiveOne) {
  auto listener = serve();
  EXPECT_TRUE(pipes_->wait_for_room(kName, 1ms));
  // The probe is no client: nothing waits to be accepted.
  EXPECT_EQ(listener->accept(20ms).error().code, win_error::sem_timeout);
  listener.reset();

  // A server that is killed leaves its socket file behind; the name reads as not served.
  {
    PeerProcess server(folder_.path(), kName, {"serve"});
    // The line is printed after listening succeeds, so the probes below cannot run too early.
    ASSERT_EQ(server.line(), "ready\n");
    EXPECT_TRUE(pipes_->wait_for_room(kName, 1ms));
    EXPECT_EQ(pipes_->listen(kName, {}).error().code, win_error::access_denied);
  }
  // Leaving the block killed the server through its destructor, so no cleanup of its own ran and
  // the file is still there.
  ASSERT_TRUE(std::filesystem::exists(folder_.path() / "mendly-test"));
  EXPECT_EQ(pipes_->wait_for_room(kName, 1ms).error().code, win_error::file_not_found);
  EXPECT_EQ(pipes_->open(kName).error().code, win_error::file_not_found);
  EXPECT_TRUE(serve());
}

TEST_F(PeerChangeTest, APeerThatStaysItselfIsUnchanged) {
  auto listener = serve();
  auto client = pipes_->open(kName).value();
  auto server = listener->accept(1s).value();
  ASSERT_TRUE(client->write(bytes_of("hello\n"), 1s));
  EXPECT_EQ(read_some(*server), "hello\n");
  EXPECT_EQ(server->peer_change(PeerCheck::connection), PeerChange::none);
  EXPECT_EQ(client->peer_change(PeerCheck::connection), PeerChange::none);
}

TEST_F(PeerChangeTest, APeerThatEndedIsNoLongerItsProcess) {
  auto listener = serve();
  PeerProcess peer(folder_.path(), kName);
  auto server = listener->accept(10s).value();
  EXPECT_EQ(read_some(*server), "hello\n");
  ASSERT_TRUE(server->write(bytes_of("bye\n"), 1s));
  // Waiting first makes sure the process is gone. The server's end stays open, so the verdict
  // concerns the peer and not a closed connection.
  ASSERT_EQ(peer.child().process->wait(), 0);
  EXPECT_EQ(server->peer_change(PeerCheck::connection), PeerChange::ended);
}

TEST_F(PeerChangeTest, APeerThatRunsAnotherProgramAfterItWasCheckedHasChanged) {
  auto listener = serve();
  PeerProcess peer(folder_.path(), kName, {"exec-after", "/bin/sleep"});
  ASSERT_EQ(peer.line(), "sent\n");
  auto server = listener->accept(10s).value();
  EXPECT_EQ(read_some(*server), "hello\n");
  // The peer is now blocked on its standard input, so this check surely runs before the change and
  // gives the later one something to differ from.
  EXPECT_EQ(server->peer_change(PeerCheck::connection), PeerChange::none);
  ASSERT_TRUE(testing::write_text(*peer.child().input, "go\n"));
  // Sending the line does not mean the program has been replaced yet, so the test waits until the
  // image path shows it. The process id stays the same across the exec and could not reveal the
  // change.
  ASSERT_TRUE(peer.wait_for_program(sleep_program()));
  EXPECT_EQ(server->peer_change(PeerCheck::connection), PeerChange::program_changed);
}

// The client sends its request, forks a child that keeps the connection, then runs another
// program: by the time the server looks, the id names that program, and the child would read
// the reply.
TEST_F(PeerChangeTest, AChildHoldingTheClientsEndIsFound) {
  auto listener = serve();
  PeerProcess peer(folder_.path(), kName, {"fork-exec", "/bin/sleep"});
  // Accepting only after the exec means the server never sees the earlier program.
  ASSERT_TRUE(peer.wait_for_program(sleep_program()));
  auto server = listener->accept(10s).value();
  EXPECT_EQ(server->peer_process_id(), peer.id());
  EXPECT_EQ(read_some(*server), "hello\n");
  // The named process is the same one running the same program, so the narrower check finds
  // nothing. Only the check of the connection notices that the child holds the client's end as
  // well.
  EXPECT_EQ(server->peer_change(PeerCheck::process), PeerChange::none);
  EXPECT_EQ(server->peer_change(PeerCheck::connection), PeerChange::shared);
}

TEST_F(PeerChangeTest, BytesWrittenByAnotherProcessAreFound) {
  auto listener = serve();
  PeerProcess peer(folder_.path(), kName, {"child-sends"});
  auto server = listener->accept(10s).value();
  // The id belongs to the parent, which opened the connection, although the child is the one that
  // writes.
  EXPECT_EQ(server->peer_process_id(), peer.id());
  EXPECT_EQ(read_some(*server), "hello\n");
  EXPECT_EQ(server->peer_change(PeerCheck::connection), PeerChange::other_sender);
  // The check only reports and does not close the stream, so the reply still goes through and
  // reaches the child.
  ASSERT_TRUE(server->write(bytes_of("welcome\n"), 1s));
  EXPECT_EQ(peer.line(), "child got: welcome\n");
}

}  // namespace
}  // namespace mendly::platform

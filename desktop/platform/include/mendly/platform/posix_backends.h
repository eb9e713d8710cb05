#pragma once
// The backends that Linux runs for real: used by the simulated PC and by tests.
#include <filesystem>
#include <memory>

#include "mendly/platform/file_paths.h"
#include "mendly/platform/named_pipes.h"
#include "mendly/platform/processes.h"
#include "mendly/platform/trust_roots.h"

namespace mendly::platform {

// Children are process groups' members; ids and program files come from /proc.
[[nodiscard]] std::shared_ptr<Processes> make_posix_processes();

// Pipe "\\.\pipe\NAME" is the Unix socket `pipe_folder`/NAME. The folder must exist when a pipe
// is used; the backend keeps only its path.
[[nodiscard]] std::shared_ptr<NamedPipes> make_posix_named_pipes(std::filesystem::path pipe_folder);

[[nodiscard]] std::shared_ptr<FilePaths> make_posix_file_paths();

// OpenSSL's default verify paths, looked up again on every call (SSL_CERT_FILE, SSL_CERT_DIR).
[[nodiscard]] std::shared_ptr<TrustRoots> make_posix_trust_roots();
// A bundle file and a hashed folder of one's own (tests); either may be missing.
[[nodiscard]] std::shared_ptr<TrustRoots> make_posix_trust_roots(std::filesystem::path bundle_file,
                                                                 std::filesystem::path hashed_folder);

}  // namespace mendly::platform

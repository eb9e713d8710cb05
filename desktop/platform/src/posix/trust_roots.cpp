#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mendly/platform/posix_backends.h"
#include "mendly/platform/unique_handle.h"

namespace mendly::platform {
namespace {

struct BioCloser {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct X509Closer {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};

// The file's bytes; none when it does not exist, so a missing bundle is simply no roots.
OsResult<std::optional<std::string>> read_optional_file(const std::filesystem::path& path) {
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(os_error_from_errno("open", errno));
  }
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) return std::optional<std::string>{std::move(bytes)};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_from_errno("read", errno));
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

// Every certificate of a PEM text, as DER. Other PEM blocks (keys, CRLs) and text between the
// blocks are skipped, as OpenSSL's own loader does; a block that does not decode is skipped too.
void append_pem_certificates(std::string_view pem, std::vector<DerCertificate>& out,
                             std::set<DerCertificate>& seen) {
  if (pem.empty()) return;
  const std::unique_ptr<BIO, BioCloser> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return;
  for (;;) {
    const int left_before = static_cast<int>(BIO_pending(bio.get()));
    const std::unique_ptr<X509, X509Closer> certificate(
        PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
      ERR_clear_error();
      // No further block, or a broken one that consumed nothing: the text is done.
      if (BIO_pending(bio.get()) == 0 || static_cast<int>(BIO_pending(bio.get())) == left_before) return;
      continue;
    }
    unsigned char* der = nullptr;
    const int size = i2d_X509(certificate.get(), &der);
    if (size <= 0) {
      ERR_clear_error();
      continue;
    }
    DerCertificate bytes(der, der + size);
    OPENSSL_free(der);
    if (seen.insert(bytes).second) out.push_back(std::move(bytes));
  }
}

// The names OpenSSL's hashed directory look-up opens: eight hexadecimal digits, a dot and a
// number ("9d04f354.0"); CRLs (".r0") and everything else are not certificates it would use.
bool is_hashed_certificate_name(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(name.begin(), name.begin() + 8, hex) && std::all_of(name.begin() + 9, name.end(), digit);
}

class PosixTrustRoots final : public TrustRoots {
 public:
  PosixTrustRoots(std::optional<std::filesystem::path> file, std::optional<std::filesystem::path> folder)
      : file_(std::move(file)), folder_(std::move(folder)) {}

  OsResult<std::vector<DerCertificate>> root_certificates() override {
    std::vector<DerCertificate> roots;
    std::set<DerCertificate> seen;
    const std::filesystem::path file =
        file_ ? *file_ : default_path(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    auto bundle = read_optional_file(file);
    if (!bundle) return std::unexpected(bundle.error());
    if (*bundle) append_pem_certificates(**bundle, roots, seen);

    const std::filesystem::path folder =
        folder_ ? *folder_ : default_path(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    std::error_code error;
    std::vector<std::filesystem::path> names;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      if (is_hashed_certificate_name(it->path().filename().string())) names.push_back(it->path());
    }
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      return std::unexpected(os_error_from_errno("opendir", error.value()));
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      auto text = read_optional_file(name);
      if (!text) return std::unexpected(text.error());
      if (*text) append_pem_certificates(**text, roots, seen);
    }
    return roots;
  }

 private:
  // OpenSSL's rule: the variable when it is set, else the path built into the library.
  static std::filesystem::path default_path(const char* variable, const char* built_in) {
    if (const char* value = std::getenv(variable); value != nullptr) return value;
    return built_in;
  }

  std::optional<std::filesystem::path> file_;
  std::optional<std::filesystem::path> folder_;
};

}  // namespace

std::shared_ptr<TrustRoots> make_posix_trust_roots() {
  return std::make_shared<PosixTrustRoots>(std::nullopt, std::nullopt);
}

std::shared_ptr<TrustRoots> make_posix_trust_roots(std::filesystem::path bundle_file,
                                                   std::filesystem::path hashed_folder) {
  return std::make_shared<PosixTrustRoots>(std::move(bundle_file), std::move(hashed_folder));
}

}  // namespace mendly::platform

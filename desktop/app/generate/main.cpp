// mendly-config-gen: writes the compiled-in parts of mendly-desktop's configuration.
//   mendly-config-gen web-assets DIST OUT       the built-in front end from its build folder
//   mendly-config-gen update-key --file PUB OUT the self-update key from a minisign .pub file
//   mendly-config-gen update-key --text B64 OUT the same from the Base64 of such a file
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "config_sources.h"
#include "mendly/base/crypto.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "mendly-config-gen: %s\n", message.c_str());
  return 1;
}

bool read(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  out = std::move(bytes).str();
  return !in.bad();
}

int write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("cannot write " + path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using mendly::app::generate::update_key_source;
  using mendly::app::generate::web_assets_source;
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "web-assets" && argc == 4) {
    auto source = web_assets_source(argv[2]);
    if (!source) return fail(source.error());
    return write_file(argv[3], *source);
  }
  if (command == "update-key" && argc == 5) {
    const std::string_view form = argv[2];
    std::string pubkey;
    if (form == "--file") {
      std::string file;
      if (!read(argv[3], file)) return fail(std::string("cannot read ") + argv[3]);
      pubkey = mendly::base::crypto::base64_encode(mendly::base::crypto::as_bytes(file));
    } else if (form == "--text") {
      pubkey = argv[3];
    } else {
      return fail("update-key takes --file PUB or --text BASE64");
    }
    auto source = update_key_source(pubkey);
    if (!source) return fail(source.error());
    return write_file(argv[4], *source);
  }
  std::fputs("usage: mendly-config-gen web-assets DIST OUT | update-key (--file PUB | --text BASE64) OUT\n",
             stderr);
  return 2;
}

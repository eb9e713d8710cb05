// Stands in for libFuzzer's main where there is no libFuzzer (GCC builds): runs the target once
// over an empty input, then over every file of the built-in seed corpus and of the folders and
// files named on the command line. A crash, a sanitizer report or a failed property check ends
// the run; so does a built-in corpus that is missing or empty, which would make the test pass
// while checking nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool run_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A heap copy of exactly the input's size, so AddressSanitizer sees a read one past its end.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  (void)LLVMFuzzerTestOneInput(input.data(), input.size());
  return true;
}

// Every regular file under `path` (or `path` itself), in name order so runs repeat exactly.
std::vector<fs::path> inputs_of(const fs::path& path, std::error_code& error) {
  std::vector<fs::path> files;
  if (fs::is_directory(path, error)) {
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
  } else if (!error && fs::exists(path, error)) {
    files.push_back(path);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::uint8_t kNothing = 0;
  (void)LLVMFuzzerTestOneInput(&kNothing, 0);

  std::size_t runs = 0;
  std::vector<fs::path> roots{fs::path(MENDLY_FUZZ_CORPUS_DIR)};
  for (int i = 1; i < argc; ++i) roots.emplace_back(argv[i]);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    std::error_code error;
    const auto files = inputs_of(roots[i], error);
    if (error || files.empty()) {
      std::fprintf(stderr, "replay: no inputs in %s%s%s\n", roots[i].c_str(), error ? ": " : "",
                   error ? error.message().c_str() : "");
      return 1;
    }
    for (const auto& file : files) {
      if (!run_file(file)) return 1;
      ++runs;
    }
  }
  std::printf("replay: %zu inputs passed\n", runs);
  return 0;
}

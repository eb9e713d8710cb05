// mendly-desktop: everything happens in run().
#include <string>
#include <vector>

#include "mendly/app/lib.h"

// Drops the program's own name from the arguments and hands the rest to run(), whose return value
// becomes the exit code.
int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return mendly::app::run(std::move(args));
}

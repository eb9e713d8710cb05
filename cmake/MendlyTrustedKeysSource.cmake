# Run by the build (cmake -P) to turn a trusted-key text file into the source of
# mendly::trusted_keys. Each byte becomes a \x escape, so no text in the keys can end the literal.
#   -DKEYS_FILE=<trusted-key text>  -DOUTPUT=<trusted_keys.cpp>
if(NOT KEYS_FILE OR NOT OUTPUT)
  message(FATAL_ERROR "KEYS_FILE and OUTPUT are required")
endif()
file(READ "${KEYS_FILE}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
set(source "// Made by the build from ${KEYS_FILE}; do not edit.
#include \"mendly/common/trusted_keys.h\"

namespace mendly::common {
namespace {
constexpr char kTrustedKeys[] = \"${escaped}\";
}  // namespace

std::string_view builtin_trusted_keys() noexcept { return {kTrustedKeys, sizeof kTrustedKeys - 1}; }

}  // namespace mendly::common
")
# Replaced only when the text changes, so the programs relink only then.
file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

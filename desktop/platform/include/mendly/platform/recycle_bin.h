#pragma once
// RecycleBin: what the Recycle Bins of all drives hold together.
//
// What callers rely on: totals() gives the byte and item counts as Windows reports them (signed
// 64-bit: callers decide what a negative figure means), or the failure of the query. It changes
// nothing.
//
// Win32 backend: SHQueryRecycleBinW(nullptr /*all drives*/, &info) with info.cbSize = 24
// (SHQUERYRBINFO: cbSize, i64Size, i64NumItems); a failing HRESULT becomes its error code.
#include <cstdint>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

struct RecycleBinTotals {
  std::int64_t bytes = 0;
  std::int64_t items = 0;
  friend bool operator==(const RecycleBinTotals&, const RecycleBinTotals&) = default;
};

class RecycleBin {
 public:
  virtual ~RecycleBin() = default;
  [[nodiscard]] virtual OsResult<RecycleBinTotals> totals() const = 0;
};

}  // namespace mendly::platform

#pragma once
// Spooler: the print spooler's answers about the installed printers and their queues. Raw
// answers only: the size rule of the first empty call, the caps and the conversion of the
// submission time are the caller's.
//
// What callers rely on:
// - Texts are UTF-8 here and UTF-16 in Windows; the backend converts each unpaired surrogate to
//   U+FFFD, and an absent text (a null pointer) is the empty text.
// - enum_printers_2 / enum_printers_4 (flags, buffer_size) are EnumPrintersW(flags, no name,
//   level 2 or 4) into a buffer of `buffer_size` bytes: success gives every entry; a buffer too small (0
//   included) gives error 122 (ERROR_INSUFFICIENT_BUFFER) with `needed`, the size in bytes Windows asks for;
//   any other failure gives its error. A call that succeeds with no printer gives no entry whatever the
//   buffer.
// - default_printer(buffer_chars) is GetDefaultPrinterW into a buffer of `buffer_chars` UTF-16
//   units: 122 with `needed` (units, the NUL included) when it does not fit, 2 when the user has
//   no default printer, else the name.
// - open_printer(name) is OpenPrinterW(name, no defaults); the handle closes with the object
//   (ClosePrinter). enum_jobs(first, count, buffer_size) is EnumJobsW level 2 with the same size
//   rule as enum_printers.
// - Every call may take long or hang while the spooler does: callers that must answer in time
//   call it from a worker thread.
//
// Win32 backend: EnumPrintersW, GetDefaultPrinterW, OpenPrinterW + EnumJobsW + ClosePrinter.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

inline constexpr std::uint32_t kPrinterEnumLocal = 0x2;        // PRINTER_ENUM_LOCAL
inline constexpr std::uint32_t kPrinterEnumConnections = 0x4;  // PRINTER_ENUM_CONNECTIONS

// PRINTER_INFO_2W, the fields callers read.
struct PrinterInfo2 {
  std::string printer_name;  // pPrinterName
  std::string port_name;     // pPortName: one port, or several joined by commas
  std::string driver_name;   // pDriverName
  std::uint32_t attributes = 0;
  std::uint32_t status = 0;
  std::uint32_t jobs = 0;  // cJobs
  friend bool operator==(const PrinterInfo2&, const PrinterInfo2&) = default;
};

// PRINTER_INFO_4W.
struct PrinterInfo4 {
  std::string printer_name;
  std::string server_name;  // empty for a local printer
  std::uint32_t attributes = 0;
  friend bool operator==(const PrinterInfo4&, const PrinterInfo4&) = default;
};

// SYSTEMTIME, field for field, as the spooler reports a job's submission (UTC).
struct SystemTime {
  std::uint16_t year = 0, month = 0, day_of_week = 0, day = 0;
  std::uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// JOB_INFO_2W, the fields callers read.
struct JobInfo2 {
  std::uint32_t job_id = 0;
  std::uint32_t status = 0;
  std::uint32_t total_pages = 0;
  SystemTime submitted;
  friend bool operator==(const JobInfo2&, const JobInfo2&) = default;
};

// One enumerating call's answer: `error` 0 with the entries, or the error with, for 122, the
// size wanted.
template <typename Entry>
struct SpoolerList {
  std::uint32_t error = 0;
  std::uint32_t needed = 0;
  std::vector<Entry> entries;
};

struct DefaultPrinterAnswer {
  std::uint32_t error = 0;
  std::uint32_t needed = 0;  // UTF-16 units with the NUL, for error 122
  std::string name;
};

class PrinterHandle {
 public:
  virtual ~PrinterHandle() = default;
  [[nodiscard]] virtual SpoolerList<JobInfo2> enum_jobs(std::uint32_t first, std::uint32_t count,
                                                        std::uint32_t buffer_size) const = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  [[nodiscard]] virtual SpoolerList<PrinterInfo2> enum_printers_2(std::uint32_t flags,
                                                                  std::uint32_t buffer_size) const = 0;
  [[nodiscard]] virtual SpoolerList<PrinterInfo4> enum_printers_4(std::uint32_t flags,
                                                                  std::uint32_t buffer_size) const = 0;
  [[nodiscard]] virtual DefaultPrinterAnswer default_printer(std::uint32_t buffer_chars) const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<PrinterHandle>> open_printer(
      std::string_view name) const = 0;
};

}  // namespace mendly::platform

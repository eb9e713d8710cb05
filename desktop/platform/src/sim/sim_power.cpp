// The simulated PC's power status and battery devices: the profile's "power" and "batteries",
// answered in Windows' byte layout.
#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "mendly/base/text.h"
#include "mendly/platform/power.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPowerInvalidFunction =
    1;  // ERROR_INVALID_FUNCTION: a level the battery does not answer
// The call named in the errors of the battery queries and of an answer that does not fit.
constexpr std::string_view kCall = "DeviceIoControl";

// Words a profile may list for a battery, with their bits: "system_battery" and "short_term"
// together give 0xA0000000.
constexpr std::pair<std::string_view, std::uint32_t> kCapabilities[] = {
    {"system_battery", 0x80000000}, {"capacity_relative", 0x40000000}, {"short_term", 0x20000000}};
// Bits that can be combined: a battery charging on mains power is 1 | 4 = 5.
constexpr std::pair<std::string_view, std::uint32_t> kPowerStates[] = {
    {"on_line", 1}, {"discharging", 2}, {"charging", 4}, {"critical", 8}};
// The order is part of the meaning: the index is the status byte for the first two words, and
// read_power() turns index 2 into 255.
constexpr std::string_view kAcLines[] = {"offline", "online", "unknown"};
constexpr std::pair<std::string_view, std::uint32_t> kExecutionFlags[] = {
    {"system_required", execution_flag::system_required},
    {"display_required", execution_flag::display_required},
    {"away_mode_required", execution_flag::away_mode_required}};
// Must stay in the order of SimReportBehaviour's values: read_battery_report() casts an index to
// the enum and battery_report_json() casts back.
constexpr std::string_view kReportBehaviours[] = {"writes", "hangs", "fails", "no_recent_usage"};
constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;  // STATUS_ACCESS_DENIED

// Writes the lowest byte first, as Windows lays out a DWORD. The caller must have sized `out` to
// at least `at + 4` bytes, as nothing is checked here.
void put32_power(Bytes& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The single source of battery paths: interface_at() hands them out and open_battery() compares
// against them, so a listed path can be opened. Indexes start at 0 and the number in the path at
// 1, so index 0 gives "#1#". The doubled braces are fmt's way to write a literal brace.
std::string battery_path(std::size_t index) {
  return fmt::format("\\\\?\\acpi#pnp0c0a#{}#{{72631e54-78a4-11d0-bcf7-00aa00b7b32a}}", index + 1);
}

// The whole answer or none: 36 bytes asked for with room for 35 fail, and with more room the
// result is still 36 bytes, without padding.
OsResult<Bytes> answer_power(Bytes bytes, std::size_t answer_size) {
  if (answer_size < bytes.size()) return std::unexpected(os_error(kCall, win_error::insufficient_buffer));
  return bytes;
}

Bytes one_value(std::uint32_t value) {
  Bytes out(4, 0);
  put32_power(out, 0, value);
  return out;
}

// One opened battery, with its own copy of the profile's data. A caller first gets the tag from
// query_tag() and passes it to the other queries, which refuse a different one.
class SimBatteryDevice final : public BatteryDevice {
 public:
  SimBatteryDevice(SimBattery battery, std::uint32_t tag) : battery_(battery), tag_(tag) {}

  // The unnamed argument has no effect: the tag is answered at once.
  OsResult<Bytes> query_tag(std::uint32_t, std::size_t answer_size) const override {
    return answer_power(one_value(tag_), answer_size);
  }

  OsResult<Bytes> query_information(std::uint32_t tag, std::uint32_t level, std::int32_t,
                                    std::size_t answer_size) const override {
    // Checked before the level, so a stale tag gives the same error whatever is asked.
    if (tag != tag_) return std::unexpected(os_error(kCall, win_error::file_not_found));
    switch (level) {
      case battery_level::information: {
        // BATTERY_INFORMATION: a rechargeable lithium-ion battery.
        Bytes out(36, 0);
        // The offsets are those of the Windows structure, 36 bytes in all; what is not written
        // below stays 0, such as the three reserved bytes after the technology at offset 4.
        put32_power(out, 0, battery_.capabilities);
        out[4] = 1;
        // Exactly four bytes with no terminator, as the chemistry field is a fixed array.
        out[8] = 'L', out[9] = 'I', out[10] = 'O', out[11] = 'N';
        put32_power(out, 12, battery_.designed_capacity);
        put32_power(out, 16, battery_.full_charged_capacity);
        // The profile has no alert levels, so they are derived as a tenth and a twentieth of the
        // designed capacity: 50'000 gives 5'000 and 2'500.
        put32_power(out, 20, battery_.designed_capacity / 10);
        put32_power(out, 24, battery_.designed_capacity / 20);
        // Offset 28, the critical bias, is skipped and stays 0.
        put32_power(out, 32, battery_.cycle_count);
        return answer_power(std::move(out), answer_size);
      }
      case battery_level::temperature:
        // A battery without this value leaves the switch and gets the same error as for a level
        // that is not known at all.
        if (!battery_.temperature_dk) break;
        return answer_power(one_value(*battery_.temperature_dk), answer_size);
      case battery_level::estimated_time:
        if (!battery_.estimated_time_s) break;
        return answer_power(one_value(*battery_.estimated_time_s), answer_size);
      default:
        break;
    }
    return std::unexpected(os_error(kCall, kPowerInvalidFunction));
  }

  // The four unnamed arguments are ignored, so the call does not wait for a change and answers the
  // current state at once.
  OsResult<Bytes> query_status(std::uint32_t tag, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                               std::size_t answer_size) const override {
    if (tag != tag_) return std::unexpected(os_error(kCall, win_error::file_not_found));
    // BATTERY_STATUS: power state, capacity, voltage, rate.
    Bytes out(16, 0);
    put32_power(out, 0, battery_.power_state);
    put32_power(out, 4, battery_.capacity);
    // A fixed voltage in millivolts, 12.6 V; the profile has no member for it.
    put32_power(out, 8, 12'600);
    // The sign survives as two's complement: a rate of -1500 is written as 0xFFFFFA24, which a
    // reader gets back by treating the field as signed.
    put32_power(out, 12, static_cast<std::uint32_t>(battery_.rate));
    return answer_power(std::move(out), answer_size);
  }

 private:
  SimBattery battery_;
  std::uint32_t tag_;
};

// Needs only the number of batteries, since a path follows from its index alone.
class SimBatteryInterfaces final : public BatteryInterfaces {
 public:
  explicit SimBatteryInterfaces(std::size_t count) : count_(count) {}
  // Callers count up from 0 until `no_more`: with two batteries, indexes 0 and 1 give paths and 2
  // ends the list. A PC without batteries ends it at index 0.
  std::expected<std::string, InterfaceMiss> interface_at(std::uint32_t index) const override {
    if (index >= count_) return std::unexpected(InterfaceMiss::no_more);
    return battery_path(index);
  }

 private:
  std::size_t count_;
};

// Answers from copies of the profile's power state and batteries, so these stay fixed for the
// port's life. Only the controls are shared with the rest of the PC.
class SimPowerPort final : public Power {
 public:
  SimPowerPort(SimPower status, std::vector<SimBattery> batteries, std::shared_ptr<SimControls> controls)
      : status_(status), batteries_(std::move(batteries)), controls_(std::move(controls)) {}

  // `system_status_flag` is fixed at 0, as the profile has no member for it; the rest is passed on
  // as stored.
  OsResult<SystemPowerStatus> power_status() const override {
    return SystemPowerStatus{.ac_line_status = status_.ac_line,
                             .battery_flag = status_.battery_flag,
                             .battery_life_percent = status_.percent,
                             .system_status_flag = 0,
                             .battery_life_time = status_.life_time_s,
                             .battery_full_life_time = status_.full_life_time_s};
  }

  OsResult<std::unique_ptr<BatteryInterfaces>> battery_interfaces() const override {
    // The probe goes through the shared controls before the list is made. No batteries still gives
    // a list, only an empty one, and not an error.
    controls_->pass(SimProbe::battery);
    return std::make_unique<SimBatteryInterfaces>(batteries_.size());
  }

  OsResult<std::uint32_t> execution_state() const override {
    // No stored state means that Windows refuses the question; a stored 0 is a real answer, that
    // nothing is being kept awake.
    if (!status_.execution_state) {
      return std::unexpected(os_error("CallNtPowerInformation", kStatusAccessDenied));
    }
    return *status_.execution_state;
  }

  // DISPLAY_BRIGHTNESS: the policy byte (both levels in use), the AC level, the DC level.
  OsResult<Bytes> lcd_brightness(std::size_t answer_size) const override {
    // A PC without a built-in panel fails as if the device could not be opened, before the
    // controls are passed.
    if (!status_.lcd) return std::unexpected(os_error("CreateFileW", win_error::file_not_found));
    controls_->pass(SimProbe::brightness);
    return answer_power(Bytes{3, status_.lcd->ac, status_.lcd->dc}, answer_size);
  }

  // Finds the battery by building the path for each index and comparing without ASCII case. Each
  // successful call gives a new device object with its own copy.
  OsResult<std::unique_ptr<BatteryDevice>> open_battery(std::string_view path) const override {
    for (std::size_t i = 0; i < batteries_.size(); ++i) {
      if (base::text::equals_ignore_ascii_case(path, battery_path(i))) {
        // The tag is the index plus one, because 0 is Windows' invalid battery tag.
        return std::make_unique<SimBatteryDevice>(batteries_[i], static_cast<std::uint32_t>(i + 1));
      }
    }
    return std::unexpected(os_error("CreateFileW", win_error::file_not_found));
  }

 private:
  SimPower status_;
  std::vector<SimBattery> batteries_;
  std::shared_ptr<SimControls> controls_;
};

// ----- the profile's "power" and "batteries"

base::Result<std::uint32_t> read_flags(const json& entry, std::string_view name, const std::string& where,
                                       std::span<const std::pair<std::string_view, std::uint32_t>> words) {
  const json* list = find_member(entry, name);
  // An absent member reads as no flags, the same as an empty array. A caller that has to tell the
  // two apart looks for the member first, as read_battery() does for "capabilities".
  if (list == nullptr) return 0u;
  const std::string at = member_path(where, name);
  if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array"));
  std::uint32_t flags = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& word = (*list)[i];
    // Anything that is not a text goes straight to the end position, so a number and an unknown
    // word share one error below. The type has to be checked first, as get_ref() throws on another
    // type.
    const auto it = word.is_string()
                        ? std::ranges::find(words, std::string_view(word.get_ref<const std::string&>()),
                                            &std::pair<std::string_view, std::uint32_t>::first)
                        : words.end();
    if (it == words.end()) {
      std::string known;
      // Lists the accepted words in the table's order, for example "must be one of on_line,
      // discharging, charging, critical".
      for (const auto& [w, bit] : words) known += (known.empty() ? "" : ", ") + std::string(w);
      return std::unexpected(profile_error(fmt::format("{}[{}]", at, i), "must be one of " + known));
    }
    // Combined with OR, so order and repeats do not matter: "on_line" and "charging" give 5,
    // however often they are listed.
    flags |= it->second;
  }
  return flags;
}

// A member that is left out keeps the default of SimUsageEntry.
base::Result<SimUsageEntry> read_usage_entry(const json& entry, const std::string& where) {
  MENDLY_TRY_VOID(only_members(
      entry, where, {"type", "hours_ago", "duration_s", "on_battery", "discharge_mwh", "full_charge_mwh"}));
  SimUsageEntry usage;
  MENDLY_TRY_VOID(read_text_into(entry, "type", where, usage.type));
  if (const json* ago = find_member(entry, "hours_ago"); ago != nullptr) {
    // The type is tested first because get<double>() throws on a value that is not a number.
    // Fractions are allowed, so 1.5 means an hour and a half ago.
    if (!ago->is_number() || ago->get<double>() < 0) {
      return std::unexpected(profile_error(member_path(where, "hours_ago"), "must be a number of 0 or more"));
    }
    usage.hours_ago = ago->get<double>();
  }
  MENDLY_TRY_VOID(read_unsigned_into(entry, "duration_s", where, usage.duration_s));
  if (const json* battery = find_member(entry, "on_battery"); battery != nullptr) {
    if (!battery->is_boolean()) {
      return std::unexpected(profile_error(member_path(where, "on_battery"), "must be true or false"));
    }
    usage.on_battery = battery->get<bool>();
  }
  // The range is symmetric and leaves out only the lowest 64-bit value. Negative amounts are
  // accepted.
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  MENDLY_TRY(auto discharge, optional_number(entry, "discharge_mwh", where, -kMost, kMost));
  if (discharge) usage.discharge_mwh = *discharge;
  MENDLY_TRY(auto full, optional_number(entry, "full_charge_mwh", where, -kMost, kMost));
  if (full) usage.full_charge_mwh = *full;
  return usage;
}

base::Result<void> read_battery_report(const json& section, const std::string& where, SimBatteryReport& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"behaviour", "usage"}));
  MENDLY_TRY(auto behaviour, optional_word(section, "behaviour", where, kReportBehaviours));
  // The word's index becomes the enum value, so "writes" is 0 and "hangs" is 1.
  if (behaviour) out.behaviour = static_cast<SimReportBehaviour>(*behaviour);
  if (const json* usage = find_member(section, "usage"); usage != nullptr) {
    const std::string at = member_path(where, "usage");
    if (!usage->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    // Cleared only when the section has "usage"; without it the entries already in `out` stay.
    out.usage.clear();
    for (std::size_t i = 0; i < usage->size(); ++i) {
      MENDLY_TRY(auto entry, read_usage_entry((*usage)[i], fmt::format("{}[{}]", at, i)));
      out.usage.push_back(std::move(entry));
    }
  }
  return {};
}

// Changes `out.power` step by step, so members left out keep their earlier values, and an error
// further down leaves the members before it already changed.
base::Result<void> read_power(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where,
                               {"ac_line", "battery_flag", "percent", "life_time_s", "full_life_time_s",
                                "execution_state", "lcd", "battery_report"}));
  SimPower& power = out.power;
  MENDLY_TRY(auto line, optional_word(section, "ac_line", where, kAcLines));
  // Windows reports an unknown line as 255, not 2; "offline" and "online" are their own indexes, 0
  // and 1.
  if (line) power.ac_line = *line == 2 ? 255 : static_cast<std::uint8_t>(*line);
  MENDLY_TRY_VOID(read_unsigned_into(section, "battery_flag", where, power.battery_flag));
  // The limit is 255 and not 100 because Windows uses 255 for an unknown charge. It also lets the
  // cast to a byte keep the value. A null leaves the earlier value.
  MENDLY_TRY(auto percent, optional_unsigned(section, "percent", where, 255, Null::absent));
  if (percent) power.percent = static_cast<std::uint8_t>(*percent);
  // Goes up to the largest 32-bit value, which Windows uses for an unknown time.
  MENDLY_TRY(auto life, optional_unsigned(section, "life_time_s", where, 0xFFFFFFFF, Null::absent));
  if (life) power.life_time_s = static_cast<std::uint32_t>(*life);
  MENDLY_TRY(auto full, optional_unsigned(section, "full_life_time_s", where, 0xFFFFFFFF, Null::absent));
  if (full) power.full_life_time_s = static_cast<std::uint32_t>(*full);
  // Three cases: left out keeps the earlier state, null clears it so that execution_state()
  // answers access denied, and an array sets the flags, an empty one giving 0.
  if (const json* state = find_member(section, "execution_state"); state != nullptr) {
    if (state->is_null()) {
      power.execution_state.reset();
    } else {
      MENDLY_TRY(power.execution_state,
                 read_flags(section, "execution_state", std::string(where), kExecutionFlags));
    }
  }
  // Here null counts as left out and does not remove a panel that is already set.
  if (const json* lcd = find_member(section, "lcd"); lcd != nullptr && !lcd->is_null()) {
    const std::string at = member_path(where, "lcd");
    MENDLY_TRY_VOID(only_members(*lcd, at, {"ac", "dc"}));
    // Filled completely before it is stored, so an error in "dc" does not leave a half-read panel
    // behind.
    SimLcd levels;
    MENDLY_TRY_VOID(read_unsigned_into(*lcd, "ac", at, levels.ac));
    MENDLY_TRY_VOID(read_unsigned_into(*lcd, "dc", at, levels.dc));
    power.lcd = levels;
  }
  if (const json* report = find_member(section, "battery_report"); report != nullptr) {
    MENDLY_TRY_VOID(read_battery_report(*report, member_path(where, "battery_report"), power.battery_report));
  }
  return {};
}

// Starts from SimBattery's defaults and overwrites what the entry names.
base::Result<SimBattery> read_battery(const json& entry, const std::string& where) {
  MENDLY_TRY_VOID(only_members(entry, where,
                               {"capabilities", "designed_capacity", "full_charged_capacity", "cycle_count",
                                "power_state", "capacity", "rate", "temperature_c", "estimated_time_s"}));
  SimBattery battery;
  // Without this test a missing "capabilities" would become 0 and wipe out the default.
  if (find_member(entry, "capabilities") != nullptr) {
    MENDLY_TRY(battery.capabilities, read_flags(entry, "capabilities", where, kCapabilities));
  }
  // Read without such a test, so a battery that lists no states gets 0.
  MENDLY_TRY(battery.power_state, read_flags(entry, "power_state", where, kPowerStates));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "designed_capacity", where, battery.designed_capacity));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "full_charged_capacity", where, battery.full_charged_capacity));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "cycle_count", where, battery.cycle_count));
  MENDLY_TRY(auto capacity, optional_unsigned(entry, "capacity", where, 0xFFFFFFFF, Null::absent));
  if (capacity) battery.capacity = static_cast<std::uint32_t>(*capacity);
  // The lowest 32-bit value is outside the range; Windows uses it for an unknown rate.
  MENDLY_TRY(auto rate, optional_number(entry, "rate", where, -2'147'483'647, 2'147'483'647, Null::absent));
  if (rate) battery.rate = static_cast<std::int32_t>(*rate);
  if (const json* celsius = find_member(entry, "temperature_c"); celsius != nullptr && !celsius->is_null()) {
    // A value that is not a number is turned into one below the range, so both mistakes end in the
    // same error. The lower bound also keeps the conversion from going negative: -273.15 gives 0,
    // and 26.85 gives 3000.
    const double c = celsius->is_number() ? celsius->get<double>() : -1000.0;
    if (c < -273.15 || c > 400.0) {
      return std::unexpected(
          profile_error(member_path(where, "temperature_c"), "must be a number from -273.15 to 400"));
    }
    // Tenths of a kelvin, as the battery reports it.
    battery.temperature_dk = static_cast<std::uint32_t>(std::llround((c + 273.15) * 10.0));
  }
  MENDLY_TRY(auto estimate, optional_unsigned(entry, "estimated_time_s", where, 0xFFFFFFFF, Null::absent));
  if (estimate) battery.estimated_time_s = static_cast<std::uint32_t>(*estimate);
  return battery;
}

base::Result<void> read_batteries(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  // The earlier batteries are dropped, not added to. The order in the array then sets the paths
  // and tags.
  out.batteries.clear();
  for (std::size_t i = 0; i < section.size(); ++i) {
    MENDLY_TRY(auto battery, read_battery(section[i], fmt::format("{}[{}]", where, i)));
    out.batteries.push_back(battery);
  }
  return {};
}

constexpr ProfileSection kPowerSections[] = {{"power", &read_power}, {"batteries", &read_batteries}};

// What the powercfg.exe stand-in reads when it is started: state/powercfg.json.
json battery_report_json(const SimBatteryReport& report) {
  // Created as an array so that a report without usage is written as [] and not as null.
  json usage = json::array();
  for (const SimUsageEntry& entry : report.usage) {
    usage.push_back({{"type", entry.type},
                     {"hours_ago", entry.hours_ago},
                     {"duration_s", entry.duration_s},
                     {"on_battery", entry.on_battery},
                     {"discharge_mwh", entry.discharge_mwh},
                     {"full_charge_mwh", entry.full_charge_mwh}});
  }
  // The behaviour is written as its word, by using the enum value as an index into the table.
  return {{"behaviour", kReportBehaviours[static_cast<std::size_t>(report.behaviour)]}, {"usage", usage}};
}

}  // namespace

// The span points to a table with static lifetime, so it stays valid for the whole run.
std::span<const ProfileSection> sim_power_sections() {
  return kPowerSections;
}

// Writes a temporary file beside the target and renames it over the old one, so a reader that
// starts meanwhile finds the old report or the new one, not a partly written one.
base::Result<void> write_sim_battery_report(const std::filesystem::path& state_folder,
                                            const SimBatteryReport& report) {
  const auto file = state_folder / std::string(kSimPowercfgState);
  auto temp = file;
  // Added to the full name, as in "powercfg.json.tmp". Being in the same folder keeps the rename
  // within one file system.
  temp += ".tmp";
  {
    // The inner scope closes the stream, and so writes out its buffer, before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << battery_report_json(report).dump();
    if (!out) return std::unexpected(sim_setup_error("writing the battery report's state", temp.string()));
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) return std::unexpected(sim_setup_error("writing the battery report's state", ec.message()));
  return {};
}

// The report's state file is written first, and no port is made if that fails. The port copies the
// power state and batteries but shares the controls with the PC.
base::Result<std::shared_ptr<Power>> make_sim_power(SimBuild& build) {
  MENDLY_TRY_VOID(write_sim_battery_report(build.state_folder, build.profile.power.battery_report));
  return std::make_shared<SimPowerPort>(build.profile.power, build.profile.batteries, build.controls);
}

}  // namespace mendly::platform::sim

#pragma once
// A simulated Windows PC as data: what a profile file (sim/profiles/*.json) says, or what a test
// builds with SimPcBuilder. SimPc turns it into the PC's starting state; later changes live in
// the PC's state folder, not here.
//
// Profile file, one JSON object; every section is optional and has defaults:
//   "format": 1
//   "computer":  {"netbios_name", "dns_host_name", "dns_domain"}
//   "user":      {"name", "full_name", "profile"}           profile: Windows path of the profile;
//                full_name: the account's full name (NetUserGetInfo level 10), "" for none
//   "windows_folder": "C:\\Windows"
//   "known_folders": {"<known folder name>": "C:\\..." | null}  null: the folder is unknown
//   "environment":   {"NAME": "value" | null}                 on top of the derived variables
//   "ui_languages":  ["de-DE", "en-US"]
//   "program_icon":  true   the programs' files carry their application icon (id 32512), a disc
//                    in Mendly's green at any size asked for; without it they carry no icons
//   "memory":        {"installed_kib": 16777216, "total_bytes", "available_bytes",
//                     "commit_limit_bytes", "commit_available_bytes",
//                     "page_files": [{"name", "total_pages", "in_use_pages", "peak_pages"}]}
//                     without the byte counts: installed memory (else 8 GiB), half of it free,
//                     no page file
//   "system":        {"page_size": 4096, "uptime_ms", "active_processors"}
//   "volumes":       [{"root": "C:\\", "type": "fixed", "label", "total_bytes", "free_bytes",
//                      "total_free_bytes", "media": true, "disk": 0}]
//                     type: removable, fixed, remote, cdrom, ramdisk, unknown; media false: a
//                     drive without its medium (an empty card reader); disk: the number of the
//                     disk it lies on, null for a volume over several disks. Without "volumes":
//                     one fixed C:\ of 128 GiB with 64 GiB free on disk 0.
//   "disks":         [{"number", "bus", "vendor", "product", "temperature_c", "health",
//                      "operational_states", "nvme": {"critical_warning", "temperature_k",
//                      "percentage_used", "media_errors"}, "predicts_failure"}]
//                     bus: nvme, sata, ata, scsi, usb, sd, raid, unknown (absent: the device
//                     property is not answered); health: unknown, unhealthy, warning, healthy
//                     (absent: no management status); operational_states: none, unknown, ok,
//                     predicting_failure, in_service, hardware_error, not_usable,
//                     transient_error, missing; predicts_failure: true or false (absent: the
//                     control is not supported). Without "disks": disk 0 answering nothing.
//   "power":         {"ac_line": "online" | "offline" | "unknown", "battery_flag", "percent",
//                     "life_time_s", "full_life_time_s",   percent and times: null for unknown
//                     "execution_state": ["system_required", "display_required",
//                     "away_mode_required"] (null: Windows does not say), "lcd": {"ac", "dc"}
//                     (the panel's levels; absent or null: no built-in panel),
//                     "battery_report": {"behaviour": "writes" | "hangs" | "fails" |
//                     "no_recent_usage", "usage": [{"type", "hours_ago", "duration_s",
//                     "on_battery", "discharge_mwh", "full_charge_mwh"}]}}  what the powercfg.exe
//                     stand-in does; it writes the entries of the /duration window
//                     Without it: on mains power, no system battery (flag 128).
//   "batteries":     [{"capabilities": ["system_battery", "capacity_relative", "short_term"],
//                      "designed_capacity", "full_charged_capacity", "cycle_count",
//                      "power_state": ["on_line", "discharging", "charging", "critical"],
//                      "capacity", "rate", "temperature_c", "estimated_time_s"}]
//                     capacities in mWh (relative units with capacity_relative), rate in mW
//                     (negative while discharging); capacity, rate, temperature_c and
//                     estimated_time_s absent or null: Windows does not give them.
//   "audio":         {"join_fails", "enumerator_fails", "render_endpoints": [{"id", "name",
//                     "state": "active" | "disabled" | "not_present" | "unplugged", "enumerator",
//                     "jack_subtype", "form_factor", "activate_fails", "sessions_fail",
//                     "sessions": [{"pid", "state": "inactive" | "active" | "expired",
//                     "system_sounds", "volume": 0.0 to 1.0 | null, "muted"}]}],
//                     "capture_endpoints": [the same], "render_listing_fails",
//                     "capture_listing_fails",
//                     "default_output", "default_input": {"endpoint", "communications",
//                     "percent", "muted", "activate_fails", "set_fails"}}
//                     playback and recording endpoints (id absent: one made from the flow and
//                     the place in the list; state absent: active; a session's volume absent: 1,
//                     null: unreadable); the console defaults with their volumes (absent: no
//                     default endpoint): endpoint is the listed endpoint's id, communications
//                     the id of the communications default (absent: the console default);
//                     a sound file plays for its WAV length, at most 2 s
//   "smbios":        {"version": "3.4", "bios": {...}, "system": {...}, "baseboard": {...},
//                     "chassis": {...}}  or  {"raw_hex": "..."}  (the whole RawSMBIOSData)
//   "registry":      [{"key": "HKLM\\SOFTWARE\\...", "values": [{"name", "type", "data"}]}]
//                     type: sz, expand_sz, multi_sz, dword, qword, binary, none; data: a string,
//                     an array of strings, a number or hex text; "hex" in place of "data" gives
//                     the stored bytes exactly (say, a string without its terminating NUL).
//   "credentials":   [{"target", "user", "secret"}]        secret: text, stored as UTF-16LE
//   "services":      [{"name", "display_name", "binary_path", "start_type", "description"}]
//                     registered services, all stopped; start_type: 2 automatic, 3 on demand
//                     "state": "running" | "stopped" for a service that runs inside a process
//                     of Windows' own (the Print Spooler), with no program of its own here
//   "spooler":       {"printers": [{"name", "port", "driver", "status", "attributes", "server",
//                      "job_count", "jobs": [{"id", "status", "pages", "submitted_minutes_ago"
//                      | "submitted": "2026-12-17T08:30:00Z"}]}], "default": "name",
//                     "enum_error", "jobs_error"}   server: the sharing computer of a printer
//                     connection; job_count: cJobs when it differs from the jobs listed;
//                     enum_error / jobs_error: the Windows error EnumPrintersW / EnumJobsW give
//   "devices":       [{"id", "friendly_name", "location", "container_id", "class", "driver",
//                      "device_desc", "compatible_ids": ["..."], "present",
//                      "properties": [{"key": "pnpx_model_name", "strings": ["..."]}]}]
//                     key: pnpx_global_identity, pnpx_id, pnpx_manufacturer, pnpx_model_name,
//                     pnpx_ip_address, pnpx_service_address, bus_reported_device_desc; "string"
//                     in place of "strings" gives a single string; "driver": its driver key
//                     "class": "{GUID}" the setup class, "parent": "<instance id>", "present": false,
//                     "problem": the CM_PROB_* number of a present device (0: it works)
//   "power_settings": {"lid": "open" | "closed" | "absent", "capabilities_fail", "register_fails",
//                     "silent", "repeat_ms", "console_display": 0 | 1 | 2 | null}  the lid switch's
//                     and the console display's notifications; without it no lid
//   "bluetooth":     {"endpoints": [{"id", "le", "paired", "connected", "container", "cod_major",
//                      "cod_minor", "appearance"}], "nodes": [{"container", "battery", "vendor_id",
//                      "class_of_device", "hardware_ids": ["..."]}], "classic_fails", "le_fails",
//                     "nodes_fail"}  paired endpoints of the classic (le false) and LE selectors,
//                     and the device nodes of their containers
//   "packages":      {"installed": [{"family", "full_name", "install_path", "manifest"}],
//                     "resource_strings": {"@{full name?ms-resource://...}": "text"}}
//                     the manifest text is written as <install_path>\AppxManifest.xml
//   "adapters":      [{"status": "up" | "down", "addresses": ["192.168.1.23/24", "fe80::1/64"],
//                      "index", "ipv6_index", "type": 6 | 71 | ..., "name": "{GUID}",
//                      "dns": ["192.168.1.1", "fec0:0:0:ffff::1"]}]
//   "routing":       {"ipv4_interface": 12, "ipv6_interface": 12, "connectivity": "internet"}
//                     the interfaces GetBestInterfaceEx names for an address on the internet
//                     (absent: no route); connectivity: unknown, none, local, internet,
//                     constrained, hidden, or "error" for a hint call that fails
//   "wlan":          {"service": true, "location": true, "interfaces": [{"guid": "{...}",
//                      "state": "connected" | "disconnected", "rssi": -78, "channel": 6,
//                      "connection": {"profile", "bssid": "aa:bb:cc:dd:ee:ff", "rx_kbps",
//                      "tx_kbps"}, "profiles": [{"name", "ssid", "managed", "joins", "auth",
//                      "cipher", "security"}], "connect_checks": 2, "scan": "complete" | "fail"
//                      | "silent", "scan_ms": 20, "scan_notifications": 1, "radio": "on" |
//                      "software_off" | "hardware_off", "radio_query_fails"}],
//                     "access_points": [{"ssid", "bssid", "rssi", "frequency_khz"}]}
//                     service false: no WLAN handle opens; location false: the connection,
//                     access-point and network lists answer 5; a connected interface without
//                     "connection" answers no connection; a connect completes after
//                     connect_checks connection queries; the adapter named by an interface's
//                     GUID has its IPv4 addresses only while that interface is connected;
//                     deleted profiles and the network joined last stay in the state folder
//   "radios":        {"devices": [{"kind": "wifi" | "bluetooth" | "mobile_broadband" | "fm" |
//                      "other", "state": "on" | "off" | "disabled" | "unknown", "answer":
//                      "allowed" | "denied_by_user" | "denied_by_system" | "unspecified",
//                      "error"}], "access": "allowed" | ..., "error", "access_error"}
//                     the Windows Runtime's radios: answer is what switching the radio gives
//                     (anything but allowed leaves it as it is; a disabled radio stays
//                     disabled); a radio's error fails reading and switching it, the section's
//                     error the listing, access_error the access request. Without it: no radio.
//                     The n-th Wi-Fi radio is the radio of the "wlan" section's n-th interface:
//                     its state replaces the interface's "radio", and switching it off drops
//                     that interface's network (on again joins it again).
//   "net":           {"hosts": {"name": ["192.168.1.40"] | {"addresses": [...], "delay_ms"}},
//                     "peers": [{"address", "port", "answer": "listen" | "refuse" | "silence"}]}
//                     (also "reply" with "reply": the bytes a device's web service sends back
//                     to each request it reads whole, then closing)
//                     the resolver knows only "hosts" (a name with delay_ms answers that much
//                     later); a connect reaches only a peer: a loopback
//                     listener that accepts and closes, a loopback port nobody listens on, or
//                     a wait until the caller's limit. Any other address is refused.
//   "processes":     [{"pid", "parent", "name", "session", "path", "path_access", "device_path",
//                      "started_s", "cpu_s", "cpu_rate", "private_bytes", "app_model_id", "own",
//                      "windows": [{"title", "visible", "owned", "tool", "foreground",
//                                   "core_window_pid", "rect": [left, top, width, height],
//                                   "topmost", "transparent", "cloaked", "capture_excluded"}],
//                      "on_close": "end" | "ask" | "hide", "close_delay_ms"}]
//                     the kernel's process table (pid 0 is added); path: the Win32 image path;
//                     path_access: full (default), device_only (only the kernel's device path
//                     reads), none; cpu_rate: processors kept busy; own: this program's process;
//                     "open_files": ["C:\\..."] files (or every file of a folder) it holds open
//                     while it runs, which an exclusive open then cannot take
//   "files":         [{"path", "folder": true, "size", "written_days_ago", "created_days_ago",
//                      "attributes": ["read_only", "hidden", "system", "offline",
//                                     "recall_on_open", "recall_on_data_access"],
//                      "placeholder": true, "link": "C:\\...", "text": "the file's bytes"}]
//                     real files and folders made under the sim root when the PC is first set up
//                     (parents made as needed); size: bytes of a sparse file; days may be
//                     fractional; placeholder: a cloud file's reparse point (tag 0x9000001A);
//                     link: a symbolic link to that path of the PC (a junction to a folder)
//   "recycle_bin":   {"bytes", "items"} | {"error": 5}   the totals of all drives' Recycle Bins;
//                     without it an empty bin
//   "version_info":  [{"path", "translations": ["040904b0"], "strings": {"040904b0":
//                      {"FileDescription": "..."}}}]  an executable's version resource
//   "process_table": {"mismatch_first": true}  every snapshot's first call answers a length mismatch
//   "notifications": {"app.mendly.desktop": "enabled"}  the notification setting per app user
//                     model id: enabled, disabled_for_application, disabled_for_user,
//                     disabled_by_group_policy, disabled_by_manifest, or unreadable; an id not
//                     listed is unreadable too (see sim_toasts.h)
//   "displays":      [{"rect": [left, top, width, height], "dpi": 96, "primary": true,
//                      "targets": [target...], "scale_steps": [minimum, current, maximum],
//                      "modes": [[width, height, hz]...], "source_name_fails"}]
//                     physical pixels; without it one 1920 x 1080 display at 96 DPI. target:
//                     {"technology": 5, "name", "native": [width, height], "refresh": [numerator,
//                     denominator], "rotation": 1, "color2": word, "color_mode", "color": word,
//                     "available": true} (see SimDisplayTarget)
//   "display_config": {"idle_targets": [target...], "insufficient_buffer", "sizes_fail",
//                     "query_fails", "topology": 4, "database_fails"}
//   "settings_app":  {"open_delay_ms", "ui_automation": true, "page", "side_pane": [element...],
//                     "pages": {"network-wifi": [element...]}}
//                     the Settings app: its frame window is the first window whose CoreWindow
//                     child belongs to ...\ImmersiveControlPanel\SystemSettings.exe; opening
//                     "ms-settings:<page>" shows it on top at that page after open_delay_ms.
//                     Each page's elements follow the side pane's (as Windows 11 shows the
//                     account in every page's pane). element: {"name", "value", "help",
//                     "rect": [left, top, width, height] from the window's corner, "password",
//                     "focused", "children": [element...]}; ui_automation false: no client;
//                     page: the page a frame window shown from the start shows
// Windows paths in a profile must be drive-absolute and stay inside their drive. A member the
// reader does not know is refused with its path ("user.nmae"), so a misspelling never loads as if
// the member were absent. Each top-level member is read by the backend of the port that owns it.
// HKLM\HARDWARE\DESCRIPTION\System\BIOS is derived from "smbios" (as Windows fills it from the
// firmware table); a profile with both is refused.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mendly/base/expected.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/registry.h"
#include "mendly/platform/toasts.h"

namespace mendly::platform::sim {

struct SimRegistryValue {
  std::string name;
  ValueType type = ValueType::sz;
  std::vector<std::uint8_t> data;  // as Windows stores it: strings in UTF-16LE with their NULs
};

struct SimRegistryKey {
  Hive hive = Hive::local_machine;
  std::string path;  // below the hive, backslash-separated
  std::vector<SimRegistryValue> values;
};

struct SmbiosBios {
  std::string vendor, version, release_date;
  std::uint8_t major_release = 0, minor_release = 0;
};
struct SmbiosSystem {
  std::string manufacturer, product, version, serial, sku, family;
  std::string uuid;  // 8-4-4-4-12 hexadecimal text, or empty for "not present"
};
struct SmbiosBaseboard {
  std::string manufacturer, product, version, serial, asset_tag;
};
struct SmbiosChassis {
  std::string manufacturer, version, serial, asset_tag;
  std::uint8_t type = 0x0A;  // notebook
};
struct SmbiosProfile {
  std::uint8_t major = 3, minor = 4;
  std::optional<SmbiosBios> bios;
  std::optional<SmbiosSystem> system;
  std::optional<SmbiosBaseboard> baseboard;
  std::optional<SmbiosChassis> chassis;
  // When set, the firmware table is exactly these bytes (header included) and the fields above
  // are not used: fixtures for malformed tables.
  std::optional<std::vector<std::uint8_t>> raw;
};

struct SimCredential {
  std::string target, user, secret;
};

struct SimPageFile {
  std::string name;  // as the kernel names it: \??\C:\pagefile.sys
  std::uint32_t total_pages = 0, in_use_pages = 0, peak_pages = 0;
};

// Byte counts not given come from the installed memory (see make_sim_system_info).
struct SimMemory {
  std::optional<std::uint64_t> total_bytes, available_bytes, commit_limit_bytes, commit_available_bytes;
  std::vector<SimPageFile> page_files;
};

struct SimSystem {
  std::uint32_t page_size = 4096;
  std::uint64_t uptime_ms = 3'600'000;
  std::uint32_t active_processors = 4;
};

struct SimVolume {
  std::string root = "C:\\";
  std::uint32_t type = 3;  // GetDriveTypeW's number
  bool media = true;
  std::string label;
  std::uint64_t total_bytes = 0, free_bytes = 0;
  std::optional<std::uint64_t> total_free_bytes;  // absent: free_bytes
  std::optional<std::uint32_t> disk;              // absent: the volume spans several disks
};

struct SimNvmeHealth {
  std::uint8_t critical_warning = 0;
  std::uint16_t temperature_k = 0;
  std::uint8_t percentage_used = 0;
  std::uint64_t media_errors = 0;
};

struct SimDisk {
  std::uint32_t number = 0;
  std::optional<std::uint32_t> bus_type;  // STORAGE_BUS_TYPE; absent: no device property
  std::string vendor, product;
  std::optional<std::int16_t> temperature_c;  // absent: no temperature property
  std::optional<std::uint32_t> health;        // absent: no management status
  std::vector<std::uint32_t> operational_states;
  std::optional<SimNvmeHealth> nvme;     // absent: no NVMe health log
  std::optional<bool> predicts_failure;  // absent: the control is not supported
};

// The built-in panel's brightness levels in percent, as its driver answers them (up to 255).
struct SimLcd {
  std::uint8_t ac = 100, dc = 100;
};

// One usage period of Windows' battery report, dated back from the moment the report is made.
struct SimUsageEntry {
  std::string type = "Active";  // EntryType: Active, Suspend, ConnectedStandby, ...
  double hours_ago = 0;         // its start
  std::uint64_t duration_s = 0;
  bool on_battery = true;
  std::int64_t discharge_mwh = 0;
  std::int64_t full_charge_mwh = 0;
};

// What powercfg.exe /batteryreport does: writes the report, hangs, fails (exit code 1), or writes a
// report without its recent-usage section.
enum class SimReportBehaviour { writes, hangs, fails, no_recent_usage };

struct SimBatteryReport {
  SimReportBehaviour behaviour = SimReportBehaviour::writes;
  std::vector<SimUsageEntry> usage;
};

struct SimPower {
  std::uint8_t ac_line = 1;
  std::uint8_t battery_flag = 128;
  std::uint8_t percent = 255;
  std::uint32_t life_time_s = 0xFFFFFFFF;
  std::uint32_t full_life_time_s = 0xFFFFFFFF;
  std::optional<std::uint32_t> execution_state = 0;  // nullopt: CallNtPowerInformation fails
  std::optional<SimLcd> lcd;                         // nullopt: no built-in panel
  SimBatteryReport battery_report;
};

// A sound session on a playback endpoint.
struct SimAudioSession {
  std::uint32_t pid = 0;
  std::uint32_t state = 1;  // 0 inactive, 1 active, 2 expired
  bool system_sounds = false;
  std::optional<float> volume = 1.0F;  // nullopt: it cannot be read
  bool muted = false;
};

struct SimAudioEndpoint {
  std::string id;  // empty: made from the flow and the place in the list
  std::string name;
  std::uint32_t state = 1;  // DEVICE_STATE_*: 1 active, 2 disabled, 4 not present, 8 unplugged
  std::string enumerator;   // empty: the property is not set
  std::optional<std::string> jack_subtype;
  std::optional<std::uint32_t> form_factor;
  bool activate_fails = false;  // the session manager cannot be had
  bool sessions_fail = false;   // its session list cannot be read
  std::vector<SimAudioSession> sessions;
};

// The volume of a default (console) endpoint: the scalar is percent / 100.
struct SimEndpointVolume {
  std::uint32_t percent = 50;
  bool muted = false;
  bool activate_fails = false;                // IAudioEndpointVolume cannot be had
  bool set_fails = false;                     // Windows refuses every change
  std::optional<float> scalar;                // what the driver answers instead of percent / 100 (say, NaN)
  std::string endpoint;                       // the listed endpoint that is the default; empty: none listed
  std::optional<std::string> communications;  // the communications default's id; none: this one
};

struct SimAudio {
  bool join_fails = false;        // CoIncrementMTAUsage fails
  bool enumerator_fails = false;  // no device enumerator
  bool render_listing_fails = false;
  bool capture_listing_fails = false;
  std::vector<SimAudioEndpoint> render_endpoints;
  std::vector<SimAudioEndpoint> capture_endpoints;
  // None: Windows has no default endpoint of that flow.
  std::optional<SimEndpointVolume> default_output;
  std::optional<SimEndpointVolume> default_input;
};

struct SimBattery {
  std::uint32_t capabilities = 0x80000000;  // BATTERY_SYSTEM_BATTERY
  std::uint32_t designed_capacity = 0, full_charged_capacity = 0, cycle_count = 0;
  std::uint32_t power_state = 0;
  std::uint32_t capacity = 0xFFFFFFFF;
  std::int32_t rate = static_cast<std::int32_t>(0x80000000);
  std::optional<std::uint32_t> temperature_dk;  // tenths of a kelvin
  std::optional<std::uint32_t> estimated_time_s;
};

struct SimService {
  std::string name;
  std::string display_name;
  std::string binary_path;  // the command line the SCM starts
  std::uint32_t start_type = 3;
  std::optional<std::string> description;
  std::optional<std::uint32_t> state;  // SERVICE_RUNNING or SERVICE_STOPPED without a program
};

struct SimPrintJob {
  std::uint32_t id = 0;
  std::uint32_t status = 0;
  std::uint32_t pages = 0;
  std::optional<std::int64_t> submitted_minutes_ago;  // before the PC was opened
  std::optional<std::int64_t> submitted_unix_s;       // a fixed moment; neither: year 0
};

struct SimPrinter {
  std::string name;
  std::string port;
  std::string driver;
  std::uint32_t status = 0;
  std::uint32_t attributes = 0;
  std::string server;                      // a printer connection's computer
  std::optional<std::uint32_t> job_count;  // cJobs; absent: the jobs listed
  std::vector<SimPrintJob> jobs;
};

struct SimSpooler {
  std::vector<SimPrinter> printers;
  std::optional<std::string> default_printer;
  std::uint32_t enum_error = 0;
  std::uint32_t jobs_error = 0;
};

struct SimDeviceProperty {
  std::string fmtid;
  std::uint32_t pid = 0;
  std::vector<std::string> strings;
  bool list = true;  // DEVPROP_TYPE_STRING_LIST, else DEVPROP_TYPE_STRING
};

// A device interface a node registers: its braced interface-class GUID, and whether it is
// enabled (listed for present devices) or only registered.
struct SimDeviceInterface {
  std::string interface_class;
  bool enabled = true;
};

struct SimDeviceNode {
  std::string id;
  std::optional<std::string> friendly_name, location, container_id;
  std::vector<SimDeviceProperty> properties;
  std::optional<std::string> setup_class;  // its setup class GUID in braces (CM_DRP_CLASSGUID)
  std::optional<std::string> driver;       // its driver key (CM_DRP_DRIVER)
  std::optional<std::string> parent;       // the parent's instance id
  std::optional<std::string> enumerator;   // else the instance id up to its first "\"
  bool present = true;
  std::uint32_t problem_code = 0;
  bool in_machine_container = false;
  std::optional<std::string> device_desc;
  std::vector<std::string> compatible_ids;
  std::optional<double> removed_days_ago;  // last removal, before the property is read
  std::vector<SimDeviceInterface> interfaces;
};

enum class SimLid { absent, open, closed };

// The power manager's notifications: silent, a registration that never reports; repeat_ms, the
// lid reported again every so often (0: once).
struct SimPowerSettings {
  SimLid lid = SimLid::absent;
  bool capabilities_fail = false;
  bool register_fails = false;
  bool silent = false;
  std::uint32_t repeat_ms = 0;
  // GUID_CONSOLE_DISPLAY_STATE's report: 0 off, 1 on, 2 dimmed; none: never reported.
  std::optional<std::uint32_t> console_display = 1;
};

// A paired association endpoint of the Windows Runtime's Bluetooth selectors.
struct SimBluetoothEndpoint {
  std::string id;
  bool le = false;                       // of the LE selector, else the classic one
  std::optional<bool> paired = true;     // System.Devices.Aep.IsPaired; none: not given
  bool connected = false;
  std::optional<std::string> container;  // System.Devices.Aep.ContainerId, a GUID in braces
  std::optional<std::uint32_t> cod_major, cod_minor, appearance;
};

// A device node behind a paired device's container.
struct SimBluetoothNode {
  std::string container;  // System.Devices.ContainerId, a GUID in braces
  std::optional<std::uint32_t> battery, vendor_id, class_of_device;
  std::vector<std::string> hardware_ids;
};

struct SimBluetooth {
  std::vector<SimBluetoothEndpoint> endpoints;
  std::vector<SimBluetoothNode> nodes;
  bool classic_fails = false, le_fails = false, nodes_fail = false;
};

struct SimAdapter {
  std::uint32_t oper_status = 1;       // IfOperStatusUp
  std::vector<std::string> addresses;  // "address/prefix"
  std::uint32_t if_index = 0, ipv6_if_index = 0;
  std::uint32_t if_type = 6;  // IF_TYPE_ETHERNET_CSMACD
  std::string name;           // AdapterName, the interface's GUID text
  std::vector<std::string> dns_servers;
};

struct SimRouting {
  std::optional<std::uint32_t> ipv4_interface, ipv6_interface;
  std::optional<std::uint32_t> connectivity_level = 0;  // nullopt: the hint call fails
};

// A saved WLAN profile of one interface.
struct SimWlanProfile {
  std::string name;
  std::string ssid;                   // the network name inside its XML
  bool managed = false;               // an administrator's: deleting it answers 5
  bool joins = true;                  // false: a connect to it is accepted but never completes
  std::uint32_t auth = 7, cipher = 4;  // DOT11_AUTH_ALGORITHM, DOT11_CIPHER_ALGORITHM
  bool security = true;
};

// One access point that every interface hears.
struct SimAccessPoint {
  std::string ssid;  // empty: a hidden network
  std::array<std::uint8_t, 6> bssid{};
  std::int32_t rssi = -60;
  std::uint32_t frequency_khz = 2'412'000;
};

enum class SimScanEnd { complete, fail, silent };
enum class SimWifiRadio { on, software_off, hardware_off };

struct SimWlanInterface {
  std::string guid;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  bool connected = false;
  std::optional<std::int32_t> rssi;  // nullopt: the query fails
  std::optional<std::uint32_t> channel;
  // The profile of the connection (connected interfaces); none: the connection query fails.
  std::optional<std::string> profile;
  std::optional<std::array<std::uint8_t, 6>> bssid;  // none: the strongest access point of its network
  std::uint32_t rx_kbps = 0, tx_kbps = 0;
  std::vector<SimWlanProfile> profiles;
  std::uint32_t connect_checks = 2;  // connection queries until a connect completes
  SimScanEnd scan = SimScanEnd::complete;
  std::uint32_t scan_ms = 20, scan_notifications = 1;
  SimWifiRadio radio = SimWifiRadio::on;
  bool radio_query_fails = false;
};

struct SimWlan {
  bool service = true;
  bool location = true;  // false: desktop apps may not use the location
  std::vector<SimWlanInterface> interfaces;
  std::vector<SimAccessPoint> access_points;
};

struct SimRadio {
  std::int32_t kind = 1;               // RadioKind: 1 Wi-Fi, 3 Bluetooth
  std::int32_t state = 1;              // RadioState: 1 on, 2 off, 3 disabled
  std::int32_t answer = 1;             // RadioAccessStatus SetStateAsync gives: 1 allowed
  std::optional<std::uint32_t> error;  // reading and switching it fail with this code
};

struct SimRadios {
  std::vector<SimRadio> devices;
  std::int32_t access = 1;                    // RadioAccessStatus RequestAccessAsync gives
  std::optional<std::uint32_t> error;         // GetRadiosAsync fails with this code
  std::optional<std::uint32_t> access_error;  // RequestAccessAsync fails with this code
};

struct SimPackage {
  std::string family, full_name, install_path;
  std::optional<std::string> manifest;
};

// listen: accept and close; refuse; silence: the connect's limit runs out; forward: a loopback
// port of a listener the test runs itself; ipp: a real IPP printer (ippeveprinter), started on
// the first connect that reaches it and ended with the PC.
enum class SimPeerAnswer { listen, refuse, silence, forward, ipp, reply };

struct SimIppMarker {
  std::string name, type, color;
  std::int32_t level = 0, low = 15, high = 90;
};

struct SimIppPrinter {
  std::string name;
  std::vector<SimIppMarker> markers;
};

struct SimPeer {
  std::string address;  // a literal IPv4 or IPv6 address
  std::uint16_t port = 0;
  SimPeerAnswer answer = SimPeerAnswer::listen;
  std::uint16_t forward_port = 0;  // forward only
  SimIppPrinter ipp;               // ipp only
  std::string reply;               // reply only: the bytes sent back to each request
};

struct SimNetwork {
  std::vector<std::pair<std::string, std::vector<std::string>>> hosts;
  std::map<std::string, std::uint32_t> host_delays_ms;  // by the name as the profile spells it
  std::vector<SimPeer> peers;
};

// One service a device on the PC's link announces over DNS-SD, and how the DNS client's
// answers about it behave.
struct SimAnnouncement {
  std::string instance;                   // the instance's own name
  std::string type;                       // "_ipp._tcp"
  std::optional<std::string> full_name;   // none: instance (dots and backslashes escaped), type, ".local"
  std::string host;                       // empty: the resolve answer names no host
  std::uint16_t port = 0;
  std::optional<std::string> ipv4;        // a literal IPv4 address
  std::vector<std::pair<std::string, std::optional<std::string>>> txt;  // a null value: no value
  std::uint32_t browse_delay_ms = 0;      // after the browse started
  std::uint32_t resolve_delay_ms = 0;     // after the resolve started
  std::uint32_t browse_status = 0;        // not 0: the browse answer carries this status, no records
  std::uint32_t resolve_status = 0;       // not 0: the resolve answer carries this status, no instance
  bool resolve_silent = false;            // the resolve never answers
  bool resolve_start_fails = false;       // the resolve does not start
  std::uint32_t duplicates = 0;           // the browse answer comes this many more times
  bool after_cancel = false;              // its answers come even after the query was cancelled
};

struct SimDnsSd {
  std::vector<SimAnnouncement> announcements;
  std::vector<std::string> failing_browses;  // service types whose browse does not start
};

struct SimRect {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const SimRect&, const SimRect&) = default;
};

// A display target of the display configuration: a monitor connected to the PC.
struct SimDisplayTarget {
  std::uint32_t output_technology = 5;  // DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY (5 HDMI)
  std::optional<std::string> name;      // the friendly name; none: the request fails
  std::optional<std::array<std::uint32_t, 2>> native;  // preferred mode; none: the display's size
  std::uint32_t refresh_numerator = 60000, refresh_denominator = 1000;
  std::uint32_t rotation = 1;                        // DISPLAYCONFIG_ROTATION
  std::optional<std::uint32_t> color2;               // advanced colour 2's word; none: fails
  std::uint32_t color_mode = 0;                      // activeColorMode (2: HDR)
  std::optional<std::uint32_t> color;                // advanced colour's word; none: fails
  bool available = true;                             // targetAvailable
};

struct SimDisplayMode {
  std::uint32_t width = 0, height = 0, hz = 0;
};

struct SimDisplay {
  SimRect rect;
  std::uint32_t dpi = 96;
  bool primary = false;
  // The targets that show this source: one (a default HDMI monitor of the display's size) when
  // empty, two or more when duplicated.
  std::vector<SimDisplayTarget> targets;
  std::optional<std::array<std::int32_t, 3>> scale_steps;  // minimum, current, maximum; none: fails
  std::vector<SimDisplayMode> modes;  // EnumDisplaySettingsExW's; empty: the display's size at 60 Hz
  bool source_name_fails = false;
};

// The display configuration beyond the desktop's displays.
struct SimDisplayConfig {
  std::vector<SimDisplayTarget> idle_targets;  // connected, showing nothing
  std::uint32_t insufficient_buffer = 0;  // the first so many QDC_ALL_PATHS queries answer 122
  bool sizes_fail = false;
  bool query_fails = false;
  std::uint32_t topology = 4;  // QDC_DATABASE_CURRENT's DISPLAYCONFIG_TOPOLOGY_ID
  bool database_fails = false;
};

struct SimElement {
  std::optional<std::string> name, value, help;
  std::optional<SimRect> rect;  // from the window's top-left corner
  bool password = false;
  bool focused = false;
  std::vector<SimElement> children;
};

struct SimSettingsApp {
  std::uint32_t open_delay_ms = 0;
  bool ui_automation = true;
  std::string page;  // shown from the start
  std::vector<SimElement> side_pane;
  std::map<std::string, std::vector<SimElement>> pages;  // by the address after "ms-settings:"
};

struct SimWindow {
  std::string title;  // its length in UTF-16 units is GetWindowTextLengthW's answer
  bool visible = true;
  bool owned = false;  // owned by another window of its process
  bool tool = false;   // WS_EX_TOOLWINDOW
  bool foreground = false;
  std::optional<std::uint32_t> core_window_pid;  // a frame: its CoreWindow child's process
  std::optional<SimRect> rect;                   // none: not on the screen (zero size)
  bool topmost = false;                          // WS_EX_TOPMOST
  bool transparent = false;                      // WS_EX_TRANSPARENT
  bool cloaked = false;                          // DWMWA_CLOAKED
  bool capture_excluded = false;                 // WDA_EXCLUDEFROMCAPTURE
};

enum class SimPathAccess { full, device_only, none };
enum class SimCloseReaction { end, ask, hide };

struct SimProcess {
  std::uint32_t pid = 0, parent_pid = 0, session_id = 1;
  std::string name;
  std::optional<std::string> path;
  SimPathAccess path_access = SimPathAccess::full;
  std::optional<std::string> device_path;  // in place of the one the drive table gives
  std::uint64_t started_s = 0;             // after the PC started
  double cpu_s = 0;                        // used before the PC is opened
  double cpu_rate = 0;                     // processors kept busy
  std::uint64_t private_bytes = 0;
  std::optional<std::string> app_model_id;
  bool own = false;
  std::vector<SimWindow> windows;
  SimCloseReaction on_close = SimCloseReaction::end;
  std::uint32_t close_delay_ms = 100;
  // A window-less helper ends with the process that started it, or this long after it, as an
  // embedded web view lingers after its app has gone.
  std::uint32_t linger_ms = 0;
  // Files the process holds open while it runs (Windows paths; a folder holds every file in it),
  // so an exclusive open of one fails with a sharing violation, as a running browser's cache does.
  std::vector<std::string> open_files;
  // What NtQueryInformationProcess gives as its command line; none: the quoted path (or the name).
  // A program the shell starts again gets the quoted path and the parameters of that start.
  std::optional<std::string> command_line;
};

struct SimVersionResource {
  std::string path;
  // The fixed file version of the root block (VS_FIXEDFILEINFO), four numbers; none: no root block.
  std::optional<std::array<std::uint16_t, 4>> file_version;
  std::vector<std::uint32_t> translations;  // language in the low 16 bits, code page in the high
  std::map<std::string, std::map<std::string, std::string>> strings;  // block ("040904b0") to names
};

// One entry of "files": a real file, folder or link under the sim root, with what Linux does
// not keep (creation time, attribute bits, a placeholder's reparse tag) in the PC's records.
struct SimFile {
  std::string path;
  bool folder = false;
  std::uint64_t size = 0;
  double written_days_ago = 0;
  std::optional<double> created_days_ago;  // none: the same as written_days_ago
  std::uint32_t attributes = 0;            // FILE_ATTRIBUTE_* bits beyond directory
  bool placeholder = false;
  std::optional<std::string> link;  // a symbolic link (or junction) to this path of the PC
  std::optional<std::string> text;  // the file's bytes; none: `size` bytes of a sparse file
};

struct SimRecycleBin {
  std::int64_t bytes = 0, items = 0;
  std::optional<std::uint32_t> error;  // the query fails with this code
};

// The echoes of the PC, answered in turn (the list starts over after its last entry): each
// entry is a round trip in ms, or none for an echo that gets no reply. An empty list: every echo
// is lost.
struct SimIcmp {
  std::vector<std::optional<std::uint32_t>> round_trips_ms;
};

// The speed-test service the PC's speed test talks to: its base address, and a PEM file of
// roots (relative to the sim root) it trusts there besides the machine's own; empty: none.
struct SimSpeedService {
  std::string base = "https://127.0.0.1:47601";
  std::string ca_file;
};

struct SimProfile {
  std::string netbios_name = "DESKTOP-SIM";
  std::string dns_host_name = "desktop-sim";
  std::string dns_domain;
  std::string user_name = "user";
  std::string user_full_name;
  std::string user_profile;  // empty: C:\Users\<user_name>
  std::string windows_folder = "C:\\Windows";
  // Overrides of the folders derived from the user profile; nullopt: Windows does not know it.
  std::map<KnownFolder, std::optional<std::string>> known_folders;
  // Overrides of the derived variables (names without letter case); nullopt: not set at all.
  std::map<std::string, std::optional<std::string>> environment;
  // The raw multi-string Windows gives: names each ended by NUL, the list by one more NUL. An
  // empty text is an empty list.
  std::u16string ui_languages_raw;
  bool program_icon = false;
  std::optional<std::uint64_t> installed_memory_kib;
  SimMemory memory;
  SimSystem system;
  std::optional<std::vector<SimVolume>> volumes;  // nullopt: the default C:\ volume
  std::optional<std::vector<SimDisk>> disks;      // nullopt: disk 0 answering nothing
  SimPower power;
  std::vector<SimBattery> batteries;
  SimAudio audio;
  std::optional<SmbiosProfile> smbios;
  std::vector<SimRegistryKey> registry;
  std::vector<SimCredential> credentials;
  std::vector<SimService> services;
  SimSpooler spooler;
  std::vector<SimDeviceNode> devices;
  std::vector<SimPackage> packages;
  std::vector<std::pair<std::string, std::string>> resource_strings;
  std::vector<SimAdapter> adapters;
  SimRouting routing;
  SimWlan wlan;
  SimRadios radios;
  SimPowerSettings power_settings;
  SimBluetooth bluetooth;
  SimNetwork net;
  SimDnsSd dns_sd;
  SimIcmp icmp;
  SimSpeedService speed_service;
  std::vector<SimProcess> processes;
  bool process_mismatch_first = false;
  std::vector<SimVersionResource> version_resources;
  std::vector<SimFile> files;
  SimRecycleBin recycle_bin;
  // The notification setting Windows keeps per app user model id; nullopt: it cannot be read.
  // An id not listed cannot be read either (Windows knows no such app).
  std::map<std::string, std::optional<NotificationSetting>> notifications;
  std::vector<SimDisplay> displays;  // empty: one 1920 x 1080 display at 96 DPI
  SimSettingsApp settings_app;
  SimDisplayConfig display_config;
};

// Reads a profile document. Code "sim_profile_invalid" with the reason (and the member) for
// every problem; paths are checked here, so a profile that escapes its drive never loads.
[[nodiscard]] base::Result<SimProfile> parse_sim_profile(std::string_view text);
[[nodiscard]] base::Result<SimProfile> load_sim_profile(const std::filesystem::path& file);

// Checks a profile however it was made (file or builder): every Windows path drive-absolute and
// inside its drive (made canonical: C:\Users\ana), the user's name usable as a folder name.
[[nodiscard]] base::Result<void> check_sim_profile(SimProfile& profile);

// The raw multi-string for a list of language names.
std::u16string ui_languages_multi_string(const std::vector<std::string>& names);

}  // namespace mendly::platform::sim

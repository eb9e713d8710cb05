#pragma once
// The ports of the Windows facilities, declared once. Everything that holds or builds "every
// port" is generated from MENDLY_PLATFORM_PORTS: the members of Platform, the accessors of
// SimPc, the simulated PC's set-up in SimPc::open, and its profile reader, which takes each
// profile section to the backend that owns it.
//
// Adding a port:
//   1. its header here beside the others, include/mendly/platform/<port>.h, with the port's
//      contract (what callers rely on, which Win32 calls a Windows backend makes);
//   2. its simulated-PC backend, src/sim/sim_<port>.cpp, defining the two functions that
//      src/sim/sim_backend.h declares for every port:
//        make_sim_<member>(SimBuild&)   builds the port from the profile (and from the ports
//                                       listed above it, which are built first);
//        sim_<member>_sections()        the profile members it reads, each with its reader,
//                                       which refuses members it does not know;
//      the section's data goes in SimProfile (sim/sim_profile.h) and a setter in SimPcBuilder
//      if tests build it in code;
//   3. one line below: X(PortClass, member). The order is the build order.
//
// This header includes no port's header, and neither does platform.h: a file includes the
// header of each port it calls, so a new port costs only the files that use it. For the same
// reason a port header includes only the standard library and base's small headers (expected.h,
// os_error.h and the like), never nlohmann/json, Boost, OpenSSL, fmt or GTK; the build's include
// check fails when one does.

// X(port class, Platform member and SimPc accessor)
#define MENDLY_PLATFORM_PORTS(X)     \
  X(Environment, environment)        \
  X(KnownFolders, known_folders)     \
  X(Registry, registry)              \
  X(Identity, identity)              \
  X(Firmware, firmware)              \
  X(UiLanguages, ui_languages)       \
  X(Credentials, credentials)        \
  X(Processes, processes)            \
  X(NamedPipes, named_pipes)         \
  X(FilePaths, file_paths)           \
  X(Packages, packages)              \
  X(SystemInfo, system_info)         \
  X(Storage, storage)                \
  X(Power, power)                    \
  X(Audio, audio)                    \
  X(ProcessTable, process_table)     \
  X(DesktopWindows, desktop_windows) \
  X(Display, display)                \
  X(InputWatch, input_watch)         \
  X(Input, input)                    \
  X(ScreenCapture, capture)          \
  X(Clipboard, clipboard)            \
  X(UiAutomation, ui_automation)     \
  X(VersionInfo, version_info)       \
  X(ProgramIcons, program_icons)     \
  X(Services, services)              \
  X(Shell, shell)                    \
  X(FileSystem, file_system)         \
  X(RecycleBin, recycle_bin)         \
  X(TrustRoots, trust_roots)         \
  X(Spooler, spooler)                \
  X(Devices, devices)                \
  X(IpHelper, ip_helper)             \
  X(Wlan, wlan)                      \
  X(Radios, radios)                  \
  X(PowerSettings, power_settings)   \
  X(Bluetooth, bluetooth)            \
  X(Net, net)                        \
  X(Toasts, toasts)                  \
  X(Overlay, overlay)                \
  X(DnsSd, dns_sd)                   \
  X(Icmp, icmp)                      \
  X(SpeedService, speed_service)

namespace mendly::platform {
#define MENDLY_PLATFORM_DECLARE_PORT_(Type, member) class Type;
MENDLY_PLATFORM_PORTS(MENDLY_PLATFORM_DECLARE_PORT_)
#undef MENDLY_PLATFORM_DECLARE_PORT_
}  // namespace mendly::platform

#pragma once
// Known folders: where Windows keeps the user's and the machine's folders.
//
// What callers rely on: known_folder_path() gives the folder's Windows path (no trailing
// backslash), or nothing when Windows does not know the folder or reports it as an empty text;
// it never fails otherwise and keeps no state. The folder need not exist. windows_folder() is
// the shared Windows folder (C:\Windows); temp_folder() is the running program's temporary folder
// as Windows reports it, with its trailing backslash.
//
// Win32 backend: SHGetKnownFolderPath(id, 0 /*flags*/, nullptr /*token*/) + CoTaskMemFree;
// GetSystemWindowsDirectoryW; GetTempPathW.
#include <optional>
#include <string>
#include <string_view>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

// The KNOWNFOLDERID values the program asks for.
enum class KnownFolder {
  local_app_data,     // FOLDERID_LocalAppData   {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}
  roaming_app_data,   // FOLDERID_RoamingAppData {3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}
  program_data,       // FOLDERID_ProgramData    {62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}
  profile,            // FOLDERID_Profile        {5E6C858F-0E22-4760-9AFE-EA3317B67173}
  documents,          // FOLDERID_Documents      {FDD39AD0-238F-46AF-ADB4-6C85480369C7}
  pictures,           // FOLDERID_Pictures       {33E28130-4E1E-4676-835A-98395C3BC3BB}
  videos,             // FOLDERID_Videos         {18989B1D-99B5-455B-841C-AB7C74E4DDFC}
  music,              // FOLDERID_Music          {4BD8D571-6D19-48D3-BE97-422220080E43}
  downloads,          // FOLDERID_Downloads      {374DE290-123F-4565-9164-39C4925E467B}
  desktop,            // FOLDERID_Desktop        {B4BFCC3A-DB2C-424C-B029-7FE99A87C641}
  startup,            // FOLDERID_Startup        {B97D20BB-F46A-4C97-BA10-5E3608430854}
  common_startup,     // FOLDERID_CommonStartup  {82A5EA35-D9CD-47C5-9629-E15D2F714E6E}
  program_files,      // FOLDERID_ProgramFiles   {905E63B6-C1BF-494E-B29C-65B732D3D21A}
  program_files_x86,  // FOLDERID_ProgramFilesX86 {7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}
  windows,            // FOLDERID_Windows        {F38BF404-1D43-42F2-9305-67DE0B28FC23}
  system,             // FOLDERID_System         {1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}
};

// "local_app_data", ... : the names profiles use.
std::string_view known_folder_name(KnownFolder folder);
std::optional<KnownFolder> known_folder_from_name(std::string_view name);
inline constexpr KnownFolder kAllKnownFolders[] = {
    KnownFolder::local_app_data, KnownFolder::roaming_app_data,
    KnownFolder::program_data,   KnownFolder::profile,
    KnownFolder::documents,      KnownFolder::pictures,
    KnownFolder::videos,         KnownFolder::music,
    KnownFolder::downloads,      KnownFolder::desktop,
    KnownFolder::startup,        KnownFolder::common_startup,
    KnownFolder::program_files,  KnownFolder::program_files_x86,
    KnownFolder::windows,        KnownFolder::system,
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;

  [[nodiscard]] virtual std::optional<std::string> known_folder_path(KnownFolder folder) const = 0;
  [[nodiscard]] virtual OsResult<std::string> windows_folder() const = 0;
  [[nodiscard]] virtual OsResult<std::string> temp_folder() const = 0;
};

}  // namespace mendly::platform

#include "first_run.h"

#include <initializer_list>

#include "platform_names.h"
#include "update_script.h"

namespace shell {
namespace {

using lal_Update::BatchQuoted;
using lal_Update::ShellQuoted;

constexpr const char* kShortcutDescription =
    "QuessaThornvale - official site www.quessathornvale.com - published by Corvane";

// Free space in units of 1024^3 bytes, computed in this order so that the
// clusters are scaled down before the multiplications.
double FreeGigabytes(const seam::FreeSpace& s) {
  long double v = s.free_clusters;
  v = v / 1024 / 1024 / 1024 * s.bytes_per_sector * s.sectors_per_cluster;
  return static_cast<double>(v);
}

std::string Lines(std::initializer_list<std::string> lines, const char* line_end) {
  std::string out;
  for (const std::string& line : lines) out += line + line_end;
  return out;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string FileNameOf(const std::string& path) {
  std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FindInstallDrive(seam::System& system) {
  std::string best_root;
  double best_free = 0;
  for (const seam::Drive& drive : system.Drives()) {
    if (drive.kind == seam::DriveKind::CdRom || drive.kind == seam::DriveKind::Removable) continue;
    std::optional<seam::FreeSpace> space = system.DiskFreeSpace(drive.root);
    if (!space) continue;
    double free = FreeGigabytes(*space);
    // Strictly greater: ties keep the earlier drive, and a full drive never wins.
    if (free > best_free) {
      best_free = free;
      best_root = drive.root;
    }
  }
  return best_root;
}

std::string DeleteMeBatch(const std::string& exe_path) {
  const std::string target = BatchQuoted(exe_path);
  // A pause of about a second between tries (ping waits one second between
  // its two echoes; "timeout" refuses to run without a console input), and a
  // bounded number of tries for a file that can never be deleted.
  return Lines(
      {
          "set tries=0",
          ":try",
          "del " + target,
          "if not exist " + target + " goto done",
          "set /a tries+=1",
          "if %tries% geq " + std::to_string(kDeleteMeTries) + " goto done",
          "ping -n 2 127.0.0.1 >nul",
          "goto try",
          ":done",
          "del %0",
      },
      "\r\n");
}

std::string DeleteMeShell(const std::string& exe_path) {
  const std::string target = ShellQuoted(exe_path);
  return Lines(
      {
          "#!/bin/sh",
          "tries=0",
          "while :; do",
          "  rm -f -- " + target,
          "  [ -e " + target + " ] || break",
          "  tries=$((tries + 1))",
          "  [ $tries -ge " + std::to_string(kDeleteMeTries) + " ] && break",
          "  sleep 1",
          "done",
          "rm -f -- \"$0\"",
      },
      "\n");
}

void WriteDeleteMeScript(seam::System& system) {
  const std::string exe = system.ExecutablePath();
  const std::string script = FolderOf(exe) + kDeleteMeScriptName;
#ifdef _WIN32
  system.WriteNewFile(script, DeleteMeBatch(exe));
#else
  system.WriteNewFile(script, DeleteMeShell(exe));
#endif
  system.StartScriptHidden(script);  // a failure to start leaves the download behind, unreported
}

bool FirstRunInstall(seam::System& system) {
  const std::string folder = FindInstallDrive(system) + kPathSeparator + kInstallFolderName;
  system.MakeDirectory(folder);
  if (!system.DirectoryExists(folder)) return false;
  const std::string installed = folder + kPathSeparator + kExpectedExeName;
  if (!system.CopyFileReplacing(system.ExecutablePath(), installed)) return false;

  seam::ShellLink link;
  link.target = installed;
  link.working_folder = folder + kPathSeparator;
  link.description = kShortcutDescription;
  link.icon_path = installed;
  link.icon_index = 0;
  system.SaveShellLink(link, system.DesktopFolder() + kPathSeparator + kShortcutFileName);

  WriteDeleteMeScript(system);
  // This process holds no single-instance mutex, so the copy starts normally.
  system.StartProgram(installed);
  system.NotifyAssociationsChanged();
  system.ExitProcess(0);
  return true;
}

}  // namespace shell

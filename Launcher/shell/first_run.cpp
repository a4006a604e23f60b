#include "first_run.h"

#include "installation/clean_up_script.h"
#include "installation/install_paths.h"
#include "seam/system_names.h"

namespace shell {
namespace {

using installation::FolderOf;
using seam::kPathSeparator;

constexpr const char* kShortcutDescription =
    "QuessaThornvale - official site www.quessathornvale.com - published by Corvane";

// Free space in units of 1024^3 bytes, computed in this order so that the
// clusters are scaled down before the multiplications.
double FreeGigabytes(const seam::FreeSpace& s) {
  long double v = s.free_clusters;
  v = v / 1024 / 1024 / 1024 * s.bytes_per_sector * s.sectors_per_cluster;
  return static_cast<double>(v);
}

}  // namespace

std::string FindInstallDrive(seam::System& system) {
  std::string best_root;
  double best_free = 0;
  for (const seam::Drive& drive : system.Drives()) {
    // Only a fixed drive whose file system keeps permissions can hold a
    // folder of the player's alone: not a removable, network or RAM drive,
    // nor a FAT one.
    if (drive.kind != seam::DriveKind::Fixed || !drive.keeps_permissions) continue;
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

void WriteDeleteMeScript(seam::System& system, seam::Process& process) {
  const std::string exe = process.ExecutablePath();
  const std::string script = FolderOf(exe) + seam::kCleanUpScriptName;
  system.WriteNewFile(script, installation::CleanUpScript(exe));
  process.StartScriptHidden(script);  // a failure to start leaves the download behind, unreported
}

bool FirstRunInstall(seam::System& system, seam::Process& process) {
  const std::string folder = FindInstallDrive(system) + kPathSeparator + kInstallFolderName;
  // The folder is the player's alone: whoever could write to it could
  // replace the program that every later start runs. A folder of another
  // account is not used, nor a link or junction under its name (another
  // account could have made it beforehand, pointing anywhere).
  const seam::FolderFacts facts = system.InspectFolder(folder);
  if (facts.exists && (facts.link || !facts.own)) return false;
  if (!system.MakePrivateDirectory(folder) || !system.DirectoryExists(folder)) return false;
  const std::string installed = folder + kPathSeparator + seam::kExecutableName;
  if (!system.CopyFileReplacing(process.ExecutablePath(), installed)) return false;

  seam::ShellLink link;
  link.target = installed;
  link.working_folder = folder + kPathSeparator;
  link.description = kShortcutDescription;
  link.icon_path = installed;
  link.icon_index = 0;
  // Minimal desktops often have no desktop folder at all: the shortcut is
  // then skipped, and only the shortcut; the installation goes on.
  const std::string desktop = system.DesktopFolder();
  if (!desktop.empty() && system.DirectoryExists(desktop))
    system.SaveShellLink(link, desktop + kPathSeparator + seam::kShortcutFileName);

  WriteDeleteMeScript(system, process);
  // This process holds no single-instance mutex, so the copy starts normally.
  process.StartProgram(installed);
  system.NotifyAssociationsChanged();
  process.ExitProcess(0);
  return true;
}

}  // namespace shell

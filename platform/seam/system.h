// File-system, registry and shell services of the operating system (the
// process itself is seam/process.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace seam {

// A resource of the program (an image, the forms' artwork) is missing.
struct ResourceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct SystemError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A key under the current user's registry, open for writing.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Throws SystemError when the value cannot be written.
  virtual void WriteDword(const std::string& name, std::uint32_t value) = 0;
};

enum class DriveKind { Fixed, Removable, CdRom, Remote, RamDisk, Unknown };

struct Drive {
  std::string root;  // "C:" on Windows
  DriveKind kind = DriveKind::Unknown;
  // The file system keeps permissions (not FAT or exFAT): only there can a
  // folder be the user's alone.
  bool keeps_permissions = true;
};

// What stands under a name, read without following a link.
struct FolderFacts {
  bool exists = false;  // a folder, a file or a link
  bool link = false;    // a symbolic link, or on Windows any reparse point (a junction)
  bool own = false;     // the current user owns it (the link itself, for a link)
};

struct FreeSpace {
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t free_clusters = 0;
};

struct ShellLink {
  std::string target;
  std::string working_folder;
  std::string description;
  std::string icon_path;
  int icon_index = 0;
};

// The fixed file version: most and least significant 32 bits.
struct FileVersion {
  std::uint32_t most = 0;
  std::uint32_t least = 0;
};

class System {
 public:
  virtual ~System() = default;

  // Creates the named mutex and keeps it until the process ends; true when
  // it already existed (another instance holds it).
  virtual bool CreateSingleInstanceMutex(const std::string& name) = 0;
  // The running instance's side of a later start: on_second_start runs on
  // the GUI thread each time another start asks this one to show itself.
  virtual void ListenForSecondStart(const std::string& name,
                                    std::function<void()> on_second_start) = 0;
  // The later start's side: asks the running instance to show its windows
  // and lets it take the foreground; waits a bounded time for the answer.
  // False when no instance answered.
  virtual bool AskRunningInstanceToShow(const std::string& name) = 0;
  virtual std::uint16_t AddGlobalAtom(const std::string& name) = 0;
  virtual void DeleteGlobalAtom(std::uint16_t atom) = 0;

  // Opens a key under the current user for writing, creating it; none when
  // it cannot be opened or created.
  virtual std::unique_ptr<RegistryKey> OpenUserKey(const std::string& path) = 0;

  // The drives in the system's order.
  virtual std::vector<Drive> Drives() = 0;
  virtual std::optional<FreeSpace> DiskFreeSpace(const std::string& root) = 0;
  // Makes the folder, or takes an existing one, for the current user alone:
  // only the user, the system and the administrators may change it, whatever
  // its parent allows (a folder anyone may write to would let another
  // account replace the programs in it). False when the folder belongs to
  // another account (it is left as it is) or cannot be made so.
  // Everything below an existing folder gets the same rights; links below
  // are never followed.
  virtual bool MakePrivateDirectory(const std::string& path) = 0;
  virtual FolderFacts InspectFolder(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Copies, replacing the target whole or not at all: a copy cut short (a
  // kill, a full disk) leaves the target as it was. False when it fails.
  virtual bool CopyFileReplacing(const std::string& from, const std::string& to) = 0;
  // Creates or truncates the file and writes the bytes; throws SystemError.
  virtual void WriteNewFile(const std::string& path, const std::string& bytes) = 0;
  // Saves a new shell link (a desktop entry on Linux) at path; throws
  // SystemError when the link object cannot be created.
  virtual void SaveShellLink(const ShellLink& link, const std::string& path) = 0;
  virtual std::string DesktopFolder() = 0;
  // Version information of an executable: none when it has none or no
  // root block; throws SystemError when reading fails.
  virtual std::optional<FileVersion> ReadFileVersion(const std::string& path) = 0;

  // Tells the shell that file associations changed, so it redraws icons.
  virtual void NotifyAssociationsChanged() = 0;
  // Starts the clearing of the browser's temporary files; does not wait.
  virtual void StartBrowserCacheClearing() = 0;
  // Opens a file in the system's plain text editor; does not wait.
  virtual void OpenInTextEditor(const std::string& path) = 0;
};

}  // namespace seam

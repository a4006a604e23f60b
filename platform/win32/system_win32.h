// File-system, registry and shell services of Windows (the process itself is
// process_win32.cpp).
#pragma once

#include "seam/system.h"

namespace win32 {

// Every member overrides a virtual of seam::System, so callers reach these file-system, registry
// and shell services only through that interface.
class Win32System : public seam::System {
 public:
  bool CreateSingleInstanceMutex(const std::string& name) override;
  void ListenForSecondStart(const std::string& name,
                            std::function<void()> on_second_start) override;
  bool AskRunningInstanceToShow(const std::string& name) override;
  // The atom is 16 bits wide, the width of a Windows atom; DeleteGlobalAtom takes such a value
  // back.
  std::uint16_t AddGlobalAtom(const std::string& name) override;
  void DeleteGlobalAtom(std::uint16_t atom) override;
  // The caller owns the returned key object.
  std::unique_ptr<seam::RegistryKey> OpenUserKey(const std::string& path) override;
  std::vector<seam::Drive> Drives() override;
  // Gives no value when the free space of the given root cannot be told.
  std::optional<seam::FreeSpace> DiskFreeSpace(const std::string& root) override;
  bool MakePrivateDirectory(const std::string& path) override;
  seam::FolderFacts InspectFolder(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool CopyFileReplacing(const std::string& from, const std::string& to) override;
  void WriteNewFile(const std::string& path, const std::string& bytes) override;
  void SaveShellLink(const seam::ShellLink& link, const std::string& path) override;
  std::string DesktopFolder() override;
  // Gives no value when the file yields no version.
  std::optional<seam::FileVersion> ReadFileVersion(const std::string& path) override;
  void NotifyAssociationsChanged() override;
  void StartBrowserCacheClearing() override;
  void OpenInTextEditor(const std::string& path) override;
};

}  // namespace win32

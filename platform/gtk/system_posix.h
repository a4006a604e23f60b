// File-system and shell services of the gtk backend: POSIX calls,
// GIO for the desktop's folders and applications.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "glib_owned.h"
#include "seam/process.h"
#include "seam/system.h"

namespace gtkb {

class WebKitNetwork;

class PosixSystem : public seam::System {
 public:
  PosixSystem(WebKitNetwork& network, seam::Process& process)
      : network_(network), process_(process) {}
  ~PosixSystem() override;
  bool CreateSingleInstanceMutex(const std::string& name) override;
  void ListenForSecondStart(const std::string& name,
                            std::function<void()> on_second_start) override;
  bool AskRunningInstanceToShow(const std::string& name) override;
  std::uint16_t AddGlobalAtom(const std::string& name) override;
  void DeleteGlobalAtom(std::uint16_t atom) override;
  std::unique_ptr<seam::RegistryKey> OpenUserKey(const std::string& path) override;
  std::vector<seam::Drive> Drives() override;
  std::optional<seam::FreeSpace> DiskFreeSpace(const std::string& root) override;
  bool MakePrivateDirectory(const std::string& path) override;
  seam::FolderFacts InspectFolder(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool CopyFileReplacing(const std::string& from, const std::string& to) override;
  void WriteNewFile(const std::string& path, const std::string& bytes) override;
  void SaveShellLink(const seam::ShellLink& link, const std::string& path) override;
  std::string DesktopFolder() override;
  std::optional<seam::FileVersion> ReadFileVersion(const std::string& path) override;
  void NotifyAssociationsChanged() override {}
  void StartBrowserCacheClearing() override;
  void OpenInTextEditor(const std::string& path) override;

 private:
  WebKitNetwork& network_;
  seam::Process& process_;
  GObjectRef<GSocketService> second_starts_;
  std::function<void()> on_second_start_;
};

// The version text "a.b.c.d" as the four 16-bit numbers of a file version.
std::optional<seam::FileVersion> ParseVersion(const std::string& text);

// A freedesktop desktop entry (a ".desktop" file) for a link.
std::string DesktopEntry(const seam::ShellLink& link, const std::string& name,
                         const std::string& icon);

}  // namespace gtkb

/*
 * Implements the platform's system, process and registry calls for tests. Nearly every call first
 * adds a "sys." or "registry." entry to the log and then answers from fields a test arranged
 * beforehand: failure flags, directory sets, free-space entries and version data. Depending on the
 * call, a failure comes back as false, null or nullopt, or is thrown as seam::SystemError. Some
 * calls leave results for the test to inspect: the exit code, written files and the second-start
 * callback.
 */
#include "fake/fake_platform.h"
#include "fake/record_text.h"

namespace fake {
namespace {

// The registry key that OpenUserKey hands out. When registry_write_fails is set, the throw comes
// before the log entry, so a refused write leaves no record.
class FakeKey : public seam::RegistryKey {
 public:
  FakeKey(Platform& platform, std::string path) : platform_(platform), path_(std::move(path)) {}
  void WriteDword(const std::string& name, std::uint32_t value) override {
    if (platform_.registry_write_fails) throw seam::SystemError("registry write refused");
    platform_.log.Add("registry.WriteDword " + path_ + " " + name + "=" + std::to_string(value));
  }

 private:
  Platform& platform_;
  std::string path_;
};

}  // namespace

// ---- Platform: system

void Platform::ExitProcess(int code) {
  log.Add("sys.ExitProcess " + std::to_string(code));
  // The hook runs before exit_code is assigned, so code inside it still sees the previous value,
  // empty on a first exit.
  if (on_exit_process) on_exit_process();
  exit_code = code;
}

bool Platform::CreateSingleInstanceMutex(const std::string& name) {
  log.Add("sys.CreateMutex " + name);
  return mutex_exists;
}

void Platform::ListenForSecondStart(const std::string& name,
                                    std::function<void()> on_second_start) {
  log.Add("sys.ListenForSecondStart " + name);
  second_start = std::move(on_second_start);
}

bool Platform::AskRunningInstanceToShow(const std::string& name) {
  log.Add("sys.AskRunningInstanceToShow " + name);
  return true;
}

std::uint16_t Platform::AddGlobalAtom(const std::string& name) {
  log.Add("sys.AddGlobalAtom " + name);
  // Each call hands out the next value and increments it, so atoms stay distinct until the 16-bit
  // counter wraps. DeleteGlobalAtom never frees a value for reuse.
  return next_atom_++;
}

void Platform::DeleteGlobalAtom(std::uint16_t atom) {
  log.Add("sys.DeleteGlobalAtom " + Hex(atom));
}

std::unique_ptr<seam::RegistryKey> Platform::OpenUserKey(const std::string& path) {
  log.Add("registry.Open " + path);
  // The open is logged even for a path listed in failing_keys, which yields null.
  if (failing_keys.count(path)) return nullptr;
  return std::make_unique<FakeKey>(*this, path);
}

std::vector<seam::Drive> Platform::Drives() {
  log.Add("sys.Drives");
  return drives;
}

std::optional<seam::FreeSpace> Platform::DiskFreeSpace(const std::string& root) {
  log.Add("sys.DiskFreeSpace " + root);
  auto it = free_space.find(root);
  if (it == free_space.end()) return std::nullopt;
  return it->second;
}

bool Platform::MakePrivateDirectory(const std::string& path) {
  log.Add("sys.MakePrivateDirectory " + path);
  // A folder another account owns always fails. A folder already in directories succeeds even when
  // directory_creation_fails is set, and any other folder fails only under that flag. Success
  // marks the path both existing and private.
  if (foreign_directories.count(path)) return false;
  if (!directories.count(path) && directory_creation_fails) return false;
  directories.insert(path);
  private_directories.insert(path);
  return true;
}

seam::FolderFacts Platform::InspectFolder(const std::string& path) {
  log.Add("sys.InspectFolder " + path);
  const bool linked = linked_directories.count(path) > 0,
             foreign = foreign_directories.count(path) > 0;
  // The facts are built by position. The first is true when the path is in any of the three sets,
  // the second when it is linked, and the third is false only for a foreign folder. A path found
  // only in linked_directories gives {true, true, true}.
  return {directories.count(path) > 0 || linked || foreign, linked, !foreign};
}

bool Platform::DirectoryExists(const std::string& path) {
  log.Add("sys.DirectoryExists " + path);
  return directories.count(path) > 0;
}

bool Platform::CopyFileReplacing(const std::string& from, const std::string& to) {
  log.Add("sys.CopyFile " + from + " -> " + to);
  return !copy_fails;
}

void Platform::WriteNewFile(const std::string& path, const std::string& bytes) {
  log.Add("sys.WriteNewFile " + path);
  if (write_fails) throw seam::SystemError("cannot create " + path);
  // Writing the same path again overwrites the stored bytes. When write_fails is set, the log
  // entry is still added before the throw.
  files[path] = bytes;
}

void Platform::SaveShellLink(const seam::ShellLink& link, const std::string& path) {
  // Unlike the other calls, this one throws before logging, so a failed link leaves no entry.
  if (link_fails) throw seam::SystemError("no shell link object");
  log.Add("sys.SaveShellLink " + path + " target=" + link.target + " folder=" +
          link.working_folder + " icon=" + link.icon_path + "," + std::to_string(link.icon_index));
}

std::string Platform::DesktopFolder() {
  log.Add("sys.DesktopFolder");
  return desktop;
}

std::optional<seam::FileVersion> Platform::ReadFileVersion(const std::string& path) {
  log.Add("sys.ReadFileVersion " + path);
  if (version_read_fails) throw seam::SystemError("version information unreadable");
  // Throws when version_read_fails is set. Otherwise it returns whatever the test put in version,
  // which may be empty.
  return version;
}

bool Platform::StartScriptHidden(const std::string& script_path) {
  log.Add("sys.StartScriptHidden " + script_path);
  return !script_start_fails;
}

void Platform::StartProgram(const std::string& path) { log.Add("sys.StartProgram " + path); }
void Platform::NotifyAssociationsChanged() { log.Add("sys.NotifyAssociationsChanged"); }
void Platform::StartBrowserCacheClearing() { log.Add("sys.StartBrowserCacheClearing"); }
void Platform::OpenInTextEditor(const std::string& path) {
  log.Add("sys.OpenInTextEditor " + path);
}

}  // namespace fake

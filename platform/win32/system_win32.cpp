// ANSI calls throughout: the paths come from GetModuleFileNameA and go byte
// for byte into the scripts the launcher writes.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <aclapi.h>
#include <shlobj.h>
#include <shellapi.h>
// clang-format on

#include "system_win32.h"

#include <functional>
#include <vector>

#include "com_handles.h"
#include "system_folder.h"
#include "version_resource.h"
#include "wide_text.h"

namespace win32 {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw seam::SystemError(what + " (error " + std::to_string(GetLastError()) + ")");
}

class Win32RegistryKey : public seam::RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  ~Win32RegistryKey() override { RegCloseKey(key_); }
  Win32RegistryKey(const Win32RegistryKey&) = delete;
  Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

  void WriteDword(const std::string& name, std::uint32_t value) override {
    DWORD data = value;
    LONG error = RegSetValueExA(key_, name.c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&data), sizeof data);
    if (error != ERROR_SUCCESS)
      throw seam::SystemError("registry value " + name + " not written (error " +
                              std::to_string(error) + ")");
  }

 private:
  HKEY key_;
};

seam::DriveKind KindOf(UINT type) {
  switch (type) {
    case DRIVE_FIXED:
      return seam::DriveKind::Fixed;
    case DRIVE_REMOVABLE:
      return seam::DriveKind::Removable;
    case DRIVE_CDROM:
      return seam::DriveKind::CdRom;
    case DRIVE_REMOTE:
      return seam::DriveKind::Remote;
    case DRIVE_RAMDISK:
      return seam::DriveKind::RamDisk;
    default:
      return seam::DriveKind::Unknown;
  }
}

// The security of a folder for one user: full control for the user, the
// system and the administrators, passed on to everything inside; protected,
// so nothing is inherited from the parent (a drive's root lets every
// authenticated user write).
class PrivateFolderSecurity {
 public:
  PrivateFolderSecurity() {
    if (!ReadUser()) return;
    DWORD system_size = sizeof system_, admins_size = sizeof admins_;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &system_size) ||
        !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &admins_size))
      return;
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    ok_ = InitializeAcl(reinterpret_cast<ACL*>(acl_), sizeof acl_, ACL_REVISION) &&
          AddAccessAllowedAceEx(reinterpret_cast<ACL*>(acl_), ACL_REVISION, inherit, GENERIC_ALL,
                                user()) &&
          AddAccessAllowedAceEx(reinterpret_cast<ACL*>(acl_), ACL_REVISION, inherit, GENERIC_ALL,
                                system_) &&
          AddAccessAllowedAceEx(reinterpret_cast<ACL*>(acl_), ACL_REVISION, inherit, GENERIC_ALL,
                                admins_) &&
          InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<ACL*>(acl_), FALSE) &&
          SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  bool ok() const { return ok_; }
  PSID user() { return reinterpret_cast<TOKEN_USER*>(user_)->User.Sid; }
  ACL* acl() { return reinterpret_cast<ACL*>(acl_); }
  SECURITY_DESCRIPTOR* descriptor() { return &descriptor_; }

 private:
  bool ReadUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    KernelHandle owned(token);
    DWORD size = 0;
    return GetTokenInformation(token, TokenUser, user_, sizeof user_, &size) != FALSE;
  }

  bool ok_ = false;
  alignas(void*) BYTE user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  alignas(void*) BYTE system_[SECURITY_MAX_SID_SIZE] = {};
  alignas(void*) BYTE admins_[SECURITY_MAX_SID_SIZE] = {};
  alignas(void*) BYTE acl_[512] = {};
  SECURITY_DESCRIPTOR descriptor_{};
};

// The owner of the name itself: a junction or link is opened as what it is
// (FILE_FLAG_OPEN_REPARSE_POINT), never as the folder it points at.
bool OwnedBy(const std::string& path, PSID user) {
  HANDLE opened = CreateFileA(
      path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  KernelHandle handle(opened == INVALID_HANDLE_VALUE ? nullptr : opened);
  if (!handle) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool same = owner && EqualSid(owner, user);
  LocalFree(descriptor);
  return same;
}

bool SetPrivateDacl(const std::string& path, ACL* acl) {
  std::string name = path;  // the call takes a writable string
  return SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
}

// Everything below the folder gets its DACL too: files and folders an
// earlier install left keep no rights of their own. Reparse points below
// are never followed (nor changed: they lead elsewhere).
bool SetPrivateDaclBelow(const std::string& folder, ACL* acl) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool all = true;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == ".." || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    const std::string path = folder + "\\" + name;
    all = SetPrivateDacl(path, acl) && all;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      all = SetPrivateDaclBelow(path, acl) && all;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return all;
}

}  // namespace

bool Win32System::CreateSingleInstanceMutex(const std::string& name) {
  // The handle stays open for the life of the process on purpose.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  return mutex && GetLastError() == ERROR_ALREADY_EXISTS;
}

// A later start finds the running launcher by a message-only window named
// after the mutex, lets it take the foreground and sends it a message,
// waiting a bounded time.
namespace {

constexpr wchar_t kSecondStartClass[] = L"LauncherSecondStart";
constexpr UINT kSecondStartWaitMs = 5000;

UINT SecondStartMessage() {
  static const UINT message = RegisterWindowMessageW(L"Corvane.SecondStart");
  return message;
}

LRESULT CALLBACK SecondStartProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == SecondStartMessage()) {
    auto* handler =
        reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (handler && *handler) {
      try {
        (*handler)();
      } catch (...) {
        // A window procedure lets no error through.
      }
    }
    return 1;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void Win32System::ListenForSecondStart(const std::string& name,
                                       std::function<void()> on_second_start) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = SecondStartProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kSecondStartClass;
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, kSecondStartClass, Widen(name).c_str(), 0, 0, 0, 0, 0,
                              HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (!hwnd) return;
  // Lives as long as the process, as the window does.
  auto* handler = new std::function<void()>(std::move(on_second_start));
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(handler));
}

bool Win32System::AskRunningInstanceToShow(const std::string& name) {
  HWND hwnd = FindWindowExW(HWND_MESSAGE, nullptr, kSecondStartClass, Widen(name).c_str());
  if (!hwnd) return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  AllowSetForegroundWindow(pid);
  DWORD_PTR answer = 0;
  return SendMessageTimeoutW(hwnd, SecondStartMessage(), 0, 0, SMTO_ABORTIFHUNG, kSecondStartWaitMs,
                             &answer) != 0 &&
         answer == 1;
}

std::uint16_t Win32System::AddGlobalAtom(const std::string& name) {
  return GlobalAddAtomA(name.c_str());
}

void Win32System::DeleteGlobalAtom(std::uint16_t atom) { GlobalDeleteAtom(atom); }

std::unique_ptr<seam::RegistryKey> Win32System::OpenUserKey(const std::string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return nullptr;
  return std::make_unique<Win32RegistryKey>(key);
}

std::vector<seam::Drive> Win32System::Drives() {
  std::vector<seam::Drive> drives;
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    std::string root(1, char('A' + i));
    root += ':';
    // FAT and exFAT keep no permissions (FILE_PERSISTENT_ACLS).
    DWORD flags = 0;
    const bool keeps_permissions = GetVolumeInformationA((root + "\\").c_str(), nullptr, 0, nullptr,
                                                         nullptr, &flags, nullptr, 0) &&
                                   (flags & FILE_PERSISTENT_ACLS);
    drives.push_back({root, KindOf(GetDriveTypeA((root + "\\").c_str())), keeps_permissions});
  }
  return drives;
}

std::optional<seam::FreeSpace> Win32System::DiskFreeSpace(const std::string& root) {
  DWORD sectors = 0, bytes = 0, free_clusters = 0, total = 0;
  if (!GetDiskFreeSpaceA((root + "\\").c_str(), &sectors, &bytes, &free_clusters, &total))
    return std::nullopt;
  return seam::FreeSpace{sectors, bytes, free_clusters};
}

// A new folder gets the security at once; an existing one only when the
// user owns it (an earlier install's folder took the parent's open rights).
bool Win32System::MakePrivateDirectory(const std::string& path) {
  PrivateFolderSecurity security;
  if (!security.ok()) return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
  if (CreateDirectoryA(path.c_str(), &attributes)) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS || !DirectoryExists(path) ||
      !OwnedBy(path, security.user()))
    return false;
  return SetPrivateDacl(path, security.acl()) && SetPrivateDaclBelow(path, security.acl());
}

seam::FolderFacts Win32System::InspectFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  PrivateFolderSecurity security;
  return {true, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
          security.ok() && OwnedBy(path, security.user())};
}

bool Win32System::DirectoryExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Copied beside the target and moved over it when whole, so an earlier
// installation is never replaced by a half copy.
bool Win32System::CopyFileReplacing(const std::string& from, const std::string& to) {
  const std::string temp = to + ".new";
  if (CopyFileA(from.c_str(), temp.c_str(), FALSE) &&
      MoveFileExA(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DeleteFileA(temp.c_str());
  return false;
}

void Win32System::WriteNewFile(const std::string& path, const std::string& bytes) {
  HANDLE created = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  KernelHandle file(created == INVALID_HANDLE_VALUE ? nullptr : created);
  if (!file) Fail("cannot create " + path);
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr) ||
      written != bytes.size())
    Fail("cannot write " + path);
}

void Win32System::SaveShellLink(const seam::ShellLink& link, const std::string& path) {
  ComPtr<IShellLinkA> shell_link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              shell_link.void_out())))
    throw seam::SystemError("no shell link object");
  shell_link->SetPath(link.target.c_str());
  shell_link->SetWorkingDirectory(link.working_folder.c_str());
  shell_link->SetDescription(link.description.c_str());
  shell_link->SetIconLocation(link.icon_path.c_str(), link.icon_index);
  if (auto file = shell_link.As<IPersistFile>(IID_IPersistFile))
    file->Save(Widen(path, CP_ACP).c_str(), FALSE);
}

std::string Win32System::DesktopFolder() {
  LPITEMIDLIST list = nullptr;
  char path[MAX_PATH] = "";
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &list)) && list) {
    SHGetPathFromIDListA(list, path);
    CoTaskMemFree(list);
  }
  return path;
}

std::optional<seam::FileVersion> Win32System::ReadFileVersion(const std::string& path) {
  bool unreadable = false;
  std::optional<seam::FileVersion> version = win32::ReadVersionResource(path, &unreadable);
  if (unreadable) Fail("cannot read the version of " + path);
  return version;
}

void Win32System::NotifyAssociationsChanged() {
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

void Win32System::StartBrowserCacheClearing() {
  ShellExecuteA(nullptr, "open", SystemFolderFile("rundll32.exe").c_str(),
                "inetcpl.cpl,ClearMyTracksByProcess 8", nullptr, SW_SHOWNORMAL);
}

void Win32System::OpenInTextEditor(const std::string& path) {
  ShellExecuteA(nullptr, "open", SystemFolderFile("notepad.exe").c_str(), path.c_str(), nullptr,
                SW_SHOWNORMAL);
}

}  // namespace win32

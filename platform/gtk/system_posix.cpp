#include "system_posix.h"

#include <fcntl.h>
#include <ftw.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "browser_webkit.h"
#include "generated/build_settings.h"
#include "gui_thread.h"
#include "os/files.h"
#include "resources_gtk.h"

namespace gtkb {
namespace {

// No atom table: the hot key's identifier is fixed.
constexpr std::uint16_t kHotKeyAtom = 0xC000;

// How long a later start waits for the running launcher's answer.
constexpr int kSecondStartWaitS = 5;

// Beside the lock: the running launcher listens there for later starts.
std::string SecondStartSocket(const std::string& name) {
  return std::string(g_get_user_runtime_dir()) + "/" + name + ".sock";
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// A desktop entry's Exec field quotes every argument.
std::string ExecQuoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Newlines would end the key's line in the entry.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string StemOf(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string FolderOf(const std::string& path) {
  std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

std::optional<seam::FileVersion> ParseVersion(const std::string& text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return std::nullopt;
  if (a > 0xFFFF || b > 0xFFFF || c > 0xFFFF || d > 0xFFFF) return std::nullopt;
  return seam::FileVersion{(a << 16) | b, (c << 16) | d};
}

std::string DesktopEntry(const seam::ShellLink& link, const std::string& name,
                         const std::string& icon) {
  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + OneLine(name) + "\n";
  entry += "Comment=" + OneLine(link.description) + "\n";
  entry += "Exec=" + OneLine(ExecQuoted(link.target)) + "\n";
  entry += "Path=" + OneLine(link.working_folder) + "\n";
  if (!icon.empty()) entry += "Icon=" + OneLine(icon) + "\n";
  // The class of the launcher's windows: desktops match its windows to the
  // entry by it.
  entry += "StartupWMClass=" + OneLine(gdk_get_program_class()) + "\n";
  entry += "Terminal=false\nCategories=Game;\n";
  return entry;
}

// The runtime folder is per user and login, like the mutex's session
// namespace; the lock goes with the process.
bool PosixSystem::CreateSingleInstanceMutex(const std::string& name) {
  const std::string path = std::string(g_get_user_runtime_dir()) + "/" + name + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return false;  // the descriptor stays open
  bool held = errno == EWOULDBLOCK;
  close(fd);
  return held;
}

PosixSystem::~PosixSystem() {
  if (!second_starts_) return;
  g_socket_service_stop(second_starts_.get());
  g_socket_listener_close(G_SOCKET_LISTENER(second_starts_.get()));
}

// Called once the lock is held: a socket file still there was left by an
// instance that has ended, and is replaced.
void PosixSystem::ListenForSecondStart(const std::string& name,
                                       std::function<void()> on_second_start) {
  const std::string path = SecondStartSocket(name);
  unlink(path.c_str());
  on_second_start_ = std::move(on_second_start);
  second_starts_.reset(g_socket_service_new());
  const GObjectRef<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
  const bool listening = g_socket_listener_add_address(
      G_SOCKET_LISTENER(second_starts_.get()), address.get(), G_SOCKET_TYPE_STREAM,
      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
  if (!listening) return;
  chmod(path.c_str(), 0600);
  g_signal_connect(
      second_starts_.get(), "incoming",
      G_CALLBACK(
          +[](GSocketService*, GSocketConnection* connection, GObject*, gpointer self) -> gboolean {
            auto* system = static_cast<PosixSystem*>(self);
            Guarded([&] {
              if (system->on_second_start_) system->on_second_start_();
            });
            // The answer: the windows have been shown.
            g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), "1",
                                      1, nullptr, nullptr, nullptr);
            return TRUE;
          }),
      this);
  g_socket_service_start(second_starts_.get());
}

bool PosixSystem::AskRunningInstanceToShow(const std::string& name) {
  const std::string path = SecondStartSocket(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval wait{kSecondStartWaitS, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  char answer = 0;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            WriteAll(fd, "show") && read(fd, &answer, 1) == 1 && answer == '1';
  close(fd);
  return ok;
}

std::uint16_t PosixSystem::AddGlobalAtom(const std::string&) { return kHotKeyAtom; }

void PosixSystem::DeleteGlobalAtom(std::uint16_t) {}

// Linux has no registry, and WebKitGTK has no emulation mode or GPU switch.
std::unique_ptr<seam::RegistryKey> PosixSystem::OpenUserKey(const std::string&) { return nullptr; }

// One fixed drive, the home folder: the file system's root is not writable
// for a player, and there are no drive letters to choose from.
std::vector<seam::Drive> PosixSystem::Drives() {
  return {seam::Drive{g_get_home_dir(), seam::DriveKind::Fixed}};
}

std::optional<seam::FreeSpace> PosixSystem::DiskFreeSpace(const std::string& root) {
  struct statvfs s;
  if (statvfs(root.c_str(), &s) != 0) return std::nullopt;
  std::uint64_t blocks = s.f_bavail;
  std::uint64_t size = s.f_frsize ? s.f_frsize : s.f_bsize;
  // The count must fit 32 bits: larger blocks, fewer of them.
  while (blocks > std::numeric_limits<std::uint32_t>::max()) {
    blocks /= 2;
    size *= 2;
  }
  if (size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return seam::FreeSpace{1, std::uint32_t(size), std::uint32_t(blocks)};
}

// Writable by its owner alone; a folder of another user is refused.
namespace {

// Takes the group's and others' write permission from the folder and
// everything below it; links are never followed (FTW_PHYS), and the walk
// stays on the folder's file system.
int WithoutForeignWrite(const char* path, const struct stat* s, int type, FTW*) {
  if (type == FTW_SL || type == FTW_SLN) return 0;
  if (type == FTW_NS || type == FTW_DNR) return 1;
  return (s->st_mode & 022) == 0 || chmod(path, s->st_mode & 07755) == 0 ? 0 : 1;
}

}  // namespace

bool PosixSystem::MakePrivateDirectory(const std::string& path) {
  mkdir(path.c_str(), 0755);
  struct stat s;
  if (lstat(path.c_str(), &s) != 0 || !S_ISDIR(s.st_mode) || s.st_uid != geteuid()) return false;
  return nftw(path.c_str(), WithoutForeignWrite, 16, FTW_PHYS | FTW_MOUNT) == 0;
}

seam::FolderFacts PosixSystem::InspectFolder(const std::string& path) {
  struct stat s;
  if (lstat(path.c_str(), &s) != 0) return {};
  return {true, S_ISLNK(s.st_mode), s.st_uid == geteuid()};
}

bool PosixSystem::DirectoryExists(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Written beside the target and renamed when whole and on the disk, so the
// program there (an earlier installation, its shortcut's target) is never
// replaced by a half copy.
bool PosixSystem::CopyFileReplacing(const std::string& from, const std::string& to) {
  const std::string temp = to + ".new";
  bool copied = false;
  try {
    os::File in =
        os::File::Open(from, os::Access::Read, os::Share::Read, os::Disposition::OpenExisting);
    if (!in) return false;
    os::File out = os::CreateTemporaryFile(temp, os::Share::None);
    if (!out) return false;
    char buf[65536];
    while (std::size_t n = in.Read(buf, sizeof buf)) out.WriteAll(buf, n);
    copied = fchmod(int(out.native()), 0755) == 0 && out.Sync();
  } catch (const os::FileError&) {
  }
  if (copied && os::RenameDurably(temp, to)) return true;
  os::RemoveFile(temp);
  return false;
}

void PosixSystem::WriteNewFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw seam::SystemError("cannot create " + path);
  bool ok = WriteAll(fd, bytes);
  // A script starts with "#!": it is made executable.
  if (ok && bytes.rfind("#!", 0) == 0) ok = fchmod(fd, 0755) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) throw seam::SystemError("cannot write " + path);
}

// An executable is no icon for a desktop: the program's own icon is written
// beside the link's target and named in the entry.
void PosixSystem::SaveShellLink(const seam::ShellLink& link, const std::string& path) {
  std::string icon;
  if (const GBytesRef png{g_resources_lookup_data(ResourcePath("icon/256.png").c_str(),
                                                  G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)}) {
    const std::string icon_path = FolderOf(link.icon_path) + "icon.png";
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(png.get(), &size));
    try {
      WriteNewFile(icon_path, std::string(data, size));
      icon = icon_path;
    } catch (const seam::SystemError&) {
    }
  }
  WriteNewFile(path, DesktopEntry(link, StemOf(path), icon));
  chmod(path.c_str(), 0755);
  // GNOME's desktop starts only entries marked trusted.
  const GObjectRef<GFile> file(g_file_new_for_path(path.c_str()));
  g_file_set_attribute_string(file.get(), "metadata::trusted", "true", G_FILE_QUERY_INFO_NONE,
                              nullptr, nullptr);
}

std::string PosixSystem::DesktopFolder() {
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  return desktop ? desktop : std::string(g_get_home_dir()) + "/Desktop";
}

// An ELF file carries no version resource: the version compiled into the
// program stands for its own file.
std::optional<seam::FileVersion> PosixSystem::ReadFileVersion(const std::string& path) {
  if (path != process_.ExecutablePath()) return std::nullopt;
  return ParseVersion(build_settings::kLauncherVersion);
}

// There is no inetcpl.cpl: this clears the embedded browsers' own cache,
// which is what the command is for.
void PosixSystem::StartBrowserCacheClearing() { network_.ClearCaches(); }

void PosixSystem::OpenInTextEditor(const std::string& path) {
  const GObjectRef<GFile> file(g_file_new_for_path(path.c_str()));
  const GText uri(g_file_get_uri(file.get()));
  g_app_info_launch_default_for_uri(uri.get(), nullptr, nullptr);
}

}  // namespace gtkb

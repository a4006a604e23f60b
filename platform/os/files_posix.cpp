#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "files.h"

namespace os {
namespace {

// POSIX has no share modes, so the handles this process holds open are kept
// in a registry keyed by device and inode, and every open is checked against
// them by the Windows rules: a new open fails when an existing handle does
// not share the access it asks for, or when it does not share the access an
// existing handle has. Other processes are not covered; for the cache files
// only the proxy itself writes and serves them.
struct Holder {
  Access access;
  Share share;
};

bool Shares(Share share, Access access) {
  switch (share) {
    case Share::None:
      return false;
    case Share::Read:
      return access == Access::Read;
    case Share::ReadWrite:
      return true;
  }
  return false;
}

class ShareRegistry {
 public:
  // A token (> 0) for the new holder, or 0 on a share conflict.
  std::uint64_t Add(dev_t dev, ino_t ino, Access access, Share share) {
    std::lock_guard<std::mutex> lock(mu_);
    auto range = holders_.equal_range(std::make_pair(dev, ino));
    for (auto it = range.first; it != range.second; ++it) {
      const Holder& h = it->second.second;
      if (!Shares(h.share, access) || !Shares(share, h.access)) return 0;
    }
    std::uint64_t token = ++last_token_;
    holders_.emplace(std::make_pair(dev, ino), std::make_pair(token, Holder{access, share}));
    return token;
  }

  void Remove(std::uint64_t token) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = holders_.begin(); it != holders_.end(); ++it) {
      if (it->second.first == token) {
        holders_.erase(it);
        return;
      }
    }
  }

 private:
  std::mutex mu_;
  std::uint64_t last_token_ = 0;
  std::multimap<std::pair<dev_t, ino_t>, std::pair<std::uint64_t, Holder>> holders_;
};

ShareRegistry& Registry() {
  static ShareRegistry registry;
  return registry;
}

}  // namespace

File::File(File&& o) noexcept : h_(o.h_), registry_token_(o.registry_token_) {
  o.h_ = kInvalid;
  o.registry_token_ = 0;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    h_ = std::exchange(o.h_, kInvalid);
    registry_token_ = std::exchange(o.registry_token_, 0);
  }
  return *this;
}

File File::Open(const std::string& path, Access access, Share share, Disposition disposition) {
  int flags = (access == Access::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  // CreateAlways truncates only after the share check has passed, so a
  // refused open never destroys a file that someone else is using.
  switch (disposition) {
    case Disposition::OpenExisting:
      break;
    case Disposition::CreateAlways:
      flags |= O_CREAT;
      break;
    case Disposition::CreateNew:
      flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case Disposition::Append:
      flags |= O_CREAT | O_APPEND | O_NOFOLLOW;
      break;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return File();
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (access == Access::ReadWrite && (st.st_mode & 0222) == 0)) {
    ::close(fd);
    return File();
  }
  std::uint64_t token = Registry().Add(st.st_dev, st.st_ino, access, share);
  if (token == 0) {
    ::close(fd);
    return File();
  }
  File f;
  f.h_ = fd;
  f.registry_token_ = token;
  if (disposition == Disposition::CreateAlways && ftruncate(fd, 0) != 0) return File();
  return f;
}

std::size_t File::Read(void* buf, std::size_t len) {
  for (;;) {
    ssize_t n = ::read(int(h_), buf, len);
    if (n >= 0) return std::size_t(n);
    if (errno != EINTR) throw FileError(std::string("read: ") + std::strerror(errno));
  }
}

void File::WriteAll(const void* buf, std::size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = ::write(int(h_), p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(std::string("write: ") + std::strerror(errno));
    }
    p += n;
    len -= std::size_t(n);
  }
}

std::uint64_t File::Size() const {
  struct stat st {};
  if (fstat(int(h_), &st) != 0) throw FileError(std::string("fstat: ") + std::strerror(errno));
  return std::uint64_t(st.st_size);
}

FileStamp File::Stamp() const { return Describe().stamp; }

File::Info File::Describe() const {
  struct stat st {};
  if (fstat(int(h_), &st) != 0) throw FileError(std::string("fstat: ") + std::strerror(errno));
  FileStamp stamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
                  std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  return Info{stamp, std::int64_t(st.st_mtim.tv_sec), (st.st_mode & 0222) == 0};
}

void File::Rewind() { ::lseek(int(h_), 0, SEEK_SET); }

bool File::Sync() { return ::fsync(int(h_)) == 0; }

// POSIX keeps no settable creation time; access and write times are set.
bool File::SetTimes(std::int64_t unix_seconds) {
  timespec times[2] = {{time_t(unix_seconds), 0}, {time_t(unix_seconds), 0}};
  return futimens(int(h_), times) == 0;
}

void File::Close() {
  if (h_ != kInvalid) ::close(int(h_));
  if (registry_token_ != 0) Registry().Remove(registry_token_);
  h_ = kInvalid;
  registry_token_ = 0;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::int64_t> LastWriteTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::int64_t(st.st_mtim.tv_sec);
}

bool CreateDirectories(const std::string& path) {
  std::string partial;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!partial.empty() && partial != "/") {
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
      }
    }
    if (i < path.size()) partial += path[i];
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RemoveEmptyFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RenameDurably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // The new name is in the folder's data: sync the folder too.
  const std::size_t slash = to.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : to.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    struct stat st;
    if (::lstat((base + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

}  // namespace os

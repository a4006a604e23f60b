// Files with Windows-style share modes on every platform, and the few file
// system calls the proxy and the updater need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "seam/system_names.h"

namespace os {

struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Access { Read, ReadWrite };

// What tells one version of a file from another: the file's identity on
// its volume, its size and the time of its last change (content or
// attributes), in nanoseconds since 1970.
struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t change_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// What other openers of the same file may do while this handle is open.
enum class Share { None, Read, ReadWrite };
// CreateNew makes a file that did not exist, never through a link or a
// reparse point someone planted under the name: the temporary names
// another account could prepare. Append opens or creates a file, never
// through a link, and every write goes to its end.
enum class Disposition { OpenExisting, CreateAlways, CreateNew, Append };

// An open file. On Windows the share mode is the system's own. On POSIX an
// in-process registry of open handles applies the same rules, and a file
// without any write permission bit cannot be opened for writing (the
// equivalent of a read-only file), also for root.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // An invalid File when the open fails (missing, denied, share conflict).
  static File Open(const std::string& path, Access access, Share share, Disposition disposition);

  bool valid() const { return h_ != kInvalid; }
  explicit operator bool() const { return valid(); }

  // Bytes read, 0 at the end; throws FileError on a read error.
  std::size_t Read(void* buf, std::size_t len);
  // Writes everything or throws FileError.
  void WriteAll(const void* buf, std::size_t len);
  std::uint64_t Size() const;
  // Throws FileError when the system cannot tell.
  FileStamp Stamp() const;
  // What a server of the file needs, from one query of the system: its
  // stamp, its last write time (unix seconds), and whether it may not be
  // written: no write permission bit on POSIX (the rule Open applies), the
  // read-only attribute on Windows. Throws FileError when the system cannot
  // tell.
  struct Info {
    FileStamp stamp;
    std::int64_t last_write = 0;
    bool read_only = false;
  };
  Info Describe() const;
  void Rewind();
  // Flushes the file's data to the disk; false when the system refuses.
  bool Sync();
  // Sets creation (where the system keeps one), last-access and last-write
  // times to unix_seconds; false when the system refuses.
  bool SetTimes(std::int64_t unix_seconds);
  void Close();

  std::intptr_t native() const { return h_; }

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t h_ = kInvalid;
  std::uint64_t registry_token_ = 0;  // POSIX share registry entry
};

// A file made new under a temporary name (Disposition::CreateNew, opened
// for reading and writing). A stale file under the name that nobody holds
// open is removed first (a planted link is removed itself, never
// followed); invalid when the name is held or the create still fails.
File CreateTemporaryFile(const std::string& path, Share share);

// True for an existing regular file.
bool FileExists(const std::string& path);
// Last-write time of a regular file in seconds since 1970 (UTC); none when
// there is no such file.
std::optional<std::int64_t> LastWriteTime(const std::string& path);
// Creates the folder and every missing folder above it; true when it exists.
bool CreateDirectories(const std::string& path);
bool RemoveFile(const std::string& path);
// Removes a folder that holds nothing; false otherwise.
bool RemoveEmptyFolder(const std::string& path);
// Gives a file a new name, replacing a file of that name; false when the
// system refuses (on Windows, for one, while the old file is open).
bool RenameFile(const std::string& from, const std::string& to);
// RenameFile for a file that publishes new content (an update's files):
// whole or not at all even after a power cut. The caller has synced the
// file; the rename is written through (Windows) or the folder synced after
// it (POSIX).
bool RenameDurably(const std::string& from, const std::string& to);
// Names of the regular files directly in a folder; empty when it cannot be read.
std::vector<std::string> ListFiles(const std::string& folder);

using seam::kPathSeparator;

}  // namespace os

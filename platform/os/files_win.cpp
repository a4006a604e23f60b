/*
 * Windows implementation of File and the path helpers over Win32 calls. Share modes map directly
 * onto CreateFile's share flags, so no in-process registry is used and registry_token_ stays 0
 * throughout. Open turns Access, Share and Disposition into CreateFile arguments, opens reparse
 * points as themselves for CreateNew and Append, and refuses writes to files with the read-only
 * attribute before opening. Times cross between unix seconds and FILETIME through the fixed count
 * of seconds between 1601 and 1970.
 */
#include <windows.h>

#include <utility>

#include "files.h"

namespace os {
namespace {

// Every member passes the stored integer through this cast back to a HANDLE.
HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Seconds since 1970 to a FILETIME (100 ns units since 1601).
FILETIME ToFileTime(std::int64_t unix_seconds) {
  ULARGE_INTEGER v;
  // Example: unix 0 gives (0 + 11644473600) * 10000000 = 116444736000000000, the FILETIME of the
  // start of 1970.
  v.QuadPart = std::uint64_t(unix_seconds + 11644473600LL) * 10000000ULL;
  return FILETIME{v.LowPart, v.HighPart};
}

std::int64_t FromFileTime(const FILETIME& ft) {
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  // Division drops the sub-second part before the offset is taken off: 116444736015000000 gives
  // 11644473601 - 11644473600 = 1.
  return std::int64_t(v.QuadPart / 10000000ULL) - 11644473600LL;
}

std::string LastErrorText(const char* what) {
  // Only the numeric code is reported, read at the moment of the throw.
  return std::string(what) + ": error " + std::to_string(GetLastError());
}

}  // namespace

// No registry exists here, so the token is never set and the source's token is left as it is.
File::File(File&& o) noexcept : h_(o.h_), registry_token_(0) { o.h_ = kInvalid; }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    // Closing first releases the handle this File held; only h_ moves.
    Close();
    h_ = std::exchange(o.h_, kInvalid);
  }
  return *this;
}

File File::Open(const std::string& path, Access access, Share share, Disposition disposition) {
  DWORD desired = access == Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // Append writes only at the end: data is appended, never overwritten.
  if (disposition == Disposition::Append)
    desired = access == Access::Read ? GENERIC_READ : GENERIC_READ | FILE_APPEND_DATA;
  // FILE_SHARE_DELETE is never granted, so no other opener may delete or rename the file while
  // this handle is open.
  DWORD share_mode = share == Share::None   ? 0
                     : share == Share::Read ? FILE_SHARE_READ
                                            : FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Append maps to OPEN_ALWAYS, opening or creating; the end-only writing comes from
  // FILE_APPEND_DATA replacing GENERIC_WRITE.
  DWORD create = disposition == Disposition::OpenExisting   ? OPEN_EXISTING
                 : disposition == Disposition::CreateAlways ? CREATE_ALWAYS
                 : disposition == Disposition::CreateNew    ? CREATE_NEW
                                                            : OPEN_ALWAYS;
  // A new or appended file is opened as the name itself, never what a
  // planted symbolic link or junction points at.
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  // With this flag CreateNew fails on a planted link because the name already exists, and Append
  // opens the link itself instead of its target.
  if (disposition == Disposition::CreateNew || disposition == Disposition::Append)
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Windows refuses writing to a read-only file by itself; Wine running as
  // root does not, so the attribute is checked here as well.
  DWORD attr = GetFileAttributesA(path.c_str());
  // A missing file yields INVALID_FILE_ATTRIBUTES and passes, so creating still works.
  if (access == Access::ReadWrite && attr != INVALID_FILE_ATTRIBUTES &&
      (attr & FILE_ATTRIBUTE_READONLY))
    return File();
  HANDLE h = CreateFileA(path.c_str(), desired, share_mode, nullptr, create, flags, nullptr);
  // An appended name that is a reparse point was opened as the link itself; it is closed and
  // refused, so no bytes are appended into a link.
  if (h != INVALID_HANDLE_VALUE && disposition == Disposition::Append) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CloseHandle(h);
      return File();
    }
  }
  File f;
  // On failure f stays invalid; the error code is not kept.
  if (h != INVALID_HANDLE_VALUE) f.h_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

std::size_t File::Read(void* buf, std::size_t len) {
  DWORD got = 0;
  // ReadFile takes a DWORD length, so one call reads at most 1 GiB; a caller asking more gets a
  // short count and reads again. At end of file it succeeds with 0.
  if (!ReadFile(H(h_), buf, DWORD(std::min<std::size_t>(len, 1u << 30)), &got, nullptr))
    throw FileError(LastErrorText("ReadFile"));
  return got;
}

void File::WriteAll(const void* buf, std::size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    DWORD done = 0;
    // A 3 GiB buffer takes at least three calls; a write that reports 0 bytes is treated as
    // failure so the loop cannot spin.
    if (!WriteFile(H(h_), p, DWORD(std::min<std::size_t>(len, 1u << 30)), &done, nullptr) ||
        done == 0)
      throw FileError(LastErrorText("WriteFile"));
    p += done;
    len -= done;
  }
}

std::uint64_t File::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(H(h_), &size)) throw FileError(LastErrorText("GetFileSizeEx"));
  return std::uint64_t(size.QuadPart);
}

FileStamp File::Stamp() const { return Describe().stamp; }

File::Info File::Describe() const {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  // Two queries: the first gives volume, index, size and write time, the basic info gives
  // ChangeTime, which the first lacks.
  if (!GetFileInformationByHandle(H(h_), &info) ||
      !GetFileInformationByHandleEx(H(h_), FileBasicInfo, &basic, sizeof basic))
    throw FileError(LastErrorText("GetFileInformationByHandle"));
  // ChangeTime counts 100 ns steps since 1601.
  std::int64_t change_ns = (basic.ChangeTime.QuadPart - 116444736000000000LL) * 100;
  // Index and size are joined from their halves: high 1, low 2 gives 4294967298.
  FileStamp stamp{info.dwVolumeSerialNumber,
                  std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
                  std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow, change_ns};
  return Info{stamp, FromFileTime(info.ftLastWriteTime),
              (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0};
}

void File::Rewind() {
  LARGE_INTEGER zero{};
  // A failed seek is not reported.
  SetFilePointerEx(H(h_), zero, nullptr, FILE_BEGIN);
}

bool File::Sync() { return FlushFileBuffers(H(h_)) != 0; }

bool File::SetTimes(std::int64_t unix_seconds) {
  FILETIME ft = ToFileTime(unix_seconds);
  // One FILETIME sets creation, last-access and last-write alike.
  return SetFileTime(H(h_), &ft, &ft, &ft) != 0;
}

void File::Close() {
  if (h_ != kInvalid) CloseHandle(H(h_));
  h_ = kInvalid;
}

bool FileExists(const std::string& path) {
  DWORD attr = GetFileAttributesA(path.c_str());
  // Anything that is not a directory counts as a file here.
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::int64_t> LastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return FromFileTime(data.ftLastWriteTime);
}

bool CreateDirectories(const std::string& path) {
  std::string partial;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // Both separators are accepted. For "C:\a\b" the part "C:" is skipped, then "C:\a" and
    // "C:\a\b" are created; failures are ignored and the final check decides.
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      // Skip drive roots ("C:") and the empty part of a leading separator.
      if (!partial.empty() && partial.back() != ':') CreateDirectoryA(partial.c_str(), nullptr);
    }
    if (i < path.size()) partial += path[i];
  }
  DWORD attr = GetFileAttributesA(path.c_str());
  // An already existing folder therefore gives true.
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool RemoveEmptyFolder(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RenameDurably(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::string pattern = folder;
  // The "*" pattern lists everything; "." and ".." are directories and reparse points are skipped,
  // so links are never listed.
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA((pattern + "*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      names.push_back(data.cFileName);
  } while (FindNextFileA(h, &data));
  FindClose(h);
  return names;
}

}  // namespace os

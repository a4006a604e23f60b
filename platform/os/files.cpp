// What both systems' files share, written over their primitives.
#include "files.h"

namespace os {

File CreateTemporaryFile(const std::string& path, Share share) {
  File f = File::Open(path, Access::ReadWrite, share, Disposition::CreateNew);
  if (f) return f;
  // Held is what cannot be opened alone; a name that leads nowhere (a
  // dangling link) is held by nobody.
  const bool held = FileExists(path) &&
                    !File::Open(path, Access::ReadWrite, Share::None, Disposition::OpenExisting);
  if (held) return File();
  RemoveFile(path);
  return File::Open(path, Access::ReadWrite, share, Disposition::CreateNew);
}

}  // namespace os

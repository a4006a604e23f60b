// Stands in for the launcher in the replacement test: once started, it writes
// the size of its own file into "started.txt" beside itself, so the test can
// tell which build the script started, and on POSIX its niceness into
// "nice.txt". Like the launcher, it carries the build's version.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <fstream>

#include "os/files.h"
#include "seam/executable_version.h"
#include "seam/process.h"

int main() {
  std::string self = seam::OpenProcess()->ExecutablePath();
  std::string folder = self.substr(0, self.find_last_of(os::kPathSeparator) + 1);
#ifndef _WIN32
  std::ofstream(folder + "nice.txt") << getpriority(PRIO_PROCESS, 0);
#endif
  // Reading its own version links the version it carries into the program.
  const bool versioned = seam::ReadExecutableVersion(self).has_value();
  os::File file =
      os::File::Open(self, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  std::ofstream(folder + "started.txt")
      << (file ? file.Size() : 0) << (versioned ? "" : " no version");
  return 0;
}

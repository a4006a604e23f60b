// Stands in for the launcher in the replacement test: once started, it writes
// the size of its own file into "started.txt" beside itself, so the test can
// tell which build the script started.
#include <fstream>

#include "os/files.h"
#include "seam/process.h"

int main() {
  std::string self = seam::OpenProcess()->ExecutablePath();
  std::string folder = self.substr(0, self.find_last_of(os::kPathSeparator) + 1);
  os::File file =
      os::File::Open(self, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  std::ofstream(folder + "started.txt") << (file ? file.Size() : 0);
  return 0;
}

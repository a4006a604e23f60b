// The platform the program runs on, as its entry opens it: the gtk backend
// in the Linux build, the win32 backend in Launcher.exe. Each backend
// library defines OpenBackend; the program links exactly one of them.
#pragma once

#include <memory>
#include <string>

#include "seam/platform.h"

namespace seam {

class Backend {
 public:
  virtual ~Backend() = default;
  // The services of this platform; valid while the backend lives.
  virtual Platform Services() = 0;
};

// Initialises the toolkit on the calling thread, which becomes the GUI
// thread (gtk_init; OleInitialize). Null, with the reason in error, when the
// platform cannot be used (no display).
std::unique_ptr<Backend> OpenBackend(std::string& error);

}  // namespace seam

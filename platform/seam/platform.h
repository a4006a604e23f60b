// Everything the launcher's classes ask of the platform, in one place.
#pragma once

#include "seam/application.h"
#include "seam/browser.h"
#include "seam/network.h"
#include "seam/process.h"
#include "seam/system.h"
#include "seam/tray.h"
#include "seam/types.h"
#include "seam/window.h"

namespace seam {

struct Platform {
  Application& app;
  System& system;
  BrowserNetwork& network;
  TrayArea& tray;
  Process& process;
};

}  // namespace seam

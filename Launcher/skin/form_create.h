// How every window of the launcher runs its creation handler.
#pragma once

#include <exception>
#include <functional>

#include "seam/application.h"

namespace skin {

// An error in a creation handler ends the handler, not the window: it goes
// to the application's error handler and the window lives on.
inline void RunFormCreate(seam::Application& app, const std::function<void()>& form_create) {
  try {
    form_create();
  } catch (const std::exception& e) {
    app.HandleException(e);
  }
}

}  // namespace skin

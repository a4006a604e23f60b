// The test platform's tray sink window.
#pragma once

#include <cstdint>

#include "seam/tray.h"

namespace fake {

class Platform;

// Platform::Sink returns whichever sink was constructed last and is still alive.
class FakeSink : public seam::SinkWindow {
 public:
  FakeSink(Platform& platform, seam::SinkHandler handler, seam::WindowId id);
  ~FakeSink() override;
  seam::WindowId Id() const override { return id_; }
  void SetForeground() override;
  void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  std::intptr_t DefaultProc(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
  // Not part of the interface. It delivers a message straight to the handler and returns its
  // result without logging.
  std::intptr_t Send(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);

 private:
  Platform& platform_;
  seam::SinkHandler handler_;
  seam::WindowId id_;
};

}  // namespace fake

// The version label while the update check downloads: once a download has
// gone on for a second it shows the progress ("更新 37%"), and the version
// again when the check has ended. The worker only stores the progress; a
// timer on the GUI thread calls Tick, so no worker touches a window.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "seam/window.h"

namespace shell {

inline constexpr const char* kUpdateProgressPrefix = "更新 ";
inline constexpr unsigned kUpdateProgressTickMs = 200;

class UpdateProgressLabel {
 public:
  using Clock = std::chrono::steady_clock;
  // progress: percent of the file being downloaded, -1 when none is.
  UpdateProgressLabel(seam::Label& label, const std::atomic<int>& progress)
      : label_(label), progress_(progress) {}
  void Tick(Clock::time_point now);

 private:
  seam::Label& label_;
  const std::atomic<int>& progress_;
  std::optional<Clock::time_point> since_;  // when the download was first seen
  std::string version_;                     // the caption to return to
  int shown_ = -1;
};

}  // namespace shell

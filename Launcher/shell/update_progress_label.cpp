/*
 * Tick polls the percent that the worker stores and switches the label between the saved version
 * caption and the progress text.
 */
#include "update_progress_label.h"

namespace shell {

void UpdateProgressLabel::Tick(Clock::time_point now) {
  const int percent = progress_.load(std::memory_order_relaxed);
  if (percent < 0) {
    since_.reset();
    if (shown_ >= 0) label_.SetCaption(version_);
    shown_ = -1;
    return;
  }
  if (!since_) since_ = now;
  if (now - *since_ < std::chrono::seconds(1) || percent == shown_) return;
  // The caption is saved only before the first progress text, so the version, not a percent, is
  // what gets restored.
  if (shown_ < 0) version_ = label_.Caption();
  label_.SetCaption(kUpdateProgressPrefix + std::to_string(percent) + "%");
  shown_ = percent;
}

}  // namespace shell

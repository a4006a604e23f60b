/*
 * Computes retry waits: the base doubles from 5 s with each failure up to 2 minutes, and jitter
 * takes up to a fifth off.
 */
#include "retry_schedule.h"

#include <algorithm>

namespace skin {

std::chrono::milliseconds RetryBaseWait(int failures) {
  std::chrono::milliseconds wait = kFirstRetryWait;
  // Three failures give 5000, 10000, then 20000 ms. Zero or fewer failures give 5 s.
  for (int i = 1; i < failures && wait < kLongestRetryWait; ++i) wait *= 2;
  return std::min(wait, kLongestRetryWait);
}

std::chrono::milliseconds RetryWait(int failures, double random_fraction) {
  const std::chrono::milliseconds base = RetryBaseWait(failures);
  const double share = std::clamp(random_fraction, 0.0, 1.0) * kRetryJitter;
  // A 20000 ms base with a fraction of 0.5 takes off a 0.1 share, giving 18000 ms.
  return base - std::chrono::milliseconds(static_cast<long long>(base.count() * share));
}

}  // namespace skin

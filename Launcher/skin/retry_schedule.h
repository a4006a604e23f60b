// How long a window waits before it tries a page that could not be loaded
// once more.
#pragma once

#include <chrono>

namespace skin {

// 5 s after the first failed try, doubling with every further one, never
// more than 2 minutes.
inline constexpr std::chrono::milliseconds kFirstRetryWait{5000};
inline constexpr std::chrono::milliseconds kLongestRetryWait{120000};
// Up to this share of a wait is taken off at random: players who lost the
// platform at the same moment do not all come back in the same second.
inline constexpr double kRetryJitter = 0.2;

// The wait after this many failed tries in a row (1 and more), without
// jitter.
std::chrono::milliseconds RetryBaseWait(int failures);

// The wait with its jitter: random_fraction in [0, 1) takes that share of
// kRetryJitter off the base wait (values outside are clamped).
std::chrono::milliseconds RetryWait(int failures, double random_fraction);

}  // namespace skin

// Memory and thread figures of running processes, from /proc.
#pragma once

#include <string>
#include <vector>

namespace bench {

// A numeric field of /proc/PID/status ("VmRSS" in kB, "Threads"); -1 when
// it cannot be read.
long StatusField(int pid, const std::string& field);
// The process and all its descendants.
std::vector<int> ProcessTree(int pid);
// Proportional set size (kB) of the process and its descendants: shared
// pages counted once across them; -1 when it cannot be read.
long TreePssKb(int pid);

// CPU time (user and system, in seconds) the process and its descendants
// have used; -1 when it cannot be read.
double TreeCpuSeconds(int pid);

}  // namespace bench

#include "proc_status.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

// The number after "name:" in a /proc file of "name: value" lines.
long FieldOf(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, name.size() + 1, name + ":") == 0)
      return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

// utime + stime of one process and of its children that have ended and been
// waited for (a forking server's children end while it is measured), in
// clock ticks; -1 when unreadable.
long CpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  std::size_t close = stat.rfind(')');  // the name before it may hold blanks
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = -1, stime = -1, cutime = -1, cstime = -1;
  fields >> utime >> stime >> cutime >> cstime;
  return utime < 0 || stime < 0 || cutime < 0 || cstime < 0 ? -1 : utime + stime + cutime + cstime;
}

}  // namespace

long StatusField(int pid, const std::string& field) {
  return FieldOf("/proc/" + std::to_string(pid) + "/status", field);
}

std::vector<int> ProcessTree(int pid) {
  std::vector<int> tree{pid};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (FieldOf(entry.path().string() + "/status", "PPid") == tree[i])
        tree.push_back(std::atoi(name.c_str()));
    }
  }
  return tree;
}

long TreePssKb(int pid) {
  long total = 0;
  for (int p : ProcessTree(pid)) {
    long pss = FieldOf("/proc/" + std::to_string(p) + "/smaps_rollup", "Pss");
    if (pss < 0) return -1;
    total += pss;
  }
  return total;
}

double TreeCpuSeconds(int pid) {
  if (pid <= 0) return -1;
  long ticks = 0;
  for (int p : ProcessTree(pid)) {
    long t = CpuTicks(p);
    if (t < 0) return -1;
    ticks += t;
  }
  return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace bench

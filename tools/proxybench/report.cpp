/*
 * Prints the benchmark's results to standard output as indented lines: headings, rows with one
 * value per route, free notes, and tally summaries that stay silent when nothing failed. Each row
 * and note is flushed at once, so results show while later figures are still being measured.
 */
#include "report.h"

#include <cstdio>

namespace bench {

std::string FormatValue(double v) {
  char text[32];
  // Fewer decimals as the value grows: 1234.5 prints "1235", 12.34 prints "12.3", 0.5 prints
  // "0.500".
  std::snprintf(text, sizeof text, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.3f", v);
  return text;
}

void PrintHeading(const std::string& title) { std::printf("\n== %s\n", title.c_str()); }

void PrintRow(const Row& row) {
  std::printf("  %-22s", row.label.c_str());
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    // routes must hold at least as many names as values holds numbers.
    std::printf("  %s %8s", row.routes[i].c_str(), FormatValue(row.values[i]).c_str());
    // Each ratio is to the first route's value, and is left out when that value is zero or less,
    // so nothing divides by zero.
    if (row.ratios && i > 0 && row.values[0] > 0)
      std::printf(" (%5.2fx)", row.values[i] / row.values[0]);
  }
  if (!row.target.empty()) std::printf("   target: %s", row.target.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

void PrintNote(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

void PrintTally(const std::string& what, Tally& tally) {
  if (tally.failed() == 0 && tally.wrong_source() == 0) return;
  std::string line = "!! " + what + ": " + std::to_string(tally.failed()) + " failed";
  if (tally.wrong_source() > 0)
    line += ", " + std::to_string(tally.wrong_source()) + " from the wrong source";
  line += " of " + std::to_string(tally.ok() + tally.failed() + tally.wrong_source());
  if (!tally.first_error().empty()) line += " (first: " + tally.first_error() + ")";
  PrintNote(line);
}

}  // namespace bench

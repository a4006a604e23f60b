// Printing of the figures: each route's value beside its ratio to direct.
#pragma once

#include <string>
#include <vector>

#include "measure.h"

namespace bench {

// One measured value per route; the first route is the direct reference.
struct Row {
  std::string label;
  std::vector<std::string> routes;
  std::vector<double> values;
  std::string target;  // the goal for ours, as text
  bool ratios = true;  // false for counts, where a ratio means nothing
};

void PrintHeading(const std::string& title);
void PrintRow(const Row& row);
// A note line under a figure.
void PrintNote(const std::string& text);
// Failed requests and answers from the wrong source, when there were any.
void PrintTally(const std::string& what, Tally& tally);
std::string FormatValue(double v);

}  // namespace bench

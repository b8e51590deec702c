// Summaries of measured times for the bench's report.
#pragma once

#include <vector>

namespace fx::host {

// The value at fraction q (0 to 1) of the sorted values: the smallest value
// that at least q of them do not exceed (q = 0: the least); 0 when empty.
double quantile(std::vector<double> values, double q);
// The arithmetic mean; 0 when empty.
double mean(const std::vector<double>& values);

}  // namespace fx::host

#include "host/statistics.h"

#include <algorithm>
#include <cmath>

namespace fx::host {

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(std::ceil(q * values.size())) - (q > 0 ? 1 : 0));
    return values[index];
}

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return values.empty() ? 0.0 : sum / values.size();
}

}  // namespace fx::host

#pragma once

// The median and the 99th percentile of a bench's samples, in milliseconds.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace dravik::bench {

struct Percentiles {
  double p50_ms = 0;
  double p99_ms = 0;
};

inline Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    std::size_t i = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(i, samples.size() - 1)];
  };
  return {at(0.50), at(0.99)};
}

}  // namespace dravik::bench

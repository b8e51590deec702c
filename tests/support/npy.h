// NumPy .npy arrays, as the depth network's authors publish their test
// vectors: little-endian float32 or float64, C order, read into floats.
#pragma once

#include <string>
#include <vector>

namespace zoqtest {

// The array's values in file order; empty when the file is missing or is not
// a little-endian float32/float64 array in C order.
std::vector<float> readNpy(const std::string& path);

}  // namespace zoqtest

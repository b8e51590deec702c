#include "npy.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zoqtest {

std::vector<float> readNpy(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[8] = {};
    if (!file.read(magic, 8) || std::memcmp(magic, "\x93NUMPY", 6) != 0) return {};
    // Version 1 has a 2-byte header length, versions 2 and 3 a 4-byte one.
    uint32_t headerLength = 0;
    unsigned char length[4] = {};
    if (!file.read(reinterpret_cast<char*>(length), magic[6] == 1 ? 2 : 4)) return {};
    headerLength = length[0] | length[1] << 8 | uint32_t(length[2]) << 16 | uint32_t(length[3]) << 24;
    std::string header(headerLength, ' ');
    if (!file.read(&header[0], headerLength)) return {};
    if (header.find("'fortran_order': False") == std::string::npos) return {};
    const bool isDouble = header.find("'<f8'") != std::string::npos;
    if (!isDouble && header.find("'<f4'") == std::string::npos) return {};

    const std::vector<char> raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> values(raw.size() / (isDouble ? 8 : 4));
    for (size_t i = 0; i < values.size(); ++i) {
        if (isDouble) {
            double d;
            std::memcpy(&d, &raw[i * 8], 8);
            values[i] = static_cast<float>(d);
        } else {
            std::memcpy(&values[i], &raw[i * 4], 4);
        }
    }
    return values;
}

}  // namespace zoqtest

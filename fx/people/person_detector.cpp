#include "fx/people/person_detector.h"

#include <new>

#include "fx/nn/model.h"

namespace fx {

namespace pd = persondetector;

bool PersonDetector::load() {
    try {
        net_.load(personDetectorModel);
    } catch (const std::bad_alloc&) {
        net_ = Net();
        return false;
    }
    found_.reserve(32);
    return true;
}

float* PersonDetector::input() { return net_.buffers[static_cast<size_t>(net_.inputIndex)].data(); }

void PersonDetector::fillRgb(const uint8_t* rgb) {
    float* in = input();
    for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight * 3; ++i) in[i] = inputValue(rgb[i]);
}

const std::vector<PersonDetection>& PersonDetector::run(const PersonDecodeSettings& settings) {
    net_.run();
    const TensorDesc& out = net_.tensors[static_cast<size_t>(net_.outputIndex)];
    decodePersons(net_.buffers[static_cast<size_t>(net_.outputIndex)].data(), out.h, out.w, settings, found_);
    return found_;
}

}  // namespace fx

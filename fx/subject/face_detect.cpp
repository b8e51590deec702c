#include "fx/subject/face_detect.h"

#include "fx/nn/model.h"
#include "fx/nn/net.h"

namespace fx {

void detectFace(Net& faceNet, const FaceAnchors& anchors, const uint8_t* crop, const float region[4],
                SubjectInfo& info) {
    if (faceNet.layers.empty()) faceNet.load(faceModel);
    fillFaceInput(crop, faceNet.buffers[faceNet.inputIndex].data());
    faceNet.run();
    decodeBestFace(faceNet.buffers[faceNet.outputIndex].data(), faceNet.buffers[faceNet.secondOutputIndex].data(),
                   anchors, region, info);
}

}  // namespace fx

#include "support/ffgl_host.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/headless_gl.h"

namespace zoqtest {

uint64_t rawResult(ffgl::FFMixed result) {
    uint64_t raw = 0;
    std::memcpy(&raw, &result, sizeof raw);
    return raw;
}

ffgl::FFMixed Host::call(uint32_t code, uint32_t value, void* instance) const {
    ffgl::FFMixed input;
    input.pointerValue = nullptr;
    input.uintValue = value;
    return plugMain(code, input, instance);
}

ffgl::FFMixed Host::callPointer(uint32_t code, const void* pointer, void* instance) const {
    return plugMain(code, ffgl::mixedPointer(pointer), instance);
}

void* Host::instantiate(uint32_t width, uint32_t height) const {
    const ffgl::Viewport viewport{0, 0, width, height};
    const ffgl::FFMixed result = callPointer(ffgl::InstantiateGL, &viewport);
    return rawResult(result) == kFailureResult ? nullptr : result.pointerValue;
}

uint64_t Host::deinstantiate(void* instance) const { return rawResult(call(ffgl::DeinstantiateGL, 0, instance)); }

uint64_t Host::setParameter(void* instance, uint32_t index, float value) const {
    ffgl::SetParameterStruct request{};
    request.parameterNumber = index;
    request.newParameterValue = ffgl::mixedUint(ffgl::floatBits(value));
    return rawResult(callPointer(ffgl::SetParameter, &request, instance));
}

float Host::parameter(void* instance, uint32_t index) const {
    return ffgl::bitsFloat(call(ffgl::GetParameter, index, instance).uintValue);
}

std::string Host::display(void* instance, uint32_t index) const {
    const ffgl::FFMixed result = call(ffgl::GetParameterDisplay, index, instance);
    if (rawResult(result) == kFailureResult || !result.pointerValue) return "<fail>";
    return static_cast<const char*>(result.pointerValue);
}

uint64_t Host::resize(void* instance, uint32_t width, uint32_t height) const {
    const ffgl::Viewport viewport{0, 0, width, height};
    return rawResult(callPointer(ffgl::Resize, &viewport, instance));
}

uint64_t Host::beat(void* instance, float bpm, float barPhase) const {
    const ffgl::BeatInfo info{bpm, barPhase};
    return rawResult(callPointer(ffgl::SetBeatInfo, &info, instance));
}

void HostFrame::create(int width, int height, int hardwareWidth, int hardwareHeight, const uint8_t* texels,
                       int outWidth, int outHeight) {
    glGenTextures(1, &inputTexture);
    glBindTexture(GL_TEXTURE_2D, inputTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hardwareWidth, hardwareHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    glGenTextures(1, &outputTexture);
    glBindTexture(GL_TEXTURE_2D, outputTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, outWidth, outHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &outputFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture, 0);
    outputWidth = outWidth;
    outputHeight = outHeight;

    input = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(hardwareWidth),
             static_cast<uint32_t>(hardwareHeight), inputTexture};
    // Set here, not only by the member initialiser: destroy() assigns a fresh
    // record, whose pointer would name the temporary's input.
    inputs[0] = &input;
    record.inputTextureCount = 1;
    record.inputTextures = inputs;
    record.hostFbo = outputFbo;
    clearOutput(0, 0, 0, 0);
}

void HostFrame::destroy() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &outputFbo);
    glDeleteTextures(1, &outputTexture);
    glDeleteTextures(1, &inputTexture);
    *this = HostFrame();
}

void HostFrame::clearOutput(float r, float g, float b, float a) {
    glBindFramebuffer(GL_FRAMEBUFFER, outputFbo);
    glViewport(0, 0, outputWidth, outputHeight);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<uint8_t> HostFrame::readOutput() const {
    std::vector<uint8_t> pixels(size_t(outputWidth) * outputHeight * 4);
    readRgba(outputFbo, outputWidth, outputHeight, pixels.data());
    return pixels;
}

void expectHostDefaults(GLuint hostFbo) { EXPECT_EQ(hostDefaultsChanges(hostFbo), std::vector<std::string>{}); }

void driveLikeARealHost(const Host& host, HostFrame& frame, const RealHostRun& run, RealHostAnswers& answers) {
    answers = RealHostAnswers();
    EXPECT_EQ(rawResult(host.call(ffgl::Initialise)), 0u);
    ASSERT_NE(rawResult(host.call(ffgl::GetInfo)), kFailureResult);
    ASSERT_NE(rawResult(host.call(ffgl::GetExtendedInfo)), kFailureResult);
    for (uint32_t capability : {5u, 16u, 10u, 11u})
        answers.capabilities.push_back(rawResult(host.call(ffgl::GetPluginCaps, capability)));
    answers.parameterCount = rawResult(host.call(ffgl::GetNumParameters));
    ASSERT_NE(answers.parameterCount, kFailureResult);
    for (uint32_t index = 0; index < answers.parameterCount; ++index) {
        EXPECT_NE(rawResult(host.call(ffgl::GetParameterName, index)), kFailureResult);
        const uint64_t type = rawResult(host.call(ffgl::GetParameterType, index));
        EXPECT_NE(type, kFailureResult);
        EXPECT_NE(rawResult(host.call(ffgl::GetParameterDefault, index)), kFailureResult);
        ffgl::RangeStruct range{index, 0.0f, 0.0f};
        EXPECT_EQ(rawResult(host.callPointer(ffgl::GetRange, &range)), 0u);
        char group[32] = {};
        ffgl::GetStringStruct groupRequest{};
        groupRequest.parameterNumber = index;
        groupRequest.stringBuffer.address = group;
        groupRequest.stringBuffer.maxToWrite = sizeof group - 1;
        EXPECT_EQ(rawResult(host.callPointer(ffgl::GetParameterGroup, &groupRequest)), 0u);
        answers.groups.emplace_back(group);
        if (type != ffgl::TypeOption) continue;
        const uint64_t elements = rawResult(host.call(ffgl::GetNumParameterElements, index));
        EXPECT_NE(elements, kFailureResult);
        for (uint32_t element = 0; element < elements && elements != kFailureResult; ++element) {
            const ffgl::GetParameterElementNameStruct request{index, element};
            EXPECT_NE(rawResult(host.callPointer(ffgl::GetParameterElementName, &request)), kFailureResult);
            EXPECT_NE(rawResult(host.callPointer(ffgl::GetParameterElementValue, &request)), kFailureResult);
        }
    }

    enterHostDefaults(frame.outputFbo);
    void* instance =
        host.instantiate(static_cast<uint32_t>(frame.outputWidth), static_cast<uint32_t>(frame.outputHeight));
    ASSERT_NE(instance, nullptr);
    expectHostDefaults(frame.outputFbo);
    EXPECT_EQ(host.setParameter(instance, run.mixIndex, 0.5f), 0u);
    for (double seconds : run.hostTimes) {
        EXPECT_EQ(rawResult(host.callPointer(ffgl::SetTime, &seconds, instance)), 0u);
        EXPECT_EQ(rawResult(host.callPointer(ffgl::ProcessOpenGL, &frame.record, instance)), 0u);
        expectHostDefaults(frame.outputFbo);
    }
    run.beforeEnd(instance);
    EXPECT_EQ(host.deinstantiate(instance), 0u);
    EXPECT_EQ(rawResult(host.call(ffgl::Deinitialise)), 0u);
}

}  // namespace zoqtest

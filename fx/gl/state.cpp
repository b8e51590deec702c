#include "fx/gl/state.h"

#include <GL/glew.h>

namespace fx {

namespace {

struct PixelStore {
    GLenum name;
    GLint value;  // what our transfers need
};

// Rows tightly packed from the first byte. Image height and skipped images
// concern 3D images only, and byte swapping multi-byte components: our
// transfers are 2D and bytes, so those stay as the host set them.
constexpr PixelStore kUnpackStore[] = {
    {GL_UNPACK_ALIGNMENT, 1}, {GL_UNPACK_ROW_LENGTH, 0}, {GL_UNPACK_SKIP_ROWS, 0}, {GL_UNPACK_SKIP_PIXELS, 0}};
constexpr PixelStore kPackStore[] = {
    {GL_PACK_ALIGNMENT, 1}, {GL_PACK_ROW_LENGTH, 0}, {GL_PACK_SKIP_ROWS, 0}, {GL_PACK_SKIP_PIXELS, 0}};
constexpr int kUnpackCount = sizeof kUnpackStore / sizeof kUnpackStore[0];
constexpr int kPackCount = sizeof kPackStore / sizeof kPackStore[0];
static_assert(kUnpackCount + kPackCount == HostState::kPixelStoreCount, "one saved value per pixel-store setting");

// Capabilities a pass needs off. The host interface asks these back off...
constexpr GLenum kOffAsDefault[] = {GL_BLEND, GL_SCISSOR_TEST, GL_DEPTH_TEST};
// ...and says nothing of these, so they go back as the host had them.
// Stencil and culling would drop our fragments, rasterizer discard every
// fragment and clear, a logic op would combine our values with what the
// target holds, a sample mask, alpha-to-coverage or sample coverage would
// leave samples of a multisampled framebuffer unwritten, and sRGB writes
// would encode our values again (kept as the host had it only for the pass
// into the host's own framebuffer: prepareHostPass).
constexpr GLenum kOffAsHostHadIt[] = {GL_FRAMEBUFFER_SRGB,         GL_STENCIL_TEST,   GL_CULL_FACE,
                                      GL_RASTERIZER_DISCARD,       GL_COLOR_LOGIC_OP, GL_SAMPLE_MASK,
                                      GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE};
static_assert(sizeof kOffAsHostHadIt / sizeof kOffAsHostHadIt[0] == HostState::kCapabilityCount,
              "one saved flag per capability");
constexpr int kSrgbWrites = 0;  // its place in kOffAsHostHadIt and HostState::enabled

void setStore(const PixelStore* store, int count) {
    for (int i = 0; i < count; ++i) glPixelStorei(store[i].name, store[i].value);
}

void writeAllChannels() { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }

}  // namespace

void resetGlState() {
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    for (int unit = 7; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    for (GLenum capability : kOffAsDefault) glDisable(capability);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    writeAllChannels();
}

uint32_t drainGlErrors() {
    GLenum error = GL_NO_ERROR;
    for (int i = 0; i < 16; ++i) {
        error = glGetError();
        if (error == GL_NO_ERROR) break;
    }
    return error;
}

bool HostState::srgbWrites() const { return enabled[kSrgbWrites]; }

void saveHostState(HostState& state) {
    for (int i = 0; i < kUnpackCount; ++i) glGetIntegerv(kUnpackStore[i].name, &state.pixelStore[i]);
    for (int i = 0; i < kPackCount; ++i) glGetIntegerv(kPackStore[i].name, &state.pixelStore[kUnpackCount + i]);
    for (int i = 0; i < HostState::kCapabilityCount; ++i) state.enabled[i] = glIsEnabled(kOffAsHostHadIt[i]) == GL_TRUE;
    // The core profile has one mode for both faces; the query still writes two values.
    GLint polygonModes[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, polygonModes);
    state.polygonMode = polygonModes[0];
    for (int unit = 0; unit < HostState::kSamplerUnits; ++unit) {
        GLint sampler = 0;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        state.samplers[unit] = static_cast<uint32_t>(sampler);
    }
    glActiveTexture(GL_TEXTURE0);
}

void restoreHostState(const HostState& state) {
    for (int i = 0; i < kUnpackCount; ++i) glPixelStorei(kUnpackStore[i].name, state.pixelStore[i]);
    for (int i = 0; i < kPackCount; ++i) glPixelStorei(kPackStore[i].name, state.pixelStore[kUnpackCount + i]);
    for (int i = 0; i < HostState::kCapabilityCount; ++i) {
        if (state.enabled[i]) glEnable(kOffAsHostHadIt[i]);
    }
    if (state.polygonMode == GL_POINT || state.polygonMode == GL_LINE)
        glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(state.polygonMode));
    for (int unit = 0; unit < HostState::kSamplerUnits; ++unit)
        glBindSampler(static_cast<GLuint>(unit), state.samplers[unit]);
}

HostStateGuard::HostStateGuard() : bindsFramebuffer(false), hostFramebuffer(0) { saveHostState(saved); }

HostStateGuard::HostStateGuard(uint32_t framebuffer) : bindsFramebuffer(true), hostFramebuffer(framebuffer) {
    saveHostState(saved);
}

HostStateGuard::~HostStateGuard() {
    resetGlState();
    restoreHostState(saved);
    if (bindsFramebuffer) glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
}

void preparePass() {
    for (GLenum capability : kOffAsDefault) glDisable(capability);
    for (GLenum capability : kOffAsHostHadIt) glDisable(capability);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    writeAllChannels();
}

void prepareHostPass(bool hostSrgbWrites) {
    preparePass();
    if (hostSrgbWrites) glEnable(GL_FRAMEBUFFER_SRGB);
}

void prepareUpload() {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    setStore(kUnpackStore, kUnpackCount);
}

void prepareReadback(uint32_t packBuffer) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    setStore(kPackStore, kPackCount);
}

void finishTransfer() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

}  // namespace fx

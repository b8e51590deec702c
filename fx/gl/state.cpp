#include "fx/gl/state.h"

#include <GL/glew.h>

#include <cstddef>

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

// How a row of the host's settings is read and put back.
enum class Kind {
    PixelStore,   // glPixelStorei(name)
    Capability,   // glIsEnabled(name), glEnable/glDisable
    PolygonMode,  // one mode for both faces in the core profile
    Viewport,     // every pass into a target of ours sets its own
    Sampler,      // name is the texture unit (GL_TEXTURE0 + i)
};

struct HostSetting {
    Kind kind;
    GLenum name;
};

// Every setting our passes and transfers change that the host interface does
// not list with a default: read in one batch when a host call starts, put back
// when it ends. A pass that comes to set something new adds its row here.
constexpr HostSetting kHostSettings[] = {
    {Kind::PixelStore, GL_UNPACK_ALIGNMENT},
    {Kind::PixelStore, GL_UNPACK_ROW_LENGTH},
    {Kind::PixelStore, GL_UNPACK_SKIP_ROWS},
    {Kind::PixelStore, GL_UNPACK_SKIP_PIXELS},
    {Kind::PixelStore, GL_PACK_ALIGNMENT},
    {Kind::PixelStore, GL_PACK_ROW_LENGTH},
    {Kind::PixelStore, GL_PACK_SKIP_ROWS},
    {Kind::PixelStore, GL_PACK_SKIP_PIXELS},
    {Kind::Capability, GL_FRAMEBUFFER_SRGB},
    {Kind::Capability, GL_STENCIL_TEST},
    {Kind::Capability, GL_CULL_FACE},
    {Kind::Capability, GL_RASTERIZER_DISCARD},
    {Kind::Capability, GL_COLOR_LOGIC_OP},
    {Kind::Capability, GL_SAMPLE_MASK},
    {Kind::Capability, GL_SAMPLE_ALPHA_TO_COVERAGE},
    {Kind::Capability, GL_SAMPLE_COVERAGE},
    {Kind::PolygonMode, GL_POLYGON_MODE},
    {Kind::Viewport, GL_VIEWPORT},
    {Kind::Sampler, GL_TEXTURE0},  // the passes bind textures on units 0 and 1 only
    {Kind::Sampler, GL_TEXTURE1},
};
constexpr int kSettingCount = sizeof kHostSettings / sizeof kHostSettings[0];
static_assert(kSettingCount == HostState::kSettingCount, "one saved row per setting");

constexpr int rowOf(Kind kind, GLenum name) {
    for (int i = 0; i < kSettingCount; ++i)
        if (kHostSettings[i].kind == kind && kHostSettings[i].name == name) return i;
    return -1;
}

template <size_t N>
constexpr bool allSaved(const PixelStore (&store)[N]) {
    for (const PixelStore& setting : store)
        if (rowOf(Kind::PixelStore, setting.name) < 0) return false;
    return true;
}
template <size_t N>
constexpr bool allSaved(const GLenum (&capabilities)[N]) {
    for (GLenum capability : capabilities)
        if (rowOf(Kind::Capability, capability) < 0) return false;
    return true;
}
static_assert(allSaved(kUnpackStore) && allSaved(kPackStore), "every pixel-store setting a transfer makes is saved");
static_assert(allSaved(kOffAsHostHadIt), "every capability a pass turns off is saved");

constexpr int kSrgbWrites = rowOf(Kind::Capability, GL_FRAMEBUFFER_SRGB);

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

bool HostState::srgbWrites() const { return values[kSrgbWrites][0] != 0.0; }

// Every value as a double: exact for GL's integers, enums and names, and for
// its float and double state alike, so one query serves every row.
void saveHostState(HostState& state) {
    for (int i = 0; i < kSettingCount; ++i) {
        const HostSetting& setting = kHostSettings[i];
        double* values = state.values[i];
        switch (setting.kind) {
            case Kind::Capability:
                values[0] = glIsEnabled(setting.name) == GL_TRUE ? 1.0 : 0.0;
                break;
            case Kind::Sampler:
                glActiveTexture(setting.name);
                glGetDoublev(GL_SAMPLER_BINDING, values);
                break;
            default:
                glGetDoublev(setting.name, values);
                break;
        }
    }
    glActiveTexture(GL_TEXTURE0);
}

void restoreHostState(const HostState& state) {
    for (int i = 0; i < kSettingCount; ++i) {
        const HostSetting& setting = kHostSettings[i];
        const double* values = state.values[i];
        switch (setting.kind) {
            case Kind::PixelStore:
                glPixelStorei(setting.name, static_cast<GLint>(values[0]));
                break;
            case Kind::Capability:
                if (values[0] != 0.0) {
                    glEnable(setting.name);
                } else {
                    glDisable(setting.name);
                }
                break;
            case Kind::PolygonMode: {
                const auto mode = static_cast<GLenum>(values[0]);
                glPolygonMode(GL_FRONT_AND_BACK, mode == GL_POINT || mode == GL_LINE ? mode : GL_FILL);
                break;
            }
            case Kind::Viewport:
                glViewport(static_cast<GLint>(values[0]), static_cast<GLint>(values[1]),
                           static_cast<GLsizei>(values[2]), static_cast<GLsizei>(values[3]));
                break;
            case Kind::Sampler:
                glBindSampler(setting.name - GL_TEXTURE0, static_cast<GLuint>(values[0]));
                break;
        }
    }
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

void clearToNothing() {
    const GLfloat transparentBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 0, transparentBlack);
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

#include "fx/gl/state.h"

#include <GL/glew.h>

#include <cstddef>

namespace fx {

namespace {

// How a row is set and read.
enum class Kind {
    Capability,     // glEnable/glDisable, glIsEnabled
    PolygonMode,    // one mode for both faces in the core profile
    ColourMask,     // all four channels alike
    BlendEquation,  // one equation for colour and alpha
    BlendFunction,  // one pair of factors for colour and alpha
    Viewport,
    PixelStore,  // glPixelStorei
    Buffer,      // the buffer bound to the target `name`
    Program,
    VertexArray,
    Texture,  // the 2D texture on unit `name` (GL_TEXTURE0 + i)
    ActiveTexture,
    Sampler,  // the sampler object on unit `name`
};

// Who sets a row, to its `value` where the step has one.
enum class SetBy {
    Pass,      // preparePass, before every pass or clear into a target
    Upload,    // prepareUpload, before every upload from client memory
    Readback,  // prepareReadback, before every read-back (the pack buffer: the read-back's own)
    Drawing,   // the passes as they go (bindings, viewports)
};

// Where a row goes when a host call ends: to `value`, the default the host
// interface lists for it, or back to what the host had, read when the call
// started.
enum class Back { Default, Host };

struct GlSetting {
    Kind kind;
    GLenum name;
    GLint value[2];
    SetBy setBy;
    Back back;
};

// Every piece of GL state any of our passes and transfers touches, and what
// becomes of it. A pass that comes to set something new adds its row here.
//
// Stencil and culling would drop our fragments, rasterizer discard every
// fragment and clear, a logic op would combine our values with what the
// target holds, a sample mask, alpha-to-coverage or sample coverage would
// leave samples of a multisampled framebuffer unwritten, and sRGB writes
// would encode our values again (turned on again for the pass into the
// host's own framebuffer where the host had it: prepareHostPass). Of the
// pixel-store settings, image height and skipped images concern 3D images
// only, and byte swapping multi-byte components: our transfers are 2D and
// bytes, so those are never touched.
constexpr GlSetting kGlState[] = {
    // What a pass draws with.
    {Kind::Capability, GL_BLEND, {GL_FALSE}, SetBy::Pass, Back::Default},
    {Kind::Capability, GL_SCISSOR_TEST, {GL_FALSE}, SetBy::Pass, Back::Default},
    {Kind::Capability, GL_DEPTH_TEST, {GL_FALSE}, SetBy::Pass, Back::Default},
    {Kind::Capability, GL_FRAMEBUFFER_SRGB, {GL_FALSE}, SetBy::Pass, Back::Host},
    {Kind::Capability, GL_STENCIL_TEST, {GL_FALSE}, SetBy::Pass, Back::Host},
    {Kind::Capability, GL_CULL_FACE, {GL_FALSE}, SetBy::Pass, Back::Host},
    {Kind::Capability, GL_RASTERIZER_DISCARD, {GL_FALSE}, SetBy::Pass, Back::Host},
    {Kind::Capability, GL_COLOR_LOGIC_OP, {GL_FALSE}, SetBy::Pass, Back::Host},
    {Kind::Capability, GL_SAMPLE_MASK, {GL_FALSE}, SetBy::Pass, Back::Host},
    {Kind::Capability, GL_SAMPLE_ALPHA_TO_COVERAGE, {GL_FALSE}, SetBy::Pass, Back::Host},
    {Kind::Capability, GL_SAMPLE_COVERAGE, {GL_FALSE}, SetBy::Pass, Back::Host},
    {Kind::PolygonMode, GL_POLYGON_MODE, {GL_FILL}, SetBy::Pass, Back::Host},
    {Kind::ColourMask, GL_COLOR_WRITEMASK, {GL_TRUE}, SetBy::Pass, Back::Default},
    {Kind::BlendEquation, GL_BLEND_EQUATION_RGB, {GL_FUNC_ADD}, SetBy::Drawing, Back::Default},
    {Kind::BlendFunction, GL_BLEND_SRC_RGB, {GL_ONE, GL_ZERO}, SetBy::Drawing, Back::Default},
    {Kind::Viewport, GL_VIEWPORT, {}, SetBy::Drawing, Back::Host},
    // How a transfer lays out its rows: tightly packed from the first byte.
    {Kind::Buffer, GL_PIXEL_UNPACK_BUFFER, {0}, SetBy::Upload, Back::Default},
    {Kind::PixelStore, GL_UNPACK_ALIGNMENT, {1}, SetBy::Upload, Back::Host},
    {Kind::PixelStore, GL_UNPACK_ROW_LENGTH, {0}, SetBy::Upload, Back::Host},
    {Kind::PixelStore, GL_UNPACK_SKIP_ROWS, {0}, SetBy::Upload, Back::Host},
    {Kind::PixelStore, GL_UNPACK_SKIP_PIXELS, {0}, SetBy::Upload, Back::Host},
    {Kind::Buffer, GL_PIXEL_PACK_BUFFER, {0}, SetBy::Readback, Back::Default},
    {Kind::PixelStore, GL_PACK_ALIGNMENT, {1}, SetBy::Readback, Back::Host},
    {Kind::PixelStore, GL_PACK_ROW_LENGTH, {0}, SetBy::Readback, Back::Host},
    {Kind::PixelStore, GL_PACK_SKIP_ROWS, {0}, SetBy::Readback, Back::Host},
    {Kind::PixelStore, GL_PACK_SKIP_PIXELS, {0}, SetBy::Readback, Back::Host},
    // What a pass binds. Textures are bound on units 0 to 7 at most, sampler
    // objects (the host's picture sampler) on units 0 and 1 only.
    {Kind::Program, 0, {0}, SetBy::Drawing, Back::Default},
    {Kind::VertexArray, 0, {0}, SetBy::Drawing, Back::Default},
    {Kind::Buffer, GL_ARRAY_BUFFER, {0}, SetBy::Drawing, Back::Default},
    {Kind::Buffer, GL_UNIFORM_BUFFER, {0}, SetBy::Drawing, Back::Default},
    {Kind::Texture, GL_TEXTURE7, {0}, SetBy::Drawing, Back::Default},
    {Kind::Texture, GL_TEXTURE6, {0}, SetBy::Drawing, Back::Default},
    {Kind::Texture, GL_TEXTURE5, {0}, SetBy::Drawing, Back::Default},
    {Kind::Texture, GL_TEXTURE4, {0}, SetBy::Drawing, Back::Default},
    {Kind::Texture, GL_TEXTURE3, {0}, SetBy::Drawing, Back::Default},
    {Kind::Texture, GL_TEXTURE2, {0}, SetBy::Drawing, Back::Default},
    {Kind::Texture, GL_TEXTURE1, {0}, SetBy::Drawing, Back::Default},
    {Kind::Texture, GL_TEXTURE0, {0}, SetBy::Drawing, Back::Default},
    {Kind::ActiveTexture, GL_ACTIVE_TEXTURE, {GL_TEXTURE0}, SetBy::Drawing, Back::Default},
    {Kind::Sampler, GL_TEXTURE0, {0}, SetBy::Drawing, Back::Host},
    {Kind::Sampler, GL_TEXTURE1, {0}, SetBy::Drawing, Back::Host},
};
constexpr int kRowCount = sizeof kGlState / sizeof kGlState[0];

// The row's place among the rows that go back to the host's.
constexpr int hostRowOf(GLenum capability) {
    int row = 0;
    for (const GlSetting& setting : kGlState) {
        if (setting.back != Back::Host) continue;
        if (setting.kind == Kind::Capability && setting.name == capability) return row;
        ++row;
    }
    return -1;
}
constexpr int kSrgbWrites = hostRowOf(GL_FRAMEBUFFER_SRGB);

// Sets one row. `values` are in the row's own terms (as GL reports them for
// the rows read back from the host).
template <typename Value>
void apply(const GlSetting& setting, const Value* values) {
    switch (setting.kind) {
        case Kind::Capability:
            if (values[0] != 0) {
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
        case Kind::ColourMask: {
            const GLboolean on = values[0] != 0 ? GL_TRUE : GL_FALSE;
            glColorMask(on, on, on, on);
            break;
        }
        case Kind::BlendEquation:
            glBlendEquation(static_cast<GLenum>(values[0]));
            break;
        case Kind::BlendFunction:
            glBlendFunc(static_cast<GLenum>(values[0]), static_cast<GLenum>(values[1]));
            break;
        case Kind::Viewport:
            glViewport(static_cast<GLint>(values[0]), static_cast<GLint>(values[1]), static_cast<GLsizei>(values[2]),
                       static_cast<GLsizei>(values[3]));
            break;
        case Kind::PixelStore:
            glPixelStorei(setting.name, static_cast<GLint>(values[0]));
            break;
        case Kind::Buffer:
            glBindBuffer(setting.name, static_cast<GLuint>(values[0]));
            break;
        case Kind::Program:
            glUseProgram(static_cast<GLuint>(values[0]));
            break;
        case Kind::VertexArray:
            glBindVertexArray(static_cast<GLuint>(values[0]));
            break;
        case Kind::Texture:
            glActiveTexture(setting.name);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(values[0]));
            break;
        case Kind::ActiveTexture:
            glActiveTexture(static_cast<GLenum>(values[0]));
            break;
        case Kind::Sampler:
            glBindSampler(setting.name - GL_TEXTURE0, static_cast<GLuint>(values[0]));
            break;
    }
}

// The rows each step walks, picked from the table at compile time, in table
// order, so that a pass or the guard walks only its own.
enum class Pick { Pass, Upload, Readback, GoingToDefault, GoingToHost };

constexpr bool picked(const GlSetting& setting, Pick pick) {
    switch (pick) {
        case Pick::Pass:
            return setting.setBy == SetBy::Pass;
        case Pick::Upload:
            return setting.setBy == SetBy::Upload;
        case Pick::Readback:
            return setting.setBy == SetBy::Readback;
        case Pick::GoingToDefault:
            return setting.back == Back::Default;
        case Pick::GoingToHost:
            return setting.back == Back::Host;
    }
    return false;
}

template <Pick pick>
constexpr int countRows() {
    int count = 0;
    for (const GlSetting& setting : kGlState) count += picked(setting, pick) ? 1 : 0;
    return count;
}

template <Pick pick>
struct Rows {
    GlSetting rows[countRows<pick>()] = {};
    constexpr Rows() {
        int count = 0;
        for (const GlSetting& setting : kGlState)
            if (picked(setting, pick)) rows[count++] = setting;
    }
};

template <Pick pick>
constexpr Rows<pick> kRows{};

// Every row `pick` picks, to its value.
template <Pick pick>
void setRows() {
    for (const GlSetting& setting : kRows<pick>.rows) apply(setting, setting.value);
}

}  // namespace

static_assert(countRows<Pick::GoingToHost>() == HostState::kSettingCount,
              "one saved row per setting that goes back to the host's");

void resetGlState() { setRows<Pick::GoingToDefault>(); }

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
    int row = 0;
    for (const GlSetting& setting : kRows<Pick::GoingToHost>.rows) {
        double* values = state.values[row++];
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
    int row = 0;
    for (const GlSetting& setting : kRows<Pick::GoingToHost>.rows) apply(setting, state.values[row++]);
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

void preparePass() { setRows<Pick::Pass>(); }

void clearToNothing() {
    const GLfloat transparentBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 0, transparentBlack);
}

void prepareHostPass(bool hostSrgbWrites) {
    preparePass();
    if (hostSrgbWrites) glEnable(GL_FRAMEBUFFER_SRGB);
}

void prepareUpload() { setRows<Pick::Upload>(); }

void prepareReadback(uint32_t packBuffer) {
    for (const GlSetting& setting : kRows<Pick::Readback>.rows) {
        if (setting.kind == Kind::Buffer) {
            glBindBuffer(setting.name, packBuffer);
        } else {
            apply(setting, setting.value);
        }
    }
}

void finishTransfer() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

}  // namespace fx

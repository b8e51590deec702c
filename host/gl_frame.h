// The GL objects a host owns around one plugin instance: the input texture it
// hands over and the framebuffer it renders into, plus a check that the plugin
// gave the context back in the state hosts expect.
//
// Plain records; create and destroy are the only calls that allocate or free
// GL objects, on the thread whose context is current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffgl/abi.h"
#include "host/image.h"

namespace fx::host {

// An RGBA8 texture holding the picture in its lower left corner; with
// powerOfTwo the texture is the next power of two in each direction, as some
// hosts allocate, and the rest is transparent black.
struct InputTexture {
    uint32_t id = 0;
    int width = 0;
    int height = 0;
    int hardwareWidth = 0;
    int hardwareHeight = 0;
    std::vector<uint8_t> rows;  // upload staging, bottom row first
};

bool createInputTexture(InputTexture& texture, int width, int height, bool powerOfTwo, std::string& error);
// `picture` is premultiplied, top row first, of the texture's picture size.
void uploadInput(InputTexture& texture, const Image& picture);
ffgl::TextureRecord textureRecord(const InputTexture& texture);
void destroyInputTexture(InputTexture& texture);

// The host's own framebuffer with an RGBA8 colour texture.
struct OutputTarget {
    uint32_t framebuffer = 0;
    uint32_t texture = 0;
    int width = 0;
    int height = 0;
};

bool createOutputTarget(OutputTarget& target, int width, int height, std::string& error);
// Binds the framebuffer, sets the viewport and clears to transparent black, as
// a host does before it asks the plugin for a frame.
void beginFrame(const OutputTarget& target);
// What the plugin drew: premultiplied, top row first.
void readOutput(const OutputTarget& target, Image& picture);
void destroyOutputTarget(OutputTarget& target);

// The ways in which the current GL state differs from the state a host hands
// to a plugin (with `hostFbo` bound); empty when there are none.
std::vector<std::string> glStateChanges(uint32_t hostFbo);

}  // namespace fx::host

#include "fx/gl/fullscreen.h"

#include <GL/glew.h>

namespace fx {

const char* const kFullscreenVertexSource = R"(#version 410 core
out vec2 vUV;
void main() {
    // (0,0), (2,0), (0,2): one triangle whose visible part is the unit square.
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vUV = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

bool ensureVertexArray(uint32_t& vertexArray) {
    if (!vertexArray) glGenVertexArrays(1, &vertexArray);
    return vertexArray != 0;
}

void deleteVertexArray(uint32_t& vertexArray) {
    if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    vertexArray = 0;
}

void drawFullscreen(uint32_t vertexArray) {
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
}

}  // namespace fx

#include "looks/bayer.h"

namespace fx {

// The look's shader is not written yet; without a look every frame fails.
Effect* createBayer() { return nullptr; }

}  // namespace fx

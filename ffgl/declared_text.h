// Texts the host may read after the call that returned them: parameter and
// element names.
//
// Process-wide, like the host's view of the library: each distinct text is
// stored once, on its first declaration, and kept until the library unloads,
// so a pointer handed to the host stays valid whichever instance or
// prototype declared it and whenever that instance goes. Every instance
// declares the same few dozen texts, so the store does not grow with them.
#pragma once

namespace ffgl {

// The stored copy of `text` (null counts as ""); safe from any thread.
const char* declaredText(const char* text);

}  // namespace ffgl

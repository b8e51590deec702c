// A driver's info log (shader compile and program link messages) as the end
// of one log line: drivers write several lines, often with a trailing break,
// and a log line has none.
#pragma once

#include <cstddef>

namespace fx {

// Appends `infoLog` to the zero-terminated text in `line` (a buffer of `size`
// bytes): the driver's lines joined with "; ", blank lines left out, white
// space around each line dropped, and the result cut to fit. The whole line
// then ends without white space.
void appendInfoLog(char* line, size_t size, const char* infoLog);

}  // namespace fx

#include "fx/gl/info_log.h"

#include <algorithm>
#include <cstring>

namespace fx {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

void appendInfoLog(char* line, size_t size, const char* infoLog) {
    if (size == 0) return;
    const size_t room = size - 1;
    size_t used = std::min(std::strlen(line), room);
    bool joined = false;
    for (const char* start = infoLog; start && *start && used < room;) {
        const char* end = start;
        while (*end && !isBreak(*end)) ++end;
        const char* first = start;
        while (first < end && isBlank(*first)) ++first;
        const char* last = end;
        while (last > first && isBlank(last[-1])) --last;
        if (last > first) {
            if (joined) {
                // A separator goes in only with something after it.
                if (used + 3 > room) break;
                line[used++] = ';';
                line[used++] = ' ';
            }
            const size_t take = std::min(static_cast<size_t>(last - first), room - used);
            std::memcpy(line + used, first, take);
            used += take;
            joined = true;
        }
        start = end;
        while (isBreak(*start)) ++start;
    }
    // A cut may land on white space, and an empty log leaves the prefix's own.
    while (used > 0 && isBlank(line[used - 1])) --used;
    line[used] = '\0';
}

}  // namespace fx

#include "ffgl/declared_text.h"

#include <mutex>
#include <string>
#include <unordered_set>

namespace ffgl {

namespace {

// The set's nodes never move, so each stored string keeps its characters
// where they are while others are added.
struct DeclaredTexts {
    std::mutex mutex;
    std::unordered_set<std::string> texts;  // guarded by mutex
};

DeclaredTexts& store() {
    static DeclaredTexts declared;
    return declared;
}

}  // namespace

const char* declaredText(const char* text) {
    DeclaredTexts& declared = store();
    std::lock_guard<std::mutex> lock(declared.mutex);
    return declared.texts.emplace(text ? text : "").first->c_str();
}

}  // namespace ffgl

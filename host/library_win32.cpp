#include "host/library.h"

#include <windows.h>

namespace fx::host {

namespace {

std::string systemErrorText(DWORD code) {
    char* text = nullptr;
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

// GetProcAddress returns a generic function pointer; the export's real type
// comes from the FFGL interface.
template <typename Function>
Function findExport(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

bool openPluginLibrary(const std::string& path, PluginLibrary& library, std::string& error) {
    library = PluginLibrary{};
    // LoadLibrary searches the system folders for a bare name; a plugin is
    // always a file, so it gets the full path.
    DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    std::string file(size, '\0');
    if (size == 0 || GetFullPathNameA(path.c_str(), size, file.data(), nullptr) >= size) {
        error = "cannot load " + path + ": " + systemErrorText(GetLastError());
        return false;
    }
    file.resize(size - 1);
    // A broken file is a one-line error here, never a message box.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
    HMODULE module = LoadLibraryA(file.c_str());
    DWORD loadError = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    if (!module) {
        error = "cannot load " + path + ": " + systemErrorText(loadError);
        return false;
    }
    auto plugMain = findExport<ffgl::PlugMainFunction>(module, "plugMain");
    auto setLogCallback = findExport<ffgl::SetLogCallbackFunction>(module, "SetLogCallback");
    if (!plugMain || !setLogCallback) {
        error = path + " is not an FFGL plugin: it does not export " +
                (plugMain         ? "SetLogCallback"
                 : setLogCallback ? "plugMain"
                                  : "plugMain and SetLogCallback");
        FreeLibrary(module);
        return false;
    }
    library.handle = module;
    library.plugMain = plugMain;
    library.setLogCallback = setLogCallback;
    return true;
}

void closePluginLibrary(PluginLibrary& library) {
    if (library.handle) FreeLibrary(static_cast<HMODULE>(library.handle));
    library = PluginLibrary{};
}

}  // namespace fx::host

#include "filter_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace media::detail {

namespace {

struct Loaded {
    FilterLibrary functions;
    std::string error; // empty when every function was found
};

#ifdef _WIN32
using Handle = HMODULE;
Handle openLibrary(const std::string& name) {
    return LoadLibraryA(name.c_str());
}
void* symbol(Handle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
std::string libraryName() {
    return "avfilter-" + std::to_string(LIBAVFILTER_VERSION_MAJOR) + ".dll";
}
std::string lastError() {
    return "error " + std::to_string(GetLastError());
}
#else
using Handle = void*;
Handle openLibrary(const std::string& name) {
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* symbol(Handle library, const char* name) {
    return dlsym(library, name);
}
std::string libraryName() {
    return "libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR);
}
std::string lastError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}
#endif

Loaded load() {
    Loaded loaded;
    const std::string name = libraryName();
    const Handle library = openLibrary(name);
    if (library == nullptr) {
        loaded.error = "Cannot load FFmpeg's filter library " + name + ": " + lastError();
        return loaded;
    }
    // Kept loaded for the program's life: graphs may be freed at its end.
    bool complete = true;
    const auto find = [&](auto& function, const char* symbolName) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
            symbol(library, symbolName));
        complete = complete && function != nullptr;
    };
    decltype(&avfilter_version) version = nullptr;
    find(version, "avfilter_version");
    FilterLibrary& f = loaded.functions;
    find(f.graphAlloc, "avfilter_graph_alloc");
    find(f.graphFree, "avfilter_graph_free");
    find(f.graphCreateFilter, "avfilter_graph_create_filter");
    find(f.graphParse, "avfilter_graph_parse_ptr");
    find(f.graphConfig, "avfilter_graph_config");
    find(f.getByName, "avfilter_get_by_name");
    find(f.inOutAlloc, "avfilter_inout_alloc");
    find(f.inOutFree, "avfilter_inout_free");
    find(f.sinkGetFrame, "av_buffersink_get_frame");
    find(f.sourceAddFrame, "av_buffersrc_add_frame_flags");
    find(f.sourceClose, "av_buffersrc_close");
    if (!complete) {
        loaded.error = "FFmpeg's filter library " + name + " lacks functions the program uses";
    } else if (AV_VERSION_MAJOR(version()) != LIBAVFILTER_VERSION_MAJOR) {
        loaded.error = "FFmpeg's filter library " + name + " is of another version";
    }
    return loaded;
}

} // namespace

const FilterLibrary* filterLibrary(std::string* error) {
    static const Loaded loaded = load();
    if (!loaded.error.empty()) {
        if (error != nullptr) {
            *error = loaded.error;
        }
        return nullptr;
    }
    return &loaded.functions;
}

} // namespace media::detail

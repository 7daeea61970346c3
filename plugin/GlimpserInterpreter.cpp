// Loading, starting and unloading the PostScript interpreter library.

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "plugin/GlimpserState.h"

namespace glimpser {
namespace {

constexpr char kLibraryName[] = "libOrvexPDF.so";
constexpr int32_t kMessageList = 20100;
// The host's list strings hold at most 255 bytes and their terminator.
constexpr size_t kMessageBytes = 256;

void* allocateBlock(int32_t size) { return suiteFn<GlAllocateBlockFn>(kVMES, 17)(size); }
void freeBlock(void* block) { suiteFn<GlFreeBlockFn>(kVMES, 2)(block); }

// The string list is looked up in the current resource file, so the plug-in's own file is made
// current for the lookup and the previous one is put back at the end.
void showMissingLibrary() {
    int32_t previous = suiteFn<GlCurrentResourceFileFn>(kVMES, 173)();
    suiteFn<GlGetPluginResourceFileFn>(kVXTO, 28)(&gState.resourceFile);
    suiteFn<GlUseResourceFileFn>(kVMES, 202)(gState.resourceFile);
    char message[kMessageBytes] = {};
    // The language is added to the list id: language 3 reads list 20103. An id without a list
    // would leave the zeroed buffer to decide the text, so the language should be one that
    // mapLanguage accepts.
    suiteFn<GlGetListStringFn>(kVMES, 230)(message, kMessageList + gState.language, 1);
    message[kMessageBytes - 1] = '\0';
    intptr_t alert = suiteFn<GlPrepareAlertTextFn>(kVERO, 18)(message);
    suiteFn<GlShowAlertFn>(kVERO, 14)(alert);
    suiteFn<GlUseResourceFileFn>(kVMES, 202)(int16_t(previous));
}

// The library from the host application's folder only: a folder that is not
// absolute, or a path that does not fit, counts as a missing library rather
// than letting the loader search for the name.
void* openLibrary() {
    char folder[kGlPathBytes] = {};
    char other[kGlPathBytes] = {};
    suiteFn<GlGetApplicationFolderFn>(kVMGN, 5)(folder, other);
    folder[kGlPathBytes - 1] = '\0';
    if (folder[0] != '/') return nullptr;
    char path[kGlPathBytes];
    int n = std::snprintf(path, sizeof path, "%s/%s", folder, kLibraryName);
    if (n < 0 || size_t(n) >= sizeof path) return nullptr;
    // RTLD_NOW makes an unresolvable function fail here, where it is reported as a missing
    // library, instead of at its first call.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// Needs the library handle already stored in gState. A missing symbol leaves the entry null.
template <class Fn>
bool resolve(Fn& entry, const char* name) {
    entry = reinterpret_cast<Fn>(dlsym(gState.interpreter.library, name));
    return entry != nullptr;
}

void forgetInterpreter() { gState.interpreter = Interpreter{}; }

}  // namespace

// Only the low 16 bits count, so 0x10003 maps to 3. The accepted codes are those with a message
// list of their own; 0 selects the default list 20100.
int16_t mapLanguage(int32_t hostLanguage) {
    auto code = int16_t(hostLanguage);
    switch (code) {
        case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 12: case 19: return code;
        default: return 0;
    }
}

// Works in place. Null or empty text answers -1 and is left untouched.
int convertBackslashes(char* text) {
    if (text == nullptr || *text == '\0') return -1;
    for (; *text; ++text)
        if (*text == '\\') *text = '/';
    return 0;
}

int32_t loadInterpreter() {
    Interpreter& in = gState.interpreter;
    in.library = openLibrary();
    if (in.library == nullptr) {
        showMissingLibrary();
        return kRefused;
    }
    // One missing entry point is enough to refuse. Forgetting the interpreter after dlclose also
    // clears the pointers already resolved, which would otherwise point into unmapped code.
    if (!resolve(in.startup, "postscript_dll_startup") || !resolve(in.finish, "postscript_dll_finish") ||
        !resolve(in.input, "postscript_dll_input") || !resolve(in.eof, "postscript_dll_eof") ||
        !resolve(in.interrupt, "postscript_dll_interrupt") || !resolve(in.draw, "OrvexEPSDrawPageContents")) {
        dlclose(in.library);
        forgetInterpreter();
        return kRefused;
    }

    auto* base = static_cast<char*>(allocateBlock(int32_t(kGlPathBytes)));
    if (base == nullptr) return kRefused;
    std::memset(base, 0, kGlPathBytes);
    unsigned char spec[kGlFolderSpecBytes] = {};
    suiteFn<GlGetFolderSpecFn>(kVDCU, 67)(spec);
    suiteFn<GlFolderSpecToPathFn>(kVFIX, 23)(base, spec, 0);
    base[kGlPathBytes - 1] = '\0';
    convertBackslashes(base);
    size_t n = strnlen(base, kGlPathBytes);

    // The path goes in twice, the fixed text is 54 characters once each doubled percent sign has
    // become one, and the terminator takes the last byte: a 10-character path needs 75. Changing
    // the format below means recounting the 55.
    const size_t size = 2 * n + 55;
    auto* start = static_cast<char*>(allocateBlock(int32_t(size)));
    if (start == nullptr) {
        freeBlock(base);
        return kRefused;
    }
    std::snprintf(start, size, "%%os%%=;%%temp%%=%s/jaws/temp;%%default%%+%s/jaws/default;%%ram%%!", base, base);
    in.startup(0, "%lib%init.ps", start);
    // render() refuses to work until this is set.
    in.started = true;
    freeBlock(base);
    freeBlock(start);
    return 0;
}

// finish() lives in the library, so it must run before dlclose. The reset nulls the handle, which
// makes a second call do nothing.
void unloadInterpreter() {
    Interpreter& in = gState.interpreter;
    if (in.library == nullptr) return;
    in.finish();
    dlclose(in.library);
    forgetInterpreter();
}

}  // namespace glimpser

#pragma once
// Glimpser's process-wide state: zero when the library is loaded, used only on
// the host's thread inside the host's calls.

#include <cstdint>

#include "plugin/GlimpserAbi.h"

namespace glimpser {

constexpr int32_t kRefused = 0x51000401;
constexpr int32_t kTableRefused = 0x5100040F;
constexpr int32_t kNoRowLeft = 69;
constexpr int16_t kMemoryShort = -108;
constexpr int16_t kBadSize = 32767;
// A rendering that failed with a code whose 16 bits would read as success, or
// that could not run at all (no interpreter, a read that delivered nothing).
constexpr int16_t kFailed = -1;

// The plug-in's codes: the words whose bytes in memory order spell the letters.
constexpr uint32_t letters(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
constexpr uint32_t kCodeVEPP = letters("VEPP");
constexpr uint32_t kCodeVPRF = letters("VPRF");
constexpr uint32_t kCodeEPSV = letters("EPSV");

constexpr int kSuiteCount = 103;
// Positions, in the binding order, of the suites the plug-in calls.
enum Suite : int {
    kVAPO = 1, kVBXU = 5, kVDCU = 15, kVEPN = 19, kVERO = 20, kVFIX = 21, kVFLR = 23, kVPFU = 48,
    kVTFN = 63, kVUTP = 68, kVXBP = 88, kVXTO = 89, kVMGN = 90, kVMES = 92, kVINO = 95,
};

struct Interpreter {
    void* library;
    GlPsStartupFn startup;
    GlPsVoidFn finish;
    GlPsInputFn input;
    GlPsVoidFn eof;
    GlPsVoidFn interrupt;
    GlPsDrawFn draw;
    bool started;
};

struct Raster {
    uint8_t* address;
    int16_t bitsPerPixel;
    int16_t rowCount;
    int16_t rowBytes;
    int16_t nextRow;
    bool finished;
};

struct PendingBox {
    int32_t y0, x0, y1, x1;
    bool pending;
};

struct State {
    int16_t resourceFile;
    int32_t rowEventId;
    GlMainBlock* mainBlock;
    GlMainBlock table;
    GlMainBlock* tablePtr;
    GlSuiteWord suites[kSuiteCount];
    int32_t preferenceBase;
    int32_t preferenceSuiteCode;
    GlSuiteWord preferenceSuite;
    uint8_t preferenceFlag;
    int16_t language;
    Interpreter interpreter;
    Raster raster;
    PendingBox box;
};

extern constinit State gState;

// A suite function, read afresh through word, cell and table.
template <class Fn>
Fn suiteFn(Suite suite, int slot) {
    return reinterpret_cast<Fn>((*gState.suites[suite])[slot]);
}

// Binds the 103 suites in order; the first refusal's answer, else 0.
int32_t bindAllSuites();

// The language mapping of the host's language number.
int16_t mapLanguage(int32_t hostLanguage);
// Replaces every backslash by a slash; -1 for a null or empty string.
int convertBackslashes(char* text);
// Loads and starts the interpreter: 0 or kRefused.
int32_t loadInterpreter();
void unloadInterpreter();

void releaseRaster();
// Sets the eight image tags of a finished rendering.
void describeImage(int32_t resolution, int32_t pixelWidth, int32_t pixelHeight);

// Event handlers.
int32_t renderHandler(void* record);
int32_t rowHandler(void* record);
int32_t releaseHandler(void* record);
int32_t claimHandler(void* record);
int32_t resolutionHandler(void* record);
int32_t boundingBoxHandler(void* record);
int32_t preferenceSetHandler(void* record);
int32_t preferenceClearHandler(void* record);
int32_t languageHandler(void* record);
int32_t quitHandler(void* record);

// Little-endian record fields at byte offsets.
template <class T>
T readField(const void* record, size_t offset);
template <class T>
void writeField(void* record, size_t offset, T value);

// The preview resolution: the low 16 bits of the host's answer word, signed.
int16_t previewResolution();

}  // namespace glimpser

#include <cstring>

template <class T>
T glimpser::readField(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}
template <class T>
void glimpser::writeField(void* record, size_t offset, T value) {
    std::memcpy(static_cast<char*>(record) + offset, &value, sizeof value);
}

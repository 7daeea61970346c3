#pragma once
// The blocks, records and function shapes shared by Glimpser, its host and its
// PostScript interpreter. Records without addresses keep their byte layout
// (little-endian, addressed by byte offset); every field that holds an address
// is pointer-sized, so the blocks made of entries are arrays of pointer-sized
// words (entry k of the host's table sits in word k).

#include <cstddef>
#include <cstdint>

extern "C" {

using GlHostFn = void (*)();                 // a slot of a suite table
using GlHostFnCell = GlHostFn*;               // the cell a suite word points to
using GlSuiteWord = GlHostFnCell*;            // what BindSuite leaves in a suite word

using GlHandlerFn = int32_t (*)(void* record);
using GlCallbackFn = int32_t (*)(void* block);

// Activation block: word 3 points to the plug-in's resource file reference.
using GlQueryCompatibilityFn = int32_t (*)(uint32_t code, int32_t zero, int32_t level, uint32_t revision,
                                           int32_t zero2);
using GlSetCallbackFn = int32_t (*)(GlCallbackFn callback, int32_t a, int32_t b, int32_t c);
using GlEntryFn = int32_t (*)(int32_t value);
struct GlActivationBlock {
    void* word0;
    void* word1;
    void* word2;
    int16_t* resourceFile;
    GlQueryCompatibilityFn queryCompatibility;
    void* word5;
    GlSetCallbackFn setMainCallback;
    GlSetCallbackFn setIdCallback;
    GlEntryFn entry;
};

// Main block: its first twelve words are the callback table.
using GlRegisterEventHandlerFn = int32_t (*)(int32_t eventId, GlHandlerFn handler, int32_t a, int32_t order,
                                             int32_t b);
using GlBindSuiteFn = int32_t (*)(uint32_t code, GlSuiteWord* word, const uint32_t* list, int32_t count);
using GlLookupFn = int32_t (*)(uint32_t code, int32_t* out);
constexpr int kGlCallbackTableWords = 12;
struct GlMainBlock {
    void* word0;
    void* word1;
    GlRegisterEventHandlerFn registerEventHandler;
    void* word3;
    GlBindSuiteFn bindSuite;
    GlLookupFn lookupBaseEventId;
    GlLookupFn lookupSuiteCode;
    void* words7to11[5];
};
static_assert(sizeof(GlMainBlock) == kGlCallbackTableWords * sizeof(void*));

using GlReserveEventIdsFn = int32_t (*)(int32_t count, int32_t* first);
struct GlIdRecord {
    void* word0;
    void* word1;
    GlReserveEventIdsFn reserveEventIds;
};

// The suite operations the plug-in calls, by slot.
using GlAllocateBlockFn = void* (*)(int32_t size);
using GlFreeBlockFn = int32_t (*)(void* block);
using GlCurrentResourceFileFn = int32_t (*)();
using GlUseResourceFileFn = int32_t (*)(int32_t ref);
using GlGetListStringFn = int32_t (*)(char* buffer, int32_t listId, int32_t index);
using GlGetPluginResourceFileFn = int32_t (*)(int16_t* ref);
using GlPrepareAlertTextFn = intptr_t (*)(const char* text);
using GlShowAlertFn = int32_t (*)(intptr_t value);
using GlWordOutFn = int32_t (*)(int32_t* word);   // GetLanguage, QueryBoxStatus, GetPreviewResolution
using GlRegisterFileTypeFn = int32_t (*)(uint32_t code, const char* letters, int32_t three);
using GlConfigureFileTypeFn = int32_t (*)(uint32_t code, const char* letters, int32_t minusOne, int32_t zero);
using GlGetApplicationFolderFn = int32_t (*)(char* folder, char* other);
using GlGetFolderSpecFn = int32_t (*)(void* spec);
using GlFolderSpecToPathFn = int32_t (*)(char* path, const void* spec, int32_t zero);
using GlGetEpsDescriptionFn = int32_t (*)(int32_t zero, int32_t size, void* record);
using GlFileOpenFn = int32_t (*)(int32_t ref, int32_t mode);
using GlFileReadFn = int32_t (*)(int32_t ref, int32_t* count, void* buffer);
using GlFileSetPositionFn = int32_t (*)(int32_t ref, int32_t mode, int32_t position);
using GlFileRefFn = int32_t (*)(int32_t ref);       // FileClose, FileIsOpen
using GlFixedMulDivFn = int32_t (*)(int32_t a, int32_t b, int32_t c);
using GlSetImageTagFn = int32_t (*)(int32_t tag, int32_t zero, int32_t value);
using GlGetPictureRecordFn = void* (*)(int32_t zero, int32_t pictureId, int32_t one);
using GlReleasePictureRecordFn = int32_t (*)(void* record, int32_t one);

constexpr size_t kGlFolderSpecBytes = 264;
constexpr size_t kGlPathBytes = 260;
constexpr size_t kGlEpsDescriptionBytes = 552;

// Event records (byte offsets).
namespace GlRec {
constexpr size_t kRenderResult = 4, kRenderType = 8, kRenderRowId = 24, kRenderResult16 = 30,
                 kRenderFile = 36, kRenderBytes = 40;
constexpr size_t kRowBuffer = 8, kRowStatus = 16, kRowBytes = 24;    // buffer: a pointer
constexpr size_t kReleaseField = 4, kReleaseBytes = 8;
constexpr size_t kClaimType = 8, kClaimTaken = 12, kClaimBytes = 16;
constexpr size_t kResolutionFlag = 8, kResolutionBytes = 12;
constexpr size_t kBoxPicture = 8, kBoxBytes = 12;
constexpr size_t kPreferenceValue = 8, kPreferenceBytes = 12;
constexpr size_t kLanguageCode = 8, kLanguageBytes = 12;
constexpr size_t kQuitCode = 0, kQuitBytes = 4;
constexpr size_t kPictureHandle = 304, kPictureRecordBytes = 312;      // handle: void**
constexpr size_t kPictureBoxY0 = 10, kPictureBoxX0 = 14, kPictureBoxY1 = 18, kPictureBoxX1 = 22;
constexpr size_t kEpsStart = 12, kEpsEnd = 16, kEpsY0 = 536, kEpsX0 = 540, kEpsY1 = 544, kEpsX1 = 548;
}  // namespace GlRec

// The interpreter's raster descriptor.
struct GlRasterDescriptor {
    void* address;
    uint32_t size;
    int16_t bitsPerPixel;
    int16_t rowBytes;
};
static_assert(sizeof(GlRasterDescriptor) == 16 && offsetof(GlRasterDescriptor, rowBytes) == 14);

// The interpreter's entry points, resolved by name.
using GlPsStartupFn = int32_t (*)(int32_t zero, const char* initFile, const char* startString);
using GlPsVoidFn = int32_t (*)();                  // finish, eof, interrupt
using GlPsInputFn = int32_t (*)(const char* data, int32_t count);
using GlPsDrawFn = int32_t (*)(int32_t flags, int32_t width, int32_t height, int32_t xres, int32_t yres,
                               int32_t twentyFour, const char* data, int32_t count, const char* prefix,
                               int32_t prefixLength, GlRasterDescriptor* descriptor);

}  // extern "C"

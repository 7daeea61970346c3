// The picture, preference, language and quit events.

#include "plugin/GlimpserState.h"

namespace glimpser {

// The claim starts as not taken, so a host at 96 or below with a zero preference flag keeps the
// picture. The code written on a claim is the one renderHandler requires before it renders
// anything.
int32_t claimHandler(void* record) {
    writeField<uint8_t>(record, GlRec::kClaimTaken, 0);
    if (previewResolution() > 96 || gState.preferenceFlag != 0) {
        writeField<uint32_t>(record, GlRec::kClaimType, kCodeEPSV);
        writeField<uint8_t>(record, GlRec::kClaimTaken, 1);
    }
    return 0;
}

int32_t resolutionHandler(void* record) {
    if (previewResolution() > 96) writeField<uint8_t>(record, GlRec::kResolutionFlag, 1);
    return 0;
}

// Hands the picture record the corners that render() stored, still untranslated, when it moved the
// drawing's corner to the origin. With no such translation nothing is pending.
int32_t boundingBoxHandler(void* record) {
    PendingBox& box = gState.box;
    if (!box.pending) return 0;
    void* picture =
        suiteFn<GlGetPictureRecordFn>(kVXBP, 5)(0, readField<int32_t>(record, GlRec::kBoxPicture), 1);
    if (picture == nullptr) return 0;    // the box stays pending for a record that exists
    auto** handle = readField<void**>(picture, GlRec::kPictureHandle);
    if (handle != nullptr && *handle != nullptr) {
        void* block = *handle;
        writeField<int32_t>(block, GlRec::kPictureBoxY0, box.y0);
        writeField<int32_t>(block, GlRec::kPictureBoxX0, box.x0);
        writeField<int32_t>(block, GlRec::kPictureBoxY1, box.y1);
        writeField<int32_t>(block, GlRec::kPictureBoxX1, box.x1);
        // Cleared only once the corners are written, so a null handle or block leaves them for a
        // later event.
        box.pending = false;
    }
    suiteFn<GlReleasePictureRecordFn>(kVXBP, 3)(picture, 1);
    return 0;
}

int32_t preferenceSetHandler(void* record) {
    gState.preferenceFlag = readField<uint8_t>(record, GlRec::kPreferenceValue);
    return 0;
}

int32_t preferenceClearHandler(void*) {
    gState.preferenceFlag = 0;
    return 0;
}

int32_t languageHandler(void* record) {
    gState.language = readField<int16_t>(record, GlRec::kLanguageCode);
    return 0;
}

int32_t quitHandler(void* record) {
    // Other quit codes leave the interpreter loaded.
    if (readField<int32_t>(record, GlRec::kQuitCode) == 3) unloadInterpreter();
    return 0;
}

}  // namespace glimpser

// Activation by the host, the id and main callbacks, and the event handlers'
// registration.

#include <cstring>

#include "plugin/GlimpserState.h"

namespace glimpser {

constinit State gState{};

namespace {

constexpr int32_t kLevel = 11;
constexpr uint32_t kRevision = 0x804e0014u;

// Makes the callback table from the main block when the interface numbers are
// the ones this plug-in was written against.
int32_t initCallbackTable(int32_t level, int32_t size, uint32_t revision, GlMainBlock* block) {
    if (level != 11 || size != 78 || revision != 0x804e0000u) return kTableRefused;
    std::memcpy(&gState.table, block, sizeof(GlMainBlock));
    gState.tablePtr = &gState.table;
    return 0;
}

void registerHandler(int32_t eventId, GlHandlerFn handler, int32_t order) {
    gState.mainBlock->registerEventHandler(eventId, handler, 5, order, 0);
}

int32_t idCallback(void* block) {
    auto* record = static_cast<GlIdRecord*>(block);
    return record->reserveEventIds(1, &gState.rowEventId) != 0 ? kRefused : 0;
}

int32_t mainCallback(void* block) {
    gState.mainBlock = static_cast<GlMainBlock*>(block);
    if (initCallbackTable(11, 78, 0x804e0000u, gState.mainBlock) != 0) return kRefused;
    if (bindAllSuites() != 0) return kRefused;

    registerHandler(6, languageHandler, 200);
    registerHandler(4, quitHandler, 200);
    registerHandler(105, renderHandler, 300);
    registerHandler(gState.rowEventId, rowHandler, 300);
    registerHandler(106, releaseHandler, 300);
    registerHandler(943, claimHandler, 200);
    registerHandler(974, resolutionHandler, 300);
    registerHandler(927, boundingBoxHandler, 200);

    // Without a base id the preference handlers would sit on the host's events
    // 1 and 2 and read their unrelated records, so they go only under a base
    // the host gave.
    if (gState.tablePtr->lookupBaseEventId(kCodeVPRF, &gState.preferenceBase) == 0) {
        if (gState.tablePtr->lookupSuiteCode(kCodeVPRF, &gState.preferenceSuiteCode) == 0)
            gState.tablePtr->bindSuite(uint32_t(gState.preferenceSuiteCode), &gState.preferenceSuite, nullptr, 0);
        registerHandler(gState.preferenceBase + 1, preferenceSetHandler, 200);
        registerHandler(gState.preferenceBase + 2, preferenceClearHandler, 200);
    }

    static const char kTypeText[] = "EPSV";
    int32_t accepted = suiteFn<GlRegisterFileTypeFn>(kVFLR, 5)(kCodeEPSV, kTypeText, 3);
    if ((accepted & 0xFF) == 0) return kRefused;
    suiteFn<GlConfigureFileTypeFn>(kVFLR, 3)(kCodeEPSV, kTypeText, -1, 0);

    int32_t language = 0;
    suiteFn<GlWordOutFn>(kVAPO, 6)(&language);
    gState.language = mapLanguage(language);

    return loadInterpreter();
}

}  // namespace
}  // namespace glimpser

extern "C" __attribute__((visibility("default"))) int32_t ALActivateCallback(GlActivationBlock* block) {
    using namespace glimpser;
    if ((block->queryCompatibility(kCodeVEPP, 0, kLevel, kRevision, 0) & 0xFF) == 0) return kRefused;
    block->entry(100);
    block->setMainCallback(mainCallback, 5, 100, 0);
    block->setIdCallback(idCallback, 5, 100, 0);
    // A host that gives no reference word leaves the reference at 0.
    if (block->resourceFile != nullptr) gState.resourceFile = *block->resourceFile;
    return 0;
}

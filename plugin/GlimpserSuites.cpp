// The 103 suite requests of the start-up, in their fixed order.

#include <cstring>

#include "plugin/GlimpserState.h"

namespace glimpser {
namespace {

constexpr uint32_t kHead = 0x46470000u;

struct SuiteRequest {
    uint32_t code;    // first letter in the most significant byte
    const uint32_t* list;
    int32_t count;    // the head word included
};

// The lists of the suites the plug-in calls are the host's documented ones;
// the others' numbers are free and were drawn once, unique over all lists.
#include "GlimpserSuiteLists.inc"

int32_t bindSuite(const SuiteRequest& request, GlSuiteWord* word) {
    // The list lives in the binder's own storage for the request only.
    uint32_t list[431];
    std::memcpy(list, request.list, size_t(request.count) * sizeof(uint32_t));
    int32_t answer = gState.tablePtr->bindSuite(request.code, word, list, request.count);
    // A host that answers success without filling the word, or with an empty
    // cell, has not bound the suite: every later call through it would crash.
    if (answer == 0 && (*word == nullptr || **word == nullptr)) {
        *word = nullptr;
        return kRefused;
    }
    return answer;
}

}  // namespace

int32_t bindAllSuites() {
    for (int i = 0; i < kSuiteCount; ++i) {
        static_assert(sizeof(kListVMES) / sizeof(uint32_t) == 431);
        if (int32_t answer = bindSuite(kRequests[i], &gState.suites[i]); answer != 0) return answer;
    }
    return 0;
}

}  // namespace glimpser

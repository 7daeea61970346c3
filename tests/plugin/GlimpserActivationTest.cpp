// Activation, the suite bindings and the handlers' registration.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "plugin/Support/GlimpserHost.h"

namespace {

// The result that activation, the id callback and the start give in the refusal cases below.
constexpr int32_t kRefused = 0x51000401;

// Packs the first four characters into one word, the first in the highest byte: "VNCN" gives
// 0x564E434E. Each goes through uint8_t first, so that a negative char is not sign-extended over
// the bytes above it. The string must hold at least four characters.
uint32_t hostCode(const char* s) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

// RTLD_NOLOAD yields a handle only if the library is already in the process, so asking does not
// load it. Such a handle still adds a reference; without the dlclose the library would stay loaded
// and the later checks that it is gone would fail.
bool interpreterLoaded() {
    std::string path = std::string(GLIMPSER_APP_FOLDER) + "/app/libOrvexPDF.so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

// Returns what the command writes to its standard output. The exit status is dropped, and a pipe
// that cannot be opened gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

// 0x100 is refused although it is not zero, because its low byte is 0; 0xFF01 passes on its low
// byte 1. The whole log is compared, so a refused activation must stop after the query and install
// no callback.
TEST(GlimpserActivation, CompatibilityAnswerDecidesByItsLowByte) {
    struct Case {
        uint32_t answer;
        int32_t result;
    } cases[] = {{0, kRefused}, {0x100, kRefused}, {1, 0}, {0xFF01, 0}};
    for (const Case& c : cases) {
        GlimpserHost::Options o;
        o.compatibility = c.answer;
        GlimpserHost host(o);
        EXPECT_EQ(host.activate(), c.result) << c.answer;
        std::vector<std::string> expected = {"QueryCompatibility(0x50504556,0,11,0x804e0014,0)"};
        if (c.result == 0) {
            expected.insert(expected.end(),
                            {"Entry(100)", "SetMainCallback(5,100,0)", "SetIdCallback(5,100,0)"});
        }
        EXPECT_EQ(host.log, expected) << c.answer;
        EXPECT_EQ(host.hasMainCallback(), c.result == 0);
    }
}

TEST(GlimpserActivation, AnActivationBlockWithoutAReferenceWordIsAccepted) {
    GlimpserHost host;
    host.activationBlock().resourceFile = nullptr;
    EXPECT_EQ(host.activate(), 0);
}

TEST(GlimpserActivation, IdCallbackFailsWhenNoIdIsReserved) {
    // The answer 7 stands for a failed reservation. Activation succeeds with either answer; the
    // difference shows only once the id callback runs.
    for (int32_t answer : {0, 7}) {
        GlimpserHost::Options o;
        o.reserveAnswer = answer;
        GlimpserHost host(o);
        ASSERT_EQ(host.activate(), 0);
        EXPECT_EQ(host.runIdCallback(), answer == 0 ? 0 : kRefused);
    }
}

// The first word of each list is a fixed header and the selectors follow it, so a list of size 1
// binds a suite without selectors and a size of 431 means 430 of them.
TEST(GlimpserActivation, BindsTheHundredAndThreeSuitesInOrderWithTheirLists) {
    GlimpserHost host;
    ASSERT_EQ(host.start(), 0);
    EXPECT_TRUE(host.bindErrors.empty()) << host.bindErrors.front();
    ASSERT_EQ(host.boundCodes.size(), 103u);
    EXPECT_EQ(host.boundCodes.front(), hostCode("VNCN"));
    EXPECT_EQ(host.boundCodes.back(), hostCode("VBBN"));
    std::set<uint32_t> seen;
    size_t selectors = 0;
    // Holds the first selector of the last non-empty list among the first 93 suites. Those first
    // selectors must rise from suite to suite, while inside a list the order is free: list 88
    // holds 4641 two places before 4640. From suite 93 on only the lower bound of 3443 applies.
    uint32_t previousFirst = 0;
    for (size_t i = 0; i < host.boundLists.size(); ++i) {
        const auto& list = host.boundLists[i];
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0], 0x46470000u);
        for (size_t k = 1; k < list.size(); ++k) {
            EXPECT_GE(list[k], 128u);
            EXPECT_LE(list[k], 5121u);
            // The set spans all suites, so a selector listed by two different suites fails as well
            // as one repeated within a list.
            EXPECT_TRUE(seen.insert(list[k]).second) << "selector " << list[k] << " twice";
            if (i >= 93) {
                EXPECT_GE(list[k], 3443u) << "suite " << i;
            }
        }
        selectors += list.size() - 1;
        if (i < 93 && list.size() > 1) {
            EXPECT_GT(list[1], previousFirst) << "suite " << i;
            previousFirst = list[1];
        }
    }
    EXPECT_EQ(selectors, 3263u);
    EXPECT_EQ(host.boundLists[60].size(), 1u);     // VSIN
    EXPECT_EQ(host.boundLists[80].size(), 1u);     // VZKO
    EXPECT_EQ(host.boundLists[92].size(), 431u);   // VMES
    EXPECT_EQ(host.boundLists[92][230], 2786u);
    EXPECT_EQ(host.boundLists[88][3], 4641u);      // VXBP
    EXPECT_EQ(host.boundLists[88][5], 4640u);
    EXPECT_EQ(host.boundLists[0][1], 128u);
    EXPECT_EQ(host.boundLists[92][1], 2554u);
    host.sendQuit(3);
}

// The host spoils its main block at the first bind, so the remaining 102 binds can only arrive if
// the start no longer depends on that block.
TEST(GlimpserActivation, BindsThroughItsCopyOfTheCallbackTable) {
    GlimpserHost::Options o;
    o.spoilMainBlockOnFirstBind = true;
    GlimpserHost host(o);
    EXPECT_EQ(host.start(), 0);
    EXPECT_EQ(host.boundCodes.size(), 103u);
    host.sendQuit(3);
}

// The refused suite is a zero-based index, and the count of binds includes the refused one:
// refusing 92 leaves 93 codes. In the last case no suite is refused (-1), but the bind leaves its
// word empty, which must end the start at the first suite too.
TEST(GlimpserActivation, ARefusedSuiteStopsTheStartBeforeAnyHandler) {
    struct Case {
        int refuse;
        bool emptyWord;
        size_t binds;
    } cases[] = {{0, false, 1}, {92, false, 93}, {102, false, 103}, {-1, true, 1}};
    for (const Case& c : cases) {
        GlimpserHost::Options o;
        o.refuseSuite = c.refuse;
        o.bindLeavesWordEmpty = c.emptyWord;
        GlimpserHost host(o);
        EXPECT_EQ(host.start(), kRefused) << c.refuse;
        EXPECT_EQ(host.boundCodes.size(), c.binds) << c.refuse;
        EXPECT_TRUE(host.registrations.empty()) << c.refuse;
        EXPECT_FALSE(interpreterLoaded()) << c.refuse;
    }
}

TEST(GlimpserActivation, RegistersItsHandlersAndFileTypeInOrder) {
    GlimpserHost host;
    ASSERT_EQ(host.start(), 0);
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {6, 200}, {4, 200}, {105, 300}, {5000, 300}, {106, 300}, {943, 200}, {974, 300}, {927, 200},
        {3001, 200}, {3002, 200}};
    EXPECT_EQ(host.registrations, expected);
    // Gives the position of an entry's first occurrence, or the log's size if it is absent. The
    // chain of comparisons below ends with configure < n, so it proves that all five entries are
    // present as well as in order.
    auto at = [&](const std::string& s) { return std::find(host.log.begin(), host.log.end(), s) - host.log.begin(); };
    const auto base = at("LookupBaseEventId(0x46525056)"), suite = at("LookupSuiteCode(0x46525056)");
    const auto bind = at("BindSuite(0x56505246,null,0)");
    const auto type = at("RegisterFileType(0x56535045,EPSV,3)");
    const auto configure = at("ConfigureFileType(0x56535045,EPSV,-1,0)");
    const auto n = std::ptrdiff_t(host.log.size());
    EXPECT_LT(base, suite);
    EXPECT_LT(suite, bind);
    EXPECT_LT(bind, type);
    EXPECT_LT(type, configure);
    EXPECT_LT(configure, n);
    // Only has to be present; its place among the other calls is left open.
    EXPECT_LT(at("GetLanguage(0)"), n);
    EXPECT_TRUE(interpreterLoaded());
    host.sendQuit(3);
    EXPECT_FALSE(interpreterLoaded());
}

// The start succeeds in all three cases. A failed suite lookup costs only the bind, while a failed
// base lookup also keeps the suite code from being asked for and leaves 8 of the 10 registrations.
TEST(GlimpserActivation, PreferenceLookupsThatFailBindNothing) {
    struct Case {
        int32_t base, suite;
        bool bind, handlers;
    } cases[] = {{0, 0, true, true}, {0, -1, false, true}, {-1, 0, false, false}};
    for (const Case& c : cases) {
        GlimpserHost::Options o;
        o.baseLookupAnswer = c.base;
        o.suiteLookupAnswer = c.suite;
        GlimpserHost host(o);
        EXPECT_EQ(host.start(), 0);
        const bool bound = std::count(host.log.begin(), host.log.end(), "BindSuite(0x56505246,null,0)") == 1;
        EXPECT_EQ(bound, c.bind);
        EXPECT_EQ(host.registrations.size(), c.handlers ? 10u : 8u);
        const bool suiteAsked = std::count(host.log.begin(), host.log.end(), "LookupSuiteCode(0x46525056)") == 1;
        EXPECT_EQ(suiteAsked, c.base == 0);
        host.sendQuit(3);
    }
}

// The file type comes after the handlers, so all ten are registered when the start is refused.
// Configuring the type and loading the interpreter come later still and must not happen.
TEST(GlimpserActivation, ARefusedFileTypeEndsTheStartAfterEveryHandler) {
    GlimpserHost::Options o;
    o.fileTypeAnswer = 0x100;
    GlimpserHost host(o);
    EXPECT_EQ(host.start(), kRefused);
    EXPECT_EQ(host.registrations.size(), 10u);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "ConfigureFileType(0x56535045,EPSV,-1,0)"), 0);
    EXPECT_FALSE(interpreterLoaded());
}

// Lives outside the function below because a plain function placed in a host table has no object
// to keep its count in. It is not reset, so a second user would have to compare differences.
int gCountedAllocations = 0;
void* countedFailingAllocate(int32_t) {
    ++gCountedAllocations;
    return nullptr;
}

TEST(GlimpserActivation, ReadsTheSuiteTableAfreshOnEveryCall) {
    GlimpserHost host;
    ASSERT_EQ(host.start(), 0);
    // Swapped only after the start has bound its suites. Had the plug-in kept the function pointer
    // it saw then, the counter would stay at 0 and the render would not fail for want of memory.
    host.replaceSuiteTable(92, 17, GlHostFn(countedFailingAllocate));
    host.injectDescription(epsDescription(0, 5, 0, 0, 10, 10));
    const std::string eps = scratchFile("swapped.eps", "%!PS\n");
    EXPECT_EQ(host.renderOnly(host.addFile(eps)), -108);
    EXPECT_GT(gCountedAllocations, 0);
    host.sendQuit(3);
}

TEST(GlimpserActivation, ExportsOnlyItsEntryAndLinksNoEngineLayer) {
    const std::string lib = GLIMPSER_LIBRARY;
    // The third column of nm is the symbol's name. Comparing the whole output, newline included,
    // makes any further export fail the test.
    std::string symbols = run("nm -D --defined-only " + lib + " | awk '{print $3}'");
    EXPECT_EQ(symbols, "ALActivateCallback\n");
    std::string needed = run("readelf -d " + lib + " | grep NEEDED");
    // The search is case-sensitive, hence the two spellings.
    EXPECT_EQ(needed.find("Pictavo"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("pictavo"), std::string::npos) << needed;
    GlimpserHost host;    // loading alone calls nothing
    EXPECT_TRUE(host.log.empty());
}

}  // namespace

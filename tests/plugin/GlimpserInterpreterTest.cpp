// Loading the interpreter from the host's application folder, its start
// string, the missing-library alert and the unloading at quit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "plugin/Support/GlimpserHost.h"
#include "plugin/Support/OrvexStandIn.h"

namespace {

constexpr int32_t kRefused = 0x51000401;
const std::string kApp = std::string(GLIMPSER_APP_FOLDER) + "/app";

// Returns the tail of the log from the first entry equal to `first`. If there is none the result
// is empty, so a comparison with the expected calls fails cleanly.
std::vector<std::string> from(const std::vector<std::string>& log, const std::string& first) {
    auto it = std::find(log.begin(), log.end(), first);
    return {it, log.end()};
}

TEST(GlimpserInterpreter, StartStringCarriesTheFolderWithSlashes) {
    struct Case {
        std::string base, expected;
    } cases[] = {
        {"C:\\a\\b c", "%os%=;%temp%=C:/a/b c/jaws/temp;%default%+C:/a/b c/jaws/default;%ram%!"},
        {"", "%os%=;%temp%=/jaws/temp;%default%+/jaws/default;%ram%!"},
        {std::string(259, 'x'), "%os%=;%temp%=" + std::string(259, 'x') + "/jaws/temp;%default%+" +
                                    std::string(259, 'x') + "/jaws/default;%ram%!"},
    };
    for (const Case& c : cases) {
        OrvexStandInControl* ctl = standInControl();
        GlimpserHost::Options o;
        o.folderSpecPath = c.base;
        GlimpserHost host(o);
        ASSERT_EQ(host.start(), 0);
        EXPECT_EQ(ctl->startups, 1);
        EXPECT_STREQ(ctl->initFile, "%lib%init.ps");
        EXPECT_EQ(std::string(ctl->startString), c.expected);
        // The fixed text is 54 characters long and the folder appears twice. For the 8 characters
        // of "C:/a/b c" that gives 54 + 16 = 70, and the block requested for it is one byte larger
        // for the terminator.
        EXPECT_EQ(c.expected.size(), 54 + 2 * std::min<size_t>(c.base.size(), 259));
        const auto& a = host.allocations;
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[0], 260);
        EXPECT_EQ(a[1], int64_t(2 * std::min<size_t>(c.base.size(), 259) + 55));
        // Both blocks are needed only while starting, so none may be left once start() has
        // returned.
        EXPECT_EQ(host.outstandingBlocks(), 0u);
        host.sendQuit(3);
    }
}

TEST(GlimpserInterpreter, MissingLibraryShowsTheMessageOfTheHostLanguage) {
    const std::string english = "Glimpser AL failed to load because Orvex PDF DLL is missing.";
    const std::string german = "Die Glimpser Addlets Software konnte nicht geladen werden, da die PDF DLL fehlt.";
    struct Case {
        int32_t language;
        int list;
        // The list id is 20100 plus the language code. Codes without a list of their own, such as
        // 6, 13 and -1, fall back to 20100. For 0x10003 the low half, 3, decides, which gives
        // 20103. Accented letters are written as single code page 1252 bytes, as the alert
        // receives them.
        std::string text;
    } cases[] = {{0, 20100, english},   {1, 20101, "Chargement du logiciel Addlets Glimpser impossible car la DLL du PDF est absent."},
                 {2, 20102, english},   {3, 20103, german},
                 {4, 20104, "Non si \xE8 potuto caricare il software Addlets Glimpser in quanto il PDF DLL risulta mancante."},
                 {5, 20105, "De Glimpser Addlets-software werd niet geladen, omdat de PDF DLL ontbreekt."},
                 {6, 20100, english},
                 {7, 20107, "Det gick inte att ladda Addlets-programmet Glimpser eftersom DLL-filen f\xF6r PDF-filen saknas."},
                 {8, 20108, "El software Addlets Glimpser no se ha cargado porque falta el archivo DLL."},
                 {9, 20109, "Addlets-softwaren Glimpser kunne ikke indl\xE6ses, fordi PDF-DLL'en mangler."},
                 {12, 20112, "Addlets-programvaren Glimpser ble ikke lastet, fordi PDF DLL-en mangler."},
                 {13, 20100, english},  {19, 20119, german},  {0x10003, 20103, german},  {-1, 20100, english}};
    for (const Case& c : cases) {
        GlimpserHost::Options o;
        o.language = c.language;
        o.appFolder = std::string(GLIMPSER_APP_FOLDER) + "/no-interpreter-here";
        GlimpserHost host(o);
        EXPECT_EQ(host.start(), kRefused) << c.language;
        // The order matters: the current resource file is noted before the switch to file 2, the
        // string is fetched while file 2 is current, and file 1 is made current again after the
        // alert.
        const std::vector<std::string> expected = {
            "CurrentResourceFile", "GetPluginResourceFile", "UseResourceFile(2)",
            "GetListString(" + std::to_string(c.list) + ",1)", "PrepareAlertText", "ShowAlert(1)",
            "UseResourceFile(1)"};
        EXPECT_EQ(from(host.log, "CurrentResourceFile"), expected) << c.language;
        ASSERT_EQ(host.alerts.size(), 1u);
        EXPECT_EQ(host.alerts[0], c.text) << c.language;
        EXPECT_EQ(host.outstandingBlocks(), 0u);
    }
}

TEST(GlimpserInterpreter, LoadsOnlyFromAnAbsoluteApplicationFolder) {
    struct Case {
        std::string folder;
        std::string workingDirectory;
    } cases[] = {
        {"app", GLIMPSER_APP_FOLDER},                   // a relative folder that holds the library
        {"", kApp},
        {GLIMPSER_APP_FOLDER, kApp},                   // the copy in the current folder is not taken
        {"/" + std::string(250, 'd'), kApp},           // folder and name do not fit the path
    };
    // The working directory belongs to the whole process, so it is saved here and put back after
    // each case; otherwise later relative lookups would start from the wrong folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const Case& c : cases) {
        ASSERT_EQ(chdir(c.workingDirectory.c_str()), 0);
        GlimpserHost::Options o;
        o.appFolder = c.folder;
        GlimpserHost host(o);
        EXPECT_EQ(host.start(), kRefused) << c.folder;
        EXPECT_EQ(host.alerts.size(), 1u) << c.folder;
        // The alert alone would not show that nothing was loaded, so the process is checked for
        // the library as well.
        EXPECT_FALSE(standInLoaded()) << c.folder;
        ASSERT_EQ(chdir(cwd), 0);
    }
}

TEST(GlimpserInterpreter, ALibraryWithoutAnEntryIsRefusedSilentlyAndUnloaded) {
    for (const char* folder : {"app-nointerrupt", "app-nodraw"}) {
        GlimpserHost::Options o;
        o.appFolder = std::string(GLIMPSER_APP_FOLDER) + "/" + folder;
        GlimpserHost host(o);
        EXPECT_EQ(host.start(), kRefused) << folder;
        EXPECT_TRUE(host.alerts.empty()) << folder;
        EXPECT_FALSE(standInLoaded(folder)) << folder;
        // The refusal comes before the first block for the start string is requested.
        EXPECT_TRUE(host.allocations.empty()) << folder;
    }
}

TEST(GlimpserInterpreter, MemoryShortAtStartLeavesTheLibraryLoadedNotStarted) {
    struct Case {
        int failCall;
        // The list of allocations also records the request that fails. When the second call fails,
        // the first block must still be given back, hence no outstanding blocks in either case.
        size_t allocations;
    } cases[] = {{1, 1}, {2, 2}};
    for (const Case& c : cases) {
        OrvexStandInControl* ctl = standInControl();
        GlimpserHost::Options o;
        o.failAllocCall = c.failCall;
        GlimpserHost host(o);
        EXPECT_EQ(host.start(), kRefused);
        EXPECT_EQ(ctl->startups, 0);
        EXPECT_EQ(host.allocations.size(), c.allocations);
        EXPECT_EQ(host.outstandingBlocks(), 0u);
        EXPECT_TRUE(host.alerts.empty());
        // A rendering must not reach an interpreter that was never started.
        std::vector<unsigned char> d(552, 0);
        // The end of the range goes to byte 16, so the range 0 to 10 is not empty. The box stays
        // all zero, which on a started interpreter ends in 32767; the -1 expected below therefore
        // shows that the missing start is noticed first.
        int32_t end = 10;
        std::memcpy(d.data() + 16, &end, 4);
        host.injectDescription(d);
        EXPECT_EQ(host.renderOnly(host.addFile(kApp + "/libOrvexPDF.so")), -1);
        EXPECT_EQ(ctl->draws + ctl->eofs, 0);
        host.sendQuit(3);
        // The library is still loaded although it was never started, so quitting has to finish it
        // all the same.
        EXPECT_EQ(ctl->finishes, 1);
    }
}

TEST(GlimpserInterpreter, QuitWithCodeThreeUnloadsOnce) {
    OrvexStandInControl* ctl = standInControl();
    GlimpserHost host;
    ASSERT_EQ(host.start(), 0);
    // Quit code 2 must leave the interpreter running, and a repeated code 3 must not finish it a
    // second time.
    host.sendQuit(2);
    EXPECT_EQ(ctl->finishes, 0);
    host.sendQuit(3);
    EXPECT_EQ(ctl->finishes, 1);
    host.sendQuit(3);
    EXPECT_EQ(ctl->finishes, 1);
}

TEST(GlimpserInterpreter, QuitUnloadsTheLibrary) {
    {
        GlimpserHost host;
        ASSERT_EQ(host.start(), 0);
        // Counting finishes does not show whether the library has left the process, so its
        // presence is checked before and after the quit.
        EXPECT_TRUE(standInLoaded());
        host.sendQuit(3);
        EXPECT_FALSE(standInLoaded());
    }
}

}  // namespace

// The stand-in host.

#include "plugin/Support/GlimpserHost.h"
#include "plugin/Support/OrvexStandIn.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

// The host functions are plain C pointers with no context argument, so they find their host
// through this one pointer. That is why only one host can exist at a time: the constructor sets it
// and the destructor clears it.
GlimpserHost* gHost = nullptr;

// The host's documentation of the suites: the binding order with each
// suite's selector count, and the lists of the suites the plug-in calls.
const char kOrder[] =
    "VNCN (12), VAPO (34), VPLO (2), VBTN (11), VBKO (6), VBXU (73), VCCO (73), VCHN (8), VCLS (134), "
    "VCMP (14), VCRO (11), VCXN (7), VDSS (19), VDBN (4), VDGO (17), VDCU (101), VDFN (6), VDDP (22), "
    "VDMN (12), VEPN (5), VERO (21), VFIX (70), VFDN (38), VFLR (30), VFRN (13), VFTN (26), VFAN (9), "
    "VGEP (29), VGCO (14), VGXR (49), VGRN (13), VGDO (7), VHJR (24), VHIN (11), VHYN (13), VIEN (6), "
    "VIFO (15), VKRP (28), VLBN (8), VLSN (5), VMAP (12), VMXN (7), VMMN (1), VMNQ (19), VNST (26), VPGO "
    "(19), VPAR (31), VPTS (84), VPFU (283), VPRS (75), VRSN (5), VSAN (15), VSCP (23), VSDN (26), VSHS "
    "(103), VSLN (7), VSPN (14), VSRN (9), VSTN (39), VSEN (10), VSIN (0), VSMN (2), VSYR (15), VTFN "
    "(18), VTXP (76), VTRN (15), VTTO (7), VUDT (33), VUTP (24), VWPS (21), VCEQ (71), VZBN (14), VZCN "
    "(18), VZDN (4), VZEN (2), VZFP (60), VZGN (2), VZHN (15), VZIN (7), VZJN (5), VZKO (0), VZLN (9), "
    "VZMN (11), VZNN (11), VDVO (44), VRRO (3), VMLN (35), VXRO (4), VXBP (17), VXTO (40), VMGN (5), VRAN "
    "(2), VMES (430), VBFU (259), VZQO (6), VINO (16), VVIP (17), VRCO (1), VMUP (41), VPJZ (46), VSNT "
    "(15), VDEX (18), VBBN (16).";
// Selectors of the suites that are checked word by word, in the order the plug-in must pass them.
// A range such as 142-144 includes both ends. A suite without an entry here is checked for its
// place, head word and count, but not for its selectors.
const std::pair<const char*, const char*> kCalledLists[] = {
    {"VAPO", "140, 4494, 142-144, 146-155, 159-172, 3881, 4878-4880, 2940"},
    {"VBXU", "192-196, 201-226, 2919, 228, 230-233, 3725, 3749, 3757, 3866, 3999, 3998, 4000, 4021, 4056, 3872, 3876, 4492, 4493, 4502, 4643, 4674, 3873, 4778, 4816, 4835-4839, 4841, 4953, 4957-4962, 5006, 759, 234, 760"},
    {"VDCU", "490, 491, 493, 496-501, 503-505, 507-510, 512-529, 531-551, 553-555, 2930, 3104, 3105, 3411, 3724, 4054, 4055, 3865, 4014, 4073, 4104, 4105, 4794, 4062, 4124, 4127, 4130, 4131, 4125, 4128, 4132, 4133, 4136-4140, 4325, 4141, 4488, 4123, 4655, 4677, 4527, 4528, 4804, 4965, 5009, 758, 2941, 2942, 5103, 5104"},
    {"VEPN", "619-622, 5011"},
    {"VERO", "624-643, 3938"},
    {"VFIX", "645-649, 656, 4467, 666-671, 676, 677, 4292, 4012, 4013, 4774, 4048, 4007, 4049, 4006, 4050, 4009, 5029, 4008, 4151-4153, 4010, 4639, 4646-4650, 4652, 4171, 4685, 4775, 4776, 4807, 4982-5004, 5021, 5022, 5116, 5120"},
    {"VFLR", "732-741, 743-747, 4064, 4086, 4777, 4087, 4175-4178, 4174, 4172, 4173, 4455, 4155, 4876, 5016"},
    {"VINO", "4088-4102, 4163"},
    {"VMES", "2554-2705, 2707-2726, 2728-2744, 2746-2813, 4053, 2815-2906, 2912, 2913, 3948, 3947, 3949, 3438, 4115-4122, 4149, 4150, 4345-4352, 4359-4388, 4706-4711, 4764, 4914-4932"},
    {"VMGN", "2547-2551"},
    {"VPFU", "1188-1213, 1246-1345, 1350-1385, 1390-1442, 3071-3079, 3414, 3415, 3412, 3413, 3734, 3788-3798, 3800, 3799, 3801-3804, 3807-3810, 3816, 3817, 3820-3824, 3826, 3827, 3839, 4043, 3805, 3806, 3811, 3812, 3832, 3833, 3840, 3841, 3828-3831, 3834-3838, 4456, 4474, 4460, 4461, 4899"},
    {"VTFN", "1913, 1914, 1916-1924, 1926-1932"},
    {"VUTP", "2026-2033, 2914, 2915, 2034, 2035, 2038, 2039, 2042, 3903, 3904, 3753, 4356, 4530, 4866-4869"},
    {"VXBP", "2487, 2488, 4641, 2490, 4640, 4642, 2493-2500, 4500, 4501, 1132"},
    {"VXTO", "2501-2518, 2520, 2522-2530, 2533-2538, 2541-2543, 2545, 3103, 4529"},
};

// Expected as word 0 of each suite list. It takes up a slot of its own, so a list is one word
// longer than its selector count and the selectors start at index 1.
constexpr uint32_t kHeadWord = 0x46470000u;

// Packs the first four characters with the first one in the top byte: "VAPO" becomes 0x5641504F.
// The string must have at least four characters.
uint32_t hostCode(const std::string& letters) {
    return uint32_t(uint8_t(letters[0])) << 24 | uint32_t(uint8_t(letters[1])) << 16 |
           uint32_t(uint8_t(letters[2])) << 8 | uint8_t(letters[3]);
}

// The two texts above in parsed form. The index of an entry in order is the suite's position, and
// the same index is used for tables_, cells_ and the refuseSuite option.
struct Documented {
    std::vector<std::pair<uint32_t, int>> order;    // (code, n)
    std::map<uint32_t, std::vector<uint32_t>> lists;
};

// Parses both texts on the first call and keeps the result for the life of the process, so each
// later bind only looks things up.
const Documented& documented() {
    static const Documented d = [] {
        Documented out;
        std::string order = kOrder;
        // The search resumes at the closing bracket, not at the next letter. Otherwise the second
        // V of a code such as VVIP or VDVO would be taken for the start of another suite.
        for (size_t at = 0; (at = order.find('V', at)) != std::string::npos;) {
            size_t open = order.find('(', at), close = order.find(')', at);
            out.order.emplace_back(hostCode(order.substr(at, 4)), std::stoi(order.substr(open + 1, close - open - 1)));
            at = close;
        }
        for (const auto& [code, text] : kCalledLists) {
            std::vector<uint32_t> list;
            std::stringstream in(text);
            for (std::string item; std::getline(in, item, ',');) {
                // Without a dash, find gives npos, so the substring is the whole item and the
                // range is one selector long. stoul skips the blank that follows each comma.
                size_t dash = item.find('-');
                uint32_t a = uint32_t(std::stoul(item.substr(0, dash)));
                uint32_t b = dash == std::string::npos ? a : uint32_t(std::stoul(item.substr(dash + 1)));
                for (uint32_t s = a; s <= b; ++s) list.push_back(s);
            }
            out.lists[hostCode(code)] = list;
        }
        return out;
    }();
    return d;
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Ends the whole test program, since a call that has no implementation has no sensible answer to
// return to the plug-in. The message goes to stderr first because abort does not unwind or report
// a test failure.
[[noreturn]] void trap(const char* what) {
    std::fprintf(stderr, "stand-in host: the plug-in called %s\n", what);
    std::abort();
}

void trapSlot() { trap("a suite function it never asked to call"); }

// The type of v decides how many bytes are written, so callers cast to the width of the field.
// Copying bytes also makes any offset usable, aligned or not.
template <class T>
void put(void* record, size_t offset, T v) {
    std::memcpy(static_cast<char*>(record) + offset, &v, sizeof v);
}
// The counterpart of put: the type is named by the caller and sets the width read. Neither checks
// a length, so the record must reach past offset + sizeof(T).
template <class T>
T get(const void* record, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}

}  // namespace

// The functions the plug-in calls, static so that their addresses fit the blocks and suite tables.
// Being nested, they may use the host's private state. Most of them write a log line and then
// answer from the options, which they read at each call, so a test can change an option after
// start().
struct GlimpserHost::Impl {
    static GlimpserHost& h() { return *gHost; }
    static void note(std::string s) { h().log.push_back(std::move(s)); }

    // Activation block entries.
    static int32_t queryCompatibility(uint32_t code, int32_t a, int32_t level, uint32_t revision, int32_t b) {
        note("QueryCompatibility(" + hex(code) + "," + std::to_string(a) + "," + std::to_string(level) + "," +
             hex(revision) + "," + std::to_string(b) + ")");
        return int32_t(h().options.compatibility);
    }
    // Only stores the callback. Nothing runs until runMainCallback, which must therefore come
    // after activation.
    static int32_t setMain(GlCallbackFn cb, int32_t a, int32_t b, int32_t c) {
        note("SetMainCallback(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ")");
        h().mainCallback_ = cb;
        return 0;
    }
    static int32_t setId(GlCallbackFn cb, int32_t a, int32_t b, int32_t c) {
        note("SetIdCallback(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ")");
        h().idCallback_ = cb;
        return 0;
    }
    static int32_t entry(int32_t v) {
        note("Entry(" + std::to_string(v) + ")");
        return 0;
    }
    // Hands out 5000 whatever the count is. When the option refuses, the output is left as the
    // plug-in had it, so it must look at the answer before using the id.
    static int32_t reserve(int32_t count, int32_t* first) {
        note("ReserveEventIds(" + std::to_string(count) + ")");
        if (h().options.reserveAnswer != 0) return h().options.reserveAnswer;
        *first = h().rowEventId = 5000;
        return 0;
    }
    // Main block entries.
    static int32_t registerHandler(int32_t id, GlHandlerFn fn, int32_t a, int32_t order, int32_t b) {
        // Mismatches are collected in bindErrors instead of stopping the run, so that a test can
        // finish and then show the first one.
        if (a != 5 || b != 0) h().bindErrors.push_back("RegisterEventHandler arguments");
        h().registrations.emplace_back(id, order);
        h().handlers_.emplace(id, std::make_pair(order, fn));
        return 0;
    }
    // Checks one suite against the documentation and gives the plug-in its function table. Suites
    // are expected in the documented order, with the position taken from how many were bound
    // before. A suite out of order is refused with -1; a wrong count or list is recorded in
    // bindErrors, but the bind still goes on.
    static int32_t bindSuite(uint32_t code, GlSuiteWord* word, const uint32_t* list, int32_t count) {
        GlimpserHost& host = h();
        // A null list is the preference bind. It returns before a position is taken, so it does
        // not shift the order expected of the other suites.
        if (list == nullptr) {
            note("BindSuite(" + hex(code) + ",null," + std::to_string(count) + ")");
            if (code != host.preferenceSuiteCode || count != 0) host.bindErrors.push_back("preference bind");
            return 0;
        }
        const size_t position = host.boundCodes.size();
        // After the first bind the host's own entry becomes a trap, so a plug-in that goes on
        // using the host's block instead of its copy is caught at its second suite. The lambda
        // captures nothing, which lets it convert to a plain function pointer.
        if (position == 0 && host.options.spoilMainBlockOnFirstBind)
            host.main_.bindSuite = [](uint32_t, GlSuiteWord*, const uint32_t*, int32_t) -> int32_t {
                trap("BindSuite through the host's main block after the copy");
            };
        // Code and list are recorded before any check, so a refused suite still appears in them.
        // The list is copied because the tests read it later.
        host.boundCodes.push_back(code);
        host.boundLists.emplace_back(list, list + std::max(count, 0));
        const Documented& doc = documented();
        if (position >= doc.order.size() || doc.order[position].first != code) {
            host.bindErrors.push_back("suite " + hex(code) + " out of order at " + std::to_string(position));
            return -1;
        }
        // For example VEPN is documented with 5 selectors, so its count must be 6 with the head
        // word included.
        if (count != doc.order[position].second + 1 || list[0] != kHeadWord)
            host.bindErrors.push_back("suite " + hex(code) + ": head word or count");
        // The four-iterator form of equal also compares the lengths, so a list that is a mere
        // prefix of the documented one counts as different.
        if (auto it = doc.lists.find(code); it != doc.lists.end() &&
            !std::equal(it->second.begin(), it->second.end(), list + 1, list + count))
            host.bindErrors.push_back("suite " + hex(code) + ": list differs from the host's");
        // Comes after the bookkeeping, so the refused suite has used up its position. The
        // plug-in's word and the table stay unset.
        if (int32_t(position) == host.options.refuseSuite) return -50;
        // Slot i answers for list[i]. Slot 0 and each selector that operation() does not know keep
        // the trap, so an unexpected call stops the program by name instead of jumping through a
        // null pointer.
        std::vector<GlHostFn> table(size_t(count), trapSlot);
        for (int32_t i = 1; i < count; ++i)
            if (GlHostFn fn = operation(list[i])) table[size_t(i)] = fn;
        // The table goes to its lasting place before its address is taken. The plug-in is given
        // the address of the cell, not of the table, which is what lets replaceSuiteTable exchange
        // the table later.
        host.tables_[position] = std::move(table);
        host.cells_[position] = host.tables_[position].data();
        *word = host.options.bindLeavesWordEmpty ? nullptr : &host.cells_[position];
        return 0;
    }
    static int32_t lookupBase(uint32_t code, int32_t* out) {
        note("LookupBaseEventId(" + hex(code) + ")");
        if (h().options.baseLookupAnswer != 0) return h().options.baseLookupAnswer;
        *out = h().preferenceBase;
        return 0;
    }
    static int32_t lookupSuite(uint32_t code, int32_t* out) {
        note("LookupSuiteCode(" + hex(code) + ")");
        if (h().options.suiteLookupAnswer != 0) return h().options.suiteLookupAnswer;
        *out = int32_t(h().preferenceSuiteCode);
        return 0;
    }

    // VMES
    static void* allocateBlock(int32_t size) {
        // Each request is recorded and counted before it may be refused, so a test can see the
        // sizes of failed requests too.
        GlimpserHost& host = h();
        host.allocations.push_back(size);
        ++host.allocCalls_;
        const Options& o = host.options;
        // Each option picks requests in its own way: by limit, by call number counted from 1, by
        // exact size, or by a size range that includes both ends. A size of zero or less is
        // refused whatever the options say.
        if (size <= 0 || (o.failAllocAbove >= 0 && size > o.failAllocAbove) || o.failAllocCall == host.allocCalls_ ||
            o.failAllocSize == size || (size >= o.failAllocFrom && size <= o.failAllocTo))
            return nullptr;
        // Fresh blocks hold garbage, as a host's heap would.
        void* block = std::malloc(size_t(size));
        // 0xA5 in each byte makes memory the plug-in forgot to fill stand out, where fresh zero
        // pages would hide it.
        if (o.poisonBlocks) std::memset(block, 0xA5, size_t(size));
        // The entry lets freeBlock recognise the block and the destructor release whatever is
        // still held.
        host.blocks_[block] = size;
        return block;
    }
    // Accepts just the blocks recorded by allocateBlock. A null pointer or a second free of the
    // same block is not in the map, so it ends the program.
    static int32_t freeBlock(void* block) {
        auto it = h().blocks_.find(block);
        if (it == h().blocks_.end()) trap("FreeBlock with a block the host did not give");
        h().blocks_.erase(it);
        std::free(block);
        return 0;
    }
    static int32_t currentResourceFile() {
        note("CurrentResourceFile");
        return h().currentResource_;
    }
    static int32_t useResourceFile(int32_t ref) {
        note("UseResourceFile(" + std::to_string(ref) + ")");
        h().currentResource_ = int16_t(ref);
        return 0;
    }
    // Finds a string by list id and index, counted from 1. An unknown list, a bad index or an
    // empty string gives -1, with an empty string in the buffer.
    static int32_t getListString(char* buffer, int32_t id, int32_t index) {
        note("GetListString(" + std::to_string(id) + "," + std::to_string(index) + ")");
        std::string text;
        // The lookup works only while the plug-in's own resource file is the current one, so a
        // plug-in that forgets UseResourceFile gets no text.
        if (h().currentResource_ == h().resourceWord_)
            for (const HostResource& r : h().resources_)
                if (r.type == "STRV" && r.id == id) text = listString(r.bytes, index);
        // At most 255 characters and the closing zero are written, so the caller's buffer must
        // have room for 256 bytes.
        text.resize(std::min<size_t>(text.size(), 255));
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return text.empty() ? -1 : 0;
    }
    // VXTO
    static int32_t getPluginResourceFile(int16_t* ref) {
        note("GetPluginResourceFile");
        *ref = h().resourceWord_;
        return 0;
    }
    // VERO
    static intptr_t prepareAlert(const char* text) {
        note("PrepareAlertText");
        h().alerts.emplace_back(text);
        // The value is the number of alerts so far, starting at 1, so it is not zero even for the
        // first. ShowAlert logs the value it gets, which ties the two calls together.
        return intptr_t(h().alerts.size());
    }
    static int32_t showAlert(intptr_t value) {
        note("ShowAlert(" + std::to_string(value) + ")");
        return 0;
    }
    // VAPO
    static int32_t getLanguage(int32_t* word) {
        // The word is read as well as written: what the plug-in put there goes into the log before
        // the answer replaces it.
        note("GetLanguage(" + std::to_string(*word) + ")");
        *word = h().options.language;
        return 0;
    }
    // VFLR
    static int32_t registerFileType(uint32_t code, const char* letters, int32_t three) {
        note("RegisterFileType(" + hex(code) + "," + letters + "," + std::to_string(three) + ")");
        return h().options.fileTypeAnswer;
    }
    static int32_t configureFileType(uint32_t code, const char* letters, int32_t a, int32_t b) {
        note("ConfigureFileType(" + hex(code) + "," + letters + "," + std::to_string(a) + "," + std::to_string(b) +
             ")");
        return 0;
    }
    // VMGN, VDCU, VFIX
    static int32_t getApplicationFolder(char* folder, char* other) {
        note("GetApplicationFolder");
        std::snprintf(folder, kGlPathBytes, "%s", h().options.appFolder.c_str());
        std::snprintf(other, kGlPathBytes, "%s", "unused");
        return 0;
    }
    // The spec is simply the path as text. folderSpecToPath copies the same text out again, so the
    // pair works without any real folder record.
    static int32_t getFolderSpec(void* spec) {
        note("GetFolderSpec");
        std::snprintf(static_cast<char*>(spec), kGlFolderSpecBytes, "%s", h().options.folderSpecPath.c_str());
        return 0;
    }
    static int32_t folderSpecToPath(char* path, const void* spec, int32_t zero) {
        note("FolderSpecToPath(" + std::to_string(zero) + ")");
        std::snprintf(path, kGlPathBytes, "%s", static_cast<const char*>(spec));
        return 0;
    }
    // VEPN
    static int32_t getEpsDescription(int32_t a, int32_t size, void* record) {
        note("GetEpsDescription(" + std::to_string(a) + "," + std::to_string(size) + ")");
        GlimpserHost& host = h();
        std::vector<unsigned char> d;
        // An injected description wins over the file. Otherwise the file is the one renderOnly
        // marked as being rendered; outside a rendering that mark is 0, which no file has, and the
        // answer is -1.
        if (!host.injected_.empty())
            d = host.injected_;
        else if (auto it = host.files_.find(host.renderingFile_);
                 it == host.files_.end() || !describeEps(it->second.path, d))
            return -1;
        // Copies at most the size of a description, whatever size the plug-in passed in, since
        // that argument is only logged.
        std::memcpy(record, d.data(), std::min(d.size(), kGlEpsDescriptionBytes));
        return 0;
    }
    // VINO
    static File* file(int32_t ref) {
        auto it = h().files_.find(ref);
        return it == h().files_.end() ? nullptr : &it->second;
    }
    // Gives -43 for an unknown or unreadable file and -49 for one that is already open, so an open
    // without a matching close shows up. The mode is logged, but the file is opened for reading in
    // any case.
    static int32_t fileOpen(int32_t ref, int32_t mode) {
        note("FileOpen(" + std::to_string(ref) + "," + std::to_string(mode) + ")");
        File* f = file(ref);
        if (f == nullptr) return -43;
        if (f->fd >= 0) return -49;
        f->fd = ::open(f->path.c_str(), O_RDONLY | O_CLOEXEC);
        f->position = 0;
        return f->fd < 0 ? -43 : 0;
    }
    // On entry count is the number of bytes wanted, on return the number delivered. A short read
    // is a success; -39 comes back only when nothing could be read.
    static int32_t fileRead(int32_t ref, int32_t* count, void* buffer) {
        GlimpserHost& host = h();
        // The number is taken before any check, so reads that fail also count. The options that
        // spoil a read by number count from 1 over the whole life of the host, not per file.
        const int call = ++host.readCalls_;
        File* f = file(ref);
        if (f == nullptr || f->fd < 0) return -51;
        const int32_t asked = *count;
        note("FileRead(" + std::to_string(asked) + ")");
        if (call == host.options.failReadCall) return host.options.readError;
        if (call == host.options.zeroReadCall) {
            *count = 0;
            return 0;
        }
        ssize_t n = ::pread(f->fd, buffer, size_t(std::max(asked, 0)), f->position);
        if (n <= 0) {
            *count = 0;
            return -39;
        }
        // The position moves by what was really read, even when the count reported next is made
        // one too large, so a later read is not displaced.
        f->position += n;
        *count = int32_t(n) + (call == host.options.overReadCall ? 1 : 0);
        return 0;
    }
    // The position counts from the start of the file whatever the mode says. A place past the end
    // is accepted here, and the next read then gives -39.
    static int32_t fileSetPosition(int32_t ref, int32_t mode, int32_t position) {
        note("FileSetPosition(" + std::to_string(mode) + "," + std::to_string(position) + ")");
        File* f = file(ref);
        if (f == nullptr || f->fd < 0 || position < 0) return -40;
        f->position = position;
        return 0;
    }
    static int32_t fileClose(int32_t ref) {
        note("FileClose");
        File* f = file(ref);
        if (f == nullptr || f->fd < 0) return -38;
        ::close(f->fd);
        // -1 marks the file as closed. It makes a second close answer -38, and lets the same
        // reference be opened again.
        f->fd = -1;
        return 0;
    }
    static int32_t fileIsOpen(int32_t ref) {
        File* f = file(ref);
        return f != nullptr && f->fd >= 0 ? 1 : 0;
    }
    // VBXU, VPFU, VUTP, VTFN
    static int32_t queryBoxStatus(int32_t* word) {
        // The word gets a filler while the real status is the return value, so a plug-in that used
        // the word instead would be noticed.
        note("QueryBoxStatus");
        *word = 0x7777;
        return h().options.boxStatus;
    }
    static int32_t getPreviewResolution(int32_t* word) {
        *word = h().options.resolution;
        return 0;
    }
    // a x b / c in 16.16, with a 64-bit product, saturating.
    static int32_t fixedMulDiv(int32_t a, int32_t b, int32_t c) {
        if (c == 0) return (int64_t(a) * b) < 0 ? INT32_MIN : INT32_MAX;
        // Widening before the multiplication keeps the product whole: 612.0 x 150.0 / 72.0 gives
        // 1275.0, although the product of the raw values is far beyond 32 bits. The division drops
        // the remainder toward zero.
        int64_t q = int64_t(a) * b / c;
        return int32_t(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
    }
    static int32_t setImageTag(int32_t tag, int32_t zero, int32_t value) {
        if (zero != 0) h().bindErrors.push_back("SetImageTag second argument");
        h().tags.emplace_back(tag, value);
        return 0;
    }
    // VXBP
    static void* getPictureRecord(int32_t a, int32_t id, int32_t b) {
        note("GetPictureRecord(" + std::to_string(a) + "," + std::to_string(id) + "," + std::to_string(b) + ")");
        GlimpserHost& host = h();
        if (host.options.nullPictureRecord) return nullptr;
        // The record is made on first use and kept by id, so later calls for the same picture see
        // what earlier ones wrote.
        PictureRecord& p = host.pictures_[id];
        // The plug-in reaches the block through two pointers: the record holds the address of
        // blockPtr, and blockPtr holds that of the block. With nullPictureHandle the outer pointer
        // is still good and only the inner one is null.
        p.blockPtr = host.options.nullPictureHandle ? nullptr : p.block.data();
        void** handle = &p.blockPtr;
        put(p.record.data(), GlRec::kPictureHandle, handle);
        return p.record.data();
    }
    static int32_t releasePictureRecord(void* record, int32_t one) {
        note("ReleasePictureRecord(" + std::string(record ? "record" : "null") + "," + std::to_string(one) + ")");
        return 0;
    }

    // Maps selector numbers to functions without regard to the suite they came in. The casts drop
    // the signatures, so each function here must keep exactly the parameters with which the
    // plug-in calls that selector. Null tells bindSuite to leave the trap in place.
    static GlHostFn operation(uint32_t selector) {
        switch (selector) {
            case 2570: return GlHostFn(allocateBlock);
            case 2555: return GlHostFn(freeBlock);
            case 2728: return GlHostFn(currentResourceFile);
            case 2758: return GlHostFn(useResourceFile);
            case 2786: return GlHostFn(getListString);
            case 2530: return GlHostFn(getPluginResourceFile);
            case 641: return GlHostFn(prepareAlert);
            case 637: return GlHostFn(showAlert);
            case 146: return GlHostFn(getLanguage);
            case 736: return GlHostFn(registerFileType);
            case 734: return GlHostFn(configureFileType);
            case 2551: return GlHostFn(getApplicationFolder);
            case 4014: return GlHostFn(getFolderSpec);
            case 4006: return GlHostFn(folderSpecToPath);
            case 619: return GlHostFn(getEpsDescription);
            case 4093: return GlHostFn(fileOpen);
            case 4094: return GlHostFn(fileRead);
            case 4095: return GlHostFn(fileSetPosition);
            case 4098: return GlHostFn(fileClose);
            case 4099: return GlHostFn(fileIsOpen);
            case 217: return GlHostFn(queryBoxStatus);
            case 3414: return GlHostFn(getPreviewResolution);
            case 3753: return GlHostFn(fixedMulDiv);
            case 1924: return GlHostFn(setImageTag);
            case 4640: return GlHostFn(getPictureRecord);
            case 4641: return GlHostFn(releasePictureRecord);
            default: return nullptr;
        }
    }
};

GlimpserHost::GlimpserHost() : GlimpserHost(Options{}) {}

// Makes a private copy of the plug-in, loads it and fills in the blocks the plug-in will be given.
// No plug-in callback runs here; that is left to start(), so a test can still change options or
// files in between.
GlimpserHost::GlimpserHost(Options o, std::string library) : options(std::move(o)) {
    if (gHost != nullptr) throw std::logic_error("one stand-in host at a time");
    // A copy of its own, so that the plug-in's process-wide state starts at zero.
    char tmpl[] = "/tmp/glimpser-host-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // is read only afterwards.
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    copy_ = dir_ + "/libGlimpser.so";
    {
        // The streams live in a block of their own, so the copy is flushed and closed before it is
        // read for resources and loaded.
        std::ifstream in(library, std::ios::binary);
        std::ofstream out(copy_, std::ios::binary);
        out << in.rdbuf();
        if (!in || !out) throw std::runtime_error("cannot copy " + library);
    }
    resources_ = readPluginResources(copy_);
    // RTLD_NOW makes a missing symbol fail here with a message, not at some later call in the
    // middle of a test.
    handle_ = dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    // Sized once, with one entry per documented suite. The plug-in keeps addresses of cells, so
    // neither vector may grow or be reassigned after the first bind.
    tables_.resize(documented().order.size());
    cells_.resize(documented().order.size());
    activation_.resourceFile = &resourceWord_;
    activation_.queryCompatibility = Impl::queryCompatibility;
    activation_.setMainCallback = Impl::setMain;
    activation_.setIdCallback = Impl::setId;
    activation_.entry = Impl::entry;
    main_.registerEventHandler = Impl::registerHandler;
    main_.bindSuite = Impl::bindSuite;
    main_.lookupBaseEventId = Impl::lookupBase;
    main_.lookupSuiteCode = Impl::lookupSuite;
    id_.reserveEventIds = Impl::reserve;
    // Set last, so a constructor that throws leaves the pointer null and the next test can still
    // make a host.
    gHost = this;
}

// Releases what the plug-in left behind, open files and blocks, without reporting it; a test that
// cares about leaks must check before this point.
GlimpserHost::~GlimpserHost() {
    for (auto& [ref, f] : files_)
        if (f.fd >= 0) ::close(f.fd);
    for (auto& [block, size] : blocks_) std::free(block);
    // Unloading comes before gHost is cleared, so code the plug-in runs while being unloaded can
    // still reach the host.
    if (handle_ != nullptr) dlclose(handle_);
    ::unlink(copy_.c_str());
    ::rmdir(dir_.c_str());
    gHost = nullptr;
}

// Calls the plug-in's single exported entry. During that call the plug-in is expected to hand over
// its two callbacks through the activation block.
int32_t GlimpserHost::activate() {
    using Fn = int32_t (*)(GlActivationBlock*);
    auto fn = reinterpret_cast<Fn>(dlsym(handle_, "ALActivateCallback"));
    if (fn == nullptr) throw std::runtime_error("no ALActivateCallback");
    return fn(&activation_);
}

int32_t GlimpserHost::runIdCallback() { return idCallback_(&id_); }
int32_t GlimpserHost::runMainCallback() { return mainCallback_(&main_); }

// The order matters: activation stores the callbacks that the next two steps run, and the id
// callback reserves event ids before the main callback binds suites and registers handlers. The
// first answer other than 0 ends the sequence and is returned.
int32_t GlimpserHost::start() {
    if (int32_t r = activate(); r != 0) return r;
    if (int32_t r = runIdCallback(); r != 0) return r;
    return runMainCallback();
}

// Calls the handlers of an event with the lowest order number first; those with equal numbers keep
// the order of their registration. All of them share one record, and the last one's answer is
// returned, or 0 when nobody listens.
int32_t GlimpserHost::send(int32_t eventId, void* record) {
    std::vector<std::pair<int32_t, GlHandlerFn>> chosen;
    auto [a, b] = handlers_.equal_range(eventId);
    // The handlers are copied out before any is called, so one that registers another during the
    // event does not disturb the loop.
    for (auto it = a; it != b; ++it) chosen.push_back(it->second);
    std::stable_sort(chosen.begin(), chosen.end(), [](auto& x, auto& y) { return x.first < y.first; });
    int32_t answer = 0;
    for (auto& [order, fn] : chosen) answer = fn(record);
    return answer;
}

// Fills in the code alone, so a handler can rely on no other field of the record.
int32_t GlimpserHost::sendQuit(int32_t code) {
    unsigned char record[GlRec::kQuitBytes];
    put(record, GlRec::kQuitCode, code);
    return send(4, record);
}

// References count up from 11, so 0 stays free to mean that no file is being rendered. Adding the
// same path twice gives two references, each with its own position and open state.
int32_t GlimpserHost::addFile(const std::string& path) {
    int32_t ref = int32_t(files_.size()) + 11;
    files_[ref].path = path;
    return ref;
}

// Builds a changed copy and points the cell at it; the old table is gone afterwards. A plug-in
// sees the new function only if it goes through the cell again. Slot numbers count the head word,
// so the first selector is slot 1.
void GlimpserHost::replaceSuiteTable(int position, int slot, GlHostFn fn) {
    std::vector<GlHostFn> table = tables_[size_t(position)];
    table[size_t(slot)] = fn;
    tables_[size_t(position)] = std::move(table);
    cells_[size_t(position)] = tables_[size_t(position)].data();
}

GlimpserHost::PictureBox GlimpserHost::pictureBox(int32_t id) {
    PictureRecord& p = pictures_[id];
    return {get<int32_t>(p.block.data(), GlRec::kPictureBoxY0), get<int32_t>(p.block.data(), GlRec::kPictureBoxX0),
            get<int32_t>(p.block.data(), GlRec::kPictureBoxY1), get<int32_t>(p.block.data(), GlRec::kPictureBoxX1)};
}

// Sends one render event and returns its 16-bit result. The tags, rows and release are left to the
// caller, so the raster stays held after a success.
int16_t GlimpserHost::renderOnly(int32_t fileRef, int32_t* rowIdOut, std::vector<unsigned char>* out) {
    std::vector<unsigned char> record(GlRec::kRenderBytes, 0xAB);
    // The letters VSPE, packed in the same way as hostCode does it.
    put(record.data(), GlRec::kRenderType, uint32_t(0x56535045u));
    put(record.data(), GlRec::kRenderFile, fileRef);
    // The description request carries no file reference, so the host has to remember here which
    // file is being rendered.
    renderingFile_ = fileRef;
    send(105, record.data());
    renderingFile_ = 0;
    if (rowIdOut) *rowIdOut = get<int32_t>(record.data(), GlRec::kRenderRowId);
    const auto r16 = get<int16_t>(record.data(), GlRec::kRenderResult16);
    // The 0xAB filler helps this check: if the plug-in wrote neither field, the long one reads
    // 0xABABABAB and the short one, widened with its sign, 0xFFFFABAB, so they differ.
    if (get<int32_t>(record.data(), GlRec::kRenderResult) != r16)
        bindErrors.push_back("render results at 4 and 30 differ");
    if (out) *out = record;
    return r16;
}

// Plays a whole picture as the host would: claim, resolution, render, rows until 69, picture box
// and, if asked, release. When the rendering fails it returns at once, so none of the later events
// is sent.
HostPicture GlimpserHost::renderPicture(const std::string& path, bool release) {
    HostPicture pic;
    unsigned char claim[GlRec::kClaimBytes] = {};
    send(943, claim);
    unsigned char res[GlRec::kResolutionBytes] = {};
    send(974, res);
    // Tags left from an earlier picture would otherwise be mixed with this one's, and the size
    // below is taken from them.
    tags.clear();
    int32_t rowId = 0;
    std::vector<unsigned char> record;
    pic.result = renderOnly(addFile(path), &rowId, &record);
    pic.result32 = get<int32_t>(record.data(), GlRec::kRenderResult);
    if (pic.result != 0) return pic;
    for (auto& [tag, value] : tags) {
        if (tag == 256) pic.width = value;
        if (tag == 257) pic.height = value;
    }
    // The row buffer takes pw words; guard words on both sides catch a write
    // outside it.
    constexpr uint32_t kGuard = 0xDEADBEEFu;
    // With a width of 300 the buffer has 302 words: the row goes into words 1 to 300, and words 0
    // and 301 are the guards.
    std::vector<uint32_t> buffer(size_t(pic.width) + 2, kGuard);
    if (options.keepPixels) pic.pixels.reserve(size_t(pic.width) * size_t(std::max(pic.height, 0)));
    for (;;) {
        unsigned char row[GlRec::kRowBytes] = {};
        put(row, GlRec::kRowBuffer, static_cast<void*>(buffer.data() + 1));
        int32_t answer = send(rowId, row);
        if (answer != get<int16_t>(row, GlRec::kRowStatus)) bindErrors.push_back("row status and answer differ");
        // 69 marks the end and brings no row, so this exit comes before the row is stored and
        // counted.
        if (answer == 69) break;
        if (buffer.front() != kGuard || buffer.back() != kGuard) bindErrors.push_back("row written past its buffer");
        if (options.keepPixels) pic.pixels.insert(pic.pixels.end(), buffer.begin() + 1, buffer.end() - 1);
        ++pic.rows;
        // Stops a plug-in that never answers 69. One row too many is let through, so rows ends at
        // height + 1 and a comparison with the height fails.
        if (pic.rows > pic.height) break;
    }
    unsigned char box[GlRec::kBoxBytes] = {};
    put(box, GlRec::kBoxPicture, int32_t(1));
    send(927, box);
    if (release) {
        unsigned char rel[GlRec::kReleaseBytes] = {};
        send(106, rel);
    }
    return pic;
}

// Reads the resources from the library file itself, without loading it, by looking for the section
// .glimpser_rsrc. A file that is too short, is not ELF or has its section headers outside the file
// gives an empty result.
std::vector<HostResource> readPluginResources(const std::string& libraryPath) {
    std::ifstream in(libraryPath, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<HostResource> out;
    if (file.size() < sizeof(Elf64_Ehdr)) return out;
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_shoff == 0 ||
        eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > file.size() || eh.e_shstrndx >= eh.e_shnum)
        return out;
    // The header is copied out, since its place in the string need not be aligned for the
    // structure.
    auto section = [&](unsigned i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
        return sh;
    };
    // Section names are stored as offsets into this one string section, so it has to be found
    // before any name can be compared.
    const Elf64_Shdr names = section(eh.e_shstrndx);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh = section(i);
        if (names.sh_offset + sh.sh_name >= file.size() ||
            std::strcmp(file.c_str() + names.sh_offset + sh.sh_name, ".glimpser_rsrc") != 0 ||
            sh.sh_offset + sh.sh_size > file.size())
            continue;
        const char* p = file.data() + sh.sh_offset;
        size_t at = 0, end = sh.sh_size;
        // Each record is a type of 4 bytes, an id and a language of 2 each, a size of 4, and then
        // the bytes. A record with 10 bytes of content thus takes 22. Zero bytes between records
        // are padding, which works because a type does not begin with zero.
        while (at < end) {
            if (p[at] == '\0') {
                ++at;
                continue;
            }
            if (end - at < 12) break;
            HostResource r;
            // A type shorter than four letters is filled up with zeros, which do not become part
            // of the string.
            r.type.assign(p + at, strnlen(p + at, 4));
            r.id = get<uint16_t>(p + at, 4);
            r.language = get<uint16_t>(p + at, 6);
            const uint32_t size = get<uint32_t>(p + at, 8);
            // Compared by subtraction so that a huge size cannot wrap around; the check above
            // ensures that at least 12 bytes are left.
            if (size > end - at - 12) break;
            r.bytes.assign(p + at + 12, size);
            out.push_back(std::move(r));
            at += 12 + size;
        }
    }
    return out;
}

// The count is the first two bytes. A list too short to hold them gives -1, which makes listString
// refuse any index.
int listCount(const std::string& list) { return list.size() < 2 ? -1 : get<uint16_t>(list.data(), 0); }

// After the count come the strings, each closed by a zero byte, and index 1 is the first. An index
// out of range gives an empty string, which getListString reports as a failure.
std::string listString(const std::string& list, int index) {
    const int n = listCount(list);
    if (index < 1 || index > n) return {};
    size_t at = 2;
    // Steps over index - 1 closing zeros. With the strings "ab" and "cd", index 2 moves from
    // offset 2 past the zero at 4 and starts at 5.
    for (int i = 1; i < index; ++i) {
        at = list.find('\0', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    size_t stop = list.find('\0', at);
    // A string without its closing zero is treated as missing, not returned in part.
    return stop == std::string::npos ? std::string{} : list.substr(at, stop - at);
}

// A strict number of at most 32767 in magnitude, with an optional fraction.
static bool parseCoordinate(const char*& p, const char* end, int32_t& fixed) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const char* start = p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    int64_t whole = 0;
    // Counts digits before and after the point together, so ".5" and "5." are numbers but a lone
    // point is not.
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9' && digits < 6) whole = whole * 10 + (*p++ - '0'), ++digits;
    double frac = 0, scale = 0.1;
    if (p < end && *p == '.')
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p, scale /= 10) frac += (*p - '0') * scale, ++digits;
    // A blank or the end of the line must follow. This also turns away a whole part of more than
    // six digits, because the seventh is still unread here.
    if (digits == 0 || p == start || whole > 32767 || (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n'))
        return false;
    const double v = (double(whole) + frac) * (negative ? -1 : 1);
    // Turns the value into 16.16: -0.5 becomes -32768. The limit on the whole part matters here,
    // as 32767 x 65536 = 2147418112 still fits in 32 bits.
    fixed = int32_t(v * 65536.0);
    return true;
}

// Works out the description the host would give for a file: where the PostScript starts and ends,
// and its bounding box in 16.16. It returns false when the file has no box or a malformed one, and
// getEpsDescription then answers -1.
bool describeEps(const std::string& path, std::vector<unsigned char>& record) {
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    record.assign(kGlEpsDescriptionBytes, 0);
    uint64_t start = 0, end = file.size();
    // The DOS form of EPS starts with C5 D0 D3 C6 and a header of 30 bytes, which gives the offset
    // and length of the PostScript part. Any other file is taken as PostScript from its first byte
    // to its last.
    if (file.size() >= 30 && static_cast<unsigned char>(file[0]) == 0xC5 && static_cast<unsigned char>(file[1]) == 0xD0 &&
        static_cast<unsigned char>(file[2]) == 0xD3 && static_cast<unsigned char>(file[3]) == 0xC6) {
        start = get<uint32_t>(file.data(), 4);
        // Held in 64 bits so that start + length cannot wrap; a length that runs past the file is
        // cut to the file's end.
        const uint64_t length = get<uint32_t>(file.data(), 8);
        if (start > file.size()) return false;
        end = std::min<uint64_t>(start + length, file.size());
    }
    // Both offsets are stored as signed 32-bit fields, so a larger end could not be expressed.
    if (end > INT32_MAX) return false;
    // The header comments: lines of at most 255 characters, within the first 64 KiB.
    const std::string ps = file.substr(size_t(start), size_t(std::min<uint64_t>(end - start, 65536)));
    // %%HiResBoundingBox where it is given, else %%BoundingBox.
    bool found = false, hiRes = false;
    int32_t box[4] = {};
    for (size_t at = 0; at < ps.size() && !hiRes;) {
        // Either line end character stops a line. A CR LF pair then yields an empty line in
        // between, which matches no key and does no harm.
        size_t stop = ps.find_first_of("\r\n", at);
        if (stop == std::string::npos) stop = ps.size();
        const std::string line = ps.substr(at, std::min<size_t>(stop - at, 255));
        static const char kKey[] = "%%BoundingBox:", kHiResKey[] = "%%HiResBoundingBox:";
        const bool plain = line.compare(0, sizeof kKey - 1, kKey) == 0;
        const bool fine = line.compare(0, sizeof kHiResKey - 1, kHiResKey) == 0;
        // The first plain box counts and later ones are ignored, while a high-resolution box
        // replaces it and ends the search.
        if ((plain && !found) || fine) {
            const char* p = line.c_str() + (plain ? sizeof kKey : sizeof kHiResKey) - 1;
            const char* e = line.c_str() + line.size();
            int32_t v[4];
            for (int32_t& x : v)
                if (!parseCoordinate(p, e, x)) return false;    // "(atend)" or a malformed box
            std::copy(v, v + 4, box);
            found = true;
            hiRes = fine;
        }
        // Tested after the keys, so a box on an earlier line is already kept; boxes further down
        // in the document are not considered.
        if (line.compare(0, 14, "%%EndComments") == 0) break;
        at = stop + 1;
    }
    if (!found) return false;
    put(record.data(), GlRec::kEpsStart, int32_t(start));
    put(record.data(), GlRec::kEpsEnd, int32_t(end));
    put(record.data(), GlRec::kEpsX0, box[0]);
    put(record.data(), GlRec::kEpsY0, box[1]);
    put(record.data(), GlRec::kEpsX1, box[2]);
    put(record.data(), GlRec::kEpsY1, box[3]);
    return true;
}

// Loads the interpreter library and clears its control block, so settings must be made after this
// call. The handle is not closed, which keeps the returned pointer valid. A plug-in that loads the
// same file shares this instance, and so the settings and counters.
OrvexStandInControl* standInControl(const std::string& folder) {
    const std::string path = std::string(GLIMPSER_APP_FOLDER) + "/" + folder + "/libOrvexPDF.so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) throw std::runtime_error(dlerror());
    using Fn = OrvexStandInControl* (*)();
    auto fn = reinterpret_cast<Fn>(dlsym(h, "orvex_standin_control"));
    if (fn == nullptr) throw std::runtime_error("no orvex_standin_control");
    OrvexStandInControl* c = fn();
    *c = OrvexStandInControl{};
    return c;
}

// RTLD_NOLOAD gives a handle only if the library is already in the process. That handle counts as
// a use, so it is closed again to leave the count as it was.
bool standInLoaded(const std::string& folder) {
    const std::string path = std::string(GLIMPSER_APP_FOLDER) + "/" + folder + "/libOrvexPDF.so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

// Writes a file into a folder named after the process id, so test programs running side by side do
// not meet. Using a name again within one program replaces the earlier file.
std::string scratchFile(const std::string& name, const std::string& bytes) {
    // Removed with everything in it when the test program ends.
    static const struct Scratch {
        std::string dir = "/tmp/glimpser-fixtures-" + std::to_string(getpid());
        Scratch() { ::mkdir(dir.c_str(), 0700); }
        ~Scratch() {
            // Setting this variable keeps the files, so they can be looked at after a run.
            if (std::getenv("GLIMPSER_KEEP_SCRATCH") == nullptr) std::filesystem::remove_all(dir);
        }
    } scratch;
    const std::string& dir = scratch.dir;
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

// Builds a description by hand, for tests that need a box without a file to match. Coordinates are
// in points and stored as 16.16, so 612 becomes 40108032; start and end are plain byte offsets.
std::vector<unsigned char> epsDescription(int32_t start, int32_t end, double x0, double y0, double x1, double y1) {
    std::vector<unsigned char> d(kGlEpsDescriptionBytes, 0);
    auto fixed = [](double v) { return int32_t(v * 65536.0); };
    put(d.data(), GlRec::kEpsStart, start);
    put(d.data(), GlRec::kEpsEnd, end);
    put(d.data(), GlRec::kEpsX0, fixed(x0));
    put(d.data(), GlRec::kEpsY0, fixed(y0));
    put(d.data(), GlRec::kEpsX1, fixed(x1));
    put(d.data(), GlRec::kEpsY1, fixed(y1));
    return d;
}

// Wraps PostScript in the DOS binary form that describeEps recognises: a header of 30 bytes, the
// PostScript, then the preview. For 100 bytes of PostScript the header says start 30 and length
// 100, with the preview at 130.
std::string dosBinaryEps(const std::string& postscript) {
    const std::string tiff = "II*\0dummy preview";
    std::string out(30, '\0');
    auto word = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
    // Stored with the low byte first, this word gives the bytes C5 D0 D3 C6 that open such a file.
    word(0, 0xC6D3D0C5u);
    word(4, 30);
    word(8, uint32_t(postscript.size()));
    word(20, uint32_t(30 + postscript.size()));
    word(24, uint32_t(tiff.size()));
    // The last two header bytes are the checksum, and FFFF says that there is none.
    out[28] = out[29] = char(0xFF);
    return out + postscript + tiff;
}

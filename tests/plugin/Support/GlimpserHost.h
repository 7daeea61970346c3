#pragma once
// A stand-in for the page-layout host that loads Glimpser: the activation,
// main and id blocks, BindSuite over the host's selector numbering, the suite
// operations the plug-in calls, and the events in the host's order. Every
// call the plug-in makes is logged; failures can be injected.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugin/GlimpserAbi.h"

struct HostResource {
    std::string type;
    uint16_t id = 0;
    uint16_t language = 0;
    std::string bytes;
};

// The resources of a plug-in library file, from its .glimpser_rsrc section.
std::vector<HostResource> readPluginResources(const std::string& libraryPath);
// String `index` (from 1) of a "STRV" list; empty when missing.
std::string listString(const std::string& list, int index);
int listCount(const std::string& list);

struct HostPicture {
    int16_t result = 0;
    int32_t result32 = 0;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;    // the delivered rows, top row first
    int rows = 0;
};

class GlimpserHost {
public:
    struct Options {
        uint32_t compatibility = 1;
        int32_t reserveAnswer = 0;
        int32_t refuseSuite = -1;               // position in the binding order
        int32_t baseLookupAnswer = 0, suiteLookupAnswer = 0;
        int32_t fileTypeAnswer = 1;
        int32_t language = 0;
        std::string appFolder = GLIMPSER_APP_FOLDER "/app";
        std::string folderSpecPath = "C:\\Folvane\\Data";
        int32_t resolution = 72;
        int32_t boxStatus = 0;
        int64_t failAllocAbove = -1;            // sizes above this fail
        int failAllocCall = 0;                  // the k-th allocation fails (1-based)
        int64_t failAllocSize = -1;             // allocations of exactly this size fail
        int64_t failAllocFrom = 1, failAllocTo = 0;    // and those in this range
        int failReadCall = 0;                   // the k-th FileRead answers readError
        int32_t readError = -36;
        int zeroReadCall = 0;                   // the k-th FileRead answers 0 with a count of 0
        int overReadCall = 0;                   // the k-th FileRead claims one byte more than asked
        bool nullPictureRecord = false;
        bool nullPictureHandle = false;
        bool bindLeavesWordEmpty = false;
        bool spoilMainBlockOnFirstBind = false;  // the plug-in must bind through its copy
        bool keepPixels = true;                  // false: rows are checked and dropped
        bool poisonBlocks = true;                // false: fresh blocks are left as malloc gives them
    };

    GlimpserHost();
    explicit GlimpserHost(Options options, std::string library = GLIMPSER_LIBRARY);
    ~GlimpserHost();
    GlimpserHost(const GlimpserHost&) = delete;
    GlimpserHost& operator=(const GlimpserHost&) = delete;

    Options options;

    int32_t activate();
    int32_t runIdCallback();
    int32_t runMainCallback();
    // The three, in the host's order; the main callback's answer (or the first refusal).
    int32_t start();
    bool hasMainCallback() const { return mainCallback_ != nullptr; }

    // Sends an event to its handlers in their order; the last handler's answer.
    int32_t send(int32_t eventId, void* record);
    int32_t sendQuit(int32_t code);

    int32_t addFile(const std::string& path);
    // Uses this description instead of reading the file's DSC comments.
    void injectDescription(const std::vector<unsigned char>& record) { injected_ = record; }

    // 943, 974, 105, the rows until 69, 927 when asked, 106.
    HostPicture renderPicture(const std::string& path, bool release = true);
    int16_t renderOnly(int32_t fileRef, int32_t* rowIdOut = nullptr, std::vector<unsigned char>* record = nullptr);

    // What the plug-in did.
    std::vector<std::string> log;
    std::vector<std::string> bindErrors;
    std::vector<uint32_t> boundCodes;
    std::vector<std::vector<uint32_t>> boundLists;
    std::vector<std::pair<int32_t, int32_t>> registrations;    // (event id, order)
    std::vector<std::pair<int32_t, int32_t>> tags;
    std::vector<std::string> alerts;                            // shown, as bytes
    std::vector<int64_t> allocations;
    int32_t rowEventId = 0;
    int32_t preferenceBase = 3000;
    uint32_t preferenceSuiteCode = 0x56505246;
    size_t outstandingBlocks() const { return blocks_.size(); }
    const std::map<void*, int64_t>& blocks() const { return blocks_; }
    // A picture record with its handle chain, for event 927.
    struct PictureBox {
        int32_t y0 = 0, x0 = 0, y1 = 0, x1 = 0;
    };
    PictureBox pictureBox(int32_t id);
    void replaceSuiteTable(int position, int slot, GlHostFn fn);
    GlActivationBlock& activationBlock() { return activation_; }
    GlMainBlock& mainBlock() { return main_; }
    const std::string& libraryCopy() const { return copy_; }
    void* handle() const { return handle_; }

    // The host side of the suite operations (called through the tables).
    struct Impl;

private:
    friend struct Impl;
    std::string copy_, dir_;
    void* handle_ = nullptr;
    GlActivationBlock activation_{};
    GlMainBlock main_{};
    GlIdRecord id_{};
    int16_t resourceWord_ = 2;
    GlCallbackFn mainCallback_ = nullptr, idCallback_ = nullptr;
    std::multimap<int32_t, std::pair<int32_t, GlHandlerFn>> handlers_;    // id -> (order, handler)
    std::vector<std::vector<GlHostFn>> tables_;
    std::vector<GlHostFnCell> cells_;
    std::map<void*, int64_t> blocks_;
    int allocCalls_ = 0, readCalls_ = 0;
    int16_t currentResource_ = 1;
    std::vector<HostResource> resources_;
    struct File {
        std::string path;
        int fd = -1;
        int64_t position = 0;
    };
    std::map<int32_t, File> files_;
    int32_t renderingFile_ = 0;
    std::vector<unsigned char> injected_;
    struct PictureRecord {
        std::vector<unsigned char> record = std::vector<unsigned char>(GlRec::kPictureRecordBytes);
        std::vector<unsigned char> block = std::vector<unsigned char>(32);
        void* blockPtr = nullptr;
    };
    std::map<int32_t, PictureRecord> pictures_;
};

// A description record from an EPS file's DSC comments (plain or DOS-binary);
// false when the file holds no sound bounding box.
bool describeEps(const std::string& path, std::vector<unsigned char>& record);

struct OrvexStandInControl;
// The stand-in interpreter's control block, loading the library of that
// application folder and keeping it loaded; the block is reset.
OrvexStandInControl* standInControl(const std::string& folder = "app");
// Whether the stand-in of that folder is loaded.
bool standInLoaded(const std::string& folder = "app");

// A file of these bytes in the tests' scratch folder; its path.
std::string scratchFile(const std::string& name, const std::string& bytes);
// A description record: the data range and the box in points.
std::vector<unsigned char> epsDescription(int32_t start, int32_t end, double x0, double y0, double x1, double y1);
// A DOS-binary EPS around this PostScript, with a dummy TIFF preview after it.
std::string dosBinaryEps(const std::string& postscript);

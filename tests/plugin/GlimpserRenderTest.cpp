// Rendering through the interpreter: chunks, read block, prefix, sizes,
// raster depth and every failure's ending. The stand-in interpreter fills a
// known pattern here; the Ghostscript renderings are in GlimpserEpsPeerTest.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "plugin/Support/GlimpserFixture.h"

namespace {

struct Rendered {
    int16_t result;
    int32_t result32;
    int32_t rowId;
    std::vector<unsigned char> record;
};

// Copies the value out byte by byte because `at` need not be aligned for T. The caller must make
// sure that at + sizeof(T) lies within the record.
template <class T>
T field(const std::vector<unsigned char>& r, size_t at) {
    T v;
    std::memcpy(&v, r.data() + at, sizeof v);
    return v;
}

// A file of `length` bytes of PostScript comments after `offset` bytes of something else.
std::string fixture(size_t offset, size_t length) {
    std::string data(offset, 'x');
    std::string ps;
    // The running number makes each line different, so the data does not repeat from chunk to
    // chunk. The loop may overshoot, and the resize below cuts the last line wherever the length
    // falls.
    for (size_t i = 0; ps.size() < length; ++i) ps += "%line " + std::to_string(i) + "\n";
    ps.resize(length);
    return scratchFile("data-" + std::to_string(offset) + "-" + std::to_string(length) + ".eps", data + ps);
}

Rendered render(GlimpserHost& host, const std::string& path, const std::vector<unsigned char>& description) {
    host.injectDescription(description);
    Rendered r{};
    r.result = host.renderOnly(host.addFile(path), &r.rowId, &r.record);
    // The record carries a 32-bit result besides the 16-bit one that renderOnly() returns; keeping
    // both lets tests check that they agree.
    r.result32 = field<int32_t>(r.record, GlRec::kRenderResult);
    return r;
}

class GlimpserRender : public GlimpserPatternTest {
protected:
    // After every ending: eof once, the file closed, nothing but a finished raster held.
    void expectEnded(const Rendered& r) {
        EXPECT_EQ(ctl->eofs, 1);
        EXPECT_EQ(std::count(host->log.begin(), host->log.end(), "FileOpen(11,1)"), 1);
        EXPECT_EQ(std::count(host->log.begin(), host->log.end(), "FileClose"), 1);
        // The one block that may remain is the finished raster; the read block must be gone after
        // success and failure alike.
        EXPECT_EQ(host->outstandingBlocks(), r.result == 0 ? 1u : 0u);
        if (r.result != 0) {
            // render() sets rowId to zero beforehand, so this value comes from the record and
            // shows that a failed rendering wrote no row id.
            EXPECT_EQ(r.rowId, int32_t(0xABABABAB));
        }
    }
};

TEST_F(GlimpserRender, AnotherPictureTypeIsLeftAlone) {
    GlimpserHost& h = start();
    // Filling the whole record with 0x5A and comparing it afterwards catches a write at any
    // offset.
    std::vector<unsigned char> record(GlRec::kRenderBytes, 0x5A);
    const auto before = record;
    const size_t calls = h.log.size();
    h.send(105, record.data());
    EXPECT_EQ(record, before);
    EXPECT_EQ(h.log.size(), calls);
    EXPECT_EQ(ctl->eofs, 0);
}

TEST_F(GlimpserRender, SendsTheDataRangeInChunksOfTheReadBlock) {
    struct Case {
        size_t length;
        // Each pair is the flags and the byte count of one draw call. Flag 1 marks the first
        // chunk, 2 the last, 3 a chunk that is both, and 0 one in between. For 100000 bytes, three
        // full blocks cover 98304, which leaves 1696 for the last.
        std::vector<std::pair<int, int>> chunks;
    } cases[] = {{1, {{3, 1}}},
                 {32768, {{3, 32768}}},
                 {32769, {{1, 32768}, {2, 1}}},
                 {40000, {{1, 32768}, {2, 7232}}},
                 {100000, {{1, 32768}, {0, 32768}, {0, 32768}, {2, 1696}}}};
    for (const Case& c : cases) {
        // GoogleTest has already run SetUp() once before the body; running it again per case gives
        // each one fresh counters to compare with.
        SetUp();
        GlimpserHost& h = start();
        const std::string ps = std::string(1, '%') + std::string(c.length - 1, 'p');
        const std::string path = scratchFile("dos.eps", dosBinaryEps(ps));
        // The PostScript starts at byte 30 of the file and the end of the range is exclusive.
        // Comparing the received data with `ps` below shows that nothing of the binary header is
        // sent.
        Rendered r = render(h, path, epsDescription(30, int32_t(30 + c.length), 0, 0, 10, 10));
        EXPECT_EQ(r.result, 0) << c.length;
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < ctl->draws; ++i) got.emplace_back(ctl->drawFlags[i], ctl->drawCounts[i]);
        EXPECT_EQ(got, c.chunks) << c.length;
        EXPECT_EQ(std::string(ctl->data, ctl->bytes), ps) << c.length;
        EXPECT_EQ(ctl->twentyFour, 24);
        EXPECT_EQ(ctl->xres, 72 << 16);
        EXPECT_EQ(ctl->yres, 72 << 16);
        // The width is in 16.16 fixed point, as are the two resolutions: 10 becomes 655360.
        EXPECT_EQ(ctl->width, 10 << 16);
        expectEnded(r);
        TearDown();
    }
}

TEST_F(GlimpserRender, ReadBlockHalvesUnderAMemoryShortage) {
    struct Case {
        int64_t failAbove;
        int16_t result;
        // The request starts at 32768 and is halved until it fits, down to 512. A limit of 600
        // therefore yields 512, while 511 lets not even the smallest block through and ends in
        // -108.
        int32_t block;
    } cases[] = {{32767, 0, 16384}, {600, 0, 512}, {511, -108, 0}};
    for (const Case& c : cases) {
        SetUp();
        GlimpserHost::Options o;
        o.failAllocAbove = c.failAbove;
        GlimpserHost& h = start(o);
        h.options.failAllocAbove = c.failAbove;
        // Drops the requests made during start(), so that the list compared below holds only those
        // of the rendering.
        h.allocations.clear();
        const std::string path = fixture(0, 40000);
        // A picture small enough for its raster to fit under the limit.
        Rendered r = render(h, path, epsDescription(0, 40000, 0, 0, 8, 8));
        EXPECT_EQ(r.result, c.result) << c.failAbove;
        if (c.result == 0) {
            EXPECT_EQ(ctl->drawCounts[0], c.block) << c.failAbove;
            // Rounds the number of chunks up: 40000 bytes take 3 blocks of 16384 or 79 blocks of
            // 512.
            EXPECT_EQ(ctl->draws, (40000 + c.block - 1) / c.block) << c.failAbove;
        } else {
            EXPECT_EQ(h.allocations, (std::vector<int64_t>{32768, 16384, 8192, 4096, 2048, 1024, 512}));
            EXPECT_EQ(ctl->draws, 0);
        }
        expectEnded(r);
        TearDown();
    }
}

TEST_F(GlimpserRender, PrefixTranslatesAMovedOriginAfterTheBoxStatus) {
    struct Case {
        double x0, y0;
        int32_t boxStatus;
        std::string prefix;
        // The prefix moves the rounded origin to zero, so its signs are reversed: 10.4 gives -10.
        // A half is rounded up, so -20.5 becomes -20 and gives 20, not 21. The last case gives
        // 32768, one more than a signed 16-bit number can hold.
        int16_t result;
    } cases[] = {{0, 0, 0, "", 0},
                 {0.4, -0.4, 0, "", 0},
                 {10.4, -20.5, 0, "-10 20 translate\n", 0},
                 {0.2, -20.5, 0, "0 20 translate\n", 0},
                 {10.4, -20.5, -50, "", -50},
                 {-32767.9, 0, 0, "32768 0 translate\n", 0}};
    for (const Case& c : cases) {
        SetUp();
        GlimpserHost::Options o;
        o.boxStatus = c.boxStatus;
        GlimpserHost& h = start(o);
        Rendered r = render(h, fixture(0, 100), epsDescription(0, 100, c.x0, c.y0, c.x0 + 20, c.y0 + 20));
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.result32, c.result);
        // Tells whether either coordinate rounds to something other than zero. No case has a
        // coordinate of exactly 0.5 in size, where this shortcut and the rounding could differ.
        const bool moved = std::abs(c.x0) > 0.5 || std::abs(c.y0) > 0.5;
        EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "QueryBoxStatus"), moved ? 1 : 0);
        if (c.result == 0) {
            EXPECT_EQ(std::string(ctl->prefix), c.prefix);
            EXPECT_EQ(ctl->prefixLength, int32_t(c.prefix.size()));
        }
        expectEnded(r);
        // The box stays pending whatever the rendering's outcome.
        unsigned char box[GlRec::kBoxBytes] = {};
        h.send(927, box);
        // The box record is all zero, so the picture id in the logged call is 0.
        EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "GetPictureRecord(0,0,1)"), moved ? 1 : 0);
        TearDown();
    }
}

TEST_F(GlimpserRender, PictureSizeFollowsThePreviewResolution) {
    struct Case {
        double w, h;
        int32_t resolution;
        int16_t result;
        int32_t pw, ph, bits;
        // Here -1 means that no particular size fails, and a positive number is the one size that
        // does. -2 is a marker used only by this table: it refuses the 20000 bytes of the 32-bit
        // raster and everything above 9999, so the 10000 bytes at 16 bits fail as well.
        int64_t failSize;
    } cases[] = {
        {612, 792, 72, 0, 612, 792, 32, -1},
        {612, 792, 150, 0, 1275, 1650, 32, -1},
        {612, 792, 0, 32767, 0, 0, 0, -1},
        {612, 792, -72, 32767, 0, 0, 0, -1},
        {100, 50, 72, 0, 100, 50, 16, 100 * 50 * 4},       // no room at 32 bits
        {9000, 10, 72, 0, 9000, 10, 16, -1},                 // 32-bit rows would not fit 16 bits
        {20000, 10, 72, 32767, 0, 0, 0, -1},                 // nor would 16-bit ones
        {30000, 30000, 300, 32767, 0, 0, 0, -1},             // more pixels than a row count holds
        {100, 50, 72, -108, 0, 0, 0, -2},                    // no raster at all
    };
    for (const Case& c : cases) {
        SetUp();
        GlimpserHost::Options o;
        o.resolution = c.resolution;
        GlimpserHost& h = start(o);
        h.options.failAllocSize = c.failSize == -2 ? 100 * 50 * 4 : c.failSize;
        if (c.failSize == -2) h.options.failAllocAbove = 100 * 50 * 2 - 1;
        h.allocations.clear();
        Rendered r = render(h, fixture(0, 100), epsDescription(0, 100, 0, 0, c.w, c.h));
        EXPECT_EQ(r.result, c.result) << c.w << " " << c.resolution;
        if (c.result == 0) {
            EXPECT_EQ(ctl->descriptor.bitsPerPixel, c.bits);
            EXPECT_EQ(ctl->descriptor.rowBytes, c.pw * c.bits / 8);
            EXPECT_EQ(ctl->descriptor.size, uint32_t(c.pw * c.bits / 8 * c.ph));
            // The interpreter is told the width in points, not pixels, so it does not change with
            // the resolution.
            EXPECT_EQ(ctl->width, int32_t(c.w * 65536));
        } else if (c.result == 32767) {
            // A size that cannot be used is refused before any raster is requested.
            EXPECT_EQ(h.allocations.size(), 1u) << "only the read block";
        }
        expectEnded(r);
        TearDown();
    }
}

TEST_F(GlimpserRender, UntrustedDescriptionsEndWithoutDrawing) {
    struct Case {
        const char* what;
        std::vector<unsigned char> description;
        // The all-zero description has an empty range and an empty box at once. The enormous box
        // is 64000 points on each side, too wide for a row even at 16 bits per pixel.
        int16_t result;
    } cases[] = {
        {"empty range", epsDescription(50, 50, 0, 0, 10, 10), 32767},
        {"inverted range", epsDescription(90, 10, 0, 0, 10, 10), 32767},
        {"empty box", epsDescription(0, 100, 5, 5, 5, 5), 32767},
        {"enormous box", epsDescription(0, 100, -32000, -32000, 32000, 32000), 32767},
        {"no description", std::vector<unsigned char>(552, 0), 32767},
        {"range past the file", epsDescription(0, 1000000, 0, 0, 10, 10), -39},
    };
    for (const Case& c : cases) {
        SetUp();
        GlimpserHost& h = start();
        Rendered r = render(h, fixture(0, 100), c.description);
        EXPECT_EQ(r.result, c.result) << c.what;
        if (c.result == 32767) {
            EXPECT_EQ(ctl->draws, 0) << c.what;
        }
        expectEnded(r);
        TearDown();
    }
}

TEST_F(GlimpserRender, FailuresEndThePictureAndKeepNoRaster) {
    struct Case {
        const char* what;
        int failChunk, failRead, zeroRead, overRead;
        int32_t code;
        // The 16-bit result must not hide a failure. Code 12 fits and is passed on, but 0x10000
        // cut to 16 bits would be 0 and look like success, so -1 is reported instead.
        int16_t result;
    } cases[] = {
        {"interpreter on chunk 2", 2, 0, 0, 0, 12, 12},
        {"interpreter code with empty low bits", 1, 0, 0, 0, 0x10000, -1},
        {"read error", 0, 2, 0, 0, 0, -36},
        {"read of nothing", 0, 0, 2, 0, 0, -1},
        {"read of more than asked", 0, 0, 0, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SetUp();
        ctl->failChunk = c.failChunk;
        ctl->failCode = c.code;
        GlimpserHost::Options o;
        o.failReadCall = c.failRead;
        o.zeroReadCall = c.zeroRead;
        o.overReadCall = c.overRead;
        GlimpserHost& h = start(o);
        // 100000 bytes take several chunks, so a failure on the second read or draw strikes after
        // data has already been sent.
        Rendered r = render(h, fixture(0, 100000), epsDescription(0, 100000, 0, 0, 10, 10));
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.result32, c.result) << c.what;
        expectEnded(r);
        EXPECT_EQ(h.tags.size(), 0u) << c.what;
        TearDown();
    }
}

TEST_F(GlimpserRender, SuccessHoldsOneRasterUntilTheNextRendering) {
    GlimpserHost& h = start();
    Rendered r = render(h, fixture(0, 100), epsDescription(0, 100, 0, 0, 10, 10));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.rowId, 5000);
    ASSERT_EQ(h.outstandingBlocks(), 1u);
    // The remaining block is the raster itself: 10 by 10 pixels at 4 bytes each, 400 bytes.
    EXPECT_EQ(h.blocks().begin()->second, 10 * 10 * 4);
    // A failed rendering after it still frees the first raster.
    Rendered again = render(h, fixture(0, 100), epsDescription(0, 100, 0, 0, 0, 10));
    // The second box has no width, so this rendering is refused, yet the raster held from the
    // first one must be released.
    EXPECT_EQ(again.result, 32767);
    EXPECT_EQ(h.outstandingBlocks(), 0u);
}

}  // namespace

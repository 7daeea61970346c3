// The image description, the rows handed to the host and the release.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/Support/GlimpserFixture.h"

namespace {

// round(i x 255 / 31)
uint32_t widen(unsigned i) { return (i * 255 * 2 + 31) / 62; }

class GlimpserRows : public GlimpserPatternTest {
protected:
    void SetUp() override {
        GlimpserPatternTest::SetUp();
        // These five bytes match the range 0 to 5 that the injected descriptions give as start and
        // end.
        path = scratchFile("rows.eps", "%!PS\n");
    }
    // The host must be started first, and out must already hold a full row, because the plug-in
    // receives a bare pointer with no length.
    int32_t row(std::vector<uint32_t>& out, int16_t* status = nullptr) {
        unsigned char record[GlRec::kRowBytes] = {};
        void* buffer = out.data();
        std::memcpy(record + GlRec::kRowBuffer, &buffer, sizeof buffer);
        int32_t answer = host->send(5000, record);
        if (status) std::memcpy(status, record + GlRec::kRowStatus, 2);
        return answer;
    }
    std::string path;
};

TEST_F(GlimpserRows, DescribesTheImageWithEightTagsInOrder) {
    GlimpserHost::Options o;
    o.resolution = 150;
    GlimpserHost& h = start(o);
    // The box is in points: 612 x 150 / 72 = 1275 pixels across and 792 x 150 / 72 = 1650 down,
    // the values of tags 256 and 257.
    h.injectDescription(epsDescription(0, 5, 0, 0, 612, 792));
    HostPicture p = h.renderPicture(path);
    ASSERT_EQ(p.result, 0);
    const std::vector<std::pair<int32_t, int32_t>> tags = {{262, 2}, {282, 150 << 16}, {283, 150 << 16},
                                                           {256, 1275}, {257, 1650}, {258, 8},
                                                           {277, 4}, {338, 2}};
    EXPECT_EQ(h.tags, tags);
    // front() is evaluated only when the expectation fails, so it is not reached on an empty
    // vector.
    EXPECT_TRUE(h.bindErrors.empty()) << h.bindErrors.front();
}

TEST_F(GlimpserRows, ThirtyTwoBitRowsArriveTopFirstThenSixtyNine) {
    GlimpserHost& h = start();
    h.injectDescription(epsDescription(0, 5, 0, 0, 300, 3));
    // Passing false skips the release event, so the raster is still held when row() asks again
    // below.
    HostPicture p = h.renderPicture(path, false);
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.rows, 3);
    ASSERT_EQ(p.pixels.size(), 900u);
    // A width of 300 makes red wrap: x = 299 gives 43. Blue is the interpreter's draw count, so 1
    // means a single draw call.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(p.pixels[size_t(y * 300 + x)], 0xFF000000u | uint32_t(x & 255) << 16 | uint32_t(y) << 8 | 1u)
                << x << "," << y;
    EXPECT_TRUE(h.bindErrors.empty()) << h.bindErrors.front();
    std::vector<uint32_t> buffer(300);
    for (int i = 0; i < 3; ++i) {
        int16_t status = 0;
        EXPECT_EQ(row(buffer, &status), 69);
        EXPECT_EQ(status, 69);
    }
}

TEST_F(GlimpserRows, SixteenBitPixelsWidenThroughTheTable) {
    GlimpserHost::Options o;
    GlimpserHost& h = start(o);
    h.options.failAllocSize = 256 * 256 * 4;    // the raster falls back to 16 bits
    // 256 x 256 pixels number 0 to 65535, so the index pattern shows every 16-bit value exactly
    // once.
    h.injectDescription(epsDescription(0, 5, 0, 0, 256, 256));
    HostPicture p = h.renderPicture(path);
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(ctl->descriptor.bitsPerPixel, 16);
    ASSERT_EQ(p.pixels.size(), 65536u);
    for (uint32_t v = 0; v < 65536; ++v) {
        const uint32_t expected = (v & 0x8000 ? 0xFF000000u : 0u) | widen(v >> 10 & 31) << 16 |
                                  widen(v >> 5 & 31) << 8 | widen(v & 31);
        ASSERT_EQ(p.pixels[v], expected) << v;
    }
    EXPECT_EQ(p.pixels[0x8000], 0xFF000000u);
    EXPECT_EQ(p.pixels[0x7FFF], 0x00FFFFFFu);
    EXPECT_EQ(p.pixels[0x0421], 0x00080808u);
    // Rounding differs from repeating the top bits here: 3 gives 25 rather than 24, and 28 gives
    // 230 rather than 231.
    EXPECT_EQ(widen(3), 25u);
    EXPECT_EQ(widen(28), 230u);
}

TEST_F(GlimpserRows, PixelsTheInterpreterLeavesUnpaintedAreZero) {
    ctl->paintNothing = 1;
    GlimpserHost& h = start();
    h.injectDescription(epsDescription(0, 5, 0, 0, 7, 5));
    HostPicture p = h.renderPicture(path);
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.pixels.size(), 35u);
    for (uint32_t w : p.pixels) EXPECT_EQ(w, 0u);
}

TEST_F(GlimpserRows, ReleaseFreesTheRasterAndLaterRowsFindNone) {
    GlimpserHost& h = start();
    h.injectDescription(epsDescription(0, 5, 0, 0, 4, 3));
    std::vector<uint32_t> buffer(4);
    EXPECT_EQ(row(buffer), 69);    // before any rendering
    int32_t rowId = 0;
    ASSERT_EQ(h.renderOnly(h.addFile(path), &rowId), 0);
    EXPECT_EQ(row(buffer), 0);
    unsigned char release[GlRec::kReleaseBytes];
    // The filler makes a written zero visible, and shows which bytes the plug-in left alone.
    std::memset(release, 0x77, sizeof release);
    h.send(106, release);
    int32_t field;
    std::memcpy(&field, release + 4, 4);
    EXPECT_EQ(field, 0);
    EXPECT_EQ(h.outstandingBlocks(), 0u);
    EXPECT_EQ(row(buffer), 69);
    // A release with nothing held writes its field only.
    std::memset(release, 0x77, sizeof release);
    h.send(106, release);
    std::memcpy(&field, release + 4, 4);
    EXPECT_EQ(field, 0);
    EXPECT_EQ(release[0], 0x77);
    // After a failed rendering no row is left either.
    ASSERT_EQ(h.renderOnly(h.addFile(path)), 0);
    // A box of zero width makes the rendering fail while the previous raster is still held, so the
    // checks below show that it was dropped.
    h.injectDescription(epsDescription(0, 5, 0, 0, 0, 3));
    EXPECT_EQ(h.renderOnly(h.addFile(path)), 32767);
    EXPECT_EQ(row(buffer), 69);
    EXPECT_EQ(h.outstandingBlocks(), 0u);
}

TEST_F(GlimpserRows, ARasterHeldAtQuitStillDeliversItsRows) {
    GlimpserHost& h = start();
    h.injectDescription(epsDescription(0, 5, 0, 0, 4, 2));
    ASSERT_EQ(h.renderOnly(h.addFile(path)), 0);
    // TearDown sends quit again, so the plug-in has to bear the event twice in this test.
    h.sendQuit(3);
    std::vector<uint32_t> buffer(4);
    EXPECT_EQ(row(buffer), 0);
    EXPECT_EQ(row(buffer), 0);
    EXPECT_EQ(row(buffer), 69);
    EXPECT_EQ(h.renderOnly(h.addFile(path)), -1);
    EXPECT_EQ(h.outstandingBlocks(), 0u);
}

}  // namespace

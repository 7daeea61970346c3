// Real EPS pictures through the stand-in host, the plug-in and the stand-in
// interpreter over Ghostscript, pixel for pixel against gs's own rendering
// of the same file (-dEPSCrop, png16m).

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "TestPnm.h"
#include "plugin/Support/GlimpserHost.h"
#include "plugin/Support/OrvexStandIn.h"

namespace {

// Gives the raw status of std::system; callers only distinguish zero from the rest.
int shell(const std::string& command) { return std::system(command.c_str()); }

// The box is 100 by 50 points and starts at (10, 20), so a lost origin would shift the drawing.
// The blue strip fills the top two points, 68 to 70, where a flipped or cropped picture shows at
// once.
const std::string kOwnEps =
    "%!PS-Adobe-3.0 EPSF-3.0\n"
    "%%BoundingBox: 10 20 110 70\n"
    "%%EndComments\n"
    "1 0 0 setrgbcolor 10 20 50 50 rectfill\n"
    "0 0 1 setrgbcolor 10 68 100 2 rectfill\n"
    "0 0.5 0 setrgbcolor 60 20 moveto 110 70 lineto 2 setlinewidth stroke\n"
    "/Helvetica findfont 12 scalefont setfont 0 0 0 setrgbcolor 65 30 moveto (Glimpser) show\n"
    "showpage\n";

// A picture of over 100 KB, so that chunk boundaries fall inside tokens.
std::string largeEps() {
    std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 150\n%%EndComments\n";
    // The remainders vary the lines without a random source, so each run draws the same picture; i
    // = 1 gives "37 53 moveto 11 29 lineto". The loop ends on the text's size, not on a number of
    // lines.
    for (int i = 0; ps.size() < 120000; ++i)
        ps += std::to_string((i * 37) % 200) + " " + std::to_string((i * 53) % 150) + " moveto " +
              std::to_string((i * 11) % 200) + " " + std::to_string((i * 29) % 150) + " lineto " +
              std::to_string((i % 10) / 10.0) + " " + std::to_string((i % 7) / 7.0) + " 0.5 setrgbcolor stroke\n";
    return ps + "showpage\n";
}

// Returns the path of gs's rendering as a PPM beside the EPS file, or an empty string if either
// tool fails. The resolution is part of the name, so renderings at different resolutions do not
// overwrite each other. The path goes into the shell unquoted and must hold no spaces.
std::string gsOracle(const std::string& eps, int dpi) {
    const std::string png = eps + "." + std::to_string(dpi) + ".png", ppm = png + ".ppm";
    if (shell("gs -q -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=png16m -r" + std::to_string(dpi) + " -sOutputFile=" + png +
              " " + eps) != 0 ||
        shell("pngtopnm " + png + " > " + ppm) != 0)
        return {};
    return ppm;
}

// Renders the file both ways and compares each pixel. It returns void because the ASSERT macros
// need that, and a failed one leaves only this helper, not the calling test. A forcedBlock other
// than 0 makes the host fail allocations from one byte above it up to 32768: with 1023, blocks of
// 1024 to 32768 are refused and 512 is still granted.
void expectSameAsGs(const std::string& eps, int dpi, int forcedBlock = 0, bool sixteen = false) {
    const std::string ppm = gsOracle(eps, dpi);
    ASSERT_FALSE(ppm.empty()) << "gs and pngtopnm are needed";
    const PictavoTest::Pnm oracle = PictavoTest::readPnm(ppm);
    ASSERT_TRUE(oracle.ok());
    standInControl();
    GlimpserHost::Options o;
    o.resolution = dpi;
    if (forcedBlock) {
        o.failAllocFrom = forcedBlock + 1;
        o.failAllocTo = 32768;
    }
    GlimpserHost host(o);
    // The failing size is set after the start, so it cannot disturb the start's own allocations.
    // It is computed in 64 bits because width times height times 4 could overflow an int.
    ASSERT_EQ(host.start(), 0);
    // No room for the 32-bit raster: the picture comes at 16 bits.
    if (sixteen) host.options.failAllocSize = int64_t(oracle.width) * oracle.height * 4;
    HostPicture p = host.renderPicture(eps);
    ASSERT_EQ(p.result, 0) << eps;
    EXPECT_TRUE(host.bindErrors.empty()) << host.bindErrors.front();
    ASSERT_EQ(p.width, oracle.width) << eps << " at " << dpi;
    ASSERT_EQ(p.height, oracle.height) << eps << " at " << dpi;
    ASSERT_EQ(p.pixels.size(), size_t(oracle.width) * size_t(oracle.height));
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        // A host pixel is one word with red in bits 16 to 23, green below it and blue lowest,
        // whereas the oracle holds three separate bytes in the order red, green, blue.
        const uint32_t w = p.pixels[i];
        const int r = w >> 16 & 255, g = w >> 8 & 255, b = w & 255;
        const int R = oracle.bytes[3 * i], G = oracle.bytes[3 * i + 1], B = oracle.bytes[3 * i + 2];
        // Fewer bits per channel cannot give gs's exact values, so a difference of 4 is allowed:
        // 128 against 132 passes, 128 against 133 does not.
        const bool same = sixteen ? std::abs(r - R) <= 4 && std::abs(g - G) <= 4 && std::abs(b - B) <= 4
                                  : r == R && g == G && b == B;
        // The top byte must be 255 even where the colours agree. The old value of differ picks the
        // branch: at 0 the index is stored, later mismatches keep it.
        if (!same || (w >> 24) != 255) first = differ++ ? first : i;
    }
    EXPECT_EQ(differ, 0u) << eps << " at " << dpi << ": first at pixel " << first << " of " << p.pixels.size();
    // On a mismatch the plug-in's picture is written beside the EPS file, where gs's PPM already
    // lies, so the two can be compared by eye.
    if (differ != 0) {
        std::vector<uint8_t> rgb;
        for (uint32_t w : p.pixels) rgb.insert(rgb.end(), {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)});
        PictavoTest::writePnm(eps + ".plugin.ppm", rgb, p.width, p.height, 3);
    }
    host.sendQuit(3);
    // Counted after the quit, so that blocks left over by the shutdown show as well.
    EXPECT_EQ(host.outstandingBlocks(), 0u);
}

// The parameter is the resolution in dots per inch, handed to both renderers.
class GlimpserEpsPeer : public ::testing::TestWithParam<int> {};

TEST_P(GlimpserEpsPeer, OwnEpsEqualsGhostscript) {
    expectSameAsGs(scratchFile("own.eps", kOwnEps), GetParam());
}

TEST_P(GlimpserEpsPeer, ImageMagickEpsEqualsGhostscript) {
    // The empty file only supplies a path, which convert then overwrites; the eps3: prefix selects
    // the output format whatever the file's extension.
    const std::string eps = scratchFile("im.eps", "");
    ASSERT_EQ(shell("/usr/bin/convert-im6.q16 -size 90x60 gradient:red-blue -fill white -draw 'circle 45,30 60,40' "
                    "eps3:" + eps),
              0);
    expectSameAsGs(eps, GetParam());
}

TEST_P(GlimpserEpsPeer, Eps2writeEpsEqualsGhostscript) {
    const std::string source = scratchFile("source.eps", kOwnEps);
    const std::string eps = scratchFile("eps2write.eps", "");
    ASSERT_EQ(shell("gs -q -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=eps2write -sOutputFile=" + eps + " " + source), 0);
    // The oracle is made from the rewritten file, not from its source, so changes that eps2write
    // itself makes do not count as differences.
    expectSameAsGs(eps, GetParam());
}

TEST_P(GlimpserEpsPeer, DosBinaryEpsEqualsGhostscript) {
    expectSameAsGs(scratchFile("dos.eps", dosBinaryEps(kOwnEps)), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Resolutions, GlimpserEpsPeer, ::testing::Values(72, 150, 300));

// Both runs are held against gs's rendering of the same file, so passing both also means that they
// equal each other.
TEST(GlimpserEpsPeerLarge, ChunkSizeDoesNotChangeThePicture) {
    const std::string eps = scratchFile("large.eps", largeEps());
    expectSameAsGs(eps, 150);
    expectSameAsGs(eps, 150, 1023);    // 512-byte chunks
}

TEST(GlimpserEpsPeerLarge, SixteenBitRasterStaysWithinTheWideningStep) {
    expectSameAsGs(scratchFile("own16.eps", kOwnEps), 150, 0, true);
}

TEST(GlimpserEpsPeerLarge, MovedOriginReachesThePictureRecord) {
    const std::string eps = scratchFile("moved.eps", kOwnEps);
    standInControl();
    GlimpserHost host;
    ASSERT_EQ(host.start(), 0);
    HostPicture p = host.renderPicture(eps);
    ASSERT_EQ(p.result, 0);
    // Coordinates are fixed point with 16 fraction bits: the box's left edge 10 is stored as 10 <<
    // 16 = 655360. The four values are the BoundingBox of kOwnEps, not a box moved to zero.
    const auto box = host.pictureBox(1);
    EXPECT_EQ(box.x0, 10 << 16);
    EXPECT_EQ(box.y0, 20 << 16);
    EXPECT_EQ(box.x1, 110 << 16);
    EXPECT_EQ(box.y1, 70 << 16);
    host.sendQuit(3);
}

// Entries of a /proc/self folder: the process's descriptors or its threads.
size_t procEntries(const char* folder) {
    size_t n = 0;
    // The count includes "." and ".." and, for the descriptor folder, the one opendir itself uses.
    // These are the same each time, so only the difference between two counts means something.
    if (DIR* d = opendir(folder)) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

TEST(GlimpserEpsPeerLarge, PictureThatFailsInGhostscriptLeavesNothingBehind) {
    // replace with a length of 0 inserts without removing anything. The text is at least 120000
    // bytes long, so at byte 20000 many lines have been drawn and many are still to come; the
    // newlines keep the bad operator a token of its own.
    const std::string cases[] = {
        // An error before the page is drawn, and one within the drawing.
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 100\n(noise) print nosuchoperator\nshowpage\n",
        largeEps().replace(20000, 0, "\nnosuchoperator\n"),
    };
    int i = 0;
    for (const std::string& text : cases) {
        const std::string eps = scratchFile("fails" + std::to_string(i++) + ".eps", text);
        standInControl();
        GlimpserHost host;
        ASSERT_EQ(host.start(), 0);
        // Taken after the start, so what the loaded plug-in and interpreter keep open is part of
        // the baseline.
        const size_t descriptors = procEntries("/proc/self/fd"), threads = procEntries("/proc/self/task");
        HostPicture p = host.renderPicture(eps);
        EXPECT_NE(p.result, 0) << text.substr(0, 80);
        // Checked before the quit, so the failed picture must have released its blocks itself and
        // cannot rely on the shutdown.
        EXPECT_EQ(host.outstandingBlocks(), 0u);
        EXPECT_EQ(procEntries("/proc/self/fd"), descriptors);
        EXPECT_EQ(procEntries("/proc/self/task"), threads);
        host.sendQuit(3);
    }
    // The next picture renders as gs does.
    expectSameAsGs(scratchFile("after-failure.eps", kOwnEps), 72);
}

TEST(GlimpserEpsPeerLarge, HostileHeadersFailWithoutDrawing) {
    // The second header must fail although its trailer holds a usable box: a box deferred with
    // (atend) is not looked up. The last has a number of 400 digits, far beyond any integer type.
    const std::string cases[] = {
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 99999999 10\n",
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n%%Trailer\n%%BoundingBox: 0 0 10 10\n",
        "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: no box\n",
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1e9 x\n",
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + std::string(400, '7') + "\n",
    };
    OrvexStandInControl* ctl = standInControl();
    int i = 0;
    for (const std::string& text : cases) {
        GlimpserHost host;
        ASSERT_EQ(host.start(), 0);
        HostPicture p = host.renderPicture(scratchFile("hostile" + std::to_string(i++) + ".eps", text));
        EXPECT_NE(p.result, 0) << text.substr(0, 80);
        EXPECT_EQ(host.outstandingBlocks(), 0u);
        host.sendQuit(3);
    }
    // Read once after the loop, so a draw must not have been counted for any of the headers.
    EXPECT_EQ(ctl->draws, 0);
    // An inverted box is the box of its corners' distances.
    {
        GlimpserHost host;
        ASSERT_EQ(host.start(), 0);
        HostPicture p = host.renderPicture(scratchFile("inverted.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 10 0 0\n"));
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.width, 10);
        host.sendQuit(3);
    }
    // A DOS-binary header whose data lies past the end of the file.
    std::string dos = dosBinaryEps(kOwnEps);
    const uint32_t far = 1u << 30;
    // Bytes 4 to 7 of a DOS-binary header hold the offset of the PostScript section, low byte
    // first, which this copy yields on a little-endian machine. The new offset is 1 GiB, while the
    // file itself is tiny.
    std::memcpy(&dos[4], &far, 4);
    GlimpserHost host;
    ASSERT_EQ(host.start(), 0);
    EXPECT_NE(host.renderPicture(scratchFile("far.eps", dos)).result, 0);
    host.sendQuit(3);
}

}  // namespace

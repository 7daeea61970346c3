// The claim, resolution, bounding-box, preference and language events.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/Support/GlimpserFixture.h"

namespace {

// Sends numbered events with hand-built byte records to a simulated host, then checks the bytes of
// the records and the host's call log. The helpers put their payload at byte 8 and reduce each
// outcome to a value the tests can compare. A pending box outlives a single event: a rendering
// leaves it behind, and a later picture event uses it up once it can be written. The order of
// rendering and picture events therefore matters.
class GlimpserEvents : public GlimpserPatternTest {
protected:
    void SetUp() override {
        GlimpserPatternTest::SetUp();
        path = scratchFile("events.eps", "%!PS\n");
    }
    struct Claim {
        uint32_t type;
        uint8_t taken;
        uint8_t resolution;
    };
    // Both records start with 0x33 in every byte, so a field that no handler writes can still be
    // recognised afterwards. The type and the taken flag come from the record of event 943, the
    // resolution flag from the separate record of event 974.
    Claim claim() {
        unsigned char c[GlRec::kClaimBytes];
        std::memset(c, 0x33, sizeof c);
        host->send(943, c);
        unsigned char r[GlRec::kResolutionBytes];
        std::memset(r, 0x33, sizeof r);
        host->send(974, r);
        Claim out;
        std::memcpy(&out.type, c + 8, 4);
        out.taken = c[12];
        out.resolution = r[8];
        return out;
    }
    void preference(int offset, uint8_t value) {
        unsigned char p[GlRec::kPreferenceBytes] = {};
        p[8] = value;
        host->send(host->preferenceBase + offset, p);
    }
    // Counts only the log entries appended by this one event, so an earlier fetch with the same id
    // does not add to the result.
    int picture(int32_t id) {
        unsigned char b[GlRec::kBoxBytes] = {};
        std::memcpy(b + 8, &id, 4);
        const size_t before = host->log.size();
        host->send(927, b);
        return int(std::count(host->log.begin() + std::ptrdiff_t(before), host->log.end(),
                              "GetPictureRecord(0," + std::to_string(id) + ",1)"));
    }
    std::string path;
};

TEST_F(GlimpserEvents, ClaimsByResolutionOrPreference) {
    struct Case {
        int32_t resolution;
        uint8_t preference;
        // The limit lies between 96 and 97 when the preference is off. 0x10061 is 65633 as a whole
        // and 97 in its low half, so it counts as above the limit either way. With the preference
        // on, even 0 and -5 are taken, but the resolution flag stays unwritten.
        bool taken, resolutionFlag;
    } cases[] = {{96, 0, false, false}, {97, 0, true, true}, {0, 1, true, false}, {-5, 1, true, false},
                 {0x10061, 0, true, true}};
    for (const Case& c : cases) {
        GlimpserHost::Options o;
        o.resolution = c.resolution;
        host = std::make_unique<GlimpserHost>(o);
        ASSERT_EQ(host->start(), 0);
        if (c.preference) preference(1, c.preference);
        Claim got = claim();
        EXPECT_EQ(got.taken, c.taken ? 1 : 0) << c.resolution;
        // An event that is not taken leaves the four fill bytes in place, which read back as
        // 0x33333333.
        EXPECT_EQ(got.type, c.taken ? 0x56535045u : 0x33333333u) << c.resolution;
        EXPECT_EQ(got.resolution, c.resolutionFlag ? 1 : 0x33) << c.resolution;
        TearDown();
    }
}

TEST_F(GlimpserEvents, PreferenceClearUndoesTheSet) {
    GlimpserHost::Options o;
    o.resolution = 0;
    GlimpserHost& h = start(o);
    (void)h;
    preference(1, 1);
    EXPECT_EQ(claim().taken, 1);
    preference(2, 1);
    EXPECT_EQ(claim().taken, 0);
}

TEST_F(GlimpserEvents, AMovedBoxGoesIntoThePictureRecordOnce) {
    GlimpserHost& h = start();
    h.injectDescription(epsDescription(0, 5, 10, 20, 30, 70));
    ASSERT_EQ(h.renderOnly(h.addFile(path)), 0);
    EXPECT_EQ(picture(7), 1);
    const auto box = h.pictureBox(7);
    // Box edges are 16.16 fixed point: 20 becomes 20 * 65536 = 1310720.
    EXPECT_EQ(box.y0, 20 << 16);
    EXPECT_EQ(box.x0, 10 << 16);
    EXPECT_EQ(box.y1, 70 << 16);
    EXPECT_EQ(box.x1, 30 << 16);
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "ReleasePictureRecord(record,1)"), 1);
    EXPECT_EQ(picture(7), 0);
}

TEST_F(GlimpserEvents, NoPendingBoxCallsNothing) {
    GlimpserHost& h = start();
    EXPECT_EQ(picture(1), 0);    // before any rendering
    h.injectDescription(epsDescription(0, 5, 0.3, -0.2, 30, 70));
    ASSERT_EQ(h.renderOnly(h.addFile(path)), 0);
    EXPECT_EQ(picture(1), 0);    // the origin rounds to (0, 0)
}

TEST_F(GlimpserEvents, AMissingPictureRecordOrHandleWritesNothing) {
    for (bool nullRecord : {true, false}) {
        GlimpserHost::Options o;
        o.nullPictureRecord = nullRecord;
        o.nullPictureHandle = !nullRecord;
        host = std::make_unique<GlimpserHost>(o);
        ASSERT_EQ(host->start(), 0);
        host->injectDescription(epsDescription(0, 5, 10, 20, 30, 70));
        ASSERT_EQ(host->renderOnly(host->addFile(path)), 0);
        EXPECT_EQ(picture(3), 1);
        // With a null handle the record itself was still obtained and has to be released; a null
        // record leaves nothing to release.
        EXPECT_EQ(std::count(host->log.begin(), host->log.end(), "ReleasePictureRecord(record,1)"),
                  nullRecord ? 0 : 1);
        // Still pending: a record that can be written takes it later.
        host->options.nullPictureRecord = host->options.nullPictureHandle = false;
        EXPECT_EQ(picture(3), 1);
        EXPECT_EQ(host->pictureBox(3).x1, 30 << 16);
        TearDown();
    }
}

TEST_F(GlimpserEvents, LanguageEventTouchesNothingOfTheRecord) {
    GlimpserHost& h = start();
    unsigned char record[GlRec::kLanguageBytes];
    std::memset(record, 0x44, sizeof record);
    const int16_t code = 3;
    std::memcpy(record + 8, &code, 2);
    const size_t calls = h.log.size();
    EXPECT_EQ(h.send(6, record), 0);
    // Byte 10 is the first one after the two-byte code, so a handler writing an answer there would
    // change the fill.
    EXPECT_EQ(record[10], 0x44);
    EXPECT_EQ(h.log.size(), calls);
}

}  // namespace

#pragma once
// A test with a stand-in host over the plug-in and the stand-in interpreter in
// its pattern mode; the host quits (and so unloads the interpreter) at the end.

#include <gtest/gtest.h>

#include <memory>

#include "plugin/Support/GlimpserHost.h"
#include "plugin/Support/OrvexStandIn.h"

class GlimpserPatternTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctl = standInControl();
        ctl->pattern = 1;
    }
    void TearDown() override {
        if (host) host->sendQuit(3);
        host.reset();
    }
    GlimpserHost& start(GlimpserHost::Options o = {}) {
        host = std::make_unique<GlimpserHost>(o);
        EXPECT_EQ(host->start(), 0);
        return *host;
    }
    OrvexStandInControl* ctl = nullptr;
    std::unique_ptr<GlimpserHost> host;
};

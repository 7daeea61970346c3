#pragma once
// What the stand-in interpreter library records and how tests steer it; the
// library exports orvex_standin_control() for them.

#include <cstddef>
#include <cstdint>

#include "plugin/GlimpserAbi.h"

struct OrvexStandInControl {
    // Steering, set by tests.
    int pattern;        // 0: render through Ghostscript; 1: fill a known pattern
    int failChunk;      // 1-based chunk of a picture that answers failCode; 0: none
    int32_t failCode;
    int paintNothing;   // succeed without touching the raster
    // What the plug-in did.
    int startups, finishes, eofs, draws, refusedDescriptors;
    char initFile[64];
    char startString[1200];
    int drawFlags[256];
    int drawCounts[256];
    int32_t width, height, xres, yres, twentyFour, prefixLength;
    char prefix[64];
    GlRasterDescriptor descriptor;
    size_t bytes;       // chunk bytes kept (all of them, up to the capacity)
    char data[1 << 20];
};

extern "C" OrvexStandInControl* orvex_standin_control();

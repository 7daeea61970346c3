// A stand-in for the PostScript interpreter library: the six entry points the
// plug-in resolves, rendering through Ghostscript's display device into the
// plug-in's raster, or filling a known pattern for the unit tests. It records
// every call in a control block the tests read.

#include <cstddef>

#include <ghostscript/gdevdsp.h>
#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "plugin/Support/OrvexStandIn.h"

#define ORVEX_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef ORVEX_WITHOUT_DRAW
// The variant without the draw entry keeps its helpers unused.
#pragma GCC diagnostic ignored "-Wunused-function"
#endif

namespace {

OrvexStandInControl gControl{};

struct Device {
    unsigned char* image = nullptr;
    int width = 0, height = 0, raster = 0;
    bool copied = false;
};

struct Picture {
    void* gs = nullptr;
    bool running = false;
    int chunk = 0;
    int32_t failed = 0;
    GlRasterDescriptor target{};
    Device device;
};

Picture gPicture;

uint16_t to5(unsigned v) { return uint16_t((v * 31 + 127) / 255); }

// The device's B, G, R, x pixels into the plug-in's raster.
void copyDevice() {
    const Device& d = gPicture.device;
    const GlRasterDescriptor& t = gPicture.target;
    if (d.image == nullptr) return;
    const int rows = int(t.size / uint32_t(t.rowBytes));
    const int width = t.rowBytes * 8 / t.bitsPerPixel;
    const int h = std::min(rows, d.height), w = std::min(width, d.width);
    auto* out = static_cast<unsigned char*>(t.address);
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = d.image + size_t(y) * size_t(d.raster);
        unsigned char* dst = out + size_t(y) * size_t(t.rowBytes);
        if (t.bitsPerPixel == 32) {
            std::memcpy(dst, src, size_t(w) * 4);
            for (int x = 0; x < w; ++x) dst[4 * x + 3] = 0xFF;
        } else {
            for (int x = 0; x < w; ++x) {
                uint16_t v = uint16_t(0x8000 | to5(src[4 * x + 2]) << 10 | to5(src[4 * x + 1]) << 5 |
                                      to5(src[4 * x]));
                std::memcpy(dst + 2 * x, &v, 2);
            }
        }
    }
    gPicture.device.copied = true;
}

int displayOpen(void*, void*) { return 0; }
int displayPreclose(void*, void*) { return 0; }
int displayClose(void*, void*) { return 0; }
int displayPresize(void*, void*, int, int, int, unsigned int) { return 0; }
int displaySize(void*, void*, int width, int height, int raster, unsigned int, unsigned char* image) {
    gPicture.device = Device{image, width, height, raster, false};
    return 0;
}
int displaySync(void*, void*) { return 0; }
// showpage: the page is complete; take it before the device erases it.
int displayPage(void*, void*, int, int) {
    if (!gPicture.device.copied) copyDevice();
    return 0;
}
int displayUpdate(void*, void*, int, int, int, int) { return 0; }

display_callback gCallback = {sizeof(display_callback), DISPLAY_VERSION_MAJOR_V2, DISPLAY_VERSION_MINOR_V2,
                              displayOpen, displayPreclose, displayClose, displayPresize, displaySize,
                              displaySync, displayPage, displayUpdate, nullptr, nullptr, nullptr,
                              nullptr, nullptr};

void endPicture() {
    if (gPicture.gs != nullptr) {
        int code = 0;
        if (gPicture.running) gsapi_run_string_end(gPicture.gs, 0, &code);
        gsapi_exit(gPicture.gs);
        gsapi_delete_instance(gPicture.gs);
    }
    gPicture = Picture{};
}

int32_t gsStart(int32_t xres) {
    const GlRasterDescriptor& t = gPicture.target;
    const int width = t.rowBytes * 8 / t.bitsPerPixel, height = int(t.size / uint32_t(t.rowBytes));
    if (gsapi_new_instance(&gPicture.gs, nullptr) < 0) return -1;
    gsapi_set_display_callback(gPicture.gs, &gCallback);
    const unsigned format = unsigned(DISPLAY_COLORS_RGB) | unsigned(DISPLAY_UNUSED_LAST) | unsigned(DISPLAY_DEPTH_8) |
                            unsigned(DISPLAY_LITTLEENDIAN) | unsigned(DISPLAY_TOPFIRST) | unsigned(DISPLAY_ROW_ALIGN_4);
    // std::to_string would make this library impossible to unload.
    char res[32], size[48], fmt[48];
    std::snprintf(res, sizeof res, "-r%d", int(xres >> 16));
    std::snprintf(size, sizeof size, "-g%dx%d", width, height);
    std::snprintf(fmt, sizeof fmt, "-dDisplayFormat=%u", format);
    const char* argv[] = {"orvex", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dFIXEDMEDIA", "-sDEVICE=display",
                          res, size, fmt};
    int code = gsapi_init_with_args(gPicture.gs, int(std::size(argv)), const_cast<char**>(argv));
    if (code < 0) return code;
    int exitCode = 0;
    code = gsapi_run_string_begin(gPicture.gs, 0, &exitCode);
    if (code < 0) return code;
    gPicture.running = true;
    return 0;
}

int32_t gsFeed(const char* data, int32_t count) {
    int exitCode = 0;
    int code = gsapi_run_string_continue(gPicture.gs, data, unsigned(count), 0, &exitCode);
    return code < 0 && code != gs_error_NeedInput ? code : 0;
}

int32_t gsFinish() {
    int exitCode = 0;
    int code = gsapi_run_string_end(gPicture.gs, 0, &exitCode);
    gPicture.running = false;
    if (code < 0) return code;
    if (!gPicture.device.copied) copyDevice();
    return 0;
}

// A known picture: at 32 bits A=255, R=x, G=y, B=chunk count; at 16 bits the
// pixel's index.
void fillPattern() {
    const GlRasterDescriptor& t = gPicture.target;
    auto* out = static_cast<unsigned char*>(t.address);
    const int rows = int(t.size / uint32_t(t.rowBytes));
    const int width = t.rowBytes * 8 / t.bitsPerPixel;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = out + size_t(y) * size_t(t.rowBytes) + size_t(x) * size_t(t.bitsPerPixel / 8);
            if (t.bitsPerPixel == 32) {
                uint32_t v = 0xFF000000u | uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 |
                             uint32_t(gControl.draws & 255);
                std::memcpy(p, &v, 4);
            } else {
                uint16_t v = uint16_t(y * width + x);
                std::memcpy(p, &v, 2);
            }
        }
}

bool descriptorSound(const GlRasterDescriptor* d) {
    return d != nullptr && d->address != nullptr && (d->bitsPerPixel == 32 || d->bitsPerPixel == 16) &&
           d->rowBytes > 0 && d->size > 0 && d->size % uint32_t(d->rowBytes) == 0;
}

}  // namespace

ORVEX_EXPORT OrvexStandInControl* orvex_standin_control() { return &gControl; }

ORVEX_EXPORT int32_t postscript_dll_startup(int32_t, const char* initFile, const char* startString) {
    ++gControl.startups;
    std::snprintf(gControl.initFile, sizeof gControl.initFile, "%s", initFile ? initFile : "");
    std::snprintf(gControl.startString, sizeof gControl.startString, "%s", startString ? startString : "");
    return 0;
}

ORVEX_EXPORT int32_t postscript_dll_finish() {
    ++gControl.finishes;
    endPicture();
    return 0;
}

ORVEX_EXPORT int32_t postscript_dll_input(const char*, int32_t) { return 0; }

ORVEX_EXPORT int32_t postscript_dll_eof() {
    ++gControl.eofs;
    endPicture();
    return 0;
}

#ifndef ORVEX_WITHOUT_INTERRUPT
ORVEX_EXPORT int32_t postscript_dll_interrupt() { return 0; }
#endif

#ifndef ORVEX_WITHOUT_DRAW
ORVEX_EXPORT int32_t OrvexEPSDrawPageContents(int32_t flags, int32_t width, int32_t height, int32_t xres,
                                              int32_t yres, int32_t twentyFour, const char* data, int32_t count,
                                              const char* prefix, int32_t prefixLength,
                                              GlRasterDescriptor* descriptor) {
    OrvexStandInControl& c = gControl;
    if (c.draws < int(std::size(c.drawFlags))) {
        c.drawFlags[c.draws] = flags;
        c.drawCounts[c.draws] = count;
    }
    ++c.draws;
    c.width = width, c.height = height, c.xres = xres, c.yres = yres, c.twentyFour = twentyFour;
    c.prefixLength = prefixLength;
    std::snprintf(c.prefix, sizeof c.prefix, "%.*s", std::max(0, std::min(prefixLength, 63)), prefix);
    if (descriptor != nullptr) c.descriptor = *descriptor;
    if (count > 0 && data != nullptr) {
        size_t n = std::min(size_t(count), sizeof c.data - c.bytes);
        std::memcpy(c.data + c.bytes, data, n);
        c.bytes += n;
    }
    if (flags & 1) {
        endPicture();
        if (!descriptorSound(descriptor)) {
            ++c.refusedDescriptors;
            return 7;
        }
        gPicture.target = *descriptor;
        if (!c.pattern)
            if (int32_t code = gsStart(xres); code != 0) return code;
    }
    ++gPicture.chunk;
    if (c.failChunk == gPicture.chunk) return c.failCode;
    if (!c.pattern) {
        if (gPicture.gs == nullptr) return -1;
        if (gPicture.chunk == 1 && prefixLength > 0)
            if (int32_t code = gsFeed(prefix, prefixLength); code != 0) return code;
        if (int32_t code = gsFeed(data, count); code != 0) return code;
        if (flags & 2) return gsFinish();
        return 0;
    }
    if (flags & 2) fillPattern();
    return 0;
}
#endif

// A stand-in for the PostScript interpreter library: the six entry points the
// plug-in resolves, rendering through Ghostscript into the plug-in's raster,
// or filling a known pattern for the unit tests. It records every call in a
// control block the tests read.

#include <cstddef>

#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>


#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "plugin/Support/OrvexStandIn.h"

#define ORVEX_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef ORVEX_WITHOUT_DRAW
// The variant without the draw entry keeps its helpers unused.
#pragma GCC diagnostic ignored "-Wunused-function"
#endif

namespace {

OrvexStandInControl gControl{};

// Ghostscript's ppmraw device (whose colours are those of gs's own raster
// devices; its display device rounds them differently) writes the page as a
// stream of pieces through a pipe, decoded into the plug-in's raster as they come.
struct PageReader {
    std::string header;
    bool inHeader = true;
    int width = 0, height = 0;
    size_t pixel = 0;       // pixels stored so far
    int x = 0, y = 0;       // where the next one goes
    unsigned char partial[3];
    int partialBytes = 0;
    bool done = false;
};

struct Picture {
    void* gs = nullptr;
    bool running = false;
    int pageRead = -1, pageWrite = -1;
    pthread_t reader{};
    bool readerRunning = false;
    int chunk = 0;
    GlRasterDescriptor target{};
    PageReader page;
};

Picture gPicture;

uint16_t to5(unsigned v) { return uint16_t((v * 31 + 127) / 255); }

// One device pixel into the raster at (x, y), when it lies inside it.
inline void storePixel(const unsigned char* rgb, int x, int y) {
    const GlRasterDescriptor& t = gPicture.target;
    const int rows = int(t.size / uint32_t(t.rowBytes));
    const int width = t.rowBytes * 8 / t.bitsPerPixel;
    if (x >= width || y >= rows) return;
    unsigned char* dst = static_cast<unsigned char*>(t.address) + size_t(y) * size_t(t.rowBytes);
    if (t.bitsPerPixel == 32) {
        unsigned char* p = dst + 4 * size_t(x);
        p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0], p[3] = 0xFF;
    } else {
        uint16_t v = uint16_t(0x8000 | to5(rgb[0]) << 10 | to5(rgb[1]) << 5 | to5(rgb[2]));
        std::memcpy(dst + 2 * size_t(x), &v, 2);
    }
}

// A run of whole pixels from (x, y) on; the position moves past them.
void storePixels(const unsigned char* rgb, size_t count, int& x, int& y) {
    const GlRasterDescriptor& t = gPicture.target;
    const int rows = int(t.size / uint32_t(t.rowBytes));
    const int width = t.rowBytes * 8 / t.bitsPerPixel;
    const int deviceWidth = gPicture.page.width;
    while (count > 0) {
        const size_t run = std::min(count, size_t(deviceWidth - x));
        if (t.bitsPerPixel == 32 && y < rows) {
            const int n = std::max(0, std::min(width - x, int(run)));
            unsigned char* p = static_cast<unsigned char*>(t.address) + size_t(y) * size_t(t.rowBytes) + 4 * size_t(x);
            for (int i = 0; i < n; ++i, p += 4, rgb += 3) {
                const uint32_t word = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
                std::memcpy(p, &word, 4);
            }
            rgb += 3 * (run - size_t(n));
        } else {
            for (size_t i = 0; i < run; ++i, rgb += 3) storePixel(rgb, x + int(i), y);
        }
        count -= run;
        x += int(run);
        if (x == deviceWidth) x = 0, ++y;
    }
}

// "P6 <width> <height> 255" (comments between) and one white-space byte:
// false while the header is incomplete; `bad` when it is not a P6 header.
bool parseHeader(bool& bad) {
    PageReader& pr = gPicture.page;
    long values[4] = {};
    int n = 0;
    const std::string& h = pr.header;
    for (size_t i = 0; i < h.size();) {
        if (h[i] == '#') {
            size_t eol = h.find('\n', i);
            if (eol == std::string::npos) return false;
            i = eol + 1;
        } else if (std::isspace(static_cast<unsigned char>(h[i]))) {
            ++i;
        } else {
            size_t j = i;
            while (j < h.size() && !std::isspace(static_cast<unsigned char>(h[j]))) ++j;
            if (j == h.size()) return false;    // the token may go on
            const std::string token = h.substr(i, j - i);
            if (n == 0) {
                bad = token != "P6";
            } else {
                char* end = nullptr;
                values[n] = std::strtol(token.c_str(), &end, 10);
                bad = *end != '\0' || values[n] <= 0 || values[n] > 65535;
            }
            if (bad) return false;
            if (++n == 4) {
                // The header ends with the one white-space byte after the maximum value.
                if (j + 1 != h.size()) return false;
                pr.width = int(values[1]);
                pr.height = int(values[2]);
                bad = values[3] != 255;
                pr.inHeader = false;
                return !bad;
            }
            i = j;
        }
    }
    return false;
}

int pageOut(void*, const char* data, int length) {
    PageReader& pr = gPicture.page;
    int at = 0;
    while (pr.inHeader && at < length && !pr.done) {
        pr.header += data[at++];
        bool bad = false;
        if (std::isspace(static_cast<unsigned char>(pr.header.back()))) parseHeader(bad);
        if (bad || pr.header.size() > 4096) pr.done = true;
    }
    const size_t total = size_t(pr.width) * size_t(pr.height);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    while (at < length && !pr.inHeader && !pr.done) {
        if (pr.partialBytes > 0 || length - at < 3) {
            pr.partial[pr.partialBytes++] = bytes[at++];
            if (pr.partialBytes == 3) {
                storePixels(pr.partial, 1, pr.x, pr.y);
                pr.partialBytes = 0;
                ++pr.pixel;
            }
        } else {
            const size_t n = std::min(size_t(length - at) / 3, total - pr.pixel);
            storePixels(bytes + at, n, pr.x, pr.y);
            pr.pixel += n;
            at += int(3 * n);
        }
        if (pr.pixel == total) pr.done = true;
    }
    return length;
}

// The page's pipe is drained by a thread of its own until gs closes it, so
// that gs never waits on a full pipe, whatever the decoder made of the bytes.
// gs writes the page a few KiB at a time: a reader woken by each write would
// switch threads thousands of times a page, so after a short read it lets a
// larger piece gather first (the pipe holds far more than gathers meanwhile).
void* drainPage(void*) {
    constexpr size_t kPiece = 1 << 18;
    static char buffer[kPiece];
    for (;;) {
        const ssize_t n = ::read(gPicture.pageRead, buffer, sizeof buffer);
        if (n > 0) {
            pageOut(nullptr, buffer, int(n));
            if (size_t(n) < kPiece / 4) {
                const timespec gather{0, 200000};
                ::nanosleep(&gather, nullptr);
            }
        } else if (n == 0 || errno != EINTR) {
            return nullptr;
        }
    }
}

// gs has let go of the page's pipe (or never had it): the reader sees its
// end, and the raster is the caller's again.
void joinReader() {
    if (gPicture.pageWrite >= 0) ::close(gPicture.pageWrite);
    gPicture.pageWrite = -1;
    if (gPicture.readerRunning) pthread_join(gPicture.reader, nullptr);
    gPicture.readerRunning = false;
    if (gPicture.pageRead >= 0) ::close(gPicture.pageRead);
    gPicture.pageRead = -1;
}

void endPicture() {
    if (gPicture.gs != nullptr) {
        int code = 0;
        if (gPicture.running) gsapi_run_string_end(gPicture.gs, 0, &code);
        gsapi_exit(gPicture.gs);
        gsapi_delete_instance(gPicture.gs);
    }
    joinReader();
    gPicture = Picture{};
}

int32_t gsStart(int32_t xres) {
    const GlRasterDescriptor& t = gPicture.target;
    const int width = t.rowBytes * 8 / t.bitsPerPixel, height = int(t.size / uint32_t(t.rowBytes));
    // gs writes the page into a pipe, by its /proc/self/fd name, and the
    // reader decodes each piece into the raster while it is still in the
    // cache: no file, no page cache, and the decoding beside gs's drawing.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    gPicture.pageRead = fds[0];
    gPicture.pageWrite = fds[1];
    ::fcntl(gPicture.pageWrite, F_SETPIPE_SZ, 1 << 20);    // a larger pipe when allowed
    if (pthread_create(&gPicture.reader, nullptr, drainPage, nullptr) != 0) return -1;
    gPicture.readerRunning = true;
    if (gsapi_new_instance(&gPicture.gs, nullptr) < 0) return -1;
    // std::to_string would make this library impossible to unload.
    char res[32], size[48], output[64];
    std::snprintf(output, sizeof output, "-sOutputFile=/proc/self/fd/%d", gPicture.pageWrite);
    std::snprintf(res, sizeof res, "-r%d", int(xres >> 16));
    std::snprintf(size, sizeof size, "-g%dx%d", width, height);
    const char* argv[] = {"orvex", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dFIXEDMEDIA", "-sDEVICE=ppmraw",
                          output, res, size};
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

// The picture's own showpage does nothing; the page goes out once, at its end.
constexpr char kBeforePicture[] = "userdict /showpage {} put\n";
constexpr char kAfterPicture[] = "\nsystemdict /showpage get exec\n";

int32_t gsFinish() {
    if (int32_t code = gsFeed(kAfterPicture, int32_t(sizeof kAfterPicture - 1)); code != 0) return code;
    int exitCode = 0;
    int code = gsapi_run_string_end(gPicture.gs, 0, &exitCode);
    gPicture.running = false;
    if (code < 0) return code;
    gsapi_exit(gPicture.gs);
    gsapi_delete_instance(gPicture.gs);
    gPicture.gs = nullptr;
    joinReader();
    return gPicture.page.done && !gPicture.page.inHeader ? 0 : -1;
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
        if (gPicture.chunk == 1) {
            if (int32_t code = gsFeed(kBeforePicture, int32_t(sizeof kBeforePicture - 1)); code != 0) return code;
            if (prefixLength > 0)
                if (int32_t code = gsFeed(prefix, prefixLength); code != 0) return code;
        }
        if (int32_t code = gsFeed(data, count); code != 0) return code;
        if (flags & 2) return gsFinish();
        return 0;
    }
    if ((flags & 2) && !c.paintNothing) fillPattern();
    return 0;
}
#endif

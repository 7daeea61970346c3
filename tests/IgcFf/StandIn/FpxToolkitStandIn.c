/* A stand-in for the FlashPix toolkit over a toy tiled format of our own:
   the 8 bytes of the compound-document signature, "TOYFPX01", the size, the
   components and their colours, the resolution count, the viewing
   parameters (affine matrix, region of interest, contrast, filtering, colour
   twist) and the full-resolution samples, pixel-interleaved. Lower
   resolutions are read by taking every 2^k-th pixel. It keeps a log of the
   calls, a memory counter that reads add to and purges take from, and lets a
   test set the status of reads and the resolution count it reports after a
   create. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps a function visible outside the module even when the build hides symbols by default,
   because the test's hooks are looked up by name. Helpers without it are static and stay private. */
#define X __attribute__((visibility("default")))

/* This struct and those down to Background cross the module boundary by pointer or by value, so
   field order, widths and array lengths must agree with what the caller declares for the same
   calls. */
typedef struct {
  int32_t color, dataType;
} Comp;
typedef struct {
  uint8_t uncalibrated;
  int16_t components;
  Comp component[4];
} ColorSpace;
/* One channel of the caller's pixel buffer. first points at the sample of the rectangle's top left
   pixel, and the strides are the steps in bytes to the next pixel and the next line. */
typedef struct {
  int32_t color, dataType, hSub, vSub, columnStride, lineStride;
  unsigned char* first;
} CompDesc;
typedef struct {
  int32_t components;
  CompDesc component[4];
} ImageDesc;
typedef struct {
  int32_t compression;
  uint8_t quality, extra;
} Level;
typedef struct {
  int16_t count;
  Level level[29];
} Resolution;
typedef struct {
  int32_t value[4];
} Background;

/* What an image handle points to. Open and create allocate it, FPX_CloseImage frees it, and in
   between the samples live in data, width * height * components bytes. dirty marks samples that
   save has yet to write to path. */
typedef struct {
  char path[4096];
  int32_t width, height, components, colors[4], levels;
  float matrix[16], roi[4], contrast, filtering, twist[12];
  unsigned char* data;
  int dirty;
} Image;

static const unsigned char kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
static char gLog[65536];
static size_t gMemory;
/* Globals of the module outlive a single test, so a value set through a hook holds until it is set
   again. -1 means the computed count in gCreateLevels, and no rectangle read so far in
   gLastResolution. */
static int gReadStatus, gCreateLevels = -1, gLastResolution = -1, gOpenImages, gInits;
static float gLastTransform[4];
static int gLastTransformSize[2];

static void logCall(const char* name) {
  size_t n = strlen(gLog);
  /* The 2 stands for the semicolon and the terminating zero. A call that no longer fits is dropped
     whole, so the log cannot end in half a name. */
  if (n + strlen(name) + 2 < sizeof gLog) {
    strcat(gLog, name);
    strcat(gLog, ";");
  }
}

/* Test hooks. */
X const char* fpxStandInLog(void) { return gLog; }
/* Cuts the log in place: a pointer from fpxStandInLog stays valid but will show the newer calls,
   so text to be kept must be copied first. */
X void fpxStandInClearLog(void) { gLog[0] = 0; }
X void fpxStandInSetMemory(size_t used) { gMemory = used; }
X size_t fpxStandInMemory(void) { return gMemory; }
/* The status applies to both read calls until changed, and they return it after filling the
   buffer. */
X void fpxStandInSetReadStatus(int status) { gReadStatus = status; }
X void fpxStandInSetCreateLevels(int levels) { gCreateLevels = levels; }
X int fpxStandInLastResolution(void) { return gLastResolution; }
X int fpxStandInOpenImages(void) { return gOpenImages; }
X int fpxStandInInits(void) { return gInits; }
X void fpxStandInLastTransform(float* rect, int* size) {
  memcpy(rect, gLastTransform, sizeof gLastTransform);
  size[0] = gLastTransformSize[0];
  size[1] = gLastTransformSize[1];
}

/* Writes the fields in exactly the order FPX_OpenImageByFilename reads them, in the machine's own
   byte order, so the two must change together. The header is 184 bytes whatever the component
   count, because all four colour slots are written. */
static int save(Image* im) {
  FILE* f = fopen(im->path, "wb");
  if (!f) return 3;
  fwrite(kSig, 1, 8, f);
  fwrite("TOYFPX01", 1, 8, f);
  fwrite(&im->width, 4, 1, f);
  fwrite(&im->height, 4, 1, f);
  fwrite(&im->components, 4, 1, f);
  fwrite(im->colors, 4, 4, f);
  fwrite(&im->levels, 4, 1, f);
  fwrite(im->matrix, 4, 16, f);
  fwrite(im->roi, 4, 4, f);
  fwrite(&im->contrast, 4, 1, f);
  fwrite(&im->filtering, 4, 1, f);
  fwrite(im->twist, 4, 12, f);
  fwrite(im->data, 1, (size_t)im->width * im->height * im->components, f);
  /* Buffered bytes may reach the disk only at the close, so its result counts as part of the save. */
  return fclose(f) == 0 ? 0 : 3;
}

/* Width and height must be set before this call, since the region of interest depends on them. */
static void identity(Image* im) {
  memset(im->matrix, 0, sizeof im->matrix);
  im->matrix[0] = im->matrix[5] = im->matrix[10] = im->matrix[15] = 1;
  im->roi[0] = im->roi[1] = 0;
  /* The region is measured in image heights: 1000 x 500 gives a width of 2 and a height of 1. An
     image without height gets 0 instead of a division by zero. */
  im->roi[2] = im->height ? (float)im->width / (float)im->height : 0;
  im->roi[3] = 1;
  im->contrast = 1;
  im->filtering = 0;
  memset(im->twist, 0, sizeof im->twist);
  im->twist[0] = im->twist[5] = im->twist[10] = 1;
}

/* A toy file of w x h whose sample (x, y, c) is (3x + 5y + 70c) & 255; the
   matrix (16 floats) and the other parameters when given, else identity. */
X int fpxStandInMakeFile(const char* path, int w, int h, int components, const int* colors, int levels,
                         const float* matrix, const float* roi, float contrast, float filtering, const float* twist) {
  /* Built on the stack and saved directly, so making a file neither shows in the log nor counts as
     an open image. components may be at most 4, the size of the colour array. */
  Image im;
  memset(&im, 0, sizeof im);
  snprintf(im.path, sizeof im.path, "%s", path);
  im.width = w;
  im.height = h;
  im.components = components;
  memcpy(im.colors, colors, sizeof(int) * (size_t)components);
  im.levels = levels;
  identity(&im);
  if (matrix) memcpy(im.matrix, matrix, sizeof im.matrix);
  if (roi) memcpy(im.roi, roi, sizeof im.roi);
  /* These two have no "not given" value as the pointers do: a caller who wants identity passes 1
     and 0. */
  im.contrast = contrast;
  im.filtering = filtering;
  if (twist) memcpy(im.twist, twist, sizeof im.twist);
  /* The extra byte keeps the request above zero for an empty image, where malloc could return
     null. */
  im.data = malloc((size_t)w * h * components + 1);
  /* For example, sample (2, 1, 1) is 6 + 5 + 70 = 81, and (100, 0, 0) is 300 & 255 = 44. */
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < components; ++c)
        im.data[((size_t)y * w + x) * components + c] = (unsigned char)((3 * x + 5 * y + 70 * c) & 255);
  int s = save(&im);
  free(im.data);
  return s;
}

X int FPX_InitSystem(void) {
  ++gInits;
  logCall("InitSystem");
  return 0;
}
X int FPX_ClearSystem(void) { return 0; }
X int FPX_SetUnit(int u) {
  (void)u;
  return 0;
}
/* Only the count is filled in; the level entries stay zero. After a create it can be the number
   forced by fpxStandInSetCreateLevels. */
X int FPX_GetResolutionInfo(void* h, Resolution* r) {
  Image* im = h;
  logCall("GetResolutionInfo");
  memset(r, 0, sizeof *r);
  r->count = (int16_t)im->levels;
  return 0;
}
/* Takes over only the count. The next save stores it, so a reopened file reports the number set
   here. */
X int FPX_SetResolutionInfo(void* h, const Resolution* r) {
  Image* im = h;
  logCall("SetResolutionInfo");
  im->levels = r->count;
  return 0;
}
X int FPX_GetSummaryInformation(void) { return 0; }
X int FPX_SetSummaryInformation(void) { return 0; }
/* The text carries the status number, which lets a test tell which failure reached the exception. */
X int FPX_GetErrorString(int status, char* buffer, int size) {
  snprintf(buffer, (size_t)size, "Toy error %d", status);
  return 0;
}
X int FPX_Strcpy(void) { return 0; }
X int FPX_SetDecimationQuality(void* h, int q) {
  (void)h;
  (void)q;
  logCall("SetDecimationQuality");
  return 0;
}
X int FPX_SetResampleMethod(int m) {
  (void)m;
  logCall("SetResampleMethod");
  return 0;
}
X int FPX_SetImageAffineMatrix(void) { return 0; }
X int FPX_GetImageAffineMatrix(void* h, float* m) {
  logCall("GetImageAffineMatrix");
  memcpy(m, ((Image*)h)->matrix, 16 * sizeof(float));
  return 0;
}
X int FPX_SetImageResultAspectRatio(void) { return 0; }
/* Uses the stored size alone; a matrix that scales the view does not change the answer. */
X int FPX_GetImageResultAspectRatio(void* h, float* r) {
  Image* im = h;
  logCall("GetImageResultAspectRatio");
  *r = im->height ? (float)im->width / (float)im->height : 0;
  return 0;
}
X int FPX_GetImageROI(void* h, float* roi) {
  logCall("GetImageROI");
  memcpy(roi, ((Image*)h)->roi, 4 * sizeof(float));
  return 0;
}
X int FPX_SetImageROI(void) { return 0; }
X int FPX_GetImageFilteringValue(void* h, float* v) {
  logCall("GetImageFilteringValue");
  *v = ((Image*)h)->filtering;
  return 0;
}
X int FPX_GetImageColorTwistMatrix(void* h, float* t) {
  logCall("GetImageColorTwistMatrix");
  memcpy(t, ((Image*)h)->twist, 12 * sizeof(float));
  return 0;
}
X int FPX_GetImageContrastAdjustment(void* h, float* c) {
  logCall("GetImageContrastAdjustment");
  *c = ((Image*)h)->contrast;
  return 0;
}
X int FPX_ReadImageTile(void) { return 0; }

/* Channels are matched by colour code, not by position, so a buffer may list them in another order
   than the file does. */
static int componentOf(const Image* im, int color) {
  for (int c = 0; c < im->components; ++c)
    if (im->colors[c] == color) return c;
  return -1;
}

/* x1 and y1 are inclusive here, unlike the width and height of the transformed read. */
X int FPX_ReadImageRectangle(void* h, int x0, int y0, int x1, int y1, int resolution, const ImageDesc* d) {
  Image* im = h;
  logCall("ReadImageRectangle");
  /* Recorded before the range check, so a refused resolution can be seen too. */
  gLastResolution = resolution;
  if (resolution < 0 || resolution >= im->levels) return 5;
  /* The highest index is full size: with 6 levels, resolution 5 gives a step of 1, 3 gives 4 and 0
     gives 32. */
  const int f = 1 << (im->levels - 1 - resolution);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      for (int k = 0; k < d->components; ++k) {
        const CompDesc* cd = &d->component[k];
        const int c = componentOf(im, cd->color);
        int sx = x * f, sy = y * f;
        /* Positions past the right or bottom edge repeat the last column or row. */
        if (sx >= im->width) sx = im->width - 1;
        if (sy >= im->height) sy = im->height - 1;
        /* 255 remains for a colour the image lacks and for negative positions. */
        unsigned char v = 255;
        if (c >= 0 && sx >= 0 && sy >= 0) v = im->data[((size_t)sy * im->width + sx) * im->components + c];
        cd->first[(ptrdiff_t)(y - y0) * cd->lineStride + (ptrdiff_t)(x - x0) * cd->columnStride] = v;
      }
  return gReadStatus;
}

X int FPX_ReadImageTransformRectangle(void* h, float x0, float y0, float x1, float y1, int w, int hh,
                                      const ImageDesc* d) {
  (void)h;
  logCall("ReadImageTransformRectangle");
  /* The rectangle and size are kept for the test to check. No image data is read: every sample
     becomes 77. */
  gLastTransform[0] = x0;
  gLastTransform[1] = y0;
  gLastTransform[2] = x1;
  gLastTransform[3] = y1;
  gLastTransformSize[0] = w;
  gLastTransformSize[1] = hh;
  for (int y = 0; y < hh; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < d->components; ++k)
        d->component[k].first[(ptrdiff_t)y * d->component[k].lineStride + (ptrdiff_t)x * d->component[k].columnStride] = 77;
  return gReadStatus;
}

/* Coordinates are full-resolution pixels with inclusive ends. The change stays in memory until a
   flush or a close saves it. */
X int FPX_WriteImageRectangle(void* h, int x0, int y0, int x1, int y1, const ImageDesc* d) {
  Image* im = h;
  logCall("WriteImageRectangle");
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      for (int k = 0; k < d->components; ++k) {
        const CompDesc* cd = &d->component[k];
        const int c = componentOf(im, cd->color);
        /* Samples outside the image, or of a colour it does not have, are skipped without an
           error. */
        if (c < 0 || x < 0 || y < 0 || x >= im->width || y >= im->height) continue;
        im->data[((size_t)y * im->width + x) * im->components + c] =
            cd->first[(ptrdiff_t)(y - y0) * cd->lineStride + (ptrdiff_t)(x - x0) * cd->columnStride];
      }
  im->dirty = 1;
  return 0;
}

X int FPX_FlushModifiedTiles(void* h) {
  Image* im = h;
  logCall("FlushModifiedTiles");
  /* A second flush without a write in between leaves the file alone and returns 0. */
  if (!im->dirty) return 0;
  im->dirty = 0;
  return save(im);
}

X int FPX_CloseImage(void* h) {
  Image* im = h;
  logCall("CloseImage");
  /* Saving has to come before the frees, as it writes from data. The handle is dead afterwards. */
  if (im->dirty) save(im);
  free(im->data);
  free(im);
  --gOpenImages;
  return 0;
}

X int FPX_SetToolkitMemoryLimit(size_t* limit) {
  (void)limit;
  logCall("SetToolkitMemoryLimit");
  return 0;
}
X int FPX_GetToolkitMemoryLimit(void) { return 0; }
X int FPX_GetToolkitMemoryAvailable(void) { return 0; }
X int FPX_GetToolkitMemoryUsed(void) { return 0; }
/* Takes off at most what is held and returns what remains, not what was freed: 12 from 20 leaves
   8. Purges are not logged, so they do not disturb comparisons of the call log. */
X size_t FPX_PurgeToolkitMemory(size_t bytes) {
  gMemory -= bytes < gMemory ? bytes : gMemory;
  return gMemory;
}

X int FPX_OpenImageByFilename(const char* path, const char* storage, uint32_t* w, uint32_t* h, uint32_t* tw,
                              uint32_t* th, ColorSpace* cs, void** handle) {
  (void)storage;
  logCall("OpenImageByFilename");
  FILE* f = fopen(path, "rb");
  if (!f) return 4;
  /* Zeroed memory leaves data null, so the failure path below can free it even when the header was
     never read completely. */
  Image* im = calloc(1, sizeof *im);
  unsigned char head[16];
  int ok = fread(head, 1, 16, f) == 16 && memcmp(head, kSig, 8) == 0 && memcmp(head + 8, "TOYFPX01", 8) == 0;
  ok = ok && fread(&im->width, 4, 1, f) == 1 && fread(&im->height, 4, 1, f) == 1 &&
       fread(&im->components, 4, 1, f) == 1 && fread(im->colors, 4, 4, f) == 4 && fread(&im->levels, 4, 1, f) == 1 &&
       fread(im->matrix, 4, 16, f) == 16 && fread(im->roi, 4, 4, f) == 4 && fread(&im->contrast, 4, 1, f) == 1 &&
       fread(&im->filtering, 4, 1, f) == 1 && fread(im->twist, 4, 12, f) == 12;
  /* Checked before the allocation because these numbers come from the file: they size the sample
     block, and the colour arrays hold four entries. */
  ok = ok && im->width > 0 && im->height > 0 && im->width <= 100000 && im->height <= 100000 &&
       im->components >= 1 && im->components <= 4;
  if (ok) {
    const size_t n = (size_t)im->width * im->height * im->components;
    im->data = malloc(n);
    ok = im->data && fread(im->data, 1, n, f) == n;
  }
  fclose(f);
  /* A file that opens but has the wrong mark, a bad header or too few samples gives 12; one that
     cannot be opened gave 4 above. The outputs are not touched in either case. */
  if (!ok) {
    free(im->data);
    free(im);
    return 12;
  }
  snprintf(im->path, sizeof im->path, "%s", path);
  *w = (uint32_t)im->width;
  *h = (uint32_t)im->height;
  *tw = *th = 64;
  memset(cs, 0, sizeof *cs);
  cs->components = (int16_t)im->components;
  for (int c = 0; c < im->components; ++c) cs->component[c].color = im->colors[c];
  *handle = im;
  ++gOpenImages;
  return 0;
}

X int FPX_CreateImageByFilename(const char* path, uint32_t w, uint32_t h, uint32_t tw, uint32_t th, ColorSpace cs,
                                Background bg, int compression, void** handle) {
  (void)tw;
  (void)th;
  (void)bg;
  (void)compression;
  logCall("CreateImageByFilename");
  if (w == 0 || h == 0 || cs.components < 1 || cs.components > 4) return 7;
  Image* im = calloc(1, sizeof *im);
  snprintf(im->path, sizeof im->path, "%s", path);
  im->width = (int32_t)w;
  im->height = (int32_t)h;
  im->components = cs.components;
  for (int c = 0; c < cs.components; ++c) im->colors[c] = cs.component[c].color;
  int levels = 1;
  /* Halves both sides, rounding up, until they fit in 64: 1000 x 300 goes 500 x 150, 250 x 75, 125
     x 38, 63 x 19, which makes five levels. */
  for (uint32_t a = w, b = h; a > 64 || b > 64; a = (a + 1) / 2, b = (b + 1) / 2) ++levels;
  im->levels = gCreateLevels >= 0 ? gCreateLevels : levels;
  identity(im);
  im->data = calloc((size_t)w * h, (size_t)cs.components);
  /* Starts dirty, so an image that is never written to still gets its file, with zero samples, at
     the flush or close. */
  im->dirty = 1;
  *handle = im;
  ++gOpenImages;
  return 0;
}

X int FPX_SetDefaultOpen(void) { return 0; }
X int FPX_GetDefaultOpen(void) { return 0; }

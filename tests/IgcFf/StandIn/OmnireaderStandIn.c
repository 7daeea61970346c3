/* A stand-in for the outside multi-format library: bitmaps of 24 or 32 bits
   per pixel with rows of bytes per pixel x width rounded up to 4, saved as a
   binary PPM (P6, the blue-green-red rows turned to red-green-blue, a 32-bit
   pixel's fourth byte dropped). A test can make it report a larger size or
   row than it holds, refuse row puts or saves, and count its calls. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STANDIN_EXPORT __attribute__((visibility("default")))

typedef struct {
  int width, height, bytes, stride;
  unsigned char* data;
} Bitmap;

static int gExtraRows, gExtraStride, gFailPut, gFailSave, gFailCreate;
static int gCreates, gPuts, gCloses, gSaves, gOpen;

STANDIN_EXPORT void omnireaderStandInConfigure(int extraRows, int extraStride, int failPut, int failSave,
                                               int failCreate) {
  gExtraRows = extraRows;
  gExtraStride = extraStride;
  gFailPut = failPut;
  gFailSave = failSave;
  gFailCreate = failCreate;
}

/* creates, puts, closes, saves, bitmaps still open */
STANDIN_EXPORT void omnireaderStandInCounts(int* counts) {
  counts[0] = gCreates;
  counts[1] = gPuts;
  counts[2] = gCloses;
  counts[3] = gSaves;
  counts[4] = gOpen;
}

STANDIN_EXPORT void* Omnireader_LoadFile(const char* path) {
  (void)path;
  return 0;
}

STANDIN_EXPORT void* Omnireader_CreateBitmap(int width, int height, int bits) {
  ++gCreates;
  if (gFailCreate || width <= 0 || height <= 0 || (bits != 24 && bits != 32)) return 0;
  Bitmap* b = calloc(1, sizeof *b);
  b->width = width;
  b->height = height;
  b->bytes = bits / 8;
  b->stride = (b->bytes * width + 3) / 4 * 4;
  b->data = calloc((size_t)b->stride, (size_t)height);
  ++gOpen;
  return b;
}

STANDIN_EXPORT int Omnireader_CheckFile(const char* path) {
  (void)path;
  return 0;
}

STANDIN_EXPORT int Omnireader_BitDepth(const char* path) {
  (void)path;
  return 0;
}

STANDIN_EXPORT int Omnireader_SaveFile(void* bitmap, const char* path, int a, int b) {
  (void)a;
  (void)b;
  ++gSaves;
  Bitmap* bm = bitmap;
  if (gFailSave || !bm) return 0;
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  fprintf(f, "P6\n%d %d\n255\n", bm->width, bm->height);
  for (int y = 0; y < bm->height; ++y)
    for (int x = 0; x < bm->width; ++x) {
      const unsigned char* p = bm->data + (size_t)y * bm->stride + (size_t)x * bm->bytes;
      unsigned char rgb[3] = {p[2], p[1], p[0]};
      fwrite(rgb, 1, 3, f);
    }
  return fclose(f) == 0;
}

STANDIN_EXPORT int Omnireader_CloseFile(void* bitmap) {
  Bitmap* b = bitmap;
  ++gCloses;
  if (!b) return 0;
  free(b->data);
  free(b);
  --gOpen;
  return 1;
}

/* Fills as many bytes as it reports a row to have. */
STANDIN_EXPORT int Omnireader_GetRow(void* bitmap, int row, void* buffer) {
  Bitmap* b = bitmap;
  const int reported = b->stride + gExtraStride;
  memset(buffer, 0xEE, (size_t)reported);
  if (row < 0 || row >= b->height) return 0;
  memcpy(buffer, b->data + (size_t)row * b->stride, (size_t)b->stride);
  return 1;
}

STANDIN_EXPORT int Omnireader_PutRow(void* bitmap, int row, const void* buffer) {
  Bitmap* b = bitmap;
  ++gPuts;
  if (gFailPut || row < 0 || row >= b->height) return 0;
  memcpy(b->data + (size_t)row * b->stride, buffer, (size_t)b->stride);
  return 1;
}

STANDIN_EXPORT int Omnireader_BitmapWidth(void* bitmap) { return ((Bitmap*)bitmap)->width; }
STANDIN_EXPORT int Omnireader_BitmapHeight(void* bitmap) { return ((Bitmap*)bitmap)->height + gExtraRows; }
STANDIN_EXPORT int Omnireader_BitmapStrWidth(void* bitmap) { return ((Bitmap*)bitmap)->stride + gExtraStride; }
STANDIN_EXPORT int Omnireader_TwainSelect(int a) {
  (void)a;
  return -1;
}
STANDIN_EXPORT int Omnireader_TwainEnumSources(int a, int b, int c) {
  (void)a;
  (void)b;
  (void)c;
  return -1;
}
STANDIN_EXPORT int Omnireader_TwainAcquire(int a, int b) {
  (void)a;
  (void)b;
  return -1;
}

/*
 * pictavo-road: one user's road through the engine, over its exported C
 * functions only. Opens an image, renders it at zoom 1 and 1/4, crops 100
 * pixels off each edge, rotates it by 10 degrees, sharpens it with an unsharp
 * mask, undoes and redoes the mask, and saves the result as an LZW TIFF and as
 * a JPEG. Each step prints what it did, its wall time and the files it wrote.
 *
 *   pictavo-road IMAGE [OUTPUT_FOLDER]
 *   pictavo-road --pipeline IMAGE OUTPUT.tif
 *
 * The second form is the benchmark's road: open, crop, rotate, sharpen and
 * save as an LZW TIFF, with no display rendered.
 *
 * The displays are written as binary PPM files (the view's "BGR" pixels turned
 * to RGB), so that what the view showed can be compared with what was saved.
 */
#define _POSIX_C_SOURCE 200809L
#include <Pictavo.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static const char* out_dir = ".";
static double step_start;

static void begin(void) { step_start = now_ms(); }

static void done(const char* what, const char* file) {
  double ms = now_ms() - step_start;
  if (file)
    printf("%-44s %9.1f ms   %s/%s\n", what, ms, out_dir, file);
  else
    printf("%-44s %9.1f ms\n", what, ms);
  fflush(stdout);
}

static void fail(const char* what, long status, const char* file) {
  fprintf(stderr, "pictavo-road: %s failed (status %ld): %s\n", what, status, file);
  exit(1);
}

static char* out_path(const char* name) {
  size_t n = strlen(out_dir) + strlen(name) + 2;
  char* p = (char*)malloc(n);
  if (!p) fail("malloc", 0, name);
  snprintf(p, n, "%s/%s", out_dir, name);
  return p;
}

/* Waits for the view's display and writes it as a PPM; returns its size. */
static void show(TwClientView** view, double resolution, const char* what, const char* name) {
  int32_t w = 0, h = 0, bits = 0, bytes = 0;
  uint8_t* bgr;
  char* path;
  FILE* f;
  int32_t y, x;
  char label[96];

  begin();
  ApplyZoom(*view, resolution);
  bgr = GetImageData(&w, &h, &bits, &bytes, view);
  if (!bgr || w <= 0 || h <= 0 || bytes != w * h * 3) fail(what, bytes, name);
  path = out_path(name);
  f = fopen(path, "wb");
  if (!f) fail("writing the display", errno, path);
  fprintf(f, "P6\n%d %d\n255\n", (int)w, (int)h);
  for (y = 0; y < h; ++y) {
    const uint8_t* row = bgr + (size_t)y * (size_t)w * 3;
    for (x = 0; x < w; ++x) {
      uint8_t rgb[3] = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
      fwrite(rgb, 1, 3, f);
    }
  }
  if (fclose(f) != 0) fail("writing the display", errno, path);
  free(path);
  snprintf(label, sizeof label, "%s (%d x %d)", what, (int)w, (int)h);
  done(label, name);
}

static void save_as(TwClientView* view, const char* what, const char* name, int32_t format) {
  char* path = out_path(name);
  int32_t status;
  begin();
  status = SaveAs(view, path, format, 0, 0, 0, 0, 0, -1.0);
  if (status != TW_OK && status != TW_SAVED_MULTIPLE_ALPHA) fail(what, status, path);
  free(path);
  done(what, name);
}

/* The benchmark's road: no display, one save. A resolution of 0 opens the
 * view at zoom 0: its display is empty and nothing is rendered for it. */
static int pipeline(const char* image, const char* output) {
  TwClientView* view = NULL;
  TwWidthHeight size;
  int32_t status;
  Init();
  status = CreateView(image, 0.0, &view);
  if (status != TW_OK || !view) fail("CreateView", status, image);
  size = GetOriginalWidthHeight(view);
  if (size.width <= 200 || size.height <= 200) fail("the image is too small to crop 100 pixels a side", 0, image);
  Crop(view, 100, 100, size.height - 100, size.width - 100);
  Rotate(view, 10.0f, 0, 255, 255, 255, 0);
  UnsharpMask(view, 100, 2, 0);
  status = SaveAs(view, output, 1, 0, 0, 0, 0, 0, -1.0);
  if (status != TW_OK && status != TW_SAVED_MULTIPLE_ALPHA) fail("SaveAs", status, output);
  DeleteView(&view);
  DeInit();
  return 0;
}

int main(int argc, char** argv) {
  TwClientView* view = NULL;
  TwImageInfo info;
  TwWidthHeight size;
  TwDPI dpi;
  int32_t status, undo;
  double t0;

  if (argc == 4 && strcmp(argv[1], "--pipeline") == 0) return pipeline(argv[2], argv[3]);
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    fprintf(stderr, "usage: pictavo-road IMAGE [OUTPUT_FOLDER]\n       pictavo-road --pipeline IMAGE OUTPUT.tif\n");
    return 2;
  }
  if (argc == 3) out_dir = argv[2];
  if (mkdir(out_dir, 0777) != 0 && errno != EEXIST) fail("making the output folder", errno, out_dir);

  t0 = now_ms();
  begin();
  Init();
  done("Init", NULL);

  begin();
  memset(&info, 0, sizeof info);
  status = OpenImage(argv[1], &info);
  if (status != TW_OK || info.failed) fail("OpenImage", status, argv[1]);
  done("OpenImage", NULL);
  printf("  %d bits a sample, class %d (0 RGB, 1 CMYK, 2 gray), alpha %d\n", (int)info.bitsPerSample,
         (int)info.pixelClass, (int)info.hasAlpha);

  begin();
  status = CreateView(argv[1], -1.0, &view);
  if (status != TW_OK || !view) fail("CreateView", status, argv[1]);
  size = GetOriginalWidthHeight(view);
  dpi = GetDPI(view);
  done("CreateView", NULL);
  printf("  %d x %d pixels at %.1f x %.1f dpi\n", (int)size.width, (int)size.height, dpi.x, dpi.y);
  if (size.width <= 200 || size.height <= 200) fail("the image is too small to crop 100 pixels a side", 0, argv[1]);

  show(&view, dpi.x, "render at zoom 1", "zoom-1.ppm");
  show(&view, dpi.x * 0.25, "render at zoom 1/4", "zoom-quarter.ppm");

  begin();
  Crop(view, 100, 100, size.height - 100, size.width - 100);
  done("Crop 100 pixels off each edge", NULL);
  show(&view, dpi.x, "render the crop", "crop.ppm");

  begin();
  Rotate(view, 10.0f, 0, 255, 255, 255, 0);
  done("Rotate 10 degrees, white corners", NULL);
  show(&view, dpi.x, "render the rotation", "rotate.ppm");

  begin();
  UnsharpMask(view, 100, 2, 0);
  done("UnsharpMask 100%, radius 2, threshold 0", NULL);
  show(&view, dpi.x, "render the unsharp mask", "sharpen.ppm");

  begin();
  Clear(view, 1);
  undo = UndoLength(view);
  done("Undo the unsharp mask", NULL);
  show(&view, dpi.x, "render after the undo", "undo.ppm");

  begin();
  Redo(view, 1);
  if (UndoLength(view) != undo + 1) fail("Redo", UndoLength(view), argv[1]);
  done("Redo the unsharp mask", NULL);
  show(&view, dpi.x, "render after the redo", "final-view.ppm");

  save_as(view, "SaveAs LZW TIFF", "road-lzw.tif", 1);
  save_as(view, "SaveAs JPEG, quality 80", "road-q80.jpg", 3);

  begin();
  DeleteView(&view);
  DeInit();
  done("DeleteView, DeInit", NULL);
  printf("%-44s %9.1f ms\n", "whole road", now_ms() - t0);
  return 0;
}

#pragma once
// The outside multi-format imaging library, loaded by name ("Omnireader")
// once per process: its fourteen entry points, each called through a guard
// that turns anything the library lets out into the entry's failure value
// (0, an empty handle, or -1 for the scanner entries). The engine calls
// neither the scanner entries nor LoadFile, CheckFile and BitDepth, but the
// library must have them all to be used.

#include <cstdint>

#include "Igc/IgcModule.h"

class OmnireaderModule : public IgcModule {
 public:
  using Bitmap = void*;

  // The process's module, made on the first call under a spin-once guard;
  // null when the library or any entry point is missing. The first attempt,
  // successful or not, is the only one; the module is never freed.
  static OmnireaderModule* instance();
  // How many times a load was attempted (0 or 1).
  static int loadAttempts() noexcept;

  Bitmap loadFile(const char* path) const;
  Bitmap createBitmap(int width, int height, int bitsPerPixel) const;
  int checkFile(const char* path) const;
  int bitDepth(const char* path) const;
  int saveFile(Bitmap bitmap, const char* path, int a, int b) const;
  int closeFile(Bitmap bitmap) const;
  int getRow(Bitmap bitmap, int row, void* buffer) const;
  int putRow(Bitmap bitmap, int row, const void* buffer) const;
  int bitmapWidth(Bitmap bitmap) const;
  int bitmapHeight(Bitmap bitmap) const;
  int bitmapStrWidth(Bitmap bitmap) const;
  int twainSelect(int a) const;
  int twainEnumSources(int a, int b, int c) const;
  int twainAcquire(int a, int b) const;

 private:
  // Loads "Omnireader.dll" and resolves every entry point; any missing
  // raises the module errors.
  OmnireaderModule();

  Bitmap (*loadFile_)(const char*);
  Bitmap (*createBitmap_)(int, int, int);
  int (*checkFile_)(const char*);
  int (*bitDepth_)(const char*);
  int (*saveFile_)(Bitmap, const char*, int, int);
  int (*closeFile_)(Bitmap);
  int (*getRow_)(Bitmap, int, void*);
  int (*putRow_)(Bitmap, int, const void*);
  int (*bitmapWidth_)(Bitmap);
  int (*bitmapHeight_)(Bitmap);
  int (*bitmapStrWidth_)(Bitmap);
  int (*twainSelect_)(int);
  int (*twainEnumSources_)(int, int, int);
  int (*twainAcquire_)(int, int);
};

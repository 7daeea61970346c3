/*
 * Pictavo: the engine's exported C interface.
 *
 * A client calls Init, opens views with CreateView, works on them and reads
 * their display, deletes them with DeleteView and calls DeInit when the last
 * view is gone. Usable from C99 and C++. No exception leaves a function of
 * this interface: where a function has a status it returns it; otherwise a
 * failure is posted to the engine's exception queue, the view is left as it
 * was and the function returns 0, a null pointer or an empty struct. A null
 * pointer argument does nothing (a null path counts as a missing file).
 */
#pragma once

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define PICTAVO_API __attribute__((visibility("default")))
#else
#define PICTAVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The view handle. Opaque: only the engine looks inside. */
typedef struct TwClientView TwClientView;


/* Status codes. */
enum {
  TW_OK = 0,
  TW_SAVED_MULTIPLE_ALPHA = 2, /* SaveAs: more than one alpha channel, saved */
  TW_OPEN_FAILED = 1,          /* the file exists but is not an image we read */
  TW_SAVE_FAILED = -6,
  TW_SAVE_WRITE_FAILED = -7,
  TW_SAVE_OPEN_FAILED = -8,
  TW_FILE_MISSING = -9
};

/* What OpenImage tells of a file: 28 bytes, little-endian. */
typedef struct TwImageInfo {
  int32_t bitsPerSample;    /* 1, 2, 4, 8, 16, ... */
  int32_t transparentIndex; /* -1: none */
  uint8_t hasAlpha;
  uint8_t padding0[3];      /* not written */
  int32_t pixelClass;       /* 0 RGB, 1 CMYK, 2 gray */
  uint8_t hasColorMap;
  uint8_t failed;           /* 1: missing or not opened */
  uint8_t hasLayers;
  uint8_t padding1;         /* not written */
  int32_t pathCount;        /* 0..255: the low 8 bits of the count */
  uint8_t hasClipPath;
  uint8_t padding2[3];      /* not written */
} TwImageInfo;

typedef struct TwWidthHeight {
  int32_t width;
  int32_t height;
} TwWidthHeight;

typedef struct TwDPI {
  double x;
  double y;
} TwDPI;

/* One curve of Levels: inputs at or below inBlack give outBlack, at or above
   inWhite outWhite; between them outBlack + x^(1/gamma) (outWhite - outBlack),
   truncated, x the input's place from inBlack to inWhite. */
typedef struct TwLevelsSpec {
  int32_t inBlack;
  int32_t inWhite;
  double gamma;
  int32_t outWhite;
  int32_t outBlack;
} TwLevelsSpec;

typedef struct TwBoundingRect {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
} TwBoundingRect;

#if defined(__cplusplus)
#define PICTAVO_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PICTAVO_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define PICTAVO_STATIC_ASSERT(cond, name) typedef char name[(cond) ? 1 : -1]
#endif
PICTAVO_STATIC_ASSERT(sizeof(TwImageInfo) == 28, TwImageInfo_is_28_bytes);
PICTAVO_STATIC_ASSERT(sizeof(TwWidthHeight) == 8, TwWidthHeight_is_8_bytes);
PICTAVO_STATIC_ASSERT(sizeof(TwDPI) == 16, TwDPI_is_16_bytes);
PICTAVO_STATIC_ASSERT(sizeof(TwBoundingRect) == 8, TwBoundingRect_is_8_bytes);
PICTAVO_STATIC_ASSERT(sizeof(TwLevelsSpec) == 24, TwLevelsSpec_is_24_bytes);

/* The engine's counted start and stop. */
PICTAVO_API void Init(void);
PICTAVO_API void DeInit(void);

/* Probes a file and fills info (which may be null); keeps nothing open.
   TW_OK, TW_OPEN_FAILED or TW_FILE_MISSING. */
PICTAVO_API int32_t OpenImage(const char* path, TwImageInfo* info);

/* Opens a file into a new view at the given resolution (-1: the file's own).
   TW_OK (also when *view already holds a view: then nothing is opened),
   TW_OPEN_FAILED or TW_FILE_MISSING; on a failure *view is not touched.
   *view must be null or a handle this library returned: any other value
   counts as a view, so initialise the pointer to null. */
PICTAVO_API int32_t CreateView(const char* path, double resolution, TwClientView** view);
/* A new view over an independent image at the source's current state. The
   source must have finished rendering (GetImageData); its display buffer is
   freed. */
PICTAVO_API void CreateViewClone(TwClientView* source, TwClientView** clone);
/* Releases the view and sets *view to null. */
PICTAVO_API void DeleteView(TwClientView** view);

/* The image as opened. */
PICTAVO_API TwWidthHeight GetOriginalWidthHeight(TwClientView* view);
PICTAVO_API TwDPI GetDPI(TwClientView* view);
PICTAVO_API int32_t GetImageDepth(TwClientView* view);
PICTAVO_API int32_t GetPixelType(TwClientView* view);
PICTAVO_API uint8_t ImageHasAlpha(TwClientView* view);
PICTAVO_API uint8_t ImageHasTransIndex(TwClientView* view);
PICTAVO_API int32_t AlphaChannelCount(TwClientView* view);
/* The size of the image at a resolution, each side at most 32767. */
PICTAVO_API TwBoundingRect GetBoundingRect(TwClientView* view, double resolution);

/* The display: a reduction of 1, 1/2, 1/4 or 1/8 of the current image, in
   "BGR" (3 bytes a pixel: blue, green, red), rows packed top to bottom. */
PICTAVO_API int32_t ApplyZoom(TwClientView* view, double resolution);
PICTAVO_API void ApplyResolution(TwClientView* view, double resolution);
PICTAVO_API void SetImageScale(TwClientView* view, double scaleX, double scaleY, double resolution);
/* Waits for the display and returns its pixels, valid until FreeRasterData,
   the next zoom or DeleteView. */
PICTAVO_API uint8_t* GetImageData(int32_t* width, int32_t* height, int32_t* bitsPerSample, int32_t* byteSize,
                                  TwClientView** view);
PICTAVO_API void GetCurrentRasterData(TwClientView* view, void* destination);
PICTAVO_API void CreateRasterData(void);
PICTAVO_API void FreeRasterData(TwClientView* view);
PICTAVO_API uint8_t GetCMYKImagePixel(TwClientView* view, int32_t x, int32_t y, int32_t rgb[3], int32_t cmyk[4],
                                      int32_t unused0, int32_t unused1, uint8_t fullResolution);

/* Operations. Each pushes one undoable step (Flip: one a direction) onto
   the view's image; the display follows as the step's tiles are computed.
   Repeating the operation just undone, with the same arguments, brings that
   step back instead of making a new one. Arguments the engine cannot use
   (a null record, an unknown Levels mode, a blur radius outside 1..1000, an
   angle that is not a finite number, an empty crop) push nothing. */
PICTAVO_API void Invert(TwClientView* view);
PICTAVO_API void DeSaturate(TwClientView* view);
PICTAVO_API void DeSpeckle(TwClientView* view);
PICTAVO_API void FindEdges(TwClientView* view);
PICTAVO_API void GaussianBlur(TwClientView* view, int32_t radius);
PICTAVO_API void UnsharpMask(TwClientView* view, int32_t amount, int32_t radius, int32_t threshold);
PICTAVO_API void Solarize(TwClientView* view, int32_t threshold);
PICTAVO_API void Threshold(TwClientView* view, int32_t level);
PICTAVO_API void Posterize(TwClientView* view, int32_t levelCount);
PICTAVO_API void EdgeDetection(TwClientView* view, int32_t weights);
PICTAVO_API void Diffuse(TwClientView* view, int32_t amount, int32_t mode);
PICTAVO_API void Median(TwClientView* view, int32_t radius, int32_t wholePixel);
PICTAVO_API void Emboss(TwClientView* view, int32_t distance, int32_t angle, int32_t amount);
PICTAVO_API void AddNoise(TwClientView* view, int32_t amount, int32_t distribution, int32_t monochromatic);
PICTAVO_API void TraceContour(TwClientView* view, int32_t contourLevel, bool inverted);
/* Percentages. */
PICTAVO_API void BrightnessContrast(TwClientView* view, int32_t brightness, int32_t contrast);
/* gamma 1 / (1 - 0.01 g) for g < 0, else 1 + 0.03 g. */
PICTAVO_API void GammaCorrection(TwClientView* view, int32_t g);
/* Degrees, then percentages. */
PICTAVO_API void HueSaturation(TwClientView* view, int32_t hue, int32_t saturation, int32_t lightness);
/* record: 40 signed bytes, cyan, magenta, yellow and black for each of ten
   colour ranges; mode 0 absolute, else relative. */
PICTAVO_API void SelectiveColor(TwClientView* view, const void* record, int32_t mode);
/* balance: shadows, midtones and highlights of red, green and blue. */
PICTAVO_API void ColorBalance(TwClientView* view, const int8_t balance[9], uint8_t preserve);
/* mode 1 to 5: the number of records (the master, then channel curves). */
PICTAVO_API void Levels(TwClientView* view, int32_t mode, const TwLevelsSpec* records);
/* One 256-byte table a channel; a null pointer ends the list. */
PICTAVO_API void Curves(TwClientView* view, const uint8_t* t0, const uint8_t* t1, const uint8_t* t2, const uint8_t* t3);
/* Preset 3x3 kernels chosen by kind. */
PICTAVO_API void EmbossingEffects(TwClientView* view, int32_t kind);
PICTAVO_API void LaplacianEdge(TwClientView* view, int32_t kind);
PICTAVO_API void ShiftAndDifference(TwClientView* view, int32_t kind);
PICTAVO_API void GradientDirectional(TwClientView* view, int32_t kind);
/* A spotlight of a strength and radius, its centre moved right of the
   image centre by offset pixels. */
PICTAVO_API void CenterSpot(TwClientView* view, int32_t strength, int32_t radius, double offset);
/* mode 1 CMYK, 2 BGR, 3 gray (white 0), 4 bilevel; any other the current. */
PICTAVO_API void ChangePixelType(TwClientView* view, int32_t mode);
/* Rotate and Skew: colourMode 0 fills the uncovered corners with RGB (c0,
   c1, c2), 1 with CMYK (c0 .. c3), any other with the engine's fill. */
PICTAVO_API void Rotate(TwClientView* view, float degrees, int16_t colourMode, int32_t c0, int32_t c1, int32_t c2,
                        int32_t c3);
PICTAVO_API void Skew(TwClientView* view, float degrees, int16_t colourMode, int32_t c0, int32_t c1, int32_t c2,
                      int32_t c3);
PICTAVO_API void Flip(TwClientView* view, bool horizontal, bool vertical);
PICTAVO_API void Crop(TwClientView* view, int32_t top, int32_t left, int32_t bottom, int32_t right);

/* History: Clear undoes count steps (-1 all, -2 all but the oldest), Redo
   redoes up to count, UndoLength tells how many can be undone. */
PICTAVO_API void Clear(TwClientView* view, int32_t count);
PICTAVO_API void Redo(TwClientView* view, int32_t count);
PICTAVO_API int32_t UndoLength(TwClientView* view);

#ifdef __cplusplus
}
#endif


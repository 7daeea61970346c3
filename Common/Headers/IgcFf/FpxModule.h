#pragma once
// The outside FlashPix toolkit, loaded by name ("fpxtoolkit") on first use
// and kept for the life of the process: its entry points, resolved by name
// (all must be there), and the records the calls exchange. The toolkit is
// started when the module is made (no memory limit) and cleared when it is
// destroyed. Calls into it are made under "IgcFfFpx::FpxMutex_".

#include <cstddef>
#include <cstdint>

#include "Igc/IgcModule.h"

// The records as the toolkit lays them out.
struct FpxColorComponent {
  std::int32_t color;     // 3, 4, 5 red, green, blue; 6 alpha; 7 gray
  std::int32_t dataType;  // 0: 8-bit unsigned
};
struct FpxColorSpace {
  std::uint8_t uncalibrated;
  std::int16_t components;
  FpxColorComponent component[4];
};
struct FpxComponentDesc {
  std::int32_t color;
  std::int32_t dataType;
  std::int32_t horizontalSubsampling;
  std::int32_t verticalSubsampling;
  std::int32_t columnStride;  // bytes
  std::int32_t lineStride;    // bytes
  unsigned char* firstSample;
};
struct FpxImageDesc {
  std::int32_t components;
  FpxComponentDesc component[4];
};
struct FpxResolutionLevel {
  std::int32_t compression;
  std::uint8_t quality;
  std::uint8_t extra;
};
struct FpxResolution {
  static constexpr int kMaxLevels = 29;
  std::int16_t count;
  FpxResolutionLevel level[kMaxLevels];
};
struct FpxAffineMatrix {
  float a[16];  // a11 ... a44 by rows
};
struct FpxRoi {
  float left, top, width, height;  // in units of the image height
};
struct FpxBackground {
  std::int32_t value[4];
};

class FpxModule : public IgcModule {
 public:
  using Handle = void*;
  using Status = std::int32_t;

  // The process's module, loaded on the first call; a failed load (the
  // library or an entry point missing: IgcEx_Module,
  // IgcEx_ModuleEntryPointName) leaves none and the next call tries again.
  // Call under "IgcFfFpx::FpxMutex_".
  static FpxModule* instance();
  ~FpxModule() override;

  Status (*initSystem)();
  Status (*clearSystem)();
  Status (*getResolutionInfo)(Handle, FpxResolution*);
  Status (*setResolutionInfo)(Handle, const FpxResolution*);
  Status (*getErrorString)(Status, char*, int);
  Status (*setDecimationQuality)(Handle, int);
  Status (*setResampleMethod)(int);
  Status (*getImageAffineMatrix)(Handle, FpxAffineMatrix*);
  Status (*getImageResultAspectRatio)(Handle, float*);
  Status (*getImageRoi)(Handle, FpxRoi*);
  Status (*getImageFilteringValue)(Handle, float*);
  Status (*getImageColorTwistMatrix)(Handle, float*);
  Status (*getImageContrastAdjustment)(Handle, float*);
  Status (*readImageRectangle)(Handle, int, int, int, int, int, const FpxImageDesc*);
  Status (*readImageTransformRectangle)(Handle, float, float, float, float, int, int, const FpxImageDesc*);
  Status (*writeImageRectangle)(Handle, int, int, int, int, const FpxImageDesc*);
  Status (*flushModifiedTiles)(Handle);
  Status (*closeImage)(Handle);
  Status (*setToolkitMemoryLimit)(std::size_t*);
  // Purges that many bytes; returns the memory still in use.
  std::size_t (*purgeToolkitMemory)(std::size_t);
  Status (*openImageByFilename)(const char*, const char*, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                std::uint32_t*, FpxColorSpace*, Handle*);
  Status (*createImageByFilename)(const char*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                  FpxColorSpace, FpxBackground, int, Handle*);

 private:
  FpxModule();
};

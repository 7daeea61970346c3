/*
 * Binds the functions of fpxtoolkit.dll to typed pointers and keeps one instance of the module for
 * the whole process. The constructor looks up the names, initialises the toolkit and then sets its
 * memory limit; the destructor shuts the toolkit down. Callers get the module through instance(),
 * which creates it on first use under the FPX mutex.
 */
#include "IgcFf/FpxModule.h"

#include "IgcFf/IgcFf_Grab.h"

namespace {

// Reached from this global for the life of the process once loaded.
constinit FpxModule* gInstance = nullptr;

}  // namespace

FpxModule::FpxModule() : IgcModule("fpxtoolkit.dll") {
  // Every name, in the toolkit's order; the ones the codec never calls are
  // only looked for.
  initSystem = entry<Status (*)()>("FPX_InitSystem");
  clearSystem = entry<Status (*)()>("FPX_ClearSystem");
  entryPoint("FPX_SetUnit");
  // The function type given to entry() is taken on trust: a lookup by name cannot check it, so it
  // must match the toolkit's own signature exactly.
  getResolutionInfo = entry<Status (*)(Handle, FpxResolution*)>("FPX_GetResolutionInfo");
  setResolutionInfo = entry<Status (*)(Handle, const FpxResolution*)>("FPX_SetResolutionInfo");
  entryPoint("FPX_GetSummaryInformation");
  entryPoint("FPX_SetSummaryInformation");
  getErrorString = entry<Status (*)(Status, char*, int)>("FPX_GetErrorString");
  entryPoint("FPX_Strcpy");
  setDecimationQuality = entry<Status (*)(Handle, int)>("FPX_SetDecimationQuality");
  // Takes no image handle, unlike setDecimationQuality, so the setting is not tied to one image.
  setResampleMethod = entry<Status (*)(int)>("FPX_SetResampleMethod");
  entryPoint("FPX_SetImageAffineMatrix");
  getImageAffineMatrix = entry<Status (*)(Handle, FpxAffineMatrix*)>("FPX_GetImageAffineMatrix");
  entryPoint("FPX_SetImageResultAspectRatio");
  getImageResultAspectRatio = entry<Status (*)(Handle, float*)>("FPX_GetImageResultAspectRatio");
  getImageRoi = entry<Status (*)(Handle, FpxRoi*)>("FPX_GetImageROI");
  entryPoint("FPX_SetImageROI");
  getImageRoi = entry<Status (*)(Handle, FpxRoi*)>("FPX_GetImageROI");
  getImageFilteringValue = entry<Status (*)(Handle, float*)>("FPX_GetImageFilteringValue");
  getImageColorTwistMatrix = entry<Status (*)(Handle, float*)>("FPX_GetImageColorTwistMatrix");
  getImageContrastAdjustment = entry<Status (*)(Handle, float*)>("FPX_GetImageContrastAdjustment");
  entryPoint("FPX_ReadImageTile");
  // Takes one int more than writeImageRectangle, so the two argument lists are not
  // interchangeable.
  readImageRectangle = entry<Status (*)(Handle, int, int, int, int, int, const FpxImageDesc*)>("FPX_ReadImageRectangle");
  readImageTransformRectangle = entry<Status (*)(Handle, float, float, float, float, int, int, const FpxImageDesc*)>(
      "FPX_ReadImageTransformRectangle");
  writeImageRectangle = entry<Status (*)(Handle, int, int, int, int, const FpxImageDesc*)>("FPX_WriteImageRectangle");
  flushModifiedTiles = entry<Status (*)(Handle)>("FPX_FlushModifiedTiles");
  closeImage = entry<Status (*)(Handle)>("FPX_CloseImage");
  setToolkitMemoryLimit = entry<Status (*)(std::size_t*)>("FPX_SetToolkitMemoryLimit");
  entryPoint("FPX_GetToolkitMemoryLimit");
  entryPoint("FPX_GetToolkitMemoryAvailable");
  entryPoint("FPX_GetToolkitMemoryUsed");
  // Returns a size instead of a Status, so its result must not go through the status handling.
  purgeToolkitMemory = entry<std::size_t (*)(std::size_t)>("FPX_PurgeToolkitMemory");
  openImageByFilename = entry<Status (*)(const char*, const char*, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                         std::uint32_t*, FpxColorSpace*, Handle*)>("FPX_OpenImageByFilename");
  createImageByFilename = entry<Status (*)(const char*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                           FpxColorSpace, FpxBackground, int, Handle*)>("FPX_CreateImageByFilename");
  entryPoint("FPX_SetDefaultOpen");
  entryPoint("FPX_GetDefaultOpen");
  // Runs after the lookups: if one of them throws, the toolkit has not been started, and the
  // destructor, which would clear it, does not run for a half-built object.
  initSystem();
  std::size_t limit = 0;
  setToolkitMemoryLimit(&limit);
}

// The base class destructor runs after this body, so clearSystem is called before IgcModule is
// torn down.
FpxModule::~FpxModule() { clearSystem(); }

FpxModule* FpxModule::instance() {
  // Held during construction too, so two threads arriving together cannot both load and initialise
  // the toolkit.
  IgcMutexLock lock(IgcFfFpxMutex());
  if (!gInstance) {
    FpxModule* made = new FpxModule();  // a failure propagates; the next call tries again
    made->adopt();
    // Set only once construction and adopt() are done, so a throw leaves it null.
    gInstance = made;
  }
  return gInstance;
}

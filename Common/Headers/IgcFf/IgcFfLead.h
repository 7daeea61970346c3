#pragma once
// The writer over the outside multi-format library: a bitmap of the image's
// size made in the library, the image's rows put into it, and the library
// asked to save it under the target path (the library writes the file
// itself; the codec holds no file). Without the library every save fails
// with "DLL cannot be found".
//
// What the library reports is untrusted: rows read back are copied within
// both the library's row and the codec's, and a failed row transfer or save
// is an error with the path, never a success.

#include <string>

#include "IgcFf/IgcFfBase.h"
#include "IgcFf/IgcFfLeadException.h"
#include "IgcFf/OmnireaderModule.h"

class IgcFfLead : public IgcFfBase, public IgcEndian {
 public:
  IgcFfLead();
  // Closes the bitmap in the library.
  ~IgcFfLead() override;

  // "RGB" and "BGR" save as "BGR"; "xRGB", "xBGR" and "BGRx" as "BGRx";
  // every other type as "BGR", and then true (the type changed).
  static bool mapSavePixelType(IrsPixelType& type);

  // Prepares a new file at path for the image props describe (pixel type
  // and size): a 24- or 32-bit bitmap in the library.
  void create(const char* path, const IgcBag* props);
  // The view's rows inside the image, in the codec's pixel type.
  void writeRows(const IrsRasConst& view);
  // The whole bitmap back, in the codec's pixel type.
  IrsRas readRows();
  // Has the library write the file.
  void save();

 private:
  // Bytes of one packed row: bytes per pixel x width, rounded up to 4.
  int rowBytes() const;

  OmnireaderModule* module_ = nullptr;
  OmnireaderModule::Bitmap bitmap_ = nullptr;
  std::string path_;
};

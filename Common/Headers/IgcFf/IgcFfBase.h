#pragma once
// The base of every file-format codec: the file it reads or writes, the
// property bag that describes the image in that file, and a done flag. A
// codec is not counted: its image file (or the codec that uses it) owns it
// by value.

#include "Igc/IgcBag.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcRefCount.h"
#include "Igc/IgcXY.h"
#include "IgcFf/IgcFfImageProps.h"
#include "IgcFf/IgcFf_Types.h"
#include "IgcIo/IgcFileRaw.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

class IgcFfBase : public IgcFf_Types {
 public:
  // Done 0, no file, a new empty bag without parent.
  IgcFfBase();
  // For a codec of a file another codec describes: another reference on
  // other's file (none when other has none or it is dying), and a new bag
  // whose parent is other's bag: lookups fall back to other's properties,
  // puts stay in this codec's own bag.
  IgcFfBase(const IgcFfBase& other);
  IgcFfBase& operator=(const IgcFfBase&) = delete;
  // Drops the bag, then the file.
  virtual ~IgcFfBase();

  // A new reference to the file into out; empty when there is none or the
  // file is being destroyed (it is never revived). Codecs that read through
  // a source of their own override it.
  virtual void file(IgcSmartPointer<IgcFileRaw>& out) const;
  IgcSmartPointer<IgcFileRaw> file() const {
    IgcSmartPointer<IgcFileRaw> out;
    file(out);
    return out;
  }
  // Locks the bag (once described) and sets the done flag.
  virtual void finish();
  bool isDone() const noexcept { return done_ != 0; }

  // A new reference to the bag itself.
  IgcSmartPointer<IgcBag>& props(IgcSmartPointer<IgcBag>& out) const;
  IgcBag* bag() const noexcept { return props_.get(); }

  // The image properties through the bag (IgcFfImageProps).
  IgcFXY dpi() const { return IgcFfImageProps::dpi(bag()); }
  IrsPixelType pixelType() const { return IgcFfImageProps::pixelType(bag()); }
  IgcXY dim() const { return IgcFfImageProps::dim(bag()); }
  // (0, 0)-(width, height) of the image's dimension.
  IgcRect bounds() const;
  int fileDepth() const { return IgcFfImageProps::fileDepth(bag()); }
  bool hasAlpha() const { return IgcFfImageProps::hasAlpha(bag()); }
  bool doAlpha() const { return IgcFfImageProps::doAlpha(bag()); }
  IrsRas colorMap() const { return IgcFfImageProps::colorMap(bag()); }
  int ditherType() const { return IgcFfImageProps::ditherType(bag()); }
  bool doInterlace() const { return IgcFfImageProps::doInterlace(bag()); }
  int transIndex() const { return IgcFfImageProps::transIndex(bag()); }

  // Setters: each puts a new item into this codec's own bag, replacing its
  // own item of the key (parents are never changed).
  void setDpi(double x, double y);
  void setPixelType(IrsPixelType type);
  void setFileDepth(int depth);
  // IgcKey_ImageDim, then IgcKey_ImageRectXxx (0, 0)-(width, height).
  void setDim(int width, int height);
  void setHasAlpha(bool on);
  void setDoAlpha(bool on);
  void setColorMap(IrsRas map);
  void setFileFormat(int code);
  void setTransIndexColor(int color);
  void setDitherType(int type);
  void setDoInterlace(bool on);
  void setTransIndex(int index);
  void setNumAlphaChannels(int count);

 protected:
  // Holds the file the codec opened or created (a file being destroyed is
  // not taken). Replaces any file held.
  void setFile(IgcFileRaw* file);
  IgcFileRaw* rawFile() const noexcept { return file_.get(); }

 private:
  int done_ = 0;
  IgcSmartPointer<IgcFileRaw> file_;
  IgcSmartPointer<IgcBag> props_;
};

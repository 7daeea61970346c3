#pragma once
// The EPS and DCS reader: a raster EPS file, or a DCS composite with its
// four separation plates (separate files in the composite's folder, or
// documents inside the composite), delivered band by band from the top.
//
// Plate names come from the file: only a plain file name (no folder part,
// not "." or "..") is looked for, and only in the composite's own folder, so
// the reader never opens, and renameTo and deleteFiles never touch, a file
// elsewhere; a plate named otherwise is missing (IgcFfEpsEx_CantFindSepFile).
#include <memory>

#include "Igc/IgcAllocator.h"
#include "IgcFf/IgcFfEps.h"
#include "IgcFf/IgcFfEpsDocument.h"

class IgcFfEpsReader : public IgcFfEps {
 public:
  // Parses the file and describes the image in the codec's bag. options may
  // hold IgcKey_EpsUseSeparationNames.
  IgcFfEpsReader(IgcFileRaw* file, const IgcBag* options, int bufferSize = 4096);
  // A snapshot of other at its next band.
  IgcFfEpsReader(const IgcFfEpsReader& other);
  ~IgcFfEpsReader() override;

  // The next band in the published pixel type; an empty view after the last.
  IrsRas readRows(const IgcSmartPointer<IgcAllocator>& allocator = {});
  void setRowsPerCall(int n);
  int rowsPerCall() const;
  bool hasScale(double scale) const { return scale == 1.0; }
  bool isDcs() const noexcept { return isDcs_; }

  // The composite and its separate plate files together.
  void renameTo(const IgcPathName& path);
  void deleteFiles();
  void closeFiles();

  // A plate file: folder + name, or else the composite's name with the
  // name's suffix; null when neither is there or name is not a plain name.
  static IgcSmartPointer<IgcFileRaw> openPlateFile(const IgcPathName& folder, const char* name,
                                                   const char* compositeName);

 private:
  void openPlates(IgcFileRaw* file, const IgcBag* options, int bufferSize);
  // The files of the plates kept in files of their own (others null).
  PlateFiles separatePlates() const;

  bool isDcs_ = false;
  std::unique_ptr<IgcFfEpsDocument> main_;
  std::unique_ptr<IgcFfEpsDocument> plates_[PlateCount];
};

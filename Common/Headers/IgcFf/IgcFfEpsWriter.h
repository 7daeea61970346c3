#pragma once
// The EPS save codec: one plain EPS file, or a DCS set (a composite that
// names its plates, and one gray EPS file per plate in the composite's
// folder, named with the suffixes ".c", ".m", ".y", ".k"), optionally with a
// reduced composite image and a TIFF preview. The constructor writes every
// header; writeRows routes each raster the image file hands over by its
// scale; the destructor closes every file's PostScript.
#include <memory>

#include "IgcFf/IgcFfEps.h"
#include "IgcFf/IgcFfEpsDocumentWriter.h"

class IgcFfEpsWriter : public IgcFfEps {
 public:
  IgcFfEpsWriter(IgcFileRaw* file, const IgcBag* options);
  ~IgcFfEpsWriter() override;

  // The scales the save needs: 1, the composite's and the preview's.
  bool hasScale(double scale) const;
  void writeRows(const IrsRasConst& ras);
  void setRowsPerCall(int n);
  int rowsPerCall() const;

  // The composite and its plate files together.
  void renameTo(const IgcPathName& path);
  void deleteFiles();
  void closeFiles();

  bool isDcs() const noexcept { return isDcs_; }
  IgcFfEpsDocumentWriter* composite() const noexcept { return composite_.get(); }
  IgcFfEpsDocumentWriter* plate(int i) const noexcept { return plates_[i].get(); }

 private:
  PlateFiles plateFiles() const;

  bool isDcs_ = false;
  IgcPow2 downSampleScale_{1};
  bool hasTiffPreview_ = false;
  double tiffScale_ = 2.0;
  std::unique_ptr<IgcFfEpsDocumentWriter> composite_;
  std::unique_ptr<IgcFfEpsDocumentWriter> plates_[PlateCount];
};

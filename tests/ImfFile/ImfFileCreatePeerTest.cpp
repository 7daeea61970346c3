// Files made for saving: a format code becomes its file class created on
// the path; a TIFF so made, with the tiles of an opened image written into
// it, is what libtiff reads back; the formats only save-as writes are
// refused with the path.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfLeadException.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcIoException.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/Support/ImfTestChain.h"
#include "ImfFile/ImfFileBmp.h"
#include "ImfFile/ImfFileCreate.h"
#include "ImfFile/ImfFileEps.h"
#include "ImfFile/ImfFileGif.h"
#include "ImfFile/ImfFileJpeg.h"
#include "ImfFile/ImfFileException.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFileOpen.h"
#include "ImfFile/ImfFilePsd.h"
#include "ImfFile/ImfFileTiff.h"
#include "Irs/IrsBagItems.h"
#include "ImfFile/Support/ImfFilePeer.h"
#include "TestFiles.h"
#include "TestPnm.h"
#include "ImfFilePeerSupport.h"

namespace {

class ImfFileCreatePeer : public imffiletest::FilePeerTest {};

}  // namespace

TEST_F(ImfFileCreatePeer, FormatsOnlySaveAsWritesAreRefusedWithThePath) {
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  for (int code : {int(IgcFf_Types::kPng), 8, 11, 14, 0, 99}) {
    SCOPED_TRACE(code);
    const std::string path = file("out" + std::to_string(code));
    std::string text;
    try {
      ImfFileCreate(code, bag.get(), path.c_str());
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      EXPECT_NE(dynamic_cast<ImfFileEx_UnsupportedFormat*>(e), nullptr);
      text = e->description();
    }
    EXPECT_EQ(text, "File " + path + " is unsupported file format");
  }
}

// The outside multi-format library writes its files by their path: without
// it (none lies beside the tests) the creation fails in its codec, and the
// path stays free.
TEST_F(ImfFileCreatePeer, ALeadFileIsMadeByTheOutsideLibrary) {
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(40, 30)));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  const std::string path = file("out.lead");
  std::string text;
  try {
    ImfFileCreate(IgcFf_Types::kLead, bag.get(), path.c_str());
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<IgcFfLeadEx_Lead*>(e), nullptr);
    text = e->description();
  }
  EXPECT_EQ(text, "Leadtools cannot read: DLL cannot be found");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A file some reader holds (the registry's read-only file) is not made
// writable under it: the use conflict passes through and the file stays as
// it was. Once nobody holds it, the TIFF is created over it and the tiles
// of an opened image written into it are what libtiff reads back.
TEST_F(ImfFileCreatePeer, ATiffIsCreatedOverAnExistingFileAndReadsBack) {
  sh("convert-im6.q16 -size 200x120 gradient:red-blue -depth 8 -type TrueColor '" + file("src.ppm") + "'");
  sh("vips tiffsave '" + file("src.ppm") + "' '" + file("src.tif") + "' --tile --tile-width 64 --tile-height 64");
  sh("cp '" + file("src.tif") + "' '" + file("out.tif") + "'");
  imftest::SchedulerScope workers(2);
  IgcSmartPointer<IgcFileRaw> src = IgcFileRaw::open(IgcPathName(file("src.tif").c_str()), IgcFileRaw::ModeRead);
  IgcSmartPointer<ImfImage> image = ImfFileOpenImage(ImfFileOpen(src.get()).get());
  IgcSmartPointer<ImfImageState> s = image->headState();

  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(200, 120)));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), s->pixelType()));
  bag->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), IgcXY(64, 64)));
  bag->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), false));
  const auto before = std::filesystem::file_size(file("out.tif"));
  {
    IgcSmartPointer<IgcFileRaw> held = IgcFileRaw::open(IgcPathName(file("out.tif").c_str()), IgcFileRaw::ModeRead);
    bool conflict = false;
    try {
      ImfFileCreate(IgcFf_Types::kTiff, bag.get(), file("out.tif").c_str());
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      conflict = dynamic_cast<IgcIoEx_WriteAccess_UseConflict_ThisApplication*>(e) != nullptr;
    }
    EXPECT_TRUE(conflict);
    EXPECT_FALSE(held->isWritable());
    EXPECT_EQ(std::filesystem::file_size(file("out.tif")), before);
  }
  {
    IgcSmartPointer<ImfFile> f;
    try {
      f = ImfFileCreate(IgcFf_Types::kTiff, bag.get(), file("out.tif").c_str());
    } catch (IgcException* e) {
      IgcExceptionPtr hold(e);
      FAIL() << e->description();
    }
    auto* tiff = dynamic_cast<ImfFileTiff*>(f.get());
    ASSERT_NE(tiff, nullptr);
    EXPECT_TRUE(f->rawFile()->isWritable());
    EXPECT_EQ(f->tileDim(1.0), IgcXY(64, 64));
    for (int y = 0; y < 120; y += 64)
      for (int x = 0; x < 200; x += 64)
        tiff->codec().writeRect(
            imftest::readRect(s.get(), IgcRect(x, y, std::min(x + 64, 200), std::min(y + 64, 120)), 1.0));
    f->commit();
  }
  sh("(tifftopnm '" + file("out.tif") + "' > '" + file("out.ppm") + "' 2>/dev/null)");
  EXPECT_EQ(imffiletest::maxDifference(imftest::readRect(s.get(), IgcRect(0, 0, 200, 120), 1.0),
                                       PictavoTest::readPnm(file("out.ppm"))),
            0);
}

// The band formats an in-place save recreates: the rows of an image written
// through the file made for the code are what ImageMagick reads back.
TEST_F(ImfFileCreatePeer, BmpAndPsdAreCreatedForTheirCodesAndReadBack) {
  sh("convert-im6.q16 -size 90x70 gradient:yellow-navy -depth 8 -type TrueColor '" + file("src.ppm") + "'");
  sh("vips tiffsave '" + file("src.ppm") + "' '" + file("src.tif") + "'");
  imftest::SchedulerScope workers(2);
  IgcSmartPointer<ImfImage> image = imffiletest::openImage(file("src.tif"));
  IgcSmartPointer<ImfImageState> s = image->headState();
  const IrsRas whole = imftest::readRect(s.get(), IgcRect(0, 0, 90, 70), 1.0);
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(90, 70)));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  struct Case {
    int code;
    const char* name;
    void (*write)(ImfFile* f, const IrsRas& rows);
  } cases[] = {
      {IgcFf_Types::kBmp, "out.bmp",
       [](ImfFile* f, const IrsRas& rows) {
         auto* b = dynamic_cast<ImfFileBmp*>(f);
         ASSERT_NE(b, nullptr);
         b->codec().writeRows(rows);
       }},
      {IgcFf_Types::kPsd, "out.psd",
       [](ImfFile* f, const IrsRas& rows) {
         auto* p = dynamic_cast<ImfFilePsd*>(f);
         ASSERT_NE(p, nullptr);
         p->codec().writeRows(rows);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      IgcSmartPointer<ImfFile> f;
      const std::string failure = imffiletest::failureOf([&] { f = ImfFileCreate(c.code, bag.get(), file(c.name).c_str()); });
      ASSERT_EQ(failure, "");
      c.write(f.get(), whole);
      f->commit();
    }
    EXPECT_EQ(imffiletest::maxDifference(whole, imffiletest::peerRgb(file(c.name), 90, 70)), 0);
  }
}

// Each code an in-place save recreates makes its own class; FlashPix opens
// nothing through the registry (without the outside toolkit it fails, and
// no file is left at the path).
TEST_F(ImfFileCreatePeer, EachCodeMakesItsClassAndFlashPixLeavesThePathAlone) {
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(40, 30)));
  bag->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(72, 72)));
  bag->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  struct Case {
    int code;
    bool (*is)(ImfFile*);
  } cases[] = {
      {IgcFf_Types::kBmp, [](ImfFile* f) { return dynamic_cast<ImfFileBmp*>(f) != nullptr; }},
      {IgcFf_Types::kEps, [](ImfFile* f) { return dynamic_cast<ImfFileEps*>(f) != nullptr; }},
      {IgcFf_Types::kGif, [](ImfFile* f) { return dynamic_cast<ImfFileGif*>(f) != nullptr; }},
      {IgcFf_Types::kJpeg, [](ImfFile* f) { return dynamic_cast<ImfFileJpeg*>(f) != nullptr; }},
      {IgcFf_Types::kPsd, [](ImfFile* f) { return dynamic_cast<ImfFilePsd*>(f) != nullptr; }},
      {IgcFf_Types::kTiff, [](ImfFile* f) { return dynamic_cast<ImfFileTiff*>(f) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string path = file("made" + std::to_string(c.code));
    IgcSmartPointer<ImfFile> f;
    EXPECT_EQ(imffiletest::failureOf([&] { f = ImfFileCreate(c.code, bag.get(), path.c_str()); }), "");
    EXPECT_TRUE(f && c.is(f.get()));
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  const std::string fpx = file("made.fpx");
  EXPECT_NE(imffiletest::failureOf([&] { ImfFileCreate(IgcFf_Types::kFlashPix, bag.get(), fpx.c_str()); }), "");
  EXPECT_FALSE(std::filesystem::exists(fpx));
}

/*
 * Pins the texts callers see from this layer: the name returned for each format code, and the
 * description each exception builds from its detail. Both are table-driven, comparing whole
 * strings, so a changed word or space fails. The exception cases go through one template helper
 * that creates the object, checks its base class and copies out the message.
 */
#include "IgcFf/IgcFf_Types.h"

#include <gtest/gtest.h>

#include <string>

#include "Igc/IgcException.h"
#include "IgcFf/IgcFfException.h"

namespace {

TEST(IgcFf_Types, EveryCodeHasItsNameAndOthersAreUnrecognized) {
  // The last four rows probe codes without a name: 18 is one past kLead, -1 lies below zero, 1 <<
  // 30 is far out of range, and -2147483647 - 1 is the smallest 32-bit int. That one is written as
  // a subtraction because 2147483648 does not fit in an int before the minus sign applies.
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {IgcFf_Types::kNoFormat, "No format"},
      {IgcFf_Types::kBmp, "BMP"},
      {IgcFf_Types::kDcs, "DCS (Desktop Color Separation)"},
      {IgcFf_Types::kDsct, "DSCT"},
      {IgcFf_Types::kEps, "Encapsulated PostScript (EPS)"},
      {IgcFf_Types::kFlashPix, "Flash Pix"},
      {IgcFf_Types::kGif, "GIF (Graphics Interchange Format)"},
      {IgcFf_Types::kJpeg, "JPEG"},
      {IgcFf_Types::kPcx, "PCX (PC Paintbrush)"},
      {IgcFf_Types::kKodakDcs, "Kodak Professional Digital Camera"},
      {IgcFf_Types::kPdf, "Portable Document Format (PDF)"},
      {IgcFf_Types::kPict, "PICT"},
      {IgcFf_Types::kPng, "PNG (Portable Network Graphics)"},
      {IgcFf_Types::kPsd, "PSD (Photoshop)"},
      {IgcFf_Types::kScitexCt, "Scitex CT"},
      {IgcFf_Types::kTarga, "Targa"},
      {IgcFf_Types::kTiff, "Tagged Image File Format (TIFF)"},
      {IgcFf_Types::kLead, "Lead Tools file"},
      {18, "<unrecognized file format>"},
      {-1, "<unrecognized file format>"},
      {1 << 30, "<unrecognized file format>"},
      {-2147483647 - 1, "<unrecognized file format>"},
  };
  // The code is streamed into the failure text because the loop would otherwise not show which row
  // failed.
  for (const Case& c : cases) EXPECT_STREQ(IgcFfFormatName(c.code), c.name) << c.code;
  // Fixes the highest named code at 17, which is what keeps 18 in the table the first value past
  // the end.
  EXPECT_EQ(IgcFf_Types::kLead, 17);
}

// Takes the exception type as a template argument, so each row of the table names a class and
// supplies just the detail.
template <class E>
std::string messageOf(const char* detail) {
  IgcExceptionPtr e(new E(detail, IgcFfHere));
  // EXPECT is needed here, since a fatal ASSERT can be used only in functions returning void. A
  // wrong base class is therefore reported and the message is still returned.
  EXPECT_TRUE(dynamic_cast<IgcFfException*>(e.get()));
  // The return value is a std::string, so the text is copied before the exception pointer goes out
  // of scope.
  return e->description();
}

TEST(IgcFfException, EachMessageIsItsFormatWithTheDetail) {
  // The members are strings rather than pointers because messageOf returns a temporary, whose
  // characters would be gone once its row was initialized. The last row passes a null detail and
  // expects the prefix alone, including its trailing space.
  struct Case {
    std::string message, expected;
  } cases[] = {
      {messageOf<IgcFfEx_BmpBadColormap>("Too many entries"), "Bad colormap in Bmp creation: Too many entries"},
      {messageOf<IgcFfEx_PcxCorrupt>("/d/a.pcx"), "Corrupt Pcx file: /d/a.pcx"},
      {messageOf<IgcFfEx_PcxUnknownVersion>("p"), "Unknown Pcx version: p"},
      {messageOf<IgcFfEx_PcxBadRectangle>("p"), "Bad rectangle in Pcx file: p"},
      {messageOf<IgcFfEx_PictCorrupt>("p"), "Corrupt Pict file: p"},
      {messageOf<IgcFfEx_PictUnknownVersion>("p"), "Unknown Pict version: p"},
      {messageOf<IgcFfEx_PictBadRectangle>("p"), "Bad rectangle in Pict file: p"},
      {messageOf<IgcFfEx_PictBadScanlineLength>("p"), "Bad scanline length in Pict file: p"},
      {messageOf<IgcFfEx_PictUnsupported>("p"), "Unsupported feature in Pict file: p"},
      {messageOf<IgcFfEx_SctNotSct>("p"), "File is not a Scitex CT file: p"},
      {messageOf<IgcFfEx_SctBadRectangle>("p"), "Bad rectangle in Scitex CT file: p"},
      {messageOf<IgcFfEx_SctBadNumComps>("p"), "Bad number of components in Scitex CT file: p"},
      {messageOf<IgcFfEx_PngInternal>("x"), "PNG Internal Error: x"},
      {messageOf<IgcFfEx_PngBadColormap>("x"), "Bad colormap in Png creation: x"},
      {messageOf<IgcFfEx_GifNotGif>("p"), "File is not GIF format: p"},
      {messageOf<IgcFfEx_GifCorrupt>("p"), "File is corrupt: p"},
      {messageOf<IgcFfEx_GifUnsupported>("Unknown GIF version"), "GIF file is not supported: Unknown GIF version"},
      {messageOf<IgcFfEx_FpxUnsupported>("x"), "Unsupported (FlashPix): x"},
      {messageOf<IgcFfEx_FpxInternal>("x"), "FlashPix Internal Error: x"},
      {messageOf<IgcFfEx_FpxOpen>("x"), "Cannot open FlashPix image: x"},
      {messageOf<IgcFfEx_FpxCreate>("x"), "Cannot create FlashPix image: x"},
      {messageOf<IgcFfEx_JpegUnsupported>("x"), "Unsupported (Jpeg): x"},
      {messageOf<IgcFfEx_JpegInternal>("x"), "Jpeg Internal Error: x"},
      {messageOf<IgcFfEx_TiffBadTileSize>("x"), "Bad tile size in Tiff file: x"},
      {messageOf<IgcFfEx_TiffBadColormap>("x"), "Bad colormap in Tiff creation: x"},
      {messageOf<IgcFfEx_TiffBadSampleCount>("x"), "Bad sample count in Tiff file: x"},
      // A detail with a conversion in it is text, not a format.
      {messageOf<IgcFfEx_PcxCorrupt>("/d/%s%n.pcx"), "Corrupt Pcx file: /d/%s%n.pcx"},
      {messageOf<IgcFfEx_PcxCorrupt>(nullptr), "Corrupt Pcx file: "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected);
}

// These two constructors take only the location, so there is no detail to append and the messages
// are compared as constants.
TEST(IgcFfException, ThePhotoshopErrorsHaveFixedTexts) {
  IgcExceptionPtr end(new IgcFfEx_PhotoshopUnexpectedEndOfBuffer(IgcFfHere));
  IgcExceptionPtr over(new IgcFfEx_PhotoshopBufferOverflow(IgcFfHere));
  EXPECT_STREQ(end->description(), "Unexpected end of buffer in parsing Photoshop resources");
  EXPECT_STREQ(over->description(), "Buffer overflow while writing Photoshop resources");
  EXPECT_TRUE(dynamic_cast<IgcFfException*>(end.get()));
  // The location made by IgcFfHere reports the layer name as its file, not the path of this
  // source.
  EXPECT_STREQ(over->where()->file(), "IgcFf");
}

}  // namespace

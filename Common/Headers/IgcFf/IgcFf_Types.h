#pragma once
// The file-format codes shared by the codecs and the image files, and their
// display names.

// An empty base whose scope holds the file-format codes, so the codecs and
// the image files name them unqualified. These are the values of
// IgcKey_ImageFileFormat, distinct from the save-as format codes of the
// exported interface.
class IgcFf_Types {
 public:
  enum FileFormat : int {
    kNoFormat = 0,
    kBmp = 1,
    kDcs = 2,
    kDsct = 3,
    kEps = 4,
    kFlashPix = 5,
    kGif = 6,
    kJpeg = 7,
    kPcx = 8,
    kKodakDcs = 9,
    kPdf = 10,
    kPict = 11,
    kPng = 12,
    kPsd = 13,
    kScitexCt = 14,
    kTarga = 15,
    kTiff = 16,
    kLead = 17,
  };
};

// Marks the classes that decode fixed byte orders (BMP, EPS, GIF, PSD, the
// outside-library writer, the Photoshop resource readers and writers). It
// carries nothing: the byte-order helpers are plain functions.
class IgcEndian {};

// The name of a file-format code; "<unrecognized file format>" for any
// other value. Never fails; the text is static.
const char* IgcFfFormatName(int code) noexcept;

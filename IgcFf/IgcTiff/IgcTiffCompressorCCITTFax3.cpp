#include "IgcFf/IgcTiff/IgcTiffCompressorCCITTFax3.h"
bool IgcTiffCompressorCCITTFax3::preDecode() { return true; }
bool IgcTiffCompressorCCITTFax3::preEncode() { return true; }
bool IgcTiffCompressorCCITTFax3::postEncode() { return true; }
bool IgcTiffCompressorCCITTFax3::decodeRows(unsigned char*, std::int64_t) { notImplemented("decoding", "strip"); }
bool IgcTiffCompressorCCITTFax3::encodeRows(const unsigned char*, std::int64_t) { notImplemented("encoding", "strip"); }

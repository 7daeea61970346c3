/*
 * Gathers the stateless helpers around EPS files: recognising them, mapping pixel types for a
 * save, reading save options from a property bag, and handling the composite and its plate files
 * as one set. The option getters return a fixed default when the bag lacks the key. Entries of a
 * plate set may be null and are skipped in each set operation.
 */
#include "IgcFf/IgcFfEps.h"
#include "IgcFf/IgcFfPixelFixups.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "Igc/IgcKeys.h"
#include "Igc/IgcMutex.h"
#include "IgcIo/IgcFileOps.h"
#include "IgcIo/IgcFileSpec_Path.h"

const char* IgcFfEps::plateSuffix(int plate) noexcept {
  static const char* const suffixes[PlateCount] = {".c", ".m", ".y", ".k"};
  return plate >= 0 && plate < PlateCount ? suffixes[plate] : "";
}

// Accepts the text signature as well as the four-byte mark of the binary header. A file shorter
// than 11 bytes yields false through the caught exception.
bool IgcFfEps::detect(IgcFileRaw* file) {
  if (!file) return false;
  try {
    unsigned char head[11];
    file->read(head, sizeof head, 0);
    return std::memcmp(head, "%!PS-Adobe-", 11) == 0 ||
           (head[0] == 0xC5 && head[1] == 0xD0 && head[2] == 0xD3 && head[3] == 0xC6);
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    return false;
  }
}

bool IgcFfEps::mapSavePixelType(IrsPixelType& type) {
  if (!type.isPremultiplied() && type.premultPartner().id() != Irs::NoPixelTypeId) type.togglePremultiplied();
  const bool deep = type.dataType() != IgcDtBit8Id && type.dataType() != IgcDtBit1Id;
  bool lost = deep;
  // Called on its own line, not inside the ||, so that it runs for deep types too. deep is taken
  // beforehand, from the type as it was passed in.
  const bool other = IgcFfToRgbCmykOrGray(type);
  return other || lost;
}

int IgcFfEps::encoding(const IgcBag* bag) { return IgcBagValueOr<int>(bag, IgcKey_EpsEncoding::id(), 2); }
IgcFXY IgcFfEps::lowerLeft(const IgcBag* bag) {
  return IgcBagValueOr<IgcFXY>(bag, IgcKey_EpsLowerLeft::id(), IgcFXY(0, 0));
}
IgcString IgcFfEps::title(const IgcBag* bag) { return IgcBagValueOr<IgcString>(bag, IgcKey_EpsTitle::id(), {}); }
IgcString IgcFfEps::creator(const IgcBag* bag) { return IgcBagValueOr<IgcString>(bag, IgcKey_EpsCreator::id(), {}); }
bool IgcFfEps::isDcs(const IgcBag* bag) { return IgcBagValueOr<bool>(bag, IgcKey_EpsIsDcs::id(), false); }
IgcPow2 IgcFfEps::downSampleScale(const IgcBag* bag) {
  return IgcBagValueOr<IgcPow2>(bag, IgcKey_EpsDownSampleScale::id(), IgcPow2(1));
}
bool IgcFfEps::hasTiffPreview(const IgcBag* bag) {
  return IgcBagValueOr<bool>(bag, IgcKey_EpsHasTiffPreview::id(), false);
}
double IgcFfEps::tiffScale(const IgcBag* bag) { return IgcBagValueOr<double>(bag, IgcKey_EpsTiffScale::id(), 2.0); }
bool IgcFfEps::writeLikePhotoshop(const IgcBag* bag) {
  return IgcBagValueOr<bool>(bag, IgcKey_EpsWriteLikePhotoshop::id(), false);
}
bool IgcFfEps::useSeparationNames(const IgcBag* bag) {
  return IgcBagValueOr<bool>(bag, IgcKey_EpsUseSeparationNames::id(), false);
}
IgcString IgcFfEps::separationName(const IgcBag* bag, int plate) {
  static const int keys[PlateCount] = {IgcKey_EpsCyanSeparation::id(), IgcKey_EpsMagentaSeparation::id(),
                                       IgcKey_EpsYellowSeparation::id(), IgcKey_EpsBlackSeparation::id()};
  if (plate < 0 || plate >= PlateCount) return {};
  return IgcBagValueOr<IgcString>(bag, keys[plate], {});
}

namespace {

// The file object gets the new spec only after the rename has returned, so a rename that throws
// leaves its old one.
void moveFile(IgcFileRaw* f, const IgcPathName& to) {
  IgcSmartPointer<IgcFileSpec> spec = IgcFileSpec_Path::create(to);
  f->renameTo(spec.get());
  f->setSpec(spec.get());
}

}  // namespace

// Moves the composite first, then each plate into the same folder under a name derived from the
// new one: "a.eps" gives "a.c" for plate 0. The registry lock is held across the whole set.
void IgcFfEps::renameSet(IgcFileRaw* composite, const PlateFiles& plates, const IgcPathName& path) {
  IgcMutexLock lock(IgcFileRaw::registryLock());
  moveFile(composite, path);
  const IgcPathName folder = path.parent();
  for (int i = 0; i < PlateCount; ++i) {
    if (!plates[i]) continue;
    const IgcString name = IgcFfEpsSetPlateSuffix(path.fileName(), plateSuffix(i));
    IgcPathName to;
    to.join(folder, name.c_str());
    moveFile(plates[i].get(), to);
  }
}

void IgcFfEps::deleteSet(IgcFileRaw* composite, const PlateFiles& plates) {
  IgcFileDelete(composite->path());
  for (int i = 0; i < PlateCount; ++i)
    if (plates[i]) IgcFileDelete(plates[i]->path());
}

void IgcFfEps::closeSet(IgcFileRaw* composite, const PlateFiles& plates) {
  composite->closeHandle();
  for (int i = 0; i < PlateCount; ++i)
    if (plates[i]) plates[i]->closeHandle();
}

// Replaces a final ".eps" in any case, and appends to other names: "photo.EPS" with ".m" gives
// "photo.m", "photo.tif" gives "photo.tif.m".
IgcString IgcFfEpsSetPlateSuffix(const char* name, const char* suffix) {
  if (!name) name = "";
  if (!suffix) suffix = "";
  std::size_t n = std::strlen(name);
  if (n >= 4 && strcasecmp(name + n - 4, ".eps") == 0) n -= 4;
  std::string out(name, n);
  out += suffix;
  return IgcString(out.c_str());
}

// True for a single path component: empty names, both kinds of slash, "." and ".." are refused.
bool IgcFfEpsIsPlainFileName(const char* name) noexcept {
  if (!name || !*name) return false;
  if (std::strchr(name, '/') || std::strchr(name, '\\')) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// libFuzzer target: the input as a Photoshop resource sequence, parsed from
// memory and from a file region, every query made; then the values parsed
// are written back, and the writer's size must be what it writes. Any engine
// exception from the writer is a clean end; none may come from the reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Igc/IgcException.h"
#include "IgcFf/IgcFfPhotoshopResourceReader.h"
#include "IgcFf/IgcFfPhotoshopResourceWriter.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

namespace {

std::string scratchPath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/igcff-psres-fuzz-" + std::to_string(::getpid()) + ".bin";
  }();
  return path;
}

void query(IgcFfPhotoshopResourceReader& r, IgcFfPhotoshopResourceWriter& w) {
  IgcPath clip = r.clipPath();
  r.iptcRecord();
  r.thumbnailOffset();
  r.resolution(w.resolution_[0], w.resolution_[1]);
  w.alphaChannel_ = r.alphaChannel();
  r.embeddedPaths(w.embeddedPaths_);
  w.clipPath_ = clip;
  w.clipPathFlatness_ = r.clipPathFlatness_;
  w.iccProfile_ = r.iccProfile_;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) return 0;
  IgcSmartPointer<IgcBufBase> in = IgcBufBase::create(static_cast<int>(size), 8);
  if (size) std::memcpy(in->rwData(), data, size);
  IgcSmartPointer<IgcFfMemoryPhotoshopResourceReader> r(new IgcFfMemoryPhotoshopResourceReader(in));
  IgcSmartPointer<IgcFfMemoryPhotoshopResourceWriter> w(new IgcFfMemoryPhotoshopResourceWriter(nullptr));
  query(*r, *w);
  try {
    const std::int32_t total = w->totalSize();
    w->setBuffer(IgcBufBase::create(total, 8));
    if (w->writeAll() != total || w->written() != total) std::abort();
  } catch (IgcException* e) {
    IgcExceptionPtr released(e);
  }

  // The same bytes from a file region (chunks of 1024 bytes) give the same values.
  FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (!f) return 0;
  std::fputs("HEAD", f);
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(scratchPath().c_str()), IgcFileRaw::ModeRead);
    IgcSmartPointer<IgcFfBinaryFilePhotoshopResourceReader> fr(
        new IgcFfBinaryFilePhotoshopResourceReader(file.get(), static_cast<std::int64_t>(size), 4));
    IgcSmartPointer<IgcFfMemoryPhotoshopResourceWriter> fw(new IgcFfMemoryPhotoshopResourceWriter(nullptr));
    query(*fr, *fw);
    if (fr->pathCount_ != r->pathCount_ || fr->thumbnailOffset() != r->thumbnailOffset() ||
        std::strcmp(fr->alphaChannel().name, r->alphaChannel().name) != 0 || fr->clipPath() != r->clipPath())
      std::abort();
  } catch (IgcException* e) {
    IgcExceptionPtr released(e);
  }
  return 0;
}

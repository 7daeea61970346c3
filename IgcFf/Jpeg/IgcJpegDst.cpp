/*
 * Lets a C++ object serve as libjpeg's destination manager. The C callbacks find the object behind
 * cinfo->dest and pass each call on to it. Between install and uninstall the object holds a
 * reference to itself, since libjpeg keeps only a raw pointer.
 */
#include "IgcFf/Jpeg/IgcJpegDst.h"

#include "IgcFf/Jpeg/IgcJpegError.h"

namespace {

IgcJpegDst* owner(j_compress_ptr cinfo) { return IgcJpegDst::of(cinfo->dest); }

void initEntry(j_compress_ptr cinfo) {
  IgcJpegForward(cinfo, [&] { owner(cinfo)->initDestination(cinfo); });
}
boolean emptyEntry(j_compress_ptr cinfo) {
  return IgcJpegForward(cinfo, [&] { return static_cast<boolean>(owner(cinfo)->emptyOutputBuffer(cinfo) ? 1 : 0); });
}
void termEntry(j_compress_ptr cinfo) {
  IgcJpegForward(cinfo, [&] { owner(cinfo)->termDestination(cinfo); });
}

}  // namespace

IgcJpegDst::IgcJpegDst() noexcept {
  link_.pub.next_output_byte = nullptr;
  link_.pub.free_in_buffer = 0;
  link_.pub.init_destination = initEntry;
  link_.pub.empty_output_buffer = emptyEntry;
  link_.pub.term_destination = termEntry;
  link_.owner = this;
}

IgcJpegDst* IgcJpegDst::of(jpeg_destination_mgr* mgr) noexcept {
  // The address of initEntry marks our own managers; a foreign one must not be cast to Link.
  if (!mgr || mgr->init_destination != initEntry) return nullptr;
  return reinterpret_cast<Link*>(mgr)->owner;
}

void IgcJpegDst::install(j_compress_ptr cinfo) noexcept {
  previous_ = cinfo->dest;
  cinfo->dest = &link_.pub;
  self_ = this;
}

void IgcJpegDst::uninstall(j_compress_ptr cinfo) noexcept {
  IgcJpegDst* dst = of(cinfo->dest);
  if (!dst || !dst->self_) return;
  cinfo->dest = dst->previous_;
  dst->previous_ = nullptr;
  // Released last, because this may delete dst.
  dst->self_.release();
}

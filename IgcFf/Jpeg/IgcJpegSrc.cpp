/*
 * Lets a C++ object serve as libjpeg's source manager. The C callbacks find the object through
 * cinfo->src and pass each call on to it, turning bool results into libjpeg's boolean. install
 * remembers the earlier manager and uninstall puts it back, so the two must be paired on the same
 * decompressor.
 */
#include "IgcFf/Jpeg/IgcJpegSrc.h"

#include "IgcFf/Jpeg/IgcJpegError.h"

namespace {

IgcJpegSrc* owner(j_decompress_ptr cinfo) { return IgcJpegSrc::of(cinfo->src); }

void initSourceEntry(j_decompress_ptr cinfo) {
  IgcJpegForward(cinfo, [&] { owner(cinfo)->initSource(cinfo); });
}
boolean fillEntry(j_decompress_ptr cinfo) {
  return IgcJpegForward(cinfo, [&] { return static_cast<boolean>(owner(cinfo)->fillInputBuffer(cinfo) ? 1 : 0); });
}
void skipEntry(j_decompress_ptr cinfo, long count) {
  IgcJpegForward(cinfo, [&] { owner(cinfo)->skipInputData(cinfo, count); });
}
boolean resyncEntry(j_decompress_ptr cinfo, int desired) {
  return IgcJpegForward(cinfo, [&] { return static_cast<boolean>(owner(cinfo)->resyncToRestart(cinfo, desired) ? 1 : 0); });
}
void termEntry(j_decompress_ptr cinfo) {
  IgcJpegForward(cinfo, [&] { owner(cinfo)->termSource(cinfo); });
}

}  // namespace

IgcJpegSrc::IgcJpegSrc() noexcept { bind(); }

IgcJpegSrc::IgcJpegSrc(const IgcJpegSrc& o) noexcept : IgcRefCount(o), IgcAllocPool(o) {
  // The read position comes along, so a copy goes on from the same byte. The owner must be set
  // anew, or the copy's callbacks would reach the original.
  link_.pub = o.link_.pub;
  link_.owner = this;
  previous_ = nullptr;
}

void IgcJpegSrc::bind() noexcept {
  link_.pub.next_input_byte = nullptr;
  // With no bytes on hand, libjpeg's first read calls fillInputBuffer, unless a derived
  // constructor sets a position.
  link_.pub.bytes_in_buffer = 0;
  link_.pub.init_source = initSourceEntry;
  link_.pub.fill_input_buffer = fillEntry;
  link_.pub.skip_input_data = skipEntry;
  link_.pub.resync_to_restart = resyncEntry;
  link_.pub.term_source = termEntry;
  link_.owner = this;
}

bool IgcJpegSrc::resyncToRestart(j_decompress_ptr cinfo, int desired) {
  return jpeg_resync_to_restart(cinfo, desired) != 0;
}

IgcJpegSrc* IgcJpegSrc::of(jpeg_source_mgr* mgr) noexcept {
  if (!mgr || mgr->init_source != initSourceEntry) return nullptr;
  return reinterpret_cast<Link*>(mgr)->owner;
}

void IgcJpegSrc::install(j_decompress_ptr cinfo) noexcept {
  previous_ = cinfo->src;
  cinfo->src = &link_.pub;
  // This reference keeps the object alive while cinfo->src points into it.
  self_ = this;
}

void IgcJpegSrc::uninstall(j_decompress_ptr cinfo) noexcept {
  IgcJpegSrc* src = of(cinfo->src);
  // Does nothing for a null or foreign manager, or for one that holds no self reference.
  if (!src || !src->self_) return;
  cinfo->src = src->previous_;
  src->previous_ = nullptr;
  src->self_.release();  // may delete src
}

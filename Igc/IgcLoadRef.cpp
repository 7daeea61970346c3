/*
 * Prints load references and implements their list, which finds entries by id and passes each
 * pointer to its dropper, if it has one, when the list is destroyed.
 */
#include "Igc/IgcLoadRef.h"

void IgcLoadRef::dump(std::ostream& os, int, IgcDumpContext context) const {
  IgcDumpPrefix(os, context);
  os << "IgcLoadRef: " << std::endl;
  IgcDumpPrefix(os, context);
  os << "  id:      " << id_ << std::endl;
  IgcDumpPrefix(os, context);
  os << "  ptr:     " << ptr_ << std::endl;
  IgcDumpPrefix(os, context);
  os << "  dropper: " << reinterpret_cast<void*>(dropper_) << std::endl;
}

IgcLoadRefList::~IgcLoadRefList() {
  for (const IgcLoadRef& r : *this)
    if (r.dropper_) r.dropper_(r.ptr_);
}

// Id 0 yields null even if an entry carries it, whereas contains(0) would report that entry.
void* IgcLoadRefList::find(unsigned id) const noexcept {
  if (id == 0) return nullptr;
  for (const IgcLoadRef& r : *this)
    if (r.id_ == id) return r.ptr_;
  return nullptr;
}

bool IgcLoadRefList::contains(unsigned id) const noexcept {
  for (const IgcLoadRef& r : *this)
    if (r.id_ == id) return true;
  return false;
}

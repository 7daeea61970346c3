/*
 * Remembers the most recently touched keys, newest first, up to a capacity. An entry's destructor
 * takes it out of both list and table, so deleting it is all that eviction and teardown need.
 */
#include "ImfCore/ImfTAS_Hotlist.h"

ImfTAS_Hotlist::~ImfTAS_Hotlist() {
  IgcDqNode<ImfTAS_Hotlist, ImfTAS_Hotlist_d_cmp, ImfTAS_Hotlist_d>::unlink();
  if (IgcHashT_* t = table()) t->remove(this);
}

ImfTAS_HotlistSet::~ImfTAS_HotlistSet() {
  while (ImfTAS_Hotlist* e = list_.first()) delete e;
}

void ImfTAS_HotlistSet::touch(const ImfTAS_HotlistKey& key) {
  ImfTAS_Hotlist* e = table_.find(key);
  if (e) {
    e->IgcDqNode<ImfTAS_Hotlist, ImfTAS_Hotlist_d_cmp, ImfTAS_Hotlist_d>::unlink();
  } else {
    e = new ImfTAS_Hotlist(key);
    try {
      table_.insert(e);
    } catch (...) {
      delete e;
      throw;
    }
    // Counted only once the insertion has succeeded, so a throw leaves count_ correct.
    ++count_;
  }
  list_.prepend(e);
  while (count_ > capacity_) {
    delete list_.last();
    --count_;
  }
}

#include "Igc/IgcCompid.h"

#include <cstring>

#include "Igc/IgcMutex.h"

namespace {

constinit IgcSpinWord gListSpin{0};

// Byte order of the tags as unsigned characters.
bool tagBefore(const char* a, const char* b) noexcept { return std::strcmp(a, b) < 0; }

const char* cutTag(char* keyword) noexcept {
  if (!keyword) return "(no tag)";
  char* first = std::strchr(keyword, ' ');
  if (!first) return "(no tag)";
  char* tag = first + 1;
  if (char* last = std::strrchr(tag, ' ')) *last = '\0';
  return *tag ? tag : "(no tag)";
}

char gCoreKeyword[] = "$Name: IgcCore $";
IgcCompid gCoreCompid(gCoreKeyword, IgcCompid::Core);

}  // namespace

IgcCompidList::Root& IgcCompidList::list() noexcept {
  // Built by the first id made while loading; never destroyed before the ids
  // made after it, which unlink themselves first.
  static Root root;
  return root;
}

IgcCompid::IgcCompid(char* keyword, Kind kind) noexcept : tag_(cutTag(keyword)), kind_(kind) {
  IgcCompidList::Root& root = IgcCompidList::list();
  IgcSpinLockHold hold(gListSpin);
  if (kind_ == Core) {
    root.prepend(this);
    return;
  }
  // Before the first id of a greater tag; never before the core's.
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (!it->isCore() && tagBefore(tag_, it->tag())) {
      it.node()->linkBefore(this);
      return;
    }
  }
  root.append(this);
}

IgcCompid::~IgcCompid() {
  IgcSpinLockHold hold(gListSpin);
  unlink();
}

void IgcCompidList::dump(std::ostream& os) {
  IgcSpinLockHold hold(gListSpin);
  for (const IgcCompid& id : list()) os << '\t' << id.tag() << '\n';
  os.flush();
}

int IgcCompidList::tags(const char** tags, int max) noexcept {
  IgcSpinLockHold hold(gListSpin);
  int n = 0;
  for (const IgcCompid& id : list()) {
    if (n < max) tags[n] = id.tag();
    ++n;
  }
  return n;
}

const IgcCompid& IgcCoreCompid() noexcept { return gCoreCompid; }

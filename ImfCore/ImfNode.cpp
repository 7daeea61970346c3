/*
 * Links nodes into chains in which each node with a predecessor also holds the chain's root, and
 * passes file requests on to that root. Setting a predecessor connects the node: it takes over
 * root and depth, settles, and may start speculative work on planned tiles. The predecessor must
 * be connected before that, since its root and depth are read only then.
 */
#include "ImfCore/ImfNode.h"

#include <cstring>
#include <string>
#include <utility>
#include <typeinfo>

#include "Igc/IgcStorable.h"
#include "IgcWork/IgcWorkSettings.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfNodeException.h"
#include "ImfCore/ImfNode_SpeculativeWork.h"
#include "ImfCore/ImfTAS_Hotlist.h"

namespace {

IgcWhere* here(int line) noexcept { return IgcNewWhere("ImfNode", line); }

// The demangled name of the dynamic type, one string per type, kept for the
// process so that the name can be handed out as text.
const char* className(const std::type_info& type) {
  struct Names {
    IgcMutex lock{"ImfNode::classNames"};
    struct Entry {
      const std::type_info* type;
      std::string name;
      Entry* next;
    }* head = nullptr;
  };
  static Names* names = new Names;  // process lifetime, read by every node
  IgcMutexLock hold(names->lock);
  // Compared with ==, not by address, since one type can have several type_info objects.
  for (auto* e = names->head; e; e = e->next)
    if (*e->type == type) return e->name.c_str();
  auto* e = new Names::Entry{&type, ImfClassName(type), names->head};
  names->head = e;
  return e->name.c_str();
}

}  // namespace

ImfNode::ImfNode(IgcRefCount2* owner) noexcept : IgcRefCount2Proxy(owner) {}

ImfNode::~ImfNode() { delete[] name_; }

// The cast gives the address of the complete object, so the id is the same whichever base class it
// is asked through.
intptr_t ImfNode::objectId() const { return reinterpret_cast<intptr_t>(dynamic_cast<const void*>(this)); }

void ImfNode::store(IgcStorableWriter& out) const {
  std::string line = "ImfNode " + std::to_string(objectId());
  out.writeLine(line.c_str());
  line = std::string(getName()) + " has not implemented store";
  out.writeLine(line.c_str());
}

void ImfNode::renameFile(const char* path) {
  // The same test stops a root that runs this code: having no predecessor, it throws instead of
  // calling itself.
  if (!predecessor_) throw new ImfEx_NoFileToRename(here(__LINE__));
  rootNode()->renameFile(path);
}

int ImfNode::inheritedValue() { return predecessor_ ? rootNode()->inheritedValue() : 0; }

void ImfNode::attachSecondary(const char* path, IgcPriRank rank, IgcReceiver* receiver) {
  if (!predecessor_) throw new ImfEx_NoFileToAttachSecondary(here(__LINE__));
  rootNode()->attachSecondary(path, rank, receiver);
}

void ImfNode::cancelSecondary() {
  if (!predecessor_) throw new ImfEx_NoSecondaryFileToCancel(here(__LINE__));
  rootNode()->cancelSecondary();
}

void ImfNode::connect() {
  connected_ = true;
  if (predecessor_) {
    root_ = predecessor_->rootNode();
    depth_ = predecessor_->depth() + 1;
  }
  if (!speculativeFixed_) speculative_ = IgcWorkSettings::liveNodeConnectFlag();
  settle();
  // Planning has to happen inside connect, because setPredecessor takes the hot list away as soon
  // as connect returns.
  if (speculative_) {
    std::vector<ImfTileAddrSpatial> planned = ImfNode_SpeculativeWork::plan(*this);
    if (!planned.empty()) ImfNode_SpeculativeWork::start(*this, std::move(planned));
  }
}

// With predecessor_ empty, rootNode() returns the node itself from here on.
void ImfNode::disconnect() {
  predecessor_.release();
  root_.release();
  setSpeculativeWork(nullptr);
}

// Keeps a copy of the text; null brings back the class name. The argument must not be the text
// getName() returned for a named node, since that is freed first.
void ImfNode::setName(const char* name) {
  delete[] name_;
  name_ = nullptr;
  if (name) {
    size_t n = std::strlen(name) + 1;
    name_ = new char[n];
    std::memcpy(name_, name, n);
  }
}

const char* ImfNode::getName() const { return name_ ? name_ : className(typeid(*this)); }

// The hot list is only borrowed while connecting. It is cleared on both ways out, because it may
// live on the caller's stack, as in readPredecessor.
void ImfNode::setPredecessor(ImfNode* predecessor, ImfTAS_HotlistSet* hotList) {
  predecessor_.release();
  predecessor_.set(predecessor);
  hotList_ = hotList;
  try {
    connect();
  } catch (...) {
    hotList_ = nullptr;
    throw;
  }
  hotList_ = nullptr;
}

IgcSmartPointer<ImfNode> ImfNode::rootNode() {
  IgcSmartPointer<ImfNode> r;
  // A root leaves root_ empty, as a stored reference to itself would keep it alive.
  r.set(predecessor_ ? root_.get() : this);
  return r;
}

IgcSmartPointer<ImfImageState> ImfNode::getStateRef() { return getState(); }

void ImfNode::readPredecessor(IgcStorableReader& in) {
  in.readToken();
  uint32_t id = in.readUInt();
  in.readToken();
  // Id 0 stands for no predecessor. It is tested after the closing token, so the reader is past
  // the entry either way.
  if (id == 0) return;
  auto* node = static_cast<ImfNode*>(in.findObject(id));
  ImfTAS_HotlistSet hot(ImfTAS_HotlistSet::kCapacity);
  setPredecessor(node, &hot);
}

IgcSmartPointer<IgcWork__> ImfNode::speculativeWork() const {
  // The reference is taken under the lock, so that another thread replacing the work cannot
  // release it in between.
  IgcMutexLock hold(refCounted()->mutex());
  return speculativeWork_;
}

void ImfNode::setSpeculativeWork(IgcWork__* work) {
  IgcSmartPointer<IgcWork__> w;
  w.set(work);
  {
    IgcMutexLock hold(refCounted()->mutex());
    std::swap(w, speculativeWork_);
  }
  // The one before goes outside the lock.
}

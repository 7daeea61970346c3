// Property bags: lookups through parent chains, hiders, replacement, typed
// lookups that refuse another type, key collection, dumps, clones and the
// parent's lifetime; readers beside a writer.

#include "Igc/IgcBag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Igc/IgcKeys.h"

namespace {

// A value that counts its live copies.
struct Counted {
  // Plain, unsynchronised int, so it suits single-threaded tests only. Each test that compares it
  // with absolute numbers first needs it to be 0.
  static inline int live = 0;
  int v = 0;
  explicit Counted(int v) : v(v) { ++live; }
  // Copies have to count as well, because an item is built from a temporary: `Counted(1)` raises
  // the count to 1, the copy inside the item to 2, and the end of the temporary brings it back to
  // 1. Declaring this constructor also suppresses the implicit move, so no copy can slip past the
  // count.
  Counted(const Counted& o) : v(o.v) { ++live; }
  ~Counted() { --live; }
};

// A record larger than the largest pooled size (its items come from the heap).
struct BigRecord {
  // The name alone fills 256 bytes and the short takes the record past that, before the item adds
  // anything of its own.
  char name[256] = {};
  short opacity = 101;
};

}  // namespace

// Specialisations belong to the namespace of the primary template, so the unnamed namespace is
// closed here and reopened below. They also have to precede the first use of an item of these
// types.
template <>
struct IgcBagValue<Counted> {
  static void dump(std::ostream& os, int, IgcDumpContext c, const Counted& v) { IgcDumpInt(os, c, v.v); }
};
template <>
struct IgcBagValue<BigRecord> {
  // The level parameter stays unnamed because the output is the same at every level.
  static void dump(std::ostream& os, int, IgcDumpContext c, const BigRecord& v) {
    IgcDumpPrefix(os, c);
    os << v.name << " " << v.opacity << std::endl;
  }
};

namespace {

// Returns -1 when the key is absent or hidden, so the tests store only values of 0 or more. A null
// bag also gives -1, since the fresh reference stays empty. An item of another type makes the
// lookup throw instead.
int intOf(const IgcBag* bag, int key) {
  IgcBagItemRef<int> ref;
  ref.lookup(key, bag);
  return ref ? ref.get()->value() : -1;
}

}  // namespace

TEST(IgcBag, ChildFindsParentValuesAndOverridesThemForItselfOnly) {
  const int dim = IgcKey_ImageNumber::id(), fmt = IgcKey_ImageFileFormat::id();
  IgcSmartPointer<IgcBag> parent = IgcBag::create();
  parent->put(new IgcBagItem_int(dim, 1));
  parent->put(new IgcBagItem_int(fmt, 2));
  IgcSmartPointer<IgcBag> child = IgcBag::create(parent.get());
  EXPECT_EQ(intOf(child.get(), dim), 1);
  child->put(new IgcBagItem_int(dim, 10));
  EXPECT_EQ(intOf(child.get(), dim), 10);
  EXPECT_EQ(intOf(parent.get(), dim), 1);
  EXPECT_EQ(intOf(child.get(), fmt), 2);
  EXPECT_EQ(child->find(IgcKey_ImageDpi::id()), nullptr);
  // A grandchild goes up two levels.
  IgcSmartPointer<IgcBag> grandchild = IgcBag::create(child.get());
  // The grandchild owns nothing: the search for dim stops at the child's 10 and never reaches the
  // parent's 1, while fmt passes through the child to the parent's 2.
  EXPECT_EQ(intOf(grandchild.get(), dim), 10);
  EXPECT_EQ(intOf(grandchild.get(), fmt), 2);
}

TEST(IgcBag, RemoveHidesForTheBagOnly) {
  const int k = IgcKey_ImageDitherType::id();
  IgcSmartPointer<IgcBag> parent = IgcBag::create();
  parent->put(new IgcBagItem_int(k, 7));
  IgcSmartPointer<IgcBag> child = IgcBag::create(parent.get());
  IgcSmartPointer<IgcBag> grandchild = IgcBag::create(child.get());
  child->remove(k);
  EXPECT_EQ(child->find(k), nullptr);
  EXPECT_EQ(grandchild->find(k), nullptr);  // the hider masks for the bags below too
  EXPECT_EQ(intOf(parent.get(), k), 7);
  // The hider is itself an item of the child, so it counts although the key has no visible value.
  EXPECT_EQ(child->ownCount(), 1);
  // Hidden already: nothing more.
  child->remove(k);
  // From the grandchild the key is already masked by the child's hider, so no second hider is
  // needed and its own count stays 0.
  grandchild->remove(k);
  EXPECT_EQ(child->ownCount(), 1);
  EXPECT_EQ(grandchild->ownCount(), 0);
  // A value put after the hider shows again.
  child->put(new IgcBagItem_int(k, 8));
  // The new value took the hider's place in the child, so the search from below ends at 8 and not
  // at the parent's 7.
  EXPECT_EQ(intOf(grandchild.get(), k), 8);
  // Removing the bag's own value hides it even though nothing above has it.
  const int own = IgcKey_ImageTransIndex::id();
  child->put(new IgcBagItem_int(own, 3));
  child->remove(own);
  EXPECT_EQ(child->find(own), nullptr);
  // One item for k and one hider for the removed key: removal swaps the value for a hider and does
  // not drop the entry.
  EXPECT_EQ(child->ownCount(), 2);
  // A value two levels up is hidden too.
  const int far = IgcKey_ImageHasLayers::id();
  parent->put(new IgcBagItem_int(far, 9));
  grandchild->remove(far);
  EXPECT_EQ(grandchild->find(far), nullptr);
  // The hider went into the grandchild, where remove was called, so the bags above it still see
  // the 9.
  EXPECT_EQ(intOf(child.get(), far), 9);
}

TEST(IgcBag, RemoveOfAnAbsentKeyChangesAndAllocatesNothing) {
  IgcSmartPointer<IgcBag> parent = IgcBag::create();
  parent->put(new IgcBagItem_int(IgcKey_ImageNumber::id(), 1));
  IgcSmartPointer<IgcBag> child = IgcBag::create(parent.get());
  const int absent = IgcKey_ImageDoInterlace::id();  // registered before counting
  // A hider added needlessly and taken from the pools would show up here as an extra object, even
  // if the own counts missed it.
  const int64_t before = IgcPoolStatistics().objects;
  child->remove(absent);
  parent->remove(absent);
  EXPECT_EQ(IgcPoolStatistics().objects, before);
  EXPECT_EQ(child->ownCount(), 0);
  EXPECT_EQ(parent->ownCount(), 1);
}

TEST(IgcBag, SecondPutDeletesTheFirst) {
  const int k = IgcKey_ImageNumber::id();
  ASSERT_EQ(Counted::live, 0);
  {
    IgcSmartPointer<IgcBag> bag = IgcBag::create();
    auto* first = new IgcBagItemT_<Counted>(k, Counted(1));
    bag->put(first);
    // Replacing deletes the item already stored under the key; with the same pointer that would
    // delete the item being put, so this case has to leave it alone.
    bag->put(first);  // the same item again: kept
    EXPECT_EQ(Counted::live, 1);
    auto* second = new IgcBagItemT_<Counted>(k, Counted(2));
    // Two copies are alive just before this call, one in each item. Replacing deletes the first,
    // which leaves one and makes the old pointer invalid.
    bag->put(second);
    EXPECT_EQ(Counted::live, 1);
    EXPECT_EQ(bag->find(k), second);
    EXPECT_EQ(bag->ownCount(), 1);
    // An item taken from another bag leaves that bag.
    IgcSmartPointer<IgcBag> other = IgcBag::create();
    other->put(new IgcBagItemT_<Counted>(k, Counted(3)));
    auto* moving = static_cast<IgcBagItem_*>(other->find(k));
    // The item is unlinked from the other bag without being deleted, while the item it replaces
    // here is deleted: the live count goes from 2 to 1. If both bags kept it, it would be deleted
    // twice.
    bag->put(moving);
    EXPECT_EQ(other->find(k), nullptr);
    EXPECT_EQ(other->ownCount(), 0);
    EXPECT_EQ(bag->find(k), moving);
    EXPECT_EQ(Counted::live, 1);
  }
  EXPECT_EQ(Counted::live, 0);  // the last release deleted the items
}

TEST(IgcBag, TypedLookupRefusesAnotherTypeAndChangesNothing) {
  const int k = IgcKey_ImageDpi::id();
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItem_IgcFXY(k, IgcFXY(72, 96)));
  bag->put(new IgcBagItem_int(IgcKey_ImageNumber::id(), 5));
  IgcBagItemRef<int> ref;
  ref.lookup(IgcKey_ImageNumber::id(), bag.get());
  // Kept to show that the failed lookup leaves the reference on exactly this item.
  IgcBagItemT_<int>* const held = ref.get();
  ASSERT_NE(held, nullptr);
  try {
    ref.lookup(k, bag.get());
    ADD_FAILURE() << "no exception";
  } catch (IgcException* e) {
    // The exception is thrown by pointer, so the holder takes charge of it for the rest of the
    // handler.
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(e), nullptr);
    EXPECT_STREQ(e->description(), "Internal Logic Error: IgcBag item of another type for key IgcKey_ImageDpi");
  }
  EXPECT_EQ(ref.get(), held);
  EXPECT_EQ(bag->ownCount(), 2);
  EXPECT_EQ(IgcBagValueOr<IgcFXY>(bag.get(), k, IgcFXY()), IgcFXY(72, 96));
  // A null bag leaves the reference; an absent or hidden key clears it.
  ref.lookup(k, nullptr);
  EXPECT_EQ(ref.get(), held);
  ref.lookup(IgcKey_ImageDim::id(), bag.get());
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_EQ(IgcBagValueOr<int>(nullptr, k, 9), 9);
}

TEST(IgcBag, KeysAreAscendingAndUnique) {
  IgcSmartPointer<IgcBag> parent = IgcBag::create();
  std::vector<int> ids = {IgcKey_ImageName::id(), IgcKey_ImageDim::id(), IgcKey_ImageDpi::id(), IgcKey_TiffIsTiled::id()};
  for (int id : ids) parent->put(new IgcBagItem_int(id, 1));
  IgcSmartPointer<IgcBag> child = IgcBag::create(parent.get());
  // One key is overridden and another hidden in the child, so both occur in two bags and must
  // still be reported once. Four parent keys plus the one new key below make five.
  child->put(new IgcBagItem_int(ids[1], 2));
  child->remove(ids[2]);
  child->put(new IgcBagItem_int(IgcKey_GifIsInterlaced::id(), 3));
  ids.push_back(IgcKey_GifIsInterlaced::id());
  // The test assumes nothing about the order in which ids were handed out, so it sorts its
  // expectation.
  std::sort(ids.begin(), ids.end());
  std::vector<int> got;
  for (int id : child->keys()) got.push_back(id);
  EXPECT_EQ(got, ids);  // the hidden key included, each key once
}

// Level 1: every item with its name in 30 columns and its description in 26;
// level 0: only keys with a description. Ascending ids, the child's values,
// hidden keys left out.
TEST(IgcBag, DumpListsVisibleKeysOnceInIdOrder) {
  IgcSmartPointer<IgcBag> parent = IgcBag::create();
  parent->put(new IgcBagItem_int(IgcKey_ImageNumber::id(), 1));
  parent->put(new IgcBagItem_bool(IgcKey_JpegSample2H1V::id(), true));  // no description
  parent->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(640, 480)));
  IgcSmartPointer<IgcBag> child = IgcBag::create(parent.get());
  child->put(new IgcBagItem_int(IgcKey_ImageNumber::id(), 2));
  child->put(new IgcBagItem_IgcString(IgcKey_ImageName::id(), IgcString("cat")));
  child->remove(IgcKey_ImageDim::id());

  struct Line {
    int id;
    std::string level0, level1;
  };
  // The padding completes the columns: "IgcKey_ImageNumber" has 18 characters and needs 12 blanks
  // to reach 30, "Image number" has 12 and needs 14 to reach 26. Image number shows the child's 2,
  // the undescribed key has an empty level 0 text, and the hidden ImageDim has no entry.
  std::vector<Line> lines = {
      {IgcKey_ImageNumber::id(), "L:     " + std::string(14, ' ') + "Image number: 2\n",
       "L:     IgcKey_ImageNumber" + std::string(12, ' ') + std::string(14, ' ') + "Image number: 2\n"},
      {IgcKey_JpegSample2H1V::id(), "", "L:     IgcKey_JpegSample2H1V" + std::string(9, ' ') + "1\n"},
      {IgcKey_ImageName::id(), "L:     " + std::string(16, ' ') + "Image name: cat\n",
       "L:     IgcKey_ImageName" + std::string(14, ' ') + std::string(16, ' ') + "Image name: cat\n"},
  };
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.id < b.id; });
  for (int level : {0, 1}) {
    std::string expected = "L: {\n";
    for (const Line& l : lines) expected += level == 0 ? l.level0 : l.level1;
    expected += "L: }\n";
    std::ostringstream os;
    child->dump(os, level, IgcDumpContext{"L", 0, nullptr});
    EXPECT_EQ(os.str(), expected) << "level " << level;
  }
}

TEST(IgcBag, ClonesCopyValuesAndShareCountedParts) {
  const int k = IgcKey_ImageIccProfile::id();
  IgcSmartPointer<IgcBufBase> bytes = IgcBufBase::create(IgcBufSpec(16));
  // This item lives on the stack and is never put into a bag, as a bag would delete it. It holds
  // the second reference to the buffer, and the clone below the third.
  IgcBagItem_IgcBufBase_Ptr item(k, bytes);
  EXPECT_EQ(bytes->refCount(), 2);
  IgcBagItem_* copy = item.clone();
  EXPECT_EQ(copy->keyId(), k);
  EXPECT_EQ(dynamic_cast<IgcBagItemT_<IgcSmartPointer<IgcBufBase>>*>(copy)->value().get(), bytes.get());
  EXPECT_EQ(bytes->refCount(), 3);
  // A clone belongs to no bag, whatever its source did, so the test has to delete it itself.
  EXPECT_EQ(copy->table(), nullptr);
  delete copy;
  EXPECT_EQ(bytes->refCount(), 2);
  IgcBagItemHider_ hider(k);
  IgcBagItem_* hider2 = hider.clone();
  EXPECT_TRUE(hider2->isHider());
  EXPECT_EQ(hider2->keyId(), k);
  std::ostringstream os;
  hider2->dumpValue(os, 0, IgcDumpContext{"H", 0, nullptr});
  EXPECT_EQ(os.str(), "H:  NULL \n");
  delete hider2;
  // A record above the pooled sizes.
  BigRecord r;
  std::snprintf(r.name, sizeof r.name, "Alpha 1");
  IgcSmartPointer<IgcBag> bag = IgcBag::create();
  bag->put(new IgcBagItemT_<BigRecord>(IgcKey_ImageAlphaChannelParams::id(), r));
  IgcBagItemRef<BigRecord> ref;
  ref.lookup(IgcKey_ImageAlphaChannelParams::id(), bag.get());
  ASSERT_TRUE(ref);
  EXPECT_STREQ(ref.get()->value().name, "Alpha 1");
  // The test never sets the opacity, so 101 is the record's default, carried through the copy into
  // the item.
  EXPECT_EQ(ref.get()->value().opacity, 101);
}

TEST(IgcBag, ChildKeepsItsParentAlive) {
  IgcSmartPointer<IgcBag> parent = IgcBag::create();
  EXPECT_EQ(parent->refCount(), 1);
  parent->put(new IgcBagItem_int(IgcKey_ImageNumber::id(), 4));
  IgcSmartPointer<IgcBag> child = IgcBag::create(parent.get());
  EXPECT_EQ(parent->refCount(), 2);
  EXPECT_EQ(child->parent(), parent.get());
  // Drops the test's own reference, leaving the one the child holds. Without that one the lookup
  // below would walk into a deleted parent.
  parent.release();
  EXPECT_EQ(intOf(child.get(), IgcKey_ImageNumber::id()), 4);
  EXPECT_FALSE(child->isLocked());
  // The lock is a flag that put does not consult: the value stored next replaces what the child
  // inherited.
  child->setLocked();
  child->put(new IgcBagItem_int(IgcKey_ImageNumber::id(), 5));  // still accepted
  EXPECT_TRUE(child->isLocked());
  EXPECT_EQ(intOf(child.get(), IgcKey_ImageNumber::id()), 5);
}

// Readers of one key through a child beside a writer that puts and removes
// other keys of the parent and the child.
TEST(IgcBag, ReadersBesideAWriter) {
  // The writer never touches this key, and it is stored only in the parent, so each read has to
  // search the child and then go up while both bags are changing.
  const int stable = IgcKey_ImageNumber::id();
  IgcSmartPointer<IgcBag> parent = IgcBag::create();
  parent->put(new IgcBagItem_int(stable, 42));
  IgcSmartPointer<IgcBag> child = IgcBag::create(parent.get());
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (intOf(child.get(), stable) != 42) ++wrong;
        (void)child->keys();
      }
    });
  const int keys[] = {IgcKey_ImageDim::id(), IgcKey_ImageDpi::id(), IgcKey_TiffIsTiled::id()};
  for (int i = 0; i < 3000; ++i) {
    const int k = keys[i % 3];
    (i & 1 ? parent : child)->put(new IgcBagItem_int(k, i));
    // In round 5 the value has just gone into the parent, so the child must mask it; in round 10
    // it has just gone into the child, so the child's own item is replaced by a hider.
    if (i % 5 == 0) child->remove(k);
  }
  // Readers loop until they see this, so it has to come before the joins. They use the bags and
  // counters by reference and must have ended before the test returns.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

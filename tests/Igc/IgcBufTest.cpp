/*
 * Exercises sized byte buffers from creation to release. A spec carries a count, bits per element
 * and an optional allocator into create, and the cases then check where the data and the object
 * lie, how sizes round and overflow, and what freezing, recounting, copying and dumping do.
 * ProbeAllocator logs its calls, so a test can compare the sizes and pointers a buffer asks for
 * with those it gives back. Errors are thrown as pointers to heap objects, and the helper raised
 * catches them into smart pointers. The exception queue and the page-pool instance outlive a
 * single test, so tests start from a cleared queue or compare reference counts loosely.
 */
#include "Igc/IgcBuf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Igc/IgcAllocator.h"
#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcPagePool.h"

namespace {

// Records every call; can refuse allocations or fail frees.
class ProbeAllocator : public IgcAllocator {
 public:
  // One logged call. A refused allocation is logged too, with p null, and bytes holds the size as
  // the caller gave it.
  struct Call {
    bool isFree;
    void* p;
    std::size_t bytes;
  };

  void* allocate(std::size_t bytes) override {
    // A request for 0 bytes still gets a 1-byte block, because malloc(0) may return null and that
    // would look like a refusal. The log keeps the 0.
    void* p = refuse_ ? nullptr : std::malloc(bytes ? bytes : 1);
    calls_.push_back({false, p, bytes});
    return p;
  }
  void free(void* p, std::size_t bytes) override {
    calls_.push_back({true, p, bytes});
    std::free(p);
    // The throw comes after the call is logged and the memory released, so a simulated failure
    // neither leaks the block nor goes missing from the log.
    if (failFree_) throw new IgcEx_LogicError(IgcHere, "probe free failure");
  }
  bool isPagePool() const override { return false; }

  std::vector<Call> calls_;
  bool refuse_ = false;
  bool failFree_ = false;
};

// The cast to the IgcBufMixin base lets the compiler adjust the pointer. Its result is the address
// that the inline test expects directly behind the data area.
const unsigned char* objectAddress(const IgcBufBase* b) {
  return reinterpret_cast<const unsigned char*>(static_cast<const IgcBufMixin*>(b));
}

// Runs f and returns the IgcException it threw, or an empty pointer if it returned normally. The
// smart pointer takes over the thrown object, so callers need no cleanup. Exceptions of other
// types pass through and fail the test.
template <class F>
IgcSmartPointer<IgcException> raised(F f) {
  try {
    f();
  } catch (IgcException* e) {
    return IgcSmartPointer<IgcException>(e);
  }
  return {};
}

TEST(IgcBuf, ByteLengthIsCountTimesBitsRoundedUpToBytes) {
  // 3 x 12 is 36 bits, which round up to 5 bytes. A product of zero or less gives length 0, but
  // two negatives make a positive one: INT_MIN x -1 is 2^31 bits, or 268435456 bytes, so the
  // product needs more than 32 bits.
  struct Case {
    int count, bits, length;
  } cases[] = {
      {3, 12, 5},
      {0, 8, 0},
      {-5, 8, 0},
      {5, -8, 0},
      {1, 1, 1},
      {9, 1, 2},
      {8, 1, 1},
      {256, 8, 256},
      {65536, 16, 131072},
      {INT_MAX, 8, INT_MAX},  // 2^31 - 1 still fits
      {INT_MIN, -1, 268435456},
  };
  for (const Case& c : cases) {
    IgcBufSpec spec(c.count, c.bits);
    EXPECT_EQ(spec.byteLength(), c.length) << c.count << " x " << c.bits;
  }
}

TEST(IgcBuf, ByteLengthOf2To31BytesOrMoreOverflows) {
  struct Case {
    // 2^28 x 64 bits and 2^30 x 16 bits are both exactly 2^31 bytes, the first length an int
    // cannot hold. INT_MAX squared stays below 2^62, so it fits a signed 64-bit product.
    int count, bits;
  } cases[] = {{INT_MAX, 9}, {1 << 28, 64}, {INT_MAX, INT_MAX}, {1 << 30, 16}};
  for (const Case& c : cases) {
    IgcBufSpec spec(c.count, c.bits);
    auto e = raised([&] { spec.byteLength(); });
    ASSERT_TRUE(e) << c.count << " x " << c.bits;
    EXPECT_NE(dynamic_cast<IgcEx_Overflow*>(e.get()), nullptr);
    EXPECT_STREQ(e->where()->file(), "IgcBuf");
    // Creation has to report the same overflow, not go on with a wrapped length.
    EXPECT_NE(dynamic_cast<IgcEx_Overflow*>(raised([&] { IgcBufBase::create(spec); }).get()), nullptr);
  }
}

TEST(IgcBuf, InlineBlockHoldsDataRoundedTo8ThenTheObject) {
  struct Case {
    // room is length rounded up to a multiple of 8: 5 becomes 8 and 17 becomes 24. For length 0 it
    // is 0, so the object starts at the data address itself.
    int count, bits, length, room;
  } cases[] = {{3, 12, 5, 8}, {0, 8, 0, 0}, {16, 8, 16, 16}, {17, 8, 17, 24}};
  for (const Case& c : cases) {
    IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(IgcBufSpec(c.count, c.bits));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->refCount(), 1);
    EXPECT_TRUE(b->isInline());
    EXPECT_FALSE(b->isFrozen());
    EXPECT_EQ(b->byteLength(), c.length);
    EXPECT_EQ(b->capacity(), c.room);
    EXPECT_EQ(b->allocationSize(), c.room + static_cast<int>(sizeof(IgcBufBase)));
    EXPECT_EQ(objectAddress(b.get()), b->data() + c.room);
    // The data comes first in the block, so it has the block's 16-byte alignment even where room
    // is only a multiple of 8.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->data()) % 16, 0u);
    std::memset(b->rwData(), 0x5A, static_cast<std::size_t>(b->capacity()));  // the whole data area is ours
  }
}

TEST(IgcBuf, SeparateObjectWhenNotInline) {
  IgcBufSpec spec(100, 8);
  spec.inline_ = false;
  IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(spec);
  EXPECT_FALSE(b->isInline());
  // 100 bytes round up to 104. The object lives elsewhere, so its size is not part of the
  // allocation as it is for an inline buffer.
  EXPECT_EQ(b->allocationSize(), 104);
  EXPECT_EQ(b->capacity(), 104);
  EXPECT_NE(objectAddress(b.get()), b->data() + 104);
  std::memset(b->rwData(), 1, 104);
}

// Fault: 2^31 - 1 bytes round up to 2^31, and the inline object adds more,
// which a 32-bit size wrapped into a small block.
TEST(IgcBuf, RoundingAndInlineObjectPast2To31Overflow) {
  // The limit for an inline buffer depends on the object's size, so the edge case is computed from
  // it instead of being written as a number.
  const int objectSize = static_cast<int>(sizeof(IgcBufBase));
  struct Case {
    int count;
    bool withAllocator;
    bool overflows;
  } cases[] = {
      {INT_MAX, false, true},                       // rounds to 2^31
      {INT_MAX, true, true},                        // also without the object
      {INT_MAX - 7 - objectSize + 8, false, true},  // fits alone, not with the object
      {INT_MAX - 7, true, false},                   // 2^31 - 8 exactly, no object
  };
  for (const Case& c : cases) {
    IgcSmartPointer<ProbeAllocator> probe(new ProbeAllocator);
    // Refusing keeps the case that fits from really taking 2 GiB; the logged request is enough to
    // check the size.
    probe->refuse_ = true;
    IgcBufSpec spec(c.count, 8,
                    c.withAllocator ? IgcSmartPointer<IgcAllocator>(probe) : IgcSmartPointer<IgcAllocator>());
    auto e = raised([&] { IgcBufBase::create(spec); });
    // An exception is expected in each case, since the size that does not overflow is refused by
    // the probe. The type of the exception tells the two outcomes apart.
    ASSERT_TRUE(e) << c.count;
    if (c.overflows) {
      EXPECT_NE(dynamic_cast<IgcEx_Overflow*>(e.get()), nullptr) << c.count;
      EXPECT_TRUE(probe->calls_.empty()) << "nothing allocated";
    } else {
      // The allocator was asked for the exact size, and said no.
      EXPECT_NE(dynamic_cast<IgcEx_Alloc*>(e.get()), nullptr);
      ASSERT_EQ(probe->calls_.size(), 1u);
      EXPECT_EQ(probe->calls_[0].bytes, static_cast<std::size_t>(INT_MAX - 7));
    }
  }
}

TEST(IgcBuf, AllocatorBufferIsNeverInlineAndIsFreedThroughItWithItsSize) {
  IgcSmartPointer<ProbeAllocator> probe(new ProbeAllocator);
  {
    IgcBufSpec spec(3, 12, IgcSmartPointer<IgcAllocator>(probe));
    // The spec still asks for an inline object here; having an allocator overrides that in the
    // created buffer.
    ASSERT_TRUE(spec.inline_);
    IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(spec);
    EXPECT_FALSE(b->isInline());
    EXPECT_EQ(b->allocator().get(), probe.get());
    // 5 data bytes rounded to 8, with no object added. The probe must see this same number both
    // when allocating and when freeing.
    EXPECT_EQ(b->allocationSize(), 8);
    ASSERT_EQ(probe->calls_.size(), 1u);
    EXPECT_EQ(probe->calls_[0].bytes, 8u);
    EXPECT_EQ(probe->calls_[0].p, b->data());
    EXPECT_EQ(probe->refCount(), 3);  // ours, the buffer spec's, the buffer's
  }
  // Leaving the scope dropped the last reference to the buffer, which adds exactly one call, the
  // free. It must name the pointer and size of the allocation, because an allocator may rely on
  // the size to find where the block belongs.
  ASSERT_EQ(probe->calls_.size(), 2u);
  EXPECT_TRUE(probe->calls_[1].isFree);
  EXPECT_EQ(probe->calls_[1].p, probe->calls_[0].p);
  EXPECT_EQ(probe->calls_[1].bytes, 8u);
  EXPECT_EQ(probe->refCount(), 1);
}

TEST(IgcBuf, RefusedAllocationRaisesOutOfMemoryAtTheStaticLocation) {
  IgcSmartPointer<ProbeAllocator> probe(new ProbeAllocator);
  probe->refuse_ = true;
  // The spec is a temporary that dies inside the lambda. A count of 1 afterwards therefore shows
  // that the failed creation kept no reference to the allocator.
  auto e = raised([&] { IgcBufBase::create(IgcBufSpec(10, 8, IgcSmartPointer<IgcAllocator>(probe))); });
  ASSERT_NE(dynamic_cast<IgcEx_Alloc*>(e.get()), nullptr);
  EXPECT_STREQ(e->description(), "Out of memory");
  // Compared as a pointer: the exception refers to the shared static location object, not to an
  // equal copy.
  EXPECT_EQ(e->where(), IgcStaticNowhere());
  EXPECT_EQ(probe->refCount(), 1);
}

TEST(IgcBuf, FailedFreeAtTheLastReleaseGoesToTheExceptionQueue) {
  // The queue is shared by the whole process, so leftovers from other tests would spoil the count
  // of 1 below.
  IgcClearExceptionQueue();
  IgcSmartPointer<ProbeAllocator> probe(new ProbeAllocator);
  probe->failFree_ = true;
  // The returned smart pointer is a temporary, so the buffer is released at the end of this
  // statement. The probe's free throws during that release, and the exception must land in the
  // queue instead of reaching this test.
  IgcBufBase::create(IgcBufSpec(10, 8, IgcSmartPointer<IgcAllocator>(probe)));  // released at once
  ASSERT_EQ(IgcExceptionQueueSize(), 1u);
  EXPECT_NE(std::string(IgcPopException()->description()).find("probe free failure"), std::string::npos);
  // The buffer gives up its allocator reference even when the free raised.
  EXPECT_EQ(probe->refCount(), 1);
}

TEST(IgcBuf, FrozenBufferRefusesReadWriteAccessOnly) {
  IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(IgcBufSpec(4));
  std::memcpy(b->rwData(), "abcd", 4);
  b->freeze();
  EXPECT_TRUE(b->isFrozen());
  // Freezing blocks rwData and leaves data usable, so contents have to be written before the
  // freeze.
  auto e = raised([&] { b->rwData(); });
  ASSERT_NE(dynamic_cast<IgcEx_LogicError*>(e.get()), nullptr);
  EXPECT_NE(std::string(e->description()).find("Attempt to get read/write access to frozen IgcBuf"), std::string::npos);
  EXPECT_STREQ(e->where()->file(), "IgcBuf");
  EXPECT_EQ(std::memcmp(b->data(), "abcd", 4), 0);
}

// Fault: growing the count past the block let later accesses run past it.
TEST(IgcBuf, SetCountShrinksAndRefusesGrowthPastTheBlock) {
  // Each case starts from 3 x 12 bits, 5 bytes in an 8-byte area. A count of 5 needs 60 bits, or 8
  // bytes, and fits; 6 needs 72 bits, or 9 bytes, and is refused.
  struct Case {
    int count;
    bool allowed;
    int length;
  } cases[] = {
      {2, true, 3},  {0, true, 0},        {-1, true, 0}, {5, true, 8},  // 5 x 12 bits still fit the 8-byte area
      {6, false, 5}, {INT_MAX, false, 5},
  };
  for (const Case& c : cases) {
    IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(IgcBufSpec(3, 12));
    auto e = raised([&] { b->setCount(c.count); });
    EXPECT_EQ(!e, c.allowed) << c.count;
    if (e) {
      EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(e.get()), nullptr);
    }
    // A refusal leaves count and length as they were. An accepted negative count is stored as
    // given, while its length reads as 0.
    EXPECT_EQ(b->count(), c.allowed ? c.count : 3);
    EXPECT_EQ(b->byteLength(), c.length);
  }
  IgcBufSpec spec(4096);
  spec.inline_ = false;
  IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(spec);
  // Shrinking does not give up the block: growth is measured against its capacity, so going back
  // to 4096 is allowed and 4097 is not.
  b->setCount(1000);
  b->setCount(4096);
  EXPECT_TRUE(raised([&] { b->setCount(4097); }));
}

// Fault: the grown part of a copy was left as it came from the heap.
TEST(IgcBuf, CopyResizedKeepsTheFirstBytesAndZeroesTheTail) {
  IgcSmartPointer<ProbeAllocator> probe(new ProbeAllocator);
  struct Case {
    int from, to;
    bool withAllocator, inlineFlag;
  } cases[] = {
      {4096, 8192, false, true}, {4096, 100, false, true}, {5, 3, false, true},  {4096, 8192, true, true},
      {100, 100, false, false},  {0, 64, false, true},     {64, 0, true, false},
  };
  for (const Case& c : cases) {
    IgcBufSpec spec(c.from, 8,
                    c.withAllocator ? IgcSmartPointer<IgcAllocator>(probe) : IgcSmartPointer<IgcAllocator>());
    spec.inline_ = c.inlineFlag;
    IgcSmartPointer<IgcBufBase> a = IgcBufBase::create(spec);
    // The pattern starts at 1 and repeats only after 256 bytes, so shifted data or a wrongly
    // zeroed start would show.
    for (int i = 0; i < c.from; ++i) a->rwData()[i] = static_cast<unsigned char>(i * 7 + 1);
    a->freeze();  // a frozen buffer can still be copied
    IgcSmartPointer<IgcBufBase> b = a->copyResized(c.to);
    ASSERT_TRUE(b);
    EXPECT_NE(b.get(), a.get());
    EXPECT_FALSE(b->isFrozen());
    EXPECT_EQ(b->count(), c.to);
    EXPECT_EQ(b->bitsPerElement(), 8);
    EXPECT_EQ(b->allocator().get(), a->allocator().get());
    // The copy follows the source in allocator and placement, but not in its frozen state.
    EXPECT_EQ(b->isInline(), a->isInline());
    int keep = std::min(c.from, c.to);
    for (int i = 0; i < keep; ++i) ASSERT_EQ(b->data()[i], static_cast<unsigned char>(i * 7 + 1)) << i;
    // The check runs to the capacity, not the length, so the padding must be zero too. For 5 to 3
    // the area is 8 bytes, and bytes 3 to 7 must be 0 although the source had data in bytes 3 and
    // 4.
    for (int i = keep; i < b->capacity(); ++i) ASSERT_EQ(b->data()[i], 0) << c.from << "->" << c.to << " @" << i;
  }
}

TEST(IgcBuf, CopyResizedKeepsBitsPerElement) {
  IgcSmartPointer<IgcBufBase> a = IgcBufBase::create(IgcBufSpec(3, 12));
  std::memcpy(a->rwData(), "\x01\x02\x03\x04\x05", 5);
  IgcSmartPointer<IgcBufBase> b = a->copyResized(7);  // 11 bytes
  EXPECT_EQ(b->bitsPerElement(), 12);
  EXPECT_EQ(b->byteLength(), 11);
  // 7 x 12 is 84 bits, so 11 bytes in a 16-byte area. All 16 are compared: the 5 copied ones and
  // 11 zeros.
  EXPECT_EQ(std::memcmp(b->data(), "\x01\x02\x03\x04\x05\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
}

TEST(IgcBuf, DumpWritesFourLinesInHexadecimalAndLeavesTheStreamInHex) {
  IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(IgcBufSpec(26, 8));
  b->freeze();
  std::ostringstream os;
  b->dump(os, 0, IgcDumpContext{"Bag", 1, nullptr});
  std::ostringstream address;
  // The address differs from run to run, so the expected text is built from the buffer itself. The
  // count and length of 26 appear as 1a.
  address << std::hex << reinterpret_cast<std::uintptr_t>(b->data());
  EXPECT_EQ(os.str(), "Bag:     Address of buffer is " + address.str() +
                          "\nCount of buffer is 1a\nLength of buffer is 1a\nFrozen of buffer is 1\n\n");
  os.str("");
  // The stream stays in hexadecimal after the dump, so a caller who wants decimal output next has
  // to set it again.
  os << 255;
  EXPECT_EQ(os.str(), "ff");
}

TEST(IgcBuf, CreateForms) {
  IgcSmartPointer<IgcBufBase> out;
  IgcBufSpec spec;
  spec.init(12, 4);
  // This form fills the caller's pointer and returns a reference to that same pointer, so no
  // second owner appears and the count stays 1.
  IgcSmartPointer<IgcBufBase>& r = IgcBufBase::create(out, spec);
  EXPECT_EQ(&r, &out);
  EXPECT_EQ(out->byteLength(), 6);
  EXPECT_EQ(out->refCount(), 1);

  for (int alignment : {1, 2, 4, 8, 16}) {
    // With two ints the second is an alignment, not the bits per element: the length stays 1024
    // bytes for each alignment.
    IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(1024, alignment);
    EXPECT_EQ(b->byteLength(), 1024);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->data()) % static_cast<unsigned>(alignment), 0u);
  }
  // Zero, a value that is no power of two, one above 16 and a negative one are all refused.
  for (int alignment : {0, 3, 32, -8})
    EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(raised([&] { IgcBufBase::create(8, alignment); }).get()), nullptr);
}

TEST(IgcBuf, SpecInitResetsAllButCountAndBits) {
  IgcSmartPointer<ProbeAllocator> probe(new ProbeAllocator);
  IgcBufSpec spec(5, 16, IgcSmartPointer<IgcAllocator>(probe));
  // The fields get values other than their defaults first, so that the reset by init can be seen.
  // Dropping the allocator also releases its reference, which the final count of 1 confirms.
  spec.inline_ = false;
  spec.allocationSize_ = 99;
  spec.init(0, 8);
  EXPECT_FALSE(spec.allocator_);
  EXPECT_EQ(spec.count_, 0);
  EXPECT_EQ(spec.bitsPerElement_, 8);
  EXPECT_TRUE(spec.inline_);
  EXPECT_EQ(spec.allocationSize_, 0);
  EXPECT_EQ(spec.data_, nullptr);
  EXPECT_EQ(probe->refCount(), 1);
}

TEST(IgcBuf, PagePoolAllocatorIsOneInstanceOverThePagePool) {
  IgcAllocator_PagePool* a = IgcAllocator_PagePool::instance();
  EXPECT_EQ(a, IgcAllocator_PagePool::instance());
  EXPECT_TRUE(a->isPagePool());
  EXPECT_TRUE(a->isPageBased());
  IgcSmartPointer<IgcAllocator> holder(a);
  {
    IgcSmartPointer<IgcBufBase> b = IgcBufBase::create(IgcBufSpec(8192, 8, holder));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->data()) % IgcPagePool::kPageBytes, 0u);
    std::memset(b->rwData(), 3, 8192);
    // The copy keeps the same allocator although its small size is served differently, and byte 99
    // shows that the contents cross over intact.
    IgcSmartPointer<IgcBufBase> small = b->copyResized(100);  // below 2048 bytes: the heap
    EXPECT_EQ(small->data()[99], 3);
  }
  // Both buffers are gone by now, so a count of at least 2 means that something besides holder
  // keeps the instance alive. Releasing holder then does not destroy it.
  EXPECT_GE(a->refCount(), 2);
}

// The page-pool allocator says its blocks come zero-filled from 2048 bytes
// on, and they do, the memory of a freed dirty block of the size included;
// the heap's smaller blocks it does not claim.
TEST(IgcBuf, PagePoolAllocatorZeroFillsItsPageBlocks) {
  IgcAllocator_PagePool* a = IgcAllocator_PagePool::instance();
  // 2047 and 2048 sit on both sides of the threshold, and 3 * 4096 + 5 is not a whole number of
  // pages.
  const struct {
    std::size_t bytes;
    bool zeroFilled;
  } cases[] = {{0, false}, {2047, false}, {2048, true}, {3 * 4096 + 5, true}, {65536, true}, {300000, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(a->zeroFills(c.bytes), c.zeroFilled) << c.bytes;
    if (!c.zeroFilled) continue;
    // The first round fills the block with 0x5a before freeing it, so the second round can be
    // handed that dirty memory and must still read zeros.
    for (int round = 0; round < 2; ++round) {
      unsigned char* p = static_cast<unsigned char*>(a->allocate(c.bytes));
      std::size_t nonZero = 0;
      for (std::size_t i = 0; i < c.bytes; ++i) nonZero += p[i] != 0;
      EXPECT_EQ(nonZero, 0u) << c.bytes << " round " << round;
      std::memset(p, 0x5a, c.bytes);
      a->free(p, c.bytes);
    }
  }
  IgcSmartPointer<ProbeAllocator> probe(new ProbeAllocator);
  EXPECT_FALSE(probe->zeroFills(65536));  // an allocator claims nothing unless it says so
}

}  // namespace

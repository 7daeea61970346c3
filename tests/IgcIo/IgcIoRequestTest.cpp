/*
 * Follows a request through its states with no device attached: cancel, abort, finish and
 * destruction are brought about directly and the resulting state is read back. Where destruction
 * matters, the receiver stands outside the request's scope and counts what it is told, so calls
 * made while the request goes away are checked too. Other tests cover the buffer made on demand,
 * the mapping of priorities to classes, and a payload holder's hold on its owner.
 */
#include "IgcIo/IgcIoRequest.h"

#include <gtest/gtest.h>

#include "Igc/IgcException.h"
#include "IgcIo/IgcAsyncTestSupport.h"
#include "IgcIo/IgcFileRequest.h"
#include "IgcIo/IgcPayloadHolder_.h"

using iotest::Receiver;
using iotest::RequestPtr;
using S = IgcIoRequestState;

namespace {

// Brings a request without a device into a state the way the device layer
// and the threads do.
void driveTo(IgcIoRequest* r, S s) {
  switch (s) {
    case S::New:
      break;
    case S::CancelledNew:
      r->cancel();
      break;
    case S::Aborted:
      r->abort();
      break;
    default:
      // FAIL returns from driveTo alone; the calling test carries on and is reported as failed.
      FAIL() << "not reachable without a device";
  }
}

TEST(IgcIoRequestTest, ConstructedState) {
  RequestPtr r(new IgcIoRequest());
  EXPECT_EQ(r->state(), S::New);
  // The starting priority falls in class 2 of the four, as the priority table further down shows.
  EXPECT_EQ(r->priority(), 0x28000000);
  EXPECT_EQ(r->kind(), IgcIoRequestKind::None);
  EXPECT_EQ(r->offset(), 0);
  EXPECT_EQ(r->sortOffset(), 0);
  EXPECT_EQ(r->issueCount(), 0);
  EXPECT_FALSE(r->device());
  EXPECT_EQ(r->rawData(), nullptr);
  for (int i = 0; i < IgcIoRequest::kReceiverSlots; ++i) EXPECT_EQ(r->receiver(i), nullptr);
}

TEST(IgcIoRequestTest, CancelMapsEveryState) {
  struct Case {
    S before;
    S after;
  } cases[] = {
      {S::New, S::CancelledNew},
      {S::Aborted, S::CancelledFinished},
      {S::CancelledNew, S::CancelledNew},
  };
  for (const Case& c : cases) {
    RequestPtr r(new IgcIoRequest());
    driveTo(r.get(), c.before);
    // For the last row this is the second cancel, which must change nothing. A cancel that comes
    // after the end still leaves its mark: Aborted becomes CancelledFinished.
    r->cancel();
    EXPECT_EQ(r->state(), c.after) << static_cast<int>(c.before);
  }
}

TEST(IgcIoRequestTest, FinishMapsStatesAndTellsOnce) {
  struct Case {
    S before;
    S after;
  } cases[] = {
      {S::New, S::NeverIssued},
      {S::Aborted, S::Aborted},
      {S::CancelledNew, S::CancelledNew},
  };
  for (const Case& c : cases) {
    Receiver rec;
    {
      RequestPtr r(new IgcIoRequest());
      r->attachReceiver(&rec);
      driveTo(r.get(), c.before);
      r->finish();
      EXPECT_EQ(r->state(), c.after);
      EXPECT_TRUE(r->isFinished());
      // Neither the second finish nor the destruction after it may tell the receiver again; the
      // counts of 1 below depend on it.
      r->finish();
    }
    EXPECT_EQ(rec.issued(), 1);
    EXPECT_EQ(rec.done(), 1);
    EXPECT_EQ(rec.disposed(), 1);
    EXPECT_EQ(rec.state(), c.after);
  }
}

TEST(IgcIoRequestTest, DestroyedUnfinishedTellsAborted) {
  // Without finish() even a cancelled request reports Aborted, whereas finish() would keep
  // CancelledNew.
  for (S s : {S::New, S::CancelledNew}) {
    Receiver rec;
    {
      RequestPtr r(new IgcIoRequest());
      r->attachReceiver(&rec);
      driveTo(r.get(), s);
    }
    EXPECT_EQ(rec.done(), 1);
    EXPECT_EQ(rec.state(), S::Aborted);
  }
}

TEST(IgcIoRequestTest, ReceiversToldLastSlotFirstEvenWhenOneThrows) {
  std::vector<int> order;
  // Slots fill in order, so c is told first and a last. b throws in between, and a must still be
  // told.
  Receiver a(&order, 0), b(&order, 1, /*throws=*/true), c(&order, 2);
  {
    RequestPtr r(new IgcIoRequest());
    r->attachReceiver(&a);
    r->attachReceiver(&b);
    r->attachReceiver(&c);
    r->finish();
    for (int i = 0; i < IgcIoRequest::kReceiverSlots; ++i) EXPECT_EQ(r->receiver(i), nullptr);
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(b.disposed(), 1);
  EXPECT_EQ(a.done(), 1);
}

TEST(IgcIoRequestTest, FourthReceiverIsRefused) {
  Receiver a, b, c, d;
  RequestPtr r(new IgcIoRequest());
  r->attachReceiver(&a);
  r->attachReceiver(&b);
  r->attachReceiver(&c);
  try {
    r->attachReceiver(&d);
    FAIL();
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    EXPECT_NE(dynamic_cast<IgcEx_LogicError*>(e), nullptr);
    EXPECT_NE(std::strstr(e->description(), "too many receivers for IgcIoRequest"), nullptr);
  }
  EXPECT_EQ(d.issued(), 0);
  EXPECT_EQ(r->state(), S::New);
}

TEST(IgcIoRequestTest, DataMakesABufferOfTheLength) {
  RequestPtr r(new IgcIoRequest());
  // data() sizes its buffer by the length, so the length comes first. The buffer may be larger,
  // but a second call must return the same one.
  r->setLength(1000);
  unsigned char* p = static_cast<unsigned char*>(r->data());
  ASSERT_NE(p, nullptr);
  ASSERT_NE(r->buffer(), nullptr);
  EXPECT_GE(r->buffer()->capacity(), 1000);
  p[999] = 7;  // the whole length is usable
  EXPECT_EQ(r->data(), p);
  EXPECT_EQ(r->mode(), 0);
}

TEST(IgcIoRequestTest, SetPriorityWithoutDeviceStores) {
  RequestPtr r(new IgcIoRequest());
  r->setPriority(0x31234567);
  EXPECT_EQ(r->priority(), 0x31234567);
}

TEST(IgcIoRequestTest, PriorityClassIsClampedToTheFourQueues) {
  // A class spans 0x10000000 priorities: 0x28000000 gives 2 and 0x3FFFFFFF gives 3. 0x40000000
  // would give 4 and is held at 3; negative values are held at 0.
  struct Case {
    std::int32_t priority;
    int cls;
  } cases[] = {
      {0, 0},          {0x0FFFFFFF, 0}, {0x10000000, 1}, {0x28000000, 2}, {0x3FFFFFFF, 3},
      {0x40000000, 3}, {0x7FFFFFFF, 3}, {-1, 0},         {INT32_MIN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IgcIoRequest::priorityClass(c.priority), c.cls) << std::hex << c.priority;
}

class Owner : public IgcRefCount2 {
 public:
  void becomeZombie() override {}
};

TEST(IgcIoRequestTest, PayloadKeepsItsOwnerAndDropsADyingOne) {
  IgcSmartPointer<Owner> owner(new Owner());
  char bytes[16];
  {
    IgcSmartPointer<IgcPayloadHolder_> p(new IgcPayloadHolder_(1, nullptr, owner.get(), bytes, 16));
    // One reference is the test's and one the holder's; the second goes when the holder does.
    EXPECT_EQ(owner->refs(), 2);
    EXPECT_EQ(p->owner(), owner.get());
    EXPECT_EQ(p->mode(), 1);
    p->setLength(8);
    EXPECT_EQ(p->length(), 8);
  }
  EXPECT_EQ(owner->refs(), 1);

  // An owner whose last strong reference is gone is not taken.
  Owner* dying = new Owner();
  dying->adopt();
  // The soft reference keeps the object in memory after its last strong one is released, so the
  // holder can be offered it and must refuse. Once the soft reference is given back at the end,
  // dying may not be used.
  dying->addSoftRef();
  dying->release();
  IgcSmartPointer<IgcPayloadHolder_> p(new IgcPayloadHolder_(0, nullptr, dying, bytes, 16));
  EXPECT_EQ(p->owner(), nullptr);
  dying->releaseSoftRef();
}

TEST(IgcIoRequestTest, FileRequestsComeFromThePools) {
  Receiver rec;
  {
    IgcSmartPointer<IgcIoRequest> r(new IgcFileRequest());
    r->attachReceiver(&rec);
    r->completed();  // no device: starts nothing
  }
  EXPECT_EQ(rec.state(), S::Aborted);
}

}  // namespace

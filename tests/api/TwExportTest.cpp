// The boundary of the exports: whatever the body throws is posted to "Ex
// Queue" and the neutral result returned; scope objects unwind first; a null
// view does nothing.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "api/TwExport.h"

namespace {

// Sets the pointed-to flag when it is destroyed, which shows that the body's scope was unwound;
// the flag must outlive the object.
struct Unwound {
  bool* flag;
  ~Unwound() { *flag = true; }
};

// Takes one exception off the queue. An empty queue gives "(none)", so a missing post fails as a
// text mismatch instead of dereferencing null.
std::string popped() {
  IgcSmartPointer<IgcException> e = IgcPopException();
  return e ? e->description() : "(none)";
}

}  // namespace

TEST(TwExport, WhatTheBodyThrowsIsPostedAndTheNeutralResultReturned) {
  IgcClearExceptionQueue();
  struct Case {
    void (*raise)();
    std::string posted;
  } cases[] = {
      {[] { throw new IgcEx_LogicError(IgcHere, "inside"); }, "Internal Logic Error: inside"},
      {[] { throw std::bad_alloc(); }, "Out of memory"},
      {[] { throw std::runtime_error("x"); }, "Unknown failure."},
      {[] { throw 7; }, "Unknown failure."},
  };
  for (const Case& c : cases) {
    bool unwound = false;
    // The neutral result -6 differs from the body's own 0, so the value tells which of the two
    // came back.
    const int result = TwExport(-6, [&] {
      Unwound u{&unwound};
      c.raise();
      return 0;
    });
    EXPECT_EQ(result, -6);
    EXPECT_TRUE(unwound);
    // Checked before popped() takes the entry off, which would hide a second post.
    EXPECT_EQ(IgcExceptionQueueSize(), 1u);
    EXPECT_EQ(popped(), c.posted);
    // With no result to compare, this flag proves that the body was entered before it raised.
    bool ran = false;
    TwExportVoid([&] {
      ran = true;
      c.raise();
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(popped(), c.posted);
  }
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

TEST(TwExport, ANullViewDoesNothing) {
  bool ran = false;
  EXPECT_EQ(TwExportOnView(nullptr, 3, [&](TwClientView&) {
              ran = true;
              return 4;
            }),
            3);
  // Shares the flag with the call above, so one check covers both forms.
  TwExportOnViewVoid(nullptr, [&](TwClientView&) { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(TwExport, AResultPassesThrough) { EXPECT_EQ(TwExport(0, [] { return 9; }), 9); }

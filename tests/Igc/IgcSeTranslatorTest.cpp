/*
 * Feeds hand-built exception records to IgcSeTranslator and examines the C++ exceptions it throws;
 * no real fault is raised. The translate() helper catches each thrown pointer and hands it to an
 * IgcExceptionPtr, which the tests then ask for code, text and cause. The last test takes the same
 * path on an IgcThread, where the thrown exception ends up in the exception queue. That queue, the
 * translator installer and the translation switch outlive a single test, so the fixture puts them
 * back.
 */
#include "Igc/IgcSeTranslator.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcThread.h"

namespace {

// Must stay a real function with its own symbol, because a description is expected to name it;
// inlining would leave no such place to look up.
__attribute__((noinline)) int faultingFunction(int x) {
  // The empty asm counts as a side effect, so the compiler can't treat the body as pure and fold
  // calls away.
  asm volatile("" ::: "memory");
  return x + 1;
}

// One byte past the entry point, so the name lookup has to cope with an address inside a function
// and not just its start. The address is only looked up, never jumped to.
const void* insideFaultingFunction() { return reinterpret_cast<const char*>(&faultingFunction) + 1; }

std::string hex16(const void* p) {
  char buf[32];
  // Pads to 16 upper-case digits, so 0x40113a becomes "000000000040113A"; a null pointer gives
  // sixteen zeros.
  std::snprintf(buf, sizeof buf, "%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(p));
  return buf;
}

// Returns an empty pointer when the translator comes back without throwing, which is why callers
// assert on the result before using it.
IgcExceptionPtr translate(const IgcExceptionRecord& record) {
  IgcExceptionPointers pointers{&record, nullptr};
  try {
    IgcSeTranslator(record.code, &pointers);
  } catch (IgcException* e) {
    return IgcExceptionPtr(e);
  }
  return IgcExceptionPtr();
}

class IgcSeTranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override { IgcClearExceptionQueue(); }
  // The thread test changes the installer and the switch; without this reset its last setting,
  // translation off, would carry over into later tests.
  void TearDown() override {
    IgcClearExceptionQueue();
    IgcSetTranslatorInstaller(nullptr);
    IgcSetTranslateSystemExceptions(true);
  }
};

}  // namespace

TEST_F(IgcSeTranslatorTest, CodesAndShortNames) {
  struct Case {
    unsigned code;
    const char* name;
  } cases[] = {
      {0x80000002u, "Datatype misalignment"},
      {0x80000003u, "Breakpoint"},
      {0x80000004u, "Single step"},
      {0xC0000005u, "Access violation"},
      {0xC0000006u, "In page error"},
      {0xC000001Du, "Illegal instruction"},
      {0xC0000025u, "Noncontinuable exception"},
      {0xC0000026u, "Invalid disposition"},
      {0xC000008Cu, "Array bounds exceeded"},
      {0xC000008Du, "Flt denormal operand"},
      {0xC000008Eu, "Flt divide by zero"},
      {0xC000008Fu, "Flt inexact result"},
      {0xC0000090u, "Flt invalid operation"},
      {0xC0000091u, "Flt overflow"},
      {0xC0000092u, "Flt stack check"},
      {0xC0000093u, "Flt underflow"},
      {0xC0000094u, "Int divide by zero"},
      {0xC0000095u, "Int overflow"},
      {0xC0000096u, "Priveleged instruction"},
      {0xC00000FDu, "Stack overflow"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(IgcEx_Win32::shortName(c.code), c.name) << std::hex << c.code;
    std::string why = IgcEx_Win32::explanation(c.code);
    EXPECT_GT(why.size(), 10u);
    EXPECT_EQ(why.back(), '.');
  }
  EXPECT_STREQ(IgcEx_Win32::explanation(0x80000003u), "A breakpoint was encountered.");
  // Known codes post nothing. Only a failed lookup leaves an entry in the queue, as
  // UnrecognizedCodePostsTwice shows.
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

TEST_F(IgcSeTranslatorTest, TranslatedFaultDescribesItself) {
  IgcExceptionRecord record;
  record.code = 0xC0000094u;
  record.flags = 1;
  record.address = insideFaultingFunction();
  IgcExceptionPtr e = translate(record);
  auto* win32 = dynamic_cast<IgcEx_Win32*>(e.get());
  ASSERT_NE(win32, nullptr);
  EXPECT_EQ(win32->code(), 0xC0000094u);
  EXPECT_EQ(win32->flags(), 1u);
  EXPECT_EQ(win32->address(), record.address);
  EXPECT_EQ(e->where(), IgcStaticNowhere());
  EXPECT_EQ(e->causePtr(), nullptr);
  std::string want = "Win32 Exception: Int divide by zero (0x" + hex16(record.address) +
                     "): (anonymous namespace)::faultingFunction(int)\n"
                     "The thread tried to divide an integer value by an integer divisor of zero.";
  EXPECT_EQ(e->description(), want);
  // Both sides are const char*, so EXPECT_EQ compares addresses: the second call must return the
  // very same buffer, not just equal text.
  EXPECT_EQ(e->description(), e->description());  // built once
  EXPECT_EQ(faultingFunction(1), 2);
}

TEST_F(IgcSeTranslatorTest, NestedRecordBecomesTheCause) {
  IgcExceptionRecord first;
  first.code = 0xC0000005u;
  first.address = insideFaultingFunction();
  IgcExceptionRecord second;
  second.code = 0xC000008Eu;
  // The outer record is the one translated and thrown; the record it points to comes back as the
  // cause. No address is set on the outer one, hence the sixteen zeros expected below.
  second.nested = &first;
  IgcExceptionPtr e = translate(second);
  ASSERT_TRUE(e);
  // rfind with position 0 can match only at the start, so this is a prefix test. The symbol part
  // after it is left open.
  EXPECT_EQ(std::string(e->description()).rfind("Win32 Exception: Flt divide by zero (0x0000000000000000): ", 0), 0u)
      << e->description();
  auto* cause = dynamic_cast<IgcEx_Win32*>(e->causePtr());
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->code(), 0xC0000005u);
  // One reference, held by the outer exception: causePtr() lends the pointer without adding a
  // count.
  EXPECT_EQ(cause->refCount(), 1);
  EXPECT_EQ(std::string(cause->description()).rfind("Win32 Exception: Access violation (0x", 0), 0u);
}

TEST_F(IgcSeTranslatorTest, UnrecognizedCodePostsTwice) {
  IgcExceptionRecord record;
  record.code = 0xE06D7363u;
  IgcExceptionPtr e = translate(record);
  ASSERT_TRUE(e);
  std::string text = e->description();
  EXPECT_EQ(text.rfind("Win32 Exception: (unrecognized exception code) (0x", 0), 0u) << text;
  EXPECT_NE(text.find("\n(unrecognized exception code)"), std::string::npos) << text;
  e->description();  // built once: no more entries
  // Building the text looks up the short name and the explanation, and each failed lookup posts
  // one entry. An assert, since the loop below pops exactly two.
  ASSERT_EQ(IgcExceptionQueueSize(), 2u);
  for (int i = 0; i < 2; ++i) {
    IgcExceptionPtr posted = IgcPopException();
    auto* u = dynamic_cast<IgcEx_UnrecognizedWin32ExceptionCode*>(posted.get());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(static_cast<unsigned>(u->code()), 0xE06D7363u);
    // The code is printed as a signed int: 0xE06D7363 is 3765269347, and minus 4294967296 that
    // gives -529697949.
    EXPECT_STREQ(u->description(), "Unrecognized Win32 exception code: -529697949");
    EXPECT_STREQ(u->where()->file(), "IgcEx_Win32");
  }
  // Each lookup of its own posts one entry.
  EXPECT_STREQ(IgcEx_Win32::shortName(7), "(unrecognized exception code)");
  EXPECT_EQ(IgcExceptionQueueSize(), 1u);
}

namespace {

// A thread whose body meets a fault: the translator's exception leaves the
// body, and the thread wrapper posts it.
class FaultingThread : public IgcThread {
 public:
  int run() override {
    // Asked on the new thread before the fault, so it tells whether the thread wrapper had
    // installed the translator by the time the body began.
    installed_ = IgcSeTranslatorInstalled();
    IgcExceptionRecord record;
    record.code = 0xC0000094u;
    record.address = insideFaultingFunction();
    IgcExceptionPointers pointers{&record, nullptr};
    IgcSeTranslator(record.code, &pointers);
  }
  bool installed_ = false;
};

}  // namespace

TEST_F(IgcSeTranslatorTest, EngineThreadsInstallAndPostTranslatedFaults) {
  IgcSetTranslatorInstaller(IgcInstallSeTranslator);
  FaultingThread thread;
  thread.start();
  // The join result expected of a body that ended by an exception.
  EXPECT_EQ(thread.join(), -666);
  EXPECT_TRUE(thread.installed_);
  IgcExceptionPtr posted = IgcPopException();
  ASSERT_TRUE(posted);
  ASSERT_NE(dynamic_cast<IgcEx_Win32*>(posted.get()), nullptr);
  std::string text = posted->description();
  EXPECT_EQ(text.rfind("Win32 Exception", 0), 0u);
  EXPECT_NE(text.find("Int divide by zero"), std::string::npos);

  // The body calls the translator directly, so it still throws and join() gives the same result;
  // only installed_ shows the switch. The entry this thread may post is left for TearDown to
  // clear.
  IgcSetTranslateSystemExceptions(false);
  FaultingThread plain;
  plain.start();
  EXPECT_EQ(plain.join(), -666);
  EXPECT_FALSE(plain.installed_);
}

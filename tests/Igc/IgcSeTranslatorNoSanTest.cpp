// Real processor faults turned into engine exceptions. Only in builds with
// PICTAVO_SIGNAL_TRANSLATION and without sanitizers, whose own fault handlers
// the translation would replace; elsewhere every test is skipped.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcSeTranslator.h"
#include "Igc/IgcThread.h"
#include "Platform/PlatSignal.h"

#if PICTAVO_SIGNAL_TRANSLATION && !defined(PICTAVO_SANITIZED)
#define TRANSLATION_BUILT 1
#else
#define TRANSLATION_BUILT 0
#endif

// A run-time test rather than #if, so the test bodies compile in every build. GTEST_SKIP returns
// from the enclosing function, so this has to stand directly in the test body, not in a helper.
#define SKIP_UNLESS_BUILT() \
  if (!TRANSLATION_BUILT) GTEST_SKIP() << "signal translation is not built, or the build is sanitized"

namespace {

// Volatile makes the compiler load both values at run time, so it can't fold the division or the
// store away. For gNull the pointer itself is volatile, not the int it points to.
volatile int gZero = 0;
int* volatile gNull = nullptr;

// Faulting instructions may throw here: without this the compiler takes these
// functions for non-throwing and drops the handlers around their calls.
#define FAULTING __attribute__((noinline, optimize("non-call-exceptions")))

FAULTING int divideByZero(int x) { return x / gZero; }

FAULTING void writeThroughNull() { *gNull = 1; }

// The volatile pad makes each frame at least 512 bytes, and reading pad[0] after the call rules
// out a tail call. An 8 MiB stack would hold at most 16384 such frames, so it runs out long before
// n could wrap below zero.
FAULTING int recurseForEver(int n) {
  volatile char pad[512];
  pad[0] = static_cast<char>(n);
  if (n < 0) return 0;
  return recurseForEver(n + 1) + pad[0];
}

class FaultThread : public IgcThread {
 public:
  explicit FaultThread(int kind) : kind_(kind) {}
  // Should the null write of kind 1 not fault, control falls into the recursion and the test sees
  // the wrong exception text.
  int run() override {
    if (kind_ == 0) return divideByZero(7);
    if (kind_ == 1) writeThroughNull();
    return recurseForEver(0);
  }

 private:
  int kind_;
};

class IgcSeTranslatorNoSanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IgcClearExceptionQueue();
    IgcSetTranslatorInstaller(IgcInstallSeTranslator);
  }
  void TearDown() override {
    IgcSetTranslatorInstaller(nullptr);
    IgcClearExceptionQueue();
  }
};

// Joins before popping, so the thread has finished when the queue is read. An empty queue gives
// "", which fails the callers' prefix checks.
std::string postedFrom(int kind) {
  FaultThread thread(kind);
  thread.start();
  EXPECT_EQ(thread.join(), -666);
  IgcExceptionPtr e = IgcPopException();
  if (!e) return "";
  EXPECT_NE(dynamic_cast<IgcEx_Win32*>(e.get()), nullptr);
  return e->description();
}

}  // namespace

// Calls the mapping directly and raises no signal, so it needs neither the fixture nor the skip.
// SEGV_MAPERR appears twice: nearSp alone turns 0xC0000005 into 0xC00000FD.
TEST(IgcSeTranslatorCodesTest, SignalsMapToSystemCodes) {
  struct Case {
    int signal, siCode;
    bool nearSp;
    unsigned code;
  } cases[] = {
      {SIGFPE, FPE_INTDIV, false, 0xC0000094u},   {SIGFPE, FPE_INTOVF, false, 0xC0000095u},
      {SIGFPE, FPE_FLTDIV, false, 0xC000008Eu},   {SIGFPE, FPE_FLTINV, false, 0xC0000090u},
      {SIGSEGV, SEGV_MAPERR, false, 0xC0000005u}, {SIGSEGV, SEGV_MAPERR, true, 0xC00000FDu},
      {SIGBUS, BUS_ADRALN, false, 0x80000002u},   {SIGBUS, BUS_ADRERR, false, 0xC0000006u},
      {SIGILL, ILL_ILLOPC, false, 0xC000001Du},   {SIGILL, ILL_PRVOPC, false, 0xC0000096u},
  };
  for (const Case& c : cases) EXPECT_EQ(Plat::faultCodeOf(c.signal, c.siCode, c.nearSp), c.code) << c.signal;
}

TEST_F(IgcSeTranslatorNoSanTest, IntegerDivisionByZeroInAnEngineThread) {
  SKIP_UNLESS_BUILT();
  std::string text = postedFrom(0);
  // rfind with position 0 can match only at the start, so 0 means the text begins with this
  // prefix.
  EXPECT_EQ(text.rfind("Win32 Exception: Int divide by zero (0x", 0), 0u) << text;
  EXPECT_NE(text.find("divideByZero(int)"), std::string::npos) << text;
}

TEST_F(IgcSeTranslatorNoSanTest, AccessViolationInAnEngineThread) {
  SKIP_UNLESS_BUILT();
  std::string text = postedFrom(1);
  EXPECT_EQ(text.rfind("Win32 Exception: Access violation (0x", 0), 0u) << text;
  EXPECT_NE(text.find("writeThroughNull()"), std::string::npos) << text;
}

TEST_F(IgcSeTranslatorNoSanTest, StackOverflowOnTheOverflowingThread) {
  SKIP_UNLESS_BUILT();
  std::string text = postedFrom(2);
  EXPECT_EQ(text.rfind("Win32 Exception: Stack overflow (0x", 0), 0u) << text;
}

TEST_F(IgcSeTranslatorNoSanTest, TheSameThreadFaultsAgainAfterACatch) {
  SKIP_UNLESS_BUILT();
  // This test faults on its own thread, not in a FaultThread, so it installs the translator
  // itself.
  IgcInstallSeTranslator();
  // Leaving a signal handler by a throw skips the normal return that restores the signal mask.
  // Were SIGSEGV left blocked, the second pass would kill the process.
  for (int i = 0; i < 3; ++i) {
    try {
      writeThroughNull();
      ADD_FAILURE() << "no fault";
    } catch (IgcException* e) {
      // Takes the thrown pointer before ASSERT_NE, which can return from the test.
      IgcExceptionPtr hold(e);
      auto* win32 = dynamic_cast<IgcEx_Win32*>(e);
      ASSERT_NE(win32, nullptr);
      EXPECT_EQ(win32->code(), 0xC0000005u);
    }
  }
}

// Threads that did not install the translator keep the handlers that were
// there before: the default action, or the client's own handler.
TEST(IgcSeTranslatorNoSanDeathTest, OtherThreadsKeepTheirHandlers) {
  SKIP_UNLESS_BUILT();
  // The threadsafe style runs the test binary anew for each death test instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] { IgcInstallSeTranslator(); }).join();
        std::thread([] { writeThroughNull(); }).join();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  // The client handler goes in before the translator, which must pass the other thread's fault on
  // to it. Exit code 42 can come only from that handler.
  EXPECT_EXIT(
      {
        struct sigaction client {};
        client.sa_handler = [](int) { _exit(42); };
        sigemptyset(&client.sa_mask);
        sigaction(SIGSEGV, &client, nullptr);
        std::thread([] { IgcInstallSeTranslator(); }).join();
        std::thread([] { writeThroughNull(); }).join();
      },
      ::testing::ExitedWithCode(42), "");
}

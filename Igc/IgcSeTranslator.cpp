/*
 * Turns a system fault into a thrown IgcEx_Win32. Where signal translation is built in, the
 * platform layer calls onFault, which copies the chain of faults into records for IgcSeTranslator;
 * fromRecord then builds one exception per record, each nested one as the cause of the one around
 * it. The text is composed on the first call of description from a table of codes, and a code
 * missing there is also posted as an exception of its own. The setting is process-wide, while
 * installation is noted per thread.
 */
#include "Igc/IgcSeTranslator.h"

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcStackTrace.h"
#include "Platform/PlatSignal.h"

namespace {

struct CodeRow {
  unsigned code;
  const char* shortName;
  const char* explanation;
};

constexpr CodeRow kCodes[] = {
    {0x80000002u, "Datatype misalignment",
     "The thread tried to read or write data that is misaligned on hardware that does not provide alignment."},
    {0x80000003u, "Breakpoint", "A breakpoint was encountered."},
    {0x80000004u, "Single step",
     "A trace trap or other single-instruction mechanism signaled that one instruction has been executed."},
    {0xC0000005u, "Access violation",
     "The thread tried to read from or write to a virtual address for which it does not have the appropriate "
     "access."},
    {0xC0000006u, "In page error",
     "The thread tried to access a page that was not present, and the system was unable to load the page."},
    {0xC000001Du, "Illegal instruction", "The thread tried to execute an invalid instruction."},
    {0xC0000025u, "Noncontinuable exception",
     "The thread tried to continue execution after a noncontinuable exception occurred."},
    {0xC0000026u, "Invalid disposition",
     "An exception handler returned an invalid disposition to the exception dispatcher."},
    {0xC000008Cu, "Array bounds exceeded",
     "The thread tried to access an array element that is out of bounds and the underlying hardware supports "
     "bounds checking."},
    {0xC000008Du, "Flt denormal operand", "One of the operands in a floating-point operation is denormal."},
    {0xC000008Eu, "Flt divide by zero",
     "The thread tried to divide a floating-point value by a floating-point divisor of zero."},
    {0xC000008Fu, "Flt inexact result",
     "The result of a floating-point operation cannot be represented exactly as a decimal fraction."},
    {0xC0000090u, "Flt invalid operation",
     "This exception represents any floating-point exception not included in this list."},
    {0xC0000091u, "Flt overflow",
     "The exponent of a floating-point operation is greater than the magnitude allowed by the corresponding "
     "type."},
    {0xC0000092u, "Flt stack check",
     "The stack overflowed or underflowed as the result of a floating-point operation."},
    {0xC0000093u, "Flt underflow",
     "The exponent of a floating-point operation is less than the magnitude allowed by the corresponding type."},
    {0xC0000094u, "Int divide by zero", "The thread tried to divide an integer value by an integer divisor of zero."},
    {0xC0000095u, "Int overflow",
     "The result of an integer operation caused a carry out of the most significant bit of the result."},
    {0xC0000096u, "Priveleged instruction",
     "The thread tried to execute an instruction whose operation is not allowed in the current machine mode."},
    {0xC00000FDu, "Stack overflow", "The thread used up its stack."},
};

constexpr const char* kUnrecognized = "(unrecognized exception code)";

// Posts nothing itself, so build can use it inside the once record and leave the posting to
// description.
const CodeRow* rowOf(unsigned code) noexcept {
  for (const CodeRow& row : kCodes)
    if (row.code == code) return &row;
  return nullptr;
}

void postUnrecognized(unsigned code) noexcept {
  IgcException* e = nullptr;
  try {
    // The code is kept as an int and printed with %d, so one with the top bit set reads as
    // negative: 0xE0000001 becomes -536870911.
    e = new IgcEx_UnrecognizedWin32ExceptionCode(static_cast<int>(code), IgcNewWhere("IgcEx_Win32", __LINE__));
  } catch (...) {
    // Posted empty, like any exception whose own allocation failed.
  }
  IgcPostException(e);
}

std::atomic<bool> gTranslate{true};
thread_local bool tInstalled = false;

#if PICTAVO_SIGNAL_TRANSLATION
// A fault on a translating thread: its records, innermost fault first.
void onFault(const Plat::FaultInfo& fault) {
  constexpr int kDepth = 8;
  IgcExceptionRecord records[kDepth];
  int n = 0;
  // Copies at most eight faults; of a chain of ten the last two are dropped. A record is linked
  // only after its successor is filled.
  for (const Plat::FaultInfo* f = &fault; f && n < kDepth; f = f->nested, ++n) {
    records[n].code = f->code;
    records[n].address = f->address;
    if (n > 0) records[n - 1].nested = &records[n];
  }
  IgcExceptionPointers pointers{&records[0], nullptr};
  // Does not return: the throw unwinds this frame and the records in it, after fromRecord has
  // copied their code, flags and address.
  IgcSeTranslator(records[0].code, &pointers);
}
#endif

}  // namespace

// ---- IgcEx_Win32 ----

IgcEx_Win32::IgcEx_Win32(IgcWhere* where, IgcException* cause, unsigned code, unsigned flags,
                         const void* address) noexcept
    : IgcEx_LogicError(where, nullptr, cause), code_(code), flags_(flags), address_(address) {}

IgcEx_Win32::~IgcEx_Win32() { std::free(text_); }

// Recurses to the end of the chain first: for A with nested B, the exception for B is made before
// A's and passed to it as the cause.
IgcEx_Win32* IgcEx_Win32::fromRecord(const IgcExceptionRecord& record) {
  IgcEx_Win32* cause = record.nested ? fromRecord(*record.nested) : nullptr;
  try {
    return new IgcEx_Win32(IgcStaticNowhere(), cause, record.code, record.flags, record.address);
  } catch (...) {
    if (cause) delete cause;  // still unowned
    throw;
  }
}

const char* IgcEx_Win32::shortName(unsigned code) noexcept {
  if (const CodeRow* row = rowOf(code)) return row->shortName;
  postUnrecognized(code);
  return kUnrecognized;
}

const char* IgcEx_Win32::explanation(unsigned code) noexcept {
  if (const CodeRow* row = rowOf(code)) return row->explanation;
  postUnrecognized(code);
  return kUnrecognized;
}

// Runs under once_ and returns how many unrecognized-code entries the caller must post: two for an
// unknown code, one for the missing name and one for the missing explanation.
int IgcEx_Win32::build() const noexcept {
  const CodeRow* row = rowOf(code_);
  const char* name = row ? row->shortName : kUnrecognized;
  const char* why = row ? row->explanation : kUnrecognized;
  char symbol[1024];
  // Keeps the buffer a valid empty string if the lookup throws before writing to it.
  symbol[0] = 0;
  try {
    IgcStackSymbol(address_, symbol, sizeof symbol);
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
  } catch (...) {
  }
  // The address as the system's "%p" writes it: sixteen upper-case hex digits.
  const char* fmt = "%s: %s (0x%016" PRIXPTR "): %s\n%s";
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address_);
  // The first pass only measures: a result of 90 excludes the terminator, hence 91 bytes. If
  // measuring or malloc fails, description falls back to the short name.
  int n = std::snprintf(nullptr, 0, fmt, "Win32 Exception", name, at, symbol, why);
  if (n >= 0) {
    text_ = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
    if (text_) std::snprintf(text_, static_cast<std::size_t>(n) + 1, fmt, "Win32 Exception", name, at, symbol, why);
  }
  return row ? 0 : 2;
}

const char* IgcEx_Win32::description() const {
  // The unrecognized-code entries are posted after the once record is left: a
  // dump under "IgcException::QLock" may be waiting on the record.
  int unrecognized = 0;
  once_.call([&] { unrecognized = build(); });
  for (int i = 0; i < unrecognized; ++i) postUnrecognized(code_);
  if (text_) return text_;
  const CodeRow* row = rowOf(code_);
  return row ? row->shortName : kUnrecognized;
}

const char* IgcEx_UnrecognizedWin32ExceptionCode::description() const {
  const char* text = text_.get("Unrecognized Win32 exception code: %d", code_);
  return text ? text : "Unrecognized Win32 exception code";
}

// ---- installation ----

bool IgcTranslateSystemExceptions() noexcept { return gTranslate.load(std::memory_order_relaxed); }
// Read by IgcInstallSeTranslator at the moment of its call, so a later change leaves a thread's
// tInstalled as it was.
void IgcSetTranslateSystemExceptions(bool on) noexcept { gTranslate.store(on, std::memory_order_relaxed); }

void IgcInstallSeTranslator() {
  if (!IgcTranslateSystemExceptions()) return;
#if PICTAVO_SIGNAL_TRANSLATION
  // Translation is enabled for this thread only if the handlers went in; both must succeed for
  // tInstalled to be true.
  tInstalled = Plat::installFaultHandlers(onFault) && Plat::enableFaultTranslation();
#else
  // Faults are not translated in this build: the setting is only recorded.
  tInstalled = true;
#endif
}

bool IgcSeTranslatorInstalled() noexcept { return tInstalled; }

// Always leaves by an exception. Without pointers or a record the code argument alone describes
// the fault; otherwise the record's own code is used and the argument ignored.
void IgcSeTranslator(unsigned code, const IgcExceptionPointers* pointers) {
  IgcExceptionRecord none;
  none.code = code;
  const IgcExceptionRecord& record = pointers && pointers->record ? *pointers->record : none;
  // The static type thrown is IgcException*, so a catch of IgcEx_Win32* does not match. If
  // fromRecord itself throws, that exception leaves instead.
  throw static_cast<IgcException*>(IgcEx_Win32::fromRecord(record));
}

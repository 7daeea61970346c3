#pragma once
// The boundary of every exported function. A C caller cannot catch a C++
// exception, so nothing thrown inside an export may leave it: TwExport runs
// the export's body, posts whatever it throws to "Ex Queue" (an engine
// exception as it is, an allocation failure as IgcEx_Alloc, anything else as
// IgcEx_Unknown) and returns the export's neutral result instead: its failure
// status where it has one, else 0, a null pointer or an empty struct. Scope
// objects in the body (an update guard, say) unwind first, so the view is
// left as it was. A thread's forced unwinding passes through.
//
//   int32_t UndoLength(TwClientView* view) {
//     return TwExportOnView(view, int32_t(0), [&](TwClientView& v) { ... });
//   }

#include <cxxabi.h>

#include <utility>

class TwClientView;

namespace TwExportDetail {
// Posts the exception being handled; call only inside a catch handler.
void postCurrent() noexcept;
}  // namespace TwExportDetail

// body() returns R; neutral is returned when it throws.
template <class R, class Body>
R TwExport(R neutral, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    TwExportDetail::postCurrent();
  }
  return neutral;
}

// An export without a result.
template <class Body>
void TwExportVoid(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    TwExportDetail::postCurrent();
  }
}

// An export on a view handle: a null handle does nothing and gives neutral;
// body(TwClientView&) otherwise, under TwExport.
template <class R, class Body>
R TwExportOnView(TwClientView* view, R neutral, Body&& body) {
  if (!view) return neutral;
  return TwExport(std::move(neutral), [&]() -> R { return body(*view); });
}

template <class Body>
void TwExportOnViewVoid(TwClientView* view, Body&& body) {
  if (!view) return;
  TwExportVoid([&] { body(*view); });
}

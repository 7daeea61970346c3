// The history of a view's image: undo, redo, and the number of steps that
// can be undone.

#include "api/Pictavo.h"
#include "api/TwClientView.h"
#include "api/TwExport.h"

// With no view attached nothing is undone, yet the tile size is still applied.
void Clear(TwClientView* view, int32_t count) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    const int32_t length = v.rec().image->undoLength();
    // -1 takes the whole length, -2 one step less, and another count is capped at the length: with
    // 5 steps, -1 gives 5, -2 gives 4 and 9 gives 5.
    const int32_t n = count == -1 ? length : count == -2 ? length - 1 : count < length ? count : length;
    ImfViewUpdateGuard guard(&v, ImfView::kLevelFull);
    TwClientView* attached = v.attachedView();
    if (attached) attached->rec().image->undo(n);
    v.rec().applyTileDim();
  });
}

// The count goes to the image as given, without the special values or the cap of Clear.
void Redo(TwClientView* view, int32_t count) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    TwClientView* attached = v.attachedView();
    if (attached) attached->rec().image->redo(count);
  });
}

int32_t UndoLength(TwClientView* view) {
  return TwExportOnView(view, int32_t(0), [](TwClientView& v) { return int32_t(v.rec().image->undoLength()); });
}

#include "api/TwClientView.h"

TwClientView::~TwClientView() {
  if (attachedView_ == this) attachedView_ = nullptr;
}

void TwClientView::attach() { attachedView_ = this; }

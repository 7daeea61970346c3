#pragma once
// What the operation exports share: the node over the whole image, named
// and pushed onto a view's image, and the usual way of pushing it. That
// way holds the view's rendering back while the chain changes, brings back
// the operation just undone when it is the same one (with every tile it had
// computed) instead of building a new node, and sets the tile dimension
// afterwards.

#include <cstring>

#include "Igc/IgcRectArea.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfNode.h"
#include "api/TwClientView.h"
#include "api/TwImageRecord.h"

class TwOperation {
 public:
  // The rectangle (0, 0)-(w, h) of the image head's size.
  static IgcRectArea wholeImage(const TwImageRecord& record);
  // Names the node and pushes it onto the record's image, from no view.
  static void install(const TwImageRecord& record, ImfNode* node, const char* name);

  // When the image has undone steps: redoes one and keeps it (true) when
  // the head is now named `name` and is an Op for which same(op) holds;
  // otherwise undoes it again and empties the redo history (false).
  template <class Op, class Same>
  static bool reuse(const TwImageRecord& record, const char* name, Same&& same) {
    ImfImage& image = *record.image;
    if (image.redoCount() <= 0) return false;
    image.redo(1);
    IgcSmartPointer<ImfNode> head = image.head();
    if (head && std::strcmp(head->getName(), name) == 0) {
      const Op* op = dynamic_cast<const Op*>(head.get());
      if (op && same(*op)) return true;
    }
    image.undo(1);
    image.clearRedo(kAllSteps);
    return false;
  }

  // The usual push: under the view's update guard, reuse<Op>(name, same)
  // or else install(build()), then the record's tile dimension.
  template <class Op, class Same, class Build>
  static void push(TwClientView& view, const char* name, Same&& same, Build&& build) {
    ImfViewUpdateGuard guard(&view, ImfView::kLevelFull);
    const TwImageRecord& record = view.rec();
    if (!reuse<Op>(record, name, same)) {
      IgcSmartPointer<ImfNode> node = build();
      install(record, node.get(), name);
    }
    record.applyTileDim();
  }

  static constexpr int kAllSteps = 2147483647;
};

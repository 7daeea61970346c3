#pragma once
// The notice that a file anchor's secondary pyramid file is ready (or that
// none is needed): a done flag, a second flag (false), the anchor and the
// exception that stopped the creation, if any.

#include "Igc/IgcException.h"
#include "Igc/IgcMessage.h"
#include "Igc/IgcRefCount2.h"

class ImfAnchor_File;

class ImfMsg_CreateSecondaryDone : public IgcMessage {
 public:
  // Holds the anchor and the exception (a reference each).
  ImfMsg_CreateSecondaryDone(bool done, ImfAnchor_File* anchor, IgcException* exception = nullptr)
      : done_(done), anchor_(anchor), exception_(exception) {}

  bool done() const noexcept { return done_; }
  bool second() const noexcept { return second_; }
  ImfAnchor_File* anchor() const noexcept { return anchor_.get(); }
  IgcException* exception() const noexcept { return exception_.get(); }

 private:
  bool done_;
  bool second_ = false;
  IgcSmartPointer<ImfAnchor_File> anchor_;
  IgcExceptionPtr exception_;
};

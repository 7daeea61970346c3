#pragma once
// The messages of a save, sent through the sender of the anchor being saved
// into: progress after each written step, and the end, with the exception
// that ended the save or none.

#include "Igc/IgcException.h"
#include "Igc/IgcMessage.h"
#include "Igc/IgcRefCount2.h"

class ImfAnchor_File;

class ImfMsg_SaveProgress : public IgcMessage {
 public:
  ImfMsg_SaveProgress(ImfAnchor_File* anchor, double total, double step, double written);
  ~ImfMsg_SaveProgress() override;

  ImfAnchor_File* anchor() const noexcept { return anchor_.get(); }
  // Pixels of every tile the save writes, of the tiles of this step, and of
  // the tiles written so far (full tile areas).
  double total() const noexcept { return total_; }
  double step() const noexcept { return step_; }
  double written() const noexcept { return written_; }

 private:
  IgcSmartPointer<ImfAnchor_File> anchor_;
  double total_, step_, written_;
};

class ImfMsg_SaveDone : public IgcMessage {
 public:
  ImfMsg_SaveDone(ImfAnchor_File* anchor, IgcException* exception);
  ~ImfMsg_SaveDone() override;

  ImfAnchor_File* anchor() const noexcept { return anchor_.get(); }
  // The exception that ended the save; null when it succeeded.
  IgcException* exception() const noexcept { return exception_.get(); }

 private:
  IgcSmartPointer<ImfAnchor_File> anchor_;
  IgcExceptionPtr exception_;
};

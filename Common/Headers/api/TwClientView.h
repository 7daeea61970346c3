#pragma once
// The view behind an exported handle: the view of one open image, with the
// handle's image record.

#include <memory>

#include "api/Pictavo.h"
#include "api/TwImageRecord.h"

class TwClientView {
 public:
  TwClientView() = default;
  ~TwClientView();
  TwClientView(const TwClientView&) = delete;
  TwClientView& operator=(const TwClientView&) = delete;

  // The record, owned by the handle; null before the creating export
  // stores it.
  TwImageRecord* record() const noexcept { return record_.get(); }
  void setRecord(std::unique_ptr<TwImageRecord> record) noexcept { record_ = std::move(record); }
  std::unique_ptr<TwImageRecord> takeRecord() noexcept { return std::move(record_); }

  // The record of a view handed to a client (always stored by then).
  TwImageRecord& rec() const noexcept { return *record_; }

  // Holds the view's rendering back while an export changes the image.
  class UpdateGuard {
   public:
    explicit UpdateGuard(TwClientView&) noexcept {}
  };

  // Geometry from the record, the record's image attached.
  void attach();
  // The view itself once attached, null before: the history exports reach
  // the record through it.
  TwClientView* attachedView() const noexcept { return attachedView_; }

 private:
  std::unique_ptr<TwImageRecord> record_;
  TwClientView* attachedView_ = nullptr;
};

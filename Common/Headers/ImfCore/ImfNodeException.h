#pragma once
// The failures of file requests that reach a chain whose root has no file.
// Locations name the unit "ImfNode".

#include "Igc/IgcException.h"

// "No file to rename".
class ImfEx_NoFileToRename : public IgcException {
 public:
  explicit ImfEx_NoFileToRename(IgcWhere* where, IgcException* cause = nullptr) noexcept : IgcException(where, cause) {}
  const char* description() const override { return "No file to rename"; }
};

// "No file to attach secondary to".
class ImfEx_NoFileToAttachSecondary : public IgcException {
 public:
  explicit ImfEx_NoFileToAttachSecondary(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause) {}
  const char* description() const override { return "No file to attach secondary to"; }
};

// "No secondary file to cancel".
class ImfEx_NoSecondaryFileToCancel : public IgcException {
 public:
  explicit ImfEx_NoSecondaryFileToCancel(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcException(where, cause) {}
  const char* description() const override { return "No secondary file to cancel"; }
};

#pragma once
// The image-files layer's exceptions. The texts with a placeholder are
// formatted once, when the exception is made.

#include "Igc/IgcException.h"
#include "Igc/IgcRefCount2.h"
#include "IgcIo/IgcFileRaw.h"

class ImfImageState;

class ImfFileException : public IgcFormattedException {
 public:
  explicit ImfFileException(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : IgcFormattedException(where, cause) {}
  ImfFileException(IgcWhere* where, const char* text, IgcException* cause) noexcept
      : IgcFormattedException(where, text, cause) {}
};

// "File %s is empty"
class ImfFileEx_Empty : public ImfFileException {
 public:
  ImfFileEx_Empty(IgcWhere* where, const char* path, IgcException* cause = nullptr) noexcept;
};

// "File %s is not of type: %s" (the path and the format's name)
class ImfFileEx_NotSpecifiedFileType : public ImfFileException {
 public:
  ImfFileEx_NotSpecifiedFileType(IgcWhere* where, const char* path, const char* formatName,
                                 IgcException* cause = nullptr) noexcept;
};

// "File %s is unsupported file format"
class ImfFileEx_UnsupportedFormat : public ImfFileException {
 public:
  ImfFileEx_UnsupportedFormat(IgcWhere* where, const char* path, IgcException* cause = nullptr) noexcept;
};

// "File %s has too large of a tile area of %5.0f pixels"
class ImfFileEx_TileDimTooLarge : public ImfFileException {
 public:
  ImfFileEx_TileDimTooLarge(IgcWhere* where, const char* path, double area, IgcException* cause = nullptr) noexcept;
};

// "Insufficient disk space for file"
class ImfFileEx_InsufficientDisk : public ImfFileException {
 public:
  explicit ImfFileEx_InsufficientDisk(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : ImfFileException(where, "Insufficient disk space for file", cause) {}
};

// "Cannot save: save already in progress"
class ImfEx_SaveInProgress : public ImfFileException {
 public:
  explicit ImfEx_SaveInProgress(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : ImfFileException(where, "Cannot save: save already in progress", cause) {}
};

// "Save failed.", with the state that was being saved.
class ImfEx_SaveFailed : public ImfFileException {
 public:
  ImfEx_SaveFailed(IgcWhere* where, ImfImageState* state, IgcException* cause = nullptr) noexcept;
  ~ImfEx_SaveFailed() override;
  ImfImageState* state() const noexcept;

 private:
  IgcSoftPointer<ImfImageState> state_;
};

// "SaveAs failed.", with the target file and the state that was being saved.
class ImfEx_SaveAsFailed : public ImfFileException {
 public:
  ImfEx_SaveAsFailed(IgcWhere* where, IgcFileRaw* target, ImfImageState* state,
                     IgcException* cause = nullptr) noexcept;
  ~ImfEx_SaveAsFailed() override;
  IgcFileRaw* target() const noexcept;
  ImfImageState* state() const noexcept;

 private:
  IgcSmartPointer<IgcFileRaw> target_;
  IgcSoftPointer<ImfImageState> state_;
};

// "Save cancelled."
class ImfEx_SaveCancelled : public ImfFileException {
 public:
  explicit ImfEx_SaveCancelled(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : ImfFileException(where, "Save cancelled.", cause) {}
};

// "Attempted rename of file while write pending"
class ImfFileEx_RenameWhileWritePending : public ImfFileException {
 public:
  explicit ImfFileEx_RenameWhileWritePending(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : ImfFileException(where, "Attempted rename of file while write pending", cause) {}
};

// "Unsupported file format for secondary file (only tiled TIFF)"
class ImfFileEx_UnsupportedFormatSecondary : public ImfFileException {
 public:
  explicit ImfFileEx_UnsupportedFormatSecondary(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : ImfFileException(where, "Unsupported file format for secondary file (only tiled TIFF)", cause) {}
};

// "Invalid secondary file"
class ImfFileEx_InvalidSecondaryFile : public ImfFileException {
 public:
  explicit ImfFileEx_InvalidSecondaryFile(IgcWhere* where, IgcException* cause = nullptr) noexcept
      : ImfFileException(where, "Invalid secondary file", cause) {}
};

#pragma once
// Failures of the file and I/O layer. Each message is formatted once, at
// construction, from the class's format and its text arguments (a null text
// argument formats as empty). Thrown by pointer: `throw new
// IgcIoEx_ReadFailure(path, IgcHere, cause);`.

#include "Igc/IgcException.h"

// A failure with a formatted message; the base of every IgcIoEx_ class.
class IgcIoException : public IgcFormattedException {
 public:
  // The formatted message (the description).
  const char* message() const { return description(); }

 protected:
  IgcIoException(IgcWhere* where, IgcException* cause) noexcept : IgcFormattedException(where, cause) {}
  // Formats fmt with up to two text arguments.
  void setMessage(const char* fmt, const char* a = nullptr, const char* b = nullptr) noexcept;
};

// Declares a class with one text argument.
#define IGC_IO_EX_1(Name)                                                            \
  class Name : public IgcIoException {                                               \
   public:                                                                           \
    Name(const char* text, IgcWhere* where, IgcException* cause = nullptr) noexcept; \
  }

// Declares a class with a fixed message.
#define IGC_IO_EX_0(Name)                                                   \
  class Name : public IgcIoException {                                      \
   public:                                                                  \
    explicit Name(IgcWhere* where, IgcException* cause = nullptr) noexcept; \
  }

// "File is in use by another object in this application: %s" (file name)
IGC_IO_EX_1(IgcIoEx_WriteAccess_UseConflict_ThisApplication);
// "File already opened for writing by another application: %s" (file name)
IGC_IO_EX_1(IgcIoEx_WriteAccess_UseConflict_OtherApplication);
// "Did not recover read permission on file %s" (file name)
IGC_IO_EX_1(IgcIoEx_WriteAccess_UseConflict_DidNotRecoverReadAccess);
// "Unexpected end of file reading file %s" (path)
IGC_IO_EX_1(IgcIoEx_Unexpected_EndOfFile);
// "Simulated write failure in file %s" (path)
IGC_IO_EX_1(IgcIoEx_SimulatedWriteFailure);
// "Attempt to rename to an incompatible file type: %s" (file name)
IGC_IO_EX_1(IgcIoEx_IncompatibleFileSpecs);
// "Attempt to access a symbolic link which does not resolve to a real file: %s" (path)
IGC_IO_EX_1(IgcIoEx_UnresolvedSymLink);
// "File path is empty"
IGC_IO_EX_0(IgcIoEx_EmptyFilePath);
// "Failure in reading from file %s" (path)
IGC_IO_EX_1(IgcIoEx_ReadFailure);
// "Failure in writing to file %s" (path)
IGC_IO_EX_1(IgcIoEx_WriteFailure);
// "Failure in opening file %s" (path)
IGC_IO_EX_1(IgcIoEx_OpenFailure);
// "Failure in closing file %s" (path)
IGC_IO_EX_1(IgcIoEx_CloseFailure);
// "Failure in deleting file %s" (path)
IGC_IO_EX_1(IgcIoEx_DeleteFailure);
// "Failure in extending file %s" (path)
IGC_IO_EX_1(IgcIoEx_ExtendFailure);
// "Internal Error - Bad Enum Value"
IGC_IO_EX_0(IgcIoEx_BadEnum);
// "Read Only file '%s' was modified while closed due to inactivity in file" (path)
IGC_IO_EX_1(IgcIoEx_ReadFileModifiedWhileClosed);
// "Maximum Open Files Exceeded: '%s' not opened." (path)
IGC_IO_EX_1(IgcIoEx_MaxOpenFilesExceeded);

#undef IGC_IO_EX_0
#undef IGC_IO_EX_1

// "Failure to rename file %s to %s" (old path, new path)
class IgcIoEx_RenameFailure : public IgcIoException {
 public:
  IgcIoEx_RenameFailure(const char* oldPath, const char* newPath, IgcWhere* where,
                        IgcException* cause = nullptr) noexcept;
};

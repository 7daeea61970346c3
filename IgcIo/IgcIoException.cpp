/*
 * Builds the message texts of the I/O exceptions. Two macros generate nearly all the constructors,
 * one for messages with an inserted text and one for fixed messages. Each constructor hands where
 * and cause to the base class first and then sets its message through setMessage.
 */
#include "IgcIo/IgcIoException.h"

// Both arguments are passed on whatever the format uses, so a format with fewer %s leaves the rest
// unread. Null becomes an empty text, because a null pointer for %s is undefined in printf-style
// formatting.
void IgcIoException::setMessage(const char* fmt, const char* a, const char* b) noexcept {
  // The formats are fixed texts of this file with at most two %s.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  format(fmt, a ? a : "", b ? b : "");
#pragma GCC diagnostic pop
}

// Fmt must be a literal with one %s, which receives text.
#define IGC_IO_EX_1(Name, Fmt)                                                                                 \
  Name::Name(const char* text, IgcWhere* where, IgcException* cause) noexcept : IgcIoException(where, cause) { \
    setMessage(Fmt, text);                                                                                     \
  }

// Leaves a and b to the defaults of setMessage, so Fmt must not contain a %s.
#define IGC_IO_EX_0(Name, Fmt) \
  Name::Name(IgcWhere* where, IgcException* cause) noexcept : IgcIoException(where, cause) { setMessage(Fmt); }

// With the text "a.dat" this message ends in "application: a.dat".
IGC_IO_EX_1(IgcIoEx_WriteAccess_UseConflict_ThisApplication, "File is in use by another object in this application: %s")
IGC_IO_EX_1(IgcIoEx_WriteAccess_UseConflict_OtherApplication,
            "File already opened for writing by another application: %s")
IGC_IO_EX_1(IgcIoEx_WriteAccess_UseConflict_DidNotRecoverReadAccess, "Did not recover read permission on file %s")
IGC_IO_EX_1(IgcIoEx_Unexpected_EndOfFile, "Unexpected end of file reading file %s")
IGC_IO_EX_1(IgcIoEx_SimulatedWriteFailure, "Simulated write failure in file %s")
IGC_IO_EX_1(IgcIoEx_IncompatibleFileSpecs, "Attempt to rename to an incompatible file type: %s")
IGC_IO_EX_1(IgcIoEx_UnresolvedSymLink, "Attempt to access a symbolic link which does not resolve to a real file: %s")
IGC_IO_EX_0(IgcIoEx_EmptyFilePath, "File path is empty")
IGC_IO_EX_1(IgcIoEx_ReadFailure, "Failure in reading from file %s")
IGC_IO_EX_1(IgcIoEx_WriteFailure, "Failure in writing to file %s")
IGC_IO_EX_1(IgcIoEx_OpenFailure, "Failure in opening file %s")
IGC_IO_EX_1(IgcIoEx_CloseFailure, "Failure in closing file %s")
IGC_IO_EX_1(IgcIoEx_DeleteFailure, "Failure in deleting file %s")
IGC_IO_EX_1(IgcIoEx_ExtendFailure, "Failure in extending file %s")
IGC_IO_EX_0(IgcIoEx_BadEnum, "Internal Error - Bad Enum Value")
IGC_IO_EX_1(IgcIoEx_ReadFileModifiedWhileClosed,
            "Read Only file '%s' was modified while closed due to inactivity in file")
IGC_IO_EX_1(IgcIoEx_MaxOpenFilesExceeded, "Maximum Open Files Exceeded: '%s' not opened.")

IgcIoEx_RenameFailure::IgcIoEx_RenameFailure(const char* oldPath, const char* newPath, IgcWhere* where,
                                             IgcException* cause) noexcept
    : IgcIoException(where, cause) {
  // The order matters: "a.dat" and "b.dat" give "Failure to rename file a.dat to b.dat".
  setMessage("Failure to rename file %s to %s", oldPath, newPath);
}

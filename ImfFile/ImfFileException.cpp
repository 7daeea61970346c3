/*
 * Builds the exceptions raised for image files and for failed saves. The file errors format their
 * text from the path, while the save errors carry objects that a handler can use afterwards. Each
 * constructor passes an optional earlier exception on to the base as the cause.
 */
#include "ImfFile/ImfFileException.h"

#include "IgcIo/IgcFileRaw.h"
#include "ImfCore/ImfImageState.h"

ImfFileEx_Empty::ImfFileEx_Empty(IgcWhere* where, const char* path, IgcException* cause) noexcept
    : ImfFileException(where, cause) {
  // A null path becomes an empty string, since passing null for %s is undefined.
  format("File %s is empty", path ? path : "");
}

ImfFileEx_NotSpecifiedFileType::ImfFileEx_NotSpecifiedFileType(IgcWhere* where, const char* path,
                                                               const char* formatName, IgcException* cause) noexcept
    : ImfFileException(where, cause) {
  format("File %s is not of type: %s", path ? path : "", formatName ? formatName : "");
}

ImfFileEx_UnsupportedFormat::ImfFileEx_UnsupportedFormat(IgcWhere* where, const char* path,
                                                         IgcException* cause) noexcept
    : ImfFileException(where, cause) {
  format("File %s is unsupported file format", path ? path : "");
}

ImfFileEx_TileDimTooLarge::ImfFileEx_TileDimTooLarge(IgcWhere* where, const char* path, double area,
                                                     IgcException* cause) noexcept
    : ImfFileException(where, cause) {
  // The area is printed without decimals and padded to five places, so 70000.4 reads 70000 and 900
  // gets two leading spaces.
  format("File %s has too large of a tile area of %5.0f pixels", path ? path : "", area);
}

// The state is held by the exception, so it remains available while the stack unwinds to the
// handler.
ImfEx_SaveFailed::ImfEx_SaveFailed(IgcWhere* where, ImfImageState* state, IgcException* cause) noexcept
    : ImfFileException(where, "Save failed.", cause), state_(state) {}
ImfEx_SaveFailed::~ImfEx_SaveFailed() = default;
ImfImageState* ImfEx_SaveFailed::state() const noexcept { return state_.get(); }

ImfEx_SaveAsFailed::ImfEx_SaveAsFailed(IgcWhere* where, IgcFileRaw* target, ImfImageState* state,
                                       IgcException* cause) noexcept
    : ImfFileException(where, "SaveAs failed.", cause), target_(target), state_(state) {}
ImfEx_SaveAsFailed::~ImfEx_SaveAsFailed() = default;
// The pointer is borrowed from the exception; a handler that needs the target for longer must take
// its own reference.
IgcFileRaw* ImfEx_SaveAsFailed::target() const noexcept { return target_.get(); }
ImfImageState* ImfEx_SaveAsFailed::state() const noexcept { return state_.get(); }

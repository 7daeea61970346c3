#pragma once
// Saving an image: in place (the file keeps its path and format) or into a
// file the caller has created. Both return when the save is started; the
// new file's anchor is then the image's head and root, and its sender tells
// the receiver of the progress and of the end (ImfMsg_SaveProgress,
// ImfMsg_SaveDone).

#include "Igc/IgcReceiver.h"
#include "IgcWork/IgcPriRank.h"
#include "ImfCore/ImfImage.h"
#include "ImfFile/ImfAnchor_File.h"
#include "ImfFile/ImfFile.h"

// ImfEx_SaveFailed (the failure its cause, the head state its state) when
// the root is no file anchor ("Cannot save: not a file"), a save of it
// runs, the volume is too small or the new file cannot be made; the image
// and the file at its path are then unchanged.
IgcSmartPointer<ImfAnchor_File> ImfFileSave(ImfImage* image, IgcPriRank priority, IgcReceiver* receiver);
// ImfEx_SaveAsFailed (the target's raw file, the head state) on a failure
// before the start; the image is then unchanged. A target written beside
// the path it is for (under the name asideName reserved for it with "n"
// added, ImfAnchor_File::reserveAside) takes that path in one step when the
// save succeeds and is removed when it fails; previous is a file open at
// that path (read under asideName meanwhile), which then goes.
IgcSmartPointer<ImfAnchor_File> ImfFileSaveAs(ImfFile* target, ImfImage* image, IgcPriRank priority,
                                              IgcReceiver* receiver, const char* finalPath = nullptr,
                                              ImfFile* previous = nullptr, const char* asideName = nullptr);

// Removes what an interrupted in-place save of the file at path left in its
// folder: a second name of that same file ("<path>-<n>d"), a new file
// that was being written ("<path>-<n>dn") and the previous file of a save
// that had finished ("<path>-<n>do"). Names that a save of this process is
// using are left alone. Never throws.
void ImfFileRemoveSaveLeftovers(const char* path) noexcept;
// The second names in use by the running saves of this process. A name is
// held at most once in the life of the process: false when it was before.
bool ImfFileSaveHoldName(const char* aside);
void ImfFileSaveDropName(const char* aside) noexcept;

/*
 * Starts saves of an image, into its own file or another, and clears away files that earlier saves
 * left beside a path. Both save functions take the head state, let ImfAnchor_File start the save,
 * and make the resulting anchor the image's new head; a failure is wrapped in an exception that
 * carries that state. Two sets of names under one lock tell the cleanup which side files belong to
 * a save still in progress.
 */
#include "ImfFile/ImfFileSave.h"

#include <cstdint>
#include <set>
#include <string>

#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "IgcIo/IgcFileOps.h"
#include "ImfFile/ImfFileException.h"

IgcSmartPointer<ImfAnchor_File> ImfFileSave(ImfImage* image, IgcPriRank priority, IgcReceiver* receiver) {
  IgcSmartPointer<ImfImageState> head = image->headState();
  try {
    IgcSmartPointer<ImfNode> root = image->rootNode();
    auto* anchor = dynamic_cast<ImfAnchor_File*>(root.get());
    // Thrown inside the try, so the caller receives it wrapped as ImfEx_SaveFailed.
    if (!anchor) throw new IgcEx_Unsupported(IgcNewWhere("ImfFileSave.cpp", 96), "Cannot save: not a file");
    IgcSmartPointer<ImfAnchor_File> made = anchor->save(head.get(), priority, receiver);
    // Reached only when the save call returned, so a failure there leaves the image's head as it
    // was.
    image->replaceHead(made.get());
    return made;
  } catch (IgcException* e) {
    // Holds the caught exception while the new one is built from it.
    IgcExceptionPtr cause(e);
    throw new ImfEx_SaveFailed(IgcNewWhere("ImfFileSave.cpp", 105), head.get(), e);
  }
}

IgcSmartPointer<ImfAnchor_File> ImfFileSaveAs(ImfFile* target, ImfImage* image, IgcPriRank priority,
                                              IgcReceiver* receiver, const char* finalPath, ImfFile* previous,
                                              const char* asideName) {
  IgcSmartPointer<ImfImageState> head = image->headState();
  try {
    IgcSmartPointer<ImfAnchor_File> made =
        ImfAnchor_File::startSaveInto(target, head.get(), receiver, priority, finalPath, previous, asideName);
    image->replaceHead(made.get());
    return made;
  } catch (IgcException* e) {
    IgcExceptionPtr cause(e);
    IgcSmartPointer<IgcFileRaw> raw = target ? target->rawFile() : IgcSmartPointer<IgcFileRaw>();
    throw new ImfEx_SaveAsFailed(IgcNewWhere("ImfFileSave.cpp", 130), raw.get(), head.get(), e);
  }
}

namespace {

constinit IgcMutex gNamesLock(nullptr);

std::set<std::string>& heldNames() {
  static std::set<std::string>* const names = new std::set<std::string>;  // lives as long as the process
  return *names;
}

// Every name a save of this process reserved: one is never reserved twice,
// so a new save's files never meet what an earlier one's files left open.
std::set<std::string>& usedNames() {
  static std::set<std::string>* const names = new std::set<std::string>;  // lives as long as the process
  return *names;
}

bool isHeld(const std::string& aside) {
  IgcMutexLock hold(gNamesLock);
  return heldNames().count(aside) != 0;
}

// The length of "-<digits>d" at the start of s (0 when it is not one).
size_t asideSuffix(const std::string& s) {
  // "-12d" and "-12dn" both give 4, while "-d" and "-12" give 0; the caller judges what follows.
  if (s.size() < 3 || s[0] != '-') return 0;
  size_t i = 1;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == 1 || i >= s.size() || s[i] != 'd') return 0;
  return i + 1;
}

}  // namespace

// Returns false for a name reserved before, even one already dropped, since dropping erases it
// from the held names alone.
bool ImfFileSaveHoldName(const char* aside) {
  IgcMutexLock hold(gNamesLock);
  if (!usedNames().insert(aside).second) return false;
  heldNames().insert(aside);
  return true;
}

// From here on the cleanup may delete the files under this name.
void ImfFileSaveDropName(const char* aside) noexcept {
  try {
    IgcMutexLock hold(gNamesLock);
    heldNames().erase(aside);
  } catch (...) {
  }
}

void ImfFileRemoveSaveLeftovers(const char* path) noexcept {
  try {
    IgcPathName full;
    full.setFull(path);
    if (full.isEmpty()) return;
    std::uint64_t device = 0, inode = 0;
    const bool exists = IgcFileIdentity(full, &device, &inode);
    const IgcPathName folder = full.parent();
    const std::string base = full.fileName();
    for (const std::string& name : IgcFileFolderNames(folder)) {
      if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
      const std::string rest = name.substr(base.size());
      const size_t n = asideSuffix(rest);
      // For "a.jpg" this accepts "a.jpg-12d", "a.jpg-12dn" and "a.jpg-12do", and passes over
      // "a.jpg-12dx" or "a.jpg-copy".
      if (n == 0 || (n != rest.size() && rest.substr(n) != "n" && rest.substr(n) != "o")) continue;
      IgcPathName leftover;
      leftover.join(folder, name.c_str());
      // Built from the full path and without the final "n" or "o", so one held name protects all
      // three files. Names given to ImfFileSaveHoldName() must have the same form to match.
      const std::string aside = std::string(full.text()) + rest.substr(0, n);
      if (isHeld(aside)) continue;
      // If the path itself does not exist, the plain side name is kept, as there is no file to
      // compare it with.
      if (n == rest.size()) {
        // A second name of the file itself: the file stays under its own.
        if (exists) IgcFileDeleteIfSame(leftover, device, inode);
      } else {
        IgcFileDelete(leftover);
      }
    }
  } catch (IgcException* e) {
    // Cleanup is optional: a folder that can't be listed or a file that can't be deleted must not
    // stop the opening.
    IgcExceptionPtr drop(e);
  } catch (...) {
  }
}

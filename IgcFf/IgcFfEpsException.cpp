/*
 * Builds the message text of the EPS exceptions: each constructor hands where and cause to the
 * base class, then formats one message from its own arguments, with every text argument passed
 * through orEmpty first.
 */
#include "IgcFf/IgcFfEpsException.h"

namespace {
// A null pointer for %s is undefined behaviour, so a null path, reason, feature or plate name is
// printed as empty text.
const char* orEmpty(const char* s) { return s ? s : ""; }
}  // namespace

IgcFfEpsEx_NotEps::IgcFfEpsEx_NotEps(const char* path, IgcWhere* where, IgcException* cause) noexcept
    : IgcFfEpsException(where, cause) {
  format("File %s is not Photoshop EPS format", orEmpty(path));
}

IgcFfEpsEx_FileCorrupt::IgcFfEpsEx_FileCorrupt(const char* path, const char* reason, IgcWhere* where,
                                               IgcException* cause) noexcept
    : IgcFfEpsException(where, cause) {
  format("File %s is corrupt\nReason: %s", orEmpty(path), orEmpty(reason));
}

IgcFfEpsEx_Unsupported::IgcFfEpsEx_Unsupported(const char* path, const char* feature, IgcWhere* where,
                                               IgcException* cause) noexcept
    : IgcFfEpsException(where, cause) {
  format("File %s has unsupported feature\nUnsupported feature: %s", orEmpty(path), orEmpty(feature));
}

IgcFfEpsEx_CantFindSepFile::IgcFfEpsEx_CantFindSepFile(const char* plate, IgcWhere* where,
                                                       IgcException* cause) noexcept
    : IgcFfEpsException(where, cause) {
  format("Can't find separation file %s", orEmpty(plate));
}

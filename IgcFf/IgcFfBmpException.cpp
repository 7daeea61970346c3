/*
 * Builds the message texts of the two bitmap exceptions, putting an empty string in place of a
 * null path or detail.
 */
#include "IgcFf/IgcFfBmpException.h"

IgcFfBmpEx_FileCorrupt::IgcFfBmpEx_FileCorrupt(const char* path, IgcWhere* where, IgcException* cause) noexcept
    : IgcFfBmpException(where, cause) {
  format("File is corrupt: %s", path ? path : "");
}

IgcFfBmpEx_Unsupported::IgcFfBmpEx_Unsupported(const char* detail, IgcWhere* where, IgcException* cause) noexcept
    : IgcFfBmpException(where, cause) {
  format("Unsupported: %s", detail ? detail : "");
}

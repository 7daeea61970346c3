/*
 * Builds the message text of two Photoshop-format exceptions; a null path or detail prints as an
 * empty string.
 */
#include "IgcFf/IgcFfPsdException.h"

IgcFfPsdEx_NotPsd::IgcFfPsdEx_NotPsd(const char* path, IgcWhere* where, IgcException* cause) noexcept
    : IgcFfPsdException(where, cause) {
  format("File is not Photoshop format: %s", path ? path : "");
}

IgcFfPsdEx_Unsupported::IgcFfPsdEx_Unsupported(const char* detail, IgcWhere* where, IgcException* cause) noexcept
    : IgcFfPsdException(where, cause) {
  format("Unsupported: %s", detail ? detail : "");
}

/*
 * Builds the message for an image whose channel count is not the expected one.
 */
#include "ImfOp/ImfOpException.h"

ImfOpEx_IncorrectChannelCount::ImfOpEx_IncorrectChannelCount(IgcWhere* where, int specified, int expected) noexcept
    : ImfOpException(where) {
  format("Incorrect channel count for specified image. Specified: %d Expected: %d.", specified, expected);
}

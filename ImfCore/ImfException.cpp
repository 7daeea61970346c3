/*
 * Describes a failed state by its sequence number, or with the base text if none can be had.
 */
#include "ImfCore/ImfException.h"

const char* ImfEx_StateFailed::description() const {
  const char* t = text_.get("ImfImageState failure: state sequence number is %d", sequenceNumber_);
  return t ? t : IgcException::description();
}

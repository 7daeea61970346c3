/*
 * Builds the text of exceptions about unreadable or unsupported input: each constructor formats a
 * fixed prefix and a detail into a heap buffer that the object owns and frees.
 */
#include "IgcFf/IgcFfLeadException.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

IgcFfLeadException::~IgcFfLeadException() { std::free(message_); }

const char* IgcFfLeadException::description() const { return message_ ? message_ : IgcException::description(); }

void IgcFfLeadException::setMessage(const char* fmt, const char* detail) noexcept {
  if (!detail) detail = "";
  // The 100 spare bytes hold the fixed text and the terminator. If malloc fails, message_ is null
  // and description() gives the base text.
  const std::size_t size = std::strlen(detail) + 100;
  message_ = static_cast<char*>(std::malloc(size));
  if (message_) std::snprintf(message_, size, fmt, detail);
}

IgcFfLeadEx_Lead::IgcFfLeadEx_Lead(const char* detail, IgcWhere* where, IgcException* cause) noexcept
    : IgcFfLeadException(where, cause) {
  setMessage("Leadtools cannot read: %s", detail);
}

IgcFfLeadEx_Unsupported::IgcFfLeadEx_Unsupported(const char* detail, IgcWhere* where, IgcException* cause) noexcept
    : IgcFfLeadException(where, cause) {
  setMessage("Not supported: %s", detail);
}

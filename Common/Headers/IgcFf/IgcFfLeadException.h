#pragma once
// The errors of the writer over the outside multi-format library. Each owns
// its message: the class's format with the thrower's detail. Thrown by
// pointer:
//   throw new IgcFfLeadEx_Lead("DLL cannot be found", IgcNewWhere("IgcFfLead", 157));
#include "Igc/IgcException.h"

class IgcFfLeadException : public IgcException {
 public:
  ~IgcFfLeadException() override;
  const char* description() const override;

 protected:
  IgcFfLeadException(IgcWhere* where, IgcException* cause) noexcept : IgcException(where, cause) {}
  // The message: fmt (one %s) with the detail, in a buffer of the detail's
  // length plus 100 bytes.
  void setMessage(const char* fmt, const char* detail) noexcept;

 private:
  char* message_ = nullptr;
};

// "Leadtools cannot read: %s"
class IgcFfLeadEx_Lead : public IgcFfLeadException {
 public:
  IgcFfLeadEx_Lead(const char* detail, IgcWhere* where, IgcException* cause = nullptr) noexcept;
};

// "Not supported: %s"
class IgcFfLeadEx_Unsupported : public IgcFfLeadException {
 public:
  IgcFfLeadEx_Unsupported(const char* detail, IgcWhere* where, IgcException* cause = nullptr) noexcept;
};

#pragma once
// The diagnostic dump interface and the prefix every dump line starts with.

#include <ostream>

struct IgcDumpContext {
  const char* label = nullptr;
  int indent = 0;
  const char* label2 = nullptr;

  IgcDumpContext deeper() const noexcept { return IgcDumpContext{label, indent + 1, label2}; }
};

class IgcDumpable {
 public:
  virtual ~IgcDumpable() = default;
  virtual void dump(std::ostream& os, int detail, IgcDumpContext context) const = 0;
};

// label ": ", four blanks per indent level, label2 ": ".
void IgcDumpPrefix(std::ostream& os, const IgcDumpContext& context);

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

// One dump line: the prefix, the value, a newline and a flush.
void IgcDumpChar(std::ostream& os, IgcDumpContext context, char value);
void IgcDumpInt(std::ostream& os, IgcDumpContext context, int value);
void IgcDumpDouble(std::ostream& os, IgcDumpContext context, double value);

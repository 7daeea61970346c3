#include "Igc/IgcDumpable.h"

void IgcDumpPrefix(std::ostream& os, const IgcDumpContext& context) {
  if (context.label) os << context.label << ": ";
  for (int i = 0; i < context.indent; ++i) os << "    ";
  if (context.label2) os << context.label2 << ": ";
}

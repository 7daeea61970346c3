/*
 * Writes dump lines that start with a common prefix: the first label, then four spaces for each
 * indent level, then the second label, with absent labels left out.
 */
#include "Igc/IgcDumpable.h"

void IgcDumpPrefix(std::ostream& os, const IgcDumpContext& context) {
  if (context.label) os << context.label << ": ";
  for (int i = 0; i < context.indent; ++i) os << "    ";
  if (context.label2) os << context.label2 << ": ";
}

void IgcDumpChar(std::ostream& os, IgcDumpContext context, char value) {
  IgcDumpPrefix(os, context);
  os << value << std::endl;
}

void IgcDumpInt(std::ostream& os, IgcDumpContext context, int value) {
  IgcDumpPrefix(os, context);
  os << value << std::endl;
}

void IgcDumpDouble(std::ostream& os, IgcDumpContext context, double value) {
  IgcDumpPrefix(os, context);
  os << value << std::endl;
}

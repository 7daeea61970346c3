/*
 * Writes the dump prefix, then the exponent and value, flushed.
 */
#include "Igc/IgcPow2.h"

void IgcPow2Dump(std::ostream& os, IgcDumpContext context, const IgcPow2& value) {
  IgcDumpPrefix(os, context);
  os << "Exponent: " << value.exponent() << " Value: " << value.value() << std::endl;
}

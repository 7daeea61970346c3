/*
 * Holds up to four 256-entry channel tables in a node that can be cloned and written out as text.
 */
#include "ImfOp/ImfOp_RemapChannels.h"

#include <sstream>
#include <string>

#include "Igc/IgcStorable.h"

ImfOp_RemapChannels::ImfOp_RemapChannels(const IgcRectArea& area, const uint8_t* t0, const uint8_t* t1,
                                         const uint8_t* t2, const uint8_t* t3) noexcept
    : tables(t0, t1, t2, t3) {
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_RemapChannels::clone() const {
  const int n = tables.channelCount;
  // Tables beyond the channel count are passed as null rather than read.
  IgcSmartPointer<ImfNode> c(new ImfOp_RemapChannels(area(), tables.table[0], n > 1 ? tables.table[1] : nullptr,
                                                     n > 2 ? tables.table[2] : nullptr,
                                                     n > 3 ? tables.table[3] : nullptr));
  return c;
}

void ImfOp_RemapChannels::store(IgcStorableWriter& out) const {
  std::ostringstream os;
  os << "ImfOp_RemapChannels " << objectId() << "\n" << area() << "\n" << tables.channelCount << "\n";
  int k = 0;
  for (int c = 0; c < tables.channelCount; ++c)
    for (int v = 0; v < 256; ++v) {
      os << int(tables.table[c][v]) << " ";
      // k runs on across channels, but 256 is a multiple of 16, so each channel starts on a new
      // line and fills 16.
      if (++k % 16 == 0) os << "\n";
    }
  // The text carries its own newlines, so it is split again to give writeLine one line per call.
  const std::string text = os.str();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out.writeLine(line.c_str());
}

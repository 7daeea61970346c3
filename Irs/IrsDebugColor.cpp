/*
 * Keeps named debug colours in one linked list sorted by name, and reports those that are hard to
 * tell apart. Each colour links itself in when constructed and out when destroyed, so the list
 * holds no dead entries. The list head is created on first use, which lets colours be static
 * objects in different source files.
 */
#include "Irs/IrsDebugColor.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Igc/IgcCoutLock.h"
#include "Igc/IgcString.h"

bool IrsDebugColorCmp::operator()(const IrsDebugColor& a, const IrsDebugColor& b) const noexcept {
  return std::strcmp(a.name(), b.name()) < 0;
}

IrsDebugColor::Registry& IrsDebugColor::registry() {
  static Registry root;
  return root;
}

IrsDebugColor::IrsDebugColor(const char* name, uint8_t r, uint8_t g, uint8_t b)
    : IrsPixelValue(IrsPixelType(Irs::RGB), r, g, b, 0, 0), name_(IgcStrDup(name)), r_(r), g_(g), b_(b) {
  Registry& root = registry();
  root.linkAfter(this);
  const IrsDebugColorCmp less;
  // Move on past every colour whose name sorts before this one's.
  while (!next()->isRoot() && less(*next()->object(), *this)) {
    // The neighbour is fetched before unlinking, while next() still leads to it. Adding "green" to
    // "blue", "red" steps past "blue" and stops before "red".
    Node* after = next();
    unlink();
    after->linkAfter(this);
  }
}

IrsDebugColor::~IrsDebugColor() {
  unlink();
  delete[] name_;
}

bool IrsDebugColor::checkUnique() const {
  IgcCoutLock hold;
  std::ostream& os = std::cout;
  const std::string rule(74, '#');
  for (const IrsDebugColor& other : registry()) {
    if (&other == this) continue;
    // Green weighs most and blue least: (255,0,0) against (250,2,1) gives 1 + 8 + 10 = 19, which
    // is reported.
    const int distance = std::abs(int(other.b_) - int(b_)) + 4 * std::abs(int(other.g_) - int(g_)) +
                         2 * std::abs(int(other.r_) - int(r_));
    if (distance < 40) {
      os << rule << std::endl;
      os << "The debug color '" << name_ << "' (" << int(r_) << "," << int(g_) << "," << int(b_)
         << ") is too similar to the debug color '" << other.name_ << "' (" << int(other.r_) << "," << int(other.g_)
         << "," << int(other.b_) << ")" << std::endl;
      os << "Please change the color and try again" << std::endl;
      os << rule << std::endl;
    }
    if (std::strcmp(other.name_, name_) == 0)
      os << "There are two debug colors with the name '" << name_ << "'" << std::endl;
  }
  return true;
}

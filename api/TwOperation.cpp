/*
 * Gives operations the whole image's area, and names their node before pushing it.
 */
#include "api/TwOperation.h"

IgcRectArea TwOperation::wholeImage(const TwImageRecord& record) {
  return IgcRectArea(IgcRect(record.image->headProps()->dim()));
}

void TwOperation::install(const TwImageRecord& record, ImfNode* node, const char* name) {
  node->setName(name);
  record.image->push(node, 0);
}

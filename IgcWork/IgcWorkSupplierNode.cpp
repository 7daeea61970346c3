/*
 * An edge to a supplier that holds a full reference if it can get one, else a soft one, and gives
 * back the same kind when destroyed.
 */
#include "IgcWork/IgcWorkSupplierNode.h"

#include "IgcWork/IgcWork__.h"

IgcWorkSupplierNode::IgcWorkSupplierNode(IgcWork__* supplier, int32_t weight) noexcept
    : supplier_(supplier), weight_(weight), strong_(false) {
  if (!supplier) return;
  strong_ = supplier->adoptOrAddRef();
  if (!strong_) supplier->addSoftRef();  // dying: keep its memory for the messages still to post
}

IgcWorkSupplierNode::~IgcWorkSupplierNode() {
  if (IgcWork__* s = supplier_) {
    supplier_ = nullptr;
    if (strong_)
      s->release();
    else
      s->releaseSoftRef();
  }
}

#pragma once
// The conversion the transforms hand their results through: dst receives
// src converted into dst's pixel type (mode 1), over the intersection.

#include "Irs/IrsRas.h"

void IrsConvertInto(IrsRas& dst, const IrsRasConst& src);

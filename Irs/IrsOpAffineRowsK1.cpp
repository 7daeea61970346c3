/*
 * Explicitly instantiates IrsAffineRunRows for K = 1 in this translation unit.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRows<1>(const IrsAffineRowJob&);

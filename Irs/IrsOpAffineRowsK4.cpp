/*
 * Explicitly instantiates IrsAffineRunRows for K = 4 in this translation unit.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRows<4>(const IrsAffineRowJob&);

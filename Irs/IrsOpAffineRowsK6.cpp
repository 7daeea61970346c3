/*
 * Explicitly instantiates IrsAffineRunRows for K = 6 in this translation unit.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRows<6>(const IrsAffineRowJob&);

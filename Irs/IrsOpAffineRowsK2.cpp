/*
 * Explicitly instantiates the K = 2 row runners: the general one, then those IRS_AFFINE_ROWS_MAPS
 * lists per map.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRows<2>(const IrsAffineRowJob&);

// The expansion already ends in a semicolon, so the use of the list below needs none.
#define IRS_AFFINE_ROWS_DEFINE(K, M) template void IrsAffineRunRowsMap<K, M>(const IrsAffineRowJob&);
IRS_AFFINE_ROWS_MAPS(IRS_AFFINE_ROWS_DEFINE, 2)

#pragma once
// The processor feature the matte kernel rows pick their build by.

// Whether the processor runs AVX2 (decided once; any thread may ask).
bool IrsMatteHasAvx2() noexcept;

#pragma once
// CRC-16/ARC: the reflected polynomial 0xA001, table driven.

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The 256-entry table (entry 1 is 0xC0C1).
const std::uint16_t* IgcCrc16Table() noexcept;

// Folds length bytes into crc: crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF].
std::uint16_t IgcCrc16Update(const void* data, std::size_t length, std::uint16_t crc) noexcept;

// Reads and drops skip bytes of the stream, then folds the bytes up to offset
// end (exclusive, counted from where the stream was) into a CRC starting at
// 0, stopping early at the end of the stream. 0 when the stream ends while
// skipping.
std::uint16_t IgcCrc16File(std::FILE* stream, long skip, long end) noexcept;

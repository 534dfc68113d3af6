// The MPEG variable-length code tables, the scan orders and the non-linear quantiser scale. Each
// code table is looked up by the 32-bit peek at BP and answers an entry of two values and the code
// length; a length of 0 marks a code the table does not hold.
#pragma once

#include <cstdint>

struct IpuVlcEntry
{
	int16_t a; // the table's first value (run, increment - 1, modes, pattern, size, magnitude - 1)
	int16_t b; // the second value (level for coefficient codes)
	uint8_t len; // code length in bits; 0 for no code
};

namespace IpuTables
{
	static constexpr int16_t DCT_END_OF_BLOCK = 64;
	static constexpr int16_t DCT_ESCAPE = 65;

	enum class DctTable
	{
		Zero, // B-14
		ZeroFirst, // B-14 with "1 s" as run 0 level 1 (the first coefficient of a non-intra block)
		One, // B-15
	};

	// Coefficient code; invalid below 0x00100000.
	IpuVlcEntry Dct(DctTable table, uint32_t peek);
	// macroblock_address_increment for a peek at or above 0x03000000: (increment - 1, length).
	IpuVlcEntry AddressIncrement(uint32_t peek);
	// macroblock_type for picture coding type 1 (I), 2 (P) or 3 (B): (modes, length).
	IpuVlcEntry MacroblockType(uint32_t codingType, uint32_t peek);
	// coded_block_pattern: (pattern, length).
	IpuVlcEntry CodedBlockPattern(uint32_t peek);
	// motion_code without its sign bit for a peek below 0x80000000: (magnitude - 1, length).
	IpuVlcEntry MotionCode(uint32_t peek);
	// dct_dc_size for luma (component 0) or chroma: (size, length).
	IpuVlcEntry DcSize(uint32_t component, uint32_t peek);

	// The zig-zag (alternate 0) or alternate scan, each position mapped into the transform's
	// storage order.
	const uint8_t* StorageScan(uint32_t alternate);
	// The same scan in natural positions (row * 8 + column).
	const uint8_t* NaturalScan(uint32_t alternate);
	// Quantiser scale for a code under the non-linear scale type.
	extern const uint8_t nonLinearQuantizerScale[32];
} // namespace IpuTables

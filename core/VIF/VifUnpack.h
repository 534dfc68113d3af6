// The unpack engine behind UNPACK: decodes the command, sizes its input, gathers input that
// arrives over several transfers and writes vectors into VU data memory under CYCLE, MODE and MASK.
#pragma once

#include <array>
#include <cstdint>

struct VifUnpackContext
{
	// The largest UNPACK's input (256 vectors of 16 bytes) with room after it: the unpack code reads
	// up to one element past an UNPACK's input (V3 w and filling writes).
	static constexpr uint32_t PARTIAL_SIZE = 4096;
	static constexpr uint32_t PAD = 32;

	alignas(16) uint8_t partial[PARTIAL_SIZE + PAD];
	uint32_t partialBytes;
	uint32_t index; // VIF 0 or 1
};

extern VifUnpackContext vifUnpackContext[2];

// Input bytes per vector, by format number (vn * 4 + vl); 0 for the invalid formats 3, 7 and 11.
extern const uint8_t vifUnpackElementSize[16];

// Writes one vector: (destination quadword, source element).
using VifFieldUnpack = void (*)(uint32_t* dest, const uint8_t* src);
// Indexed by VIF * 256 + MODE * 64 + USN * 32 + m * 16 + format.
extern const std::array<VifFieldUnpack, 512> vifFieldUnpackTable;

// The set-up step on the UNPACK command word.
void vif0BeginUnpack();
void vif1BeginUnpack();
// The data step: returns the words consumed.
uint32_t vif0FeedUnpack(const uint32_t* data);
uint32_t vif1FeedUnpack(const uint32_t* data);

// Writes the whole UNPACK vector by vector, wrapping within VU data memory. MODE 0 goes through the
// generated functions when vifUnpackSSE_Init has made them, the other modes (and MODE 0 without
// them) through the field functions.
void vifInterpretUnpack(uint32_t index, const uint8_t* data, uint32_t mode, bool filling);

void vifUnpackContextReset(uint32_t index);

// A generated per-vector function (core/x86/): (destination quadword, source element), Windows x64
// calling convention.
using VifGeneratedUnpack = void(__attribute__((ms_abi)) *)(uint32_t* dest, const uint8_t* src);
// Per VIF, indexed by USN * 128 + m * 64 + format * 4 + min(cycle, 3). The unmasked entries are the
// same for both VIFs; the masked ones read their own VIF's write-mask tables. Null for the invalid
// formats, and everywhere until the functions are generated.
extern VifGeneratedUnpack vifGeneratedUnpacks[2][256];

// What a masked generated function combines, per cycle row and field: result = (data & keep) |
// (old & oldKeep) | fill. Rebuilt from MASK, ROW and COL before every masked MODE 0 unpack of the
// loops. One set per VIF, so that the two VIFs' loops never share them.
struct VifWriteMaskTables
{
	alignas(16) uint32_t keep[4][4];
	uint32_t oldKeep[4][4];
	uint32_t fill[4][4];
};
static_assert(sizeof(VifWriteMaskTables) == 192);
alignas(16) extern VifWriteMaskTables vifWriteMaskTables[2];

// The unpack recompiler lives above this library (core/x86/) and installs itself here. Without it
// every complete UNPACK runs through vifInterpretUnpack.
struct VifUnpackRecompiler
{
	// Writes one complete UNPACK from `data` (the VIF's state and registers describe it).
	void (*unpack)(uint32_t index, const uint8_t* data, bool filling) = nullptr;
	// Drops every compiled block of the VIF; called by vifUnpackContextReset.
	void (*reset)(uint32_t index) = nullptr;
};
void vifSetUnpackRecompiler(const VifUnpackRecompiler& recompiler);

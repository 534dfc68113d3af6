// Register-usage analysis: what one micro instruction word occupies, writes and reads, as the
// pipeline model and the pair rules of the interpreter step need it. The analysis reads only the
// word; the same word always gives the same record, on either unit.
#pragma once

#include <cstdint>

enum class VUPipeKind : uint8_t
{
	None = 0,
	FMAC = 1,
	FDIV = 2,
	EFU = 3,
	IALU = 4,
	Branch = 5,
	XGKick = 6,
};

// Bits of viWriteMask / viReadMask beyond VI0-VI15.
namespace VUUsageBit
{
	static constexpr uint32_t Status = 1u << 16;
	static constexpr uint32_t Mac = 1u << 17;
	static constexpr uint32_t Clip = 1u << 18;
	static constexpr uint32_t Acc = 1u << 19;
	static constexpr uint32_t R = 1u << 20;
	static constexpr uint32_t I = 1u << 21;
	static constexpr uint32_t Q = 1u << 22;
	static constexpr uint32_t P = 1u << 23;
} // namespace VUUsageBit

struct VURegUsage
{
	VUPipeKind pipe;
	uint8_t vfDest; // 0: no VF written (or VF0)
	uint8_t vfDestMask; // x 8, y 4, z 2, w 1
	uint8_t vfSrcAMask;
	uint8_t vfSrcBMask;
	uint8_t vfSrcA; // 0: none (or VF0)
	uint8_t vfSrcB;
	uint32_t viWriteMask;
	uint32_t viReadMask;
	uint32_t latency; // divider, EFU or integer-ALU cycles
	// The instruction produces an arithmetic result with its MAC flag and status summary (the
	// FMAC arithmetic of the upper word; not MAX, MINI, ITOF, FTOI, ABS, CLIP or NOP).
	bool flagResult;
};

// Fills the record for an upper word. Every field is written.
void vuAnalyzeUpper(uint32_t code, VURegUsage* usage);
// Fills the record for a lower word. `latency` is written only by the rows that have one (the
// caller clears it first); every other field is written.
void vuAnalyzeLower(uint32_t code, VURegUsage* usage);

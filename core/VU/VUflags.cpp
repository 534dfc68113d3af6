// The vector units' operand rule, result check, flag clear and status summary.

#include "core/VU/VUflags.h"

#include "core/Config.h"

#include <bit>

namespace
{
	// Applies the units' number rules to bit patterns around the host's float arithmetic.
	// vuOperand prepares inputs, vuMacResult or vuMacClear updates one component's bits in
	// vu.macFlag, and vuStatusFromMac folds all four components together, so it must run after the
	// last of them.
	constexpr uint32_t EXPONENT_MASK = 0x7F800000;
	constexpr uint32_t SIGN_BIT = 0x80000000;
	constexpr uint32_t MAX_FINITE = 0x7F7FFFFF;

	bool ClampsResults(const VURegisters& vu)
	{
		const auto& rec = EmuConfig.Cpu.Recompiler;
		return vu.IsVU1() ? rec.vu1Overflow : rec.vu0Overflow;
	}
} // namespace

float vuAsFloat(uint32_t bits)
{
	return std::bit_cast<float>(bits);
}

uint32_t vuAsBits(float value)
{
	return std::bit_cast<uint32_t>(value);
}

uint32_t vuOperand(uint32_t value)
{
	const uint32_t exponent = value & EXPONENT_MASK;
	if (exponent == 0)
		return value & SIGN_BIT;
	if (exponent == EXPONENT_MASK && EmuConfig.Cpu.Recompiler.vu0Overflow)
		return (value & SIGN_BIT) | MAX_FINITE;
	return value;
}

template <int c>
uint32_t vuMacResult(VURegisters& vu, uint32_t value)
{
	// For y (c = 1) the bits are Z 0x4, S 0x40, U 0x400 and O 0x4000.
	constexpr uint32_t bit = 1u << (3 - c);
	constexpr uint32_t Z = bit, S = bit << 4, U = bit << 8, O = bit << 12;

	// Only this component's bits are cleared, so calls for the others add up in the same word.
	uint32_t mac = vu.macFlag & ~(Z | S | U | O);
	if (value & SIGN_BIT)
		mac |= S;

	uint32_t result = value;
	// Compared in the host, so a denormal counts as zero while denormals-are-zero is on.
	if (vuAsFloat(value) == 0.0f)
		mac |= Z;
	else if ((value & EXPONENT_MASK) == EXPONENT_MASK)
	{
		// NaNs land here as well as infinities, and the flag is set even when the result is not
		// clamped.
		mac |= O;
		if (ClampsResults(vu))
			result = (value & SIGN_BIT) | MAX_FINITE;
	}
	else if ((value & EXPONENT_MASK) == 0)
	{
		// A denormal is stored as zero, so it raises Z beside U; 0x80000001 becomes 0x80000000 and
		// keeps S.
		mac |= U | Z;
		result = value & SIGN_BIT;
	}
	vu.macFlag = mac;
	return result;
}

// The template's body is visible only here, so other files link against these four instances.
template uint32_t vuMacResult<VU_X>(VURegisters&, uint32_t);
template uint32_t vuMacResult<VU_Y>(VURegisters&, uint32_t);
template uint32_t vuMacResult<VU_Z>(VURegisters&, uint32_t);
template uint32_t vuMacResult<VU_W>(VURegisters&, uint32_t);

uint32_t vuMacResult(VURegisters& vu, int component, uint32_t value)
{
	switch (component & 3)
	{
		case VU_X: return vuMacResult<VU_X>(vu, value);
		case VU_Y: return vuMacResult<VU_Y>(vu, value);
		case VU_Z: return vuMacResult<VU_Z>(vu, value);
		default: return vuMacResult<VU_W>(vu, value);
	}
}

void vuMacClear(VURegisters& vu, int component)
{
	const uint32_t bit = 1u << (3 - (component & 3));
	vu.macFlag &= ~(bit | (bit << 4) | (bit << 8) | (bit << 12));
}

void vuStatusFromMac(VURegisters& vu)
{
	const uint32_t mac = vu.macFlag;
	uint32_t status = 0;
	if (mac & 0x000F)
		status |= 1;
	if (mac & 0x00F0)
		status |= 2;
	if (mac & 0x0F00)
		status |= 4;
	if (mac & 0xF000)
		status |= 8;
	// A macFlag of 0x0082 (sign of x, zero of z) gives 3.
	vu.statusFlag = status;
}

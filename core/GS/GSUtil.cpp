/*
 * Turns GS register codes into names and answers questions about pixel storage modes and the
 * automatic renderer. Most names come from small tables behind one shared bounds check. The format
 * relations are 64 x 64 bit matrices built at compile time, with one format as the row and the
 * other as the bit, and the queries mask format codes to six bits before the lookup. The renderer
 * choice is the only mutable state: the first call asks the installed back end, and the answer is
 * kept.
 */
#include "core/GS/GSUtil.h"

#include "core/GS/GSBackEnd.h"
#include "core/GS/GSRegs.h"

#include <array>

namespace
{
	template <size_t N>
	const char* NameOf(const char* const (&names)[N], uint32_t index)
	{
		return (index < N) ? names[index] : "";
	}

	using RelationTable = std::array<std::array<uint32_t, 2>, 64>;

	constexpr void SetBit(RelationTable& table, uint32_t row, uint32_t bit)
	{
		// Row and bit must both be below 64; bit 36, for example, is bit 4 of word 1.
		table[row][bit >> 5] |= 1u << (bit & 31);
	}

	// Formats that store the same bits in the same places.
	constexpr RelationTable MakeCompatibleBits()
	{
		RelationTable t{};
		for (uint32_t i = 0; i < 64; i++)
			SetBit(t, i, i);
		constexpr uint32_t pairs[][2] = {{PSMCT32, PSMCT24}, {PSMCT16, PSMCT16S}, {PSMZ32, PSMZ24}, {PSMZ16, PSMZ16S}};
		for (const auto& p : pairs)
		{
			SetBit(t, p[0], p[1]);
			SetBit(t, p[1], p[0]);
		}
		return t;
	}

	// Formats that place pixels at the same addresses.
	constexpr RelationTable MakeSameSwizzleBits()
	{
		RelationTable t{};
		for (uint32_t i = 0; i < 64; i++)
			SetBit(t, i, i);
		for (uint32_t other : {PSMCT24, PSMT8H, PSMT4HL, PSMT4HH})
			SetBit(t, PSMCT32, other);
		// The relation is symmetric but not transitive: PSMCT24 and PSMT8H each match PSMCT32, yet
		// not each other.
		for (uint32_t row : {PSMCT24, PSMT8H, PSMT4HL, PSMT4HH})
			SetBit(t, row, PSMCT32);
		SetBit(t, PSMZ32, PSMZ24);
		SetBit(t, PSMZ24, PSMZ32);
		return t;
	}

	// Destination formats (rows) and source formats (bits) that touch disjoint bits of each word.
	constexpr RelationTable MakeNotSharedBits()
	{
		// The table records the negative, so a pair that is not listed, including a format with
		// itself or an undefined code, counts as sharing bits. PSMT8H and PSMT4HL are not listed
		// as a pair because both use the top byte of the word.
		RelationTable t{};
		for (uint32_t row : {PSMCT24, PSMZ24})
		{
			for (uint32_t bit : {PSMT8H, PSMT4HL, PSMT4HH})
				SetBit(t, row, bit);
		}
		for (uint32_t bit : {PSMCT24, PSMZ24})
			SetBit(t, PSMT8H, bit);
		for (uint32_t bit : {PSMCT24, PSMT4HH, PSMZ24})
			SetBit(t, PSMT4HL, bit);
		for (uint32_t bit : {PSMCT24, PSMT4HL, PSMZ24})
			SetBit(t, PSMT4HH, bit);
		return t;
	}

	constexpr RelationTable s_compatibleBits = MakeCompatibleBits();
	constexpr RelationTable s_sameSwizzleBits = MakeSameSwizzleBits();
	constexpr RelationTable s_notSharedBits = MakeNotSharedBits();

	constexpr bool TestBit(const uint32_t* row, uint32_t bit)
	{
		return (row[(bit >> 5) & 1] >> (bit & 31)) & 1;
	}

	// Bit n stands for format code n. The highest set bit is 58, which matches the limit of 59 in
	// IsKnownPSM.
	constexpr uint64_t KNOWN_PSM_MASK = 0x4071010081C0407ull;

	// Whether the host has a Vulkan device the Vulkan back end can use (a software driver counts);
	// the back ends answer it (none installed: no device).
	bool HasVulkanDevice()
	{
		GSBackEnd* back_end = GSGetBackEnd();
		return back_end && back_end->HasVulkanDevice();
	}

	// Whether an OpenGL display can be initialised for the OpenGL back end; likewise.
	bool HasOpenGLDevice()
	{
		GSBackEnd* back_end = GSGetBackEnd();
		return back_end && back_end->HasOpenGLDevice();
	}

	// A separate flag is needed because Auto is also a valid result of the choice and so cannot
	// mean that none was made yet.
	bool s_preferredRendererChosen = false;
	GSRendererType s_preferredRenderer = GSRendererType::Auto;
} // namespace

const char* GSUtil::GetATSTName(uint32_t atst)
{
	// The position in each of these lists is the field's encoding, so the order must not change: 3
	// gives LEQUAL.
	static constexpr const char* names[] = {"NEVER", "ALWAYS", "LESS", "LEQUAL", "EQUAL", "GEQUAL", "GREATER", "NOTEQUAL"};
	return NameOf(names, atst);
}

const char* GSUtil::GetAFAILName(uint32_t afail)
{
	static constexpr const char* names[] = {"KEEP", "FB_ONLY", "ZB_ONLY", "RGB_ONLY"};
	return NameOf(names, afail);
}

const char* GSUtil::GetWMName(uint32_t wm)
{
	static constexpr const char* names[] = {"REPEAT", "CLAMP", "REGION_CLAMP", "REGION_REPEAT"};
	return NameOf(names, wm);
}

const char* GSUtil::GetZTSTName(uint32_t ztst)
{
	// The depth test has its own encoding: 2 is GEQUAL here but LESS in the alpha test.
	static constexpr const char* names[] = {"NEVER", "ALWAYS", "GEQUAL", "GREATER"};
	return NameOf(names, ztst);
}

const char* GSUtil::GetPrimName(uint32_t prim)
{
	static constexpr const char* names[] = {
		"POINT", "LINE", "LINESTRIP", "TRIANGLE", "TRIANGLESTRIP", "TRIANGLEFAN", "SPRITE", "INVALID"};
	return NameOf(names, prim);
}

const char* GSUtil::GetPrimClassName(uint32_t primclass)
{
	static constexpr const char* names[] = {"POINT", "LINE", "TRIANGLE", "SPRITE", "INVALID"};
	return NameOf(names, primclass);
}

const char* GSUtil::GetMMAGName(uint32_t mmag)
{
	static constexpr const char* names[] = {"NEAREST", "LINEAR"};
	return NameOf(names, mmag);
}

const char* GSUtil::GetMMINName(uint32_t mmin)
{
	static constexpr const char* names[] = {"NEAREST", "LINEAR", "NEAREST_MIPMAP_NEAREST", "NEAREST_MIPMAP_LINEAR",
		"LINEAR_MIPMAP_NEAREST", "LINEAR_MIPMAP_LINEAR"};
	return NameOf(names, mmin);
}

const char* GSUtil::GetLCMName(uint32_t lcm)
{
	static constexpr const char* names[] = {"Formula", "K"};
	return NameOf(names, lcm);
}

const char* GSUtil::GetSCANMSKName(uint32_t scanmsk)
{
	static constexpr const char* names[] = {"Normal", "Reserved", "Even prohibited", "Odd prohibited"};
	return NameOf(names, scanmsk);
}

const char* GSUtil::GetDATMName(uint32_t datm)
{
	static constexpr const char* names[] = {"0 pass", "1 pass"};
	return NameOf(names, datm);
}

const char* GSUtil::GetTFXName(uint32_t tfx)
{
	static constexpr const char* names[] = {"MODULATE", "DECAL", "HIGHLIGHT", "HIGHLIGHT2"};
	return NameOf(names, tfx);
}

const char* GSUtil::GetTCCName(uint32_t tcc)
{
	static constexpr const char* names[] = {"RGB", "RGBA"};
	return NameOf(names, tcc);
}

const char* GSUtil::GetACName(uint32_t ac)
{
	static constexpr const char* names[] = {"PRMODE", "PRIM"};
	return NameOf(names, ac);
}

const char* GSUtil::GetPerfMonCounterName(uint32_t counter, bool hardware)
{
	// The two lists agree up to index 5 and part at 6, TextureCopies against Fillrate, so the flag
	// must match the renderer the counter belongs to. The empty entries at the end read the same
	// as an index out of range.
	static constexpr const char* hw[] = {"Prim", "Draw", "DrawCalls", "Readbacks", "Swizzle", "Unswizzle",
		"TextureCopies", "TextureUploads", "Barriers", "RenderPasses", "", "", ""};
	static constexpr const char* sw[] = {
		"Prim", "Draw", "DrawCalls", "Readbacks", "Swizzle", "Unswizzle", "Fillrate", "SyncPoint"};
	return hardware ? NameOf(hw, counter) : NameOf(sw, counter);
}

const char* GSUtil::GetPSMName(uint32_t psm)
{
	// The code is not masked here, unlike in the relation queries, so a value above 63 ends in
	// BAD_PSM instead of wrapping to a defined format.
	switch (psm)
	{
		case PSMCT32: return "C_32";
		case PSMCT24: return "C_24";
		case PSMCT16: return "C_16";
		case PSMCT16S: return "C_16S";
		case PSGPU24: return "PS24";
		case PSMT8: return "P_8";
		case PSMT4: return "P_4";
		case PSMT8H: return "P_8H";
		case PSMT4HL: return "P_4HL";
		case PSMT4HH: return "P_4HH";
		case PSMZ32: return "Z_32";
		case PSMZ24: return "Z_24";
		case PSMZ16: return "Z_16";
		case PSMZ16S: return "Z_16S";
		default: return "BAD_PSM";
	}
}

const uint32_t* GSUtil::HasSharedBitsPtr(uint32_t dpsm)
{
	return s_notSharedBits[dpsm & 63].data();
}

bool GSUtil::HasSharedBits(uint32_t spsm, const uint32_t* row)
{
	return !TestBit(row, spsm & 63);
}

bool GSUtil::HasSharedBits(uint32_t spsm, uint32_t dpsm)
{
	// The answer inverts the stored bit: the table has PSMT8H set in the row of PSMCT24, so that
	// pair gives false.
	return !TestBit(s_notSharedBits[dpsm & 63].data(), spsm & 63);
}

bool GSUtil::HasSharedBits(uint32_t sbp, uint32_t spsm, uint32_t dbp, uint32_t dpsm)
{
	return sbp == dbp && HasSharedBits(spsm, dpsm);
}

bool GSUtil::HasCompatibleBits(uint32_t spsm, uint32_t dpsm)
{
	return TestBit(s_compatibleBits[spsm & 63].data(), dpsm & 63);
}

bool GSUtil::HasSameSwizzleBits(uint32_t spsm, uint32_t dpsm)
{
	return TestBit(s_sameSwizzleBits[spsm & 63].data(), dpsm & 63);
}

uint32_t GSUtil::GetChannelMask(uint32_t psm)
{
	switch (psm)
	{
		case PSMCT24:
		case PSMZ24:
			// The 24-bit formats leave the top byte, alpha, alone, while the three formats below
			// live only in that byte. Any code not listed, even an undefined one, reports all four
			// channels.
			return 0x7;
		case PSMT8H:
		case PSMT4HL:
		case PSMT4HH:
			return 0x8;
		default:
			return 0xF;
	}
}

uint32_t GSUtil::GetChannelMask(uint32_t psm, uint32_t fbmsk)
{
	// A channel goes only when all eight of its mask bits are set. With PSMCT32, a mask of
	// 0xFF0000F0 removes alpha but keeps red, which is masked only in part, and the result is 0x7.
	uint32_t mask = GetChannelMask(psm);
	if ((fbmsk & 0x000000FF) == 0x000000FF)
		mask &= ~1u;
	if ((fbmsk & 0x0000FF00) == 0x0000FF00)
		mask &= ~2u;
	if ((fbmsk & 0x00FF0000) == 0x00FF0000)
		mask &= ~4u;
	if ((fbmsk & 0xFF000000) == 0xFF000000)
		mask &= ~8u;
	return mask;
}

bool GSUtil::IsKnownPSM(uint32_t psm)
{
	// The range test comes first because shifting a 64-bit value by 64 or more is undefined.
	return psm < 59 && ((KNOWN_PSM_MASK >> psm) & 1);
}

GSRendererType GSUtil::GetPreferredRenderer()
{
	// The one place where the automatic renderer choice is made. The OpenGL display is probed only
	// without a Vulkan adapter.
	if (!s_preferredRendererChosen)
	{
		// A back end has to be installed before the first call: with none, both probes answer
		// false and Auto is cached for the rest of the run.
		const bool vulkan = HasVulkanDevice();
		s_preferredRenderer = ChoosePreferredRenderer(vulkan, !vulkan && HasOpenGLDevice());
		s_preferredRendererChosen = true;
	}
	return s_preferredRenderer;
}

GSRendererType GSUtil::ChoosePreferredRenderer(bool has_vulkan_device, bool has_opengl_device)
{
	// There is no Direct3D adapter to probe on this platform: the Vulkan adapter list stands in for
	// it (a software driver counts).
	if (has_vulkan_device)
		return GSRendererType::VK;
	if (has_opengl_device)
		return GSRendererType::OGL;
	return GSRendererType::Auto;
}

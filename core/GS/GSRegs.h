// GS register vocabulary: pixel storage modes, GIF tags and PACKED quadwords, the 64-bit register
// unions, the 32-byte vertex and the register-change mask. All of these are hardware formats: the
// bit positions are checked at compile time at the end of this file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// --- Pixel storage modes ------------------------------------------------------------------------

enum GS_PSM : uint32_t
{
	// These are the raw codes of the six-bit PSM fields, so a field can be compared with them
	// directly. The four-bit CPSM field of TEX0 and TEX2 has room only for codes up to 0x0F, such
	// as PSMCT32, PSMCT16 and PSMCT16S.
	PSMCT32 = 0x00,
	PSMCT24 = 0x01,
	PSMCT16 = 0x02,
	PSMCT16S = 0x0A,
	PSGPU24 = 0x12,
	PSMT8 = 0x13,
	PSMT4 = 0x14,
	PSMT8H = 0x1B,
	PSMT4HL = 0x24,
	PSMT4HH = 0x2C,
	PSMZ32 = 0x30,
	PSMZ24 = 0x31,
	PSMZ16 = 0x32,
	PSMZ16S = 0x3A,
};

// Palette formats have 3 (8-bit indices) or 4 (4-bit indices) in their low three bits.
constexpr bool GSIsPalettePSM(uint32_t psm)
{
	// PSMT8H is 0x1B and ends in 3, PSMT4HH is 0x2C and ends in 4, while PSMCT16S, 0x0A, ends in
	// 2. Undefined codes are not filtered out: 0x0B also counts as a palette format.
	return (psm & 7) == 3 || (psm & 7) == 4;
}

// Depth formats have bits 4 and 5 set.
constexpr bool GSIsDepthPSM(uint32_t psm)
{
	// Both bits have to be set, so a nonzero test would not do: PSMT8 (0x13) has bit 4 alone and
	// PSMT4HL (0x24) has bit 5 alone.
	return (psm & 0x30) == 0x30;
}

// --- Field values -------------------------------------------------------------------------------

enum GS_PRIM : uint32_t
{
	// The three-bit PRIM field has a name here for each of its eight values, so a cast from the
	// field needs no range check.
	GS_POINTLIST = 0,
	GS_LINELIST = 1,
	GS_LINESTRIP = 2,
	GS_TRIANGLELIST = 3,
	GS_TRIANGLESTRIP = 4,
	GS_TRIANGLEFAN = 5,
	GS_SPRITE = 6,
	GS_INVALID = 7,
};

enum GS_ATST : uint32_t
{
	ATST_NEVER = 0,
	ATST_ALWAYS = 1,
	ATST_LESS = 2,
	ATST_LEQUAL = 3,
	ATST_EQUAL = 4,
	ATST_GEQUAL = 5,
	ATST_GREATER = 6,
	ATST_NOTEQUAL = 7,
};

enum GS_AFAIL : uint32_t
{
	AFAIL_KEEP = 0,
	AFAIL_FB_ONLY = 1,
	AFAIL_ZB_ONLY = 2,
	AFAIL_RGB_ONLY = 3,
};

enum GS_ZTST : uint32_t
{
	// Numbered differently from GS_ATST: GEQUAL is 2 here and 5 there, so the values of the two
	// tests must not be mixed.
	ZTST_NEVER = 0,
	ZTST_ALWAYS = 1,
	ZTST_GEQUAL = 2,
	ZTST_GREATER = 3,
};

enum GS_WM : uint32_t
{
	CLAMP_REPEAT = 0,
	CLAMP_CLAMP = 1,
	CLAMP_REGION_CLAMP = 2,
	CLAMP_REGION_REPEAT = 3,
};

enum GS_TFX : uint32_t
{
	TFX_MODULATE = 0,
	TFX_DECAL = 1,
	TFX_HIGHLIGHT = 2,
	TFX_HIGHLIGHT2 = 3,
};

enum GS_TRXDIR : uint32_t
{
	TRXDIR_HOST_TO_LOCAL = 0,
	TRXDIR_LOCAL_TO_HOST = 1,
	TRXDIR_LOCAL_TO_LOCAL = 2,
	TRXDIR_DEACTIVATED = 3,
};

// GIF tag data formats; 3 is handled exactly like IMAGE.
enum GIF_FLG : uint32_t
{
	GIF_FLG_PACKED = 0,
	GIF_FLG_REGLIST = 1,
	GIF_FLG_IMAGE = 2,
	GIF_FLG_IMAGE2 = 3,
};

// PACKED register descriptors.
enum GIF_REG : uint32_t
{
	// Descriptors up to 0xA, and also 0xC and 0xD, have the same number as the A+D address of the
	// matching register. 0xE is the exception that carries its own address in the quadword, which
	// is how registers above 0x0F are reached in PACKED mode.
	GIF_REG_PRIM = 0x0,
	GIF_REG_RGBA = 0x1,
	GIF_REG_STQ = 0x2,
	GIF_REG_UV = 0x3,
	GIF_REG_XYZF2 = 0x4,
	GIF_REG_XYZ2 = 0x5,
	GIF_REG_TEX0_1 = 0x6,
	GIF_REG_TEX0_2 = 0x7,
	GIF_REG_CLAMP_1 = 0x8,
	GIF_REG_CLAMP_2 = 0x9,
	GIF_REG_FOG = 0xA,
	GIF_REG_INVALID = 0xB,
	GIF_REG_XYZF3 = 0xC,
	GIF_REG_XYZ3 = 0xD,
	GIF_REG_A_D = 0xE,
	GIF_REG_NOP = 0xF,
};

// A+D register addresses (the address byte is masked to 7 bits before use).
enum GIF_A_D_REG : uint32_t
{
	// The addresses have gaps, so a table indexed by the masked address needs 128 entries and
	// something to handle the unnamed ones.
	GIF_A_D_REG_PRIM = 0x00,
	GIF_A_D_REG_RGBAQ = 0x01,
	GIF_A_D_REG_ST = 0x02,
	GIF_A_D_REG_UV = 0x03,
	GIF_A_D_REG_XYZF2 = 0x04,
	GIF_A_D_REG_XYZ2 = 0x05,
	GIF_A_D_REG_TEX0_1 = 0x06,
	GIF_A_D_REG_TEX0_2 = 0x07,
	GIF_A_D_REG_CLAMP_1 = 0x08,
	GIF_A_D_REG_CLAMP_2 = 0x09,
	GIF_A_D_REG_FOG = 0x0A,
	GIF_A_D_REG_XYZF3 = 0x0C,
	GIF_A_D_REG_XYZ3 = 0x0D,
	GIF_A_D_REG_NOP = 0x0F,
	GIF_A_D_REG_RGBAQ2 = 0x11,
	GIF_A_D_REG_TEX1_1 = 0x14,
	GIF_A_D_REG_TEX1_2 = 0x15,
	GIF_A_D_REG_TEX2_1 = 0x16,
	GIF_A_D_REG_TEX2_2 = 0x17,
	GIF_A_D_REG_XYOFFSET_1 = 0x18,
	GIF_A_D_REG_XYOFFSET_2 = 0x19,
	GIF_A_D_REG_PRMODECONT = 0x1A,
	GIF_A_D_REG_PRMODE = 0x1B,
	GIF_A_D_REG_TEXCLUT = 0x1C,
	GIF_A_D_REG_SCANMSK = 0x22,
	GIF_A_D_REG_MIPTBP1_1 = 0x34,
	GIF_A_D_REG_MIPTBP1_2 = 0x35,
	GIF_A_D_REG_MIPTBP2_1 = 0x36,
	GIF_A_D_REG_MIPTBP2_2 = 0x37,
	GIF_A_D_REG_TEXA = 0x3B,
	GIF_A_D_REG_FOGCOL = 0x3D,
	GIF_A_D_REG_TEXFLUSH = 0x3F,
	GIF_A_D_REG_SCISSOR_1 = 0x40,
	GIF_A_D_REG_SCISSOR_2 = 0x41,
	GIF_A_D_REG_ALPHA_1 = 0x42,
	GIF_A_D_REG_ALPHA_2 = 0x43,
	GIF_A_D_REG_DIMX = 0x44,
	GIF_A_D_REG_DTHE = 0x45,
	GIF_A_D_REG_COLCLAMP = 0x46,
	// The second context's register follows the first in each _1/_2 pair, so adding the context
	// number to the _1 address selects it. The lowest address bit does not give the context,
	// because TEST_1 is odd while the other _1 addresses are even.
	GIF_A_D_REG_TEST_1 = 0x47,
	GIF_A_D_REG_TEST_2 = 0x48,
	GIF_A_D_REG_PABE = 0x49,
	GIF_A_D_REG_FBA_1 = 0x4A,
	GIF_A_D_REG_FBA_2 = 0x4B,
	GIF_A_D_REG_FRAME_1 = 0x4C,
	GIF_A_D_REG_FRAME_2 = 0x4D,
	GIF_A_D_REG_ZBUF_1 = 0x4E,
	GIF_A_D_REG_ZBUF_2 = 0x4F,
	GIF_A_D_REG_BITBLTBUF = 0x50,
	GIF_A_D_REG_TRXPOS = 0x51,
	GIF_A_D_REG_TRXREG = 0x52,
	GIF_A_D_REG_TRXDIR = 0x53,
	GIF_A_D_REG_HWREG = 0x54,
	GIF_A_D_REG_SIGNAL = 0x60,
	GIF_A_D_REG_FINISH = 0x61,
	GIF_A_D_REG_LABEL = 0x62,
};

// --- Register unions ----------------------------------------------------------------------------
//
// Each register is a union of its bit fields with the 64-bit word (`U64`) and its two halves
// (`U32`). The fields cover all 64 bits (reserved bits are named pad...) so that a twin plain struct,
// `<name>Fields`, can be bit-cast at compile time to check every field's position.

#define GS_REG64_EX(name, fields, extra) \
	struct name##Fields \
	{ \
		fields \
	}; \
	union name \
	{ \
		struct \
		{ \
			fields \
		}; \
		extra \
		uint64_t U64; \
		uint32_t U32[2]; \
		constexpr name() : U64(0) {} \
		constexpr name(uint64_t value) : U64(value) {} \
		constexpr bool operator==(const name& other) const { return U64 == other.U64; } \
		constexpr bool operator!=(const name& other) const { return U64 != other.U64; } \
	}; \
	static_assert(sizeof(name) == 8 && sizeof(name##Fields) == 8, #name " must be 64 bits");

// For registers that need no further view of their bits. The field list is a single macro
// argument, so it must not contain a bare comma; GS_REG64_EX uses one to separate the extra
// members. In both forms a default-constructed register is zero, a 64-bit value converts
// implicitly, and comparison covers the whole word, so registers that differ only in reserved bits
// are unequal.
#define GS_REG64(name, fields) GS_REG64_EX(name, fields, )

// Bits 3-10 are placed as in GIFRegPRMODE, so the attributes can be exchanged between the two with
// the mask 0x7F8. The eleven used bits are also what the PRIM field of a GIF tag holds.
GS_REG64(GIFRegPRIM,
	uint64_t PRIM : 3;
	uint64_t IIP : 1;
	uint64_t TME : 1;
	uint64_t FGE : 1;
	uint64_t ABE : 1;
	uint64_t AA1 : 1;
	uint64_t FST : 1;
	uint64_t CTXT : 1;
	uint64_t FIX : 1;
	uint64_t pad1 : 53;)

GS_REG64(GIFRegPRMODE,
	uint64_t pad0 : 3;
	uint64_t IIP : 1;
	uint64_t TME : 1;
	uint64_t FGE : 1;
	uint64_t ABE : 1;
	uint64_t AA1 : 1;
	uint64_t FST : 1;
	uint64_t CTXT : 1;
	uint64_t FIX : 1;
	uint64_t pad1 : 53;)

GS_REG64_EX(GIFRegRGBAQ,
	uint64_t R : 8;
	uint64_t G : 8;
	uint64_t B : 8;
	uint64_t A : 8;
	uint64_t QBits : 32;,
	struct {
		// The four colour bytes as one word, with R in the lowest byte, for copying or comparing a
		// colour in one step.
		uint32_t RGBABits;
		// The same bits as QBits, seen as a float: 1.0 is 0x3F800000. It belongs to the union
		// alone, as the twin struct receives just the bit fields.
		float Q;
	};)

GS_REG64_EX(GIFRegST,
	uint64_t SBits : 32;
	uint64_t TBits : 32;,
	struct {
		// S and T overlay SBits and TBits, so the coordinates can be used as floats without
		// converting the bits.
		float S;
		float T;
	};)

GS_REG64(GIFRegUV,
	uint64_t U : 14;
	uint64_t pad1 : 2;
	uint64_t V : 14;
	uint64_t pad2 : 34;)

GS_REG64(GIFRegXYZF,
	uint64_t X : 16;
	uint64_t Y : 16;
	uint64_t Z : 24;
	uint64_t F : 8;)

GS_REG64(GIFRegXYZ,
	uint64_t X : 16;
	uint64_t Y : 16;
	uint64_t Z : 32;)

GS_REG64(GIFRegFOG,
	uint64_t pad1 : 56;
	uint64_t F : 8;)

GS_REG64(GIFRegTEX0,
	uint64_t TBP0 : 14;
	uint64_t TBW : 6;
	uint64_t PSM : 6;
	uint64_t TW : 4;
	uint64_t TH : 4;
	uint64_t TCC : 1;
	uint64_t TFX : 2;
	uint64_t CBP : 14;
	uint64_t CPSM : 4;
	uint64_t CSM : 1;
	uint64_t CSA : 5;
	uint64_t CLD : 3;)

GS_REG64(GIFRegTEX1,
	uint64_t LCM : 1;
	uint64_t pad1 : 1;
	uint64_t MXL : 3;
	uint64_t MMAG : 1;
	uint64_t MMIN : 3;
	uint64_t MTBA : 1;
	uint64_t pad2 : 9;
	uint64_t L : 2;
	uint64_t pad3 : 11;
	int64_t K : 12;
	uint64_t pad4 : 20;)

GS_REG64(GIFRegTEX2,
	uint64_t pad1 : 20;
	uint64_t PSM : 6;
	uint64_t pad2 : 11;
	uint64_t CBP : 14;
	uint64_t CPSM : 4;
	uint64_t CSM : 1;
	uint64_t CSA : 5;
	uint64_t CLD : 3;)

GS_REG64(GIFRegCLAMP,
	uint64_t WMS : 2;
	uint64_t WMT : 2;
	uint64_t MINU : 10;
	uint64_t MAXU : 10;
	uint64_t MINV : 10;
	uint64_t MAXV : 10;
	uint64_t pad1 : 20;)

GS_REG64(GIFRegXYOFFSET,
	uint64_t OFX : 16;
	uint64_t pad1 : 16;
	uint64_t OFY : 16;
	uint64_t pad2 : 16;)

GS_REG64(GIFRegPRMODECONT,
	uint64_t AC : 1;
	uint64_t pad1 : 63;)

GS_REG64(GIFRegTEXCLUT,
	uint64_t CBW : 6;
	uint64_t COU : 6;
	uint64_t COV : 10;
	uint64_t pad1 : 42;)

GS_REG64(GIFRegSCANMSK,
	uint64_t MSK : 2;
	uint64_t pad1 : 62;)

GS_REG64(GIFRegMIPTBP1,
	uint64_t TBP1 : 14;
	uint64_t TBW1 : 6;
	uint64_t TBP2 : 14;
	uint64_t TBW2 : 6;
	uint64_t TBP3 : 14;
	uint64_t TBW3 : 6;
	uint64_t pad1 : 4;)

GS_REG64(GIFRegMIPTBP2,
	uint64_t TBP4 : 14;
	uint64_t TBW4 : 6;
	uint64_t TBP5 : 14;
	uint64_t TBW5 : 6;
	uint64_t TBP6 : 14;
	uint64_t TBW6 : 6;
	uint64_t pad1 : 4;)

GS_REG64(GIFRegTEXA,
	uint64_t TA0 : 8;
	uint64_t pad1 : 7;
	uint64_t AEM : 1;
	uint64_t pad2 : 16;
	uint64_t TA1 : 8;
	uint64_t pad3 : 24;)

GS_REG64(GIFRegFOGCOL,
	uint64_t FCR : 8;
	uint64_t FCG : 8;
	uint64_t FCB : 8;
	uint64_t pad1 : 40;)

GS_REG64(GIFRegSCISSOR,
	uint64_t SCAX0 : 11;
	uint64_t pad1 : 5;
	uint64_t SCAX1 : 11;
	uint64_t pad2 : 5;
	uint64_t SCAY0 : 11;
	uint64_t pad3 : 5;
	uint64_t SCAY1 : 11;
	uint64_t pad4 : 5;)

GS_REG64(GIFRegALPHA,
	uint64_t A : 2;
	uint64_t B : 2;
	uint64_t C : 2;
	uint64_t D : 2;
	uint64_t pad1 : 24;
	uint64_t FIX : 8;
	uint64_t pad2 : 24;)

// DMyx at bits 16y + 4x, three bits each, signed.
GS_REG64(GIFRegDIMX,
	int64_t DM00 : 3;
	uint64_t pad00 : 1;
	int64_t DM01 : 3;
	uint64_t pad01 : 1;
	int64_t DM02 : 3;
	uint64_t pad02 : 1;
	int64_t DM03 : 3;
	uint64_t pad03 : 1;
	int64_t DM10 : 3;
	uint64_t pad10 : 1;
	int64_t DM11 : 3;
	uint64_t pad11 : 1;
	int64_t DM12 : 3;
	uint64_t pad12 : 1;
	int64_t DM13 : 3;
	uint64_t pad13 : 1;
	int64_t DM20 : 3;
	uint64_t pad20 : 1;
	int64_t DM21 : 3;
	uint64_t pad21 : 1;
	int64_t DM22 : 3;
	uint64_t pad22 : 1;
	int64_t DM23 : 3;
	uint64_t pad23 : 1;
	int64_t DM30 : 3;
	uint64_t pad30 : 1;
	int64_t DM31 : 3;
	uint64_t pad31 : 1;
	int64_t DM32 : 3;
	uint64_t pad32 : 1;
	int64_t DM33 : 3;
	uint64_t pad33 : 1;)

GS_REG64(GIFRegDTHE,
	uint64_t DTHE : 1;
	uint64_t pad1 : 63;)

GS_REG64(GIFRegCOLCLAMP,
	uint64_t CLAMP : 1;
	uint64_t pad1 : 63;)

GS_REG64(GIFRegTEST,
	uint64_t ATE : 1;
	uint64_t ATST : 3;
	uint64_t AREF : 8;
	uint64_t AFAIL : 2;
	uint64_t DATE : 1;
	uint64_t DATM : 1;
	uint64_t ZTE : 1;
	uint64_t ZTST : 2;
	uint64_t pad1 : 45;)

GS_REG64(GIFRegPABE,
	uint64_t PABE : 1;
	uint64_t pad1 : 63;)

GS_REG64(GIFRegFBA,
	uint64_t FBA : 1;
	uint64_t pad1 : 63;)

GS_REG64(GIFRegFRAME,
	uint64_t FBP : 9;
	uint64_t pad1 : 7;
	uint64_t FBW : 6;
	uint64_t pad2 : 2;
	uint64_t PSM : 6;
	uint64_t pad3 : 2;
	uint64_t FBMSK : 32;)

GS_REG64(GIFRegZBUF,
	uint64_t ZBP : 9;
	uint64_t pad1 : 15;
	uint64_t PSM : 6;
	uint64_t pad2 : 2;
	uint64_t ZMSK : 1;
	uint64_t pad3 : 31;)

GS_REG64(GIFRegBITBLTBUF,
	uint64_t SBP : 14;
	uint64_t pad1 : 2;
	uint64_t SBW : 6;
	uint64_t pad2 : 2;
	uint64_t SPSM : 6;
	uint64_t pad3 : 2;
	uint64_t DBP : 14;
	uint64_t pad4 : 2;
	uint64_t DBW : 6;
	uint64_t pad5 : 2;
	uint64_t DPSM : 6;
	uint64_t pad6 : 2;)

GS_REG64(GIFRegTRXPOS,
	uint64_t SSAX : 11;
	uint64_t pad1 : 5;
	uint64_t SSAY : 11;
	uint64_t pad2 : 5;
	uint64_t DSAX : 11;
	uint64_t pad3 : 5;
	uint64_t DSAY : 11;
	uint64_t DIRY : 1;
	uint64_t DIRX : 1;
	uint64_t pad4 : 3;)

GS_REG64(GIFRegTRXREG,
	uint64_t RRW : 12;
	uint64_t pad1 : 20;
	uint64_t RRH : 12;
	uint64_t pad2 : 20;)

GS_REG64(GIFRegTRXDIR,
	uint64_t XDIR : 2;
	uint64_t pad1 : 62;)

// --- GIF tag and PACKED quadwords ---------------------------------------------------------------

struct GIFTagFields
{
	// A plain copy of the fields of GIFTag for the compile-time checks, which look at this struct
	// and not at the union. A change to one list has to be made in the other as well.
	uint64_t NLOOP : 15;
	uint64_t EOP : 1;
	uint64_t pad1 : 30;
	uint64_t PRE : 1;
	uint64_t PRIM : 11;
	uint64_t FLG : 2;
	uint64_t NREG : 4;
	uint64_t REGS : 64;
};

// The alignment lets a tag be loaded as one quadword, and memory viewed through this type must be
// 16-byte aligned too. Unlike the 64-bit registers it has no constructor, so a tag declared
// without an initialiser holds indeterminate values.
union alignas(16) GIFTag
{
	struct
	{
		uint64_t NLOOP : 15;
		uint64_t EOP : 1;
		uint64_t pad1 : 30;
		// On the GS, PRIM below is applied only when this bit is set.
		uint64_t PRE : 1;
		uint64_t PRIM : 11;
		uint64_t FLG : 2;
		// Four bits cannot hold 16, which is why code should take the number from RegCount and not
		// from here.
		uint64_t NREG : 4;
		// Four bits per descriptor, lowest first. With NREG 3 and REGS 0x512, Reg(0) is 2 (STQ),
		// Reg(1) is 1 (RGBA) and Reg(2) is 5 (XYZ2), so each loop supplies one complete vertex.
		uint64_t REGS : 64;
	};
	// U64[0] holds the control fields and U64[1] the descriptors.
	uint64_t U64[2];
	uint32_t U32[4];
	uint8_t U8[16];

	// Number of register descriptors; 0 stands for 16.
	constexpr uint32_t RegCount() const { return NREG ? static_cast<uint32_t>(NREG) : 16u; }

	// Register descriptor n (0-15).
	constexpr uint32_t Reg(uint32_t n) const { return static_cast<uint32_t>(REGS >> (n * 4)) & 0xF; }
};
static_assert(sizeof(GIFTag) == 16 && sizeof(GIFTagFields) == 16);

// The 128-bit quadword of each PACKED descriptor.
union alignas(16) GIFPackedReg
{
	// Each component has a 32-bit lane of its own, while GIFRegRGBAQ stores eight bits per
	// component, so the lanes must be narrowed and packed.
	struct
	{
		uint32_t R;
		uint32_t G;
		uint32_t B;
		uint32_t A;
	} RGBA;
	// The words hold the bits of floats in integer form. Q arrives together with S and T here,
	// although in the 64-bit registers it belongs to GIFRegRGBAQ, so it has to be carried over to
	// the colour.
	struct
	{
		uint32_t S;
		uint32_t T;
		uint32_t Q;
		uint32_t pad1;
	} STQ;
	// V starts at bit 32 here but at bit 16 in GIFRegUV, so the quadword cannot be copied into the
	// register unchanged.
	struct
	{
		uint64_t U : 14;
		uint64_t pad1 : 18;
		uint64_t V : 14;
		uint64_t pad2 : 18;
		uint64_t pad3 : 64;
	} UV;
	// Z starts at bit 68 and F at bit 100, four bits into the third and fourth words. Z is
	// therefore (U32[2] >> 4) & 0xFFFFFF, and F is (U32[3] >> 4) & 0xFF.
	struct
	{
		uint64_t X : 16;
		uint64_t pad1 : 16;
		uint64_t Y : 16;
		uint64_t pad2 : 16;
		uint64_t pad3 : 4;
		uint64_t Z : 24;
		uint64_t pad4 : 8;
		uint64_t F : 8;
		uint64_t pad5 : 3;
		// When set, the vertex is queued without drawing a primitive. It is bit 111 of the
		// quadword, the same place as in XYZ2.
		uint64_t ADC : 1;
		uint64_t pad6 : 16;
	} XYZF2;
	// Without a fog value Z gets the whole third word, so it needs no shift, unlike the Z of
	// XYZF2.
	struct
	{
		uint64_t X : 16;
		uint64_t pad1 : 16;
		uint64_t Y : 16;
		uint64_t pad2 : 16;
		uint64_t Z : 32;
		uint64_t pad3 : 15;
		uint64_t ADC : 1;
		uint64_t pad4 : 16;
	} XYZ2;
	struct
	{
		uint64_t pad1 : 64;
		uint64_t pad2 : 36;
		// Bit 100 of the quadword, where XYZF2 has its F too, so both can be extracted in the same
		// way.
		uint64_t F : 8;
		uint64_t pad3 : 20;
	} FOG;
	// DATA is the complete 64-bit register value and ADDR selects the register: an ADDR of 0x47
	// writes DATA to TEST_1.
	struct
	{
		uint64_t DATA;
		uint64_t ADDR : 8;
		uint64_t pad1 : 56;
	} A_D;
	uint64_t U64[2];
	uint32_t U32[4];
	uint8_t U8[16];
};
static_assert(sizeof(GIFPackedReg) == 16);

// --- Vertex ---------------------------------------------------------------------------------------

// The 32-byte unit in which vertices are queued. The first half comes from ST and RGBAQ, the second
// is assembled by the vertex kicks from XYZ, UV and FOG.
struct alignas(32) GSVertex
{
	// The named members and the word array share 16 bytes, so this half can be filled per member
	// or copied as a block.
	union
	{
		struct
		{
			float S;
			float T;
			// R to A lie in the byte order of the low word of GIFRegRGBAQ, so RGBABits can be
			// stored here as a single word.
			uint8_t R;
			uint8_t G;
			uint8_t B;
			uint8_t A;
			float Q;
		};
		uint32_t ST_RGBA_Q[4];
	};
	union
	{
		struct
		{
			// Four fraction bits: 0x0808 is 2056 / 16 = 128.5.
			uint16_t X; // 1/16 pixel, before XYOFFSET is subtracted
			uint16_t Y;
			uint32_t Z;
			uint16_t U; // 14 bits
			uint16_t V;
			// The fog value needs eight bits but has a full word, which fills the half up to 16
			// bytes.
			uint32_t FOG; // low 8 bits
		};
		// Words 0 and 1 have the layout of GIFRegXYZ, and word 2 that of the low half of GIFRegUV.
		// A GIFRegXYZF needs splitting instead, since its F occupies the top byte of word 1 and
		// belongs in word 3.
		uint32_t XYZ_UV_FOG[4];
	};
};
static_assert(sizeof(GSVertex) == 32);
// The size check alone would not notice two members changing places, so the offsets that the word
// views depend on are pinned as well.
static_assert(offsetof(GSVertex, S) == 0 && offsetof(GSVertex, T) == 4 && offsetof(GSVertex, R) == 8 &&
			  offsetof(GSVertex, A) == 11 && offsetof(GSVertex, Q) == 12 && offsetof(GSVertex, X) == 16 &&
			  offsetof(GSVertex, Y) == 18 && offsetof(GSVertex, Z) == 20 && offsetof(GSVertex, U) == 24 &&
			  offsetof(GSVertex, V) == 26 && offsetof(GSVertex, FOG) == 28);

// --- Register-change mask -----------------------------------------------------------------------

// One bit per drawing register that differs from the value the last queued draw used.
union GSDirtyRegs
{
	// Masks for the bit fields below, in the same order: enumerator 1u << n must match the nth
	// field, counted from 0. The size check does not see a difference in order, so both lists must
	// be edited together. A change of TEST and ZBUF gives 0x4000 | 0x80000 = 0x84000.
	enum Bit : uint32_t
	{
		DIRTY_ALPHA = 1u << 0,
		DIRTY_CLAMP = 1u << 1,
		DIRTY_COLCLAMP = 1u << 2,
		DIRTY_DIMX = 1u << 3,
		DIRTY_DTHE = 1u << 4,
		DIRTY_FBA = 1u << 5,
		DIRTY_FOGCOL = 1u << 6,
		DIRTY_FRAME = 1u << 7,
		DIRTY_MIPTBP1 = 1u << 8,
		DIRTY_MIPTBP2 = 1u << 9,
		DIRTY_PABE = 1u << 10,
		DIRTY_PRIM = 1u << 11,
		DIRTY_SCANMSK = 1u << 12,
		DIRTY_SCISSOR = 1u << 13,
		// There is one bit per kind of register, not one for each of TEST_1 and TEST_2; the same
		// goes for the other registers that exist per context.
		DIRTY_TEST = 1u << 14,
		DIRTY_TEX0 = 1u << 15,
		DIRTY_TEX1 = 1u << 16,
		DIRTY_TEXA = 1u << 17,
		DIRTY_XYOFFSET = 1u << 18,
		DIRTY_ZBUF = 1u << 19,
	};

	struct
	{
		uint32_t ALPHA : 1;
		uint32_t CLAMP : 1;
		uint32_t COLCLAMP : 1;
		uint32_t DIMX : 1;
		uint32_t DTHE : 1;
		uint32_t FBA : 1;
		uint32_t FOGCOL : 1;
		uint32_t FRAME : 1;
		uint32_t MIPTBP1 : 1;
		uint32_t MIPTBP2 : 1;
		uint32_t PABE : 1;
		uint32_t PRIM : 1;
		uint32_t SCANMSK : 1;
		uint32_t SCISSOR : 1;
		uint32_t TEST : 1;
		uint32_t TEX0 : 1;
		uint32_t TEX1 : 1;
		uint32_t TEXA : 1;
		uint32_t XYOFFSET : 1;
		uint32_t ZBUF : 1;
		uint32_t pad1 : 12;
	};
	// All bits at once: zero means that no tracked register differs, and a combination of the
	// enumerators can be tested with one AND.
	uint32_t U32;

	constexpr GSDirtyRegs() : U32(0) {}
};
static_assert(sizeof(GSDirtyRegs) == 4);

// --- Compile-time checks of the bit positions ---------------------------------------------------

namespace GSRegsDetail
{
	// A target for std::bit_cast from the 16-byte structs, which works in constant evaluation
	// where a pointer cast would not. On a little-endian platform lo receives bits 0-63.
	struct QuadwordHalves
	{
		uint64_t lo, hi;
	};

	// The bits that a field of a plain twin struct occupies, found by setting it to all ones; for
	// 128-bit structs, the low half.
	template <typename Fields, typename Setter>
	constexpr uint64_t FieldMask(Setter set)
	{
		// Starting from all zeros leaves the chosen field as the sole source of ones. The named
		// pad fields matter here, because in constant evaluation bit_cast to an integer rejects
		// unnamed padding bits.
		Fields f{};
		set(f);
		// bit_cast requires equal sizes, so the branch that does not fit has to be discarded at
		// compile time and not merely skipped at run time.
		if constexpr (sizeof(Fields) == 8)
			return std::bit_cast<uint64_t>(f);
		else
			return std::bit_cast<QuadwordHalves>(f).lo;
	}

	// Counterpart of FieldMask for bits 64-127. It compiles just for 16-byte structs, since it has
	// no eight-byte branch.
	template <typename Fields, typename Setter>
	constexpr uint64_t FieldMaskHigh(Setter set)
	{
		Fields f{};
		set(f);
		return std::bit_cast<QuadwordHalves>(f).hi;
	}

	constexpr uint64_t Bits(unsigned lo, unsigned width)
	{
		// A shift by 64 would be undefined, hence the separate case for full width. Bits(20, 6) is
		// 0x3F << 20 = 0x3F00000.
		return (width >= 64 ? ~0ull : ((1ull << width) - 1)) << lo;
	}
} // namespace GSRegsDetail

// Inverting a zero field sets exactly its own bits, and the result is compared with the expected
// mask. It examines the twin struct, but the union gets the same field list from the macro, so the
// result holds for both. A wrong width or a missing pad stops the build with the field's name.
#define GS_CHECK_FIELD(reg, field, lo, width) \
	static_assert(GSRegsDetail::FieldMask<reg##Fields>([](reg##Fields& r) { r.field = ~r.field; }) == \
					  GSRegsDetail::Bits(lo, width), \
		#reg "." #field " is misplaced")

GS_CHECK_FIELD(GIFRegPRIM, PRIM, 0, 3);
GS_CHECK_FIELD(GIFRegPRIM, IIP, 3, 1);
GS_CHECK_FIELD(GIFRegPRIM, TME, 4, 1);
GS_CHECK_FIELD(GIFRegPRIM, FGE, 5, 1);
GS_CHECK_FIELD(GIFRegPRIM, ABE, 6, 1);
GS_CHECK_FIELD(GIFRegPRIM, AA1, 7, 1);
GS_CHECK_FIELD(GIFRegPRIM, FST, 8, 1);
GS_CHECK_FIELD(GIFRegPRIM, CTXT, 9, 1);
GS_CHECK_FIELD(GIFRegPRIM, FIX, 10, 1);
// Checking IIP and FIX fixes both ends of the attribute range that PRMODE shares with PRIM.
GS_CHECK_FIELD(GIFRegPRMODE, IIP, 3, 1);
GS_CHECK_FIELD(GIFRegPRMODE, FIX, 10, 1);
GS_CHECK_FIELD(GIFRegRGBAQ, R, 0, 8);
GS_CHECK_FIELD(GIFRegRGBAQ, G, 8, 8);
GS_CHECK_FIELD(GIFRegRGBAQ, B, 16, 8);
GS_CHECK_FIELD(GIFRegRGBAQ, A, 24, 8);
// Also settles where the float Q of the union must lie, namely in the second word.
GS_CHECK_FIELD(GIFRegRGBAQ, QBits, 32, 32);
GS_CHECK_FIELD(GIFRegST, SBits, 0, 32);
GS_CHECK_FIELD(GIFRegST, TBits, 32, 32);
GS_CHECK_FIELD(GIFRegUV, U, 0, 14);
GS_CHECK_FIELD(GIFRegUV, V, 16, 14);
GS_CHECK_FIELD(GIFRegXYZF, X, 0, 16);
GS_CHECK_FIELD(GIFRegXYZF, Y, 16, 16);
GS_CHECK_FIELD(GIFRegXYZF, Z, 32, 24);
GS_CHECK_FIELD(GIFRegXYZF, F, 56, 8);
GS_CHECK_FIELD(GIFRegXYZ, X, 0, 16);
GS_CHECK_FIELD(GIFRegXYZ, Y, 16, 16);
GS_CHECK_FIELD(GIFRegXYZ, Z, 32, 32);
GS_CHECK_FIELD(GIFRegFOG, F, 56, 8);
// TEX0 has no reserved bits, so each start is the sum of the widths before it: 14, then 14 + 6 =
// 20, then 26. One wrong width would move everything above it.
GS_CHECK_FIELD(GIFRegTEX0, TBP0, 0, 14);
GS_CHECK_FIELD(GIFRegTEX0, TBW, 14, 6);
GS_CHECK_FIELD(GIFRegTEX0, PSM, 20, 6);
GS_CHECK_FIELD(GIFRegTEX0, TW, 26, 4);
// TH covers bits 30-33 and so crosses the two U32 halves; it has to be read through the field or
// U64.
GS_CHECK_FIELD(GIFRegTEX0, TH, 30, 4);
GS_CHECK_FIELD(GIFRegTEX0, TCC, 34, 1);
GS_CHECK_FIELD(GIFRegTEX0, TFX, 35, 2);
GS_CHECK_FIELD(GIFRegTEX0, CBP, 37, 14);
GS_CHECK_FIELD(GIFRegTEX0, CPSM, 51, 4);
GS_CHECK_FIELD(GIFRegTEX0, CSM, 55, 1);
GS_CHECK_FIELD(GIFRegTEX0, CSA, 56, 5);
GS_CHECK_FIELD(GIFRegTEX0, CLD, 61, 3);
GS_CHECK_FIELD(GIFRegTEX1, LCM, 0, 1);
GS_CHECK_FIELD(GIFRegTEX1, MXL, 2, 3);
GS_CHECK_FIELD(GIFRegTEX1, MMAG, 5, 1);
GS_CHECK_FIELD(GIFRegTEX1, MMIN, 6, 3);
GS_CHECK_FIELD(GIFRegTEX1, MTBA, 9, 1);
GS_CHECK_FIELD(GIFRegTEX1, L, 19, 2);
// K is signed, from -2048 to 2047. Inverting 0 gives -1, which is twelve ones, so the check works
// as for unsigned fields.
GS_CHECK_FIELD(GIFRegTEX1, K, 32, 12);
// The TEX2 fields sit where TEX0 has them, so a TEX2 write can be merged into a TEX0 value with
// the mask 0xFFFFFFE003F00000 (bits 20-25 and 37-63).
GS_CHECK_FIELD(GIFRegTEX2, PSM, 20, 6);
GS_CHECK_FIELD(GIFRegTEX2, CBP, 37, 14);
GS_CHECK_FIELD(GIFRegTEX2, CLD, 61, 3);
GS_CHECK_FIELD(GIFRegCLAMP, WMS, 0, 2);
GS_CHECK_FIELD(GIFRegCLAMP, WMT, 2, 2);
GS_CHECK_FIELD(GIFRegCLAMP, MINU, 4, 10);
GS_CHECK_FIELD(GIFRegCLAMP, MAXU, 14, 10);
GS_CHECK_FIELD(GIFRegCLAMP, MINV, 24, 10);
GS_CHECK_FIELD(GIFRegCLAMP, MAXV, 34, 10);
GS_CHECK_FIELD(GIFRegXYOFFSET, OFX, 0, 16);
GS_CHECK_FIELD(GIFRegXYOFFSET, OFY, 32, 16);
GS_CHECK_FIELD(GIFRegPRMODECONT, AC, 0, 1);
GS_CHECK_FIELD(GIFRegTEXCLUT, CBW, 0, 6);
GS_CHECK_FIELD(GIFRegTEXCLUT, COU, 6, 6);
GS_CHECK_FIELD(GIFRegTEXCLUT, COV, 12, 10);
GS_CHECK_FIELD(GIFRegSCANMSK, MSK, 0, 2);
// Each mip level takes 20 bits, 14 for the base and 6 for the width, so the groups start at 0, 20
// and 40. MIPTBP2 repeats this for levels 4 to 6.
GS_CHECK_FIELD(GIFRegMIPTBP1, TBP1, 0, 14);
GS_CHECK_FIELD(GIFRegMIPTBP1, TBW1, 14, 6);
GS_CHECK_FIELD(GIFRegMIPTBP1, TBP2, 20, 14);
GS_CHECK_FIELD(GIFRegMIPTBP1, TBW2, 34, 6);
GS_CHECK_FIELD(GIFRegMIPTBP1, TBP3, 40, 14);
GS_CHECK_FIELD(GIFRegMIPTBP1, TBW3, 54, 6);
GS_CHECK_FIELD(GIFRegMIPTBP2, TBP4, 0, 14);
GS_CHECK_FIELD(GIFRegMIPTBP2, TBW4, 14, 6);
GS_CHECK_FIELD(GIFRegMIPTBP2, TBP5, 20, 14);
GS_CHECK_FIELD(GIFRegMIPTBP2, TBW5, 34, 6);
GS_CHECK_FIELD(GIFRegMIPTBP2, TBP6, 40, 14);
GS_CHECK_FIELD(GIFRegMIPTBP2, TBW6, 54, 6);
GS_CHECK_FIELD(GIFRegTEXA, TA0, 0, 8);
GS_CHECK_FIELD(GIFRegTEXA, AEM, 15, 1);
GS_CHECK_FIELD(GIFRegTEXA, TA1, 32, 8);
GS_CHECK_FIELD(GIFRegFOGCOL, FCR, 0, 8);
GS_CHECK_FIELD(GIFRegFOGCOL, FCG, 8, 8);
GS_CHECK_FIELD(GIFRegFOGCOL, FCB, 16, 8);
// Each edge has its own 16-bit lane with 11 used bits, which allows 0 to 2047.
GS_CHECK_FIELD(GIFRegSCISSOR, SCAX0, 0, 11);
GS_CHECK_FIELD(GIFRegSCISSOR, SCAX1, 16, 11);
GS_CHECK_FIELD(GIFRegSCISSOR, SCAY0, 32, 11);
GS_CHECK_FIELD(GIFRegSCISSOR, SCAY1, 48, 11);
GS_CHECK_FIELD(GIFRegALPHA, A, 0, 2);
GS_CHECK_FIELD(GIFRegALPHA, B, 2, 2);
GS_CHECK_FIELD(GIFRegALPHA, C, 4, 2);
GS_CHECK_FIELD(GIFRegALPHA, D, 6, 2);
GS_CHECK_FIELD(GIFRegALPHA, FIX, 32, 8);
// A sample of the matrix that tests the rule 16y + 4x: DM13 is at 16 + 12 = 28, DM22 at 32 + 8 =
// 40 and DM33 at 48 + 12 = 60. Three signed bits give each entry a range of -4 to 3.
GS_CHECK_FIELD(GIFRegDIMX, DM00, 0, 3);
GS_CHECK_FIELD(GIFRegDIMX, DM01, 4, 3);
GS_CHECK_FIELD(GIFRegDIMX, DM13, 28, 3);
GS_CHECK_FIELD(GIFRegDIMX, DM22, 40, 3);
GS_CHECK_FIELD(GIFRegDIMX, DM33, 60, 3);
GS_CHECK_FIELD(GIFRegDTHE, DTHE, 0, 1);
GS_CHECK_FIELD(GIFRegCOLCLAMP, CLAMP, 0, 1);
GS_CHECK_FIELD(GIFRegTEST, ATE, 0, 1);
GS_CHECK_FIELD(GIFRegTEST, ATST, 1, 3);
GS_CHECK_FIELD(GIFRegTEST, AREF, 4, 8);
GS_CHECK_FIELD(GIFRegTEST, AFAIL, 12, 2);
GS_CHECK_FIELD(GIFRegTEST, DATE, 14, 1);
GS_CHECK_FIELD(GIFRegTEST, DATM, 15, 1);
GS_CHECK_FIELD(GIFRegTEST, ZTE, 16, 1);
GS_CHECK_FIELD(GIFRegTEST, ZTST, 17, 2);
GS_CHECK_FIELD(GIFRegPABE, PABE, 0, 1);
GS_CHECK_FIELD(GIFRegFBA, FBA, 0, 1);
// FBP counts pages while TBP0 counts blocks, 32 to a page, so the two need scaling before they are
// compared: FBP 3 is the same place as TBP0 96.
GS_CHECK_FIELD(GIFRegFRAME, FBP, 0, 9);
GS_CHECK_FIELD(GIFRegFRAME, FBW, 16, 6);
GS_CHECK_FIELD(GIFRegFRAME, PSM, 24, 6);
GS_CHECK_FIELD(GIFRegFRAME, FBMSK, 32, 32);
GS_CHECK_FIELD(GIFRegZBUF, ZBP, 0, 9);
GS_CHECK_FIELD(GIFRegZBUF, PSM, 24, 6);
GS_CHECK_FIELD(GIFRegZBUF, ZMSK, 32, 1);
// The destination fields repeat the source fields 32 bits higher, so U32[0] and U32[1] describe
// the two buffers in the same layout.
GS_CHECK_FIELD(GIFRegBITBLTBUF, SBP, 0, 14);
GS_CHECK_FIELD(GIFRegBITBLTBUF, SBW, 16, 6);
GS_CHECK_FIELD(GIFRegBITBLTBUF, SPSM, 24, 6);
GS_CHECK_FIELD(GIFRegBITBLTBUF, DBP, 32, 14);
GS_CHECK_FIELD(GIFRegBITBLTBUF, DBW, 48, 6);
GS_CHECK_FIELD(GIFRegBITBLTBUF, DPSM, 56, 6);
GS_CHECK_FIELD(GIFRegTRXPOS, SSAX, 0, 11);
GS_CHECK_FIELD(GIFRegTRXPOS, SSAY, 16, 11);
GS_CHECK_FIELD(GIFRegTRXPOS, DSAX, 32, 11);
GS_CHECK_FIELD(GIFRegTRXPOS, DSAY, 48, 11);
// The direction bits follow DSAY without a gap, so the top 16 bits of the register are not a plain
// coordinate as the other three lanes are.
GS_CHECK_FIELD(GIFRegTRXPOS, DIRY, 59, 1);
GS_CHECK_FIELD(GIFRegTRXPOS, DIRX, 60, 1);
// Sizes have 12 bits and positions 11, so a transfer can be wider than the largest start
// coordinate.
GS_CHECK_FIELD(GIFRegTRXREG, RRW, 0, 12);
GS_CHECK_FIELD(GIFRegTRXREG, RRH, 32, 12);
GS_CHECK_FIELD(GIFRegTRXDIR, XDIR, 0, 2);

#undef GS_CHECK_FIELD

// GIF tag: the low quadword half holds the control fields, the high half the descriptors.
static_assert(GSRegsDetail::FieldMask<GIFTagFields>([](GIFTagFields& t) { t.NLOOP = ~t.NLOOP; }) ==
			  GSRegsDetail::Bits(0, 15));
// EOP sits directly above NLOOP, so a low half-word of 0x8003 means three loops with EOP set.
static_assert(GSRegsDetail::FieldMask<GIFTagFields>([](GIFTagFields& t) { t.EOP = ~t.EOP; }) ==
			  GSRegsDetail::Bits(15, 1));
static_assert(GSRegsDetail::FieldMask<GIFTagFields>([](GIFTagFields& t) { t.PRE = ~t.PRE; }) ==
			  GSRegsDetail::Bits(46, 1));
// As wide as the used part of GIFRegPRIM, so the extracted value can initialise that register
// without shifting.
static_assert(GSRegsDetail::FieldMask<GIFTagFields>([](GIFTagFields& t) { t.PRIM = ~t.PRIM; }) ==
			  GSRegsDetail::Bits(47, 11));
static_assert(GSRegsDetail::FieldMask<GIFTagFields>([](GIFTagFields& t) { t.FLG = ~t.FLG; }) ==
			  GSRegsDetail::Bits(58, 2));
static_assert(GSRegsDetail::FieldMask<GIFTagFields>([](GIFTagFields& t) { t.NREG = ~t.NREG; }) ==
			  GSRegsDetail::Bits(60, 4));
// REGS lies wholly in the high half, where FieldMask would see zero, hence FieldMaskHigh.
static_assert(GSRegsDetail::FieldMaskHigh<GIFTagFields>([](GIFTagFields& t) { t.REGS = ~t.REGS; }) == ~0ull);

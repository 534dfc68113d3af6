/*
 * Runs representative upper and lower instruction words through vuAnalyzeUpper and vuAnalyzeLower
 * and compares the usage record each produces with a hand-written expectation. One table holds the
 * words and the expected pipe, VF registers with their field masks, VI masks and latency, and one
 * loop analyses and checks each row. A row gets a fresh record filled with junk, so rows do not
 * depend on each other or on their order. No vector unit is set up, because the analysis takes
 * only the word and the record to fill.
 */
#include "tests/core/VU/VUTestSupport.h"

#include "core/VU/VUusage.h"

#include <string>

using namespace VUTest;

namespace
{
	using P = VUPipeKind;
	namespace B = VUUsageBit;

	// Registers the representative words use.
	constexpr uint32_t FS = 2, FT = 3, FD = 1;
	// These differ from each other and from the VF numbers above, so a record that takes a
	// register from the wrong field of the word gives a wrong number instead of passing by chance.
	constexpr uint32_t IS = 5, IT = 6, ID = 7;
	// VI masks carry one bit per register number: VI5 is 0x20, VI6 is 0x40 and VI7 is 0x80.
	constexpr uint32_t VIS = 1u << IS, VIT = 1u << IT, VID = 1u << ID;
	// What the caller leaves in `latency` before a lower entry: rows without a latency keep it.
	constexpr uint32_t UNTOUCHED = 0xEE;

	// The rows fill this by position, so a member that is added or moved shifts the meaning of
	// every row in the table.
	struct Row
	{
		const char* name;
		// Selects the analyser and also whether the latency column is compared.
		bool upper;
		uint32_t word;
		P pipe;
		// Register 0 stands both for no register and for VF0, and its mask is then not compared.
		// Masks are four bits with x as 8, y as 4, z as 2 and w as 1, so xyz is 14 and yw is 5.
		uint8_t dest, destMask, srcA, srcAMask, srcB, srcBMask;
		uint32_t write, read;
		uint32_t latency; // lower words only
	};

	// Builds a lower word with 0x40 in the top seven bits, where the low six bits select the
	// operation. The arguments are not masked, so registers must stay below 32 and the function
	// below 64, or they spill into the neighbouring field. IADD with ft 6, fs 5 and fd 7 gives
	// 0x800629F0. IADDI passes its immediate, 3, in the fd place, and its row therefore expects no
	// use of VI3.
	constexpr uint32_t LowerOPWord(uint32_t function, uint32_t ft, uint32_t fs, uint32_t fd)
	{
		return (0x40u << 25) | (ft << 16) | (fs << 11) | (fd << 6) | function;
	}

	// Puts the whole record on one line, so that a single failed field is reported together with
	// the rest of what the analyser decided.
	std::string Describe(const VURegUsage& u)
	{
		char text[160];
		std::snprintf(text, sizeof(text), "pipe %d dest %u/%u A %u/%u B %u/%u write %06X read %06X latency %u",
			static_cast<int>(u.pipe), u.vfDest, u.vfDestMask, u.vfSrcA, u.vfSrcAMask, u.vfSrcB, u.vfSrcBMask,
			u.viWriteMask, u.viReadMask, u.latency);
		return text;
	}
} // namespace

TEST(VURegUsage, RecordsFollowTheRowsOfEveryInstructionClass)
{
	// Some expectations are easy to break. A broadcast form reads just one field of ft, so ADDx
	// has mask 8 there. An accumulator write that leaves fields out also reads the accumulator:
	// ADDAy xy has Acc in both masks, ADDAy xyzw only as a write. MR32 reads the next field round,
	// so x needs y (4) and w needs x (8). ILW with register field 0x13 reads VI3, as only the low
	// four bits count. IADD to VI0 still reports bit 0, whereas ADD to VF0 reports no destination.
	const Row rows[] = {
		// Upper main group.
		{"ADDx xyz", true, Upper(Fn::ADDbc, 14, FT, FS, FD), P::FMAC, FD, 14, FS, 14, FT, 8, 0, 0, 0},
		{"MAXz x", true, Upper(Fn::MAXbc + 2, X, FT, FS, FD), P::FMAC, FD, 8, FS, 8, FT, 2, 0, 0, 0},
		{"MADDw", true, Upper(Fn::MADDbc + 3, XYZW, FT, FS, FD), P::FMAC, FD, 15, FS, 15, FT, 1, 0, B::Acc, 0},
		{"MULq x", true, Upper(Fn::MULq, X, 0, FS, FD), P::FMAC, FD, 8, FS, 8, 0, 0, 0, B::Q, 0},
		{"MSUBq", true, Upper(Fn::MSUBq, XYZW, 0, FS, FD), P::FMAC, FD, 15, FS, 15, 0, 0, 0, B::Q | B::Acc, 0},
		{"MINIi", true, Upper(Fn::MINIi, Y, 0, FS, FD), P::FMAC, FD, 4, FS, 4, 0, 0, 0, B::I, 0},
		{"MADDi", true, Upper(Fn::MADDi, XYZW, 0, FS, FD), P::FMAC, FD, 15, FS, 15, 0, 0, 0, B::I | B::Acc, 0},
		{"SUB yw", true, Upper(Fn::SUB, Y | W, FT, FS, FD), P::FMAC, FD, 5, FS, 5, FT, 5, 0, 0, 0},
		{"ADD fd 0", true, Upper(Fn::ADD, XYZW, FT, FS, 0), P::FMAC, 0, 0, FS, 15, FT, 15, 0, 0, 0},
		{"MSUB", true, Upper(Fn::MSUB, XYZW, FT, FS, FD), P::FMAC, FD, 15, FS, 15, FT, 15, 0, B::Acc, 0},
		{"OPMSUB x", true, Upper(Fn::OPMSUB, X, FT, FS, FD), P::FMAC, FD, 14, FS, 14, FT, 14, 0, B::Acc, 0},
		{"unassigned 0x35", true, Upper(0x35, XYZW, FT, FS, FD), P::None, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		// Upper FD groups.
		{"ADDAy xyzw", true, UpperFD(0x00, 1, XYZW, FT, FS), P::FMAC, 0, 0, FS, 15, FT, 4, B::Acc, 0, 0},
		{"ADDAy xy", true, UpperFD(0x00, 1, X | Y, FT, FS), P::FMAC, 0, 0, FS, 12, FT, 4, B::Acc, B::Acc, 0},
		{"MADDAy xyzw", true, UpperFD(0x02, 1, XYZW, FT, FS), P::FMAC, 0, 0, FS, 15, FT, 4, B::Acc, B::Acc, 0},
		{"MULAw z", true, UpperFD(0x06, 3, Z, FT, FS), P::FMAC, 0, 0, FS, 2, FT, 1, B::Acc, B::Acc, 0},
		{"MULAq xyzw", true, UpperFD(0x07, 0, XYZW, 0, FS), P::FMAC, 0, 0, FS, 15, 0, 0, B::Acc, B::Q, 0},
		{"SUBAq x", true, UpperFD(0x09, 0, X, 0, FS), P::FMAC, 0, 0, FS, 8, 0, 0, B::Acc, B::Q | B::Acc, 0},
		{"MADDAi xyzw", true, UpperFD(0x08, 3, XYZW, 0, FS), P::FMAC, 0, 0, FS, 15, 0, 0, B::Acc, B::I | B::Acc, 0},
		{"MULAi xyzw", true, UpperFD(0x07, 2, XYZW, 0, FS), P::FMAC, 0, 0, FS, 15, 0, 0, B::Acc, B::I, 0},
		{"SUBA xyzw", true, UpperFD(0x0B, 0, XYZW, FT, FS), P::FMAC, 0, 0, FS, 15, FT, 15, B::Acc, 0, 0},
		{"MADDA xyzw", true, UpperFD(0x0A, 1, XYZW, FT, FS), P::FMAC, 0, 0, FS, 15, FT, 15, B::Acc, B::Acc, 0},
		{"OPMULA", true, UpperFD(0x0B, 2, XYZW, FT, FS), P::FMAC, 0, 0, FS, 14, FT, 14, B::Acc, B::Acc, 0},
		{"ITOF12 xw", true, UpperFD(0x04, 2, X | W, FT, FS), P::FMAC, FT, 9, FS, 9, 0, 0, 0, 0, 0},
		{"FTOI0", true, UpperFD(0x05, 0, XYZW, FT, FS), P::FMAC, FT, 15, FS, 15, 0, 0, 0, 0, 0},
		{"ABS y", true, UpperFD(0x07, 1, Y, FT, FS), P::FMAC, FT, 4, FS, 4, 0, 0, 0, 0, 0},
		{"CLIP", true, UpperFD(0x07, 3, X | Y | Z, 2, 1), P::FMAC, 0, 0, 1, 14, 2, 1, B::Clip, B::Clip, 0},
		{"NOP", true, UPPER_NOP, P::None, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		{"FD group 3 slot 0x0A", true, UpperFD(0x0A, 3, XYZW, FT, FS), P::None, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		{"FD group 0 slot 0x1F", true, UpperFD(0x1F, 0, XYZW, FT, FS), P::None, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		// Lower table.
		{"LQ", false, LowerOp(0x00, XYZW, FT, IS, 0), P::FMAC, FT, 15, 0, 0, 0, 0, 0, VIS, UNTOUCHED},
		{"SQ", false, LowerOp(0x01, X, IT, FS, 0), P::FMAC, 0, 0, FS, 8, 0, 0, 0, VIT, UNTOUCHED},
		{"ILW, is field 0x13", false, LowerILW(X, IT, 0x13, 0), P::IALU, 0, 0, 0, 0, 0, 0, VIT, 1u << 3, 4},
		{"ISW", false, LowerOp(0x05, X, IT, IS, 0), P::IALU, 0, 0, 0, 0, 0, 0, 0, VIS | VIT, UNTOUCHED},
		{"IADDIU", false, LowerOp(0x08, 0, IT, IS, 5), P::IALU, 0, 0, 0, 0, 0, 0, VIT, VIS, 0},
		{"ISUBIU", false, LowerOp(0x09, 0, IT, IS, 5), P::IALU, 0, 0, 0, 0, 0, 0, VIT, VIS, 0},
		{"FCEQ", false, LowerOp(0x10, 0, 0, 0, 0x123), P::FMAC, 0, 0, 0, 0, 0, 0, 1u << 1, B::Clip, UNTOUCHED},
		{"FCAND with other fields", false, LowerOp(0x12, 0xF, 0x1F, 0x1F, 0x7FF), P::FMAC, 0, 0, 0, 0, 0, 0, 1u << 1, B::Clip, UNTOUCHED},
		{"FCSET", false, LowerOp(0x11, 0, 0, 0, 0x123), P::FMAC, 0, 0, 0, 0, 0, 0, B::Clip, 0, UNTOUCHED},
		{"FSEQ", false, LowerOp(0x14, 0, IT, 0, 0x12), P::FMAC, 0, 0, 0, 0, 0, 0, VIT, B::Status, UNTOUCHED},
		{"FSSET", false, LowerOp(0x15, 0, 0, 0, 0x12), P::FMAC, 0, 0, 0, 0, 0, 0, B::Status, 0, UNTOUCHED},
		{"FMOR", false, LowerOp(0x1B, 0, IT, IS, 0), P::FMAC, 0, 0, 0, 0, 0, 0, VIT, VIS | B::Mac, UNTOUCHED},
		{"FCGET", false, LowerOp(0x1C, 0, IT, 0, 0), P::FMAC, 0, 0, 0, 0, 0, 0, VIT, B::Clip, UNTOUCHED},
		{"B", false, LowerOp(0x20, 0, 0, 0, 4), P::Branch, 0, 0, 0, 0, 0, 0, 0, 0, UNTOUCHED},
		{"BAL", false, LowerOp(0x21, 0, IT, 0, 4), P::Branch, 0, 0, 0, 0, 0, 0, VIT, 0, UNTOUCHED},
		{"JR", false, LowerOp(0x24, 0, 0, IS, 0), P::Branch, 0, 0, 0, 0, 0, 0, 0, VIS, UNTOUCHED},
		{"JALR", false, LowerOp(0x25, 0, IT, IS, 0), P::Branch, 0, 0, 0, 0, 0, 0, VIT, VIS, UNTOUCHED},
		{"IBNE", false, LowerOp(0x29, 0, IT, IS, 4), P::Branch, 0, 0, 0, 0, 0, 0, 0, VIS | VIT, UNTOUCHED},
		{"IBGEZ", false, LowerOp(0x2F, 0, 0, IS, 4), P::Branch, 0, 0, 0, 0, 0, 0, 0, VIS, UNTOUCHED},
		{"undefined lower 0x02", false, LowerOp(0x02, XYZW, FT, FS, 0), P::None, 0, 0, 0, 0, 0, 0, 0, 0, UNTOUCHED},
		// LowerOP.
		{"IADD", false, LowerOPWord(0x30, IT, IS, ID), P::IALU, 0, 0, 0, 0, 0, 0, VID, VIS | VIT, 0},
		{"IADD id 0", false, LowerOPWord(0x30, IT, IS, 0), P::IALU, 0, 0, 0, 0, 0, 0, 1, VIS | VIT, 0},
		{"IOR", false, LowerOPWord(0x35, IT, IS, ID), P::IALU, 0, 0, 0, 0, 0, 0, VID, VIS | VIT, 0},
		{"IADDI", false, LowerOPWord(0x32, IT, IS, 3), P::IALU, 0, 0, 0, 0, 0, 0, VIT, VIS, 0},
		{"undefined LowerOP 0x00", false, LowerOPWord(0x00, IT, IS, ID), P::None, 0, 0, 0, 0, 0, 0, 0, 0, UNTOUCHED},
		// T3 groups.
		{"MOVE", false, LowerT3(0x0C, 0, XYZW, 4, FS), P::FMAC, 4, 15, FS, 15, 0, 0, 0, 0, UNTOUCHED},
		{"MOVE to VF0", false, LowerT3(0x0C, 0, XYZW, 0, FS), P::None, 0, 0, FS, 15, 0, 0, 0, 0, UNTOUCHED},
		{"MR32 x", false, LowerT3(0x0C, 1, X, FT, FS), P::FMAC, FT, 8, FS, 4, 0, 0, 0, 0, UNTOUCHED},
		{"MR32 w", false, LowerT3(0x0C, 1, W, FT, FS), P::FMAC, FT, 1, FS, 8, 0, 0, 0, 0, UNTOUCHED},
		{"MR32 xyzw", false, LowerT3(0x0C, 1, XYZW, FT, FS), P::FMAC, FT, 15, FS, 15, 0, 0, 0, 0, UNTOUCHED},
		{"LQI", false, LowerT3(0x0D, 0, XYZW, FT, IS), P::FMAC, FT, 15, 0, 0, 0, 0, VIS, VIS, UNTOUCHED},
		{"SQD", false, LowerT3(0x0D, 3, Y, IT, FS), P::FMAC, 0, 0, FS, 4, 0, 0, VIT, VIT, UNTOUCHED},
		{"MTIR y", false, LowerT3(0x0F, 0, 1, IT, FS), P::FMAC, 0, 0, FS, 4, 0, 0, VIT, 0, UNTOUCHED},
		{"MFIR", false, LowerT3(0x0F, 1, XYZW, FT, IS), P::FMAC, FT, 15, 0, 0, 0, 0, 0, VIS, UNTOUCHED},
		{"ILWR", false, LowerT3(0x0F, 2, X, IT, IS), P::IALU, 0, 0, 0, 0, 0, 0, VIT, VIS, 4},
		{"ISWR", false, LowerT3(0x0F, 3, X, IT, IS), P::IALU, 0, 0, 0, 0, 0, 0, 0, VIS | VIT, UNTOUCHED},
		{"MFP", false, LowerT3(0x19, 0, XYZW, FT, 0), P::FMAC, FT, 15, 0, 0, 0, 0, 0, B::P, UNTOUCHED},
		{"RNEXT", false, LowerT3(0x10, 0, XYZW, FT, 0), P::FMAC, FT, 15, 0, 0, 0, 0, B::R, B::R, UNTOUCHED},
		{"RGET", false, LowerT3(0x10, 1, XYZW, FT, 0), P::FMAC, FT, 15, 0, 0, 0, 0, 0, B::R, UNTOUCHED},
		{"RINIT z", false, LowerT3(0x10, 2, 2, 0, FS), P::FMAC, 0, 0, FS, 2, 0, 0, B::R, 0, UNTOUCHED},
		{"RXOR w", false, LowerT3(0x10, 3, 3, 0, FS), P::FMAC, 0, 0, FS, 1, 0, 0, B::R, B::R, UNTOUCHED},
		{"XTOP", false, LowerT3(0x1A, 0, 0, IT, 0), P::IALU, 0, 0, 0, 0, 0, 0, VIT, 0, 0},
		{"XITOP", false, LowerT3(0x1A, 1, 0, IT, 0), P::IALU, 0, 0, 0, 0, 0, 0, VIT, 0, 0},
		{"XGKICK", false, LowerT3(0x1B, 0, 0, 0, IS), P::XGKick, 0, 0, 0, 0, 0, 0, 0, VIS, UNTOUCHED},
		{"DIV y by z", false, LowerDIV(FS, 1, FT, 2), P::FDIV, 0, 0, FS, 4, FT, 2, B::Q, 0, 7},
		{"SQRT", false, LowerT3(0x0E, 1, 3 << 2, FT, FS), P::FDIV, 0, 0, 0, 0, FT, 1, B::Q, 0, 7},
		{"RSQRT", false, LowerT3(0x0E, 2, (0 << 2) | 3, FT, FS), P::FDIV, 0, 0, FS, 1, FT, 8, B::Q, 0, 13},
		{"WAITQ", false, LOWER_WAITQ, P::FDIV, 0, 0, 0, 0, 0, 0, 0, 0, UNTOUCHED},
		{"ESADD", false, LowerT3(0x1C, 0, XYZW, 0, FS), P::EFU, 0, 0, FS, 15, 0, 0, B::P, 0, 11},
		{"ERSADD", false, LowerT3(0x1C, 1, X | Y | Z, 0, FS), P::EFU, 0, 0, FS, 14, 0, 0, B::P, 0, 18},
		{"ELENG", false, LowerT3(0x1C, 2, X | Y | Z, 0, FS), P::EFU, 0, 0, FS, 14, 0, 0, B::P, 0, 18},
		{"ERLENG", false, LowerT3(0x1C, 3, X | Y | Z, 0, FS), P::EFU, 0, 0, FS, 14, 0, 0, B::P, 0, 24},
		{"EATANxy", false, LowerT3(0x1D, 0, X | Y, 0, FS), P::EFU, 0, 0, FS, 12, 0, 0, B::P, 0, 54},
		{"EATANxz", false, LowerT3(0x1D, 1, X | Z, 0, FS), P::EFU, 0, 0, FS, 10, 0, 0, B::P, 0, 54},
		{"ESUM", false, LowerT3(0x1D, 2, XYZW, 0, FS), P::EFU, 0, 0, FS, 15, 0, 0, B::P, 0, 12},
		{"ESQRT w", false, LowerT3(0x1E, 0, 3, 0, FS), P::EFU, 0, 0, FS, 1, 0, 0, B::P, 0, 12},
		{"ERSQRT x", false, LowerT3(0x1E, 1, 0, 0, FS), P::EFU, 0, 0, FS, 8, 0, 0, B::P, 0, 18},
		{"ERCPR y", false, LowerT3(0x1E, 2, 1, 0, FS), P::EFU, 0, 0, FS, 4, 0, 0, B::P, 0, 12},
		{"WAITP", false, LOWER_WAITP, P::EFU, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		{"ESIN", false, LowerESIN(FS, 2), P::EFU, 0, 0, FS, 2, 0, 0, B::P, 0, 29},
		{"EATAN", false, LowerT3(0x1F, 1, 0, 0, FS), P::EFU, 0, 0, FS, 8, 0, 0, B::P, 0, 54},
		{"EEXP", false, LowerT3(0x1F, 2, 0, 0, FS), P::EFU, 0, 0, FS, 8, 0, 0, B::P, 0, 44},
		{"T3 group 3 slot 0x0C", false, LowerT3(0x0C, 3, XYZW, FT, FS), P::None, 0, 0, 0, 0, 0, 0, 0, 0, UNTOUCHED},
	};
	for (const Row& row : rows)
	{
		VURegUsage u;
		// The junk fill makes a field that the analyser forgets to set show up as a mismatch. With
		// a zeroed record, the many rows that expect 0 would pass unnoticed.
		std::memset(&u, 0xCD, sizeof(u));
		// This has to come after the fill, which would overwrite it. Rows expecting UNTOUCHED then
		// prove that the analyser left the caller's latency alone.
		u.latency = UNTOUCHED;
		if (row.upper)
			vuAnalyzeUpper(row.word, &u);
		else
			vuAnalyzeLower(row.word, &u);
		// Taken after the analysis. Fields the row does not compare can still show the fill
		// pattern here, which is no failure in itself.
		const std::string got = Describe(u);
		// The pipe can be None while a source is still recorded: MOVE to VF0 keeps fs with mask
		// 15.
		EXPECT_EQ(u.pipe, row.pipe) << row.name << ": " << got;
		// Register numbers are compared even when 0 is expected, since a stray register would be a
		// false dependency.
		EXPECT_EQ(u.vfDest, row.dest) << row.name << ": " << got;
		EXPECT_EQ(u.vfSrcA, row.srcA) << row.name << ": " << got;
		EXPECT_EQ(u.vfSrcB, row.srcB) << row.name << ": " << got;
		// A mask counts only beside a register.
		if (row.dest)
		{
			EXPECT_EQ(u.vfDestMask, row.destMask) << row.name << ": " << got;
		}
		if (row.srcA)
		{
			EXPECT_EQ(u.vfSrcAMask, row.srcAMask) << row.name << ": " << got;
		}
		// The two sources are independent: SQRT has no source A but reads ft as source B.
		if (row.srcB)
		{
			EXPECT_EQ(u.vfSrcBMask, row.srcBMask) << row.name << ": " << got;
		}
		// The masks must match exactly, so a surplus bit fails like a missing one. LQI expects VI5
		// in both, because it reads the address register and writes it back.
		EXPECT_EQ(u.viWriteMask, row.write) << row.name << ": " << got;
		EXPECT_EQ(u.viReadMask, row.read) << row.name << ": " << got;
		// Upper rows carry a 0 in the latency column that is only a filler.
		if (!row.upper)
		{
			// A latency of 0 differs from an untouched one: WAITP must store 0, while WAITQ must
			// leave the caller's value.
			EXPECT_EQ(u.latency, row.latency) << row.name << ": " << got;
		}
	}
}

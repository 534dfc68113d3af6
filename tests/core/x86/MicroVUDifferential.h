// The programs and the comparison that microVU's differential tests share: one program and one
// random start state run on the interpreter and on microVU; every architectural register, the
// flags, TPC and data memory must agree afterwards.
#pragma once

#include "core/x86/microVU.h"

#include "common/CPUInfo.h"
#include "core/VU/VUThread.h"
#include "tests/core/VU/VUTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <array>
#include <random>
#include <string>
#include <vector>

using namespace VUTest;

namespace MicroVUExecuteTest
{
	// Lower words of the translated instructions.
	constexpr uint32_t IADD(uint32_t id, uint32_t is, uint32_t it) { return LowerIntOp(0x30, it, is, id); }
	constexpr uint32_t ISUB(uint32_t id, uint32_t is, uint32_t it) { return LowerIntOp(0x31, it, is, id); }
	constexpr uint32_t IAND(uint32_t id, uint32_t is, uint32_t it) { return LowerIntOp(0x34, it, is, id); }
	constexpr uint32_t IOR(uint32_t id, uint32_t is, uint32_t it) { return LowerIntOp(0x35, it, is, id); }
	constexpr uint32_t IADDI(uint32_t it, uint32_t is, int32_t imm) { return LowerIADDI(it, is, imm); }
	constexpr uint32_t IADDIU(uint32_t it, uint32_t is, uint32_t imm) { return LowerIADDIU(it, is, imm); }
	constexpr uint32_t ISUBIU(uint32_t it, uint32_t is, uint32_t imm) { return LowerImm15(0x09, it, is, imm); }
	constexpr uint32_t Branch(uint32_t op, uint32_t it, uint32_t is, int32_t offset)
	{
		return LowerImm11(op, 0, it, is, offset);
	}
	constexpr uint32_t B(int32_t offset) { return Branch(Lo::B, 0, 0, offset); }
	constexpr uint32_t BAL(uint32_t it, int32_t offset) { return Branch(Lo::BAL, it, 0, offset); }
	constexpr uint32_t JR(uint32_t is) { return LowerOp(Lo::JR, 0, 0, is, 0); }
	constexpr uint32_t JALR(uint32_t it, uint32_t is) { return LowerOp(Lo::JALR, 0, it, is, 0); }
	constexpr uint32_t MOVE(uint32_t dest, uint32_t ft, uint32_t fs) { return LowerT3(0x0C, 0, dest, ft, fs); }
	constexpr uint32_t MR32(uint32_t dest, uint32_t ft, uint32_t fs) { return LowerT3(0x0C, 1, dest, ft, fs); }
	constexpr uint32_t SQRT(uint32_t ft, uint32_t ftf) { return LowerT3(0x0E, 1, ftf << 2, ft, 0); }
	constexpr uint32_t RSQRT(uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf)
	{
		return LowerT3(0x0E, 2, (ftf << 2) | fsf, ft, fs);
	}
	constexpr uint32_t MTIR(uint32_t it, uint32_t fs, uint32_t fsf) { return LowerT3(0x0F, 0, fsf, it, fs); }
	constexpr uint32_t MFIR(uint32_t dest, uint32_t ft, uint32_t is) { return LowerT3(0x0F, 1, dest, ft, is); }
	constexpr uint32_t RNEXT(uint32_t dest, uint32_t ft) { return LowerT3(0x10, 0, dest, ft, 0); }
	constexpr uint32_t RGET(uint32_t dest, uint32_t ft) { return LowerT3(0x10, 1, dest, ft, 0); }
	constexpr uint32_t RINIT(uint32_t fs, uint32_t fsf) { return LowerT3(0x10, 2, fsf, 0, fs); }
	constexpr uint32_t RXOR(uint32_t fs, uint32_t fsf) { return LowerT3(0x10, 3, fsf, 0, fs); }

	constexpr Pair L(uint32_t lower) { return {lower, UPPER_NOP}; }
	constexpr Pair LE(uint32_t lower) { return {lower, UPPER_NOP | EBIT}; }

	// The architectural state the comparison covers.
	struct State
	{
		VECTOR VF[32];
		VECTOR ACC;
		uint32_t VI[32];
		std::vector<uint8_t> data;
	};

	uint32_t PackStatus(uint32_t status)
	{
		return ((status >> 3) & 0x18) | ((status << 11) & 0x1800) | ((status << 14) & 0x3CF0000);
	}

	State RandomState(int unit, uint32_t seed)
	{
		std::mt19937 rng(seed);
		State s{};
		auto flt = [&rng]() {
			const float choices[] = {0.0f, -0.0f, 1.0f, -1.0f, 4.0f, -4.0f, 0.5f, 3.0f};
			if (rng() % 3 == 0)
				return static_cast<uint32_t>(F(choices[rng() % 8]));
			// A finite value of moderate exponent.
			return static_cast<uint32_t>((rng() & 0x807FFFFFu) | ((100u + rng() % 56u) << 23));
		};
		for (int r = 1; r < 32; r++)
			for (int f = 0; f < 4; f++)
				s.VF[r].UL[f] = flt();
		s.VF[0].UL[3] = F(1.0f);
		for (int f = 0; f < 4; f++)
			s.ACC.UL[f] = flt();
		for (int r = 1; r < 16; r++)
			s.VI[r] = rng() & 0xFFFF;
		// The sticky bits hold at least what the others hold.
		uint32_t status = rng() & 0xFFF;
		status |= (status & 0xF) << 6;
		status |= (status & 0x30) << 6;
		s.VI[REG_STATUS_FLAG] = status;
		s.VI[REG_MAC_FLAG] = rng() & 0xFFFF;
		s.VI[REG_CLIP_FLAG] = rng() & 0xFFFFFF;
		s.VI[REG_R] = 0x3F800000u | (rng() & 0x7FFFFF);
		s.VI[REG_I] = flt();
		s.VI[REG_Q] = flt();
		s.VI[REG_P] = flt();
		s.data.resize(unit ? VUMemorySize::VU1Data : VUMemorySize::VU0Data);
		for (uint8_t& b : s.data)
			b = static_cast<uint8_t>(rng());
		return s;
	}

	// A random state whose VF registers, ACC, I and Q also hold special values: NaNs, infinities,
	// denormals, signed zeros and plus or minus fMax.
	State SpecialState(int unit, uint32_t seed)
	{
		State s = RandomState(unit, seed);
		std::mt19937 rng(seed * 7919u + 1u);
		const uint32_t specials[] = {0x7FC00000u, 0xFFC00000u, 0x7F800000u, 0xFF800000u, 0x00000001u, 0x807FFFFFu,
			0x00000000u, 0x80000000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800001u};
		auto pick = [&](uint32_t& v) {
			if (rng() % 3 == 0)
				v = specials[rng() % (sizeof(specials) / sizeof(specials[0]))];
		};
		for (int r = 1; r < 32; r++)
			for (uint32_t& f : s.VF[r].UL)
				pick(f);
		for (uint32_t& f : s.ACC.UL)
			pick(f);
		pick(s.VI[REG_I]);
		pick(s.VI[REG_Q]);
		return s;
	}

	void Apply(int unit, const State& s)
	{
		VURegisters& vu = vuRegs[unit];
		std::memcpy(vu.VF, s.VF, sizeof(s.VF));
		vu.ACC = s.ACC;
		for (int r = 0; r < 32; r++)
			if (r != REG_TPC && r != REG_FBRST && r != REG_VPU_STAT)
				vu.VI[r].UL = s.VI[r];
		vu.statusFlag = s.VI[REG_STATUS_FLAG];
		vu.macFlag = s.VI[REG_MAC_FLAG];
		vu.clipFlag = s.VI[REG_CLIP_FLAG];
		vu.qResult.UL = s.VI[REG_Q];
		vu.pResult.UL = s.VI[REG_P];
		for (int i = 0; i < 4; i++)
		{
			vu.microStatusFlags[i] = PackStatus(s.VI[REG_STATUS_FLAG]);
			vu.microMacFlags[i] = s.VI[REG_MAC_FLAG];
			vu.microClipFlags[i] = s.VI[REG_CLIP_FLAG];
		}
		std::memcpy(vu.dataMem, s.data.data(), s.data.size());
	}

	State Capture(int unit)
	{
		const VURegisters& vu = vuRegs[unit];
		State s{};
		std::memcpy(s.VF, vu.VF, sizeof(s.VF));
		s.ACC = vu.ACC;
		for (int r = 0; r < 32; r++)
			s.VI[r] = vu.VI[r].UL;
		s.data.assign(vu.dataMem, vu.dataMem + (unit ? VUMemorySize::VU1Data : VUMemorySize::VU0Data));
		return s;
	}

	// Registers that the two cores must leave alike.
	void ExpectSame(int unit, const State& interp, const State& rec, const std::string& what, bool flags)
	{
		SCOPED_TRACE(what);
		for (int r = 0; r < 32; r++)
			for (int f = 0; f < 4; f++)
				EXPECT_EQ(interp.VF[r].UL[f], rec.VF[r].UL[f]) << "VF" << r << " field " << f;
		for (int f = 0; f < 4; f++)
			EXPECT_EQ(interp.ACC.UL[f], rec.ACC.UL[f]) << "ACC field " << f;
		for (int r = 0; r < 16; r++)
			EXPECT_EQ(interp.VI[r] & 0xFFFF, rec.VI[r] & 0xFFFF) << "VI" << r;
		if (flags)
		{
			// The interpreter's divider leaves IS and DS as they were; microVU's sets them with I
			// and D.
			EXPECT_EQ(interp.VI[REG_STATUS_FLAG] & 0x3FF, rec.VI[REG_STATUS_FLAG] & 0x3FF) << "status";
			EXPECT_EQ(interp.VI[REG_MAC_FLAG] & 0xFFFF, rec.VI[REG_MAC_FLAG] & 0xFFFF) << "MAC";
		}
		EXPECT_EQ(interp.VI[REG_CLIP_FLAG] & 0xFFFFFF, rec.VI[REG_CLIP_FLAG] & 0xFFFFFF) << "clip";
		EXPECT_EQ(interp.VI[REG_R], rec.VI[REG_R]) << "R";
		EXPECT_EQ(interp.VI[REG_I], rec.VI[REG_I]) << "I";
		EXPECT_EQ(interp.VI[REG_Q], rec.VI[REG_Q]) << "Q";
		if (unit == 1)
		{
			EXPECT_EQ(interp.VI[REG_P], rec.VI[REG_P]) << "P";
		}
		const uint32_t pairs = unit ? 0x7FF : 0x1FF;
		EXPECT_EQ(interp.VI[REG_TPC] & pairs, rec.VI[REG_TPC] & pairs) << "TPC";
		EXPECT_EQ(interp.VI[REG_VPU_STAT], rec.VI[REG_VPU_STAT]) << "VPU-STAT";
		EXPECT_TRUE(interp.data == rec.data) << "data memory";
	}

	struct Program
	{
		const char* name;
		std::vector<Pair> pairs;
		uint32_t at = 0; // pair index the program is loaded at and starts from
		// Start-state registers the program depends on (VI number, value).
		std::vector<std::pair<uint32_t, uint32_t>> vi = {};
		uint32_t fbrst = 0;
		int runs = 1; // runs of each core (M-bit stops need a second)
		// The interpreter settles its FMAC pipe at a T-bit stop from an entry that holds no flags;
		// the flags are not compared there.
		bool flags = true;
		// Start-state VF registers the program depends on (register, x, y, z, w as bits).
		std::vector<std::array<uint32_t, 5>> vf = {};
	};

	class MicroVUExecute : public VUFixture
	{
	protected:
		static void SetUpTestSuite()
		{
			VUFixture::SetUpTestSuite();
			mVUInitVU0();
			mVUInitVU1();
		}

		static void TearDownTestSuite()
		{
			microVU0.Close();
			microVU1.Close();
			mtvuThread.Close();
			VUFixture::TearDownTestSuite();
		}

		void SetUp() override
		{
			VUFixture::SetUp();
			m_savedLevel = HostAVXLevel;
			x86Emitter::SetBaseDataPtr(nullptr);
			microVU0Provider.Reset();
			microVU1Provider.Reset();
		}

		void TearDown() override { HostAVXLevel = m_savedLevel; }

		static BaseVUmicroCPU& Rec(int unit)
		{
			return unit ? static_cast<BaseVUmicroCPU&>(microVU1Provider) : microVU0Provider;
		}

		// Runs a program from a state on one core; what it leaves.
		static State RunOn(BaseVUmicroCPU& core, int unit, const Program& p, const State& start, uint32_t cycles,
			bool rec)
		{
			Apply(unit, start);
			for (const auto& [reg, value] : p.vi)
				vuRegs[unit].VI[reg].UL = value;
			for (const auto& v : p.vf)
				SetVFBits(vuRegs[unit], v[0], v[1], v[2], v[3], v[4]);
			vuRegs[unit].statusFlag = vuRegs[unit].VI[REG_STATUS_FLAG].UL;
			Fbrst() = p.fbrst;
			VpuStat() = 0;
			core.SetStartPC(p.at * 8);
			Start(unit, p.at);
			for (int i = 0; i < p.runs; i++)
			{
				VpuStat() |= unit ? 0x100u : 0x1u;
				if (rec)
					WithControlWord(EmuConfig.Cpu.FPUFPCR.bitmask, [&] { core.Execute(cycles); });
				else
					core.Execute(cycles);
			}
			return Capture(unit);
		}

		// Interpreter and microVU from the same start state; a failure names the program.
		static void Differ(int unit, const Program& p, uint32_t seed, uint32_t cycles = 100000, bool specials = false)
		{
			const State start = specials ? SpecialState(unit, seed) : RandomState(unit, seed);
			std::memset(vuRegs[unit].microMem, 0, unit ? VUMemorySize::VU1Micro : VUMemorySize::VU0Micro);
			const uint32_t pair_mask = unit ? 0x7FF : 0x1FF;
			for (size_t i = 0; i < p.pairs.size(); i++)
				Load(unit, {p.pairs[i]}, (p.at + static_cast<uint32_t>(i)) & pair_mask);
			// Micro memory changed: as after any write to it.
			Rec(unit).Clear(0, 0);
			const State interp = RunOn(Core(unit), unit, p, start, cycles, false);
			const State rec = RunOn(Rec(unit), unit, p, start, cycles, true);
			ExpectSame(unit, interp, rec, std::string(p.name) + " on VU" + std::to_string(unit), p.flags);
		}

		int m_savedLevel = 0;
	};

	// x and y of a start-state VF register (z and w 0).
	std::array<uint32_t, 5> VFBits(uint32_t reg, uint32_t x, uint32_t y)
	{
		return {reg, x, y, 0, 0};
	}


	// Upper words of every arithmetic form: the main group by function code, the FD group by slot
	// and group; `name` for the failure message.
	struct UpperForm
	{
		const char* name;
		bool fdGroup;
		uint32_t code; // function (main group) or slot * 4 + group (FD group)
	};

	inline std::vector<UpperForm> UpperForms()
	{
		std::vector<UpperForm> v;
		static const char* const bc_names[][4] = {{"ADDx", "ADDy", "ADDz", "ADDw"}, {"SUBx", "SUBy", "SUBz", "SUBw"},
			{"MADDx", "MADDy", "MADDz", "MADDw"}, {"MSUBx", "MSUBy", "MSUBz", "MSUBw"}, {"MAXx", "MAXy", "MAXz", "MAXw"},
			{"MINIx", "MINIy", "MINIz", "MINIw"}, {"MULx", "MULy", "MULz", "MULw"}};
		for (uint32_t g = 0; g < 7; g++)
			for (uint32_t bc = 0; bc < 4; bc++)
				v.push_back({bc_names[g][bc], false, g * 4 + bc});
		static const struct
		{
			const char* name;
			uint32_t code;
		} main[] = {{"MULq", Fn::MULq}, {"MAXi", Fn::MAXi}, {"MULi", Fn::MULi}, {"MINIi", Fn::MINIi}, {"ADDq", Fn::ADDq},
			{"MADDq", Fn::MADDq}, {"ADDi", Fn::ADDi}, {"MADDi", Fn::MADDi}, {"SUBq", Fn::SUBq}, {"MSUBq", Fn::MSUBq},
			{"SUBi", Fn::SUBi}, {"MSUBi", Fn::MSUBi}, {"ADD", Fn::ADD}, {"MADD", Fn::MADD}, {"MUL", Fn::MUL},
			{"MAX", Fn::MAX}, {"SUB", Fn::SUB}, {"MSUB", Fn::MSUB}, {"MINI", Fn::MINI}};
		for (const auto& m : main)
			v.push_back({m.name, false, m.code});
		static const char* const fd_names[12][4] = {{"ADDAx", "ADDAy", "ADDAz", "ADDAw"},
			{"SUBAx", "SUBAy", "SUBAz", "SUBAw"}, {"MADDAx", "MADDAy", "MADDAz", "MADDAw"},
			{"MSUBAx", "MSUBAy", "MSUBAz", "MSUBAw"}, {"ITOF0", "ITOF4", "ITOF12", "ITOF15"},
			{"FTOI0", "FTOI4", "FTOI12", "FTOI15"}, {"MULAx", "MULAy", "MULAz", "MULAw"}, {"MULAq", "ABS", "MULAi", "CLIP"},
			{"ADDAq", "MADDAq", "ADDAi", "MADDAi"}, {"SUBAq", "MSUBAq", "SUBAi", "MSUBAi"}, {"ADDA", "MADDA", "MULA", nullptr},
			{"SUBA", "MSUBA", nullptr, nullptr}};
		for (uint32_t slot = 0; slot < 12; slot++)
			for (uint32_t g = 0; g < 4; g++)
				if (fd_names[slot][g])
					v.push_back({fd_names[slot][g], true, slot * 4 + g});
		return v;
	}

	inline uint32_t UpperWord(const UpperForm& f, uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd)
	{
		return f.fdGroup ? UpperFD(f.code >> 2, f.code & 3, dest, ft, fs) : Upper(f.code, dest, ft, fs, fd);
	}

	// Each upper form on several dest masks: two dependent instructions (the second reads the
	// first's result and the accumulator), a third whose source is also its destination, then
	// the end, so that results, MAC and status of the last ones reach the registers.
	// `allMasks`: every non-empty dest mask, else a selection (all fields, each single one, and
	// three pairs and triples).
	inline std::vector<Program> UpperPrograms(bool allMasks = true)
	{
		std::vector<Program> v;
		static std::vector<std::string> names;
		names.clear();
		const auto forms = UpperForms();
		std::vector<uint32_t> masks = {XYZW, X, Y, Z, W, X | Z, Y | W, X | Y | Z};
		if (allMasks)
			masks = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
		names.reserve(forms.size() * masks.size());
		for (const UpperForm& f : forms)
			for (const uint32_t dest : masks)
			{
				names.push_back(std::string(f.name) + " dest " + std::to_string(dest));
				v.push_back({names.back().c_str(),
					{{LOWER_NOP, UpperWord(f, dest, 3, 2, 1)}, {LOWER_NOP, UpperWord(f, dest, 5, 1, 4)},
						{LOWER_NOP, UpperWord(f, dest, 6, 6, 6)}, {LOWER_NOP, UpperWord(f, dest, 7, 7, 0)}, NOPS, NOPS,
						NOPS, END, NOPS}});
			}
		// The cross product, as assemblers write it (x, y and z). The interpreter keeps w's MAC bits
		// there, microVU clears them as for any other unwritten field: the flags are not compared.
		v.push_back({"OPMULA and OPMSUB",
			{{LOWER_NOP, UpperFD(0x0B, 2, X | Y | Z, 3, 2)}, {LOWER_NOP, Upper(Fn::OPMSUB, X | Y | Z, 3, 2, 1)},
				{LOWER_NOP, UpperFD(0x0B, 2, X | Y | Z, 1, 4)}, {LOWER_NOP, Upper(Fn::OPMSUB, X | Y | Z, 5, 1, 4)}, NOPS,
				NOPS, NOPS, END, NOPS},
			0, {}, 0, 1, false});
		// A register subtracted from itself.
		v.push_back({"SUB of a register from itself",
			{{LOWER_NOP, Upper(Fn::SUB, XYZW, 2, 2, 1)}, {LOWER_NOP, Upper(Fn::SUB, Y, 3, 3, 4)}, NOPS, NOPS, NOPS, END,
				NOPS}});
		return v;
	}


	// Lower words of the memory, flag, EFU and VIF-top instructions.
	constexpr uint32_t LQ(uint32_t dest, uint32_t ft, uint32_t is, int32_t imm) { return LowerImm11(Lo::LQ, dest, ft, is, imm); }
	constexpr uint32_t SQ(uint32_t dest, uint32_t fs, uint32_t it, int32_t imm) { return LowerImm11(Lo::SQ, dest, it, fs, imm); }
	constexpr uint32_t ILW(uint32_t dest, uint32_t it, uint32_t is, int32_t imm) { return LowerImm11(Lo::ILW, dest, it, is, imm); }
	constexpr uint32_t ISW(uint32_t dest, uint32_t it, uint32_t is, int32_t imm) { return LowerImm11(Lo::ISW, dest, it, is, imm); }
	constexpr uint32_t LQI(uint32_t dest, uint32_t ft, uint32_t is) { return LowerT3(0x0D, 0, dest, ft, is); }
	constexpr uint32_t SQI(uint32_t dest, uint32_t fs, uint32_t it) { return LowerT3(0x0D, 1, dest, it, fs); }
	constexpr uint32_t LQD(uint32_t dest, uint32_t ft, uint32_t is) { return LowerT3(0x0D, 2, dest, ft, is); }
	constexpr uint32_t SQD(uint32_t dest, uint32_t fs, uint32_t it) { return LowerT3(0x0D, 3, dest, it, fs); }
	constexpr uint32_t ILWR(uint32_t dest, uint32_t it, uint32_t is) { return LowerT3(0x0F, 2, dest, it, is); }
	constexpr uint32_t ISWR(uint32_t dest, uint32_t it, uint32_t is) { return LowerT3(0x0F, 3, dest, it, is); }
	constexpr uint32_t MFP(uint32_t dest, uint32_t ft) { return LowerT3(0x19, 0, dest, ft, 0); }
	constexpr uint32_t XTOP(uint32_t it) { return LowerT3(0x1A, 0, 0, it, 0); }
	constexpr uint32_t XITOP(uint32_t it) { return LowerT3(0x1A, 1, 0, it, 0); }
	constexpr uint32_t XGKICK(uint32_t is) { return LowerT3(0x1B, 0, 0, 0, is); }
	// EFU: slot 0x1C-0x1F, group 0-3; the vector forms take a dest mask, the others fsf.
	constexpr uint32_t EFU(uint32_t slot, uint32_t group, uint32_t fs, uint32_t destOrFsf)
	{
		return LowerT3(slot, group, destOrFsf, 0, fs);
	}
	constexpr uint32_t FSAND(uint32_t it, uint32_t imm) { return LowerImm12(Lo::FSAND, it, 0, imm); }
	constexpr uint32_t FSOR(uint32_t it, uint32_t imm) { return LowerImm12(Lo::FSOR, it, 0, imm); }
	constexpr uint32_t FSEQ(uint32_t it, uint32_t imm) { return LowerImm12(Lo::FSEQ, it, 0, imm); }
	constexpr uint32_t FSSET(uint32_t imm) { return LowerImm12(Lo::FSSET, 0, 0, imm); }
	constexpr uint32_t FMAND(uint32_t it, uint32_t is) { return LowerOp(Lo::FMAND, 0, it, is, 0); }
	constexpr uint32_t FMOR(uint32_t it, uint32_t is) { return LowerOp(Lo::FMOR, 0, it, is, 0); }
	constexpr uint32_t FMEQ(uint32_t it, uint32_t is) { return LowerOp(Lo::FMEQ, 0, it, is, 0); }
	constexpr uint32_t FCAND(uint32_t imm) { return LowerImm24(Lo::FCAND, imm); }
	constexpr uint32_t FCOR(uint32_t imm) { return LowerImm24(Lo::FCOR, imm); }
	constexpr uint32_t FCEQ(uint32_t imm) { return LowerImm24(Lo::FCEQ, imm); }
	constexpr uint32_t FCSET(uint32_t imm) { return LowerImm24(Lo::FCSET, imm); }
	constexpr uint32_t FCGET(uint32_t it) { return LowerOp(Lo::FCGET, 0, it, 0, 0); }

	constexpr uint32_t CLIPw(uint32_t ft, uint32_t fs) { return UpperFD(0x07, 3, X | Y | Z, ft, fs); }

	// Loads, stores and the flag tests on both units: addresses from VI registers the programs
	// set (VU0's stay below its register window).
	inline std::vector<Program> LowerPrograms()
	{
		std::vector<Program> v;
		v.push_back({"vector loads and stores",
			{L(LQ(XYZW, 2, 1, 3)), L(SQ(X | Z, 3, 1, 5)), L(LQI(Y, 4, 1)), L(SQI(XYZW, 5, 2)), L(LQD(W, 6, 3)),
				L(SQD(Y | Z, 7, 4)), L(LQ(X | Y | W, 8, 0, 0x21)), L(SQ(Z, 9, 0, -2)), L(LQI(XYZW, 0, 5)),
				L(LQI(X, 10, 0)), L(SQD(X | W, 11, 6)), L(LQ(Z, 12, 2, -1)), NOPS, NOPS, NOPS, NOPS, END, NOPS},
			0, {{1, 0x10}, {2, 0x20}, {3, 0x30}, {4, 0x40}, {5, 0x50}, {6, 0}}});
		v.push_back({"integer loads and stores",
			{L(ILW(Y, 5, 1, 2)), L(ISW(X | W, 6, 1, -1)), L(ILWR(X | Z, 7, 8)), L(ISWR(Y, 9, 10)),
				L(ILW(XYZW, 11, 0, 0x44)), L(ISW(XYZW, 12, 0, 0x45)), L(ILWR(0, 13, 1)), L(ILW(Z, 0, 1, 0)),
				L(IADDIU(14, 0, 0x7FFF)), L(ISUBIU(14, 14, 0x7FFF)), L(ISUBIU(14, 14, 1)), L(ISWR(Z | W, 14, 2)),
				L(ILWR(W, 15, 2)), NOPS, NOPS, NOPS, NOPS, END, NOPS},
			0, {{1, 0x10}, {2, 0x20}, {8, 0x22}, {10, 0x23}, {9, 0xBEEF}, {6, 0x1234}, {12, 0xFFFF}}});
		const uint32_t minus_one = ISUBIU(15, 0, 1);
		v.push_back({"flag tests after FMAC chains",
			{{minus_one, Upper(Fn::ADD, XYZW, 3, 2, 1)}, {LOWER_NOP, Upper(Fn::MUL, X | Y, 5, 1, 4)},
				{LOWER_NOP, Upper(Fn::SUB, XYZW, 6, 6, 6)}, {LOWER_NOP, CLIPw(8, 7)},
				{LOWER_NOP, Upper(Fn::MADD, Z | W, 10, 4, 9)}, {FMAND(1, 15), UPPER_NOP}, {FSAND(2, 0xFFF), UPPER_NOP},
				{FCAND(0xFFFFFF), Upper(Fn::ADD, X, 13, 12, 11)}, {FSEQ(3, 0x0C1), UPPER_NOP}, {FCGET(4), UPPER_NOP},
				{FMEQ(5, 6), UPPER_NOP}, {FSOR(7, 0), UPPER_NOP}, {FMOR(8, 0), UPPER_NOP}, NOPS, NOPS, NOPS,
				{FMAND(9, 15), UPPER_NOP}, {FSAND(10, 0xFFF), UPPER_NOP}, {FCGET(11), UPPER_NOP}, {FSSET(0), UPPER_NOP},
				NOPS, NOPS, NOPS, NOPS, {FSAND(12, 0xFFF), Upper(Fn::ADD, XYZW, 0, 0, 14)}, {FCSET(0x123456), UPPER_NOP}, NOPS, NOPS, NOPS,
				NOPS, {FCGET(13), UPPER_NOP}, {FCOR(0), UPPER_NOP}, {FCEQ(0x123456), UPPER_NOP}, END, NOPS}});
		v.push_back({"flag tests across a branch",
			{{minus_one, Upper(Fn::MUL, XYZW, 3, 2, 1)}, {LOWER_NOP, Upper(Fn::SUB, Y | Z, 5, 5, 4)},
				{B(2), Upper(Fn::ADD, W, 7, 6, 8)}, {LOWER_NOP, CLIPw(9, 10)}, END, NOPS,
				{FMAND(1, 15), UPPER_NOP}, {FSAND(2, 0xFFF), UPPER_NOP}, {FCGET(3), UPPER_NOP}, NOPS, NOPS, NOPS,
				{FMAND(4, 15), UPPER_NOP}, {FSAND(5, 0xFFF), UPPER_NOP}, {FCGET(6), UPPER_NOP}, END, NOPS}});
		// A block ending in a branch computes the flags its successors test, not those an E bit
		// further on leaves in the registers: the flags are compared through the test alone.
		v.push_back({"a flag test decides a branch",
			{{minus_one, Upper(Fn::SUB, XYZW, 2, 2, 1)}, NOPS, NOPS, NOPS, {FSAND(1, 1), UPPER_NOP}, NOPS,
				{Branch(Lo::IBNE, 0, 1, 2), UPPER_NOP}, L(IADDIU(2, 0, 1)), END, NOPS, L(IADDIU(3, 0, 1)), END, NOPS},
			0, {}, 0, 1, false});
		// The VIF's TOP and ITOP as the test sets them (XTOP is VU1's alone).
		v.push_back({"VIF tops", {L(XITOP(1)), L(XITOP(0)), L(XTOP(2)), NOPS, END, NOPS}});
		return v;
	}

	std::vector<Program> Programs(int unit)
	{
		const uint32_t last = unit ? 0x7FF : 0x1FF;
		std::vector<Program> v = {
			{"integer ALU",
				{L(IADD(1, 2, 3)), L(ISUB(4, 5, 6)), L(IAND(7, 8, 9)), L(IOR(10, 11, 12)), L(IADDI(13, 14, -3)),
					L(IADDIU(14, 0, 0x7FFF)), L(ISUBIU(15, 1, 0x1234)), L(ISUB(2, 2, 2)), L(IADD(3, 0, 0)),
					L(IADD(0, 1, 2)), L(IADD(5, 5, 5)), L(IADDI(6, 0, -1)), L(IOR(8, 0, 9)), L(IAND(9, 9, 9)),
					LE(IADD(11, 1, 15)), NOPS}},
			{"moves",
				{L(MOVE(XYZW, 1, 2)), L(MOVE(Y, 3, 4)), L(MR32(X, 5, 6)), L(MR32(XYZW, 7, 8)), L(MFIR(X | Z, 9, 1)),
					L(MFIR(W, 10, 0)), L(MTIR(2, 11, 2)), L(MTIR(3, 12, 0)), L(MOVE(Z | W, 13, 13)),
					LE(MR32(Y | W, 14, 14)), NOPS}},
			{"a register rewritten from itself while its last write is not stored",
				{L(MOVE(XYZW, 2, 1)), L(MR32(XYZW, 2, 2)), L(MOVE(XYZW, 3, 1)), L(MR32(X | Z, 3, 3)), L(MOVE(XYZW, 4, 1)),
					LE(MR32(XYZW, 5, 4)), NOPS}},
			{"loop re-entering its block",
				{L(IADDIU(1, 0, 6)), L(ISUBIU(1, 1, 1)), NOPS, L(IADDIU(2, 2, 3)), L(Branch(Lo::IBNE, 0, 1, -4)),
					L(IADDIU(3, 3, 1)), END, NOPS}},
			{"B, BAL, JR and JALR",
				{L(BAL(15, 3)), L(IADDIU(1, 0, 1)), END, NOPS, L(IADDIU(2, 0, 7)), L(JALR(14, 15)), L(IADDIU(3, 0, 9)),
					L(B(-6)), NOPS}},
			{"jump through a register to the end",
				{L(IADDIU(5, 0, 6)), NOPS, L(JR(5)), L(IADDIU(6, 0, 1)), END, NOPS, L(IADDIU(7, 0, 2)), END, NOPS}},
			{"branch in a delay slot",
				{L(B(3)), L(B(5)), END, NOPS, L(IADDIU(4, 0, 2)), NOPS, L(IADDIU(1, 0, 5)), END, NOPS, END, NOPS}},
			{"E bit on a branch", {L(IADDIU(1, 0, 3)), LE(B(4)), L(IADDIU(2, 0, 4)), END, NOPS, NOPS, L(IADDIU(3, 0, 1)), END, NOPS}},
			{"divider",
				{L(LowerDIV(1, 0, 2, 1)), L(LOWER_WAITQ), L(SQRT(3, 2)), L(LOWER_WAITQ), L(RSQRT(4, 0, 5, 3)),
					L(LOWER_WAITQ), L(LowerDIV(0, 3, 0, 0)), L(LOWER_WAITQ), L(LowerDIV(6, 0, 0, 0)), END, NOPS}},
			{"divider left pending at the end", {L(LowerDIV(1, 1, 2, 2)), END, NOPS}},
			{"divider on zero and negative operands",
				{L(LowerDIV(1, 0, 2, 0)), L(LOWER_WAITQ), L(MFIR(X, 10, 0)), L(LowerDIV(1, 1, 2, 0)), L(LOWER_WAITQ),
					L(LowerDIV(2, 0, 2, 0)), L(LOWER_WAITQ), L(SQRT(3, 0)), L(LOWER_WAITQ), L(RSQRT(1, 0, 2, 0)),
					L(LOWER_WAITQ), L(RSQRT(3, 0, 3, 1)), END, NOPS},
				0, {}, 0, 1, true,
				{VFBits(1, F(1.0f), F(-1.0f)), VFBits(2, 0, 0), VFBits(3, F(-4.0f), F(9.0f))}},
			{"divider of 0 by 0", {L(LowerDIV(2, 0, 2, 1)), END, NOPS}, 0, {}, 0, 1, true, {VFBits(2, 0, 0x80000000u)}},
			{"R register",
				{L(RINIT(1, 2)), L(RNEXT(XYZW, 2)), L(RNEXT(X, 3)), L(RGET(Y, 4)), L(RXOR(5, 3)), L(RNEXT(XYZW, 8)),
					L(RGET(XYZW, 6)), L(RINIT(0, 0)), L(RXOR(0, 1)), LE(RGET(Z, 7)), NOPS}},
			{"VI delay: the branch sees the value before the write",
				{L(IADDIU(1, 0, 5)), NOPS, NOPS, NOPS, L(IADDIU(1, 0, 0)), L(Branch(Lo::IBEQ, 0, 1, 2)),
					L(IADDIU(2, 0, 1)), END, NOPS, L(IADDIU(3, 0, 1)), END, NOPS}},
			{"VI delay: two writes before the branch",
				{NOPS, NOPS, NOPS, L(IADDIU(1, 0, 0)), L(IADDIU(1, 0, 3)), L(Branch(Lo::IBNE, 0, 1, 2)),
					L(IADDIU(2, 0, 1)), END, NOPS, L(IADDIU(3, 0, 1)), END, NOPS}},
			{"VI delay: a stall lets the write through",
				{NOPS, NOPS, L(LowerDIV(1, 0, 2, 0)), L(IADDIU(1, 0, 0)), L(LOWER_WAITQ), L(Branch(Lo::IBEQ, 0, 1, 2)),
					L(IADDIU(2, 0, 1)), END, NOPS, L(IADDIU(3, 0, 1)), END, NOPS}},
			{"VI delay: a write in the delay slot",
				{NOPS, L(Branch(Lo::IBEQ, 0, 0, 1)), L(IADDIU(1, 0, 0)), L(Branch(Lo::IBEQ, 0, 1, 2)), L(IADDIU(2, 0, 1)),
					END, NOPS, L(IADDIU(3, 0, 1)), END, NOPS}},
			{"the last pair wraps to address 0", {L(IADDIU(1, 1, 1)), L(IADDIU(2, 0, 8)), END, NOPS}, last},
			{"T bit with the enable set", {L(IADDIU(1, 0, 1)), {IADDIU(2, 0, 2), UPPER_NOP | TBIT}, L(IADDIU(3, 0, 3)), END, NOPS},
				0, {}, unit ? 0x800u : 0x8u, 1, false},
			{"T bit with the enable clear", {L(IADDIU(1, 0, 1)), {IADDIU(2, 0, 2), UPPER_NOP | TBIT}, L(IADDIU(3, 0, 3)), END, NOPS}},
			{"T bit on a conditional branch",
				{L(IADDIU(1, 0, 1)), NOPS, NOPS, {Branch(Lo::IBNE, 0, 1, 2), UPPER_NOP | TBIT}, NOPS, END, NOPS, END, NOPS},
				0, {}, unit ? 0x800u : 0x8u},
		};
		if (unit == 0)
			v.push_back({"M bit stops VU0 and the next run continues",
				{L(IADDIU(1, 0, 1)), {IADDIU(2, 0, 2), UPPER_NOP | MBIT}, L(IADDIU(3, 0, 3)), END, NOPS}, 0, {}, 0, 2});
		// Every conditional branch on the 16-bit signed edges.
		const struct
		{
			uint32_t op;
			const char* name;
		} conds[] = {{Lo::IBEQ, "IBEQ"}, {Lo::IBNE, "IBNE"}, {Lo::IBLTZ, "IBLTZ"}, {Lo::IBGTZ, "IBGTZ"},
			{Lo::IBLEZ, "IBLEZ"}, {Lo::IBGEZ, "IBGEZ"}};
		for (const auto& c : conds)
			for (const uint32_t value : {0u, 1u, 0xFFFFu, 0x7FFFu, 0x8000u})
			{
				Program p{c.name,
					{NOPS, NOPS, NOPS, NOPS, L(Branch(c.op, 2, 1, 2)), L(IADDIU(3, 0, 1)), L(IADDIU(4, 0, 2)), END, NOPS,
						L(IADDIU(5, 0, 3)), END, NOPS},
					0, {{1, value}, {2, 0x8000}}};
				v.push_back(p);
			}
		return v;
	}
} // namespace MicroVUExecuteTest

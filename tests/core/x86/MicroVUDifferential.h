// The programs and the comparison that microVU's differential tests share: one program and one
// random start state run on the interpreter and on microVU; every architectural register, the
// flags, TPC and data memory must agree afterwards.
#pragma once

#include "core/x86/microVU.h"

#include "common/CPUInfo.h"
#include "core/VU/VUThread.h"
#include "tests/core/VU/VUTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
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
		bool halted = true; // the program reached its end (or a stop) within the run's cycles
	};

	inline uint32_t PackStatus(uint32_t status)
	{
		return ((status >> 3) & 0x18) | ((status << 11) & 0x1800) | ((status << 14) & 0x3CF0000);
	}

	inline State RandomState(int unit, uint32_t seed)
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
	inline State SpecialState(int unit, uint32_t seed)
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

	inline void Apply(int unit, const State& s)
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

	inline State Capture(int unit)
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
		// the flags (status, MAC and clip) are not compared there.
		bool flags = true;
		// Start-state VF registers the program depends on (register, x, y, z, w as bits).
		std::vector<std::array<uint32_t, 5>> vf = {};
		// The program divides by zero or takes the root of a negative operand (see ComparedFlags).
		bool dividerEdge = false;
		// The program runs elementary functions: P, and VF[MFP_TARGET] where MFP puts it, are
		// compared within the tolerance of microVU's own series.
		bool efu = false;
		// Special operands: the overflow bits (MAC O, status O and OS) are not compared.
		bool overflowFlags = false;
		// The program branches (see ComparedFlags).
		bool branches = false;
		// Start-state data memory words the program depends on (byte address, word).
		std::vector<std::pair<uint32_t, uint32_t>> mem = {};
	};

	// The register the random programs' MFP writes and nothing reads.
	constexpr uint32_t MFP_TARGET = 11;

	// The status and MAC bits the two cores must leave alike after a program, by the differences
	// that microVU makes by design.
	struct FlagMasks
	{
		uint32_t status;
		uint32_t mac;
	};

	inline FlagMasks ComparedFlags(int unit, const Program& p)
	{
		if (!p.flags)
			return {0, 0};
		FlagMasks m{0xFFF, 0xFFFF};
		// Overflow: microVU raises O only under "VUOverflowHack", for results of fMax or more; the
		// interpreter for infinite results.
		if (p.overflowFlags)
		{
			m.status &= ~0x208u;
			m.mac &= 0x0FFF;
		}
		// A divide by zero (or 0/0) or the root of a negative operand: microVU raises the sticky IS
		// or DS together with I or D; the interpreter raises I or D alone.
		if (p.dividerEdge)
			m.status &= ~0xC00u;
		// VU1's end of program stores the flags as the last instance that a flag test (or a
		// successor's test) made microVU compute: the MAC flag and the current status bits are not
		// computed for the end alone. Every status update still gathers the sticky bits. VU0 ends
		// with exact flags, after a branch as well.
		if (unit == 1)
		{
			m.status &= 0xFC0;
			m.mac = 0;
		}
		// "vuFlagHack": a status update that no flag test reads is not computed, so the sticky bits
		// gather only what the tests made microVU compute.
		if (EmuConfig.Speedhacks.vuFlagHack)
			m.status &= 0x03F;
		// "vuFlagHack" also lets a block compiled for one status instance serve an entry in another:
		// once a block can be entered from two places (a loop, a branch that joins, a return), the
		// end may store an instance other than the one the last update wrote.
		if (EmuConfig.Speedhacks.vuFlagHack && p.branches)
			m.status = 0;
		return m;
	}

	inline bool NearP(uint32_t a, uint32_t b)
	{
		const double x = AsFloat(a), y = AsFloat(b);
		return std::fabs(x - y) <= 2e-5 * std::max(1.0, std::fabs(x));
	}

	// Every register and data word in which the two runs differ, in the order VF, ACC, VI, the
	// flags, R, I, Q, P, TPC, VPU-STAT, data memory: "what: interpreter value, microVU value".
	inline std::vector<std::string> Differences(int unit, const State& interp, const State& rec, const Program& p)
	{
		std::vector<std::string> out;
		auto check = [&out](bool same, const std::string& what, uint32_t a, uint32_t b) {
			if (!same)
			{
				char text[160];
				std::snprintf(text, sizeof(text), "%s: interpreter 0x%08x, microVU 0x%08x", what.c_str(), a, b);
				out.push_back(text);
			}
		};
		// The same, with the name made only for a difference (most comparisons agree).
		auto check_named = [&check](bool same, const auto& name, uint32_t a, uint32_t b) {
			if (!same)
				check(false, name(), a, b);
		};
		static const char* const field_names[] = {"x", "y", "z", "w"};
		for (int r = 0; r < 32; r++)
			for (int f = 0; f < 4; f++)
			{
				const uint32_t a = interp.VF[r].UL[f], b = rec.VF[r].UL[f];
				const bool near = p.efu && r == static_cast<int>(MFP_TARGET) && NearP(a, b);
				check_named(a == b || near, [&] { return "VF" + std::to_string(r) + "." + field_names[f]; }, a, b);
			}
		for (int f = 0; f < 4; f++)
			check_named(interp.ACC.UL[f] == rec.ACC.UL[f], [&] { return std::string("ACC.") + field_names[f]; },
				interp.ACC.UL[f], rec.ACC.UL[f]);
		for (int r = 0; r < 16; r++)
			check_named(((interp.VI[r] ^ rec.VI[r]) & 0xFFFF) == 0, [&] { return "VI" + std::to_string(r); },
				interp.VI[r] & 0xFFFF, rec.VI[r] & 0xFFFF);
		const FlagMasks m = ComparedFlags(unit, p);
		const uint32_t status_a = interp.VI[REG_STATUS_FLAG] & m.status, status_b = rec.VI[REG_STATUS_FLAG] & m.status;
		check_named(status_a == status_b, [&] {
			char hex[8];
			std::snprintf(hex, sizeof(hex), "%03x", m.status);
			return "status (bits compared 0x" + std::string(hex) + ")";
		}, status_a, status_b);
		check(((interp.VI[REG_MAC_FLAG] ^ rec.VI[REG_MAC_FLAG]) & m.mac) == 0, "MAC", interp.VI[REG_MAC_FLAG] & m.mac,
			rec.VI[REG_MAC_FLAG] & m.mac);
		const uint32_t clip = p.flags ? 0xFFFFFF : 0;
		check(((interp.VI[REG_CLIP_FLAG] ^ rec.VI[REG_CLIP_FLAG]) & clip) == 0, "clip", interp.VI[REG_CLIP_FLAG] & clip,
			rec.VI[REG_CLIP_FLAG] & clip);
		check(interp.VI[REG_R] == rec.VI[REG_R], "R", interp.VI[REG_R], rec.VI[REG_R]);
		check(interp.VI[REG_I] == rec.VI[REG_I], "I", interp.VI[REG_I], rec.VI[REG_I]);
		check(interp.VI[REG_Q] == rec.VI[REG_Q], "Q", interp.VI[REG_Q], rec.VI[REG_Q]);
		// VU0 has no elementary-function unit in microVU: its P is not compared.
		if (unit == 1)
			check(interp.VI[REG_P] == rec.VI[REG_P] || (p.efu && NearP(interp.VI[REG_P], rec.VI[REG_P])), "P",
				interp.VI[REG_P], rec.VI[REG_P]);
		const uint32_t pairs = unit ? 0x7FF : 0x1FF;
		check(((interp.VI[REG_TPC] ^ rec.VI[REG_TPC]) & pairs) == 0, "TPC", interp.VI[REG_TPC] & pairs,
			rec.VI[REG_TPC] & pairs);
		check(interp.VI[REG_VPU_STAT] == rec.VI[REG_VPU_STAT], "VPU-STAT", interp.VI[REG_VPU_STAT], rec.VI[REG_VPU_STAT]);
		// Word by word only where the memories differ.
		if (interp.data != rec.data)
		{
			for (size_t i = 0; i + 4 <= interp.data.size() && i + 4 <= rec.data.size(); i += 4)
			{
				uint32_t a, b;
				std::memcpy(&a, &interp.data[i], 4);
				std::memcpy(&b, &rec.data[i], 4);
				if (a != b)
				{
					char what[40];
					std::snprintf(what, sizeof(what), "data memory at 0x%04zx", i);
					check(false, what, a, b);
					break;
				}
			}
		}
		return out;
	}

	// Registers that the two cores must leave alike.
	inline void ExpectSame(int unit, const State& interp, const State& rec, const std::string& what, const Program& p)
	{
		SCOPED_TRACE(what);
		for (const std::string& d : Differences(unit, interp, rec, p))
			ADD_FAILURE() << d;
	}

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
			for (const auto& [address, word] : p.mem)
				std::memcpy(vuRegs[unit].dataMem + address, &word, 4);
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
			State s = Capture(unit);
			s.halted = !Running(unit);
			return s;
		}

		// Loads the program and runs it on the interpreter, then on microVU, from the same start.
		static std::pair<State, State> RunBoth(int unit, const Program& p, const State& start, uint32_t cycles = 100000)
		{
			std::memset(vuRegs[unit].microMem, 0, unit ? VUMemorySize::VU1Micro : VUMemorySize::VU0Micro);
			const uint32_t pair_mask = unit ? 0x7FF : 0x1FF;
			for (size_t i = 0; i < p.pairs.size(); i++)
				Load(unit, {p.pairs[i]}, (p.at + static_cast<uint32_t>(i)) & pair_mask);
			// Micro memory changed: as after any write to it.
			Rec(unit).Clear(0, 0);
			State interp = RunOn(Core(unit), unit, p, start, cycles, false);
			State rec = RunOn(Rec(unit), unit, p, start, cycles, true);
			return {std::move(interp), std::move(rec)};
		}

		// The first difference's register ("VF3.y", "status (...)"), "" when the runs agree.
		static std::string FirstDifferingRegister(int unit, const Program& p, const State& start)
		{
			const auto [interp, rec] = RunBoth(unit, p, start);
			const std::vector<std::string> d = Differences(unit, interp, rec, p);
			return d.empty() ? std::string() : d.front().substr(0, d.front().find(':'));
		}

		// A shorter form of a program that differs: each word in turn becomes a NOP (the E bit
		// stays) as long as the same register still differs first.
		static Program Reduce(int unit, Program p, const State& start)
		{
			const std::string what = FirstDifferingRegister(unit, p, start);
			for (size_t i = p.pairs.size(); i-- > 0;)
			{
				for (const bool upper : {false, true})
				{
					Program q = p;
					Pair& pair = q.pairs[i];
					if (upper)
					{
						if ((pair.upper & ~(EBIT | IBIT)) == UPPER_NOP)
							continue;
						pair.upper = UPPER_NOP | (pair.upper & (EBIT | IBIT));
					}
					else
					{
						if (pair.lower == LOWER_NOP || (pair.upper & IBIT))
							continue;
						pair.lower = LOWER_NOP;
					}
					if (FirstDifferingRegister(unit, q, start) == what)
						p = q;
				}
			}
			return p;
		}

		// The start state of a unit and seed, made once for the whole program: every mode of a
		// parametrised suite starts its programs from the same seeds, and filling the data memory from
		// the generator costs more than the runs themselves.
		static const State& StartState(int unit, uint32_t seed, bool specials)
		{
			static std::map<std::tuple<int, uint32_t, bool>, State> made;
			const auto key = std::make_tuple(unit, seed, specials);
			auto it = made.find(key);
			if (it == made.end())
				it = made.emplace(key, specials ? SpecialState(unit, seed) : RandomState(unit, seed)).first;
			return it->second;
		}

		// Interpreter and microVU from the same start state; a failure names the program.
		static void Differ(int unit, const Program& p, uint32_t seed, uint32_t cycles = 100000, bool specials = false)
		{
			const State& start = StartState(unit, seed, specials);
			const auto [interp, rec] = RunBoth(unit, p, start, cycles);
			ExpectSame(unit, interp, rec, std::string(p.name) + " on VU" + std::to_string(unit), p);
		}

		int m_savedLevel = 0;
	};

	// The differential tests run on each unit, with and without the flag hack, at each SIMD level
	// (a level the host lacks is skipped); SetUp enters that mode with the unit's program cache
	// empty.
	class MicroVUModeFixture : public MicroVUExecute,
							   public ::testing::WithParamInterface<std::tuple<int, bool, int>>
	{
	protected:
		void SetUp() override
		{
			MicroVUExecute::SetUp();
			const auto [unit, flag_hack, level] = GetParam();
			if (level > 0 && !(level == 1 ? CPUInfo::Get().has_avx : CPUInfo::Get().has_avx2))
				GTEST_SKIP() << "the host lacks AVX level " << level;
			HostAVXLevel = level;
			EmuConfig.Speedhacks.vuFlagHack = flag_hack;
			Rec(unit).Reset();
		}
	};

	// x and y of a start-state VF register (z and w 0).
	inline std::array<uint32_t, 5> VFBits(uint32_t reg, uint32_t x, uint32_t y)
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

	inline std::vector<Program> Programs(int unit)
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
			// Random operands: negative roots come up.
			{"divider",
				{L(LowerDIV(1, 0, 2, 1)), L(LOWER_WAITQ), L(SQRT(3, 2)), L(LOWER_WAITQ), L(RSQRT(4, 0, 5, 3)),
					L(LOWER_WAITQ), L(LowerDIV(0, 3, 0, 0)), L(LOWER_WAITQ), L(LowerDIV(6, 0, 0, 0)), END, NOPS},
				0, {}, 0, 1, true, {}, true},
			{"divider left pending at the end", {L(LowerDIV(1, 1, 2, 2)), END, NOPS}},
			{"divider on zero and negative operands",
				{L(LowerDIV(1, 0, 2, 0)), L(LOWER_WAITQ), L(MFIR(X, 10, 0)), L(LowerDIV(1, 1, 2, 0)), L(LOWER_WAITQ),
					L(LowerDIV(2, 0, 2, 0)), L(LOWER_WAITQ), L(SQRT(3, 0)), L(LOWER_WAITQ), L(RSQRT(1, 0, 2, 0)),
					L(LOWER_WAITQ), L(RSQRT(3, 0, 3, 1)), END, NOPS},
				0, {}, 0, 1, true,
				{VFBits(1, F(1.0f), F(-1.0f)), VFBits(2, 0, 0), VFBits(3, F(-4.0f), F(9.0f))}, true},
			{"divider of 0 by 0", {L(LowerDIV(2, 0, 2, 1)), END, NOPS}, 0, {}, 0, 1, true, {VFBits(2, 0, 0x80000000u)},
				true},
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
			// The stop leaves with the root's Q, which the divide further on in the block does not
			// replace.
			{"T bit after a root, a divide further on",
				{L(SQRT(2, 0)), NOPS, NOPS, NOPS, {IADDIU(1, 0, 1), UPPER_NOP | TBIT}, NOPS, L(LowerDIV(3, 0, 2, 0)), END,
					NOPS},
				0, {}, unit ? 0x800u : 0x8u, 1, false, {VFBits(2, F(4.0f), 0), VFBits(3, F(1.0f), 0)}},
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

namespace MicroVUExecuteTest
{
	// Seeded random micro programs: runs of upper and lower pairs over a few registers, so that
	// results, flags, Q and P feed each other within the FMAC, divider and EFU latencies; one
	// program in three branches forward, and control structures come in between: B over a few
	// pairs, JR and JALR forward, a subroutine called with BAL and left with JR, and counted loops
	// that branch back. Some programs carry a D bit, a T bit (with the stop enabled or not) or, on
	// VU0, an M bit that stops the run and a second run that goes on.
	//
	// Registers: VF1-VF10 and VI1-VI8 are worked on; VI9 takes ILW's and ILWR's loads and the VIF
	// tops of XTOP and XITOP; VI10 holds
	// jump targets, VI11 links, VI12 loop counts; VI13 and VI14 are the addresses of LQI, LQD, SQI,
	// SQD, ILWR and ISWR (inside data memory, below VU0's register window); VI15 on VU1 points at
	// the GS packet XGKICK sends; VF11 takes MFP's P;
	// VF12 takes integers (FTOI, ITOF, MFIR), VF13 raw memory words (LQ), read only by stores and
	// MTIR, so that no arithmetic meets NaN or denormal patterns (the clamp settings decide those,
	// and the special operand tests cover them); VF20-VF22 hold fixed operands for the divider and
	// the EFU. Where microVU differs from the interpreter by design, the generator keeps out of the
	// way (each place says why) and ComparedFlags masks what a program's end cannot show alike.
	class RandomMicroProgramGenerator
	{
	public:
		RandomMicroProgramGenerator(int unit, uint32_t seed, bool flagHack)
			: m_rng(seed)
			, m_unit(unit)
			, m_flagHack(flagHack)
		{
		}

		Program Generate()
		{
			Program p{"random program", {}};
			p.flags = true;
			// One program in four divides by zero or takes the root of a negative operand.
			p.dividerEdge = Chance(4);
			m_edge = p.dividerEdge;
			const uint32_t positive[] = {F(2.0f), F(0.75f), F(3.5f), F(1.25f), F(6.0f), F(0.3125f)};
			auto pick = [&](const uint32_t* from, size_t n) { return from[Below(static_cast<uint32_t>(n))]; };
			// VF20: positive divisors; VF21: zeros and negatives (plain programs: positives too).
			p.vf.push_back({20, pick(positive, 6), pick(positive, 6), pick(positive, 6), pick(positive, 6)});
			if (m_edge)
			{
				const uint32_t edge[] = {0u, F(-4.0f), F(-0.5f), F(2.5f)};
				p.vf.push_back({21, edge[0], edge[1], edge[2], edge[3]});
			}
			else
				p.vf.push_back({21, pick(positive, 6), pick(positive, 6), pick(positive, 6), pick(positive, 6)});
			// VF22: positive operands of moderate size, where microVU's own series agree with the
			// interpreter's within a tolerance (and its ESQRT and ERSQRT, which drop the operand's
			// sign, take the interpreter's root).
			const uint32_t efu[] = {F(0.25f), F(0.5f), F(0.75f), F(1.0f), F(1.25f), F(0.625f)};
			p.vf.push_back({22, pick(efu, 6), pick(efu, 6), pick(efu, 6), pick(efu, 6)});

			// The address registers, and VU1's GS packet: one IMAGE tag with EOP and a quadword.
			p.vi = {{13, 0x40 + Below(16)}, {14, 0x80 + Below(16)}};
			if (m_unit == 1)
			{
				p.vi.push_back({15, KICK_QUADWORD});
				const uint32_t tag = KICK_QUADWORD * 16;
				p.mem = {{tag, 0x00008001u}, {tag + 4, 0x08000000u}, {tag + 8, 0}, {tag + 12, 0}, {tag + 16, m_rng()},
					{tag + 20, m_rng()}, {tag + 24, m_rng()}, {tag + 28, m_rng()}};
			}

			const uint32_t length = 6 + Below(20);
			// One program in three branches forward over one to three pairs.
			const uint32_t branch_at = (length > 8 && Chance(3)) ? 2 + Below(length - 7) : ~0u;
			for (uint32_t i = 0; i < length; i++)
			{
				// No structure where the forward branch may land: it would be entered in the middle.
				const bool landing = branch_at != ~0u && i >= branch_at && i <= branch_at + 4;
				if (i > 1 && !landing && Chance(8) && Structure(p.pairs))
					continue;
				Pair pair = RandomPair();
				if (i == branch_at && !(pair.upper & IBIT))
				{
					static const uint32_t conditions[] = {Lo::IBEQ, Lo::IBNE, Lo::IBLTZ, Lo::IBGTZ, Lo::IBLEZ, Lo::IBGEZ};
					pair.lower = Branch(conditions[Below(6)], VI(), VI(), static_cast<int32_t>(1 + Below(3)));
					m_branched = true;
					Push(p.pairs, pair, false);
				}
				else
					Push(p.pairs, pair, true);
			}
			// The E bit on a random pair, and a random last pair; no XGKICK there (an upper result
			// of the last pair beside one is not the interpreter's).
			const bool kicked = m_kicks > 0;
			m_kicks = 1;
			Pair end = RandomPair();
			end.upper |= EBIT;
			p.pairs.push_back(end);
			p.pairs.push_back(RandomPair());
			if (!m_branched)
				ControlBits(p, kicked);
			else if (Chance(8))
				p.pairs[Below(static_cast<uint32_t>(p.pairs.size()))].upper |= DBIT;
			p.efu = m_usedEfu;
			p.branches = m_branched;
			return p;
		}

		// The quadword of VU1 data memory that holds XGKICK's packet, clear of every store.
		static constexpr uint32_t KICK_QUADWORD = 0x300;

	private:
		// A pair, and whether a control bit may go on it: outside the control structures, neither a
		// branch nor its delay slot (microVU stops at no M bit there), and no
		// divide or elementary function in flight.
		void Push(std::vector<Pair>& pairs, const Pair& pair, bool bitsAllowed)
		{
			pairs.push_back(pair);
			m_bitsAllowed.push_back(bitsAllowed && !m_afterBranch && m_dividerWindow == 0 && m_rsqrtQuiet == 0 && !m_usedEfu);
			m_afterBranch = !bitsAllowed;
		}

		// A pair that runs among the control structures: an arithmetic upper instruction without Q,
		// a lower one that neither divides nor starts the elementary-function unit, in whatever order
		// the structure runs it.
		Pair PlainPair()
		{
			m_plain = true;
			const Pair pair = RandomPair();
			m_plain = false;
			return pair;
		}

		// A plain pair with its lower word replaced (its upper one touches no VI register).
		Pair PlainPair(uint32_t lower)
		{
			Pair pair = PlainPair();
			if (pair.upper & IBIT)
				pair.upper = UPPER_NOP;
			pair.lower = lower;
			return pair;
		}

		// Appends a control structure at the end of `pairs` (the program runs from pair 0); false
		// when the divider or the elementary-function unit is still busy for one that reorders or
		// repeats its pairs.
		bool Structure(std::vector<Pair>& pairs)
		{
			const uint32_t base = static_cast<uint32_t>(pairs.size());
			const bool quiet = m_dividerWindow == 0 && m_rsqrtQuiet == 0 && !m_usedEfu;
			auto add = [&](const Pair& pair) { Push(pairs, pair, false); };
			switch (Below(4))
			{
				case 0:
				{
					// B over zero to two pairs (over none it is dropped as a branch to where the
					// program goes on anyway).
					const uint32_t skip = Below(3);
					m_branched = true;
					add(PlainPair(B(static_cast<int32_t>(1 + skip))));
					for (uint32_t k = 0; k < 1 + skip; k++)
						add(PlainPair());
					return true;
				}
				case 1:
				{
					// JR or JALR forward through VI10, set two pairs ahead.
					const uint32_t skip = Below(3);
					const uint32_t target = base + 4 + skip;
					m_branched = true;
					add(PlainPair(IADDIU(10, 0, target)));
					add(PlainPair());
					add(PlainPair(Chance(2) ? JR(10) : JALR(11, 10)));
					for (uint32_t k = 0; k < 1 + skip; k++)
						add(PlainPair());
					return true;
				}
				case 2:
				{
					if (!quiet)
						return false;
					// BAL to a subroutine behind a B, which returns with JR through the link (or
					// with JALR, linking again).
					const uint32_t body = 1 + Below(3);
					m_branched = true;
					add(PlainPair(BAL(11, 3)));
					add(PlainPair());
					add(PlainPair(B(static_cast<int32_t>(body + 3))));
					add(PlainPair());
					for (uint32_t k = 0; k < body; k++)
						add(PlainPair());
					add(PlainPair(Chance(2) ? JR(11) : JALR(10, 11)));
					add(PlainPair());
					return true;
				}
				default:
				{
					if (!quiet)
						return false;
					// A loop of one to three pairs run one to three times: the count in VI12, its
					// decrement a pair ahead of the branch back.
					const uint32_t body = 1 + Below(3);
					m_branched = true;
					add(PlainPair(IADDIU(12, 0, 1 + Below(3))));
					const uint32_t top = base + 1;
					for (uint32_t k = 0; k < body; k++)
						add(PlainPair());
					add(PlainPair(ISUBIU(12, 12, 1)));
					add(PlainPair());
					const int32_t back = static_cast<int32_t>(top) - static_cast<int32_t>(pairs.size() + 1);
					add(PlainPair(Branch(Lo::IBNE, 0, 12, back)));
					add(PlainPair());
					return true;
				}
			}
		}

		// A D bit (no stop: the D-bit enable stays clear), a T bit with its stop enabled or not, or
		// an M bit on VU0 with a second run, on a pair where the bit may go. Programs that branch
		// carry a D bit at most: after a branch microVU and the interpreter still part on the flags
		// a stop leaves, and an M-bit stop there leaves state behind for the next program.
		// On VU1 without an XGKICK yet, one program in two puts the T bit, the D bit or both on a
		// pair whose lower instruction becomes XGKICK, beside whatever upper instruction it holds:
		// the transfer then takes effect where the pair may stop.
		void ControlBits(Program& p, bool kicked)
		{
			// The pair after the bit runs before the stop as well: it may not start a divide either.
			std::vector<uint32_t> allowed;
			for (uint32_t i = 0; i + 1 < m_bitsAllowed.size(); i++)
				if (m_bitsAllowed[i] && m_bitsAllowed[i + 1] && !(p.pairs[i].upper & IBIT))
					allowed.push_back(i);
			if (allowed.empty())
				return;
			auto pick = [&]() -> Pair& { return p.pairs[allowed[Below(static_cast<uint32_t>(allowed.size()))]]; };
			if (m_unit == 1 && !kicked && Chance(2))
			{
				Pair& pair = pick();
				pair.lower = XGKICK(15);
				static const uint32_t bits[] = {TBIT, DBIT, TBIT | DBIT};
				pair.upper |= bits[Below(3)];
				if ((pair.upper & TBIT) && Chance(2))
				{
					p.fbrst = 0x800u;
					p.flags = false;
				}
				return;
			}
			if (Chance(8))
				pick().upper |= DBIT;
			switch (Below(8))
			{
				case 0:
					pick().upper |= TBIT;
					if (Chance(2))
					{
						// The interpreter settles its FMAC pipe at the stop from an entry without
						// flags (see Program::flags).
						p.fbrst = m_unit ? 0x800u : 0x8u;
						p.flags = false;
					}
					break;
				case 1:
				case 2:
					// VU1 has no M bit: it runs on.
					pick().upper |= MBIT;
					if (m_unit == 0)
						p.runs = 2;
					break;
				default: break;
			}
		}

		bool Chance(uint32_t oneIn) { return m_rng() % oneIn == 0; }
		uint32_t Below(uint32_t n) { return m_rng() % n; }
		uint32_t Work() { return 1 + Below(10); } // VF1-VF10
		uint32_t WorkOrZero() { return Chance(12) ? 0 : Work(); }
		uint32_t VI() { return 1 + Below(8); } // VI1-VI8
		uint32_t Mask() { return 1 + Below(15); }

		// A moderate float of either sign (an I-bit immediate).
		uint32_t Moderate() { return (m_rng() & 0x807FFFFFu) | ((110u + Below(36)) << 23); }

		Pair RandomPair()
		{
			m_pairIndex++;
			if (m_rsqrtQuiet > 0)
				m_rsqrtQuiet--;
			if (m_dividerWindow > 0)
				m_dividerWindow--;
			uint32_t upperDest = 0;
			const uint32_t upper = RandomUpper(upperDest);
			if (Chance(16))
				return {Moderate(), upper | IBIT};
			uint32_t lower = RandomLower();
			// The lower instruction neither reads nor writes what the upper one writes: the pair's
			// order inside is not what the programs test.
			for (int tries = 0; upperDest != 0 && Touches(lower, upperDest) && tries < 8; tries++)
				lower = RandomLower();
			if (upperDest != 0 && Touches(lower, upperDest))
				lower = LOWER_NOP;
			return {lower, upper};
		}

		// Whether a lower word names VF `reg` as fs or ft (a lower NOP names VF0 only).
		static bool Touches(uint32_t lower, uint32_t reg)
		{
			if ((lower >> 25) >= 0x40 || (lower >> 25) <= 1)
				return ((lower >> 11) & 0x1F) == reg || ((lower >> 16) & 0x1F) == reg;
			return false;
		}

		uint32_t RandomUpper(uint32_t& dest)
		{
			static const std::vector<UpperForm> forms = UpperForms();
			dest = 0;
			const uint32_t kind = Below(20);
			if (kind < 3)
				return UPPER_NOP;
			if (kind < 5)
				return CLIPw(Work(), WorkOrZero());
			const UpperForm& f = forms[Below(static_cast<uint32_t>(forms.size()))];
			const std::string name = f.name;
			// No Q operand while an RSQRT is on its way (see the divider below), nor in a control
			// structure, which may run its pairs in another order than they stand.
			if ((m_rsqrtQuiet > 0 || m_plain) && name.back() == 'q')
				return UPPER_NOP;
			const bool conversion = name.rfind("ITOF", 0) == 0 || name.rfind("FTOI", 0) == 0;
			if (name == "CLIP")
				return CLIPw(Work(), WorkOrZero());
			const uint32_t mask = Mask();
			const bool flagless = conversion || name.rfind("MAX", 0) == 0 || name.rfind("MINI", 0) == 0 || name == "ABS";
			if (!flagless && m_firstFlagWriter == 0)
				m_firstFlagWriter = m_pairIndex;
			if (conversion)
			{
				// Integers land in VF12, which no arithmetic reads.
				dest = 12;
				return UpperWord(f, mask, 12, Work(), 0);
			}
			uint32_t fd = Chance(16) ? 0 : Work();
			const uint32_t fs = WorkOrZero(), ft = WorkOrZero();
			// ABS writes ft; the FD group writes ACC or ft; the main group writes fd.
			if (name == "ABS")
			{
				dest = ft;
				return UpperWord(f, mask, ft, fs, 0);
			}
			if (!f.fdGroup)
				dest = fd;
			return UpperWord(f, mask, ft, fs, fd);
		}

		uint32_t StatusImmediate() { return m_rng() & 0xFFF; }

		// Pairs a divide keeps the flags and Q out of the way: 13 cycles, and up to three pairs a
		// branch skips.
		static constexpr uint32_t QUIET_PAIRS = 17;

		// While a divide is in flight the status flag is neither tested nor set. microVU merges the
		// divider's I and D into the status flag as a status update of the pair where Q arrives,
		// visible four cycles after Q; the interpreter publishes them with Q, together with the
		// sticky IS and DS of the status word the divide was issued with (which an FSSET in between
		// may have cleared).
		bool StatusReadable() const { return m_dividerWindow == 0; }

		// The status bits a flag test may read: "vuFlagHack" keeps no sticky bits, and after the
		// divider's edge cases IS and DS differ (see ComparedFlags).
		uint32_t ComparableStatusBits() const
		{
			uint32_t bits = 0xFFF;
			if (m_flagHack)
				bits &= 0x03F;
			if (m_edge)
				bits &= ~0xC00u;
			return bits;
		}

		uint32_t RandomLower()
		{
			const bool vu1 = m_unit == 1;
			for (;;)
			{
				switch (Below(38))
				{
					case 0:
					case 1:
					case 2: return LOWER_NOP;
					case 3: return IADD(VI(), VI(), VI());
					case 4: return ISUB(VI(), VI(), VI());
					case 5: return Chance(2) ? IAND(VI(), VI(), VI()) : IOR(VI(), VI(), VI());
					case 6: return IADDI(VI(), VI(), static_cast<int32_t>(Below(32)) - 16);
					case 7: return Chance(2) ? IADDIU(VI(), VI(), m_rng() & 0x7FFF) : ISUBIU(VI(), VI(), m_rng() & 0x7FFF);
					case 8:
						if (!StatusReadable())
							continue;
						return FSSET(StatusImmediate());
					case 9:
					case 32:
						if (!StatusReadable())
							continue;
						return FSAND(VI(), StatusImmediate() & ComparableStatusBits());
					case 10:
						if (!StatusReadable())
							continue;
						return FSOR(VI(), StatusImmediate() | (~ComparableStatusBits() & 0xFFF));
					case 11:
						// FSEQ compares every bit.
						if (!StatusReadable() || ComparableStatusBits() != 0xFFF)
							continue;
						return FSEQ(VI(), StatusImmediate() & (Chance(2) ? 0x0C3 : 0xFFF));
					case 12:
					case 13:
					case 14:
					{
						// A block entered without exact flags has no MAC instance of its own: until
						// the block's first MAC update is visible, a MAC test reads microVU's
						// instance 0, which that update (or the predecessor) has already replaced.
						// MAC tests come before the program's first arithmetic instruction or four
						// pairs after it, and not after a branch.
						if (m_branched || (m_firstFlagWriter != 0 && m_pairIndex < m_firstFlagWriter + 4))
							continue;
						const uint32_t it = VI(), is = VI();
						return Chance(3) ? FMAND(it, is) : Chance(2) ? FMOR(it, is) : FMEQ(it, is);
					}
					case 15: return FCSET(m_rng() & 0xFFFFFF);
					case 16: return FCAND(m_rng() & 0xFFFFFF);
					case 17: return FCOR(Chance(2) ? (m_rng() & 0xFFFFFF) : (0xFFFFFF ^ (1u << Below(24))));
					case 18: return FCEQ(Chance(2) ? (m_rng() & 0xFFFFFF) : Below(64));
					case 19:
					case 20: return FCGET(VI());
					case 21:
					case 22:
					case 23:
					case 24:
						// microVU makes RSQRT's result visible after DIV's 7 cycles, the interpreter
						// after 13: nothing waits for the divider or reads Q in between.
						if (m_rsqrtQuiet > 0 || m_plain)
							continue;
						switch (Below(5))
						{
							// DIV: any dividend, a divisor of the fixed operands.
							case 0:
								m_dividerWindow = QUIET_PAIRS;
								return LowerDIV(WorkOrZero(), Below(4), 20 + Below(2), Below(4));
							case 1:
								m_dividerWindow = QUIET_PAIRS;
								return SQRT(20 + Below(2), Below(4));
							case 2:
								m_rsqrtQuiet = m_dividerWindow = QUIET_PAIRS;
								return RSQRT(20, Below(4), 20 + Below(2), Below(4));
							default: return LOWER_WAITQ;
						}
					case 25:
					{
						// VU0 has no elementary-function unit in microVU: the EFU is VU1's.
						if (!vu1 || m_plain)
							continue;
						m_usedEfu = true;
						static const struct
						{
							uint32_t slot, group, destOrFsf;
							bool fsf;
						} efus[] = {{0x1C, 0, X | Y | Z, false}, {0x1C, 1, X | Y | Z, false}, {0x1C, 2, X | Y | Z, false},
							{0x1C, 3, X | Y | Z, false}, {0x1D, 0, XYZW, false}, {0x1D, 1, XYZW, false},
							{0x1D, 2, XYZW, false}, {0x1E, 0, 0, true}, {0x1E, 1, 0, true}, {0x1E, 2, 0, true},
							{0x1F, 0, 0, true}, {0x1F, 1, 0, true}, {0x1F, 2, 0, true}};
						const auto& e = efus[Below(13)];
						return EFU(e.slot, e.group, 22, e.fsf ? Below(4) : e.destOrFsf);
					}
					case 26:
						if (!vu1 || m_plain)
							continue;
						return Chance(2) ? LOWER_WAITP : MFP(Mask(), MFP_TARGET);
					case 27: return Chance(2) ? MOVE(Mask(), Work(), Work()) : MR32(Mask(), Work(), Work());
					case 28:
						// MTIR also takes the integers and raw words of VF11-VF13; VF11 only before an
						// elementary function: MFP may put P there, which the two cores compute alike
						// only within a tolerance, and a VI register is compared exactly.
						if (Chance(2))
							return MFIR(Mask(), 12, VI());
						if (Chance(4))
							return MTIR(VI(), m_usedEfu ? 12 + Below(2) : 11 + Below(3), Below(4));
						return MTIR(VI(), Work(), Below(4));
					case 29:
						if (Chance(2))
							return LQ(Mask(), 13, 0, static_cast<int32_t>(Below(128)));
						return SQ(Mask(), Stored(), 0, static_cast<int32_t>(Below(128)));
					case 30:
						// microVU holds a reader of ILW's register back for its four cycles, the
						// interpreter only a branch: ILW loads VI9, which nothing reads.
						if (Chance(2))
							return ILW(Mask(), 9, 0, static_cast<int32_t>(Below(128)));
						return ISW(Mask(), VI(), 0, static_cast<int32_t>(Below(128)));
					case 31:
						switch (Below(4))
						{
							case 0: return RINIT(Work(), Below(4));
							case 1: return RXOR(Work(), Below(4));
							case 2: return RGET(Mask(), Work());
							default: return RNEXT(Mask(), Work());
						}
					case 34:
						// LQI, LQD into VF13 (raw words); SQI, SQD of any register.
						if (Chance(2))
							return Chance(2) ? LQI(Mask(), 13, Address()) : LQD(Mask(), 13, Address());
						return Chance(2) ? SQI(Mask(), Stored(), Address()) : SQD(Mask(), Stored(), Address());
					case 35:
						return Chance(2) ? ILWR(Mask(), 9, Address()) : ISWR(Mask(), VI(), Address());
					case 36:
						// Into VI9: a branch right after XITOP sees its value on microVU, the value
						// before on the interpreter.
						if (vu1 && Chance(2))
							return XTOP(9);
						return XITOP(9);
					case 37:
						// VU1's XGKICK, once: a second one waits for the first transfer, which the two
						// cores time apart.
						if (!vu1 || m_kicks >= 1)
							continue;
						m_kicks++;
						return XGKICK(15);
					default: return FCGET(VI());
				}
			}
		}

		uint32_t Address() { return 13 + Below(2); } // VI13, VI14
		// A register to store: VF11 holds P only within the EFU's tolerance once MFP has run.
		uint32_t Stored()
		{
			if (!Chance(4))
				return Work();
			return m_usedEfu ? 12 + Below(2) : 11 + Below(3);
		}

		std::mt19937 m_rng;
		int m_unit;
		bool m_flagHack;
		bool m_edge = false;
		bool m_usedEfu = false;
		bool m_branched = false;
		bool m_plain = false; // a pair of a control structure (see PlainPair)
		bool m_afterBranch = false; // the last pair pushed may be a branch
		uint32_t m_kicks = 0;
		std::vector<bool> m_bitsAllowed; // per pair of the program
		uint32_t m_pairIndex = 0; // pairs generated, this one included
		uint32_t m_firstFlagWriter = 0; // m_pairIndex of the first arithmetic instruction, 0 before
		uint32_t m_rsqrtQuiet = 0; // pairs left before Q may be read again after an RSQRT
		uint32_t m_dividerWindow = 0; // pairs left before the status flag may be tested or set again
	};

	// The program as words to paste into a fixed test, with its fixed operands.
	inline std::string ProgramText(const Program& p)
	{
		std::string text = "{";
		char word[80];
		for (size_t i = 0; i < p.pairs.size(); i++)
		{
			std::snprintf(word, sizeof(word), "%s{0x%08x, 0x%08x}", i ? ", " : "", p.pairs[i].lower, p.pairs[i].upper);
			text += word;
		}
		text += "}, VF:";
		for (const auto& v : p.vf)
		{
			std::snprintf(word, sizeof(word), " {%u, 0x%x, 0x%x, 0x%x, 0x%x}", v[0], v[1], v[2], v[3], v[4]);
			text += word;
		}
		text += ", VI:";
		for (const auto& [reg, value] : p.vi)
		{
			std::snprintf(word, sizeof(word), " {%u, 0x%x}", reg, value);
			text += word;
		}
		std::snprintf(word, sizeof(word), ", FBRST 0x%x, runs %d", p.fbrst, p.runs);
		return text + word;
	}
} // namespace MicroVUExecuteTest

// The EE recompiler's COP2 translations against the interpreter: assembled programs with VU0 macro
// instructions, moves, branches, micro-program calls and quadword loads and stores start from the
// same random EE and VU0 state on both providers, with "vuFlagHack" off and on, fast memory on and
// off, and VU0 run by its interpreter and by microVU0; GPRs, VU0's registers, flags, Q and both
// memories must come out the same, and no macro instruction may leave a microVU mapping behind.
#include "core/x86/iR5900Compile.h"

#include "core/VU/VUThread.h"
#include "core/x86/iCore.h"
#include "core/x86/microVU.h"
#include "core/x86/microVU_Macro.h"
#include "common/CPUInfo.h"
#include "common/HostSys.h"
#include "core/VU/COP2.h"
#include "tests/core/x86/RecTestCode.h"
#include "tests/core/x86/RecProgramsTestSupport.h"
#include "tests/core/VU/VUTestSupport.h"
#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace IR5900COP2Test
{
	using namespace RecProgramsTest;

	struct Cop2MachineState
	{
		R5900Registers regs;
		VECTOR vf[32];
		uint32_t vi[32];
		VECTOR acc;
		std::vector<uint8_t> data;
		std::vector<uint8_t> vu0_data;
		int halts;
	};

	// What a run is made under.
	struct Cop2RunSettings
	{
		bool rec;
		bool fastmem;
		bool flag_hack;
		bool micro_vu0;
	};

	class RecompilerCOP2 : public RecompilerProgramsFixture
	{
	protected:
		static void SetUpTestSuite()
		{
			InterpreterFixture::SetUpTestSuite();
			mVUInitVU0();
			mVUInitVU1();
		}

		static void TearDownTestSuite()
		{
			microVU0.Close();
			microVU1.Close();
			mtvuThread.Close();
			InterpreterFixture::TearDownTestSuite();
		}

		void SetUp() override
		{
			InterpreterFixture::SetUp();
			s_saved_level = HostAVXLevel;
			s_saved_vex = x86Emitter::GetUseVEX();
			recReserve();
			s_vu0_program.clear();
			s_vu1_program.clear();
			s_vu1_running = false;
		}

		void TearDown() override
		{
			recShutdownEE();
			x86Emitter::SetBaseDataPtr(nullptr);
			InterpreterFixture::TearDown();
		}

		static void Prepare(const Cop2RunSettings& s)
		{
			Configure(s.rec, s.fastmem);
			EmuConfig.Cpu.Recompiler.EnableVU0 = s.micro_vu0;
			EmuConfig.Speedhacks.vuFlagHack = s.flag_hack;
			InstallHaltPort();
		}

		// Moderate floats (no denormals, infinities or values near the clamp bounds): both providers
		// compute them alike.
		static float Moderate(std::mt19937_64& rng)
		{
			const int64_t n = static_cast<int64_t>(rng() % 4001) - 2000;
			return (n % 7 == 0) ? 0.0f : static_cast<float>(n) / 16.0f;
		}

		static void Randomise(uint32_t seed)
		{
			std::mt19937_64 rng(seed);
			RandomiseGprs(rng);
			uint8_t* const data = Block().Main + DATA_PHYS;
			for (uint32_t i = 0; i < DATA_SIZE; i += 4)
			{
				const float f = Moderate(rng);
				std::memcpy(data + i, &f, 4);
			}
			for (VURegisters& vu : vuRegs)
			{
				uint8_t* const d = vu.dataMem;
				uint8_t* const m = vu.microMem;
				std::memset(&vu, 0, sizeof(vu));
				vu.dataMem = d;
				vu.microMem = m;
			}
			vuMemoryReset();
			for (int r = 1; r < 32; r++)
				for (float& f : VU0.VF[r].F)
					f = Moderate(rng);
			for (float& f : VU0.ACC.F)
				f = Moderate(rng);
			for (int r = 1; r < 16; r++)
				VU0.VI[r].UL = static_cast<uint32_t>(rng() & 0xFF);
			VU0.VI[REG_I].F = Moderate(rng);
			VU0.VI[REG_Q].F = Moderate(rng);
			VU0.VI[REG_R].UL = 0x3F800000u | static_cast<uint32_t>(rng() & 0x7FFFFF);
			for (uint32_t i = 0; i < VUMemorySize::VU0Data; i += 4)
			{
				const float f = Moderate(rng);
				std::memcpy(VU0.dataMem + i, &f, 4);
			}
			std::memset(VU0.microMem, 0, VUMemorySize::VU0Micro);
			std::memset(VU1.microMem, 0, VUMemorySize::VU1Micro);
			if (!s_vu0_program.empty())
				std::memcpy(VU0.microMem, s_vu0_program.data(), s_vu0_program.size() * sizeof(VUTest::Pair));
			if (!s_vu1_program.empty())
				std::memcpy(VU1.microMem, s_vu1_program.data(), s_vu1_program.size() * sizeof(VUTest::Pair));
			if (s_vu1_running)
				VU0.VI[REG_VPU_STAT].UL = 0x100;
		}

		static Cop2MachineState RunOn(const std::vector<uint32_t>& words, uint32_t seed, const Cop2RunSettings& s)
		{
			Prepare(s);
			Randomise(seed);
			Load(words, PROGRAM_ADDRESS);
			vu0Provider = s.micro_vu0 ? static_cast<BaseVUmicroCPU*>(&microVU0Provider) : &vu0Interp;
			vu1Provider = &vu1Interp;
			microVU0Provider.Reset();
			Execute(s.rec ? &eeRecompilerCpu : &eeInterpreterCpu);
			return Capture();
		}

		// A run on the memory map in place (built by Prepare for the provider and fast memory of s)
		// and, on the recompiler, with the blocks of the program's pages cleared: the CPU reset, the
		// random state and the program loaded, VU0's settings those of s.
		static Cop2MachineState RunOnMap(const std::vector<uint32_t>& words, uint32_t seed, const Cop2RunSettings& s,
			uint32_t program_bytes)
		{
			HostSys::MemProtect(Block().Main + PROGRAM_PHYS, program_bytes, PageProtectionMode::ReadWrite());
			EmuConfig.Cpu.Recompiler.EnableVU0 = s.micro_vu0;
			EmuConfig.Speedhacks.vuFlagHack = s.flag_hack;
			intInstall();
			cpuReset();
			cpuRegs.CP0.Status = 0;
			g_halt = {};
			Randomise(seed);
			Load(words, PROGRAM_ADDRESS);
			vu0Provider = s.micro_vu0 ? static_cast<BaseVUmicroCPU*>(&microVU0Provider) : &vu0Interp;
			vu1Provider = &vu1Interp;
			microVU0Provider.Reset();
			intExitRequested = false;
			if (s.rec)
				recClearEE(PROGRAM_PHYS, program_bytes / 4);
			ExecuteInBatch(s.rec);
			return Capture();
		}

		static Cop2MachineState Capture()
		{
			Cop2MachineState m;
			m.regs = cpuRegs;
			std::memcpy(m.vf, VU0.VF, sizeof(m.vf));
			for (int i = 0; i < 32; i++)
				m.vi[i] = VU0.VI[i].UL;
			m.acc = VU0.ACC;
			m.data.assign(Block().Main + DATA_PHYS, Block().Main + DATA_PHYS + DATA_SIZE);
			m.vu0_data.assign(VU0.dataMem, VU0.dataMem + VUMemorySize::VU0Data);
			m.halts = g_halt.stores;
			return m;
		}

		static void ExpectSame(const Cop2MachineState& a, const Cop2MachineState& b, const std::string& what)
		{
			SCOPED_TRACE(what);
			EXPECT_EQ(a.halts, 1) << "the interpreter's run did not halt once";
			EXPECT_EQ(b.halts, a.halts);
			ExpectSameGprs(a.regs, b.regs);
			for (int i = 0; i < 32; i++)
				for (int f = 0; f < 4; f++)
					EXPECT_EQ(b.vf[i].UL[f], a.vf[i].UL[f]) << "VF" << i << " field " << f;
			for (int i = 0; i < 32; i++)
				EXPECT_EQ(b.vi[i], a.vi[i]) << "VI" << i;
			for (int f = 0; f < 4; f++)
				EXPECT_EQ(b.acc.UL[f], a.acc.UL[f]) << "ACC field " << f;
			EXPECT_TRUE(b.data == a.data) << "EE data memory";
			EXPECT_TRUE(b.vu0_data == a.vu0_data) << "VU0 data memory";
		}

		static void ExpectNoMacroMapping()
		{
			ASSERT_TRUE(microVU0.allocator);
			EXPECT_EQ(microVU0.macroOp, 0u);
			for (int i = 0; i < MicroVURegAlloc::XMM_SLOTS; i++)
				EXPECT_EQ(microVU0.allocator->GetXmm(i).vfReg, -1) << "XMM" << i;
			for (int i = 0; i < MicroVURegAlloc::GPR_SLOTS; i++)
				EXPECT_EQ(microVU0.allocator->GetGpr(i).viReg, -1) << "GPR" << i;
		}

		// The program on both EE providers under every setting; VU0 by its interpreter and by microVU0.
		static void Differential(const std::string& source, std::initializer_list<uint32_t> seeds = {1u, 2u})
		{
			const std::vector<uint32_t> words = AssembleAt(source + HaltLoop(), PROGRAM_ADDRESS);
			ASSERT_FALSE(words.empty());
			for (const uint32_t seed : seeds)
			{
				for (const bool micro_vu0 : {false, true})
				{
					for (const bool flag_hack : {false, true})
					{
						const Cop2MachineState expected = RunOn(words, seed, {false, false, flag_hack, micro_vu0});
						// The lookup path and fast memory at the base SIMD level, and the lookup path at AVX2.
						for (const auto& [fastmem, level] : {std::pair{false, 0}, std::pair{true, 0}, std::pair{false, 2}})
						{
							if (level == 2 && !CPUInfo::Get().has_avx2)
								continue;
							HostAVXLevel = level;
							x86Emitter::SetUseVEX(level > 0);
							const Cop2MachineState actual = RunOn(words, seed, {true, fastmem, flag_hack, micro_vu0});
							HostAVXLevel = s_saved_level;
							x86Emitter::SetUseVEX(s_saved_vex);
							ExpectSame(expected, actual,
								"seed " + std::to_string(seed) + (micro_vu0 ? ", microVU0" : ", VU0 interpreter") +
									(flag_hack ? ", flag hack" : "") + (fastmem ? ", fast memory" : ", lookup path") +
									", SIMD level " + std::to_string(level));
							ExpectNoMacroMapping();
						}
					}
				}
			}
		}

		// A program and the seeds of its random starts.
		struct Cop2Program
		{
			std::string source;
			std::vector<uint32_t> seeds = {1u, 2u};
		};

		// Programs that leave VU1 and the devices alone, as Differential runs them but together: the
		// memory map built once for the interpreter and once for each recompiler setting, the
		// recompiler reset once per setting; between two runs the CPU and VU0 are reset, the random
		// state and the program loaded and the program's pages cleared of blocks.
		static void DifferentialBatch(const std::vector<Cop2Program>& programs)
		{
			std::vector<std::vector<uint32_t>> words;
			size_t longest = 0;
			for (const Cop2Program& program : programs)
			{
				words.push_back(AssembleAt(program.source + HaltLoop(), PROGRAM_ADDRESS));
				ASSERT_FALSE(words.back().empty()) << program.source;
				longest = std::max(longest, words.back().size() * 4);
			}
			const uint32_t page = static_cast<uint32_t>(VTLB::PAGE_SIZE);
			const uint32_t program_bytes = (static_cast<uint32_t>(longest) + page - 1) / page * page;
			std::vector<Cop2MachineState> expected;
			Prepare({false, false, false, false});
			for (const bool micro_vu0 : {false, true})
				for (const bool flag_hack : {false, true})
					for (size_t i = 0; i < programs.size(); i++)
						for (const uint32_t seed : programs[i].seeds)
							expected.push_back(RunOnMap(words[i], seed, {false, false, flag_hack, micro_vu0}, program_bytes));
			// The lookup path and fast memory at the base SIMD level, and the lookup path at AVX2.
			for (const auto& [fastmem, level] : {std::pair{false, 0}, std::pair{true, 0}, std::pair{false, 2}})
			{
				if (level == 2 && !CPUInfo::Get().has_avx2)
					continue;
				Prepare({true, fastmem, false, false});
				HostAVXLevel = level;
				x86Emitter::SetUseVEX(level > 0);
				recResetEE();
				size_t run = 0;
				for (const bool micro_vu0 : {false, true})
				{
					for (const bool flag_hack : {false, true})
					{
						for (size_t i = 0; i < programs.size(); i++)
						{
							for (const uint32_t seed : programs[i].seeds)
							{
								const Cop2MachineState actual = RunOnMap(words[i], seed, {true, fastmem, flag_hack, micro_vu0}, program_bytes);
								ExpectSame(expected[run++], actual,
									"seed " + std::to_string(seed) + (micro_vu0 ? ", microVU0" : ", VU0 interpreter") +
										(flag_hack ? ", flag hack" : "") + (fastmem ? ", fast memory" : ", lookup path") +
										", SIMD level " + std::to_string(level) + ", program:\n" + programs[i].source);
								ExpectNoMacroMapping();
							}
						}
					}
				}
				HostAVXLevel = s_saved_level;
				x86Emitter::SetUseVEX(s_saved_vex);
			}
		}

		static inline std::vector<VUTest::Pair> s_vu0_program;
		static inline std::vector<VUTest::Pair> s_vu1_program;
		// VU1 runs its program from the start (from TPC 0).
		static inline bool s_vu1_running = false;
		static inline int s_saved_level = 0;
		static inline bool s_saved_vex = false;
	};

TEST_F(RecompilerCOP2, MacroArithmeticChainsAndTheirFlags)
{
	// Every kind of macro instruction once, each chain of flag writers read back by CFC2 (status,
	// MAC, clip) in the middle and at the end, and every VF, VI and flag compared afterwards.
	DifferentialBatch({{R"(
 vadd.xyzw $vf4, $vf1, $vf2
 vsub.xy $vf5, $vf4, $vf3
 vmul.xyzw $vf6, $vf1, $vf2
 cfc2 $t0, $vi16
 cfc2 $t1, $vi17
 vmaddx.xyzw $vf7, $vf1, $vf2x
 vmaddw.xz $vf7, $vf1, $vf2w
 vmsubz.y $vf8, $vf3, $vf4z
 vmax.xyzw $vf8, $vf1, $vf3
 vminiy.xw $vf9, $vf2, $vf5y
 vmaxi.xyzw $vf10, $vf6, $I
 vdiv $Q, $vf1x, $vf2y
 vwaitq
 vmulq.xyzw $vf11, $vf1, $Q
 vaddq.x $vf12, $vf2, $Q
 vmsubq.yz $vf12, $vf3, $Q
 vadda.xyzw $ACC, $vf1, $vf2
 vmadd.xyzw $vf13, $vf3, $vf4
 vmsubai.xyzw $ACC, $vf5, $I
 vmulaw.xyzw $ACC, $vf6, $vf7w
 vmsub.xyw $vf14, $vf8, $vf9
 vopmula.xyz $ACC, $vf1, $vf2
 vopmsub.xyz $vf15, $vf3, $vf4
 vaddi.xyzw $vf16, $vf1, $I
 vsubi.xy $vf16, $vf2, $I
 vmuli.zw $vf17, $vf3, $I
 vmini.xyzw $vf18, $vf1, $vf2
 vabs.xyzw $vf19, $vf3
 vclipw.xyz $vf1, $vf2w
 vclipw.xyz $vf3, $vf4w
 cfc2 $t2, $vi18
 vitof0.xyzw $vf20, $vf12
 vitof4.xy $vf21, $vf13
 vftoi4.xyzw $vf22, $vf3
 vftoi15.zw $vf23, $vf4
 vsqrt $Q, $vf3z
 vrsqrt $Q, $vf1x, $vf3w
 vsubq.xyzw $vf24, $vf1, $Q
 vmove.xyzw $vf25, $vf1
 vmove.xz $vf26, $vf2
 vmr32.xyzw $vf27, $vf1
 vmr32.y $vf28, $vf2
 vnop
 vwaitq
 cfc2 $t3, $vi16
 cfc2 $t4, $vi17
 cfc2 $t5, $vi22
 qmfc2 $t6, $vf4
 qmfc2 $t7, $vf11
 qmfc2 $t8, $vf13
 qmfc2 $t9, $vf22
)"}});
}

TEST_F(RecompilerCOP2, IntegerAndMemoryMacroInstructions)
{
	// VI arithmetic (VI0 results dropped), VF from and to VI, the R register, and VU0 data memory
	// through the post-increment and pre-decrement forms, with VF0 as a load target.
	DifferentialBatch({{R"(
 viadd $vi1, $vi2, $vi3
 viadd $vi0, $vi2, $vi3
 viaddi $vi4, $vi1, 3
 viaddi $vi5, $vi0, -2
 viand $vi6, $vi1, $vi2
 vior $vi7, $vi1, $vi2
 visub $vi8, $vi1, $vi2
 visub $vi9, $vi3, $vi3
 vmtir $vi10, $vf1x
 vmfir.xyzw $vf13, $vi2
 vsqi.xyzw $vf4, ($vi11++)
 vsqi.xz $vf5, ($vi11++)
 vlqi.xyzw $vf14, ($vi11++)
 vlqi.xyzw $vf0, ($vi12++)
 vlqd.xy $vf15, (--$vi11)
 vsqd.yw $vf6, (--$vi12)
 vilwr.x $vi13, ($vi11)
 viswr.y $vi2, ($vi12)
 vrinit $R, $vf1x
 vrnext.xyzw $vf16, $R
 vrnext.xyzw $vf0, $R
 vrget.xy $vf17, $R
 vrxor $R, $vf2y
 vrget.xyzw $vf18, $R
 cfc2 $t0, $vi1
 cfc2 $t1, $vi11
 cfc2 $t2, $vi20
 qmfc2 $t3, $vf14
)"}});
}

TEST_F(RecompilerCOP2, MovesAndTheControlRegisterTable)
{
	// QMTC2/QMTC2 of every width of source (constant, x86-cached, memory, r0), CTC2 to each
	// control register and CFC2 back: read-only ones unchanged, R keeping 23 bits, FBRST its
	// 0xC0C bits with the reset, VI registers their 32 bits.
	Differential(R"(
 qmtc2 $t0, $vf1
 qmtc2 $zero, $vf2
 qmtc2 $t1, $vf0
 li $t2, 0x12345
 qmtc2 $t2, $vf3
 daddu $t3, $t4, $t5
 qmtc2 $t3, $vf4
 qmfc2 $s0, $vf1
 qmfc2 $s1, $vf0
 qmfc2 $s2, $vf2
 qmfc2 $zero, $vf3
 qmfc2 $s3, $vf4
 lui $t0, 0x8000
 ctc2 $t0, $vi5
 cfc2 $s4, $vi5
 li $t1, 0x7fff
 ctc2 $t1, $vi15
 cfc2 $s5, $vi15
 li $t2, -1
 ctc2 $t2, $vi20
 cfc2 $s6, $vi20
 ctc2 $t2, $vi17
 ctc2 $t2, $vi26
 ctc2 $t2, $vi29
 ctc2 $t2, $vi0
 li $t3, 0xfff
 ctc2 $t3, $vi16
 cfc2 $s7, $vi16
 li $t4, 0xabcdef
 ctc2 $t4, $vi18
 cfc2 $t5, $vi18
 lui $t6, 0x4049
 ori $t6, $t6, 0x0fdb
 ctc2 $t6, $vi21
 vaddi.xyzw $vf5, $vf1, $I
 cfc2 $t7, $vi21
 ctc2 $t6, $vi22
 vmulq.xyzw $vf6, $vf5, $Q
 ctc2 $t6, $vi27
 li $t8, 0xffff
 ctc2 $t8, $vi28
 cfc2 $t9, $vi28
 cfc2 $v0, $vi29
 cfc2 $v1, $vi17
 cfc2 $a0, $vi26
)");
}

TEST_F(RecompilerCOP2, QuadwordLoadsAndStores)
{
	// LQC2 and SQC2 with constant and register bases, misaligned addresses (the low four bits are
	// ignored), VF0 as a load target (the access is made, nothing changes) and as a store source.
	DifferentialBatch({{R"(
 lui $t0, 0x8002
 lqc2 $vf1, 0x10($t0)
 lqc2 $vf2, 0x27($t0)
 lqc2 $vf0, 0x30($t0)
 addiu $t1, $t0, 0x105
 lqc2 $vf3, 0($t1)
 lqc2 $vf4, -5($t1)
 vadd.xyzw $vf5, $vf1, $vf3
 sqc2 $vf5, 0x200($t0)
 sqc2 $vf0, 0x219($t0)
 sqc2 $vf2, 0x7($t1)
 sqc2 $vf4, 0x300($t1)
 lui $t2, 0x8002
 ori $t2, $t2, 0x400
 sqc2 $vf5, 0($t2)
 lqc2 $vf6, 0($t2)
 qmfc2 $s0, $vf6
)"}});
}

TEST_F(RecompilerCOP2, MicroProgramCallsAndInterlockedMoves)
{
	// VCALLMS and VCALLMSR start a VU0 program; the interlocked moves wait for it (finishing it for
	// a read) and macro code after the call finishes it first. The program adds, counts VI1 up and
	// ends; it runs on the VU0 interpreter and on microVU0.
	using namespace VUTest;
	s_vu0_program = {
		{LowerIADDIU(1, 1, 5), Upper(Fn::ADD, XYZW, 2, 1, 1)},
		{LowerIADDIU(2, 1, 1), Upper(Fn::MUL, XYZW, 3, 1, 4)},
		{LOWER_NOP, UPPER_NOP | EBIT},
		{LOWER_NOP, UPPER_NOP},
		// At 0x20: a second program.
		{LowerIADDIU(3, 3, 7), Upper(Fn::SUB, VUTest::X | VUTest::Y, 1, 2, 5)},
		{LOWER_NOP, UPPER_NOP | EBIT},
		{LOWER_NOP, UPPER_NOP},
	};
	DifferentialBatch({{R"(
 vcallms 0
 cfc2.i $t0, $vi1
 qmfc2.i $t1, $vf1
 qmfc2 $t2, $vf4
 li $t3, 4
 ctc2 $t3, $vi27
 vcallmsr $vi27
 qmtc2.i $t1, $vf9
 ctc2.i $t3, $vi9
 cfc2.i $t4, $vi3
 qmfc2.i $t5, $vf5
 vcallms 0
 vadd.xyzw $vf6, $vf1, $vf2
 cfc2 $t6, $vi2
 qmfc2 $t7, $vf6
)"}});
}

TEST_F(RecompilerCOP2, BranchesOnVU1AndItsStartThroughCMSAR1)
{
	// BC2F/BC2T/BC2FL/BC2TL with VU1 idle, after CMSAR1 started a short VU1 program that has ended by
	// the interlocked read, and the likely forms' annulled delay slots.
	using namespace VUTest;
	s_vu1_program = {
		{LowerIADDIU(1, 1, 9), UPPER_NOP},
		{LOWER_NOP, UPPER_NOP | EBIT},
		{LOWER_NOP, UPPER_NOP},
	};
	Differential(R"(
 li $s0, 0
 bc2f 1f
 ori $s0, $s0, 1
 ori $s0, $s0, 2
1: bc2t 1f
 ori $s0, $s0, 4
 ori $s0, $s0, 8
1: bc2tl 1f
 ori $s0, $s0, 0x10
 ori $s0, $s0, 0x20
1: bc2fl 1f
 ori $s0, $s0, 0x40
 ori $s0, $s0, 0x80
1: ctc2 $zero, $vi31
 cfc2.i $t0, $vi29
 andi $t0, $t0, 0x100
 bc2t 1f
 nop
 ori $s0, $s0, 0x100
1: cfc2 $t1, $vi29
)");
}

TEST_F(RecompilerCOP2, BranchesWhileVU1RunsAndItsStopThroughFBRST)
{
	// VU1 runs an endless loop: BC2T and BC2TL branch, BC2F and BC2FL fall through (the likely one
	// annulling its slot); FBRST's bit 9 stops VU1 and the branches turn round.
	using namespace VUTest;
	s_vu1_program = {{LowerImm11(Lo::B, 0, 0, 0, -1), UPPER_NOP}, NOPS};
	s_vu1_running = true;
	Differential(R"(
 li $s0, 0
 bc2t 1f
 ori $s0, $s0, 1
 ori $s0, $s0, 2
1: bc2f 1f
 ori $s0, $s0, 4
 ori $s0, $s0, 8
1: bc2tl 1f
 ori $s0, $s0, 0x10
 ori $s0, $s0, 0x20
1: bc2fl 1f
 ori $s0, $s0, 0x40
 ori $s0, $s0, 0x80
1: cfc2 $t1, $vi29
 li $t0, 0x200
 ctc2 $t0, $vi28
 bc2f 1f
 nop
 ori $s0, $s0, 0x100
1: bc2tl 1f
 ori $s0, $s0, 0x200
 cfc2 $t2, $vi29
1: cfc2 $t3, $vi28
)");
}

TEST_F(RecompilerCOP2, RandomMacroSequencesMixedWithIntegerAndMMICode)
{
	// Random runs of macro instructions, moves in both directions (through $s0-$s7, which hold VU0
	// values), integer and MMI code on $t0-$t7: every cached register must stay consistent.
	std::mt19937 rng(77);
	const auto vf = [&] { return "$vf" + std::to_string(1 + rng() % 10); };
	const auto vi = [&] { return "$vi" + std::to_string(1 + rng() % 6); };
	const auto s = [&] { return "$s" + std::to_string(rng() % 8); };
	const auto t = [&] { return "$t" + std::to_string(rng() % 8); };
	const char* const dests[] = {"xyzw", "x", "y", "zw", "xz", "yzw"};
	const auto dest = [&] { return std::string(dests[rng() % 6]); };
	std::vector<Cop2Program> programs;
	for (int program = 0; program < 3; program++)
	{
		std::string source;
		for (int k = 0; k < 8; k++)
			source += " qmfc2 $s" + std::to_string(k) + ", $vf" + std::to_string(k + 1) + "\n";
		for (int n = 0; n < 60; n++)
		{
			switch (rng() % 14)
			{
				case 0: source += " vadd." + dest() + " " + vf() + ", " + vf() + ", " + vf() + "\n"; break;
				case 1: source += " vmul." + dest() + " " + vf() + ", " + vf() + ", " + vf() + "\n"; break;
				case 2: source += " vmaddx." + dest() + " " + vf() + ", " + vf() + ", " + vf() + "x\n"; break;
				case 3: source += " vmax." + dest() + " " + vf() + ", " + vf() + ", " + vf() + "\n"; break;
				case 4: source += " viadd " + vi() + ", " + vi() + ", " + vi() + "\n"; break;
				case 5: source += " viaddi " + vi() + ", " + vi() + ", 1\n"; break;
				case 6: source += " qmtc2 " + s() + ", " + vf() + "\n"; break;
				case 7: source += " qmfc2 " + s() + ", " + vf() + "\n"; break;
				case 8: source += " cfc2 " + t() + ", " + vi() + "\n"; break;
				case 9: source += " ctc2 " + t() + ", " + vi() + "\n"; break;
				case 10: source += " daddu " + t() + ", " + t() + ", " + s() + "\n"; break;
				case 11: source += " paddw " + t() + ", " + t() + ", " + s() + "\n"; break;
				case 12: source += " pextlw " + t() + ", " + s() + ", " + t() + "\n"; break;
				default: source += " cfc2 " + t() + ", $vi16\n"; break;
			}
		}
		programs.push_back({source, {static_cast<uint32_t>(program + 10)}});
	}
	DifferentialBatch(programs);
}

TEST_F(RecompilerCOP2, MacroInstructionsShareTheRegisterCacheAndLeaveNoMappingBehind)
{
	// EE GPRs fill most host registers (dirty), VF and VI registers are cached before the macro code:
	// microVU0 takes its registers from the cache, every EE value survives, after each instruction
	// the cache alone describes the cached VU0 registers (no temporaries, no second copy, no microVU
	// mapping), and the result is the interpreter's.
	const std::vector<uint32_t> words = AssembleAt(R"(
 vadd.xyzw $vf1, $vf2, $vf3
 vadd.x $vf1, $vf1, $vf4
 viadd $vi1, $vi2, $vi3
 viaddi $vi1, $vi1, 1
 vmul.y $vf5, $vf1, $vf1
 vmfir.xy $vf6, $vi1
 vmtir $vi2, $vf6y
 vmove.zw $vf7, $vf5
 vdiv $Q, $vf1x, $vf2y
 vmulq.xyzw $vf8, $vf7, $Q
 vclipw.xyz $vf8, $vf1w
 vmaddw.xyzw $vf9, $vf2, $vf3w
 vopmula.xyz $ACC, $vf1, $vf2
 vopmsub.xyz $vf10, $vf3, $vf4
 visub $vi3, $vi3, $vi1
 vmr32.xyzw $vf2, $vf2
 vsub.zw $vf3, $vf3, $vf2
)", PROGRAM_ADDRESS);
	ASSERT_FALSE(words.empty());
	Prepare({true, false, false, false});
	Randomise(5);
	const R5900Registers ee_start = cpuRegs;
	const VURegisters vu_start = VU0;
	for (const uint32_t w : words)
	{
		cpuRegs.code = w;
		cop2Table[(w >> 21) & 0x1F]();
	}
	const VURegisters expected = VU0;
	VU0 = vu_start;
	cpuRegs = ee_start;

	const auto check_cache = [](uint32_t word) {
		SCOPED_TRACE(word);
		ExpectNoMacroMapping();
		for (int i = 0; i < 16; i++)
		{
			if (x86regs[i].inuse && x86regs[i].type == X86SlotVuInt)
			{
				EXPECT_GE(x86regs[i].reg, 0) << "a microVU temporary left in x86 slot " << i;
			}
		}
		for (int i = 0; i < 16; i++)
		{
			if (!xmmregs[i].inuse || xmmregs[i].type != XmmSlotVuVector)
				continue;
			EXPECT_NE(i, 15);
			EXPECT_GE(xmmregs[i].reg, 0) << "a microVU temporary left in XMM slot " << i;
			for (int j = i + 1; j < 16; j++)
				EXPECT_FALSE(xmmregs[j].inuse && xmmregs[j].type == XmmSlotVuVector && xmmregs[j].reg == xmmregs[i].reg)
					<< "VF" << int(xmmregs[i].reg) << " cached twice";
		}
	};

	RecTestCode::Function_ f;
	_initX86regs();
	_initXMMregs();
	recCurInstInfo = nullptr;
	recConstMask = 1;
	recConstFlushedMask = 1;
	for (int gpr = 8; gpr < 16; gpr++)
		_allocX86reg(X86SlotEEGpr, gpr, SlotModeRead | SlotModeWrite);
	for (int gpr = 16; gpr < 20; gpr++)
		_allocGPRtoXMMreg(gpr, SlotModeRead | SlotModeWrite);
	_allocVFtoXMMreg(2, SlotModeRead | SlotModeWrite);
	_allocVFtoXMMreg(3, SlotModeRead);
	_allocX86reg(X86SlotVuInt, 3, SlotModeRead | SlotModeWrite);
	_clearNeededX86regs();
	_clearNeededXMMregs();
	for (const uint32_t w : words)
	{
		cpuRegs.code = w;
		recCOP2();
		_clearNeededX86regs();
		_clearNeededXMMregs();
		check_cache(w);
	}
	recFlushAllRegs();
	f.Run();

	for (int i = 0; i < 32; i++)
	{
		EXPECT_EQ(cpuRegs.GPR[i].UD[0], ee_start.GPR[i].UD[0]) << "GPR " << i;
		EXPECT_EQ(cpuRegs.GPR[i].UD[1], ee_start.GPR[i].UD[1]) << "GPR " << i;
	}
	for (int i = 0; i < 32; i++)
		for (int k = 0; k < 4; k++)
			EXPECT_EQ(VU0.VF[i].UL[k], expected.VF[i].UL[k]) << "VF" << i << " field " << k;
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(VU0.VI[i].UL, expected.VI[i].UL) << "VI" << i;
	for (int k = 0; k < 4; k++)
		EXPECT_EQ(VU0.ACC.UL[k], expected.ACC.UL[k]) << "ACC field " << k;
}

TEST_F(RecompilerCOP2, NoRowIsLeftOnTheInterpreterStandIn)
{
	// Every COP2 word, LQC2 and SQC2 has a translation, and an undefined COP2 word is reported when
	// it is translated and emits nothing.
	for (uint32_t rs = 0; rs < 32; rs++)
		for (uint32_t low = 0; low < 0x800; low += 0x41)
			EXPECT_NE(recLookupTranslation((0x12u << 26) | (rs << 21) | low), nullptr) << rs << " " << low;
	EXPECT_NE(recLookupTranslation(0xD8830010u), nullptr);
	EXPECT_NE(recLookupTranslation(0xF8830010u), nullptr);

	TestLogCapture log;
	cpuRegs.code = 0x48600000u; // rs 3
	uint8_t* const start = x86Emitter::GetCodePtr();
	recCOP2();
	EXPECT_EQ(x86Emitter::GetCodePtr(), start);
	EXPECT_TRUE(log.Contains("Cop2 bad opcode: 48600000"));

	// The macro rows: exactly the undefined ones are reported, and they emit nothing.
	RecTestCode::Function_ f;
	_initX86regs();
	_initXMMregs();
	recCurInstInfo = nullptr;
	const auto reported = [&](uint32_t word) {
		TestLogCapture row_log;
		cpuRegs.code = word;
		uint8_t* const before = x86Emitter::GetCodePtr();
		recCOP2();
		_clearNeededX86regs();
		_clearNeededXMMregs();
		const bool bad = row_log.Contains("Cop2 bad opcode");
		if (bad)
		{
			EXPECT_EQ(x86Emitter::GetCodePtr(), before) << std::hex << word;
		}
		return bad;
	};
	for (uint32_t k = 0; k < 60; k++)
	{
		if (k == 56 || k == 57)
			continue; // VCALLMS, VCALLMSR
		const bool undefined = k == 51 || k == 54 || k == 55 || k == 58 || k == 59;
		EXPECT_EQ(reported(0x4A000000u | (1u << 16) | (2u << 11) | (3u << 6) | k), undefined) << "SPECIAL1 " << k;
	}
	for (uint32_t k = 0; k < 128; k++)
	{
		const bool undefined = k == 43 || k == 50 || k == 51 || k >= 68;
		EXPECT_EQ(reported(0x4A00003Cu | (1u << 16) | (2u << 11) | ((k >> 2) << 6) | (k & 3)), undefined)
			<< "SPECIAL2 " << k;
	}
}
} // namespace IR5900COP2Test

// The analysis records of blocks assembled by the system's R5900 assembler.
#include "core/x86/iR5900Analysis.h"

#include "core/Config.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace RecAnalysisTest
{
	// Guest address of g_words[0]. ReadWord and the ranges given to recAnalyseCOP2 are both
	// measured from it, so they must keep using the same base.
	constexpr uint32_t BASE = 0x100000;
	// Replaced by every Analyse call and served through ReadWord, so a recAnalyseCOP2 call has to
	// follow the Analyse of its own block, before another one runs.
	std::vector<uint32_t> g_words;

	uint32_t ReadWord(uint32_t pc)
	{
		// A pc below BASE wraps to a huge unsigned index, so the single size check covers both
		// ends: 0x100008 gives index 2, 0xFFFFC gives 0x3FFFFFFF and reads as 0, a NOP.
		const uint32_t i = (pc - BASE) / 4;
		return i < g_words.size() ? g_words[i] : 0;
	}

	// Needs the mipsel-linux-gnu binutils on the PATH. A failing tool is recorded as a test
	// failure with the source text, but the function still goes on and returns whatever words it
	// could read.
	std::vector<uint32_t> Assemble(const std::string& text)
	{
		TestTempDir dir("ir5900_asm");
		const std::string src = dir.File("block.s"), obj = dir.File("block.o"), bin = dir.File("block.bin");
		{
			// The inner scope closes the stream, which puts the text on disk before the assembler
			// opens it.
			std::ofstream f(src);
			// The tests index records by source line. noreorder keeps the assembler from moving
			// instructions or filling delay slots, and noat keeps macros from using $1 as a
			// scratch register.
			f << ".set noreorder\n.set noat\n" << text << "\n";
		}
		const std::string cmd = "mipsel-linux-gnu-as -march=r5900 -o '" + obj + "' '" + src + "' && mipsel-linux-gnu-objcopy -O binary -j .text '" +
								obj + "' '" + bin + "'";
		EXPECT_EQ(std::system(cmd.c_str()), 0) << text;
		std::ifstream in(bin, std::ios::binary);
		const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::vector<uint32_t> words(bytes.size() / 4);
		std::memcpy(words.data(), bytes.data(), words.size() * 4);
		return words;
	}

	// The backward pass over the block: records[1 + i] is instruction i's record, records[2 + i] the
	// record it sees while it is compiled.
	std::vector<EEInstInfo> Analyse(const std::string& text)
	{
		g_words = Assemble(text);
		std::vector<EEInstInfo> records(g_words.size() + 2);
		const size_t n = g_words.size();
		// The state after the block, from which the backward pass starts.
		EEInstInfo::Reset(&records[n + 1]);
		for (size_t i = n; i >= 1; i--)
		{
			// Each step starts from the state after the instruction, then rewrites it into the
			// state before. With two words, i = 2 copies record 3 to record 2 and analyses word 1;
			// i = 1 does the same for word 0. Record 0 is not touched.
			records[i] = records[i + 1];
			recAnalyseInstruction(g_words[i - 1], &records[i], &records[i + 1]);
		}
		return records;
	}

	class Analysis : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The configuration and the reader hook are global, so both are put back in TearDown,
			// or a changed vuFlagHack would leak into later tests.
			m_saved = EmuConfig;
			m_reader = recReadCodeWord;
			recReadCodeWord = ReadWord;
		}
		void TearDown() override
		{
			recReadCodeWord = m_reader;
			EmuConfig = m_saved;
		}
		KorvuConfig m_saved;
		uint32_t (*m_reader)(uint32_t) = nullptr;
	};
} // namespace RecAnalysisTest

using namespace RecAnalysisTest;

TEST_F(Analysis, LastUseAndLaterUse)
{
	const std::vector<EEInstInfo> r = Analyse("daddu $4, $2, $3\n"
											  "daddu $5, $2, $4\n");
	// What the first instruction sees (record 2).
	EXPECT_EQ(r[2].gpr[2] & 0x48, EEInfoUsed) << "read again by the second";
	// 0x48 is the used and last-use bits together, so liveness and XMM bits don't affect these
	// comparisons.
	EXPECT_EQ(r[2].gpr[3] & 0x48, EEInfoUsed | EEInfoLastUse);
	EXPECT_EQ(r[2].gpr[4] & 0x48, EEInfoUsed) << "written, then read";
	EXPECT_EQ(r[2].writeType[0], EEInfoTypeGPR);
	EXPECT_EQ(r[2].writeReg[0], 4);
	EXPECT_EQ(r[2].readReg[0], 2);
	EXPECT_EQ(r[2].readReg[1], 3);
	// The second.
	EXPECT_EQ(r[3].gpr[2] & 0x48, EEInfoUsed | EEInfoLastUse);
	EXPECT_EQ(r[3].gpr[4] & 0x48, EEInfoUsed | EEInfoLastUse);
	// Nothing follows in the block, so the write itself counts as the last use.
	EXPECT_EQ(r[3].gpr[5] & 0x48, EEInfoUsed | EEInfoLastUse);
	// Before the block: r4 and r5 are written before any read, r2 and r3 are live.
	EXPECT_EQ(r[1].gpr[2], EEInfoLive | EEInfoUsed);
	EXPECT_EQ(r[1].gpr[3], EEInfoLive | EEInfoUsed);
	EXPECT_EQ(r[1].gpr[4] & EEInfoLive, 0);
	EXPECT_EQ(r[1].gpr[5] & EEInfoLive, 0);
	// The result is a one-based position in the searched records: $5 is first accessed in r[3],
	// the second of the two. Zero means no access was found, as for $9.
	EXPECT_EQ(EEInstInfo::FindRegAccess(&r[2], 2, EEInfoTypeGPR, 5), 2u);
	EXPECT_EQ(EEInstInfo::FindRegAccess(&r[2], 2, EEInfoTypeGPR, 9), 0u);
}

TEST_F(Analysis, XMMWishesFollowQuadwordUse)
{
	const std::vector<EEInstInfo> r = Analyse("lq $6, 0($4)\n"
											  "paddw $7, $6, $6\n"
											  "daddu $8, $7, $4\n");
	EXPECT_TRUE(r[2].gpr[6] & EEInfoXMM) << "LQ writes rt in XMM";
	EXPECT_FALSE(r[2].gpr[4] & EEInfoXMM) << "its address is an x86 read";
	EXPECT_TRUE(r[3].gpr[6] & EEInfoXMM);
	EXPECT_TRUE(r[3].gpr[7] & EEInfoXMM);
	// The wish belongs to each access, not to the register: $7 is wanted in XMM where PADDW writes
	// it and not where DADDU reads it.
	EXPECT_FALSE(r[4].gpr[7] & EEInfoXMM) << "a 64-bit read wants x86";
	EXPECT_TRUE(r[1].gpr[6] == 0 || !(r[1].gpr[6] & EEInfoLive));
}

TEST_F(Analysis, SyscallMakesEverythingLiveBeforeIt)
{
	const std::vector<EEInstInfo> r = Analyse("daddu $4, $2, $3\n"
											  "syscall\n"
											  "daddu $5, $6, $7\n");
	EEInstInfo fresh;
	EEInstInfo::Reset(&fresh);
	// r[2] has also been given the first DADDU's own accesses, so it may differ from a fresh
	// record, but then $4 must be marked used.
	EXPECT_EQ(std::memcmp(&r[2], &fresh, sizeof(fresh)) == 0 || (r[2].gpr[4] & EEInfoUsed), true);
	// Covers $1 to $31 plus HI (32) and LO (33); $0 is left out.
	for (int i = 1; i < 34; i++)
		EXPECT_TRUE(r[2].gpr[i] & EEInfoLive) << i;
	// $6 is read only after the SYSCALL, so a used bit here would mean that state had crossed it.
	EXPECT_EQ(r[2].gpr[6] & EEInfoUsed, 0) << "nothing of the instruction after it";
}

TEST_F(Analysis, AccessListsKeepTheFirstThreeWritesAndFourReads)
{
	EEInstInfo info;
	EEInstInfo::Reset(&info);
	// Five accesses of each kind overflow both lists. Register 5 is dropped from the reads, 4 and
	// 5 from the writes, and the earlier entries stay in place.
	for (uint8_t reg = 1; reg <= 5; reg++)
	{
		EEInstInfo::AddRegAccess(&info, EEInfoTypeGPR, reg, false);
		EEInstInfo::AddRegAccess(&info, EEInfoTypeVF, reg, true);
	}
	const uint8_t reads[] = {1, 2, 3, 4}, writes[] = {1, 2, 3};
	EXPECT_EQ(std::memcmp(info.readReg, reads, 4), 0);
	EXPECT_EQ(std::memcmp(info.writeReg, writes, 3), 0);

	// MULT1 reads LO, HI, rs and rt and writes rd, LO and HI: every slot taken.
	const std::vector<EEInstInfo> r = Analyse("mult1 $7, $8, $9\n");
	EXPECT_EQ(r[2].writeReg[0], 7);
	EXPECT_EQ(r[2].writeReg[1], 33);
	EXPECT_EQ(r[2].writeReg[2], 32);
	EXPECT_EQ(r[2].readReg[3], 9);
	EXPECT_TRUE(r[2].gpr[33] & EEInfoXMM);
	EXPECT_FALSE(r[2].gpr[8] & EEInfoXMM);
}

TEST_F(Analysis, TrapsWithImmediatesAreKnownAndUnknownWordsWarn)
{
	// Must exist before Analyse, because the warning is logged during the analysis.
	TestLogCapture log;
	const std::vector<EEInstInfo> r = Analyse("tgei $4, 5\n"
											  "tnei $5, 6\n"
											  ".word 0x4C000000\n"); // major opcode 19
	EXPECT_EQ(r[2].readReg[0], 4);
	EXPECT_EQ(r[3].readReg[0], 5);
	EXPECT_FALSE(log.Contains("Unknown R5900 REGIMM"));
	EXPECT_TRUE(log.Contains("Unknown R5900 Standard: 4C000000"));
}

TEST_F(Analysis, COP2FlagsAreComputedWhereTheyAreRead)
{
	const std::string block = "vadd.xyzw $vf1, $vf2, $vf3\n"
							  "vmul.xyzw $vf4, $vf1, $vf3\n"
							  "cfc2 $3, $vi16\n"
							  "vsub.xyzw $vf5, $vf4, $vf1\n";
	for (const bool hack : {true, false})
	{
		EmuConfig.Speedhacks.vuFlagHack = hack;
		// Rebuilt on each turn, since recAnalyseCOP2 writes its bits into these records.
		std::vector<EEInstInfo> r = Analyse(block);
		// The end address is exclusive, and the array is passed from record 0, so the bits of
		// instruction i land in r[1 + i].
		recAnalyseCOP2(BASE, BASE + 4 * static_cast<uint32_t>(g_words.size()), r.data());
		const uint16_t flags = EEInfoCop2StatusFirst | EEInfoCop2StatusCommit | EEInfoCop2StatusNeeded | EEInfoCop2MacNeeded |
							   EEInfoCop2ClipNeeded;
		if (hack)
		{
			EXPECT_EQ(r[1].info & flags, EEInfoCop2StatusFirst) << "its status is overwritten before it is read";
			// No MAC bit here: VSUB replaces the MAC flags before the block ends, and CFC2 reads
			// only the status.
			EXPECT_EQ(r[2].info & flags, EEInfoCop2StatusCommit | EEInfoCop2StatusNeeded) << "the last writer before the read";
			EXPECT_EQ(r[4].info & flags, EEInfoCop2StatusFirst | EEInfoCop2StatusCommit | EEInfoCop2StatusNeeded | EEInfoCop2MacNeeded)
				<< "the block end commits everything";
		}
		else
		{
			for (size_t i = 1; i <= 4; i++)
				EXPECT_EQ(r[i].info & flags, 0) << i;
		}
		// The micro-finish pass runs either way: the first macro operation waits for VU0.
		EXPECT_EQ(r[1].info & (EEInfoCop2FinishVU0 | EEInfoCop2FlushVU0), EEInfoCop2FinishVU0 | EEInfoCop2FlushVU0);
	}
}

TEST_F(Analysis, AStoreBetweenMacroOperationsFlushesAndFinishesAgain)
{
	EmuConfig.Speedhacks.vuFlagHack = false;
	std::vector<EEInstInfo> r = Analyse("vadd.xyzw $vf1, $vf2, $vf3\n"
										"sw $2, 0($3)\n"
										"vsub.xyzw $vf5, $vf4, $vf1\n");
	recAnalyseCOP2(BASE, BASE + 12, r.data());
	EXPECT_TRUE(r[1].info & EEInfoCop2FinishVU0);
	// The mask keeps bits 13 to 15, where the finish and flush bits lie. The store flushes without
	// finishing; the VSUB after it needs both again, although VADD had already finished VU0.
	EXPECT_EQ(r[2].info & 0xE000, EEInfoCop2FlushVU0);
	EXPECT_EQ(r[3].info & 0xE000, EEInfoCop2FinishVU0 | EEInfoCop2FlushVU0);

	// A block without COP2 gets no COP2 bits.
	r = Analyse("sw $2, 0($3)\n");
	// Analyse has replaced g_words with the single store, so the range shrinks to one word.
	recAnalyseCOP2(BASE, BASE + 4, r.data());
	EXPECT_EQ(r[1].info, 0);
}

TEST_F(Analysis, COP2FlagsWrittenByGroup)
{
	// The expected flags are a bit set: 1 for status, 2 for MAC, 4 for clip, so VADD's 3 is status
	// and MAC. In the special2 words the group sits from bit 6 up and the low two bits pick the
	// operation within it: group 7 gives VCLIP with 3 but VABS with 1.
	const struct
	{
		uint32_t word;
		uint32_t flags;
	} cases[] = {
		{0x4BE31068, 3}, // VADD.xyzw (group 10, low bits 00)
		{0x4A000038, 0}, // VCALLMS
		{0x4BE0003C | (4 << 6), 0}, // special2 group 4: VITOF
		{0x4BE0003C | (7 << 6) | 3, 4}, // VCLIP
		{0x4BE0003C | (7 << 6) | 1, 0}, // VABS
		{0x4BE0003C | (14 << 6), 1}, // VDIV
		{0x4BE0003C | (14 << 6) | 3, 0}, // VWAITQ
		{0x48431000, 0}, // CFC2
		{0x8C000000, 0}, // LW
	};
	for (const auto& c : cases)
		EXPECT_EQ(recCop2FlagsWritten(c.word), c.flags) << std::hex << c.word;
}

// A program booted from our own ROM is saved mid-way, reset and loaded: it finishes with the
// registers, EE and VU memory and GS frame of the run that was never interrupted, whichever
// compression the state was written with.

#include "SaveStateTestSupport.h"

#include "core/GS/GSPrivRegs.h"
#include "core/R5900.h"
#include "core/VU/VU.h"

#include <cstdio>
#include <sys/wait.h>

namespace SaveStateRoundTripTest
{
	using namespace SaveStateTestSupport;

	constexpr uint32_t FB_WIDTH = 640, FB_HEIGHT = 448;
	constexpr uint32_t PACKET_ROM_OFFSET = 0x800;
	// Where the program keeps its packets, its results and its progress in RAM.
	constexpr uint32_t PACKET_RAM = 0x100000;
	constexpr uint32_t RESULTS_RAM = 0x200000;
	constexpr uint32_t PROGRESS_RAM = 0x1004;
	constexpr uint32_t DONE_RAM = 0x1000;
	constexpr uint32_t DONE_VALUE = 0x600D;
	constexpr uint32_t ITERATIONS = 256;
	constexpr uint32_t RESULTS_SIZE = ITERATIONS * 4;

	void RoundTripQuad(Bytes& out, uint64_t lo, uint64_t hi)
	{
		const uint8_t* a = reinterpret_cast<const uint8_t*>(&lo);
		const uint8_t* b = reinterpret_cast<const uint8_t*>(&hi);
		out.insert(out.end(), a, a + 8);
		out.insert(out.end(), b, b + 8);
	}

	Bytes RoundTripPacket(const std::vector<std::pair<uint8_t, uint64_t>>& writes)
	{
		Bytes packet;
		RoundTripQuad(packet, writes.size() | (1ull << 15) | (1ull << 60), 0xE);
		for (const auto& [reg, value] : writes)
			RoundTripQuad(packet, value, reg);
		return packet;
	}

	// Drawn before the loop: the frame set-up and a sprite (in the GS state that is saved).
	Bytes SpritePacket()
	{
		return RoundTripPacket({
			{0x4C, uint64_t{FB_WIDTH / 64} << 16}, // FRAME_1
			{0x40, (uint64_t{FB_HEIGHT - 1} << 48) | (uint64_t{FB_WIDTH - 1} << 16)}, // SCISSOR_1
			{0x18, 0}, // XYOFFSET_1
			{0x47, 0x30000}, // TEST_1
			{0x4E, (uint64_t{1} << 32) | 0x1C0}, // ZBUF_1
			{0x1A, 1}, // PRMODECONT
			{0x00, 6}, // PRIM: sprite
			{0x01, 0x8060C020}, // RGBAQ
			{0x05, (uint64_t{80 * 16} << 16) | (100 * 16)},
			{0x05, (uint64_t{240 * 16} << 16) | (300 * 16)},
		});
	}

	// Drawn after the loop: a Gouraud triangle.
	Bytes TrianglePacket()
	{
		return RoundTripPacket({
			{0x00, 0x0B},
			{0x01, 0x800000FF},
			{0x05, (uint64_t{300 * 16} << 16) | (350 * 16)},
			{0x01, 0x8000FF00},
			{0x05, (uint64_t{420 * 16} << 16) | (620 * 16)},
			{0x01, 0x80FF0000},
			{0x05, (uint64_t{440 * 16} << 16) | (380 * 16)},
		});
	}

	// Sends the packet at RAM + offset by GIF DMA in normal mode and waits for the channel.
	std::string GifDmaSource(const std::string& label, uint32_t offset, uint32_t qwc)
	{
		return " lui $t4, 0xb000\n ori $t4, $t4, 0xa000\n"
			   " li $t5, " +
			   std::to_string(offset) +
			   "\n"
			   " sw $t5, 0x10($t4)\n"
			   " li $t5, " +
			   std::to_string(qwc) +
			   "\n"
			   " sw $t5, 0x20($t4)\n"
			   " li $t5, 0x101\n"
			   " sw $t5, 0($t4)\n" +
			   label +
			   ":\n"
			   " lw $t6, 0($t4)\n"
			   " andi $t6, $t6, 0x100\n"
			   " bne $t6, $0, " +
			   label +
			   "\n"
			   " nop\n";
	}

	// Copies both packets into RAM, draws the sprite, runs a pseudo-random sequence into RAM and both
	// VUs' data memories (slowly, over several frames), draws the triangle, marks the end and idles.
	std::string RoundTripSource(uint32_t words, uint32_t sprite_qwc, uint32_t triangle_qwc)
	{
		std::string s = "lui $t0, 0xbfc0\n ori $t0, $t0, " + std::to_string(PACKET_ROM_OFFSET) +
						"\n"
						" lui $t1, 0xa010\n"
						" li $t2, " +
						std::to_string(words) +
						"\n"
						"copy:\n"
						" lw $t3, 0($t0)\n"
						" sw $t3, 0($t1)\n"
						" addiu $t0, $t0, 4\n"
						" addiu $t2, $t2, -1\n"
						" bne $t2, $0, copy\n"
						" addiu $t1, $t1, 4\n"
						" lui $t4, 0xb000\n ori $t4, $t4, 0xe000\n li $t5, 1\n sw $t5, 0($t4)\n"; // D_CTRL
		s += GifDmaSource("wait1", PACKET_RAM, sprite_qwc);
		s += " lui $s2, 0xa020\n" // results in RAM
			 " lui $s3, 0xb100\n ori $s3, $s3, 0x4000\n" // VU0 data memory
			 " lui $s4, 0xb100\n ori $s4, $s4, 0xc000\n" // VU1 data memory
			 " lui $s6, 0xa000\n"
			 " li $s0, 0\n li $s1, 12345\n li $s5, " +
			 std::to_string(ITERATIONS) +
			 "\n"
			 " li $s7, 1103515245\n"
			 "outer:\n"
			 " li $t0, 6000\n"
			 "delay:\n"
			 " addiu $t0, $t0, -1\n"
			 " bne $t0, $0, delay\n"
			 " nop\n"
			 " mult $s1, $s7\n"
			 " mflo $s1\n"
			 " addiu $s1, $s1, 12345\n"
			 " sll $t2, $s0, 2\n"
			 " addu $t3, $s2, $t2\n"
			 " sw $s1, 0($t3)\n"
			 " addu $t3, $s3, $t2\n"
			 " sw $s1, 0($t3)\n"
			 " addu $t3, $s4, $t2\n"
			 " sw $s1, 0($t3)\n"
			 " sw $s0, " +
			 std::to_string(PROGRESS_RAM) +
			 "($s6)\n"
			 " addiu $s0, $s0, 1\n"
			 " bne $s0, $s5, outer\n"
			 " nop\n";
		s += GifDmaSource("wait2", PACKET_RAM + sprite_qwc * 16, triangle_qwc);
		s += " li $t5, " + std::to_string(DONE_VALUE) + "\n sw $t5, " + std::to_string(DONE_RAM) +
			 "($s6)\n"
			 "idle:\n"
			 " b idle\n"
			 " nop\n";
		return s;
	}

	// The frame buffer read back through the GS's download FIFO.
	Bytes RoundTripFrame()
	{
		const Bytes packet = RoundTripPacket({{0x50, uint64_t{FB_WIDTH / 64} << 16}, {0x51, 0},
			{0x52, (uint64_t{FB_HEIGHT} << 32) | FB_WIDTH}, {0x53, 1}});
		return RomBootTestSupport::ReadThroughDownloadFifo(packet, FB_WIDTH * FB_HEIGHT * 4);
	}

	// What the finished program left.
	struct Outcome
	{
		Bytes gprs; // GPR, HI, LO
		uint32_t pc = 0;
		Bytes results;
		Bytes vu0;
		Bytes vu1;
		Bytes frame;
	};

	std::string RoundTripRun(const std::string& command)
	{
		std::string out;
		FILE* pipe = popen((command + " 2>&1").c_str(), "r");
		if (!pipe)
			return out;
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
			out.append(buf, n);
		out += "\nexit=" + std::to_string(WEXITSTATUS(pclose(pipe)));
		return out;
	}

	class SaveStateRoundTrip : public SaveStateVMTest
	{
	protected:
		// Runs frames until the program has marked its end.
		bool RunToEnd()
		{
			for (int frames = 0; frames < 200; frames++)
			{
				if (ReadEERam32(DONE_RAM) == DONE_VALUE)
					return true;
				RunFrame();
			}
			return ReadEERam32(DONE_RAM) == DONE_VALUE;
		}

		Outcome Capture()
		{
			Outcome o;
			const uint8_t* regs = reinterpret_cast<const uint8_t*>(&cpuRegs.GPR);
			o.gprs.assign(regs, regs + sizeof(cpuRegs.GPR) + sizeof(cpuRegs.HI) + sizeof(cpuRegs.LO));
			o.pc = cpuRegs.pc;
			o.results.assign(EERam() + RESULTS_RAM, EERam() + RESULTS_RAM + RESULTS_SIZE);
			o.vu0.assign(VU0.dataMem, VU0.dataMem + RESULTS_SIZE);
			o.vu1.assign(VU1.dataMem, VU1.dataMem + RESULTS_SIZE);
			o.frame = RoundTripFrame();
			return o;
		}

		void ExpectSameOutcome(const Outcome& loaded, const Outcome& expected)
		{
			EXPECT_TRUE(loaded.gprs == expected.gprs) << "registers differ";
			EXPECT_EQ(loaded.pc, expected.pc);
			EXPECT_TRUE(loaded.results == expected.results) << "EE memory differs";
			EXPECT_TRUE(loaded.vu0 == expected.vu0) << "VU0 memory differs";
			EXPECT_TRUE(loaded.vu1 == expected.vu1) << "VU1 memory differs";
			EXPECT_TRUE(loaded.frame == expected.frame) << "GS frame differs";
		}
	};

	TEST_F(SaveStateRoundTrip, SlotSavedMidProgramFinishesLikeTheUninterruptedRun)
	{
		const Bytes sprite = SpritePacket();
		const Bytes triangle = TrianglePacket();
		Bytes packets = sprite;
		packets.insert(packets.end(), triangle.begin(), triangle.end());
		const Bytes code = AssembleResetCode(RoundTripSource(static_cast<uint32_t>(packets.size() / 4),
			static_cast<uint32_t>(sprite.size() / 16), static_cast<uint32_t>(triangle.size() / 16)));
		ASSERT_FALSE(code.empty());
		BootRom(code, packets, PACKET_ROM_OFFSET);

		// Mid-program: well into the loop, and not finished.
		for (int frames = 0; frames < 50 && ReadEERam32(PROGRESS_RAM) < ITERATIONS / 4; frames++)
			RunFrame();
		const uint32_t progress = ReadEERam32(PROGRESS_RAM);
		ASSERT_GE(progress, ITERATIONS / 4);
		ASSERT_LT(progress, ITERATIONS - 1) << "the loop ended within a frame: the save would not be mid-program";
		ASSERT_NE(ReadEERam32(DONE_RAM), DONE_VALUE);

		// Slot 1 (the default compression, Zstandard) and files of the other two types.
		std::string failure;
		VMManager::SaveStateToSlot(1, true, [&failure](const std::string& message) { failure = message; });
		VMManager::WaitForSaveStateFlush();
		ASSERT_EQ(failure, "");
		const std::string stored = SaveArchive("stored.p2s", 0);
		const std::string deflated = SaveArchive("deflated.p2s", 1);
		EmuConfig.SavestateCompressionType = 2;

		ASSERT_TRUE(RunToEnd());
		const Outcome expected = Capture();
		// The sprite drawn before the save and the triangle after it are both in the frame.
		const size_t sprite_pixel = (160 * FB_WIDTH + 200) * 4;
		EXPECT_EQ(Bytes(expected.frame.begin() + sprite_pixel, expected.frame.begin() + sprite_pixel + 4),
			(Bytes{0x20, 0xC0, 0x60, 0x80}));
		EXPECT_NE(ReadEERam32(RESULTS_RAM + RESULTS_SIZE - 4), 0u);
		// The program wrote the same sequence through the EE's windows onto both VUs' memories.
		EXPECT_TRUE(expected.vu0 == expected.results);
		EXPECT_TRUE(expected.vu1 == expected.results);

		struct Load
		{
			const char* what;
			std::function<bool(Error*)> load;
		};
		const Load loads[] = {
			{"slot 1", [](Error* e) { return VMManager::LoadStateFromSlot(1, false, e); }},
			{"stored", [&stored](Error* e) { return VMManager::LoadState(stored.c_str(), e); }},
			{"deflated", [&deflated](Error* e) { return VMManager::LoadState(deflated.c_str(), e); }},
		};
		for (const Load& l : loads)
		{
			SCOPED_TRACE(l.what);
			VMManager::Reset();
			ASSERT_NE(ReadEERam32(DONE_RAM), DONE_VALUE) << "the reset left the program's end mark";
			// Nothing of the finished run may survive into the loaded one.
			std::memset(EERam() + RESULTS_RAM, 0xA5, RESULTS_SIZE);
			std::memset(VU0.dataMem, 0xA5, VUMemorySize::VU0Data);
			std::memset(VU1.dataMem, 0xA5, VUMemorySize::VU1Data);
			Error error;
			ASSERT_TRUE(l.load(&error)) << error.GetDescription();
			EXPECT_EQ(ReadEERam32(PROGRESS_RAM), progress);
			ASSERT_TRUE(RunToEnd());
			ExpectSameOutcome(Capture(), expected);
		}

		// The machine's archives for the independent tools: the entries in order, deflate intact.
		const std::string names = RoundTripRun("zipinfo -1 '" + deflated + "'");
		std::string expected_names =
			std::string(SaveStateArchive::VERSION_FILENAME) + "\n" + SaveStateArchive::INTERNAL_FILENAME + "\n";
		for (const SaveStateArchive::TableEntry& e : SaveStateArchive::ENTRY_TABLE)
		{
			if (std::strcmp(e.filename, "Achievements.bin") != 0)
				expected_names += std::string(e.filename) + "\n";
		}
		EXPECT_EQ(names, expected_names + "\nexit=0");
		const std::string test = RoundTripRun("unzip -t '" + deflated + "'");
		EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
	}
} // namespace SaveStateRoundTripTest

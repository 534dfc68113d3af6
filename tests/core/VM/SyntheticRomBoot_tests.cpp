// A VM booted from a ROM image of our own: the interpreter runs the reset code from the BIOS ROM, the
// code builds a GIF packet in RAM and sends it by GIF DMA, and the software renderer draws the frame
// that the same packet draws when replayed from a GS dump.

#include "RomBootTestSupport.h"

#include "tests/support/TestHostVM.h"
#include "tests/core/GSDumpTestSupport.h"
#include "tests/TestTempDir.h"
#include "tools/romimage/RomImage.h"

#include "core/EE/bios/BiosImage.h"
#include "core/GS/GS.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/MTGS.h"
#include "core/GIF/GifUnit.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/x86/iR5900.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
	using Bytes = std::vector<uint8_t>;

	constexpr uint32_t FB_WIDTH = 640, FB_HEIGHT = 448;
	// Where the reset code keeps the packet in the ROM, and where it builds it in RAM.
	constexpr uint32_t PACKET_ROM_OFFSET = 0x800;
	constexpr uint32_t PACKET_RAM = 0x100000;
	// The word the code stores when the DMA has finished.
	constexpr uint32_t DONE_RAM = 0x1000;
	constexpr uint32_t DONE_VALUE = 0x600D;

	void PutQuad(Bytes& out, uint64_t lo, uint64_t hi)
	{
		const uint8_t* a = reinterpret_cast<const uint8_t*>(&lo);
		const uint8_t* b = reinterpret_cast<const uint8_t*>(&hi);
		out.insert(out.end(), a, a + 8);
		out.insert(out.end(), b, b + 8);
	}

	// A PACKED GIF packet of A+D writes: a sprite and a Gouraud triangle on a 640x448 frame.
	Bytes DrawPacket()
	{
		const std::pair<uint8_t, uint64_t> writes[] = {
			{0x4C, uint64_t{FB_WIDTH / 64} << 16}, // FRAME_1
			{0x40, (uint64_t{FB_HEIGHT - 1} << 48) | (uint64_t{FB_WIDTH - 1} << 16)}, // SCISSOR_1
			{0x18, 0}, // XYOFFSET_1
			{0x47, 0x30000}, // TEST_1: depth test on, always passes
			{0x4E, (uint64_t{1} << 32) | 0x1C0}, // ZBUF_1, depth writes masked
			{0x1A, 1}, // PRMODECONT
			{0x00, 6}, // PRIM: sprite
			{0x01, 0x8060C020}, // RGBAQ
			{0x05, (uint64_t{80 * 16} << 16) | (100 * 16)}, // XYZ2
			{0x05, (uint64_t{240 * 16} << 16) | (300 * 16)},
			{0x00, 0x0B}, // PRIM: Gouraud triangle
			{0x01, 0x800000FF},
			{0x05, (uint64_t{300 * 16} << 16) | (350 * 16)},
			{0x01, 0x8000FF00},
			{0x05, (uint64_t{420 * 16} << 16) | (620 * 16)},
			{0x01, 0x80FF0000},
			{0x05, (uint64_t{440 * 16} << 16) | (380 * 16)},
		};
		Bytes packet;
		// NLOOP, EOP, PACKED, one register (A+D).
		PutQuad(packet, std::size(writes) | (1ull << 15) | (1ull << 60), 0xE);
		for (const auto& [reg, value] : writes)
			PutQuad(packet, value, reg);
		return packet;
	}

	// Copies the packet from the ROM into RAM, sends it by GIF DMA in normal mode, waits for the
	// channel, marks the end in RAM and idles.
	std::string ResetSource(uint32_t words, uint32_t qwc)
	{
		return "lui $t0, 0xbfc0\n ori $t0, $t0, " + std::to_string(PACKET_ROM_OFFSET) +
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
			   " lui $t4, 0xb000\n"
			   " ori $t4, $t4, 0xe000\n"
			   " li $t5, 1\n"
			   " sw $t5, 0($t4)\n" // D_CTRL: DMA on
			   " lui $t4, 0xb000\n"
			   " ori $t4, $t4, 0xa000\n"
			   " lui $t5, 0x0010\n"
			   " sw $t5, 0x10($t4)\n" // GIF MADR
			   " li $t5, " +
			   std::to_string(qwc) +
			   "\n"
			   " sw $t5, 0x20($t4)\n" // GIF QWC
			   " li $t5, 0x101\n"
			   " sw $t5, 0($t4)\n" // GIF CHCR: from memory, normal mode, start
			   "wait:\n"
			   " lw $t6, 0($t4)\n"
			   " andi $t6, $t6, 0x100\n"
			   " bne $t6, $0, wait\n"
			   " nop\n"
			   " lui $t7, 0xa000\n"
			   " li $t5, " +
			   std::to_string(DONE_VALUE) +
			   "\n"
			   " sw $t5, " +
			   std::to_string(DONE_RAM) +
			   "($t7)\n"
			   "idle:\n"
			   " b idle\n"
			   " nop\n";
	}

	// The frame buffer read back through the GS's download FIFO.
	Bytes ReadFrameBuffer()
	{
		const std::pair<uint8_t, uint64_t> writes[] = {{0x50, uint64_t{FB_WIDTH / 64} << 16}, {0x51, 0},
			{0x52, (uint64_t{FB_HEIGHT} << 32) | FB_WIDTH}, {0x53, 1}};
		Bytes packet;
		PutQuad(packet, std::size(writes) | (1ull << 15) | (1ull << 60), 0xE);
		for (const auto& [reg, value] : writes)
			PutQuad(packet, value, reg);
		return RomBootTestSupport::ReadThroughDownloadFifo(packet, FB_WIDTH * FB_HEIGHT * 4);
	}

	Bytes SaveGS()
	{
		MTGS::WaitGS(false);
		GSFreezeData fd = {0, nullptr};
		MTGS::FreezeData record = {&fd, -1};
		MTGS::Freeze(FreezeAction::Size, record);
		EXPECT_EQ(record.retval, 0);
		Bytes state(static_cast<size_t>(fd.size));
		fd.data = state.data();
		record.retval = -1;
		MTGS::Freeze(FreezeAction::Save, record);
		EXPECT_EQ(record.retval, 0);
		return state;
	}

	Bytes TestFileBytes(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	class SyntheticRomBootTest : public RomBootTestSupport::RomBootVMTest
	{
	};

	TEST_F(SyntheticRomBootTest, ResetCodeSendsAPacketByGifDmaThatDrawsTheReplayedFrame)
	{
		const Bytes packet = DrawPacket();
		const uint32_t qwc = static_cast<uint32_t>(packet.size() / 16);
		BootRom(RomBootTestSupport::AssembleResetCode(ResetSource(qwc * 4, qwc)), packet, PACKET_ROM_OFFSET);
		if (HasFatalFailure())
			return;
		EXPECT_TRUE(LogHasLine("Loading BIOS..."));
		EXPECT_TRUE(LogContains("BIOS Found: USA     v02.30(20/02/2008)  Console "));
		EXPECT_EQ(biosVersion, 0x21Eu);
		// Without a disc the title names the BIOS by its zone.
		EXPECT_EQ(VMManager::GetTitle(false), "PS2 BIOS (USA)");
		EXPECT_EQ(eeActiveCpu, &eeInterpreterCpu);
		// The drive's NVRAM beside the BIOS: the version file is made at boot, the image waits for the
		// shutdown.
		const std::string nvm = File("bios/synthetic.nvm");
		EXPECT_EQ(TestFileBytes(File("bios/synthetic.mec")), (Bytes{0x03, 0x06, 0x02, 0x00}));
		EXPECT_FALSE(std::filesystem::exists(nvm));

		// The GS as the boot left it, for the dump that replays the packet.
		const Bytes state = SaveGS();
		const Bytes regs(gsPrivRegs.bytes, gsPrivRegs.bytes + GSPrivRegSet::SIZE);

		uint32_t done = 0;
		for (int frames = 0; frames < 20 && done != DONE_VALUE; frames++)
		{
			VMManager::FrameAdvance(1);
			VMManager::Execute();
			std::memcpy(&done, SysMemory::GetEEMemoryBlock()->Main + DONE_RAM, sizeof(done));
		}
		ASSERT_EQ(done, DONE_VALUE) << "the reset code did not finish its DMA";
		EXPECT_EQ(std::memcmp(SysMemory::GetEEMemoryBlock()->Main + PACKET_RAM, packet.data(), packet.size()), 0);
		const Bytes frame = ReadFrameBuffer();
		VMManager::Shutdown(false);
		MTGS::CloseGS();
		// The defaults of a 2.30 USA BIOS, region parameters included.
		const Bytes nvram = TestFileBytes(nvm);
		ASSERT_EQ(nvram.size(), 1024u);
		EXPECT_EQ(std::string(nvram.begin() + 0x180, nvram.begin() + 0x187), "AAengAU");

		// A pixel inside the sprite has its colour, and the frame is not all that colour.
		const size_t inside = (160 * FB_WIDTH + 200) * 4;
		EXPECT_EQ(Bytes(frame.begin() + inside, frame.begin() + inside + 4), (Bytes{0x20, 0xC0, 0x60, 0x80}));
		EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0, 0, 0, 0}));

		// The same packet replayed from a dump on the software renderer.
		GSDumpTestSupport::DumpBuilder dump;
		dump.Header("", 0, state, regs);
		dump.Transfer(3, packet).VSync(0);
		const std::string dump_path = File("replay.gs");
		GSDumpTestSupport::WriteWholeFile(dump_path, dump.bytes());
		VMBootParameters params;
		params.unlimited_speed = true;
		params.boot_path = dump_path;
		Error error;
		ASSERT_EQ(VMManager::Initialize(params, &error), VMBootResult::Success) << error.GetDescription();
		GSDumpReplayer::SetLoopCount(1);
		VMManager::SetState(VMState::Running);
		VMManager::Execute();
		const Bytes replayed = ReadFrameBuffer();
		EXPECT_TRUE(frame == replayed) << "the booted VM's frame differs from the replayed packet's";
	}
} // namespace

namespace
{
	// Boots the ROM with the draw packet, runs until the reset code has finished its DMA and reads
	// the frame back; the EE provider in use is given back too.
	Bytes RunSyntheticRom(const R5900Cpu** provider)
	{
		const Bytes packet = DrawPacket();
		const uint32_t qwc = static_cast<uint32_t>(packet.size() / 16);
		uint32_t done = 0;
		for (int frames = 0; frames < 20 && done != DONE_VALUE; frames++)
		{
			VMManager::FrameAdvance(1);
			VMManager::Execute();
			std::memcpy(&done, SysMemory::GetEEMemoryBlock()->Main + DONE_RAM, sizeof(done));
		}
		EXPECT_EQ(done, DONE_VALUE) << "the reset code did not finish its DMA";
		EXPECT_EQ(std::memcmp(SysMemory::GetEEMemoryBlock()->Main + PACKET_RAM, packet.data(), qwc * 16), 0);
		*provider = eeActiveCpu;
		const Bytes frame = ReadFrameBuffer();
		VMManager::Shutdown(false);
		MTGS::CloseGS();
		return frame;
	}

	TEST_F(SyntheticRomBootTest, TheRecompilerRunsTheResetCodeAndDrawsTheInterpretersFrame)
	{
		const Bytes packet = DrawPacket();
		const uint32_t qwc = static_cast<uint32_t>(packet.size() / 16);
		const Bytes code = RomBootTestSupport::AssembleResetCode(ResetSource(qwc * 4, qwc));

		const R5900Cpu* provider = nullptr;
		BootRom(code, packet, PACKET_ROM_OFFSET);
		if (HasFatalFailure())
			return;
		const Bytes interpreted = RunSyntheticRom(&provider);
		EXPECT_EQ(provider, &eeInterpreterCpu);

		Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableEE", true);
		BootRom(code, packet, PACKET_ROM_OFFSET);
		if (HasFatalFailure())
			return;
		const Bytes recompiled = RunSyntheticRom(&provider);
		EXPECT_EQ(provider, &eeRecompilerCpu);
		EXPECT_TRUE(recompiled == interpreted) << "the recompiler's frame differs from the interpreter's";
	}
} // namespace

namespace
{
	// Where the constant the COP2 code loads lies in the ROM: after the packet.
	constexpr uint32_t VECTOR_ROM_OFFSET = PACKET_ROM_OFFSET + 0x200;

	// The reset code with the packet copied and four of its values then cleared and computed again
	// before the DMA: the first XYZ2 with FPU and integer code, the triangle's first RGBAQ with MMI
	// code, the sprite's second XYZ2 with VU0 macro code around a VU0 micro program (LQC2, VADD,
	// VCALLMS, an interlocked QMFC2, VFTOI4) and PRMODECONT by a VU1 micro program started through
	// CMSAR1 and waited for with BC2T. Only a right result on every path gives the replayed frame.
	std::string MixedResetSource(uint32_t words, uint32_t qwc)
	{
		std::string copy = ResetSource(words, qwc);
		const std::string dma = " lui $t4, 0xb000\n ori $t4, $t4, 0xe000\n";
		const size_t at = copy.find(dma);
		const std::string compute = R"(
 lui $s0, 0xa010
 sw $0, 0x90($s0)
 sq $0, 0xc0($s0)
 sw $0, 0xa0($s0)
 sw $0, 0x60($s0)
 li $t0, 100
 mtc1 $t0, $f0
 cvt.s.w $f0, $f0
 li $t1, 16
 mtc1 $t1, $f1
 cvt.s.w $f1, $f1
 mul.s $f2, $f0, $f1
 .word 0x460010e4 # cvt.w.s $f3, $f2 (not in the assembler's r5900 set)
 mfc1 $t2, $f3
 li $t3, 80
 sll $t3, $t3, 20
 or $t2, $t2, $t3
 sw $t2, 0x90($s0)
 lui $t0, 0x8000
 ori $t0, $t0, 0xff
 pextlw $t2, $0, $t0
 li $t3, 1
 pcpyld $t4, $t3, $t2
 sq $t4, 0xc0($s0)
 lui $s1, 0xb100
 li $t0, 0x8000033c
 li $t1, 0x018011a8
 sw $t0, 0($s1)
 sw $t1, 4($s1)
 li $t1, 0x400002ff
 sw $t0, 8($s1)
 sw $t1, 12($s1)
 li $t1, 0x2ff
 sw $t0, 16($s1)
 sw $t1, 20($s1)
 ori $s2, $s1, 0x8000
 li $t0, 0x10010001
 sw $t0, 0($s2)
 sw $t1, 4($s2)
 li $t0, 0x0b010000
 li $t2, 0x400002ff
 sw $t0, 8($s2)
 sw $t2, 12($s2)
 li $t0, 0x8000033c
 sw $t0, 16($s2)
 sw $t1, 20($s2)
 lui $t0, 0xbfc0
 lqc2 $vf1, )" + std::to_string(VECTOR_ROM_OFFSET) + R"(($t0)
 vadd.xy $vf2, $vf1, $vf1
 vcallms 0
 qmfc2.i $t5, $vf6
 vftoi4.xyzw $vf3, $vf6
 qmfc2 $t0, $vf3
 dsrl32 $t1, $t0, 0
 sll $t1, $t1, 16
 andi $t2, $t0, 0xffff
 or $t2, $t2, $t1
 sw $t2, 0xa0($s0)
 ctc2 $0, $vi31
vu1_wait:
 bc2t vu1_wait
 nop
 ori $t1, $s1, 0xc000
 lw $t2, 0($t1)
 sw $t2, 0x60($s0)
)";
		copy.insert(at, compute);
		return copy;
	}

	TEST_F(SyntheticRomBootTest, IntegerMMIFPUAndCOP2CodeDrawsTheSameFrameOnEveryProviderMix)
	{
		Bytes data = DrawPacket();
		const uint32_t qwc = static_cast<uint32_t>(data.size() / 16);
		data.resize(VECTOR_ROM_OFFSET - PACKET_ROM_OFFSET, 0);
		const float vector[4] = {150.0f, 120.0f, 0.0f, 0.0f};
		const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(vector);
		data.insert(data.end(), bytes, bytes + sizeof(vector));
		const Bytes code = RomBootTestSupport::AssembleResetCode(MixedResetSource(qwc * 4, qwc));

		Bytes reference;
		for (int mix = 0; mix < 8; mix++)
		{
			const bool ee = mix & 1, vu0 = mix & 2, vu1 = mix & 4;
			SCOPED_TRACE(std::string("EnableEE ") + (ee ? "on" : "off") + ", EnableVU0 " + (vu0 ? "on" : "off") +
						 ", EnableVU1 " + (vu1 ? "on" : "off"));
			Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableEE", ee);
			Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableVU0", vu0);
			Base().SetBoolValue("DovOvad/CPU/Recompiler", "EnableVU1", vu1);
			BootRom(code, data, PACKET_ROM_OFFSET);
			if (HasFatalFailure())
				return;
			const R5900Cpu* provider = nullptr;
			const Bytes frame = RunSyntheticRom(&provider);
			EXPECT_EQ(provider, ee ? &eeRecompilerCpu : &eeInterpreterCpu);
			if (mix == 0)
			{
				reference = frame;
				const size_t inside = (160 * FB_WIDTH + 200) * 4;
				EXPECT_EQ(Bytes(frame.begin() + inside, frame.begin() + inside + 4), (Bytes{0x20, 0xC0, 0x60, 0x80}));
			}
			else
				EXPECT_TRUE(frame == reference) << "the frame differs from the one of the interpreters";
		}
	}
} // namespace

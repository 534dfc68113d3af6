// DMA whose data runs past the end of the memory its address names: the transfer goes on at the
// address after that end, translated anew, so it wraps as the memory does instead of reading the
// host memory that follows. A GIF transfer from the scratchpad's last quadword takes its second
// quadword from the scratchpad's start.

#include "RomBootTestSupport.h"

#include "core/SysMemory.h"
#include "core/VM/VMManager.h"

#include <cstring>

namespace DmaMemoryEnd
{
	constexpr uint32_t DONE_RAM = 0x1000;
	constexpr uint32_t CSR_RAM = 0x1004;
	constexpr uint32_t DONE_VALUE = 0x600D;

	// GIF normal transfer of two quadwords from scratchpad offset 0x3FF0, then the GS's CSR is kept.
	std::string ResetSource()
	{
		return " lui $t4, 0xb000\n ori $t4, $t4, 0xe000\n li $t5, 1\n sw $t5, 0($t4)\n" // D_CTRL
			   " lui $t4, 0xb000\n ori $t4, $t4, 0xa000\n"
			   " lui $t5, 0x8000\n ori $t5, $t5, 0x3ff0\n sw $t5, 0x10($t4)\n" // MADR: scratchpad 0x3FF0
			   " li $t5, 2\n sw $t5, 0x20($t4)\n" // QWC
			   " li $t5, 0x101\n sw $t5, 0($t4)\n" // CHCR: from memory, normal, start
			   "wait:\n lw $t6, 0($t4)\n andi $t6, $t6, 0x100\n bne $t6, $0, wait\n nop\n"
			   " lui $t7, 0xb200\n ori $t7, $t7, 0x1000\n lw $t6, 0($t7)\n" // GS CSR
			   " lui $t7, 0xa000\n sw $t6, " + std::to_string(CSR_RAM) + "($t7)\n"
			   " li $t6, " + std::to_string(DONE_VALUE) + "\n sw $t6, " + std::to_string(DONE_RAM) + "($t7)\n"
			   "idle:\n b idle\n nop\n";
	}

	class DmaMemoryEndRomBootTest : public RomBootTestSupport::RomBootVMTest
	{
	};

TEST_F(DmaMemoryEndRomBootTest, GifTransferPastTheScratchpadsEndWrapsToItsStart)
{
	BootRom(RomBootTestSupport::AssembleResetCode(ResetSource()));
	if (HasFatalFailure())
		return;
	EEMemoryBlock* mem = SysMemory::GetEEMemoryBlock();
	// The GIF tag (one A+D register write, end of packet) in the last quadword, FINISH in the first.
	const uint64_t tag[2] = {1 | (1ull << 15) | (1ull << 60), 0xE};
	const uint64_t finish[2] = {0, 0x61};
	std::memcpy(mem->Scratch + 0x3FF0, tag, 16);
	std::memcpy(mem->Scratch, finish, 16);
	const RomBootTestSupport::Bytes rom_before(mem->ROM, mem->ROM + 64);

	uint32_t done = 0;
	for (int frames = 0; frames < 20 && done != DONE_VALUE; frames++)
	{
		VMManager::FrameAdvance(1);
		VMManager::Execute();
		std::memcpy(&done, mem->Main + DONE_RAM, 4);
	}
	ASSERT_EQ(done, DONE_VALUE) << "the transfer did not end";
	uint32_t csr;
	std::memcpy(&csr, mem->Main + CSR_RAM, 4);
	EXPECT_TRUE(csr & 2) << "the packet's second quadword did not come from the scratchpad's start (CSR " << std::hex << csr << ")";
	EXPECT_EQ(RomBootTestSupport::Bytes(mem->ROM, mem->ROM + 64), rom_before);
	VMManager::Shutdown(false);
	MTGS::CloseGS();
}
} // namespace DmaMemoryEnd

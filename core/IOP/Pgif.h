// PGIF: the PS1 graphics interface between the IOP and the EE. In PS1 mode the IOP's GPU ports
// (0x1F801810 GP0, 0x1F801814 GP1) and its DMA channel 2 feed two FIFOs that the GPU emulation on
// the EE drains through its window at 0x1000F300-0x1000F3FF, and words the EE pushes back reach the
// IOP through the same data FIFO. Everything runs on the CPU thread.
//
// The EE-side registers are words of the EE hardware page: 0x1000F300 the GPU status, 0x1000F310 to
// 0x1000F340 the GPU information words 2 to 5, and the control word (read and written at 0x1000F380)
// kept at 0x1000F370.
#pragma once

#include <cstdint>

namespace PGIF
{
	static constexpr uint32_t COMMAND_FIFO_SIZE = 8;
	static constexpr uint32_t DATA_FIFO_SIZE = 0x20000;

	// EE-side addresses (the window's 16-byte slots).
	static constexpr uint32_t GPU_STATUS = 0x1000F300;
	static constexpr uint32_t GPU_INFO2 = 0x1000F310;
	static constexpr uint32_t GPU_INFO3 = 0x1000F320;
	static constexpr uint32_t GPU_INFO4 = 0x1000F330;
	static constexpr uint32_t GPU_INFO5 = 0x1000F340;
	static constexpr uint32_t CONTROL_STORE = 0x1000F370;
	static constexpr uint32_t CONTROL = 0x1000F380;
	static constexpr uint32_t COMMAND_PORT = 0x1000F3C0;
	static constexpr uint32_t DATA_PORT = 0x1000F3E0;

	// Control bits: 3 the EE asks for data, 4 mirrored into status bit 27.
	static constexpr uint32_t CONTROL_DATA_REQUEST = 1u << 3;

	// Both FIFOs empty, status, control and latch 0, DMA channel 2's MADR, BCR and CHCR 0, no
	// transfer under way (the EE's reset, after the IOP's).
	void Reset();

	// IOP side: the GPU ports (0x1F801810, 0x1F801814) and the channel-2 DMA registers
	// (0x1F8010A0-0x1F8010AC).
	void GpuWrite(uint32_t address, uint32_t value);
	uint32_t GpuRead(uint32_t address);
	uint32_t DmaRegisterRead(uint32_t address);
	void DmaRegisterWrite(uint32_t address, uint32_t value);

	// EE side: 32-bit and 128-bit accesses of the window (addresses masked by the EE's handlers to
	// 0x1000F3FC and 0x1000F3F0). Quadwords are four words, lowest first.
	void WriteRegister32(uint32_t address, uint32_t value);
	uint32_t ReadRegister32(uint32_t address);
	void ReadQuadword(uint32_t address, uint32_t* dest);
	void WriteQuadword(uint32_t address, const uint32_t* src);
} // namespace PGIF

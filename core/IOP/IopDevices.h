// The devices behind the IOP's memory map and hardware page (CD/DVD drive, SPU2, SIO0, SIO2, PS1
// CD-ROM, MDEC, PS1 GPU interface, DEV9, USB) and the SIF transfers of the EE side. They live in
// layers above the IOP, which reaches them only through this table; the VM installs it
// (iopInstallDevices). Every entry starts with the least a device answers while it is absent:
// reads give 0, writes, resets and steps do nothing, DMA moves nothing.
#pragma once

#include <cstdint>

struct IopDeviceHooks
{
	// CD/DVD drive: registers 0x1F402004-0x1F40203F, reset, the once-per-frame tick.
	uint8_t (*cdvd_read)(uint32_t address) = [](uint32_t) -> uint8_t { return 0; };
	void (*cdvd_write)(uint32_t address, uint8_t value) = [](uint32_t, uint8_t) {};
	void (*cdvd_reset)() = [] {};
	void (*cdvd_vsync)() = [] {};

	// DEV9: the expansion bay's registers, its DMA data phase, its periodic step and its interrupt
	// test (1 when a cause is pending and unmasked).
	uint8_t (*dev9_read8)(uint32_t address) = [](uint32_t) -> uint8_t { return 0; };
	uint16_t (*dev9_read16)(uint32_t address) = [](uint32_t) -> uint16_t { return 0; };
	uint32_t (*dev9_read32)(uint32_t address) = [](uint32_t) -> uint32_t { return 0; };
	void (*dev9_write8)(uint32_t address, uint8_t value) = [](uint32_t, uint8_t) {};
	void (*dev9_write16)(uint32_t address, uint16_t value) = [](uint32_t, uint16_t) {};
	void (*dev9_write32)(uint32_t address, uint32_t value) = [](uint32_t, uint32_t) {};
	void (*dev9_read_dma8)(uint8_t* memory, int32_t bytes) = [](uint8_t*, int32_t) {};
	void (*dev9_write_dma8)(uint8_t* memory, int32_t bytes) = [](uint8_t*, int32_t) {};
	void (*dev9_async)(uint32_t cycles) = [](uint32_t) {};
	int (*dev9_irq_handler)() = []() -> int { return 0; };

	// SPU2: 16-bit registers, catching up to the IOP's cycle, the IOP cycle of its last tick, DMA
	// on channels 4 and 7 (halfword counts) and their end notices.
	uint16_t (*spu2_read16)(uint32_t address) = [](uint32_t) -> uint16_t { return 0; };
	void (*spu2_write16)(uint32_t address, uint16_t value) = [](uint32_t, uint16_t) {};
	void (*spu2_catch_up)() = [] {};
	uint64_t (*spu2_last_cycle)() = nullptr; // null: slot 6 keeps its own phase
	void (*spu2_read_dma4)(uint16_t* memory, uint32_t halfwords) = [](uint16_t*, uint32_t) {};
	void (*spu2_write_dma4)(uint16_t* memory, uint32_t halfwords) = [](uint16_t*, uint32_t) {};
	void (*spu2_read_dma7)(uint16_t* memory, uint32_t halfwords) = [](uint16_t*, uint32_t) {};
	void (*spu2_write_dma7)(uint16_t* memory, uint32_t halfwords) = [](uint16_t*, uint32_t) {};
	void (*spu2_interrupt_dma4)() = [] {};
	void (*spu2_interrupt_dma7)() = [] {};
	// The sound processor's reset into PS1 mode (the switch into PS1 mode).
	void (*spu2_reset_ps1)() = [] {};

	// SIO0 (0x1F801040-0x1F80104E).
	void (*sio0_set_tx_data)(uint8_t value) = [](uint8_t) {};
	uint8_t (*sio0_get_rx_data)() = []() -> uint8_t { return 0; };
	uint32_t (*sio0_get_stat)() = []() -> uint32_t { return 0; };
	uint16_t (*sio0_get_mode)() = []() -> uint16_t { return 0; };
	uint16_t (*sio0_get_ctrl)() = []() -> uint16_t { return 0; };
	uint16_t (*sio0_get_baud)() = []() -> uint16_t { return 0; };
	void (*sio0_set_mode)(uint16_t value) = [](uint16_t) {};
	void (*sio0_set_ctrl)(uint16_t value) = [](uint16_t) {};
	void (*sio0_set_baud)(uint16_t value) = [](uint16_t) {};

	// SIO2: the data FIFO bytes, the 32-bit registers 0x1F808200-0x1F808280 (null: they are plain
	// words of the page) and the DMA block size.
	uint8_t (*sio2_read)() = []() -> uint8_t { return 0; };
	void (*sio2_write)(uint8_t value) = [](uint8_t) {};
	uint32_t (*sio2_read32)(uint32_t address) = nullptr;
	void (*sio2_write32)(uint32_t address, uint32_t value) = nullptr;
	void (*sio2_set_dma_block_size)(uint32_t bytes) = [](uint32_t) {};

	// PS1 CD-ROM: registers 0x1F801800-0x1F801803 by index, its reset and DMA channel 3.
	uint8_t (*cdrom_read)(uint32_t index) = [](uint32_t) -> uint8_t { return 0; };
	void (*cdrom_write)(uint32_t index, uint8_t value) = [](uint32_t, uint8_t) {};
	void (*cdrom_reset)() = [] {};
	void (*cdrom_dma_read)(uint32_t madr, uint32_t bcr, uint32_t chcr) = [](uint32_t, uint32_t, uint32_t) {};
	// The sector rate at the drive's speed and the IOP's clock (the switch into PS1 mode).
	void (*cdrom_set_read_rate)() = [] {};

	// MDEC: its reset, command and control ports, DMA channels 0 and 1.
	void (*mdec_init)() = [] {};
	uint32_t (*mdec_read_command)() = []() -> uint32_t { return 0; };
	void (*mdec_write_command)(uint32_t value) = [](uint32_t) {};
	void (*mdec_write_control)(uint32_t value) = [](uint32_t) {};
	void (*mdec_dma0)(uint32_t madr, uint32_t bcr, uint32_t chcr) = [](uint32_t, uint32_t, uint32_t) {};
	void (*mdec_dma1)(uint32_t madr, uint32_t bcr, uint32_t chcr) = [](uint32_t, uint32_t, uint32_t) {};

	// PS1 GPU interface: the GPU ports (0x1F801810, 0x1F801814) and the channel-2 DMA registers.
	uint32_t (*pgif_gpu_read)(uint32_t address) = [](uint32_t) -> uint32_t { return 0; };
	void (*pgif_gpu_write)(uint32_t address, uint32_t value) = [](uint32_t, uint32_t) {};
	uint32_t (*pgif_dma_read)(uint32_t address) = [](uint32_t) -> uint32_t { return 0; };
	void (*pgif_dma_write)(uint32_t address, uint32_t value) = [](uint32_t, uint32_t) {};

	// USB: the OHCI registers and the clock step.
	uint32_t (*usb_read)(uint32_t address) = [](uint32_t) -> uint32_t { return 0; };
	void (*usb_write)(uint32_t address, uint32_t value) = [](uint32_t, uint32_t) {};
	void (*usb_update)(uint32_t cycles) = [](uint32_t) {};

	// The SIF transfers of IOP DMA channels 9 and 10 (the EE side's).
	void (*sif0_transfer)() = [] {};
	void (*sif1_transfer)() = [] {};
};
extern IopDeviceHooks iopDevices;

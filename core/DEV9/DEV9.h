// The expansion bay (DEV9): its one process-wide state, the register window the EE and the IOP reach
// (SPEED interface registers here, the ATA disk in ATA/, the flash in flash.cpp, SMAP through the
// network's entry points), the 8 KB data FIFO between the disk and IOP DMA channel 8, the shared
// interrupt cause and mask, and the serial EEPROM with the adapter's MAC address ("eeprom.dat").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ATA;
struct KorvuConfig;

// SPEED registers.
static constexpr uint32_t SPD_REGBASE = 0x10000000;
static constexpr uint32_t SPD_R_REV = SPD_REGBASE + 0x00;
static constexpr uint32_t SPD_R_REV_1 = SPD_REGBASE + 0x02;
static constexpr uint32_t SPD_R_REV_3 = SPD_REGBASE + 0x04;
static constexpr uint32_t SPD_R_0e = SPD_REGBASE + 0x0E;
static constexpr uint32_t SPD_R_DMA_CTRL = SPD_REGBASE + 0x24;
static constexpr uint32_t SPD_R_INTR_STAT = SPD_REGBASE + 0x28;
static constexpr uint32_t SPD_R_INTR_MASK = SPD_REGBASE + 0x2A;
static constexpr uint32_t SPD_R_PIO_DIR = SPD_REGBASE + 0x2C;
static constexpr uint32_t SPD_R_PIO_DATA = SPD_REGBASE + 0x2E;
static constexpr uint32_t SPD_R_XFR_CTRL = SPD_REGBASE + 0x32;
static constexpr uint32_t SPD_R_DBUF_STAT = SPD_REGBASE + 0x38;
static constexpr uint32_t SPD_R_IF_CTRL = SPD_REGBASE + 0x64;
static constexpr uint32_t SPD_R_PIO_MODE = SPD_REGBASE + 0x70;
static constexpr uint32_t SPD_R_MDMA_MODE = SPD_REGBASE + 0x72;
static constexpr uint32_t SPD_R_UDMA_MODE = SPD_REGBASE + 0x74;

// Windows of the other parts.
static constexpr uint32_t ATA_DEV9_HDD_BASE = SPD_REGBASE + 0x40;
static constexpr uint32_t ATA_DEV9_HDD_END = SPD_REGBASE + 0x5F;
static constexpr uint32_t SMAP_REGBASE = SPD_REGBASE + 0x100;
static constexpr uint32_t SMAP_REGEND = SPD_REGBASE + 0x47FF;
static constexpr uint32_t SMAP_BD_RX_BASE = SPD_REGBASE + 0x3200;
static constexpr uint32_t FLASH_REGBASE = SPD_REGBASE + 0x4800;
static constexpr uint32_t FLASH_REGEND = SPD_REGBASE + 0x481F;
// The IOP's DEV9 revision byte.
static constexpr uint32_t DEV9_R_REV = 0x1F80146E;

// Interrupt cause bits (SPD_R_INTR_STAT).
static constexpr uint16_t ATA_INTR_INTRQ = 0x0001;
static constexpr uint16_t SPD_INTR_ATA_FIFO_DATA = 0x0002;
static constexpr uint16_t SPD_INTR_ATA_FIFO_EMPTY = 0x4000;
static constexpr uint16_t SPD_INTR_ATA_FIFO_FULL = 0x8000;

// The FIFO between the disk and IOP DMA channel 8.
static constexpr int32_t DEV9_FIFO_SIZE = 8192;

struct dev9Struct
{
	ATA* ata; // owned: created by DEV9init, destroyed by DEV9shutdown
	uint8_t dev9R[0x10000]; // registers without a field of their own (little-endian)

	// EEPROM port.
	uint8_t eeprom_state;
	uint8_t eeprom_command;
	uint8_t eeprom_address;
	uint8_t eeprom_bit;
	uint8_t eeprom_dir;
	uint16_t* eeprom;

	// SMAP.
	uint32_t rxbdi;
	uint8_t rxfifo[16 * 1024];
	uint16_t rxfifo_wr_ptr;
	uint32_t txbdi;
	uint8_t txfifo[16 * 1024];
	uint16_t txfifo_rd_ptr;
	uint8_t bd_swap;
	uint16_t phyregs[32];

	uint16_t irqcause;
	uint16_t irqmask;

	uint16_t dma_ctrl;
	uint16_t xfr_ctrl;
	uint16_t if_ctrl;
	uint16_t pio_mode;
	uint16_t mdma_mode;
	uint16_t udma_mode;

	// Running byte counts; their difference is the FIFO fill.
	int32_t fifo_bytes_read;
	int32_t fifo_bytes_write;
	uint8_t fifo[DEV9_FIFO_SIZE];

	// The pending IOP DMA of the disk (null when none).
	uint8_t* dma_iop_ptr;
	int32_t dma_iop_size;
	int32_t dma_iop_transfered;
};

extern dev9Struct dev9;

// Lifecycle (the VM manager): 0 on success.
int32_t DEV9init();
void DEV9shutdown();
int32_t DEV9open();
void DEV9close();
// Re-applies the disk and network settings after a settings change, against the configuration
// before it (only while open).
void DEV9CheckChanges(const KorvuConfig& old_config);
// The disk image's path ("HddFile"; relative to the settings folder); turns "HddEnable" off when empty.
std::string GetHDDPath();

// Register window (IOP addresses; the EE masks its own first).
uint8_t DEV9read8(uint32_t addr);
uint16_t DEV9read16(uint32_t addr);
uint32_t DEV9read32(uint32_t addr);
void DEV9write8(uint32_t addr, uint8_t value);
void DEV9write16(uint32_t addr, uint16_t value);
void DEV9write32(uint32_t addr, uint32_t value);

// IOP DMA channel 8; `size` is twice the byte count, as the channel passes it.
void DEV9readDMA8Mem(uint32_t* pMem, int32_t size);
void DEV9writeDMA8Mem(uint32_t* pMem, int32_t size);

// ORs `cause` into the interrupt cause and schedules the IOP's DEV9 interrupt `cycles` ahead (at
// least 1).
void dev9Irq(int32_t cause, int32_t cycles);
// True while a cause is unmasked.
bool DEV9irqHandler();
// The periodic step from the IOP counters.
void DEV9async(uint32_t cycles);

// Moves data between IOP memory, the FIFO and the disk as far as both sides allow.
void DEV9FifoTransfer();

// Words of the EEPROM image dev9.eeprom points at (0 while there is none).
size_t DEV9EepromWords();

// The flash (flash.cpp).
void DEV9FlashReset();
uint32_t DEV9FlashRead(uint32_t addr, int32_t size);
void DEV9FlashWrite(uint32_t addr, uint32_t value, int32_t size);

// The network (net.h) and the SMAP Ethernet controller (smap.h).
#include "core/DEV9/net.h"
#include "core/DEV9/smap.h"

#pragma once

// The SMAP Ethernet controller, reached through the DEV9 core's register window, DMA channel 8
// and asynchronous step; the network's receive threads deliver frames to it.
//
// Its registers and buffer descriptors live in the DEV9 register store, its FIFOs, descriptor
// indices and PHY registers in the DEV9 state.

#include <cstdint>

struct NetFrame;

// Registers (IOP addresses).
static constexpr uint32_t SMAP_R_BD_MODE = 0x10000102;
static constexpr uint32_t SMAP_R_INTR_CLR = 0x10000128;
static constexpr uint32_t SMAP_R_TXFIFO_CTRL = 0x10001000;
static constexpr uint32_t SMAP_R_TXFIFO_WR_PTR = 0x10001004;
static constexpr uint32_t SMAP_R_TXFIFO_SIZE = 0x10001008;
static constexpr uint32_t SMAP_R_TXFIFO_FRAME_CNT = 0x1000100C;
static constexpr uint32_t SMAP_R_TXFIFO_FRAME_INC = 0x10001010;
static constexpr uint32_t SMAP_R_RXFIFO_CTRL = 0x10001030;
static constexpr uint32_t SMAP_R_RXFIFO_RD_PTR = 0x10001034;
static constexpr uint32_t SMAP_R_RXFIFO_SIZE = 0x10001038;
static constexpr uint32_t SMAP_R_RXFIFO_FRAME_CNT = 0x1000103C;
static constexpr uint32_t SMAP_R_RXFIFO_FRAME_DEC = 0x10001040;
static constexpr uint32_t SMAP_R_TXFIFO_DATA = 0x10001100;
static constexpr uint32_t SMAP_R_RXFIFO_DATA = 0x10001200;

// FIFO control bits (both FIFOs).
static constexpr uint8_t SMAP_FIFO_RESET = 0x01;
static constexpr uint8_t SMAP_FIFO_DMA_ENABLE = 0x02;

// EMAC3: 32-bit registers kept as two 16-bit words, the high half (_H) at the lower address. A
// write of the low half (_L) runs the register's action.
static constexpr uint32_t SMAP_EMAC3_REGBASE = 0x10002000;
static constexpr uint32_t SMAP_EMAC3_REGEND = 0x1000206F;
static constexpr uint32_t SMAP_R_EMAC3_MODE0_H = SMAP_EMAC3_REGBASE + 0x00;
static constexpr uint32_t SMAP_R_EMAC3_MODE0_L = SMAP_EMAC3_REGBASE + 0x02;
static constexpr uint32_t SMAP_R_EMAC3_TxMODE0_H = SMAP_EMAC3_REGBASE + 0x08;
static constexpr uint32_t SMAP_R_EMAC3_TxMODE0_L = SMAP_EMAC3_REGBASE + 0x0A;
static constexpr uint32_t SMAP_R_EMAC3_TxMODE1_H = SMAP_EMAC3_REGBASE + 0x0C;
static constexpr uint32_t SMAP_R_EMAC3_TxMODE1_L = SMAP_EMAC3_REGBASE + 0x0E;
static constexpr uint32_t SMAP_R_EMAC3_STA_CTRL_H = SMAP_EMAC3_REGBASE + 0x5C;
static constexpr uint32_t SMAP_R_EMAC3_STA_CTRL_L = SMAP_EMAC3_REGBASE + 0x5E;

// Mode 0.
static constexpr uint32_t SMAP_E3_SOFT_RESET = 1u << 29;
static constexpr uint32_t SMAP_E3_TXMAC_IDLE = 1u << 30;
static constexpr uint32_t SMAP_E3_RXMAC_IDLE = 1u << 31;
// Transmit mode 0: send the queued frames.
static constexpr uint32_t SMAP_E3_TX_GNP_0 = 1u << 31;
// Station-management control: PHY register in bits 0-4, data in bits 16-31.
static constexpr uint32_t SMAP_E3_PHY_OP_COMP = 1u << 15;
static constexpr uint32_t SMAP_E3_PHY_READ = 1u << 12;
static constexpr uint32_t SMAP_E3_PHY_WRITE = 1u << 13;
static constexpr uint32_t SMAP_E3_PHY_REG_ADDR_MSK = 0x1F;

// PHY registers with fixed bits.
static constexpr uint32_t SMAP_PHY_BMCR = 0;
static constexpr uint32_t SMAP_PHY_BMSR = 1;
static constexpr uint32_t SMAP_PHY_STS = 16;
static constexpr uint16_t SMAP_PHY_BMCR_RST = 0x8000;

// Buffer descriptors: 64 for each direction, 8 bytes each (control/status, reserved, length,
// pointer; 16-bit little-endian fields). The receive ones start at SMAP_BD_RX_BASE (DEV9.h).
static constexpr uint32_t SMAP_BD_TX_BASE = 0x10003000;
static constexpr uint32_t SMAP_BD_END = 0x100033FF;
static constexpr uint32_t SMAP_BD_COUNT = 64;
static constexpr uint16_t SMAP_BD_TX_READY = 0x8000;
static constexpr uint16_t SMAP_BD_RX_EMPTY = 0x8000;

// Interrupt cause bits SMAP raises.
static constexpr uint16_t SMAP_INTR_TXDNV = 0x0004;
static constexpr uint16_t SMAP_INTR_TXEND = 0x0010;
static constexpr uint16_t SMAP_INTR_RXEND = 0x0020;

static constexpr uint32_t SMAP_FIFO_SIZE = 16384;
// Ethernet frames without their checksum: the largest one, and its header alone.
static constexpr int32_t SMAP_FRAME_MAX = 1514;
static constexpr int32_t SMAP_FRAME_MIN = 14;

// Clears the state SMAP keeps outside the DEV9 record (DEV9init).
void smap_init();

uint8_t smap_read8(uint32_t addr);
uint16_t smap_read16(uint32_t addr);
uint32_t smap_read32(uint32_t addr);
void smap_write8(uint32_t addr, uint8_t value);
void smap_write16(uint32_t addr, uint16_t value);
void smap_write32(uint32_t addr, uint32_t value);
// DMA channel 8 with DMA control bit 0 set; `size` in bytes.
void smap_readDMA8Mem(uint32_t* pMem, int32_t size);
void smap_writeDMA8Mem(uint32_t* pMem, int32_t size);
void smap_async(uint32_t cycles);

// Called by the network's receive threads under their receive lock: whether a frame of the largest
// size fits now, and the delivery of one frame.
bool rx_fifo_can_rx();
void rx_process(NetFrame* frame);

// OHCI: the IOP's USB host controller at 0x1F801600. Its register file, the 1 ms frame timer, the
// root hub with two ports, the walks of the endpoint-descriptor lists the guest driver keeps in IOP
// memory, the done queue and the interrupt. The USB front creates it, forwards the registers,
// advances the frame timer and saves its state.
#pragma once

#include "core/USB/USBDevice.h"

#include <cstdint>

namespace OHCI
{
	inline constexpr uint32_t BASE = 0x1F801600;
	inline constexpr int32_t NUM_PORTS = 2;
	inline constexpr int32_t MAX_PORTS = 15;
	inline constexpr uint32_t TRANSFER_BUFFER_SIZE = 8192;
	// At most this many endpoint descriptors are visited in one walk of a list.
	inline constexpr uint32_t MAX_EDS_PER_WALK = 32;
	// An interrupt raised within this many USB-clock cycles of the previous one is not signalled.
	inline constexpr int64_t IRQ_COALESCE_CYCLES = 64;

	// HcControl.
	inline constexpr uint32_t CTL_PLE = 1u << 2;
	inline constexpr uint32_t CTL_CLE = 1u << 4;
	inline constexpr uint32_t CTL_BLE = 1u << 5;
	inline constexpr uint32_t CTL_HCFS = 3u << 6;
	inline constexpr uint32_t CTL_IR = 1u << 8;
	inline constexpr uint32_t HCFS_RESET = 0u << 6;
	inline constexpr uint32_t HCFS_RESUME = 1u << 6;
	inline constexpr uint32_t HCFS_OPERATIONAL = 2u << 6;
	inline constexpr uint32_t HCFS_SUSPEND = 3u << 6;

	// HcCommandStatus.
	inline constexpr uint32_t STATUS_HCR = 1u << 0;
	inline constexpr uint32_t STATUS_CLF = 1u << 1;
	inline constexpr uint32_t STATUS_BLF = 1u << 2;

	// HcInterruptStatus / HcInterruptEnable.
	inline constexpr uint32_t INTR_WDH = 1u << 1;
	inline constexpr uint32_t INTR_SF = 1u << 2;
	inline constexpr uint32_t INTR_RD = 1u << 3;
	inline constexpr uint32_t INTR_UE = 1u << 4;
	inline constexpr uint32_t INTR_RHSC = 1u << 6;
	inline constexpr uint32_t INTR_MIE = 1u << 31;

	// HcRhPortStatus.
	inline constexpr uint32_t PORT_CCS = 1u << 0;
	inline constexpr uint32_t PORT_PES = 1u << 1;
	inline constexpr uint32_t PORT_PSS = 1u << 2;
	inline constexpr uint32_t PORT_PRS = 1u << 4;
	inline constexpr uint32_t PORT_PPS = 1u << 8;
	inline constexpr uint32_t PORT_LSDA = 1u << 9;
	inline constexpr uint32_t PORT_CSC = 1u << 16;
	inline constexpr uint32_t PORT_PESC = 1u << 17;
	inline constexpr uint32_t PORT_PSSC = 1u << 18;
	inline constexpr uint32_t PORT_PRSC = 1u << 20;
	inline constexpr uint32_t PORT_CHANGE_BITS = 0x1F0000;

	// HcRhStatus.
	inline constexpr uint32_t HUB_LPS = 1u << 0;
	inline constexpr uint32_t HUB_DRWE = 1u << 15;
	inline constexpr uint32_t HUB_LPSC = 1u << 16;
	inline constexpr uint32_t HUB_OCIC = 1u << 17;
	inline constexpr uint32_t HUB_CRWE = 1u << 31;

	// Register offsets from the base.
	enum Register : uint32_t
	{
		HcRevision = 0x00,
		HcControl = 0x04,
		HcCommandStatus = 0x08,
		HcInterruptStatus = 0x0C,
		HcInterruptEnable = 0x10,
		HcInterruptDisable = 0x14,
		HcHCCA = 0x18,
		HcPeriodCurrentED = 0x1C,
		HcControlHeadED = 0x20,
		HcControlCurrentED = 0x24,
		HcBulkHeadED = 0x28,
		HcBulkCurrentED = 0x2C,
		HcDoneHead = 0x30,
		HcFmInterval = 0x34,
		HcFmRemaining = 0x38,
		HcFmNumber = 0x3C,
		HcPeriodicStart = 0x40,
		HcLSThreshold = 0x44,
		HcRhDescriptorA = 0x48,
		HcRhDescriptorB = 0x4C,
		HcRhStatus = 0x50,
		HcRhPortStatus = 0x54,
	};

	// Condition codes written into transfer descriptors.
	inline constexpr uint32_t CC_NOERROR = 0;
	inline constexpr uint32_t CC_STALL = 4;
	inline constexpr uint32_t CC_DEVICENOTRESPONDING = 5;
	inline constexpr uint32_t CC_UNEXPECTEDPID = 7;
	inline constexpr uint32_t CC_DATAOVERRUN = 8;
	inline constexpr uint32_t CC_DATAUNDERRUN = 9;

	// The USB clock, in IOP cycles: the controller's time base. The USB front advances it and
	// feeds the frame timer from the backlog; the interrupt test compares against the last time an
	// interrupt went out.
	struct Clock
	{
		int64_t usb_clock = 0;
		int64_t backlog = 0;
		int64_t last_irq_time = 0;
	};
	extern Clock g_clock;

	// Computed once from the IOP clock of 36,864,000 Hz: 1 ms and one 12 MHz bit time.
	int64_t FrameTime();
	int64_t BitTime();
} // namespace OHCI

struct OHCIState;

// What the controller works on, handed to it at its creation: where it finds the guest's memory
// (ConsoleMemorySize::IopRam bytes; null when there is none, and every access is then a DMA error)
// and how it interrupts the guest. The USB front hands its controller the IOP's RAM and USB
// interrupt event (USB::IopGuest).
class OHCIGuest
{
public:
	virtual ~OHCIGuest() = default;
	virtual uint8_t* Memory() = 0;
	virtual void RaiseIrq() = 0;
};

// A root-hub port: the framework's port record and the port's HcRhPortStatus.
struct OHCIPort
{
	USBPort port;
	uint32_t ctrl;
};

struct OHCIState
{
	OHCIGuest* guest;
	uint32_t mem_base;
	int32_t num_ports;

	int64_t eof_timer; // cycles left in the current frame; 0: frame timer stopped
	int64_t sof_time; // USB clock at the start of the current frame

	uint32_t ctl;
	uint32_t status;
	uint32_t intr_status;
	uint32_t intr;

	uint32_t hcca;
	uint32_t ctrl_head;
	uint32_t ctrl_cur;
	uint32_t bulk_head;
	uint32_t bulk_cur;
	uint32_t per_cur;
	uint32_t done;
	int32_t done_count; // frames before the done queue is written back; 7: nothing pending

	uint32_t fsmps;
	uint32_t fit;
	uint32_t fi;
	uint32_t frt;
	uint16_t frame_number;
	uint16_t padding;
	uint32_t pstart;
	uint32_t lst;

	uint32_t rhdesc_a;
	uint32_t rhdesc_b;
	uint32_t rhstatus;
	OHCIPort rhport[OHCI::MAX_PORTS];

	uint32_t old_ctl; // HcControl at the previous frame boundary

	USBPacket usb_packet; // the one packet in flight
	uint8_t usb_buf[OHCI::TRANSFER_BUFFER_SIZE];
	uint32_t async_td; // IOP address of the TD whose packet went asynchronous; 0: none
	bool async_complete;
};

// Controller life cycle and registers.
OHCIState* ohci_create_controller(uint32_t base, int ports, OHCIGuest& guest);
void ohci_free_controller(OHCIState* ohci);
void ohci_reset_controller(OHCIState* ohci);
uint32_t ohci_read_register(OHCIState* ohci, uint32_t address);
void ohci_write_register(OHCIState* ohci, uint32_t address, uint32_t value);

// One frame boundary, run when the end-of-frame timer expires.
void ohci_end_of_frame(OHCIState* ohci);
// The frame timer step of the USB front: the cycles go into the backlog and the clock, and whole
// frames are worked off while the timer runs.
void ohci_advance_frame_timer(OHCIState* ohci, int64_t cycles);

// The DMA error path: UE raised, frame timer stopped.
void ohci_die(OHCIState* ohci);

// Interrupt test after every change of interrupt status or enable.
void ohci_intr_update(OHCIState* ohci);
void ohci_set_interrupt(OHCIState* ohci, uint32_t intr);

// The walk of one list of endpoint descriptors; true when any TD was looked at.
bool ohci_run_ed_list(OHCIState* ohci, uint32_t head, bool completion);
// Both asynchronous lists (control, then bulk) when enabled and filled.
void ohci_process_lists(OHCIState* ohci, bool completion);
void ohci_stop_all_endpoints(OHCIState* ohci);

// The OHCI controller against a scripted device on guest memory of its own: register values after
// the resets, the list walks (ED limit, partial OUT, short IN, NAK), interrupt coalescing, the
// root-hub ports, misaligned accesses, DMA errors and a bad HCCA.

#include "tests/core/USB/OhciTestDevice.h"

#include "tests/TestLogCapture.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

using namespace OhciTest;

namespace
{
	// Plays the guest's driver: it writes endpoint and transfer descriptors (EDs and TDs) into
	// guest memory, starts a list through the registers and runs single frames. The controller
	// then walks the list and calls the scripted device, which answers with queued replies or
	// NAKs. Results are read back from the descriptors, the done queue in the HCCA, the registers
	// and the device's own records. Tests that loop over cases call Reinit before Plug, so that no
	// state passes from one case to the next.
	constexpr uint32_t TD_R = 1u << 18;
	constexpr uint32_t TD_DI_NOW = 0u << 21;
	// The condition code fills the top four bits. Starting from 0xF shows whether the controller
	// has finished with a TD, since a completed one carries another code.
	constexpr uint32_t TD_CC_NOT_ACCESSED = 0xFu << 28;
	// The halt flag shares a word with the ED's head pointer. Addresses are 16-byte aligned, so
	// the tests mask the low four bits to get the pointer alone.
	constexpr uint32_t ED_H = 1;

	uint32_t OhciCc(uint32_t td_word0)
	{
		return td_word0 >> 28;
	}

	// Steps of 7 visit all 256 byte values before repeating, so a packet cut or copied at the
	// wrong offset does not compare equal.
	std::vector<uint8_t> OhciPattern(size_t n, uint8_t seed)
	{
		std::vector<uint8_t> v(n);
		for (size_t i = 0; i < n; i++)
			v[i] = static_cast<uint8_t>(seed + i * 7);
		return v;
	}
} // namespace

TEST_F(ControllerFixture, RegistersAfterHardResetAndHcr)
{
	struct Case
	{
		uint32_t offset;
		uint32_t after_reset;
		uint32_t after_hcr;
	};
	// Before HCR the guest dirties what the command reset clears; IR survives it.
	SetReg(OHCI::HcHCCA, 0x2300);
	SetReg(OHCI::HcControlHeadED, 0x4560);
	SetReg(OHCI::HcBulkHeadED, 0x7890);
	SetReg(OHCI::HcFmInterval, 0x12341111);
	SetReg(OHCI::HcLSThreshold, 0x99);
	SetReg(OHCI::HcInterruptEnable, OHCI::INTR_SF | OHCI::INTR_WDH);
	const Case cases[] = {
		{OHCI::HcRevision, 0x10, 0x10},
		{OHCI::HcControl, 0, OHCI::CTL_IR | OHCI::HCFS_SUSPEND},
		{OHCI::HcCommandStatus, 0, 0},
		{OHCI::HcInterruptEnable, OHCI::INTR_MIE, OHCI::INTR_MIE},
		{OHCI::HcInterruptDisable, OHCI::INTR_MIE, OHCI::INTR_MIE},
		{OHCI::HcHCCA, 0, 0},
		{OHCI::HcControlHeadED, 0, 0},
		{OHCI::HcBulkHeadED, 0, 0},
		{OHCI::HcDoneHead, 0, 0},
		{OHCI::HcFmInterval, 0x27782EDF, 0x27782EDF},
		{OHCI::HcFmRemaining, 0, 0},
		{OHCI::HcFmNumber, 0, 0},
		{OHCI::HcPeriodicStart, 0, 0},
		{OHCI::HcLSThreshold, 0x628, 0x628},
		{OHCI::HcRhDescriptorA, 0x202, 0x202},
		{OHCI::HcRhDescriptorB, 0, 0},
		{OHCI::HcRhPortStatus + 0, OHCI::PORT_PPS, OHCI::PORT_PPS},
		{OHCI::HcRhPortStatus + 4, OHCI::PORT_PPS, OHCI::PORT_PPS},
		{OHCI::HcRhPortStatus + 8, 0xFFFFFFFF, 0xFFFFFFFF},
		{0xFC, 0xFFFFFFFF, 0xFFFFFFFF},
	};
	// The fixture's controller is fresh from its hard reset except for the writes above, so the
	// reset column is checked on a second controller.
	OHCIState* fresh = ohci_create_controller(OHCI::BASE, OHCI::NUM_PORTS, m_guest);
	ASSERT_NE(fresh, nullptr);
	// Sets IR before the command reset: the table expects it to remain and the state to become
	// Suspend, where a hard reset leaves HcControl at 0.
	SetReg(OHCI::HcControl, OHCI::CTL_IR);
	SetReg(OHCI::HcCommandStatus, OHCI::STATUS_HCR);
	for (const Case& c : cases)
	{
		EXPECT_EQ(ohci_read_register(fresh, OHCI::BASE + c.offset), c.after_reset) << "offset " << std::hex << c.offset;
		EXPECT_EQ(Reg(c.offset), c.after_hcr) << "offset " << std::hex << c.offset << " after HCR";
	}
	ohci_free_controller(fresh);
}

TEST_F(ControllerFixture, MisalignedAccessesReadAllOnesAndWritesAreIgnored)
{
	TestLogCapture log;
	SetReg(OHCI::HcHCCA, 0x2300);
	// 0x19 to 0x1B lie inside the HCCA register at 0x18, and 0x56 inside the first port's status
	// at 0x54. Rounding the address down would let the zero writes clear HcHCCA.
	for (uint32_t offset : {0x19u, 0x1Au, 0x1Bu, 0x56u})
	{
		EXPECT_EQ(Reg(offset), 0xFFFFFFFFu) << offset;
		SetReg(offset, 0);
	}
	// Had this write taken effect, the controller would have become operational and started its
	// frame timer, which the checks below rule out.
	SetReg(OHCI::HcControl + 2, OHCI::HCFS_OPERATIONAL);
	EXPECT_EQ(Reg(OHCI::HcHCCA), 0x2300u);
	EXPECT_EQ(Reg(OHCI::HcControl), 0u);
	EXPECT_EQ(m_ohci->eof_timer, 0);
	EXPECT_TRUE(log.Contains("usb-ohci: Mis-aligned write"));
}

TEST_F(ControllerFixture, WalkVisitsAtMost32EdsPerList)
{
	ScriptDevice* dev = Plug();
	// 40 EDs, each with one IN TD the device NAKs: every visited ED asks the device once.
	constexpr uint32_t first_ed = 0x4000;
	for (uint32_t i = 0; i < 40; i++)
	{
		const uint32_t ed = first_ed + i * 16;
		const uint32_t td = 0x8000 + i * 32;
		// The tail lies one TD behind the head, so each ED has exactly one transfer queued; the
		// last ED's next pointer of 0 ends the list.
		PutEd(ed, 1, 2, 64, td, td + 16, i + 1 < 40 ? ed + 16 : 0);
		PutTd(td, TD_CC_NOT_ACCESSED | TD_R, 0x20000 + i * 64, 0x20000 + i * 64 + 7, td + 16);
	}
	StartPeriodic(first_ed);
	RunFrame();
	EXPECT_EQ(dev->in_calls, 32);
	RunFrame();
	// The second frame starts again at the first ED. Carrying on from where the walk stopped would
	// give only 40 calls.
	EXPECT_EQ(dev->in_calls, 64);
}

TEST_F(ControllerFixture, OutTdLongerThanPacketSizeGoesOverTwoFrames)
{
	ScriptDevice* dev = Plug();
	// 100 bytes from 0x20FE0: 32 bytes at the end of that page, the rest at the start of the last
	// byte's page, which is not the next one.
	constexpr uint32_t cbp = 0x20FE0;
	// The buffer end is inclusive: 0x20FE0 to 0x20FFF gives 32 bytes and 0x30000 to 0x30043 gives
	// 68, together 100.
	constexpr uint32_t be = 0x30043;
	const std::vector<uint8_t> data = OhciPattern(100, 3);
	std::memcpy(m_memory.data() + cbp, data.data(), 32);
	std::memcpy(m_memory.data() + 0x30000, data.data() + 32, 68);
	constexpr uint32_t ed = 0x4000, td = 0x5000, tail = 0x5010;
	PutEd(ed, 2, 1, 64, td, tail);
	PutTd(td, TD_CC_NOT_ACCESSED | TD_DI_NOW, cbp, be, tail);
	StartPeriodic(ed);

	RunFrame();
	ASSERT_EQ(dev->out_packets.size(), 1u);
	// The first packet is limited to the 64-byte maximum: 32 bytes from the first page and 32 from
	// the second, which leaves CBP at 0x30020.
	EXPECT_EQ(dev->out_packets[0], std::vector<uint8_t>(data.begin(), data.begin() + 64));
	EXPECT_EQ(Get32(ed + 8) & ~15u, td) << "the TD stays on the ED";
	EXPECT_EQ(Get32(td + 4), 0x30020u) << "CBP continues in the last byte's page";
	EXPECT_EQ(OhciCc(Get32(td)), 0u);

	RunFrame();
	ASSERT_EQ(dev->out_packets.size(), 2u);
	EXPECT_EQ(dev->out_packets[1], std::vector<uint8_t>(data.begin() + 64, data.end()));
	EXPECT_EQ(Get32(ed + 8) & ~15u, tail);
	// CBP becomes 0 once the remaining 36 bytes are sent, the sign of a completely transferred
	// buffer.
	EXPECT_EQ(Get32(td + 4), 0u);
	EXPECT_EQ(Get32(ed + 8) & ED_H, 0u);

	RunFrame();
	// Bit 0 of the done head in the HCCA is a flag and not part of the address, hence the mask.
	EXPECT_EQ(Get32(HCCA + 0x84) & ~15u, td) << "the retired TD reaches the done queue";
	EXPECT_NE(Reg(OHCI::HcInterruptStatus) & OHCI::INTR_WDH, 0u);
}

TEST_F(ControllerFixture, ShortInPacketHaltsOnlyWithoutBufferRounding)
{
	struct Case
	{
		bool rounding;
		uint32_t cc;
		bool halted;
		uint32_t cbp_after;
	};
	constexpr uint32_t buffer = 0x20000;
	// Three bytes arrive for an eight-byte buffer. Without R that is an underrun which halts the
	// ED and leaves CBP alone; with R it counts as success and CBP moves on by the three bytes.
	for (const Case& c : {Case{false, OHCI::CC_DATAUNDERRUN, true, buffer}, Case{true, OHCI::CC_NOERROR, false, buffer + 3}})
	{
		SCOPED_TRACE(c.rounding ? "R set" : "R clear");
		Reinit();
		ScriptDevice* dev = Plug();
		dev->in_replies.push_back({USBPacketStatus::Success, {0xA1, 0xB2, 0xC3}});
		// Here the TD at tail is a second queued transfer, and next is where the ED's queue ends.
		// It lets the test see whether the ED goes on after the short packet.
		constexpr uint32_t ed = 0x4000, td = 0x5000, tail = 0x5010, next = 0x5020;
		PutEd(ed, 1, 2, 64, td, next);
		PutTd(td, TD_CC_NOT_ACCESSED | TD_DI_NOW | (c.rounding ? TD_R : 0), buffer, buffer + 7, tail);
		PutTd(tail, TD_CC_NOT_ACCESSED | TD_R, buffer + 8, buffer + 15, next);
		StartPeriodic(ed);
		RunFrame();

		EXPECT_EQ(OhciCc(Get32(td)), c.cc);
		EXPECT_EQ((Get32(ed + 8) & ED_H) != 0, c.halted);
		EXPECT_EQ(Get32(td + 4), c.cbp_after);
		EXPECT_EQ(m_memory[buffer], 0xA1);
		EXPECT_EQ(m_memory[buffer + 2], 0xC3);
		// Either way the TD leaves the ED for the done queue; a halted ED stops there, a running
		// one asks again for its next TD (NAKed here).
		EXPECT_EQ(Get32(ed + 8) & ~15u, tail);
		EXPECT_EQ(Get32(HCCA + 0x84) & ~15u, td);
		EXPECT_EQ(dev->in_calls, c.halted ? 1 : 2);
	}
}

TEST_F(ControllerFixture, NakLeavesTdUntouchedAndNextFrameRetries)
{
	ScriptDevice* dev = Plug();
	constexpr uint32_t buffer = 0x20000;
	constexpr uint32_t ed = 0x4000, td = 0x5000, tail = 0x5010;
	const uint32_t td_word0 = TD_CC_NOT_ACCESSED | TD_DI_NOW | TD_R;
	PutEd(ed, 1, 2, 8, td, tail);
	PutTd(td, td_word0, buffer, buffer + 3, tail);
	StartPeriodic(ed);

	RunFrame();
	RunFrame();
	EXPECT_EQ(dev->in_calls, 2);
	// A NAK is no result: condition code, CBP and head pointer must all stay as the guest wrote
	// them, or the retry would start from a changed TD.
	EXPECT_EQ(Get32(td), td_word0);
	EXPECT_EQ(Get32(td + 4), buffer);
	EXPECT_EQ(Get32(ed + 8), td);

	// Four bytes fill the buffer exactly, so this time the TD completes and leaves the queue.
	dev->in_replies.push_back({USBPacketStatus::Success, {1, 2, 3, 4}});
	RunFrame();
	EXPECT_EQ(dev->in_calls, 3);
	EXPECT_EQ(OhciCc(Get32(td)), 0u);
	EXPECT_EQ(Get32(td + 4), 0u);
	EXPECT_EQ(Get32(ed + 8), tail);
	EXPECT_EQ(std::vector<uint8_t>(m_memory.begin() + buffer, m_memory.begin() + buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(ControllerFixture, DeviceErrorsBecomeConditionCodes)
{
	struct Case
	{
		USBPacketStatus status;
		uint32_t cc;
	};
	const Case cases[] = {
		{USBPacketStatus::Stall, OHCI::CC_STALL},
		{USBPacketStatus::Babble, OHCI::CC_DATAOVERRUN},
		{USBPacketStatus::IoError, OHCI::CC_DEVICENOTRESPONDING},
		{USBPacketStatus::NoDevice, OHCI::CC_DEVICENOTRESPONDING},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.status));
		Reinit();
		ScriptDevice* dev = Plug();
		dev->in_replies.push_back({c.status, {}});
		constexpr uint32_t ed = 0x4000, td = 0x5000, tail = 0x5010;
		PutEd(ed, 1, 2, 8, td, tail);
		// DI 7 asks for no interrupt on completion, so a prompt done-queue write can only come
		// from the error.
		PutTd(td, TD_CC_NOT_ACCESSED | (7u << 21), 0x20000, 0x20007, tail);
		StartPeriodic(ed);
		RunFrame();
		EXPECT_EQ(OhciCc(Get32(td)), c.cc);
		EXPECT_NE(Get32(ed + 8) & ED_H, 0u);
		// An error writes the done queue back at the next frame even with DI 7.
		RunFrame();
		EXPECT_EQ(Get32(HCCA + 0x84) & ~15u, td);
	}
}

TEST_F(ControllerFixture, InterruptsWithin64UsbClocksAreCoalesced)
{
	// MIE is already set after reset, as the register test shows, so enabling these sources is
	// enough for an interrupt to be sent.
	SetReg(OHCI::HcInterruptEnable, OHCI::INTR_RHSC | OHCI::INTR_RD);
	struct Step
	{
		int64_t clock;
		uint32_t hub_write; // HcRhStatus write that changes the hub status (and so raises RHSC)
		int irqs;
	};
	// The gap counts from the last interrupt sent, not the last event. The event at 1064 is held
	// back, yet 1065 signals because it lies 65 clocks after 1000. Set and clear alternate so that
	// every write really changes the hub status.
	const Step steps[] = {
		{1000, OHCI::HUB_DRWE, 1},
		{1040, OHCI::HUB_CRWE, 1}, // 40 clocks later: not signalled
		{1064, OHCI::HUB_DRWE, 1}, // exactly 64: still not
		{1065, OHCI::HUB_CRWE, 2},
		{1065 + 65, OHCI::HUB_DRWE, 3},
	};
	for (const Step& s : steps)
	{
		OHCI::g_clock.usb_clock = s.clock;
		SetReg(OHCI::HcRhStatus, s.hub_write);
		EXPECT_EQ(s_irqs, s.irqs) << "clock " << s.clock;
	}
	// Without MIE nothing is sent at all.
	SetReg(OHCI::HcInterruptDisable, OHCI::INTR_MIE);
	// Moves far beyond the 64-clock window, so that only the missing MIE can hold the interrupt
	// back.
	OHCI::g_clock.usb_clock += 1000;
	SetReg(OHCI::HcRhStatus, OHCI::HUB_CRWE);
	EXPECT_EQ(s_irqs, 3);
}

TEST_F(ControllerFixture, PortResetOnEmptyPortOnlyReportsConnectChange)
{
	// Asks for reset and enable together on a port with no device; neither bit may show up
	// afterwards.
	SetReg(OHCI::HcRhPortStatus, OHCI::PORT_PRS | OHCI::PORT_PES);
	EXPECT_EQ(Reg(OHCI::HcRhPortStatus), OHCI::PORT_CSC | OHCI::PORT_PPS);
	EXPECT_NE(Reg(OHCI::HcInterruptStatus) & OHCI::INTR_RHSC, 0u);

	// With a device the reset reaches it: address 0, state Default, the port enabled.
	ScriptDevice* dev = Plug(1);
	dev->addr = 9;
	// Writing ones clears these change bits. Without it the connect change from plugging in would
	// still be set in the exact comparison below.
	SetReg(OHCI::HcRhPortStatus + 4, OHCI::PORT_CSC | OHCI::PORT_PRSC);
	SetReg(OHCI::HcRhPortStatus + 4, OHCI::PORT_PRS);
	EXPECT_EQ(dev->addr, 0);
	EXPECT_EQ(dev->state, USBDeviceState::Default);
	EXPECT_EQ(Reg(OHCI::HcRhPortStatus + 4), OHCI::PORT_CCS | OHCI::PORT_PES | OHCI::PORT_PPS | OHCI::PORT_PRSC);
}

TEST_F(ControllerFixture, OutOfRangeTdBuffersAreDmaErrorsBeforeAnyCopy)
{
	struct Case
	{
		const char* what;
		uint32_t dir; // 1 OUT, 2 IN
		uint32_t cbp;
		uint32_t be;
		uint32_t td; // TD address (the ED's HeadP)
		uint32_t ed_in_table; // the ED the HCCA points at
	};
	// In the first case 16 bytes lie before the page boundary at 0x200000 and 17 after it. The
	// first part alone would be readable, so an empty packet list proves the whole range is
	// checked before anything is sent.
	const Case cases[] = {
		{"OUT, second page past the end", 1, 0x1FFFF0, 0x200010, 0x5000, 0x4000},
		{"IN, reply written past the end", 2, 0x1FFFFC, 0x200003, 0x5000, 0x4000},
		{"OUT, buffer end below its start", 1, 0x20010, 0x20000, 0x5000, 0x4000},
		{"OUT, 32-bit wrap", 1, 0xFFFFFFF0, 0xFFFFFFFF, 0x5000, 0x4000},
		{"IN, wholly outside", 2, 0x80000000, 0x80000007, 0x5000, 0x4000},
		{"TD outside memory", 1, 0x20000, 0x20007, GUEST_MEMORY_SIZE, 0x4000},
		{"ED outside memory", 1, 0x20000, 0x20007, 0x5000, GUEST_MEMORY_SIZE},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Reinit();
		TestLogCapture log;
		ScriptDevice* dev = Plug();
		// Queues data so that the IN cases have something to write if the range check were missed.
		dev->in_replies.push_back({USBPacketStatus::Success, OhciPattern(8, 1)});
		// Descriptors are written only where they fit in guest memory; for the two cases outside
		// it the bad address alone is the test.
		if (c.ed_in_table == 0x4000)
			PutEd(0x4000, 1, c.dir, 64, c.td, 0x6000);
		if (c.td + 16 <= GUEST_MEMORY_SIZE)
			PutTd(c.td, TD_CC_NOT_ACCESSED | TD_R, c.cbp, c.be, 0x6000);
		// Taken after the descriptors are in place but before the list is started, so later
		// changes by the controller stand out.
		const std::vector<uint8_t> before = m_memory;
		StartPeriodic(c.ed_in_table);
		RunFrame();

		EXPECT_NE(Reg(OHCI::HcInterruptStatus) & OHCI::INTR_UE, 0u);
		EXPECT_TRUE(log.Contains("ohci_die: DMA error"));
		EXPECT_TRUE(dev->out_packets.empty());
		EXPECT_EQ(m_ohci->eof_timer, 0) << "the frame timer stops";
		// A dead controller must not advance: running another frame has to leave the frame number
		// as it is.
		const uint16_t frame = static_cast<uint16_t>(Reg(OHCI::HcFmNumber));
		RunFrame();
		EXPECT_EQ(Reg(OHCI::HcFmNumber), frame);
		// Nothing of the guest's memory outside the ED's head word changed.
		std::vector<uint8_t> after = m_memory;
		// Restores the two areas that may differ, the ED's head word and the 256-byte HCCA, so
		// that the comparison covers the rest of memory.
		std::memcpy(after.data() + 0x4008, before.data() + 0x4008, 4);
		std::memcpy(after.data() + HCCA, before.data() + HCCA, 256);
		EXPECT_TRUE(after == before);
	}
}

TEST_F(ControllerFixture, HccaPastMemoryEndAbandonsTheFrame)
{
	TestLogCapture log;
	SetReg(OHCI::HcHCCA, GUEST_MEMORY_SIZE); // wholly beyond the end
	SetReg(OHCI::HcControl, OHCI::HCFS_OPERATIONAL | OHCI::CTL_PLE);
	RunFrame();
	EXPECT_TRUE(log.Contains("ohci->hcca pointer is out of range."));
	EXPECT_EQ(m_ohci->eof_timer, 0);
	EXPECT_EQ(Reg(OHCI::HcFmNumber), 0u);
	RunFrame();
	EXPECT_EQ(Reg(OHCI::HcFmNumber), 0u);

	// An HCCA that fits runs frames and writes the frame number into it. The millisecond that
	// passed while the timer stood is worked off as one more frame.
	SetReg(OHCI::HcHCCA, GUEST_MEMORY_SIZE - 0x100);
	// Leaves the operational state and enters it again, which starts the stopped frame timer anew;
	// the controller was still set to operational from before.
	SetReg(OHCI::HcControl, OHCI::HCFS_SUSPEND);
	SetReg(OHCI::HcControl, OHCI::HCFS_OPERATIONAL);
	RunFrame();
	EXPECT_EQ(Reg(OHCI::HcFmNumber), 2u);
	RunFrame();
	EXPECT_EQ(Reg(OHCI::HcFmNumber), 3u);
	// The frame number is the low half of the word at 0x80, hence the 16-bit mask.
	EXPECT_EQ(Get32(GUEST_MEMORY_SIZE - 0x100 + 0x80) & 0xFFFF, 3u);
}

TEST_F(ControllerFixture, AsyncPacketCompletesThroughTheControlList)
{
	ScriptDevice* dev = Plug();
	dev->go_async = true;
	constexpr uint32_t buffer = 0x20000;
	constexpr uint32_t ed = 0x4000, td = 0x5000, tail = 0x5010;
	PutEd(ed, 1, 2, 64, td, tail);
	PutTd(td, TD_CC_NOT_ACCESSED | TD_R | TD_DI_NOW, buffer, buffer + 3, tail);
	SetReg(OHCI::HcHCCA, HCCA);
	SetReg(OHCI::HcControlHeadED, ed);
	SetReg(OHCI::HcControl, OHCI::HCFS_OPERATIONAL | OHCI::CTL_CLE);
	// The control list needs both the enable bit in HcControl and this flag, which tells the
	// controller that the list holds work.
	SetReg(OHCI::HcCommandStatus, OHCI::STATUS_CLF);
	RunFrame();
	ASSERT_NE(dev->async_packet, nullptr);
	// While a packet is pending the controller keeps the address of its TD; 0 means that none is
	// outstanding.
	EXPECT_EQ(m_ohci->async_td, td);
	RunFrame();
	EXPECT_EQ(dev->in_calls, 1) << "the ED waits for its packet";

	const uint8_t reply[] = {9, 8, 7};
	usb_packet_copy(dev->async_packet, const_cast<uint8_t*>(reply), 3);
	// Data and status must be in the packet before it is completed, because completion is what
	// makes the controller write them back to the TD.
	dev->async_packet->status = USBPacketStatus::Success;
	usb_complete_packet(dev, dev->async_packet);
	EXPECT_EQ(m_ohci->async_td, 0u);
	EXPECT_EQ(OhciCc(Get32(td)), 0u);
	// Three bytes for a four-byte buffer are no error here, because the TD has R set, so the ED
	// moves on to its tail.
	EXPECT_EQ(Get32(ed + 8), tail);
	EXPECT_EQ(m_memory[buffer + 2], 7);
}

TEST_F(ControllerFixture, IsochronousTdByItsStartFrame)
{
	struct Case
	{
		const char* what;
		uint16_t start_frame;
		int device_calls;
		uint32_t cc; // word 0 afterwards
		bool retired;
		uint16_t offset0; // first offset/status word afterwards
	};
	constexpr uint32_t buffer = 0x20010;
	// The word starts with the page offset of the data and a not-accessed code in its top bits,
	// 0xE010 here. The controller replaces it with the result once the packet has run.
	constexpr uint16_t not_accessed = 0xE000 | (buffer & 0xFFF);
	// Start frames are compared as signed 16-bit distances from frame 0: 0xFFF0 is 16 frames in
	// the past, 5 is still to come. A late TD is retired without asking the device, an early one
	// stays queued. When due, the status word holds the 10 bytes received with code 0.
	const Case cases[] = {
		{"due now", 0, 1, OHCI::CC_NOERROR, true, 10},
		{"too late", 0xFFF0, 0, OHCI::CC_DATAOVERRUN, true, not_accessed},
		{"too early", 5, 0, 0xF, false, not_accessed},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Reinit();
		ScriptDevice* dev = Plug();
		dev->in_replies.push_back({USBPacketStatus::Success, OhciPattern(10, 4)});
		// An isochronous TD takes 32 bytes, so the tail lies 0x20 behind it and not 0x10 as in the
		// other tests.
		constexpr uint32_t ed = 0x4000, td = 0x5000, tail = 0x5020;
		PutEd(ed, 3, 2, 64, td, tail);
		Put32(ed, Get32(ed) | (1u << 15)); // isochronous format
		Put32(td + 0, (0xFu << 28) | c.start_frame); // one frame (FC 0), DI 0
		// Only the page is given here; the position inside it comes from the offset word at td +
		// 16.
		Put32(td + 4, buffer & 0xFFFFF000);
		Put32(td + 8, tail);
		Put32(td + 12, buffer + 15);
		std::memcpy(m_memory.data() + td + 16, &not_accessed, 2);
		StartPeriodic(ed);
		RunFrame();

		EXPECT_EQ(dev->in_calls, c.device_calls);
		EXPECT_EQ(OhciCc(Get32(td)), c.cc);
		EXPECT_EQ(Get32(ed + 8) & ~15u, c.retired ? tail : td);
		uint16_t offset0;
		std::memcpy(&offset0, m_memory.data() + td + 16, 2);
		EXPECT_EQ(offset0, c.offset0);
		if (c.device_calls)
		{
			EXPECT_TRUE(std::equal(m_memory.begin() + buffer, m_memory.begin() + buffer + 10, OhciPattern(10, 4).begin()));
		}
	}
}

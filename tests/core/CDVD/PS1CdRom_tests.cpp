// The PS1 CD-ROM controller without a VM: the IOP's memory and event record, events 7 and 8 run by
// hand in cycle order, the registers written and read as PS1 software does. Sectors come from the
// readers' ISO in raw 2352-byte sectors, opened through the real image reader; the cases that need
// failing reads or far sectors use the access layer's test table.

#include "core/CDVD/Cdvd.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/PS1CdRom.h"
#include "core/Config.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/SaveStateBase.h"
#include "common/Error.h"
#include "tests/TestLogCapture.h"
#include "tests/core/CDVD/TestDiscImages.h"
#include "tests/core/IOP/IopTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace PS1CdRomTests
{
	// The sector whose sub-header marks the end of a file (for auto-pause).
	constexpr uint32_t EOF_SECTOR = 3;
	constexpr uint32_t RAW = 2352;

	const std::vector<uint8_t>& RawImage()
	{
		static const std::vector<uint8_t> image = [] {
			std::vector<uint8_t> raw = TestImages::Convert(TestImages::Iso(), RAW, 0);
			// Both copies of the submode byte get the end-of-file bit.
			raw[EOF_SECTOR * RAW + 18] |= 0x80;
			raw[EOF_SECTOR * RAW + 22] |= 0x80;
			return raw;
		}();
		return image;
	}

	const std::string& RawImagePath()
	{
		static const std::string path = [] {
			const std::string p = TestImages::Dir().File("ps1cdrom.bin");
			TestImages::WriteBytes(p, RawImage());
			return p;
		}();
		return path;
	}

	// The 2340 bytes a mode-1 read gives of a sector (header on).
	std::vector<uint8_t> SectorFromHeader(uint32_t lsn)
	{
		return TestImages::Slice(RawImage(), lsn * RAW + 12, RAW - 12);
	}

	std::vector<uint8_t> UserData(uint32_t lsn)
	{
		return TestImages::Slice(RawImage(), lsn * RAW + 24, 2048);
	}

	uint8_t Bcd(uint32_t v)
	{
		return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
	}

	bool EventPending(uint32_t id)
	{
		return (iopRegs.pendingEvents & (1u << id)) != 0;
	}

	// Runs the controller's earliest due event; the one that ran, or -1.
	int RunNextEvent()
	{
		int best = -1;
		uint64_t due = UINT64_MAX;
		for (const uint32_t id : {IopEvt_Cdrom, IopEvt_CdromRead})
		{
			if (!EventPending(id))
				continue;
			const uint64_t at = iopRegs.eventStart[id] + static_cast<int64_t>(iopRegs.eventDelay[id]);
			if (at < due)
			{
				due = at;
				best = static_cast<int>(id);
			}
		}
		if (best < 0)
			return -1;
		iopRegs.cycle = due;
		iopRegs.pendingEvents &= ~(1u << best);
		if (best == IopEvt_Cdrom)
			PS1CdRom::CommandEvent();
		else
			PS1CdRom::ReadEvent();
		return best;
	}

	// Runs events in order until event `id` has run once (it may have scheduled itself again).
	void RunEvent(uint32_t id)
	{
		ASSERT_TRUE(EventPending(id)) << "event " << id;
		for (int i = 0; i < 16; i++)
		{
			if (RunNextEvent() == static_cast<int>(id))
				return;
		}
		ADD_FAILURE() << "event " << id << " did not run";
	}

	void Select(uint8_t index)
	{
		PS1CdRom::WriteRegister(0, index);
	}

	void Issue(uint8_t command, std::initializer_list<uint8_t> params = {})
	{
		Select(0);
		for (const uint8_t p : params)
			PS1CdRom::WriteRegister(2, p);
		PS1CdRom::WriteRegister(1, command);
	}

	// Index 1 is left selected: selecting index 0 clears the result.
	uint8_t InterruptStatus()
	{
		Select(1);
		const uint8_t flags = PS1CdRom::ReadRegister(3);
		return flags == 0 ? 0 : (flags & 7);
	}

	std::vector<uint8_t> Results()
	{
		Select(1);
		std::vector<uint8_t> bytes;
		while ((PS1CdRom::ReadStatus() & 0x20) && bytes.size() < 16)
			bytes.push_back(PS1CdRom::ReadRegister(1));
		return bytes;
	}

	void Acknowledge()
	{
		Select(1);
		PS1CdRom::WriteRegister(3, 7);
	}

	void RequestData()
	{
		Select(0);
		PS1CdRom::WriteRegister(3, 0x80);
	}

	std::vector<uint8_t> ReadDataBytes(size_t count)
	{
		std::vector<uint8_t> bytes(count);
		for (uint8_t& b : bytes)
			b = PS1CdRom::ReadRegister(2);
		return bytes;
	}

	bool CdromIrq()
	{
		return (iopHwWord(IopHwReg::ISTAT) & 4) != 0;
	}

	struct Completion
	{
		uint8_t irq;
		std::vector<uint8_t> result;
	};

	// Issues a command, runs its step and takes its interrupt and result (then acknowledges).
	Completion Complete(uint8_t command, std::initializer_list<uint8_t> params = {})
	{
		Issue(command, params);
		RunEvent(IopEvt_Cdrom);
		Completion c{InterruptStatus(), Results()};
		Acknowledge();
		return c;
	}

	std::vector<uint8_t> Text(const char* text)
	{
		return std::vector<uint8_t>(text, text + 8);
	}

	class PS1CdRomFixture : public IopTest::IopFixture
	{
	protected:
		void SetUp() override
		{
			IopTest::IopFixture::SetUp();
			iopClockHz = IOP_CLOCK_PS1;
			cdvd = {};
			cdvd.speed = 1;
			iopHwWord(IopHwReg::ISTAT) = 0;
			iopDmaChannel(3) = {};
			PS1CdRom::Reset();
		}

		void TearDown() override
		{
			iopRegs.pendingEvents = 0;
			cdvd = {};
			IopTest::IopFixture::TearDown();
		}

		// Starts a read at a BCD position: set location, read command, its start step.
		void StartReading(uint8_t command, uint8_t m, uint8_t s, uint8_t f)
		{
			ASSERT_EQ(Complete(0x02, {m, s, f}).irq, 3);
			const Completion start = Complete(command);
			ASSERT_EQ(start.irq, 3);
			ASSERT_TRUE(EventPending(IopEvt_CdromRead));
		}

		// Runs the next sector event; its interrupt status (the interrupt stays pending).
		uint8_t NextSector()
		{
			iopHwWord(IopHwReg::ISTAT) = 0;
			RunEvent(IopEvt_CdromRead);
			return InterruptStatus();
		}
	};

	// Over the raw image through the real image reader.
	class PS1CdRomTest : public PS1CdRomFixture
	{
	protected:
		void SetUp() override
		{
			PS1CdRomFixture::SetUp();
			cdvdSetSourcePath(CdvdSourceType::IsoImage, RawImagePath());
			cdvdChangeSource(CdvdSourceType::IsoImage);
			Error error;
			ASSERT_TRUE(cdvdOpenSource(&error)) << error.GetDescription();
		}

		void TearDown() override
		{
			cdvdCloseSource();
			cdvdChangeSource(CdvdSourceType::NoDisc);
			cdvdClearSourcePaths();
			PS1CdRomFixture::TearDown();
		}
	};

	// Over the access layer's test table.
	class PS1CdRomTableTest : public PS1CdRomFixture
	{
	protected:
		void SetUp() override
		{
			PS1CdRomFixture::SetUp();
			TestDisc::Disc disc;
			disc.sectors.assign(8 * 2048, 0x5A);
			disc.sector_count = 6000;
			TestDisc::Insert(std::move(disc));
			ASSERT_TRUE(cdvdOpenSource(nullptr));
			// Only the controller's reads from here on.
			TestDisc::State().reads.clear();
		}

		void TearDown() override
		{
			TestDisc::Eject();
			PS1CdRomFixture::TearDown();
		}
	};

	TEST_F(PS1CdRomTest, CommandsAnswerAsTheirTableFromAFreshController)
	{
		const uint32_t end = TestImages::IsoSectors() + 150;
		struct Case
		{
			uint8_t command;
			std::vector<uint8_t> params;
			uint8_t irq;
			std::vector<uint8_t> result;
		};
		const Case cases[] = {
			{0x00, {}, 3, {0x02}},
			{0x01, {}, 3, {0x00}}, // status without the motor bit
			{0x02, {0x00, 0x02, 0x00}, 3, {0x02}},
			{0x04, {}, 2, {0x02}},
			{0x05, {}, 2, {0x02}},
			{0x07, {}, 2, {0x02}}, // motor off: it starts
			{0x08, {}, 2, {0x00}},
			{0x0B, {}, 3, {0x02}},
			{0x0C, {}, 3, {0x02}},
			{0x0D, {0x05, 0x06}, 3, {0x02}},
			{0x0E, {0x00}, 3, {0x02}},
			{0x0F, {}, 3, {0x02, 0x00, 0x01, 0x01, 0x00, 0x00}},
			{0x10, {}, 3, {0, 0, 0, 0, 0, 0, 0, 0}},
			{0x13, {}, 3, {0x02, 0x01, 0x01}},
			{0x14, {0x01}, 3, {0x02, 0x00, 0x02, 0x00}}, // frame, second, minute of 00:02:00
			{0x14, {0x00}, 3, {0x02, Bcd(end % 75), Bcd(end / 75 % 60), Bcd(end / 4500)}}, // the disc's end
			{0x19, {0x20}, 3, {0x98, 0x06, 0x10, 0xC3}},
			{0x19, {0x22}, 3, Text("for Euro")},
			{0x19, {0x23}, 3, Text("CXD2940Q")},
			{0x19, {0x24}, 3, Text("CXD2940Q")},
			{0x19, {0x77}, 3, {}}, // an unknown test leaves no result
		};
		for (const Case& c : cases)
		{
			PS1CdRom::Reset();
			iopRegs.pendingEvents = 0;
			iopHwWord(IopHwReg::ISTAT) = 0;
			Select(0);
			for (const uint8_t p : c.params)
				PS1CdRom::WriteRegister(2, p);
			PS1CdRom::WriteRegister(1, c.command);
			EXPECT_NE(PS1CdRom::ReadStatus() & 0x80, 0) << std::hex << "busy after command 0x" << int(c.command);
			EXPECT_EQ(iopRegs.eventDelay[IopEvt_Cdrom], 2048) << std::hex << "command 0x" << int(c.command);
			RunEvent(IopEvt_Cdrom);
			EXPECT_EQ(PS1CdRom::ReadStatus() & 0x80, 0) << "busy clears when the step completes";
			EXPECT_EQ(InterruptStatus(), c.irq) << std::hex << "command 0x" << int(c.command);
			EXPECT_EQ(Results(), c.result) << std::hex << "command 0x" << int(c.command);
			EXPECT_TRUE(CdromIrq()) << std::hex << "command 0x" << int(c.command);
			Acknowledge();
		}
	}

	TEST_F(PS1CdRomTest, CommandEffectsOnTheRecord)
	{
		Complete(0x0D, {0x05, 0x06});
		EXPECT_EQ(cdr.file, 0x05);
		EXPECT_EQ(cdr.channel, 0x06);
		Complete(0x0B);
		EXPECT_EQ(cdr.muteFlag, 0);
		Complete(0x0C);
		EXPECT_EQ(cdr.muteFlag, 1);
		Complete(0x0E, {0xA0});
		EXPECT_EQ(Complete(0x0F).result, (std::vector<uint8_t>{0x02, 0xA0, 0x05, 0x06, 0x00, 0x00}));

		// Forward stops at 170, backward at 1.
		cdr.currentTrack = 169;
		Complete(0x04);
		Complete(0x04);
		EXPECT_EQ(cdr.currentTrack, 170);
		cdr.currentTrack = 2;
		Complete(0x05);
		Complete(0x05);
		EXPECT_EQ(cdr.currentTrack, 1);

		// Play answers with the status it had, then plays; get-status shows it.
		PS1CdRom::Reset();
		EXPECT_EQ(Complete(0x03).result, (std::vector<uint8_t>{0x00}));
		EXPECT_EQ(Complete(0x01).result, (std::vector<uint8_t>{0x82}));
		// Stop ends play and clears the motor bit.
		EXPECT_EQ(Complete(0x08).result, (std::vector<uint8_t>{0x00}));
		EXPECT_EQ(cdr.play, 0);

		// A mode with the audio bit makes the drive's disc a PS1 disc with audio.
		Complete(0x0E, {0x01});
		EXPECT_EQ(cdvd.discType, static_cast<uint8_t>(CdvdDiscType::PS1CDWithAudio));
	}

	TEST_F(PS1CdRomTest, FollowUpStepsRunOnAcknowledgeAndOnlyOnce)
	{
		struct Case
		{
			uint8_t command;
			int32_t first_delay;
			std::vector<uint8_t> first;
			std::vector<uint8_t> second; // empty: no second step
		};
		const Case cases[] = {
			{0x09, 0x40000, {0x00}, {0x02}}, // pause, then its completion
			{0x0A, 2048, {0x02}, {0x02}}, // init
			{0x1A, 2048, {0x02}, {0x00, 0x80, 0x00, 0x00, 'N', 'D', 'R', 'A'}}, // identify
			{0x15, 2048, {0x02}, {0x02}}, // seek (the first after a reset: the initial delay)
			{0x16, 2048, {0x02}, {0x02}},
			{0x1E, 2048, {0x02}, {0x02}},
			{0x1C, 2048, {0x02}, {}}, // reset: no follow-up
		};
		for (const Case& c : cases)
		{
			PS1CdRom::Reset();
			iopHwWord(IopHwReg::ISTAT) = 0;
			Issue(c.command);
			EXPECT_EQ(iopRegs.eventDelay[IopEvt_Cdrom], c.first_delay) << std::hex << int(c.command);
			RunEvent(IopEvt_Cdrom);
			EXPECT_EQ(InterruptStatus(), 3) << std::hex << int(c.command);
			EXPECT_EQ(Results(), c.first) << std::hex << int(c.command);
			EXPECT_FALSE(EventPending(IopEvt_Cdrom)) << "the follow-up waits for the acknowledge";
			Acknowledge();
			if (c.second.empty())
			{
				EXPECT_FALSE(EventPending(IopEvt_Cdrom)) << std::hex << int(c.command);
				continue;
			}
			ASSERT_TRUE(EventPending(IopEvt_Cdrom)) << std::hex << int(c.command);
			EXPECT_EQ(iopRegs.eventDelay[IopEvt_Cdrom], 2048);
			RunEvent(IopEvt_Cdrom);
			EXPECT_EQ(InterruptStatus(), 2) << std::hex << int(c.command);
			EXPECT_EQ(Results(), c.second) << std::hex << int(c.command);
			// Later acknowledges have nothing left to schedule.
			for (int i = 0; i < 3; i++)
			{
				Acknowledge();
				EXPECT_FALSE(EventPending(IopEvt_Cdrom)) << std::hex << int(c.command) << " acknowledge " << i;
			}
		}
	}

	TEST_F(PS1CdRomTest, RegisterRules)
	{
		// Register 3: 0 without an interrupt; 0xFF at index 0 and 0xE0 | status at index 1 with one.
		EXPECT_EQ(PS1CdRom::ReadRegister(3), 0);
		Issue(0x01);
		RunEvent(IopEvt_Cdrom);
		EXPECT_EQ(PS1CdRom::ReadRegister(3), 0xFF);
		// The result is read only at index 1.
		EXPECT_EQ(PS1CdRom::ReadRegister(1), 0);
		EXPECT_EQ(PS1CdRom::ReadStatus(), 0x38) << "result ready, with the fixed bits 3 and 4";
		Select(1);
		EXPECT_EQ(PS1CdRom::ReadRegister(3), 0xE3);
		EXPECT_EQ(Results(), (std::vector<uint8_t>{0x00}));
		// Selecting index 0 empties the result.
		Issue(0x01);
		RunEvent(IopEvt_Cdrom);
		Select(0);
		EXPECT_EQ(PS1CdRom::ReadStatus() & 0x20, 0);
		Acknowledge();

		// A step due while an interrupt is still pending waits 2048 cycles more.
		Issue(0x01);
		cdr.interruptStatus = 3;
		const uint64_t before = iopRegs.cycle;
		ASSERT_EQ(RunNextEvent(), static_cast<int>(IopEvt_Cdrom));
		EXPECT_EQ(iopRegs.cycle, before + 2048);
		EXPECT_TRUE(EventPending(IopEvt_Cdrom));
		EXPECT_EQ(cdr.pendingStep, 0x01);
		Acknowledge();
		RunEvent(IopEvt_Cdrom);
		EXPECT_EQ(InterruptStatus(), 3);
		Acknowledge();

		// A command while index bit 0 is set is ignored.
		PS1CdRom::Reset();
		iopRegs.pendingEvents = 0;
		Select(1);
		PS1CdRom::WriteRegister(1, 0x01);
		EXPECT_FALSE(EventPending(IopEvt_Cdrom));
		EXPECT_EQ(cdr.command, 0);

		// Index 1, register 2: 7 empties the parameters and the result, any other value is the mask.
		Select(0);
		for (int i = 0; i < 10; i++)
			PS1CdRom::WriteRegister(2, static_cast<uint8_t>(i));
		EXPECT_EQ(cdr.parameterCount, 8) << "the parameter FIFO holds eight";
		Select(1);
		PS1CdRom::WriteRegister(2, 0x18);
		EXPECT_EQ(cdr.interruptMask, 0x18);
		EXPECT_EQ(cdr.parameterCount, 8);
		PS1CdRom::WriteRegister(2, 7);
		EXPECT_EQ(cdr.parameterCount, 0);
		EXPECT_EQ(cdr.control & 3, 0);

		// Mask 0x18 keeps command completions off the interrupt line.
		iopHwWord(IopHwReg::ISTAT) = 0;
		Issue(0x01);
		RunEvent(IopEvt_Cdrom);
		EXPECT_EQ(InterruptStatus(), 3);
		EXPECT_FALSE(CdromIrq());
		Acknowledge();
		Select(1);
		PS1CdRom::WriteRegister(2, 0x1F);
		Select(0);
		Issue(0x01);
		RunEvent(IopEvt_Cdrom);
		EXPECT_TRUE(CdromIrq());
		Acknowledge();

		// An unknown command is logged and schedules nothing.
		TestLogCapture log;
		Issue(0x1F);
		EXPECT_FALSE(EventPending(IopEvt_Cdrom));
		EXPECT_TRUE(log.Contains("Unknown CD Cmd: 1f"));
	}

	TEST_F(PS1CdRomTest, SeekDelayFollowsTheDistanceOfSetLocation)
	{
		struct Case
		{
			uint8_t m, s, f;
			int32_t delay;
		};
		const Case cases[] = {
			{0x00, 0x02, 0x10, 16000}, // 160 sectors from 00:00:00
			{0x00, 0x02, 0x00, 1000}, // 10 sectors back: 1000
			{0x00, 0x04, 0x00, 15000}, // 150 sectors on
			{0x00, 0x04, 0x05, 1000}, // 5 sectors: at least 1000
			{0x00, 0x04, 0x05, 1000}, // no distance
		};
		// The delay the next seek is scheduled with; the seek then runs to its end.
		const auto seek = [this]() {
			Issue(0x15);
			const int32_t delay = iopRegs.eventDelay[IopEvt_Cdrom];
			RunEvent(IopEvt_Cdrom);
			Acknowledge();
			RunEvent(IopEvt_Cdrom);
			Acknowledge();
			return delay;
		};
		for (const Case& c : cases)
		{
			Complete(0x02, {c.m, c.s, c.f});
			EXPECT_EQ(seek(), c.delay) << std::hex << int(c.m) << ":" << int(c.s) << ":" << int(c.f);
		}

		// A seek uses it once, then the delay is 1000.
		Complete(0x02, {0x00, 0x02, 0x00});
		Complete(0x02, {0x00, 0x04, 0x00});
		EXPECT_EQ(seek(), 15000);
		EXPECT_EQ(seek(), 1000);
		EXPECT_EQ(cdr.seekLocation[1], 4);

		// All three zero brings back the seek location (00:04:00), 150 sectors from 00:02:00.
		Complete(0x02, {0x00, 0x02, 0x00});
		Complete(0x02, {0x00, 0x00, 0x00});
		EXPECT_EQ(cdr.setLocation[0], 0);
		EXPECT_EQ(cdr.setLocation[1], 4);
		EXPECT_EQ(cdr.setLocation[2], 0);
		Issue(0x06);
		EXPECT_EQ(iopRegs.eventDelay[IopEvt_Cdrom], 15000);
		// The read used it too: once paused, a seek waits 1000.
		RunEvent(IopEvt_Cdrom);
		Acknowledge();
		Issue(0x09);
		RunEvent(IopEvt_Cdrom);
		Acknowledge();
		RunEvent(IopEvt_Cdrom);
		Acknowledge();
		EXPECT_EQ(seek(), 1000);
	}

	TEST_F(PS1CdRomTest, SectorsReadThroughTheDataRegister)
	{
		StartReading(0x06, 0x00, 0x02, 0x00);
		EXPECT_EQ(iopRegs.eventDelay[IopEvt_CdromRead], static_cast<int32_t>((IOP_CLOCK_PS1 / 1757) * 2));
		EXPECT_EQ(cdr.previousAddress[1], 0x02);

		for (uint32_t lsn = 0; lsn < 3; lsn++)
		{
			ASSERT_EQ(NextSector(), 1) << lsn;
			EXPECT_TRUE(CdromIrq());
			EXPECT_EQ(Results(), (std::vector<uint8_t>{0x22})) << "reading, motor on";
			EXPECT_NE(PS1CdRom::ReadStatus() & 0x40, 0) << "data busy";
			EXPECT_TRUE(EventPending(IopEvt_CdromRead)) << "the next sector is on its way";
			Acknowledge();
			RequestData();
			EXPECT_EQ(ReadDataBytes(2048), UserData(lsn)) << lsn;
			// The header of the sector in the buffer.
			EXPECT_EQ(cdr.sectorBuffer[0], 0x00);
			EXPECT_EQ(cdr.sectorBuffer[1], 0x02);
			EXPECT_EQ(cdr.sectorBuffer[2], Bcd(lsn));
		}

		// Position: the sector under way (00:02:03 after three), as one track from 00:02:00.
		Issue(0x11);
		RunEvent(IopEvt_Cdrom);
		EXPECT_EQ(Results(), (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x00, 0x03, 0x00, 0x02, 0x03}));
		Acknowledge();
		// The buffered sector's header and sub-header.
		Issue(0x10);
		RunEvent(IopEvt_Cdrom);
		EXPECT_EQ(Results(), TestImages::Slice(SectorFromHeader(2), 0, 8));
		Acknowledge();

		// Pause stops the sector events.
		Issue(0x09);
		EXPECT_FALSE(EventPending(IopEvt_CdromRead));
		EXPECT_EQ(cdr.reading, 0);
	}

	TEST_F(PS1CdRomTest, WholeSectorReadsStopAtTheEndOfTheBuffer)
	{
		Complete(0x0E, {0x20});
		StartReading(0x1B, 0x00, 0x02, 0x05);
		ASSERT_EQ(NextSector(), 1);
		Acknowledge();
		RequestData();
		EXPECT_EQ(cdr.dataPosition, 0u);
		EXPECT_EQ(ReadDataBytes(2340), SectorFromHeader(5));
		// The buffer's last 12 bytes, then nothing more: the position stays at the end.
		ReadDataBytes(12);
		EXPECT_EQ(cdr.dataPosition, 2352u);
		EXPECT_EQ(ReadDataBytes(100), std::vector<uint8_t>(100, 0));
		EXPECT_EQ(cdr.dataPosition, 2352u);

		// A second data request before the next sector changes nothing.
		RequestData();
		EXPECT_EQ(cdr.dataPosition, 2352u);
	}

	TEST_F(PS1CdRomTest, SectorsReadByDma)
	{
		TestLogCapture log;
		iopHwWord(IopHwReg::DICR) = 1u << (16 + 3);
		IopDmaChannel& ch = iopDmaChannel(3);

		// Before any data request: nothing moves, the channel ends.
		ch.chcr = 0x11000000;
		PS1CdRom::DmaRead(0x1000, 0x00010200, 0x11000000);
		EXPECT_TRUE(log.Contains("*** DMA 3 *** NOT READY"));
		EXPECT_EQ(ch.chcr & IopDmaBits::CHCR_BUSY, 0u);
		EXPECT_NE(iopHwWord(IopHwReg::DICR) & (1u << (24 + 3)), 0u);

		StartReading(0x06, 0x00, 0x02, 0x07);
		ASSERT_EQ(NextSector(), 1);
		Acknowledge();
		RequestData();
		s_clears.clear();
		ch.chcr = 0x11000000;
		PS1CdRom::DmaRead(0x80001000, 0x00010200, 0x11000000);
		EXPECT_EQ(TestImages::Slice(std::vector<uint8_t>(iopMem, iopMem + 0x2000), 0x1000, 2048), UserData(7));
		EXPECT_EQ(cdr.dataPosition, 12u + 2048);
		EXPECT_EQ(ch.chcr & IopDmaBits::CHCR_BUSY, 0u);
		ASSERT_EQ(s_clears.size(), 1u);
		EXPECT_EQ(s_clears[0], std::make_pair(0x1000u, 512u));

		// An oversized transfer copies only what the buffer still holds.
		std::memset(iopMem + 0x4000, 0xEE, 0x1000);
		PS1CdRom::DmaRead(0x4000, 0x0001FFFF, 0x11400100);
		EXPECT_EQ(cdr.dataPosition, 2352u);
		EXPECT_EQ(iopMem[0x4000], SectorFromHeader(7)[2060]);
		EXPECT_EQ(iopMem[0x4000 + 292 - 1], cdr.sectorBuffer[2351]);
		EXPECT_EQ(iopMem[0x4000 + 292], 0xEE) << "nothing past the sector buffer";
		// At the end nothing more is copied.
		PS1CdRom::DmaRead(0x5000, 0x00010010, 0x11000000);
		EXPECT_EQ(iopMem[0x5000], 0);

		// A transfer that would run past the end of IOP RAM stops there.
		const uint32_t ram = SysMemory::GetIOPRAMSize();
		cdr.dataPosition = 0;
		PS1CdRom::DmaRead(ram - 16, 0x00010100, 0x11000000);
		EXPECT_EQ(cdr.dataPosition, 16u);
		EXPECT_EQ(std::memcmp(iopMem + ram - 16, cdr.sectorBuffer, 16), 0);

		// Another control word only ends the channel.
		const uint32_t position = cdr.dataPosition;
		ch.chcr = 0x01000000;
		PS1CdRom::DmaRead(0x6000, 0x00010010, 0x01000000);
		EXPECT_EQ(cdr.dataPosition, position);
		EXPECT_EQ(ch.chcr & IopDmaBits::CHCR_BUSY, 0u);
	}

	TEST_F(PS1CdRomTest, AutoPauseStopsAtTheEndOfAFile)
	{
		for (const uint8_t mode : {0x00, 0x02})
		{
			SCOPED_TRACE(mode);
			PS1CdRom::Reset();
			iopRegs.pendingEvents = 0;
			Complete(0x0E, {mode});
			StartReading(0x06, 0x00, 0x02, Bcd(EOF_SECTOR - 1));
			ASSERT_EQ(NextSector(), 1);
			Acknowledge();
			TestLogCapture log;
			ASSERT_EQ(NextSector(), 1);
			EXPECT_EQ(cdr.sectorBuffer[6] & 0x80, 0x80);
			EXPECT_TRUE(CdromIrq()) << "the data interrupt is raised either way";
			if (mode == 0)
			{
				EXPECT_TRUE(EventPending(IopEvt_CdromRead));
				EXPECT_FALSE(log.Contains("CD AutoPausing Read"));
				Acknowledge();
				continue;
			}
			EXPECT_TRUE(log.Contains("CD AutoPausing Read"));
			EXPECT_FALSE(EventPending(IopEvt_CdromRead));
			EXPECT_FALSE(EventPending(IopEvt_Cdrom));
			// The pause runs on the acknowledge, then its completion.
			Acknowledge();
			ASSERT_TRUE(EventPending(IopEvt_Cdrom));
			RunEvent(IopEvt_Cdrom);
			EXPECT_EQ(InterruptStatus(), 3);
			Acknowledge();
			RunEvent(IopEvt_Cdrom);
			EXPECT_EQ(InterruptStatus(), 2);
			EXPECT_EQ(Results(), (std::vector<uint8_t>{0x02}));
			Acknowledge();
		}
	}

	TEST_F(PS1CdRomTest, SectorRateFollowsTheDriveSpeedAndDoubleSpeed)
	{
		// The rate a read's sector events come at, from a reset drive.
		struct Case
		{
			const char* what;
			int32_t read_rate; // given to SetSectorReadRate unless negative
			uint8_t drive_speed;
			int mode; // set by the mode command unless negative
			int32_t delay;
		};
		const Case cases[] = {
			{"after a reset", -1, 1, -1, static_cast<int32_t>((IOP_CLOCK_PS1 / 1757) * 2)},
			{"read rate 4", 4, 1, -1, static_cast<int32_t>(IOP_CLOCK_PS1 / 300)},
			{"read rate 0 counts as 1", 0, 1, -1, static_cast<int32_t>(IOP_CLOCK_PS1 / 75)},
			{"double speed halves the drive's rate", -1, 2, 0x80, static_cast<int32_t>(IOP_CLOCK_PS1 / 300)},
			{"single speed keeps it", -1, 2, 0x00, static_cast<int32_t>(IOP_CLOCK_PS1 / 150)},
			// A drive record without a speed does not stop the mode command.
			{"drive without a speed", -1, 0, 0x00, static_cast<int32_t>(IOP_CLOCK_PS1 / 75)},
		};
		for (const Case& c : cases)
		{
			iopRegs.pendingEvents = 0;
			iopHwWord(IopHwReg::ISTAT) = 0;
			cdvd.speed = 1;
			PS1CdRom::Reset();
			if (c.read_rate >= 0)
				PS1CdRom::SetSectorReadRate(c.read_rate);
			cdvd.speed = c.drive_speed;
			if (c.mode >= 0)
				Complete(0x0E, {static_cast<uint8_t>(c.mode)});
			StartReading(0x06, 0x00, 0x02, 0x00);
			EXPECT_EQ(iopRegs.eventDelay[IopEvt_CdromRead], c.delay) << c.what;
		}
	}

	TEST_F(PS1CdRomTest, AStateSavedMidReadResumes)
	{
		StartReading(0x06, 0x00, 0x02, 0x05);
		ASSERT_EQ(NextSector(), 1);
		Acknowledge();
		RequestData();
		ReadDataBytes(100);

		std::vector<uint8_t> buffer;
		SaveStateBase saving = SaveStateBase::ForSaving(buffer);
		ASSERT_TRUE(PS1CdRom::Freeze(saving));
		const IopRegisters saved_regs = iopRegs;

		// What follows the save: the rest of this sector and the next two.
		auto play_on = [this] {
			std::vector<uint8_t> seen = ReadDataBytes(2048 - 100);
			for (int i = 0; i < 2; i++)
			{
				EXPECT_EQ(NextSector(), 1);
				Acknowledge();
				RequestData();
				const std::vector<uint8_t> data = ReadDataBytes(2048);
				seen.insert(seen.end(), data.begin(), data.end());
			}
			return seen;
		};
		const std::vector<uint8_t> first = play_on();
		EXPECT_EQ(TestImages::Slice(first, 2048 - 100, 2048), UserData(6));

		// A fresh reader and a controller that moved on: the state brings the read back.
		cdvdCloseSource();
		ASSERT_TRUE(cdvdOpenSource(nullptr));
		PS1CdRom::Reset();
		iopRegs = saved_regs;
		SaveStateBase loading = SaveStateBase::ForLoading(buffer);
		ASSERT_TRUE(PS1CdRom::Freeze(loading));
		EXPECT_EQ(play_on(), first);
	}

	TEST_F(PS1CdRomTest, StatesWithPositionsOutsideTheirBuffersAreRefused)
	{
		struct Case
		{
			const char* what;
			void (*corrupt)(Cd1ControllerState& s);
		};
		const Case cases[] = {
			{"data position", [](Cd1ControllerState& s) { s.dataPosition = 2353; }},
			{"parameter count", [](Cd1ControllerState& s) { s.parameterCount = 9; }},
			{"parameter position", [](Cd1ControllerState& s) { s.parameterPosition = 200; }},
			{"result count", [](Cd1ControllerState& s) { s.resultCount = 9; }},
			{"result position", [](Cd1ControllerState& s) { s.resultPosition = 0xFF; }},
		};
		for (const Case& c : cases)
		{
			PS1CdRom::Reset();
			Cd1ControllerState bad = cdr;
			c.corrupt(bad);
			cdr = bad;
			std::vector<uint8_t> buffer;
			SaveStateBase saving = SaveStateBase::ForSaving(buffer);
			ASSERT_TRUE(PS1CdRom::Freeze(saving));

			PS1CdRom::Reset();
			cdr.mode = 0x42;
			const Cd1ControllerState before = cdr;
			TestLogCapture log;
			SaveStateBase loading = SaveStateBase::ForLoading(buffer);
			EXPECT_FALSE(PS1CdRom::Freeze(loading)) << c.what;
			EXPECT_TRUE(loading.HasError()) << c.what;
			EXPECT_EQ(std::memcmp(&before, &cdr, sizeof(cdr)), 0) << c.what << ": nothing changed";
			EXPECT_TRUE(log.Contains("PS1 CD-ROM's record is out of range")) << c.what;
		}

		// The end of the buffer itself is a position.
		PS1CdRom::Reset();
		cdr.dataPosition = 2352;
		cdr.resultCount = 8;
		cdr.resultPosition = 8;
		std::vector<uint8_t> buffer;
		SaveStateBase saving = SaveStateBase::ForSaving(buffer);
		ASSERT_TRUE(PS1CdRom::Freeze(saving));
		PS1CdRom::Reset();
		SaveStateBase loading = SaveStateBase::ForLoading(buffer);
		EXPECT_TRUE(PS1CdRom::Freeze(loading));
		EXPECT_EQ(cdr.dataPosition, 2352u);
	}

	TEST_F(PS1CdRomTableTest, TheSetLocationAdvancesFrameBySecondByMinute)
	{
		// 00:59:74 is sector 4349; the one after is 01:00:00.
		StartReading(0x06, 0x00, 0x59, 0x74);
		ASSERT_EQ(NextSector(), 1);
		const std::vector<TestDisc::Read>& reads = TestDisc::State().reads;
		ASSERT_GE(reads.size(), 1u);
		EXPECT_EQ(reads.back().lsn, 4349u);
		EXPECT_EQ(reads.back().mode, 1);
		EXPECT_EQ(cdr.setLocation[0], 1);
		EXPECT_EQ(cdr.setLocation[1], 0);
		EXPECT_EQ(cdr.setLocation[2], 0);
		Acknowledge();
		ASSERT_EQ(NextSector(), 1);
		EXPECT_EQ(reads.back().lsn, 4350u);
		Acknowledge();

		// The position step: seconds minus two without a borrow from the minute.
		Issue(0x11);
		RunEvent(IopEvt_Cdrom);
		EXPECT_EQ(Results(), (std::vector<uint8_t>{0x01, 0x01, 0x01, 0xFE, 0x01, 0x01, 0x00, 0x01}));
		Acknowledge();
	}

	TEST_F(PS1CdRomTableTest, TheFirstReadAtTwoSecondsAsksForSectorZero)
	{
		StartReading(0x06, 0x00, 0x02, 0x00);
		ASSERT_EQ(NextSector(), 1);
		ASSERT_FALSE(TestDisc::State().reads.empty());
		EXPECT_EQ(TestDisc::State().reads.front().lsn, 0u);
		EXPECT_EQ(TestDisc::State().reads.front().mode, 1);
	}

	TEST_F(PS1CdRomTableTest, AFailedSectorGivesADiskErrorAndIsReadAgain)
	{
		TestDisc::State().failing = {2};
		StartReading(0x06, 0x00, 0x02, 0x02);
		TestLogCapture log;
		EXPECT_EQ(NextSector(), 5);
		EXPECT_TRUE(log.Contains("CD err"));
		EXPECT_FALSE(CdromIrq()) << "the error path raises no interrupt";
		const std::vector<uint8_t> result = Results();
		ASSERT_EQ(result.size(), 1u);
		EXPECT_EQ(result[0] & 1, 1);
		EXPECT_EQ(cdr.setLocation[2], 2) << "the same sector again";
		EXPECT_TRUE(EventPending(IopEvt_CdromRead));

		TestDisc::State().failing.clear();
		Acknowledge();
		EXPECT_EQ(NextSector(), 1);
		EXPECT_EQ(TestDisc::State().reads.back().lsn, 2u) << "the failed sector came on the retry";
		Acknowledge();
		RequestData();
		EXPECT_EQ(ReadDataBytes(4), std::vector<uint8_t>(4, 0x5A));
	}

	TEST_F(PS1CdRomTableTest, TrackQueriesFollowTheDisc)
	{
		TestDisc::State().tracks = {{0, CDVD_TRACK_MODE1}, {4500 - 150, CDVD_TRACK_AUDIO}};
		EXPECT_EQ(Complete(0x13).result, (std::vector<uint8_t>{0x02, 0x01, 0x02}));
		const Completion second = Complete(0x14, {0x02});
		EXPECT_EQ(second.irq, 3);
		EXPECT_EQ(second.result, (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x01})) << "01:00:00";
		// A track the disc lacks: the error bit and a disk error.
		const Completion missing = Complete(0x14, {0x09});
		EXPECT_EQ(missing.irq, 5);
		ASSERT_FALSE(missing.result.empty());
		EXPECT_EQ(missing.result[0], 0x03);
	}
} // namespace PS1CdRomTests

// The CD/DVD drive without a VM: a genisoimage disc served by the test table, the IOP's event record
// run by hand, the registers written and read as the IOP does.

#include "core/CDVD/Cdvd.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/CDVD/CdvdNvram.h"
#include "core/Config.h"
#include "core/IOP/IopDma.h"
#include "core/IOP/IopHw.h"
#include "core/IOP/R3000A.h"
#include "core/SaveStateBase.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/core/CDVD/TestDiscImages.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

namespace CdvdDriveTests
{
	// Base address of the drive's registers. The tests add 0x04 to 0x08 for N-commands, their
	// errors and the interrupt, 0x0C to 0x0F for position and disc type, and 0x16 to 0x18 for
	// S-commands.
	constexpr uint32_t REG = 0x1F402000;
	// 2024-02-28 20:00:00 UTC.
	constexpr int64_t FIXED_NOW = 1709150400;

	// Queues N-command parameters in order; they wait in the drive until a command is written.
	void WriteParams(std::initializer_list<uint8_t> bytes)
	{
		for (const uint8_t b : bytes)
			cdvdWriteRegister(REG + 0x05, b);
	}

	// The parameters have to go first: writing the command register starts the command with
	// whatever is queued at that moment.
	void Issue(uint8_t command, std::initializer_list<uint8_t> params = {})
	{
		WriteParams(params);
		cdvdWriteRegister(REG + 0x04, command);
	}

	// Little-endian sector, count; retries, spindle, format.
	std::vector<uint8_t> ReadParams(uint32_t sector, uint32_t count, uint8_t spindle = 0, uint8_t format = 0)
	{
		// Eleven bytes: the sector at 0, the count at 4, retries at 8 (left 0), spindle at 9 and
		// format at 10. The copies take the host's byte order, so they rely on a little-endian
		// host.
		std::vector<uint8_t> p(11, 0);
		std::memcpy(p.data(), &sector, 4);
		std::memcpy(p.data() + 4, &count, 4);
		p[9] = spindle;
		p[10] = format;
		return p;
	}

	// Does the same as Issue for parameters held in a vector, which cannot be turned into an
	// initializer list. The command table also uses it for commands that are not reads.
	void IssueRead(uint8_t command, const std::vector<uint8_t>& params)
	{
		for (const uint8_t b : params)
			cdvdWriteRegister(REG + 0x05, b);
		cdvdWriteRegister(REG + 0x04, command);
	}

	// Writes to 0x17 queue parameters, while reads of the same address give the status, where 0x40
	// means that no answer bytes are left. Reading until that bit appears makes the length of the
	// answer part of what a test compares.
	std::vector<uint8_t> SCommand(uint8_t command, std::initializer_list<uint8_t> params = {})
	{
		for (const uint8_t b : params)
			cdvdWriteRegister(REG + 0x17, b);
		cdvdWriteRegister(REG + 0x16, command);
		std::vector<uint8_t> answer;
		while (!(cdvdReadRegister(REG + 0x17) & 0x40))
			answer.push_back(cdvdReadRegister(REG + 0x18));
		return answer;
	}

	bool Pending(uint32_t id)
	{
		return (iopRegs.pendingEvents & (1u << id)) != 0;
	}

	// Runs the drive's next due event (in the order the IOP's event test visits them on a tie);
	// false when none is pending.
	bool RunNextDriveEvent()
	{
		int best = -1;
		uint64_t due = UINT64_MAX;
		// The order of this list settles ties: the comparison below is strict, so of two events
		// due at the same cycle the one listed first runs.
		for (const uint32_t id : {IopEvt_CdvdSectorReady, IopEvt_CdvdRead, IopEvt_Cdvd})
		{
			if (!Pending(id))
				continue;
			// An event is due at its start cycle plus its delay; one started at cycle 1000 with a
			// delay of 6144 is due at 7144.
			const uint64_t at = iopRegs.eventStart[id] + static_cast<int64_t>(iopRegs.eventDelay[id]);
			if (at < due)
			{
				due = at;
				best = static_cast<int>(id);
			}
		}
		if (best < 0)
			return false;
		// The clock moves first, so that the handler sees the cycle its event was due at. The
		// pending bit is cleared before the call because a handler may schedule the same event
		// again; clearing it afterwards would lose that.
		iopRegs.cycle = due;
		iopRegs.pendingEvents &= ~(1u << best);
		switch (best)
		{
			case IopEvt_Cdvd: cdvdActionEvent(); break;
			case IopEvt_CdvdRead: cdvdReadEvent(); break;
			default: cdvdSectorReadyEvent(); break;
		}
		return true;
	}

	// Runs the drive's events until event `id` has run; the cycle it ran at.
	uint64_t RunUntil(uint32_t id)
	{
		// Events due earlier run on the way. The limit turns an event that keeps being rescheduled
		// into a failed test instead of an endless loop. If the event is not pending at all, the
		// current cycle comes back at once.
		for (int i = 0; i < 1000 && Pending(id); i++)
			RunNextDriveEvent();
		EXPECT_FALSE(Pending(id));
		return iopRegs.cycle;
	}

	bool IrqRaised()
	{
		// Bit 2 of the IOP's interrupt status is the drive's line.
		return (iopHwWord(IopHwReg::ISTAT) & 0x4) != 0;
	}

	void ClearIrq()
	{
		// Two places need clearing: the IOP's status word and the drive's own flags. With only the
		// first cleared, the drive would treat its last interrupt as unacknowledged and raise no
		// further one.
		iopHwWord(IopHwReg::ISTAT) = 0;
		cdvdWriteRegister(REG + 0x08, 0xFF);
	}

	class CdvdDriveTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_fast = EmuConfig.Speedhacks.fastCDVD;
			m_saved_manual = EmuConfig.ManuallySetRealTimeClock;
			// Both settings change what is tested: fast reading shortens the delays compared here
			// to the cycle, and the manual clock replaces the host clock. Tests that need them
			// switch them on themselves.
			EmuConfig.Speedhacks.fastCDVD = false;
			EmuConfig.ManuallySetRealTimeClock = false;
			// Starts at cycle 0 with no event pending, so no event of an earlier test can run.
			std::memset(&iopRegs, 0, sizeof(iopRegs));
			iopRegs.nextEventCycle = 4;
			iopClockHz = IOP_CLOCK_PS2;
			iopHwWord(IopHwReg::ISTAT) = 0;
			iopDmaChannel(3) = {};
			cdvdHooks = {};
			// A fixed host time gives the clock tests the same result on every run.
			cdvdSetHostClock([]() -> int64_t { return FIXED_NOW; });
			TestHost::Reset();

			TestDisc::Disc disc;
			disc.sectors = TestImages::Iso();
			// Blank sectors after the image's, for long seeks.
			disc.sector_count = 20000;
			TestDisc::Insert(std::move(disc));
			// The order matters: the disc must be in place before the source is opened, and the
			// reset comes after both, so that the tray ticks below start from a fresh state with
			// this disc.
			ASSERT_TRUE(cdvdOpenSource(nullptr));
			cdvdResetState();
			// Detecting, seeking, ready: the tray settles in five seconds.
			for (int i = 0; i < 5; i++)
				cdvdTrayTick();
			ASSERT_EQ(cdvd.ncmdStatus, 0x4C);
			ASSERT_EQ(cdvd.spinning, 1);
			// Drops anything raised while the tray settled; an interrupt seen later belongs to the
			// test's own commands.
			ClearIrq();
		}

		void TearDown() override
		{
			// The table tests call this by hand after each row and the framework calls it once
			// more at the end, so running it twice in a row must do no harm.
			TestDisc::Eject();
			cdvdHooks = {};
			cdvdSetHostClock(nullptr);
			EmuConfig.Speedhacks.fastCDVD = m_saved_fast;
			EmuConfig.ManuallySetRealTimeClock = m_saved_manual;
			iopRegs.pendingEvents = 0;
		}

		bool m_saved_fast = false;
		bool m_saved_manual = false;
	};

	TEST_F(CdvdDriveTest, PositionRegistersGiveTheSectorAsBcdMinutesSecondsAndFrames)
	{
		struct Case
		{
			uint32_t sector;
			uint8_t minutes, seconds, frames;
		};
		// The seconds count the two seconds of lead-in.
		for (const Case& c : {Case{0, 0x00, 0x02, 0x00}, Case{4499, 0x00, 0x61, 0x74}, Case{4500, 0x01, 0x02, 0x00},
				 Case{123456, 0x27, 0x28, 0x06}, Case{74, 0x00, 0x02, 0x74}})
		{
			// Sets the position directly, without a seek. Sector 123456 is 27 minutes, 26 seconds
			// and 6 frames, read as 27:28:06. The two extra seconds do not carry into the minutes:
			// 4499 is 00:59:74 and reads as 00:61:74.
			cdvd.currentSector = c.sector;
			EXPECT_EQ(cdvdReadRegister(REG + 0x0C), c.minutes) << c.sector;
			EXPECT_EQ(cdvdReadRegister(REG + 0x0D), c.seconds) << c.sector;
			EXPECT_EQ(cdvdReadRegister(REG + 0x0E), c.frames) << c.sector;
		}
	}

	TEST_F(CdvdDriveTest, DiscTypeRegisterFollowsTheTray)
	{
		const uint8_t type = cdvd.discType;
		EXPECT_EQ(type, static_cast<uint8_t>(CdvdDiscType::PS2CD));
		struct Case
		{
			uint32_t tray;
			uint8_t reg;
		};
		for (const Case& c : {Case{0, type}, Case{1, 0x01}, Case{2, 0x02}, Case{3, 0}, Case{4, 0}})
		{
			// The disc's type shows only in tray state 0. States 1 and 2 answer with their
			// detecting codes and later ones with 0.
			cdvd.trayState = c.tray;
			EXPECT_EQ(cdvdReadRegister(REG + 0x0F), c.reg) << c.tray;
		}
		// State 2 gives 0x02 only with a disc present; without one it answers as state 1 does.
		cdvd.trayState = 2;
		cdvd.discType = 0;
		EXPECT_EQ(cdvdReadRegister(REG + 0x0F), 0x01);
	}

	TEST_F(CdvdDriveTest, ErrorRegisterIsReadOnceAndUnknownRegistersReadFF)
	{
		TestLogCapture log;
		// An invalid command is the quickest way to leave an error code. The first read returns it
		// and clears it, so the second gives 0.
		Issue(0x10);
		EXPECT_EQ(cdvdReadRegister(REG + 0x06), 0x10);
		EXPECT_EQ(cdvdReadRegister(REG + 0x06), 0x00);
		EXPECT_EQ(cdvdReadRegister(REG + 0x20), 0xFF);
		EXPECT_TRUE(log.Contains("IOP Unknown 8bit read from addr 0x1f402020"));
	}

	TEST_F(CdvdDriveTest, NCommandErrorsAndParameterLengths)
	{
		struct Case
		{
			const char* name;
			// A plain function pointer is enough, since the drive state it changes is global.
			void (*setup)();
			uint8_t command;
			std::vector<uint8_t> params;
			uint8_t error; // 0: accepted
			const char* message;
		};
		// A null message means that no log text is checked. The rows without a disc show that it
		// matters by command: a seek fails with 0x12 while command 0 is accepted. Commands 0x0A
		// and 0x0D have no fixed length, so any number of parameters passes.
		const std::vector<Case> cases = {
			{"drive busy", [] { cdvd.ncmdStatus = 0x8C; }, 0x00, {}, 0x13, "CDVD: Error drive not ready on command issue"},
			{"no disc", [] { cdvd.discType = 0; }, 0x05, {0, 0, 0, 0}, 0x12, nullptr},
			{"tray open", [] { cdvd.driveStatus |= 0x01; }, 0x05, {0, 0, 0, 0}, 0x11, nullptr},
			{"no disc, command 0", [] { cdvd.discType = 0; }, 0x00, {}, 0, nullptr},
			{"invalid command", [] {}, 0x10, {}, 0x10, "CDVD: Error invalid NCMD"},
			{"seek with three bytes", [] {}, 0x05, {1, 2, 3}, 0x22,
				"CDVD: Error in command parameter length, expecting 4 got 3"},
			{"read with twelve bytes", [] {}, 0x06, std::vector<uint8_t>(12, 0), 0x22,
				"CDVD: Error in command parameter length, expecting 11 got 12"},
			{"command 0x0A takes any length", [] {}, 0x0A, {1, 2, 3, 4, 5}, 0, "NCMD Unknown a"},
			{"command 0x0D takes two", [] {}, 0x0D, {1, 2}, 0, "NCMD Unknown d"},
			{"DVD read on a CD", [] {}, 0x08, ReadParams(16, 1), 0x14, "CDVD: DVD Read when CD Error"},
		};
		for (const Case& c : cases)
		{
			// Each row needs a freshly settled drive, because the setups leave it busy, open or
			// without a disc.
			SetUp();
			TestLogCapture log;
			c.setup();
			IssueRead(c.command, c.params);
			// The parameter buffer is emptied whether the command was accepted or refused;
			// otherwise leftovers would count towards the length of the next command.
			EXPECT_EQ(cdvd.ncmdParamCount, 0) << c.name;
			EXPECT_EQ(cdvd.ncmdParamPos, 0) << c.name;
			EXPECT_TRUE(IrqRaised()) << c.name;
			EXPECT_EQ(cdvdReadRegister(REG + 0x06), c.error) << c.name;
			// Bit 0 of the status stays set after an error, even though the read above has already
			// cleared the error register.
			EXPECT_EQ((cdvd.ncmdStatus & 1) != 0, c.error != 0) << c.name;
			if (c.message)
			{
				EXPECT_TRUE(log.Contains(c.message)) << c.name << "\n" << log.Text();
			}
			TearDown();
		}
	}

	TEST_F(CdvdDriveTest, SecondCompletionBeforeTheAcknowledgementRaisesNothing)
	{
		TestLogCapture log;
		// Command 0 completes at once, so no event has to run before the interrupt appears.
		Issue(0x00);
		EXPECT_TRUE(IrqRaised());
		// Clears only the IOP's side. The drive's flag in register 0x08 is still set, which makes
		// the second completion raise nothing and log the message instead.
		iopHwWord(IopHwReg::ISTAT) = 0;
		Issue(0x00);
		EXPECT_FALSE(IrqRaised());
		EXPECT_TRUE(log.Contains("CDVD trying to double issue IRQ 1"));
		EXPECT_EQ(cdvdReadRegister(REG + 0x08), 0x01);
		// Acknowledging the flag lets the third completion through.
		cdvdWriteRegister(REG + 0x08, 0x01);
		Issue(0x00);
		EXPECT_TRUE(IrqRaised());
	}

	TEST_F(CdvdDriveTest, ReadsThatCannotStartCompleteWithTheirErrorOneRotationLater)
	{
		struct Case
		{
			uint32_t sector;
			uint32_t count;
			uint8_t error;
			const char* message;
		};
		// Sectors count from 0, so 19999 is the last one that can be read and 20000 itself is
		// already past the end.
		const uint32_t end = 20000;
		ASSERT_EQ(cdvd.maxSector, end);
		for (const Case& c : {Case{16, 0, 0x21, "Bad Sector Count Error"}, Case{end, 1, 0x30, "Error reading past end of disc"},
				 Case{end + 100, 4, 0x30, "Error reading past end of disc"}})
		{
			SetUp();
			TestLogCapture log;
			IssueRead(0x06, ReadParams(c.sector, c.count));
			EXPECT_TRUE(log.Contains(c.message)) << c.sector;
			// The error is known at once but is reported only on completion: until the event runs
			// the drive stays busy (0x8C), with no interrupt and no read scheduled.
			EXPECT_FALSE(IrqRaised());
			EXPECT_EQ(cdvd.ncmdStatus, 0x8C);
			EXPECT_FALSE(Pending(IopEvt_CdvdRead));
			ASSERT_TRUE(Pending(IopEvt_Cdvd));
			// One rotation of a CD at 24x under CLV, the head at the sector asked for.
			const float factor = (static_cast<float>(c.sector) / 360000.0f) * -0.6f + 1.0f + 0.4f;
			// For sector 16 the factor is about 1.4 and the speed about 7167 rpm, or 8.37 ms a
			// turn. At 36864 cycles a millisecond that makes roughly 308,600 cycles. The result is
			// cut to an integer and compared exactly, so the float steps have to stay in the order
			// the drive uses.
			const float rpm = 10.3f * 497.0f * factor;
			EXPECT_EQ(iopRegs.eventDelay[IopEvt_Cdvd], static_cast<int32_t>(36864.0f * (1000.0f / (rpm / 60.0f))));
			RunUntil(IopEvt_Cdvd);
			EXPECT_TRUE(IrqRaised());
			// The settled status 0x4C with the error bit added.
			EXPECT_EQ(cdvd.ncmdStatus, 0x4D);
			EXPECT_EQ(cdvdReadRegister(REG + 0x06), c.error);
			TearDown();
		}
	}

	TEST_F(CdvdDriveTest, FirstSectorDelayFollowsTheSeekAndFastCdvdHalvesOnlyItsRange)
	{
		struct Case
		{
			bool fast;
			uint32_t target;
			// In time, 1105920 cycles are 30 ms and 3686400 are 100 ms at 36864 cycles a
			// millisecond. Fast reading halves the short seek to 552960 and the read from the
			// buffer to 3072, but leaves the long seek alone.
			int32_t delay;
		};
		// From sector 0: a short seek, a long seek (4,371 sectors and more), the head already there with
		// a sector read ahead ((2048 / 4) x 12 cycles).
		for (const Case& c : {Case{false, 100, 1105920}, Case{true, 100, 552960}, Case{false, 4371, 3686400},
				 Case{true, 4371, 3686400}, Case{false, 0, 6144}, Case{true, 0, 3072}})
		{
			SetUp();
			EmuConfig.Speedhacks.fastCDVD = c.fast;
			if (c.target == 0)
			{
				// A seek to 0 puts the head there and starts the read-ahead; one sector is buffered.
				Issue(0x05, {0, 0, 0, 0});
				// Finishing the seek is what schedules the read-ahead, so the sector event can be
				// pending only after this.
				RunUntil(IopEvt_Cdvd);
				ASSERT_TRUE(Pending(IopEvt_CdvdSectorReady));
				ASSERT_TRUE(RunNextDriveEvent());
				ASSERT_EQ(cdvd.sectorsBuffered, 1);
				// The seek raised an interrupt of its own; it is acknowledged before the read is
				// issued.
				ClearIrq();
			}
			IssueRead(0x06, ReadParams(c.target, 1));
			ASSERT_TRUE(Pending(IopEvt_CdvdRead));
			EXPECT_EQ(iopRegs.eventDelay[IopEvt_CdvdRead], c.delay) << c.fast << " " << c.target;
			TearDown();
		}
	}

	TEST_F(CdvdDriveTest, AReadWithoutDmaWaitsForTheChannel)
	{
		IssueRead(0x06, ReadParams(100, 2));
		// SetUp cleared DMA channel 3, so nothing can take the sector when the read event runs.
		// The drive keeps its position at sector 100 and raises no interrupt.
		RunUntil(IopEvt_CdvdRead);
		EXPECT_EQ(cdvd.waitingForDma, 1);
		EXPECT_EQ(cdvd.driveStatus, 0x0A);
		EXPECT_EQ(cdvd.currentSector, 100u);
		EXPECT_FALSE(IrqRaised());
		// The disc was still asked for the sector: the data is fetched before the drive waits.
		EXPECT_EQ(TestDisc::State().reads.back().lsn, 100u);
		EXPECT_EQ(TestDisc::State().reads.back().mode, 3);
	}

	TEST_F(CdvdDriveTest, DiscChangeRunsTheTraySequenceSecondBySecond)
	{
		// At 60 Hz, 60 vertical syncs make one second of the tray sequence.
		cdvdHooks.get_vertical_frequency = [] { return 60.0; };
		TestLogCapture log;
		cdvdRequestDiscChange();
		struct Step
		{
			int second;
			uint32_t tray;
			uint8_t drive;
			uint8_t ncmd;
			const char* message;
		};
		// The seconds count from the request, not from the previous step.
		const Step steps[] = {
			{1, 3, 0x01, 0x0C, "Simulating ejected media"},
			{4, 1, 0x00, 0x8C, "Detecting media"},
			{7, 2, 0x12, 0x8C, "Seeking new disc"},
			{9, 0, 0x0A, 0x4C, "Media ready to use"},
		};
		int second = 0;
		for (const Step& step : steps)
		{
			// Goes on from the previous step's second. The message must still be absent at the
			// start of each second, so every change is pinned to the one second in which it is
			// due.
			for (; second < step.second; second++)
			{
				EXPECT_FALSE(log.Contains(step.message)) << second;
				for (int v = 0; v < 60; v++)
					cdvdVsyncTick();
			}
			EXPECT_EQ(cdvd.trayState, step.tray) << step.second;
			EXPECT_EQ(cdvd.driveStatus, step.drive) << step.second;
			EXPECT_EQ(cdvd.ncmdStatus, step.ncmd) << step.second;
			EXPECT_TRUE(log.Contains(step.message)) << step.second;
			if (step.second == 1)
			{
				// The ejection sets flag 0x08 in the interrupt register.
				EXPECT_EQ(cdvdReadRegister(REG + 0x08), 0x08);
			}
		}
	}

	TEST_F(CdvdDriveTest, SCommandAnswers)
	{
		VMHooks::Table vm;
		vm.get_disc_serial = [] { return std::string("SLUS-20001"); };
		VMHooks::Install(vm);
		cdvd.driveStatus = 0x0A;
		struct Case
		{
			uint8_t command;
			std::vector<uint8_t> params;
			std::vector<uint8_t> answer;
		};
		// The rows run in order on one drive, so the clock read at the end returns what the row
		// before it set. Two bytes come back changed: the fourth, 0xFF, reads as 0, and month 0x82
		// loses its top bit and reads as 0x02.
		const std::vector<Case> cases = {
			{0x14, {}, {0}},
			{0x15, {}, {0x05}},
			{0x1A, {}, {0x01}},
			{0x1E, {}, {0x00, 0x14, 0x00, 0x00, 0x00}},
			{0x20, {}, {0x00, 0x01, 0x00}},
			{0x22, {}, std::vector<uint8_t>(10, 0)},
			{0x32, {}, {0, 0}},
			{0x03, {0x30}, {0x0A, 0x00}},
			{0x03, {0xEF}, {0x00, 0x0F, 0x05}},
			{0x03, {0xFD}, {0x00, 0x04, 0x12, 0x10, 0x01, 0x30}},
			{0x03, {0x77}, {0x81}},
			{0x5A, {}, {0x80}},
			{0x06, {1}, {0x80}}, // the tray is closed already
			{0x27, {}, {0, 'S', 'L', 'U', 'S', '-', '2', '0', '0', '1', 0, 0, 0}},
			{0x09, {0x56, 0x34, 0x12, 0xFF, 0x29, 0x82, 0x24}, {0}},
			{0x08, {}, {0, 0x56, 0x34, 0x12, 0, 0x29, 0x02, 0x24}},
		};
		for (const Case& c : cases)
		{
			std::vector<uint8_t> params_copy = c.params;
			// The parameters are queued here because SCommand takes only an initializer list; it
			// then sends the command with what is already waiting.
			for (const uint8_t b : params_copy)
				cdvdWriteRegister(REG + 0x17, b);
			EXPECT_EQ(SCommand(c.command), c.answer) << std::hex << int(c.command);
			EXPECT_EQ(cdvdReadRegister(REG + 0x16), c.command);
			// Past the answer's end: 0, and the buffer counts as empty.
			EXPECT_EQ(cdvdReadRegister(REG + 0x18), 0);
			EXPECT_EQ(cdvdReadRegister(REG + 0x17) & 0x40, 0x40);
		}
		// The fixture clears the drive's hooks but not this table, so the test removes it itself.
		VMHooks::Clear();
	}

	TEST_F(CdvdDriveTest, SCommandParameterOverflowAndShortClockParameters)
	{
		TestLogCapture log;
		// Sixteen parameters fill the buffer without a message. The seventeenth is not dropped: it
		// is logged and becomes the first entry of a buffer started afresh.
		for (uint8_t i = 0; i < 16; i++)
			cdvdWriteRegister(REG + 0x17, static_cast<uint8_t>(0x10 + i));
		EXPECT_FALSE(log.Contains("CDVD: SCMD Overflow"));
		cdvdWriteRegister(REG + 0x17, 0x42);
		EXPECT_TRUE(log.Contains("CDVD: SCMD Overflow"));
		EXPECT_EQ(cdvd.scmdParams[0], 0x42);
		EXPECT_EQ(cdvd.scmdParamCount, 1);
		EXPECT_EQ(cdvd.scmdParamPos, 1);

		// Three bytes before the clock command: the other four come from the end of the buffer.
		cdvdWriteRegister(REG + 0x16, 0x14);
		for (const uint8_t b : {0x12, 0x07, 0x25})
			cdvdWriteRegister(REG + 0x17, b);
		// The command takes the seven bytes that end at the last one written. With only three
		// written that means entries 12 to 15 and then 0 to 2. Entries 12, 13 and 14 give seconds,
		// minutes and hours, 15 is the byte the clock ignores, and day, month and year come from
		// the three.
		for (uint32_t i = 12; i < 16; i++)
			cdvd.scmdParams[i] = static_cast<uint8_t>(0x50 + i - 12); // seconds 50, minutes 51, hours 52 % 24
		EXPECT_EQ(SCommand(0x09), std::vector<uint8_t>{0});
		EXPECT_EQ(cdvd.rtc[CdvdRtc::Second], 50);
		EXPECT_EQ(cdvd.rtc[CdvdRtc::Minute], 51);
		// The digits 52 pass for BCD but not for an hour, so the hour is reduced to 4.
		EXPECT_EQ(cdvd.rtc[CdvdRtc::Hour], 52 % 24);
		EXPECT_EQ(cdvd.rtc[CdvdRtc::Day], 12);
		EXPECT_EQ(cdvd.rtc[CdvdRtc::Month], 7);
		EXPECT_EQ(cdvd.rtc[CdvdRtc::Year], 25);
	}

	TEST_F(CdvdDriveTest, PowerOffAsksTheHostToShutTheVMDown)
	{
		TestLogCapture log;
		const std::vector<uint8_t> before = SCommand(0x15);
		// Taken as a baseline, so only the request made by this command is counted.
		const int requests = TestHost::GetShutdownRequests();
		// Written directly, without reading an answer.
		cdvdWriteRegister(REG + 0x16, 0x0F);
		EXPECT_EQ(TestHost::GetShutdownRequests(), requests + 1);
		EXPECT_TRUE(log.Contains("sceCdPowerOff called. Shutting down VM."));
		EXPECT_EQ(before, std::vector<uint8_t>{0x05});
	}

	TEST_F(CdvdDriveTest, ClockAdvancesOverMonthsLeapDaysAndTheCentury)
	{
		struct Case
		{
			uint8_t year, month, day;
			uint8_t to_year, to_month, to_day;
		};
		const Case cases[] = {
			{24, 2, 28, 24, 2, 29},
			{24, 2, 29, 24, 3, 1},
			{23, 2, 28, 23, 3, 1},
			{0, 2, 28, 0, 2, 29},
			{24, 4, 30, 24, 5, 1},
			{24, 5, 30, 24, 5, 31},
			{99, 12, 31, 0, 1, 1},
			// Months no table holds count 31 days.
			{24, 13, 30, 24, 13, 31},
			{24, 13, 31, 25, 1, 1},
			{24, 0x7F, 31, 25, 1, 1},
			{24, 0, 31, 24, 1, 1},
		};
		cdvdHooks.get_vertical_frequency = [] { return 50.0; };
		for (const Case& c : cases)
		{
			// Starts each row on a second boundary with no tray sequence running, so exactly 50
			// syncs make the next second.
			cdvd.rtcTickAccumulator = 0;
			cdvd.trayCountdown = 0;
			// Seconds, minutes and hours sit at 1 to 3, then day, month and year at 5 to 7, all as
			// plain numbers rather than BCD. At 23:59:59 a single second has to carry through
			// every field.
			const uint8_t start[8] = {0, 59, 59, 23, 0, c.day, c.month, c.year};
			std::memcpy(cdvd.rtc, start, 8);
			// One sync short of a second: nothing may move yet. The next one rolls the whole clock
			// over.
			for (int v = 0; v < 49; v++)
				cdvdVsyncTick();
			EXPECT_EQ(cdvd.rtc[CdvdRtc::Second], 59);
			cdvdVsyncTick();
			EXPECT_EQ(cdvd.rtc[CdvdRtc::Second], 0);
			EXPECT_EQ(cdvd.rtc[CdvdRtc::Minute], 0);
			EXPECT_EQ(cdvd.rtc[CdvdRtc::Hour], 0);
			// Year 0 has a 29 February, as 2000 did, and year 99 rolls over to 0. A month above 12
			// that ends moves on to January of the next year, while month 0 moves on to month 1 of
			// the same year.
			EXPECT_EQ(cdvd.rtc[CdvdRtc::Day], c.to_day) << int(c.year) << "-" << int(c.month) << "-" << int(c.day);
			EXPECT_EQ(cdvd.rtc[CdvdRtc::Month], c.to_month) << int(c.year) << "-" << int(c.month) << "-" << int(c.day);
			EXPECT_EQ(cdvd.rtc[CdvdRtc::Year], c.to_year) << int(c.year) << "-" << int(c.month) << "-" << int(c.day);
		}
	}

	TEST_F(CdvdDriveTest, ClockStartsFromTheHostClockTheSettingsOrARecording)
	{
		struct Case
		{
			const char* name;
			bool manual;
			bool recording;
			CdvdOsdConfig config;
			uint8_t rtc[6]; // year, month, day, hour, minute, second (Japan time)
			const char* log;
		};
		CdvdOsdConfig plus_one;
		plus_one.timezoneOffsetMinutes = 60;
		CdvdOsdConfig minus_330_summer;
		minus_330_summer.timezoneOffsetMinutes = -330;
		minus_330_summer.summerTime = true;
		// The drive's clock runs on Japan time, nine hours ahead of UTC: 20:00 on 28 February
		// becomes 05:00 on the 29th for every time zone, and only the logged local time differs.
		// Summer time adds an hour, so -5:30 becomes -4:30 and logs 15:30. The settings are local
		// time: 20:00:30 at GMT+1 is 19:00:30 UTC, hence 04:00:30 on 1 January in Japan.
		const std::vector<Case> cases = {
			{"host clock", false, false, {}, {24, 2, 29, 5, 0, 0}, "Resulting System Time: 2024-02-28 20:00:00"},
			{"host clock, GMT+1", false, false, plus_one, {24, 2, 29, 5, 0, 0},
				"Resulting System Time: 2024-02-28 21:00:00"},
			{"host clock, GMT-5:30 in summer", false, false, minus_330_summer, {24, 2, 29, 5, 0, 0},
				"Resulting System Time: 2024-02-28 15:30:00"},
			{"settings, GMT+1", true, false, plus_one, {24, 1, 1, 4, 0, 30}, "Resulting System Time: 2023-12-31 20:00:30"},
			{"recording", false, true, plus_one, {20, 3, 4, 0, 0, 0}, "Resulting System Time: 2020-03-03 16:00:00"},
		};
		const int32_t saved[6] = {EmuConfig.RtcYear, EmuConfig.RtcMonth, EmuConfig.RtcDay, EmuConfig.RtcHour,
			EmuConfig.RtcMinute, EmuConfig.RtcSecond};
		EmuConfig.RtcYear = 23;
		EmuConfig.RtcMonth = 12;
		EmuConfig.RtcDay = 31;
		EmuConfig.RtcHour = 20;
		EmuConfig.RtcMinute = 0;
		EmuConfig.RtcSecond = 30;
		// The hooks are lambdas without captures, so the values they hand out must be static; each
		// row sets them before the clock is started.
		static CdvdOsdConfig s_config;
		static bool s_recording;
		cdvdHooks.read_osd_config = [](CdvdOsdConfig* config) { *config = s_config; };
		cdvdHooks.is_input_recording_active = [] { return s_recording; };
		for (const Case& c : cases)
		{
			s_config = c.config;
			s_recording = c.recording;
			EmuConfig.ManuallySetRealTimeClock = c.manual;
			TestLogCapture log;
			cdvdInitRtc();
			const uint8_t got[6] = {cdvd.rtc[CdvdRtc::Year], cdvd.rtc[CdvdRtc::Month], cdvd.rtc[CdvdRtc::Day],
				cdvd.rtc[CdvdRtc::Hour], cdvd.rtc[CdvdRtc::Minute], cdvd.rtc[CdvdRtc::Second]};
			EXPECT_EQ(std::vector<uint8_t>(got, got + 6), std::vector<uint8_t>(c.rtc, c.rtc + 6)) << c.name;
			EXPECT_TRUE(log.Contains(c.log)) << c.name << "\n" << log.Text();
		}
		EmuConfig.RtcYear = saved[0];
		EmuConfig.RtcMonth = saved[1];
		EmuConfig.RtcDay = saved[2];
		EmuConfig.RtcHour = saved[3];
		EmuConfig.RtcMinute = saved[4];
		EmuConfig.RtcSecond = saved[5];
	}

	std::vector<uint8_t> SaveDrive()
	{
		std::vector<uint8_t> buffer;
		SaveStateBase state = SaveStateBase::ForSaving(buffer);
		EXPECT_TRUE(cdvdFreeze(state));
		return buffer;
	}

	// Returns the verdict instead of checking it, because the damaged records are expected to be
	// refused. The parameter is a copy, so the caller's bytes stay as they were.
	bool LoadDrive(std::vector<uint8_t> buffer)
	{
		SaveStateBase state = SaveStateBase::ForLoading(buffer);
		return cdvdFreeze(state);
	}

	TEST_F(CdvdDriveTest, SavedRecordResumesAnOutstandingRead)
	{
		IssueRead(0x06, ReadParams(200, 3));
		ASSERT_EQ(cdvd.trackReadPending, 1);
		const std::vector<uint8_t> saved = SaveDrive();
		const CdvdDriveState before = cdvd;

		// Wipes the drive and the disc's pending request, so that whatever is found afterwards
		// must come from the load.
		cdvdResetState();
		TestDisc::State().pending_lsn = 0;
		TestDisc::State().pending_mode = 0;
		ASSERT_TRUE(LoadDrive(saved));
		EXPECT_EQ(std::memcmp(&before, &cdvd, sizeof(cdvd)), 0);
		// The read was started again at its first sector (the head has not got there yet).
		ASSERT_EQ(TestDisc::State().pending_lsn, 200u);
		EXPECT_EQ(TestDisc::State().pending_mode, 3);

		// A record with a full parameter buffer is one the drive can be in.
		cdvd.ncmdParamPos = 16;
		// Sixteen is the highest value accepted for position and count; the next test has 17
		// refused.
		cdvd.ncmdParamCount = 16;
		EXPECT_TRUE(LoadDrive(SaveDrive()));
	}

	TEST_F(CdvdDriveTest, DamagedRecordIsRefusedWithNothingChanged)
	{
		struct Case
		{
			const char* name;
			void (*damage)(CdvdDriveState& s);
		};
		const Case cases[] = {
			{"N-command parameter position", [](CdvdDriveState& s) { s.ncmdParamPos = 17; }},
			{"N-command parameter count", [](CdvdDriveState& s) { s.ncmdParamCount = 200; }},
			{"S-command parameter position", [](CdvdDriveState& s) { s.scmdParamPos = 255; }},
			{"S-command parameter count", [](CdvdDriveState& s) { s.scmdParamCount = 17; }},
			{"S-command result count", [](CdvdDriveState& s) { s.scmdResultCount = 40; }},
			{"S-command result position", [](CdvdDriveState& s) { s.scmdResultPos = 17; }},
			{"read mode", [](CdvdDriveState& s) { s.readMode = 5; }},
			{"negative read mode", [](CdvdDriveState& s) { s.readMode = -1; }},
			{"block size", [](CdvdDriveState& s) { s.blockSize = 4096; }},
			{"speed", [](CdvdDriveState& s) { s.speed = 0; }},
		};
		for (const Case& c : cases)
		{
			// The damaged copy is swapped in only while it is saved. The record is therefore
			// written by the drive's own code and differs from a good one in a single field, and
			// the live state is back in place before the load.
			CdvdDriveState damaged = cdvd;
			c.damage(damaged);
			const CdvdDriveState kept = cdvd;
			std::swap(cdvd, damaged);
			std::vector<uint8_t> saved = SaveDrive();
			std::swap(cdvd, damaged);
			TestLogCapture log;
			EXPECT_FALSE(LoadDrive(saved)) << c.name;
			// The whole state is compared, so a load that copies fields before it has checked them
			// all would fail here.
			EXPECT_EQ(std::memcmp(&kept, &cdvd, sizeof(cdvd)), 0) << c.name;
			EXPECT_TRUE(log.Contains("Savestate data corruption detected")) << c.name;
		}
		// A short section.
		std::vector<uint8_t> saved = SaveDrive();
		// Each value kept is valid; only the length is wrong, and that alone must make the load
		// fail.
		saved.resize(saved.size() - 8);
		EXPECT_FALSE(LoadDrive(saved));
	}
} // namespace CdvdDriveTests

namespace CdvdDriveTests
{
	TEST_F(CdvdDriveTest, SCommandsReachTheNvram)
	{
		// This fixture does not reset the NVRAM globals, so the test saves them and puts them back
		// at the end.
		const auto saved_image = NvramImage;
		const uint32_t saved_version = MechaconVersion;
		// With an empty path no file is involved. Version 0x160 selects the new layout, which the
		// addresses below depend on.
		cdvdSetNvramBios({"", 0x160, 1, false});
		cdvdBuildNvramDefaults();
		// Command 0x03 with parameter 0x00 answers with this value from its lowest byte up: 03 06
		// 02 00.
		MechaconVersion = 0x00020603;
		NvramImage[0x220] = 0xAB;
		NvramImage[0x221] = 0xCD;
		// 32 bytes are exactly the two 16-byte blocks that command 0x41 is expected to return.
		for (uint32_t i = 0; i < 32; i++)
			NvramImage[0x2B0 + i] = static_cast<uint8_t>(0x80 + i); // configuration area 1, new layout

		struct Case
		{
			uint8_t command;
			std::vector<uint8_t> params;
			std::vector<uint8_t> answer;
		};
		// The order of the rows is part of the test: identifiers read as zeros until a row writes
		// them, and each block read continues where the last one stopped. The third read of the
		// area passes its count of two and answers zeros.
		const std::vector<Case> cases = {
			// Words: page x 512 + index x 2, most significant byte first; pages above 1 refused.
			{0x0A, {1, 0x10}, {0, 0xAB, 0xCD}},
			{0x0A, {2, 0}, {0xFF}},
			{0x0B, {0, 3, 0x12, 0x34}, {0}},
			{0x0A, {0, 3}, {0, 0x12, 0x34}},
			{0x0B, {2, 0, 0x12, 0x34}, {0xFF}},
			// The defaults' iLink identifier; no console identifier.
			{0x12, {}, {0, 0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86}},
			{0x03, {0x45}, std::vector<uint8_t>(9, 0)},
			{0x03, {0x44, 1, 2, 3, 4, 5, 6, 7, 8}, {0}},
			{0x03, {0x45}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
			{0x03, {0x00}, {0x03, 0x06, 0x02, 0x00}},
			{0x38, {9, 8, 7, 6, 5, 4, 3, 2}, {0}},
			{0x37, {}, {0, 9, 8, 7, 6, 5, 4, 3, 2}},
			{0x3E, {0xEE, 0xEE, 'A', 'A', 'e', 'n', 'g', 'A', 'U', 0}, {0}},
			{0x36, {}, {0, 0x08, 0, 'A', 'A', 'e', 'n', 'g', 'A', 'U', 0, 0, 0, 0, 0}},
			// Configuration area 1 opened for reading two blocks: two blocks, then zeros.
			{0x40, {0, 1, 2}, {0}},
			{0x41, {}, {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F}},
			{0x41, {}, {0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F}},
			{0x41, {}, std::vector<uint8_t>(16, 0)},
			{0x43, {}, {0}},
		};
		TestLogCapture log;
		for (const Case& c : cases)
		{
			for (const uint8_t b : c.params)
				cdvdWriteRegister(REG + 0x17, b);
			EXPECT_EQ(SCommand(c.command), c.answer) << std::hex << int(c.command);
		}
		EXPECT_TRUE(log.Contains("REGION PARAMS = Oceania AAengAU"));
		// The word written through page 0, index 3 sits at bytes 6 and 7 of the image itself, high
		// byte first.
		EXPECT_EQ(NvramImage[6], 0x12);
		EXPECT_EQ(NvramImage[7], 0x34);
		// Command 0x43 closed the area, so the drive no longer holds the 1 it was opened with.
		EXPECT_EQ(cdvd.configArea, 0);

		NvramImage = saved_image;
		MechaconVersion = saved_version;
		cdvdSetNvramBios({});
	}
} // namespace CdvdDriveTests

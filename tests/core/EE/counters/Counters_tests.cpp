/*
 * Moves the EE's cycle count by hand, without running guest code, and checks what the hardware
 * timers and the video sync phases do on the way. A test usually sets a video mode first, which
 * fills `vSyncInfo`, takes the next vblank from `vsyncCounter`, and then advances to a chosen
 * cycle. On the way the event test fires at its deadlines and changes the interrupt flags, the GS
 * status, the timers and the frame hooks' records. These are compared with cycle positions worked
 * out from the phase lengths. All of this state is global, so the order of writes and runs within
 * a test matters.
 */
#include "core/EE/R5900EventTest.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/memory/Hw.h"

#include "tests/core/EE/EEHwTestSupport.h"
#include "core/SaveStateBase.h"
#include "tests/TestLogCapture.h"

#include <vector>

namespace
{
	using namespace EeCounterMode;

	// Filled by the VM hooks. They are globals so that the hooks can reach them without capturing
	// the fixture, and so they have to be emptied before each test.
	std::vector<uint64_t> s_vsync_cycles;
	int s_polls = 0;

	class CountersTest : public EETestSupport::EETest
	{
	protected:
		void SetUp() override
		{
			EETest::SetUp();
			s_vsync_cycles.clear();
			s_polls = 0;
			countersVMHooks.vsync_on_cpu_thread = [] { s_vsync_cycles.push_back(cpuRegs.cycle); };
			countersVMHooks.poll_input_on_cpu_thread = [] { s_polls++; };
		}

		// Runs the event test whenever it is due, as the recompiler does, until `cycle`.
		static void RunUntil(uint64_t cycle)
		{
			// Stops at each deadline in turn, so that events see the exact cycle at which they
			// were due. The max keeps the clock from going back when a deadline has already
			// passed. The loop ends because each event test is expected to set a later deadline.
			while (cpuRegs.nextEventTest <= cycle)
			{
				cpuRegs.cycle = std::max(cpuRegs.cycle, cpuRegs.nextEventTest);
				cpuRunEventTest();
			}
			// No event is due up to here any more. `cycle` must not lie before the current cycle,
			// or this would turn the clock back.
			cpuRegs.cycle = cycle;
		}

		// Holds for the current video mode only, so call it after SetVideoMode. For NTSC it is
		// 4,498,396 + 421,724 = 4,920,120 cycles.
		static uint32_t FrameLength() { return vSyncInfo.render + vSyncInfo.blank; }

		// Timers are 0x800 bytes apart, with COUNT at 0x00, MODE at 0x10 and COMP at 0x20. The
		// template argument is the 4 KiB page of the address: timer 3's MODE is 0x10000000 +
		// 0x1800 + 0x10 = 0x10001810, in page 1.
		static void WriteTimer(uint32_t index, uint32_t reg, uint32_t value)
		{
			const uint32_t mem = 0x10000000 + index * 0x800 + reg;
			if (index < 2)
				hwWrite32<0x0>(mem, value);
			else
				hwWrite32<0x1>(mem, value);
		}
	};
} // namespace

TEST_F(CountersTest, VideoTimingOfEachMode)
{
	struct Case
	{
		const char* name;
		uint32_t mode;
		bool interlaced;
		uint32_t render, blank, gs_blank, h_render, h_blank, hsync_error, scanlines;
	};
	// Render and blank add up to one vertical period: 5,898,240 cycles for PAL, which is
	// 294,912,000 / 50. The hsync error is what whole lines leave over: for 480p, 4,920,120 - 525
	// * (7842 + 1529) = 345.
	const Case cases[] = {
		{"NTSC", EE_VIDEO_NTSC, true, 4498396, 421724, 65601, 15685, 3058, 82, 525},
		{"PAL", EE_VIDEO_PAL, true, 5435818, 462422, 56623, 15795, 3079, 114, 625},
		// 59.94 Hz, progressive: a longer blank, halved horizontal phases.
		{"SDTV 480p", EE_VIDEO_SDTV_480P, false, 4489024, 431096, 74973, 7842, 1529, 345, 525},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		SetVideoMode(c.mode, c.interlaced);
		EXPECT_EQ(vSyncInfo.videoMode, c.mode);
		EXPECT_EQ(vSyncInfo.render, c.render);
		EXPECT_EQ(vSyncInfo.blank, c.blank);
		EXPECT_EQ(vSyncInfo.gsBlank, c.gs_blank);
		EXPECT_EQ(vSyncInfo.horizontalRender, c.h_render);
		EXPECT_EQ(vSyncInfo.horizontalBlank, c.h_blank);
		EXPECT_EQ(vSyncInfo.hsyncError, c.hsync_error);
		EXPECT_EQ(vSyncInfo.scanlines, c.scanlines);
		// A mode change sets CSR.FIELD.
		EXPECT_NE(Csr() & (1u << 13), 0u);
		// Clears FIELD again, so that the next row's check sees its own mode change and not this
		// one's.
		gsPrivRegs.Set64(GSPrivRegSet::CSR_OFFSET, 0);
	}
}

TEST_F(CountersTest, VerticalFrequencyAndNames)
{
	constexpr uint64_t PROGRESSIVE = 0, INTERLACED = 1;
	struct Case
	{
		uint32_t mode;
		uint64_t interlaced;
		double rate;
		const char* name;
	};
	// Rates are compared exactly, so the casts matter: 59.94f widened to double is not the double
	// 59.94. The progressive rows add a small negative offset to the configured rate, for example
	// 50 - 0.24 for PAL. A mode without a name still gets a rate.
	const Case cases[] = {
		{EE_VIDEO_NOT_SET, INTERLACED, 60.0, "Unknown"},
		{EE_VIDEO_NTSC, INTERLACED, static_cast<double>(59.94f), "NTSC"},
		{EE_VIDEO_NTSC, PROGRESSIVE, static_cast<double>(59.94f + -0.11f), "NTSC"},
		{EE_VIDEO_DVD_PAL, INTERLACED, 50.0, "DVD PAL"},
		{EE_VIDEO_PAL, PROGRESSIVE, static_cast<double>(50.0f + -0.24f), "PAL"},
		{EE_VIDEO_SDTV_480P, INTERLACED, 59.94, "SDTV 480p"},
		{EE_VIDEO_HDTV_1080I, INTERLACED, 60.0, "HDTV 1080i"},
		{12, INTERLACED, 59.94, "Unknown"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.mode);
		// Interlaced output: SYNCV bit 0 and SMODE1.CMOD both set.
		gsPrivRegs.Set64(0x060, c.interlaced);
		gsPrivRegs.Set64(GSPrivRegSet::SMODE1_OFFSET, c.interlaced ? (2u << 13) : 0);
		gsVideoMode = c.mode;
		EXPECT_EQ(GetVerticalFrequency(), c.rate);
		EXPECT_STREQ(GetVideoModeName(), c.name);
	}
	// Relies on the last row of the table having left both interlace bits set.
	EXPECT_STREQ(GetInterlaceModeName(), "Interlaced (Field)");
	gsPrivRegs.Set64(GSPrivRegSet::SMODE2_OFFSET, 2);
	EXPECT_STREQ(GetInterlaceModeName(), "Interlaced (Frame)");
	// Clearing the SYNCV bit is enough for progressive, although SMODE1 still holds its interlaced
	// value.
	gsPrivRegs.Set64(0x060, 0);
	EXPECT_STREQ(GetInterlaceModeName(), "Progressive");
}

TEST_F(CountersTest, ModeChangeLogsTheUserRateOnlyWhenItIsNotTheDefault)
{
	{
		TestLogCapture log;
		SetVideoMode(EE_VIDEO_NTSC, true);
		EXPECT_TRUE(log.Contains("UpdateVSyncRate: Mode Changed to NTSC."));
		EXPECT_FALSE(log.Contains("user configured refresh rate"));
	}
	// Differs from the NTSC default of 59.94, which is what makes the extra log line appear.
	EmuConfig.GS.FramerateNTSC = 60.0f;
	TestLogCapture log;
	UpdateVSyncRate(true);
	EXPECT_TRUE(log.Contains("  ... with user configured refresh rate: 60.00 Hz"));

	TestLogCapture unknown;
	SetVideoMode(EE_VIDEO_UNKNOWN, true);
	EXPECT_TRUE(unknown.Contains("KORVU-Counters: Unknown video mode detected"));
	EXPECT_EQ(vSyncInfo.scanlines, 525u);
}

TEST_F(CountersTest, FramesRaiseVblankInterruptsAtThePhaseEdgesAndRunTheFrameWorkOnce)
{
	SetVideoMode(EE_VIDEO_NTSC, true);
	// The phases keep their deadlines when re-timed: the first vblank starts where the reset put it.
	const uint64_t first_vblank = vsyncCounter.phaseStart + vsyncCounter.phaseLength;
	RunUntil(first_vblank + 1);
	ASSERT_EQ(s_vsync_cycles.size(), 1u);
	const uint64_t vblank_start = s_vsync_cycles[0];

	struct Edge
	{
		uint32_t intc_bit;
		uint64_t at;
	};
	std::vector<Edge> edges;
	// Drops the flag of the vblank that has just started, so the first edge recorded is the end of
	// that blank.
	psHu32(HwReg::INTC_STAT) = 0;
	const uint32_t frames = 3;
	// One cycle short of the fourth vblank start. The span therefore holds three blank ends and
	// two blank starts, the 2 * 3 - 1 = 5 edges expected below, and two further calls of the frame
	// hook.
	const uint64_t end = vblank_start + uint64_t{frames} * FrameLength() - 1;
	while (cpuRegs.cycle < end)
	{
		// Advances by one deadline at a time, so that the current cycle is the edge's own cycle
		// when its flag is found.
		RunUntil(std::min<uint64_t>(cpuRegs.nextEventTest, end));
		for (const uint32_t bit : {2u, 3u})
		{
			if (psHu32(HwReg::INTC_STAT) & (1u << bit))
			{
				edges.push_back({bit, cpuRegs.cycle});
				// Acknowledges the interrupt, otherwise the same flag would be recorded again at
				// the next step.
				psHu32(HwReg::INTC_STAT) &= ~(1u << bit);
			}
		}
	}

	EXPECT_EQ(s_vsync_cycles.size(), 1u + frames - 1);
	EXPECT_EQ(s_polls, static_cast<int>(s_vsync_cycles.size()));
	EXPECT_EQ(eeFrameCount, frames);
	ASSERT_EQ(edges.size(), 2 * frames - 1);
	for (size_t i = 0; i < edges.size(); i++)
	{
		// Vblank end (bit 3) after `blank`, vblank start (bit 2) a render phase later.
		const uint64_t frame_start = vblank_start + (i / 2) * FrameLength();
		const Edge want = (i % 2 == 0) ? Edge{3, frame_start + vSyncInfo.blank} : Edge{2, frame_start + FrameLength()};
		EXPECT_EQ(edges[i].intc_bit, want.intc_bit) << i;
		EXPECT_EQ(edges[i].at, want.at) << i;
	}
	for (size_t i = 1; i < s_vsync_cycles.size(); i++)
		EXPECT_EQ(s_vsync_cycles[i] - s_vsync_cycles[i - 1], FrameLength());
}

TEST_F(CountersTest, GsSignalsAtTheSyncEdges)
{
	SetVideoMode(EE_VIDEO_NTSC, true);
	gsPrivRegs.Set64(GSPrivRegSet::IMR_OFFSET, 0x7F00); // GS interrupts masked
	gsPrivRegs.Set64(GSPrivRegSet::CSR_OFFSET, 0);
	const uint64_t vblank = vsyncCounter.phaseStart + vsyncCounter.phaseLength;
	// The GS signals come `gsBlank` cycles after the vblank start, not at the start itself.
	RunUntil(vblank + vSyncInfo.gsBlank + 1);
	// HSINT, VSINT and FIELD. FIELD was cleared above, so this first toggle sets it and the next
	// one, a frame later, clears it.
	EXPECT_EQ(Csr() & ((1u << 2) | (1u << 3) | (1u << 13)), (1u << 2) | (1u << 3) | (1u << 13));
	EXPECT_EQ(psHu32(HwReg::INTC_STAT) & 1u, 0u); // masked

	// FIELD toggles with every GS-blank end while interlaced.
	RunUntil(vblank + FrameLength() + vSyncInfo.gsBlank + 1);
	EXPECT_EQ(Csr() & (1u << 13), 0u);

	// Unmasked: the GS interrupt follows VSINT.
	gsPrivRegs.Set64(GSPrivRegSet::IMR_OFFSET, 0);
	// Removes the flags left by the earlier frames, so the interrupt has to come from a sync edge
	// reached with the mask open.
	gsPrivRegs.Set64(GSPrivRegSet::CSR_OFFSET, 0);
	RunUntil(vblank + 2 * FrameLength() + vSyncInfo.gsBlank + 1);
	EXPECT_NE(psHu32(HwReg::INTC_STAT) & 1u, 0u);
}

// With bit 17 of SMODE1 set, two vblank starts pass and the frame hook runs for both, yet no
// interrupt flag, GS status bit or gate reset follows. The last check works modulo 65,536, as the
// free-running timer wraps many times in two frames.
TEST_F(CountersTest, WithoutSyncSignalsOnlyTheFrameWorkRuns)
{
	SetVideoMode(EE_VIDEO_NTSC, true);
	gsPrivRegs.Set64(GSPrivRegSet::SMODE1_OFFSET, 1ull << 17);
	gsPrivRegs.Set64(GSPrivRegSet::CSR_OFFSET, 0);
	WriteTimer(0, 0x10, CUE | GATE | GATS_VBLANK | (1u << GATM_SHIFT)); // reset at each vblank start
	const uint64_t vblank = vsyncCounter.phaseStart + vsyncCounter.phaseLength;
	RunUntil(vblank + 2 * FrameLength() - 1);
	EXPECT_EQ(s_vsync_cycles.size(), 2u);
	EXPECT_EQ(psHu32(HwReg::INTC_STAT), 0u);
	EXPECT_EQ(Csr(), 0u);
	// Never reset by a gate: it counted all along (bus clock / 2).
	EXPECT_EQ(counterReadCount(0), static_cast<uint16_t>(cpuRegs.cycle / 2));
}

TEST_F(CountersTest, VblankGateStopsCountingDuringTheWholeBlank)
{
	SetVideoMode(EE_VIDEO_NTSC, true);
	const uint64_t vblank = vsyncCounter.phaseStart + vsyncCounter.phaseLength;
	// Enters the render phase before the timer is set up, so that its gate is open from the start.
	RunUntil(vblank + vSyncInfo.blank + 10); // in the render phase
	// Bus clock / 256 so that a frame fits 16 bits; gated by VBLANK, counting while it is low.
	WriteTimer(2, 0x10, CUE | 2 | GATE | GATS_VBLANK);
	const uint64_t render_start = vblank + vSyncInfo.blank;
	// A tick is 256 bus clocks or 512 CPU cycles, and ticks fall on multiples of 512. A start at
	// cycle 1300, for example, counts from 1024.
	const uint64_t start = cpuRegs.cycle - cpuRegs.cycle % 512;
	EXPECT_EQ(counterReadCount(2), 0u);

	const uint64_t next_vblank = render_start + vSyncInfo.render;
	RunUntil(next_vblank + 1000);
	const uint16_t at_vblank = static_cast<uint16_t>((next_vblank - start) / 512);
	EXPECT_EQ(counterReadCount(2), at_vblank);
	// The last cycle of the blank: the count must still be the one reached at its start.
	RunUntil(next_vblank + vSyncInfo.blank - 1);
	EXPECT_EQ(counterReadCount(2), at_vblank);
	// After the blank it goes on from the end of blank.
	const uint64_t blank_end = next_vblank + vSyncInfo.blank;
	RunUntil(blank_end + 512 * 7 + 3);
	// 512 * 7 + 3 cycles hold seven whole ticks when counted from the end of the blank.
	EXPECT_EQ(counterReadCount(2), at_vblank + 7);
}

TEST_F(CountersTest, VblankGateResetsAtItsEdges)
{
	struct Case
	{
		uint32_t gatm;
		bool reset_at_blank_start;
		bool reset_at_blank_end;
	};
	// GATM 1 resets the count when VBLANK rises, 2 when it falls and 3 at both edges.
	const Case cases[] = {{1, true, false}, {2, false, true}, {3, true, true}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.gatm);
		// Each round starts from a fresh machine, because the timer mode and cycle count of the
		// previous one would carry over.
		cpuReset();
		hwResetRegisters();
		SetVideoMode(EE_VIDEO_NTSC, true);
		const uint64_t vblank = vsyncCounter.phaseStart + vsyncCounter.phaseLength;
		RunUntil(vblank + vSyncInfo.blank + 10);
		WriteTimer(0, 0x10, CUE | 2 | GATE | GATS_VBLANK | (c.gatm << GATM_SHIFT));

		// Ten ticks of bus clock / 256 after an edge; thousands without one.
		const uint64_t next_vblank = vblank + FrameLength();
		RunUntil(next_vblank + 512 * 10);
		const uint16_t after_start = counterReadCount(0);
		// Ten ticks have passed since the edge. One more is allowed because the edge need not lie
		// on a 512-cycle boundary.
		EXPECT_EQ(after_start <= 11, c.reset_at_blank_start) << after_start;
		RunUntil(next_vblank + vSyncInfo.blank + 512 * 10);
		const uint16_t after_end = counterReadCount(0);
		// For GATM 1 this reading comes 421,724 + 5,120 cycles after the reset, which is 833 ticks
		// and far above the limit.
		EXPECT_EQ(after_end <= 11, c.reset_at_blank_end) << after_end;
	}
}

TEST_F(CountersTest, TargetAndOverflowInterrupts)
{
	SetVideoMode(EE_VIDEO_NTSC, true);
	gsPrivRegs.Set64(GSPrivRegSet::IMR_OFFSET, 0x7F00); // no GS interrupts in INTC_STAT
	// ZRET: one compare interrupt at 0x100, then on from count - 0x100.
	WriteTimer(1, 0x20, 0x100);
	WriteTimer(1, 0x10, CUE | ZRET | CMPE); // bus clock / 2
	// Ticks of this clock fall on even cycles, so an odd start is rounded down.
	const uint64_t t0 = cpuRegs.cycle - cpuRegs.cycle % 2;
	RunUntil(t0 + 0x100 * 2);
	// Timer n raises INTC bit 9 + n, here bit 10 for timer 1.
	EXPECT_EQ(psHu32(HwReg::INTC_STAT) & (1u << 10), 1u << 10);
	EXPECT_NE(hwRead32<0x0>(0x10000810) & EQUF, 0u);
	RunUntil(t0 + 0x150 * 2);
	// 0x150 ticks less one period of 0x100. After 0x210 ticks two periods have gone, which leaves
	// 0x10.
	EXPECT_EQ(counterReadCount(1), 0x50u);
	// EQUF still set: the second match raises nothing.
	psHu32(HwReg::INTC_STAT) = 0;
	RunUntil(t0 + 0x210 * 2);
	EXPECT_EQ(psHu32(HwReg::INTC_STAT), 0u);
	EXPECT_EQ(counterReadCount(1), 0x10u);

	// Writing 1 to EQUF clears it; writing 0 keeps it.
	WriteTimer(1, 0x10, CUE | ZRET | CMPE);
	EXPECT_NE(hwRead32<0x0>(0x10000810) & EQUF, 0u);
	WriteTimer(1, 0x10, CUE | ZRET | CMPE | EQUF);
	EXPECT_EQ(hwRead32<0x0>(0x10000810) & EQUF, 0u);

	// A COUNT at or above COMP marks the target reached: only the overflow interrupts.
	WriteTimer(1, 0x10, 0);
	psHu32(HwReg::INTC_STAT) = 0;
	WriteTimer(3, 0x20, 0x10);
	WriteTimer(3, 0x10, CUE | CMPE | OVFE);
	// Written last, with COMP already at 0x10, so the count starts beyond its target and cannot
	// match before it has wrapped.
	WriteTimer(3, 0x00, 0x20);
	const uint64_t t3 = cpuRegs.cycle - cpuRegs.cycle % 2;
	// Timers 0 to 3 use bits 9 to 12. The mask leaves out the vblank flags, which may also be
	// raised during this run.
	constexpr uint32_t TIMER_BITS = 0xFu << 9;
	// Brings the count to 0xFFFF, one tick before the overflow. The next run goes past the wrap
	// with one tick to spare.
	RunUntil(t3 + (0xFFFF - 0x20) * 2);
	EXPECT_EQ(psHu32(HwReg::INTC_STAT) & TIMER_BITS, 0u);
	RunUntil(t3 + (0x10000 - 0x20) * 2 + 2);
	EXPECT_EQ(psHu32(HwReg::INTC_STAT) & TIMER_BITS, 1u << 12);
	EXPECT_NE(hwRead32<0x1>(0x10001810) & OVFF, 0u);
	// After the wrap the target can match again.
	RunUntil(t3 + (0x10000 - 0x20 + 0x10) * 2 + 2);
	EXPECT_NE(hwRead32<0x1>(0x10001810) & EQUF, 0u);
}

TEST_F(CountersTest, HblankClockedTimerCountsLines)
{
	SetVideoMode(EE_VIDEO_NTSC, true);
	WriteTimer(0, 0x10, CUE | CLKS_HBLANK);
	const uint64_t from = cpuRegs.cycle;
	const uint32_t line = vSyncInfo.horizontalRender + vSyncInfo.horizontalBlank;
	// A stretch of 20.5 lines contains 20 or 21 line edges, depending on where in a line it
	// begins, hence the range checked below.
	RunUntil(from + 20 * line + line / 2);
	const uint16_t lines = counterReadCount(0);
	EXPECT_GE(lines, 20u);
	EXPECT_LE(lines, 21u);

	// With an HBLANK gate it never counts.
	WriteTimer(0, 0x00, 0);
	// GATE without GATS_VBLANK selects HBLANK as the gate signal, the same signal that clocks the
	// timer.
	WriteTimer(0, 0x10, CUE | CLKS_HBLANK | GATE);
	RunUntil(cpuRegs.cycle + 10 * line);
	EXPECT_EQ(counterReadCount(0), 0u);
}

TEST_F(CountersTest, FmvSwitchesTheAspectRatioWhileAMoviePlays)
{
	SetVideoMode(EE_VIDEO_NTSC, true);
	EmuConfig.GS.AspectRatio = AspectRatioType::R4_3;
	EmuConfig.GS.FMVAspectRatioSwitch = FMVAspectRatioSwitchType::R16_9;
	EmuConfig.ActiveAspectRatio = AspectRatioType::R4_3;
	uint64_t vblank = vsyncCounter.phaseStart + vsyncCounter.phaseLength;

	// Stands in for a decoded picture. The vblank takes note of `started` and clears it, while
	// `active` lasts as long as the movie.
	fmvDetector.started = true;
	fmvDetector.active = true;
	fmvDetector.lastPictureCycle = vblank;
	RunUntil(vblank + 1);
	EXPECT_EQ(EmuConfig.ActiveAspectRatio, AspectRatioType::R16_9);
	EXPECT_FALSE(fmvDetector.started);

	// Ends only after 60,000,000 cycles without a picture.
	while (vblank + FrameLength() - fmvDetector.lastPictureCycle < 60000001)
	{
		vblank += FrameLength();
		RunUntil(vblank + 1);
		EXPECT_EQ(EmuConfig.ActiveAspectRatio, AspectRatioType::R16_9);
	}
	// At 4,920,120 cycles a frame, the twelfth vblank after the last picture comes at 59,041,440
	// cycles and still shows 16:9. The thirteenth, at 63,961,560, is the first beyond the limit
	// and restores the ratio.
	vblank += FrameLength();
	RunUntil(vblank + 1);
	EXPECT_EQ(EmuConfig.ActiveAspectRatio, AspectRatioType::R4_3);
	EXPECT_FALSE(fmvDetector.active);
}

// If the switched state outlived countersInit, the second movie would count as already switched
// and the ratio would stay at 4:3.
TEST_F(CountersTest, AResetDuringAMovieLetsTheNextMovieSwitchAgain)
{
	auto play_movie_to_next_vblank = [this]() {
		// Set in each run, because the reset between the two movies puts the counters back to
		// their initial state.
		SetVideoMode(EE_VIDEO_NTSC, true);
		const uint64_t vblank = vsyncCounter.phaseStart + vsyncCounter.phaseLength;
		fmvDetector.started = true;
		fmvDetector.active = true;
		fmvDetector.lastPictureCycle = vblank;
		RunUntil(vblank + 1);
	};
	EmuConfig.GS.AspectRatio = AspectRatioType::R4_3;
	EmuConfig.GS.FMVAspectRatioSwitch = FMVAspectRatioSwitchType::R16_9;
	EmuConfig.ActiveAspectRatio = AspectRatioType::R4_3;
	play_movie_to_next_vblank();
	ASSERT_EQ(EmuConfig.ActiveAspectRatio, AspectRatioType::R16_9);

	// The machine is reset while the movie plays; the next boot starts from the configured ratio.
	countersInit();
	fmvDetector.active = false;
	EmuConfig.ActiveAspectRatio = AspectRatioType::R4_3;
	play_movie_to_next_vblank();
	EXPECT_EQ(EmuConfig.ActiveAspectRatio, AspectRatioType::R16_9);
}

TEST_F(CountersTest, SaveStateRoundTripAndRefusals)
{
	SetVideoMode(EE_VIDEO_PAL, true);
	WriteTimer(2, 0x10, CUE | 1);
	RunUntil(cpuRegs.cycle + 123456);
	std::vector<uint8_t> saved;
	SaveStateBase saving = SaveStateBase::ForSaving(saved);
	ASSERT_TRUE(CountersFreeze(saving));
	// Four timers of 32 bytes come first, then the hsync and vsync counters of 24 bytes each. The
	// offsets in the table of broken states below depend on this layout. The total is 233 bytes.
	EXPECT_EQ(saved.size(), 4 * 32u + 2 * 24u + 4 + 8 + 40 + 4 + 1);

	const EeCounter timer2 = eeCounters[2];
	const VideoTimingInfo info = vSyncInfo;
	// Wipes the live state, so that the comparisons below can match only if loading restored it.
	countersInit();
	SaveStateBase loading = SaveStateBase::ForLoading(saved);
	ASSERT_TRUE(CountersFreeze(loading));
	EXPECT_EQ(std::memcmp(&eeCounters[2], &timer2, sizeof(timer2)), 0);
	EXPECT_EQ(std::memcmp(&vSyncInfo, &info, sizeof(info)), 0);
	EXPECT_EQ(gsVideoMode, static_cast<uint32_t>(EE_VIDEO_PAL));
	EXPECT_TRUE(gsIsInterlaced);

	struct Case
	{
		const char* name;
		size_t offset;
		uint32_t value;
	};
	// Each row overwrites one 32-bit field. Offset 2 * 32 + 16 is the rate of timer 2, a divisor,
	// so 0 is refused. Bit 40 does not exist in the 32-bit INTC_STAT.
	const Case bad[] = {
		{"bus-clock timer with rate 0", 2 * 32 + 16, 0},
		{"hsync phase 2", 4 * 32, 2},
		{"vsync phase 3", 4 * 32 + 24, 3},
		{"timer 0 raising INTC bit 40", 0 * 32 + 20, 40},
	};
	for (const Case& c : bad)
	{
		SCOPED_TRACE(c.name);
		std::vector<uint8_t> broken = saved;
		std::memcpy(&broken[c.offset], &c.value, sizeof(c.value));
		countersInit();
		// Timer 2 now holds its initial state, which differs from the saved one. The bad vsync
		// phase lies behind all the timers in the data, so this catches a load that stores the
		// timers before it has checked the rest.
		const EeCounter before = eeCounters[2];
		SaveStateBase state = SaveStateBase::ForLoading(broken);
		EXPECT_FALSE(CountersFreeze(state));
		EXPECT_TRUE(state.HasError());
		EXPECT_EQ(std::memcmp(&eeCounters[2], &before, sizeof(before)), 0);
	}

	// An HBLANK-clocked timer does not divide by its rate: 0 is accepted.
	std::vector<uint8_t> hblank = saved;
	const uint32_t mode = CUE | CLKS_HBLANK, rate = 0;
	// The mode has to change together with the rate: a rate of 0 with the saved bus-clock mode is
	// the first case refused above.
	std::memcpy(&hblank[2 * 32 + 4], &mode, 4);
	std::memcpy(&hblank[2 * 32 + 16], &rate, 4);
	SaveStateBase state = SaveStateBase::ForLoading(hblank);
	EXPECT_TRUE(CountersFreeze(state));
}

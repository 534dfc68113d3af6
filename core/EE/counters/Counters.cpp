// EE counters and video timing.

#include "core/EE/counters/Counters.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/MTGS.h"
#include "core/EE/HwRegisters.h"
#include "core/IOP/IopCounters.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/SaveStateBase.h"
#include "core/VIF/VifState.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// Drives the emulated video timing from one scheduled event. eeCountersUpdate moves the vertical
// and then the horizontal sync counter on by at most one phase, brings the four timers up to date,
// raises their interrupts and lets ScheduleNextEvent find the next deadline among the sync edges
// and timer matches. Between events the timers are lazy: a count is right only up to its start
// cycle, so reads and register writes first account for the time gone by. UpdateVSyncRate derives
// the phase lengths from the video mode, the GS registers and the settings.
CountersVMHooks countersVMHooks;
EeCounter eeCounters[4];
EeSyncCounter hsyncCounter;
EeSyncCounter vsyncCounter;
VideoTimingInfo vSyncInfo;
uint32_t eeFrameCount = 0;
bool gsIsInterlaced = false;

namespace
{
	using namespace EeCounterMode;

	constexpr uint32_t INTC_VBLANK_START = 2;
	constexpr uint32_t INTC_VBLANK_END = 3;
	constexpr uint64_t CSR_HSINT = 1u << 2;
	constexpr uint64_t CSR_VSINT = 1u << 3;
	constexpr uint64_t CSR_FIELD = 1u << 13;
	constexpr uint64_t IMR_HSMSK = 1u << 10;
	constexpr uint64_t IMR_VSMSK = 1u << 11;
	constexpr uint64_t SMODE1_GATED = 1ull << 17; // no sync signals: no interrupts, fields or gates
	constexpr size_t SYNCV_OFFSET = 0x060;
	// About a fifth of a second without a new picture: 60000001 / 294912000 is 0.203.
	constexpr uint32_t FMV_TIMEOUT_CYCLES = 60000001;

	// The state last applied; DetectFmv acts only when the new state differs from it.
	bool s_last_fmv_state = false;

	uint64_t Now()
	{
		return cpuRegs.cycle;
	}

	uint64_t PrivReg(size_t offset)
	{
		return gsPrivRegs.Get64(offset);
	}

	void SetPrivReg(size_t offset, uint64_t value)
	{
		gsPrivRegs.Set64(offset, value);
	}

	bool SyncSignalsOff()
	{
		return (PrivReg(GSPrivRegSet::SMODE1_OFFSET) & SMODE1_GATED) != 0;
	}

	bool IsProgressive()
	{
		// Interlaced output needs both SYNCV bit 0 and a nonzero field in SMODE1 bits 13-14; if
		// either is 0 the picture counts as progressive.
		const bool syncv = (PrivReg(SYNCV_OFFSET) & 1) != 0;
		const bool cmod = ((PrivReg(GSPrivRegSet::SMODE1_OFFSET) >> 13) & 3) != 0;
		return !(syncv && cmod);
	}

	uint32_t Clks(const EeCounter& c)
	{
		return c.mode & CLKS_MASK;
	}

	uint32_t Gatm(const EeCounter& c)
	{
		return (c.mode >> GATM_SHIFT) & 3;
	}

	// Whether the timer counts at this moment (by the current sync phases).
	bool IsCounting(const EeCounter& c)
	{
		if (!(c.mode & CUE))
			return false;
		const bool gate = (c.mode & GATE) != 0;
		const bool vblank_gate = (c.mode & GATS_VBLANK) != 0;
		// A timer clocked by HBLANK and gated by HBLANK stands still in every gate mode.
		if (Clks(c) == CLKS_HBLANK && gate && !vblank_gate)
			return false;
		// Gate modes 1 to 3 never stop the count, they reset it in GateEdge. Only mode 0 stops it,
		// while the gate's sync source is outside phase 0.
		if (!gate || Gatm(c) != 0)
			return true;
		const EeSyncCounter& sync = vblank_gate ? vsyncCounter : hsyncCounter;
		return sync.phase == 0;
	}

	uint64_t RoundDown(uint64_t cycle, uint32_t rate)
	{
		// A timer clocked by HBLANK gets a rate of 0 while the video timing is still cleared; the
		// test keeps the modulo from dividing by zero.
		return rate ? cycle - (cycle % rate) : cycle;
	}

	// Brings the count up to date with the elapsed whole ticks; counting adds them.
	void BringUpToDate(EeCounter& c, bool count)
	{
		// HBLANK ticks are added one at a time by UpdateHsync, so elapsed cycles must not be
		// turned into ticks here.
		if (Clks(c) == CLKS_HBLANK)
		{
			c.start = Now();
			return;
		}
		// Only whole ticks are taken and the rest stays for the next call: with rate 32, start 64
		// and now 170, 106 cycles give 3 ticks and start becomes 160, which leaves 10 cycles
		// pending.
		const uint64_t ticks = (Now() - c.start) / c.rate;
		c.start = RoundDown(c.start + ticks * c.rate, c.rate);
		if (count)
			c.count += static_cast<uint32_t>(ticks);
	}

	void UpdateTimer(EeCounter& c)
	{
		BringUpToDate(c, IsCounting(c));
	}

	// Handles a wrap first and then a match, so one call can raise the interrupt for either. A
	// target already reached carries TARGET_REACHED, which makes it larger than any count left
	// here; count < target then holds and no second match follows.
	void TargetAndOverflow(EeCounter& c)
	{
		if (c.count > 0xFFFF)
		{
			if ((c.mode & OVFE) && !(c.mode & OVFF))
			{
				c.mode |= OVFF;
				hwRaiseIntc(c.interrupt);
			}
			// A count of 0x10005 with target 3 becomes 5. The wrap clears the reached flag, and
			// since 5 is not below 3 the match is handled in the same call.
			c.count -= 0x10000;
			c.target &= ~TARGET_REACHED;
			if (c.count < c.target)
				return;
		}
		else if (c.count < c.target)
		{
			return;
		}

		if ((c.mode & CMPE) && !(c.mode & EQUF))
		{
			c.mode |= EQUF;
			hwRaiseIntc(c.interrupt);
		}
		// With ZRET the overshoot is kept: count 0x105 and target 0x100 leave 5. Only one period
		// is taken off per call.
		if (c.mode & ZRET)
			c.count -= c.target & 0xFFFF;
		else
			c.target |= TARGET_REACHED;
	}

	// Brings the next counter event forward for one timer that needs it.
	void ScheduleTimer(const EeCounter& c)
	{
		// A timer that neither interrupts nor returns to zero needs no event of its own, and one
		// clocked by HBLANK is served at the hsync edges, which are scheduled anyway.
		if (!IsCounting(c) || Clks(c) == CLKS_HBLANK || !(c.mode & (ZRET | CMPE | OVFE)))
			return;
		if (c.count > 0x10000 || c.count > c.target)
		{
			// A wrap or a match is already overdue, so an event is wanted almost at once.
			nextCounter = 4;
			cpuScheduleEventFrom(nextCounterStart, nextCounter);
			return;
		}
		// Negative when the timer's last whole tick lies before the reference cycle. With start
		// 900, reference 901, rate 2 and count 0xFFF0, the wrap is 16 ticks away: 16 * 2 - 1 = 31
		// cycles after the reference.
		const int64_t from_start = static_cast<int64_t>(c.start - nextCounterStart);
		const auto offer = [&](int64_t ticks) {
			const int64_t candidate = ticks * c.rate + from_start;
			if (candidate < nextCounter)
			{
				nextCounter = static_cast<int32_t>(std::max<int64_t>(candidate, INT32_MIN));
				cpuScheduleEventFrom(nextCounterStart, nextCounter);
			}
		};
		offer(0x10000 - static_cast<int64_t>(c.count));
		if (!(c.target & TARGET_REACHED))
			offer(static_cast<int64_t>(c.target) - c.count);
	}

	void ScheduleNextEvent()
	{
		// Must be set first: the timers' offers below are measured from it.
		nextCounterStart = Now();
		const int64_t vsync_left = static_cast<int64_t>(vsyncCounter.phaseStart + vsyncCounter.phaseLength - Now());
		const int64_t hsync_left = static_cast<int64_t>(hsyncCounter.phaseStart + hsyncCounter.phaseLength - Now());
		nextCounter = static_cast<int32_t>(std::clamp<int64_t>(std::min(vsync_left, hsync_left), INT32_MIN, INT32_MAX));
		for (const EeCounter& c : eeCounters)
			ScheduleTimer(c);
		// A sync deadline may already lie in the past when the event came late; 0 asks for the
		// next event at once, which catches up one more phase.
		if (nextCounter < 0)
			nextCounter = 0;
		cpuScheduleEventFrom(nextCounterStart, nextCounter);
	}

	void ResetTimerAt(EeCounter& c, uint64_t edge)
	{
		c.count = 0;
		c.target &= ~TARGET_REACHED;
		// Counting restarts from the edge itself, not from the later cycle at which the event ran.
		c.start = RoundDown(edge, c.rate);
	}

	// A gate signal's edge: rising when the blank begins, falling when it ends. Called before the
	// sync counter leaves the phase that ends.
	void GateEdge(EeCounter& c, bool vblank_source, bool rising, uint64_t edge)
	{
		if (!(c.mode & GATE) || ((c.mode & GATS_VBLANK) != 0) != vblank_source)
			return;
		switch (Gatm(c))
		{
			case 0:
				// The ticks up to the closing gate have to be added now, while the sync phase
				// still reads 0 and IsCounting still answers true.
				if (rising && Clks(c) != CLKS_HBLANK)
					UpdateTimer(c);
				// At the falling edge this skips the time behind the closed gate, which would
				// otherwise be added as ticks at the next update.
				c.start = (Clks(c) == CLKS_HBLANK && rising) ? edge : RoundDown(edge, c.rate);
				break;
			case 1:
				if (rising)
					ResetTimerAt(c, edge);
				break;
			case 2:
				if (!rising)
					ResetTimerAt(c, edge);
				break;
			case 3:
				ResetTimerAt(c, edge);
				break;
		}
	}

	void VblankGateEdges(bool rising, uint64_t edge)
	{
		for (EeCounter& c : eeCounters)
			GateEdge(c, true, rising, edge);
	}

	bool ExecutionInterrupted()
	{
		return countersVMHooks.is_execution_interrupted && countersVMHooks.is_execution_interrupted();
	}

	void ApplyFmvState(bool playing)
	{
		const FMVAspectRatioSwitchType fmv_switch = EmuConfig.GS.FMVAspectRatioSwitch;
		if (fmv_switch != FMVAspectRatioSwitchType::Off && fmv_switch < FMVAspectRatioSwitchType::MaxCount)
		{
			// The cast takes the switch's number as an aspect ratio's number, so both enums must
			// number their ratios alike. When the movie ends, the configured ratio returns.
			EmuConfig.ActiveAspectRatio =
				playing ? static_cast<AspectRatioType>(static_cast<uint8_t>(fmv_switch)) : EmuConfig.GS.AspectRatio;
		}
		if (EmuConfig.Gamefixes.SoftwareRendererFMVHack && EmuConfig.GS.UseHardwareRenderer())
		{
			Console::VerboseWarning("FMV Switch");
			constexpr uint8_t ADAPTIVE_TFF = 8;
			MTGS::SetSoftwareRendering(playing, playing ? ADAPTIVE_TFF : EmuConfig.GS.deinterlace_mode, false);
		}
	}

	void DetectFmv()
	{
		bool state = s_last_fmv_state;
		if (fmvDetector.started)
		{
			Console::VerboseWriteLn("FMV started");
			// Consumed here, so one start is reported once; a start seen now also takes precedence
			// over the timeout.
			fmvDetector.started = false;
			state = true;
		}
		else if (fmvDetector.active &&
				 static_cast<int32_t>(static_cast<uint32_t>(Now() - fmvDetector.lastPictureCycle)) >=
					 static_cast<int32_t>(FMV_TIMEOUT_CYCLES))
		{
			Console::VerboseWriteLn("FMV ended");
			fmvDetector.active = false;
			state = false;
		}
		if (state != s_last_fmv_state)
		{
			s_last_fmv_state = state;
			ApplyFmvState(state);
		}
	}

	// A re-timed phase may start after now.
	bool PhaseEnded(const EeSyncCounter& sync)
	{
		// The difference is taken as signed, so a phaseStart that Retime moved past now gives a
		// negative value instead of a huge one.
		return static_cast<int64_t>(Now() - sync.phaseStart) >= static_cast<int64_t>(sync.phaseLength);
	}

	// The end of the vertical render phase: the frame goes to the GS thread.
	void VblankStart()
	{
		DetectFmv();
		if (countersVMHooks.vsync_on_cpu_thread)
			countersVMHooks.vsync_on_cpu_thread();
		// Skipped once a stop was requested, so that leaving does not wait for the frame's time to
		// pass.
		if (!ExecutionInterrupted() && countersVMHooks.frame_limit_wait)
			countersVMHooks.frame_limit_wait();
		// Posted even when the sync signals are off; only the interrupts and gates below depend on
		// them.
		gsPostVsyncStart();
		if (countersVMHooks.poll_input_on_cpu_thread)
			countersVMHooks.poll_input_on_cpu_thread();
		// The memory cards' auto-eject and busy counts are stepped by the VM manager's per-vsync work
		// above (VMManager::Internal::VSyncOnCPUThread).
		if (!SyncSignalsOff())
		{
			hwRaiseIntc(INTC_VBLANK_START);
			// UpdateVsync has already moved phaseStart to the start of the blank, but the phase is
			// still 0, as GateEdge requires.
			VblankGateEdges(true, vsyncCounter.phaseStart);
			iopCounterVBlankStart();
		}
		if (ExecutionInterrupted())
		{
			if (R5900Cpu* cpu = std::atomic_ref(eeActiveCpu).load(std::memory_order_acquire))
				cpu->ExitExecution();
		}
	}

	void UpdateVsync()
	{
		// At most one phase ends per call; a counter that is further behind is caught up by the
		// following events.
		if (!PhaseEnded(vsyncCounter))
			return;

		switch (vsyncCounter.phase)
		{
			case 2: // GS blank ends: the GS flips its field.
			{
				if (!SyncSignalsOff())
				{
					uint64_t csr = PrivReg(GSPrivRegSet::CSR_OFFSET);
					// Progressive output holds FIELD at 1, interlaced output flips it once per
					// vertical blank.
					csr = IsProgressive() ? (csr | CSR_FIELD) : (csr ^ CSR_FIELD);
					SetPrivReg(GSPrivRegSet::CSR_OFFSET, csr);
					// While VSINT is still pending no second interrupt is raised; a set mask bit
					// in IMR holds back the interrupt but not the CSR bit.
					if (!(csr & CSR_VSINT))
					{
						SetPrivReg(GSPrivRegSet::CSR_OFFSET, csr | CSR_VSINT);
						if (!(PrivReg(GSPrivRegSet::IMR_OFFSET) & IMR_VSMSK))
							gsIrq();
					}
				}
				// The whole vertical blank lasts `blank`, measured from the same start.
				vsyncCounter.phase = 1;
				vsyncCounter.phaseLength = vSyncInfo.blank;
				break;
			}
			case 1: // Blank ends.
				// Advanced by the nominal length and not set to now, so a late event does not
				// shift the frames that follow.
				vsyncCounter.phaseStart += vSyncInfo.blank;
				eeFrameCount++;
				vsyncCounter.phaseLength = vSyncInfo.render;
				if (!SyncSignalsOff())
				{
					hwRaiseIntc(INTC_VBLANK_END);
					iopCounterVBlankEnd();
					VblankGateEdges(false, vsyncCounter.phaseStart);
				}
				vsyncCounter.phase = 0;
				break;
			default: // Render ends: the vertical blank begins.
				vsyncCounter.phaseStart += vSyncInfo.render;
				vsyncCounter.phaseLength = vSyncInfo.gsBlank;
				VblankStart();
				// Set only after VblankStart, whose gate edges rely on phase 0.
				vsyncCounter.phase = 2;
				hsyncCounter.phaseLength += vSyncInfo.hsyncError;
				break;
		}
	}

	void UpdateHsync()
	{
		if (!PhaseEnded(hsyncCounter))
			return;

		if (hsyncCounter.phase == 1)
		{
			hsyncCounter.phaseStart += vSyncInfo.horizontalBlank;
			hsyncCounter.phaseLength = vSyncInfo.horizontalRender;
			if (!SyncSignalsOff())
			{
				for (EeCounter& c : eeCounters)
					GateEdge(c, false, false, hsyncCounter.phaseStart);
				iopCounterHBlankEnd();
			}
			hsyncCounter.phase = 0;
			return;
		}

		hsyncCounter.phaseStart += vSyncInfo.horizontalRender;
		hsyncCounter.phaseLength = vSyncInfo.horizontalBlank;
		if (!SyncSignalsOff())
		{
			const uint64_t csr = PrivReg(GSPrivRegSet::CSR_OFFSET);
			if (!(csr & CSR_HSINT))
			{
				SetPrivReg(GSPrivRegSet::CSR_OFFSET, csr | CSR_HSINT);
				if (!(PrivReg(GSPrivRegSet::IMR_OFFSET) & IMR_HSMSK))
					gsIrq();
			}
			for (EeCounter& c : eeCounters)
			{
				// The blank's start is the tick of an HBLANK-clocked timer. It is tested at once,
				// because such a timer has no event of its own.
				if (Clks(c) == CLKS_HBLANK && IsCounting(c))
				{
					c.count++;
					TargetAndOverflow(c);
				}
				// Comes before the phase changes to 1, so a timer gated by HBLANK still collects
				// its last ticks of the line.
				GateEdge(c, false, true, hsyncCounter.phaseStart);
			}
			iopCounterHBlankStart();
		}
		hsyncCounter.phase = 1;
	}

	struct TimerRegister
	{
		uint32_t index;
		uint32_t reg; // 0 COUNT, 1 MODE, 2 COMP, 3 HOLD; 4 none
	};

	TimerRegister DecodeTimerAddress(uint32_t mem)
	{
		// Each timer owns 0x800 bytes: 0x10000810 gives index 1 and offset 0x10, the MODE of timer
		// 1. Timers 2 and 3 have no HOLD, so 0x10001030 decodes to 4.
		const uint32_t index = (mem >> 11) & 3;
		const uint32_t offset = mem & 0x7FF;
		uint32_t reg = 4;
		if (offset == 0x00)
			reg = 0;
		else if (offset == 0x10)
			reg = 1;
		else if (offset == 0x20)
			reg = 2;
		else if (offset == 0x30 && index < 2)
			reg = 3;
		return {index, reg};
	}

	uint32_t RateForMode(uint32_t mode)
	{
		switch (mode & CLKS_MASK)
		{
			case 0:
				return 2;
			case 1:
				return 32;
			case 2:
				return 512;
			default:
				// This is 0 until UpdateVSyncRate has filled in the timing.
				return vSyncInfo.horizontalRender + vSyncInfo.horizontalBlank;
		}
	}

	// Re-times a sync counter's current phase without moving its deadline.
	void Retime(EeSyncCounter& sync, uint32_t length)
	{
		// With start 1000 and length 300, a new length of 200 moves start to 1100, and the
		// deadline stays at 1300.
		sync.phaseStart += static_cast<int64_t>(sync.phaseLength) - static_cast<int64_t>(length);
		sync.phaseLength = length;
	}

	bool IsNtscFamily(uint32_t mode)
	{
		return mode == EE_VIDEO_NTSC || mode == EE_VIDEO_DVD_NTSC;
	}

	bool IsPalFamily(uint32_t mode)
	{
		return mode == EE_VIDEO_PAL || mode == EE_VIDEO_DVD_PAL;
	}

	// Adds 1 to `raw` / 10000 when the two remainders reach 10000.
	uint32_t DivideWithCarry(uint64_t raw, uint64_t other)
	{
		// Pairs with a truncated `other` / 10000, so that the two parts add up to the truncated
		// whole: 26999 and 13001 give 3 here and 1 there, together 40000 / 10000 = 4.
		return static_cast<uint32_t>(raw / 10000 + (((raw % 10000) + (other % 10000)) >= 10000 ? 1 : 0));
	}
} // namespace

double GetVerticalFrequency()
{
	switch (gsVideoMode)
	{
		case EE_VIDEO_NOT_SET:
		case EE_VIDEO_VESA:
		case EE_VIDEO_SDTV_576P:
		case EE_VIDEO_HDTV_720P:
		case EE_VIDEO_HDTV_1080I:
		case EE_VIDEO_HDTV_1080P:
			return 60.0;
		case EE_VIDEO_NTSC:
		case EE_VIDEO_DVD_NTSC:
		{
			const float f = EmuConfig.GS.FramerateNTSC;
			// With the usual settings, progressive output runs at about 59.83 Hz here and 49.76 Hz
			// in the PAL case.
			return IsProgressive() ? static_cast<double>(f + -0.11f) : static_cast<double>(f);
		}
		case EE_VIDEO_PAL:
		case EE_VIDEO_DVD_PAL:
		{
			const float f = EmuConfig.GS.FrameratePAL;
			return IsProgressive() ? static_cast<double>(f + -0.24f) : static_cast<double>(f);
		}
		default:
			// Reached by SDTV 480p, the unknown mode and numbers beyond the table.
			return 59.94;
	}
}

const char* GetVideoModeName()
{
	static constexpr const char* names[] = {"Unknown", "Unknown", "NTSC", "PAL", "VESA", "SDTV 480p", "SDTV 576p",
		"HDTV 720p", "HDTV 1080i", "HDTV 1080p", "DVD NTSC", "DVD PAL"};
	return (gsVideoMode < std::size(names)) ? names[gsVideoMode] : "Unknown";
}

const char* GetInterlaceModeName()
{
	if (IsProgressive())
		return "Progressive";
	return (PrivReg(GSPrivRegSet::SMODE2_OFFSET) & 2) ? "Interlaced (Frame)" : "Interlaced (Field)";
}

void UpdateVSyncRate(bool force)
{
	const double rate = GetVerticalFrequency();
	const double half = 0.5 * rate;
	const uint32_t mode = gsVideoMode;
	// gsIsInterlaced is not compared, so a change of it alone takes effect only with force.
	if (half == vSyncInfo.frameRate && !force && vSyncInfo.videoMode == mode)
		return;

	const uint32_t interlaced = gsIsInterlaced ? 1 : 0;
	uint32_t scanlines;
	bool custom = false;
	if (mode == EE_VIDEO_NOT_SET)
	{
		scanlines = 526 - interlaced;
	}
	else if (IsNtscFamily(mode))
	{
		scanlines = 526 - interlaced;
		custom = EmuConfig.GS.FramerateNTSC != 59.94f;
	}
	else if (IsPalFamily(mode))
	{
		scanlines = interlaced ? 625 : 628;
		custom = EmuConfig.GS.FrameratePAL != 50.0f;
	}
	else if (mode >= EE_VIDEO_VESA && mode <= EE_VIDEO_HDTV_720P)
	{
		scanlines = 525;
	}
	else if (mode == EE_VIDEO_HDTV_1080I || mode == EE_VIDEO_HDTV_1080P)
	{
		scanlines = 1125;
	}
	else
	{
		Console::Error("KORVU-Counters: Unknown video mode detected");
		scanlines = 526 - interlaced;
	}

	// Has to run while vSyncInfo still holds the previous mode, as the next assignment ends the
	// comparison.
	if (mode != EE_VIDEO_NOT_SET && mode != vSyncInfo.videoMode)
		SetPrivReg(GSPrivRegSet::CSR_OFFSET, PrivReg(GSPrivRegSet::CSR_OFFSET) | CSR_FIELD);
	vSyncInfo.videoMode = mode;

	// Cycles per frame and per line, in ten-thousandths of a cycle.
	const uint64_t total = static_cast<uint64_t>(2949120000000.0 / half);
	// `total` covers two fields: at 59.94 Hz and 525 lines a line is about 18743 cycles.
	const uint64_t line = total / scanlines;
	// In these modes the scanlines span both fields. The others fit all their lines into each
	// vertical period, so their line lasts half as long.
	const bool full_lines = IsNtscFamily(mode) || IsPalFamily(mode) || mode == EE_VIDEO_HDTV_1080I;
	uint64_t h_render_raw = static_cast<uint64_t>(static_cast<float>(line) * 0.8368298f);
	uint64_t h_blank_raw = line - h_render_raw;
	if (!full_lines)
	{
		h_render_raw >>= 1;
		h_blank_raw >>= 1;
	}

	const uint32_t progressive = IsProgressive() ? 1 : 0;
	const uint32_t k = IsPalFamily(mode) ? 1 : 0;
	static constexpr double a[] = {0.5, 1.5};
	static constexpr double b[] = {3.5, 3.0};
	static constexpr double c[] = {22.5, 24.5};
	// Measured in lines, 3.5 (NTSC) or 3 (PAL) when interlaced and 4 or 4.5 when progressive.
	const uint64_t gs_blank_raw = static_cast<uint64_t>(static_cast<double>(line) * (progressive * a[k] + b[k]));
	const uint64_t blank_raw =
		static_cast<uint64_t>(static_cast<float>(progressive * a[k] + c[k]) * static_cast<float>(line));
	// One field less its blank. Interlaced NTSC has 262.5 - 22.5 = 240 lines, interlaced PAL 312.5
	// - 24.5 = 288.
	const uint64_t render_raw = (total >> 1) - blank_raw;

	vSyncInfo.frameRate = half;
	vSyncInfo.gsBlank = static_cast<uint32_t>(gs_blank_raw / 10000);
	vSyncInfo.blank = static_cast<uint32_t>(blank_raw / 10000);
	vSyncInfo.render = DivideWithCarry(render_raw, blank_raw);
	vSyncInfo.horizontalBlank = static_cast<uint32_t>(h_blank_raw / 10000);
	vSyncInfo.scanlines = scanlines;
	vSyncInfo.horizontalRender = DivideWithCarry(h_render_raw, h_blank_raw);

	uint64_t remainder = (h_render_raw % 10000) + (h_blank_raw % 10000);
	if (remainder >= 10000)
		remainder -= 10000;
	// What truncation drops from one field's lines: a remainder of 5000 over 525 scanlines gives
	// 5000 * 262 / 10000 = 131 cycles.
	vSyncInfo.hsyncError = static_cast<uint32_t>(remainder * (scanlines >> (full_lines ? 1 : 0)) / 10000);

	if (mode != EE_VIDEO_NOT_SET)
	{
		Console::WriteLnColor(Console::Color_Green, "UpdateVSyncRate: Mode Changed to %s.", GetVideoModeName());
		if (custom)
			Console::WriteLnColor(Console::Color_StrongGreen, "  ... with user configured refresh rate: %.02f Hz", rate);
	}

	// The length must match the phase each counter is in now, because its next edge is computed
	// from that phase.
	Retime(hsyncCounter, hsyncCounter.phase == 1 ? vSyncInfo.horizontalBlank : vSyncInfo.horizontalRender);
	Retime(vsyncCounter, vsyncCounter.phase == 2 ? vSyncInfo.gsBlank :
						 vsyncCounter.phase == 1 ? vSyncInfo.blank : vSyncInfo.render);

	ScheduleNextEvent();
	if (countersVMHooks.update_target_speed)
		countersVMHooks.update_target_speed();
}

void countersInit()
{
	eeFrameCount = 0;
	// A reset machine plays no movie: the next one found switches the aspect ratio again.
	s_last_fmv_state = false;
	for (uint32_t i = 0; i < 4; i++)
	{
		EeCounter& c = eeCounters[i];
		c.count = 0;
		c.mode = 0;
		c.hold = 0;
		c.target = 0xFFFF;
		c.rate = 2;
		c.interrupt = 9 + i;
		c.start = Now();
	}
	std::memset(&vSyncInfo, 0, sizeof(vSyncInfo));
	gsVideoMode = 0;
	gsIsInterlaced = countersVMHooks.is_fast_boot_in_progress && countersVMHooks.is_fast_boot_in_progress();
	// The timing was just cleared, so both phases are 0 cycles long and count as ended at once.
	hsyncCounter = EeSyncCounter{0, Now(), vSyncInfo.horizontalRender};
	vsyncCounter = EeSyncCounter{0, Now(), vSyncInfo.render};
	ScheduleNextEvent();
}

void eeCountersUpdate()
{
	// The sync counters go first: their gate edges may reset or stop a timer, and the loop below
	// must see that.
	UpdateVsync();
	UpdateHsync();
	for (EeCounter& c : eeCounters)
	{
		UpdateTimer(c);
		if (IsCounting(c))
			TargetAndOverflow(c);
	}
	ScheduleNextEvent();
}

uint16_t counterReadCount(uint32_t index)
{
	EeCounter& c = eeCounters[index & 3];
	UpdateTimer(c);
	// The count may have run past 0xFFFF; the wrap itself is left to the next event, so a read
	// raises no interrupt.
	return static_cast<uint16_t>(c.count);
}

uint16_t countersRead16(uint32_t mem)
{
	const TimerRegister r = DecodeTimerAddress(mem);
	const EeCounter& c = eeCounters[r.index];
	switch (r.reg)
	{
		case 0:
			return counterReadCount(r.index);
		case 1:
			return static_cast<uint16_t>(c.mode);
		case 2:
			return static_cast<uint16_t>(c.target);
		case 3:
			return static_cast<uint16_t>(c.hold);
		default:
			return static_cast<uint16_t>(psHu32(mem & ~3u));
	}
}

bool countersWrite32(uint32_t mem, uint32_t value)
{
	const TimerRegister r = DecodeTimerAddress(mem);
	EeCounter& c = eeCounters[r.index];
	switch (r.reg)
	{
		case 0: // COUNT
			// Drops the ticks gone by, which belong to the old count and must not be added to the
			// new one.
			BringUpToDate(c, false);
			c.count = value & 0xFFFF;
			c.target &= 0xFFFF;
			// A count written at or above the target must not match right away; the target is met
			// again only after a wrap.
			if (c.count >= c.target)
				c.target |= TARGET_REACHED;
			break;
		case 1: // MODE
			UpdateTimer(c);
			// Writing 1 to a flag clears it and writing 0 keeps it: with both flags set, 0x480
			// clears EQUF and leaves 0x880. The timer was updated before, as its elapsed time
			// belongs to the old clock and gate.
			c.mode = (value & 0x3FF) | (c.mode & ~value & (EQUF | OVFF));
			c.rate = RateForMode(c.mode);
			c.start = RoundDown(Now(), c.rate);
			break;
		case 2: // COMP
			c.target = value & 0xFFFF;
			UpdateTimer(c);
			if (c.count >= c.target)
				c.target |= TARGET_REACHED;
			break;
		case 3: // HOLD
			c.hold = value;
			return false;
		default:
			return true;
	}
	ScheduleTimer(c);
	return false;
}

bool CountersFreeze(SaveStateBase& state)
{
	// Everything passes through copies, so a load that fails or is refused leaves the running
	// counters untouched.
	EeCounter counters[4];
	EeSyncCounter hsync = hsyncCounter;
	EeSyncCounter vsync = vsyncCounter;
	// Both values only keep their place in the saved layout; after a load ScheduleNextEvent
	// computes them anew.
	int32_t next = nextCounter;
	uint64_t next_start = nextCounterStart;
	VideoTimingInfo info = vSyncInfo;
	uint32_t video_mode = gsVideoMode;
	uint8_t interlaced = gsIsInterlaced ? 1 : 0;
	std::memcpy(counters, eeCounters, sizeof(counters));

	// The padding of the sync records is written as zeros.
	auto freeze_sync = [&state](EeSyncCounter& sync) {
		uint32_t pad = 0;
		state.Freeze(sync.phase);
		state.Freeze(pad);
		state.Freeze(sync.phaseStart);
		state.Freeze(sync.phaseLength);
		state.Freeze(pad);
	};
	for (EeCounter& c : counters)
	{
		state.Freeze(c.count);
		state.Freeze(c.mode);
		state.Freeze(c.target);
		state.Freeze(c.hold);
		state.Freeze(c.rate);
		state.Freeze(c.interrupt);
		state.Freeze(c.start);
	}
	freeze_sync(hsync);
	freeze_sync(vsync);
	state.Freeze(next);
	state.Freeze(next_start);
	state.Freeze(info.frameRate);
	state.Freeze(info.videoMode);
	state.Freeze(info.render);
	state.Freeze(info.blank);
	state.Freeze(info.gsBlank);
	state.Freeze(info.hsyncError);
	state.Freeze(info.horizontalRender);
	state.Freeze(info.horizontalBlank);
	state.Freeze(info.scanlines);
	state.Freeze(video_mode);
	state.Freeze(interlaced);
	if (!state.IsOkay())
		return false;
	if (state.IsSaving())
		return true;

	// A timer that counts bus clocks divides by its rate, and raises its own INTC bit; the phases
	// select a phase length.
	for (uint32_t i = 0; i < 4; i++)
	{
		const EeCounter& c = counters[i];
		// A rate of 0 is accepted for HBLANK, which never divides by it.
		if ((c.mode & CLKS_MASK) != CLKS_HBLANK && c.rate == 0)
		{
			Console::Error("(Counters) Save state refused: a timer counts with a rate of 0.");
			state.SetError();
			return false;
		}
		if (c.interrupt != 9 + i)
		{
			Console::Error("(Counters) Save state refused: timer %u has interrupt %u.", i, c.interrupt);
			state.SetError();
			return false;
		}
	}
	if (hsync.phase > 1 || vsync.phase > 2)
	{
		Console::Error("(Counters) Save state refused: a sync phase is out of range.");
		state.SetError();
		return false;
	}

	std::memcpy(eeCounters, counters, sizeof(counters));
	hsyncCounter = hsync;
	vsyncCounter = vsync;
	vSyncInfo = info;
	gsVideoMode = video_mode;
	gsIsInterlaced = interlaced != 0;
	// The old schedule belongs to the replaced counters and would fire at the wrong cycle.
	ScheduleNextEvent();
	return true;
}

/*
 * Checks the tick counter, conversion between ticks and time, the stopwatch and the replaceable
 * clock behind it, then some host queries. Real time moves on between two reads, so tests on the
 * running clock assert bounds: a tick value read before an action must not exceed the start the
 * timer holds after it. Exact elapsed times are asserted where a substituted clock stands still or
 * is stepped by hand. The installed clock is shared by the whole process, so the tests that swap
 * it use a fixture that calls ManualClock::Release afterwards.
 */
#include "common/HostSys.h"
#include "common/HostTickClock.h"
#include "common/Timer.h"
#include "common/TimerClock.h"
#include "tests/support/ManualClock.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{
	// Held as a double so that expected values divide in floating point; dividing the integers
	// would drop the fraction of a second.
	const double s_freq = static_cast<double>(HostSys::GetTickFrequency());
} // namespace

// ------------------------------------------------------------------------------------------------
// Tick counter
// ------------------------------------------------------------------------------------------------

TEST(HostSysTicks, FrequencyIsFixedAndTheCounterNeverGoesBack)
{
	const uint64_t freq = HostSys::GetTickFrequency();
	EXPECT_GT(freq, 0u);
	EXPECT_EQ(HostSys::GetTickFrequency(), freq);

	uint64_t last = HostSys::GetTickCount();
	for (int i = 0; i < 10000; i++)
	{
		// Alternates the two readers against one shared `last`, so they must agree on a single
		// counter and not merely each rise on their own.
		const uint64_t now = i & 1 ? HostSys::GetTickCount() : Timer::GetCurrentValue();
		ASSERT_GE(now, last);
		last = now;
	}
}

// ------------------------------------------------------------------------------------------------
// Conversions
// ------------------------------------------------------------------------------------------------

TEST(Timer, TicksConvertToSecondsMillisecondsAndNanoseconds)
{
	const Timer::Value freq = HostSys::GetTickFrequency();
	// 2^53 is the end of the range in which a double holds every integer exactly, so the casts
	// below lose nothing. freq / 60 is an integer division: at 1,000,000,000 ticks per second it
	// gives 16,666,666.
	const Timer::Value cases[] = {0, 1, freq / 1000, freq / 60, freq, 90 * freq, uint64_t(1) << 53};
	for (const Timer::Value v : cases)
	{
		const double seconds = static_cast<double>(v) / s_freq;
		EXPECT_DOUBLE_EQ(Timer::ConvertValueToSeconds(v), seconds) << v;
		EXPECT_DOUBLE_EQ(Timer::ConvertValueToMilliseconds(v), seconds * 1e3) << v;
		EXPECT_DOUBLE_EQ(Timer::ConvertValueToNanoseconds(v), seconds * 1e9) << v;
	}

	// Whole units come out exactly.
	EXPECT_EQ(Timer::ConvertValueToSeconds(freq), 1.0);
	EXPECT_EQ(Timer::ConvertValueToMilliseconds(freq), 1000.0);
	EXPECT_EQ(Timer::ConvertValueToSeconds(0), 0.0);
}

TEST(Timer, TimeConvertsToTicksTruncatedAndClampedToTheValueRange)
{
	const Timer::Value freq = HostSys::GetTickFrequency();
	constexpr Timer::Value MAX = std::numeric_limits<Timer::Value>::max();
	struct Case
	{
		double seconds;
		Timer::Value ticks;
	};
	// Negative times and NaN give 0, and times too large for the type give MAX. Halving freq as an
	// integer matches the truncation even when freq is odd.
	const Case cases[] = {
		{0.0, 0},
		{1.0, freq},
		{0.5, freq / 2},
		{60.0, 60 * freq},
		{1.5 / s_freq, 1}, // a tick and a half: truncated
		{0.9 / s_freq, 0},
		{-1.0, 0},
		{-0.0, 0},
		{1e30, MAX},
		{std::numeric_limits<double>::infinity(), MAX},
		{std::numeric_limits<double>::quiet_NaN(), 0},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(Timer::ConvertSecondsToValue(c.seconds), c.ticks) << c.seconds;
		// Scaling by 1e3 may round the input slightly. The fractional cases sit at 1.5 and 0.9
		// ticks, far enough from a whole tick that this cannot change the truncated result.
		EXPECT_EQ(Timer::ConvertMillisecondsToValue(c.seconds * 1e3), c.ticks) << c.seconds;
		// Leaves out 1e30, infinity and NaN; the largest time checked in nanoseconds is 60
		// seconds, or 6e10.
		if (std::isfinite(c.seconds) && std::abs(c.seconds) < 1e9)
		{
			EXPECT_EQ(Timer::ConvertNanosecondsToValue(c.seconds * 1e9), c.ticks) << c.seconds;
		}
	}
	EXPECT_EQ(Timer::ConvertMillisecondsToValue(16.0), static_cast<Timer::Value>(16.0 * s_freq / 1000.0));
	EXPECT_EQ(Timer::ConvertNanosecondsToValue(1e9), freq);
}

// ------------------------------------------------------------------------------------------------
// Stopwatch
// ------------------------------------------------------------------------------------------------

TEST(Timer, ElapsedTimeIsNeverNegativeAndNeverShrinks)
{
	const Timer timer;
	// Each unit is compared with its own previous reading, because the three calls in a pass read
	// the clock at different moments. Starting from zero makes the first pass check the sign as
	// well.
	double last_s = 0.0, last_ms = 0.0, last_ns = 0.0;
	for (int i = 0; i < 1000; i++)
	{
		const double s = timer.GetTimeSeconds();
		const double ms = timer.GetTimeMilliseconds();
		const double ns = timer.GetTimeNanoseconds();
		ASSERT_GE(s, last_s);
		ASSERT_GE(ms, last_ms);
		ASSERT_GE(ns, last_ns);
		last_s = s;
		last_ms = ms;
		last_ns = ns;
	}
	EXPECT_GE(last_s, 0.0);
}

TEST(Timer, StartValueFromThePastCountsFromThere)
{
	const Timer::Value freq = HostSys::GetTickFrequency();
	const Timer::Value before = Timer::GetCurrentValue();
	// Relies on the counter already standing at 2 * freq or more. Time that passes before the
	// reads below only adds to the two seconds, so the lower bounds hold however slowly the test
	// runs.
	const Timer timer = Timer::FromValue(before - 2 * freq);
	EXPECT_EQ(timer.GetStartValue(), before - 2 * freq);
	EXPECT_GE(timer.GetTimeSeconds(), 2.0);
	EXPECT_GE(timer.GetTimeMilliseconds(), 2000.0);
	EXPECT_GE(timer.GetTimeNanoseconds(), 2e9);
}

TEST(Timer, ResetVariantsRestartAtTheMomentTheyRead)
{
	const Timer::Value freq = HostSys::GetTickFrequency();

	{
		const Timer::Value before = Timer::GetCurrentValue();
		Timer timer = Timer::FromValue(before - freq);
		// The result is measured from the old start, a second before `before`, while the start
		// read next must already be the new one.
		EXPECT_GE(timer.GetTimeMillisecondsAndReset(), 1000.0);
		const Timer::Value restarted = timer.GetStartValue();
		EXPECT_GE(restarted, before);
		EXPECT_GE(timer.GetTimeMillisecondsAndReset(), 0.0);
		EXPECT_GE(timer.GetStartValue(), restarted);
	}

	{
		const Timer::Value before = Timer::GetCurrentValue();
		Timer timer = Timer::FromValue(before - 3 * freq);
		EXPECT_GE(timer.GetTimeSecondsAndReset(), 3.0);
		EXPECT_GE(timer.GetStartValue(), before);
	}

	{
		const Timer::Value before = Timer::GetCurrentValue();
		// A start of 0 lies before any reading, so only a Reset that reads the clock can bring it
		// up to `before`.
		Timer timer = Timer::FromValue(0);
		timer.Reset();
		EXPECT_GE(timer.GetStartValue(), before);
	}
}

TEST(Timer, ResetIfSecondsPassedOnlyFiresOnceThePeriodIsOver)
{
	const Timer::Value freq = HostSys::GetTickFrequency();
	const Timer::Value before = Timer::GetCurrentValue();

	// Not yet: the start stays where it was.
	Timer timer = Timer::FromValue(before - freq);
	// 1e9 seconds is nearly 32 years, so no delay in the run can end this period early.
	EXPECT_FALSE(timer.ResetIfSecondsPassed(1e9));
	EXPECT_EQ(timer.GetStartValue(), before - freq);

	// Past it: restarted from now, and the next period begins there.
	EXPECT_TRUE(timer.ResetIfSecondsPassed(1.0));
	EXPECT_GE(timer.GetStartValue(), before);
	EXPECT_FALSE(timer.ResetIfSecondsPassed(1e9));

	// Exactly zero seconds have always passed.
	EXPECT_TRUE(timer.ResetIfSecondsPassed(0.0));
}

// ------------------------------------------------------------------------------------------------
// The program's clock
// ------------------------------------------------------------------------------------------------

namespace
{
	class TimerClockTest : public ::testing::Test
	{
	protected:
		// gtest runs TearDown after a failed assertion too, so a stopped clock does not carry over
		// into later tests.
		void TearDown() override { ManualClock::Release(); }
	};
} // namespace

// Set, the manual clock is the program's clock: stopwatches and every other reader of the tick
// clock stand where it is put.
TEST_F(TimerClockTest, StopwatchesReadTheClockTheProgramInstalls)
{
	const Timer::Value start = Timer::ConvertSecondsToValue(5.0);
	ManualClock::Set(start);
	EXPECT_TRUE(ManualClock::IsSet());
	EXPECT_EQ(Timer::GetCurrentValue(), start);
	Timer timer;
	EXPECT_EQ(timer.GetStartValue(), start);
	EXPECT_EQ(timer.GetTimeNanoseconds(), 0.0);

	ManualClock::Advance(Timer::ConvertMillisecondsToValue(250.0));
	EXPECT_EQ(Timer::GetCurrentValue(), start + Timer::ConvertMillisecondsToValue(250.0));
	EXPECT_DOUBLE_EQ(timer.GetTimeMilliseconds(), 250.0);
	// A refused reset must leave the start alone, since the next 250 ms have to add up with these
	// to reach the half second.
	EXPECT_FALSE(timer.ResetIfSecondsPassed(0.5));
	ManualClock::Advance(Timer::ConvertMillisecondsToValue(250.0));
	// Exactly 0.5 seconds have passed here, so the period counts as over when it is reached, not
	// only once it is exceeded.
	EXPECT_TRUE(timer.ResetIfSecondsPassed(0.5));
	// Two 250 ms steps equal one 500 ms conversion when 250 ms is a whole number of ticks: at
	// 1,000,000,000 per second, 250,000,000 twice is 500,000,000.
	EXPECT_EQ(timer.GetStartValue(), start + Timer::ConvertMillisecondsToValue(500.0));

	// Released, it follows the host's tick counter again; a clock moved on from there stops.
	ManualClock::Release();
	EXPECT_FALSE(ManualClock::IsSet());
	// Raw counter reads on both sides bracket the timer's value; a manual time still in force
	// would fall outside them.
	const Timer::Value before = HostSys::GetTickCount();
	const Timer::Value now = Timer::GetCurrentValue();
	EXPECT_GE(now, before);
	EXPECT_LE(now, HostSys::GetTickCount());
	ManualClock::Advance(Timer::ConvertSecondsToValue(3600.0));
	const Timer::Value moved = Timer::GetCurrentValue();
	EXPECT_GE(moved, before + Timer::ConvertSecondsToValue(3600.0));
	EXPECT_EQ(Timer::GetCurrentValue(), moved);
}

// The clock a program installs is what every timer reads; the host's clock and no clock at all
// both read the host's tick counter.
TEST_F(TimerClockTest, TimersReadTheInstalledClock)
{
	class FixedClock final : public TimerClock
	{
	public:
		uint64_t Now() const override { return 42; }
	} fixed;
	Timer::SetClock(&fixed);
	EXPECT_EQ(Timer::GetCurrentValue(), 42u);
	const Timer timer;
	EXPECT_EQ(timer.GetStartValue(), 42u);
	EXPECT_EQ(timer.GetTimeNanoseconds(), 0.0);

	// The casts give both entries one type, which the braced list needs. Either pass replaces the
	// pointer to the local `fixed` before that object goes out of scope.
	for (TimerClock* host : {static_cast<TimerClock*>(&HostTickClock::Get()), static_cast<TimerClock*>(nullptr)})
	{
		Timer::SetClock(host);
		const Timer::Value before = HostSys::GetTickCount();
		const Timer::Value now = Timer::GetCurrentValue();
		EXPECT_GE(now, before);
		EXPECT_LE(now, HostSys::GetTickCount());
	}
}

// ------------------------------------------------------------------------------------------------
// Host queries
// ------------------------------------------------------------------------------------------------

TEST(HostSysQueries, PhysicalMemoryIsReportedAndAvailableFitsInTotal)
{
	const uint64_t total = HostSys::GetTotalPhysicalMemory();
	const uint64_t available = HostSys::GetAvailablePhysicalMemory();
	EXPECT_GT(total, 0u);
	EXPECT_GT(available, 0u);
	EXPECT_LE(available, total);
}

TEST(HostSysQueries, OSVersionNamesTheKernelOnOneCleanLine)
{
	const std::string text = HostSys::GetOSVersionString();
	struct utsname name;
	ASSERT_EQ(uname(&name), 0);
	// Searching backwards from position 0 can only match at the very start, so this is a prefix
	// test.
	EXPECT_EQ(text.rfind(std::string(name.sysname) + " " + name.release, 0), 0u) << text;
	// The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative. Newlines,
	// tabs and other control characters below 0x20 fail.
	for (const char ch : text)
		EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << text;
}

TEST(HostSysQueries, ProcessorClockIsPlausibleAndStable)
{
	const uint64_t hz = HostSys::GetProcessorClockHz();
	if (hz == 0)
		GTEST_SKIP() << "this host reports no processor clock";
	// The floor of 1 MHz catches a value in the wrong unit: 3 GHz given in megahertz would be
	// 3000.
	EXPECT_GE(hz, 1000000u);
	EXPECT_EQ(HostSys::GetProcessorClockHz(), hz);
}

TEST(HostSysQueries, ScreensaverRequestsAlwaysSucceed)
{
	EXPECT_TRUE(HostSys::InhibitScreensaver(true));
	EXPECT_TRUE(HostSys::InhibitScreensaver(false));
}

TEST(HostSysQueries, SoundsThatCannotBePlayedAreRefused)
{
	// mkdtemp writes the chosen name over the X characters, so this must be a writable array and
	// not a pointer to a literal.
	char dir_template[] = "/tmp/gsr-sound-XXXXXX";
	ASSERT_NE(mkdtemp(dir_template), nullptr);
	const std::string dir = dir_template;

	EXPECT_FALSE(HostSys::PlaySoundAsync(nullptr));
	EXPECT_FALSE(HostSys::PlaySoundAsync(""));
	EXPECT_FALSE(HostSys::PlaySoundAsync((dir + "/missing.wav").c_str()));
	EXPECT_FALSE(HostSys::PlaySoundAsync(dir.c_str())); // a folder is no sound file

	// rmdir removes only an empty directory, which holds here because the test creates nothing
	// inside it.
	rmdir(dir.c_str());
}

// Timer: a stopwatch on the host tick counter, with conversions between ticks and time units.
#pragma once

#include <cstdint>

class TimerClock;

class Timer
{
public:
	using Value = uint64_t;

	// Starts now.
	Timer();

	// A timer that started at the given tick value.
	static Timer FromValue(Value value);

	// The process's one tick clock: what every stopwatch and every component that times something
	// reads. The clock the program installed, else the host's tick counter.
	static Value GetCurrentValue();

	// Installs the clock every timer of the process reads from now on (null: the host's tick
	// counter again). The program sets it (gsrunner: the host's; a test program: a clock it moves
	// by hand); the clock outlives its installation. Any thread.
	static void SetClock(TimerClock* clock);

	static double ConvertValueToSeconds(Value value);
	static double ConvertValueToMilliseconds(Value value);
	static double ConvertValueToNanoseconds(Value value);

	// Negative inputs give 0; inputs past the range of Value give its maximum.
	static Value ConvertSecondsToValue(double s);
	static Value ConvertMillisecondsToValue(double ms);
	static Value ConvertNanosecondsToValue(double ns);

	void Reset();

	Value GetStartValue() const { return m_start_value; }

	double GetTimeSeconds() const;
	double GetTimeMilliseconds() const;
	double GetTimeNanoseconds() const;

	double GetTimeSecondsAndReset();
	double GetTimeMillisecondsAndReset();

	// When at least `s` seconds have passed since the start, restarts the timer and returns true.
	bool ResetIfSecondsPassed(double s);

private:
	explicit Timer(Value start) : m_start_value(start) {}

	Value m_start_value;
};

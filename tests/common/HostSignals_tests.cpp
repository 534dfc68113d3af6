// Stop requests by signal: the first SIGINT or SIGTERM is recorded and reported through the
// callback while the process goes on; a second one, of either kind, ends the process at once.
// Each case runs in a child process of its own, since the handlers stay installed.

#include "common/linux/HostSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace
{
	std::atomic<int> s_wakes{0};

	void CountWake()
	{
		s_wakes.fetch_add(1);
	}

	// Exit codes of a child that found something wrong (a live child exits with 9).
	[[noreturn]] void RequestStopTwice(int first, int second)
	{
		if (!HostSignals::InstallStopSignalHandlers(&CountWake))
			_exit(2);
		if (HostSignals::GetStopSignal() != 0 || s_wakes.load() != 0)
			_exit(3);

		raise(first);
		if (HostSignals::GetStopSignal() != first || s_wakes.load() != 1)
			_exit(4);

		raise(second);
		_exit(9);
	}
} // namespace

TEST(HostSignalsDeathTest, FirstStopSignalIsRecordedAndTheSecondEndsTheProcess)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");

	struct Case
	{
		int first;
		int second;
	};
	const Case cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGINT, SIGTERM}, {SIGTERM, SIGINT}};
	for (const Case& c : cases)
	{
		EXPECT_EXIT(RequestStopTwice(c.first, c.second), testing::KilledBySignal(c.second), "")
			<< "first " << c.first << ", second " << c.second;
	}
}

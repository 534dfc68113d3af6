// Stop requests by signal: the first SIGINT, SIGQUIT or SIGTERM is recorded and reported through the
// callback while the process goes on; a second request, of either kind, ends the process at once.
// Each case runs in a child process of its own, since the handlers stay installed.

#include "common/linux/HostSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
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
	const Case cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGINT, SIGTERM}, {SIGTERM, SIGINT}, {SIGQUIT, SIGTERM}};
	for (const Case& c : cases)
	{
		EXPECT_EXIT(RequestStopTwice(c.first, c.second), testing::KilledBySignal(c.second), "")
			<< "first " << c.first << ", second " << c.second;
	}
}

namespace
{
	// A second stop request sent with kill(): by this process, or by a child process of its own.
	enum class Sender
	{
		Self,
		Other,
	};

	void SendStop(int sig, Sender sender)
	{
		if (sender == Sender::Self)
		{
			kill(getpid(), sig);
			return;
		}
		const pid_t parent = getpid();
		const pid_t child = fork();
		if (child == 0)
		{
			kill(parent, sig);
			_exit(0);
		}
		// The signal is handled here by the time the wait returns.
		while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
		{
		}
	}

	// Exit codes as above; 9: the process is still alive after both requests.
	[[noreturn]] void RequestStopByKill(int first, int second, Sender second_sender, bool after_window)
	{
		if (!HostSignals::InstallStopSignalHandlers(&CountWake))
			_exit(2);
		SendStop(first, Sender::Self);
		if (HostSignals::GetStopSignal() != first || s_wakes.load() != 1)
			_exit(4);

		if (after_window)
			usleep(static_cast<useconds_t>(HostSignals::STOP_REPEAT_WINDOW_NS / 1000 + 200000));
		SendStop(second, second_sender);
		if (HostSignals::GetStopSignal() != first || s_wakes.load() != 1)
			_exit(5);
		_exit(9);
	}
} // namespace

// `timeout` sends its signal to the program and then to the program's process group: both come
// from one process at once and are one stop request. The same signal sent later, another signal,
// or one from another process still ends the process at once.
TEST(HostSignalsDeathTest, SignalsSentTogetherAreOneStopRequest)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");

	struct Case
	{
		const char* name;
		int first;
		int second;
		Sender sender;
		bool after_window;
		bool ends;
	};
	const Case cases[] = {
		{"the same signal from the same process at once", SIGTERM, SIGTERM, Sender::Self, false, false},
		{"SIGINT from the same process at once", SIGINT, SIGINT, Sender::Self, false, false},
		{"the same signal from the same process later", SIGTERM, SIGTERM, Sender::Self, true, true},
		{"another signal from the same process", SIGTERM, SIGINT, Sender::Self, false, true},
		{"the same signal from another process", SIGTERM, SIGTERM, Sender::Other, false, true},
	};
	for (const Case& c : cases)
	{
		if (c.ends)
		{
			EXPECT_EXIT(RequestStopByKill(c.first, c.second, c.sender, c.after_window), testing::KilledBySignal(c.second), "")
				<< c.name;
		}
		else
		{
			EXPECT_EXIT(RequestStopByKill(c.first, c.second, c.sender, c.after_window), testing::ExitedWithCode(9), "")
				<< c.name;
		}
	}
}

#include "common/CPUInfo.h"
#include "common/HostSys.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "tests/TestLogCapture.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

using Threading::WorkSemaphore;

namespace
{
	// Sets or unsets WAIT_SPIN_MICROSECONDS and reloads the spin limit; restores both on exit.
	class ScopedSpinEnv
	{
	public:
		explicit ScopedSpinEnv(const char* value)
		{
			if (const char* old = std::getenv(VAR))
				m_old = old;
			if (value)
				setenv(VAR, value, 1);
			else
				unsetenv(VAR);
			Threading::ReloadSpinLimit();
		}

		~ScopedSpinEnv()
		{
			if (m_old)
				setenv(VAR, m_old->c_str(), 1);
			else
				unsetenv(VAR);
			Threading::ReloadSpinLimit();
		}

	private:
		static constexpr const char* VAR = "WAIT_SPIN_MICROSECONDS";
		std::optional<std::string> m_old;
	};

	// Failed assertions ask on a terminal whether to abort; with standard input elsewhere they
	// only report and return, which is what these tests need.
	class ScopedNoTerminalInput
	{
	public:
		ScopedNoTerminalInput()
		{
			m_saved = dup(STDIN_FILENO);
			const int null_fd = open("/dev/null", O_RDONLY);
			dup2(null_fd, STDIN_FILENO);
			close(null_fd);
		}

		~ScopedNoTerminalInput()
		{
			dup2(m_saved, STDIN_FILENO);
			close(m_saved);
		}

	private:
		int m_saved;
	};

	// Polls until the predicate holds; fails the test instead of hanging when it never does.
	template <typename Pred>
	bool Eventually(Pred pred)
	{
		const Timer timer;
		while (!pred())
		{
			if (timer.GetTimeSeconds() > 60.0)
				return false;
			std::this_thread::yield();
		}
		return true;
	}

	bool WaitForState(const WorkSemaphore& sema, int32_t state)
	{
		return Eventually([&] { return sema.GetState() == state; });
	}

	bool WaitForEmptyFlag(const WorkSemaphore& sema)
	{
		return Eventually([&] {
			const int32_t s = sema.GetState();
			return s >= 0 && (s & WorkSemaphore::STATE_FLAG_WAITING_EMPTY) != 0;
		});
	}

	std::string GetCurrentThreadName()
	{
		char buf[64] = {};
		pthread_getname_np(pthread_self(), buf, sizeof(buf));
		return buf;
	}
} // namespace

// ------------------------------------------------------------------------------------------------
// Threads and handles
// ------------------------------------------------------------------------------------------------

namespace
{
	// Records where the one live copy (not moved from) was destroyed.
	struct DestructionProbe
	{
		std::atomic<int>* destroyed;
		std::thread::id* destroyed_on;
		bool live = true;

		DestructionProbe(std::atomic<int>* d, std::thread::id* on) : destroyed(d), destroyed_on(on) {}
		DestructionProbe(const DestructionProbe& p) = default;
		DestructionProbe(DestructionProbe&& p) noexcept
			: destroyed(p.destroyed), destroyed_on(p.destroyed_on), live(p.live)
		{
			p.live = false;
		}
		~DestructionProbe()
		{
			if (live)
			{
				*destroyed_on = std::this_thread::get_id();
				destroyed->fetch_add(1);
			}
		}
	};
} // namespace

TEST(Thread, RunsTheCapturedFunctionOnceAndDestroysItOnTheNewThread)
{
	std::atomic<int> runs{0};
	std::atomic<int> destroyed{0};
	std::thread::id ran_on;
	std::thread::id destroyed_on;

	Threading::Thread thread;
	EXPECT_FALSE(thread);
	{
		DestructionProbe probe(&destroyed, &destroyed_on);
		ASSERT_TRUE(thread.Start([p = std::move(probe), &runs, &ran_on]() {
			ran_on = std::this_thread::get_id();
			runs.fetch_add(1);
		}));
	}
	EXPECT_TRUE(thread);
	thread.Join();
	EXPECT_FALSE(thread);

	EXPECT_EQ(runs.load(), 1);
	EXPECT_EQ(destroyed.load(), 1);
	EXPECT_NE(ran_on, std::this_thread::get_id());
	EXPECT_EQ(destroyed_on, ran_on);
}

TEST(Thread, CanBeStartedAgainAfterJoinAndHonoursTheStackSize)
{
	const auto stack_of = [](Threading::Thread& thread) {
		std::atomic<size_t> stack_size{0};
		EXPECT_TRUE(thread.Start([&stack_size]() {
			pthread_attr_t attr;
			size_t size = 0;
			if (pthread_getattr_np(pthread_self(), &attr) == 0)
			{
				pthread_attr_getstacksize(&attr, &size);
				pthread_attr_destroy(&attr);
			}
			stack_size = size;
		}));
		thread.Join();
		return stack_size.load();
	};

	// Ask for more than a thread gets by default, so only the setting can explain the size.
	Threading::Thread thread;
	const size_t default_size = stack_of(thread);
	ASSERT_GT(default_size, 0u);
	const size_t requested = default_size + 0x200000;
	thread.SetStackSize(static_cast<uint32_t>(requested));

	for (int round = 0; round < 3; round++)
		EXPECT_GE(stack_of(thread), requested) << "round " << round;

	// A size below the system minimum still starts a thread.
	thread.SetStackSize(1);
	std::atomic<bool> ran{false};
	ASSERT_TRUE(thread.Start([&ran]() { ran = true; }));
	thread.Join();
	EXPECT_TRUE(ran.load());
}

TEST(Thread, MisuseIsReportedAndLeavesTheRunningThreadJoinable)
{
	ScopedNoTerminalInput no_terminal;

	Threading::Thread thread;
	thread.Join(); // nothing to join: reported, no effect
	EXPECT_FALSE(thread);

	std::atomic<bool> release{false};
	std::atomic<int> runs{0};
	ASSERT_TRUE(thread.Start([&]() {
		runs++;
		while (!release.load())
			std::this_thread::yield();
	}));

	// Starting over a running thread must not lose it.
	EXPECT_FALSE(thread.Start([&]() { runs += 100; }));
	thread.SetStackSize(0x10000);
	EXPECT_TRUE(thread);

	release = true;
	thread.Join();
	EXPECT_EQ(runs.load(), 1);
	EXPECT_FALSE(thread);
}

TEST(ThreadHandle, EmptyAndMovedFromHandlesDoNothing)
{
	Threading::ThreadHandle empty;
	EXPECT_FALSE(empty);
	EXPECT_EQ(empty.GetCPUTime(), 0u);
	EXPECT_FALSE(empty.SetAffinity(0));

	Threading::ThreadHandle self = Threading::ThreadHandle::GetForCallingThread();
	ASSERT_TRUE(self);

	Threading::ThreadHandle moved(std::move(self));
	EXPECT_FALSE(self); // NOLINT(bugprone-use-after-move)
	EXPECT_TRUE(moved);
	EXPECT_EQ(self.GetCPUTime(), 0u); // NOLINT(bugprone-use-after-move)

	Threading::ThreadHandle assigned;
	assigned = std::move(moved);
	EXPECT_FALSE(moved); // NOLINT(bugprone-use-after-move)
	EXPECT_TRUE(assigned);
}

TEST(ThreadHandle, CPUTimeGrowsWithWorkAndIsReadableFromAnotherThread)
{
	const Threading::ThreadHandle self = Threading::ThreadHandle::GetForCallingThread();
	const uint64_t before = self.GetCPUTime();

	volatile uint64_t sink = 0;
	for (uint64_t i = 0; i < 2000000; i++)
		sink = sink + i;

	const uint64_t after = self.GetCPUTime();
	EXPECT_GT(before, 0u);
	EXPECT_GE(after, before);

	// The handle of a started thread reads that thread's time, not the caller's.
	std::atomic<bool> release{false};
	std::atomic<bool> worked{false};
	Threading::Thread thread;
	ASSERT_TRUE(thread.Start([&]() {
		volatile uint64_t s = 0;
		for (uint64_t i = 0; i < 2000000; i++)
			s = s + i;
		worked = true;
		while (!release.load())
			std::this_thread::yield();
	}));
	ASSERT_TRUE(Eventually([&] { return worked.load(); }));
	EXPECT_GT(thread.GetCPUTime(), 0u);
	release = true;
	thread.Join();
	EXPECT_EQ(thread.GetCPUTime(), 0u);
}

TEST(ThreadHandle, AffinityMaskRestrictsAndZeroAllowsEveryProcessor)
{
	cpu_set_t original;
	ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
	int first_cpu = -1;
	for (int i = 0; i < 64 && first_cpu < 0; i++)
	{
		if (CPU_ISSET(i, &original))
			first_cpu = i;
	}
	if (first_cpu < 0)
		GTEST_SKIP() << "no allowed processor below 64";

	// Work on a thread of our own so that the test runner's thread keeps its mask.
	std::atomic<bool> pinned{false}, pinned_one{false}, unpinned{false}, all_back{false};
	Threading::Thread thread;
	ASSERT_TRUE(thread.Start([&]() {
		const Threading::ThreadHandle self = Threading::ThreadHandle::GetForCallingThread();
		cpu_set_t now;

		pinned = self.SetAffinity(uint64_t(1) << first_cpu);
		pinned_one = sched_getaffinity(0, sizeof(now), &now) == 0 && CPU_COUNT(&now) == 1 && CPU_ISSET(first_cpu, &now);

		// Every processor the process may use is allowed again (a process started under a
		// narrower mask gets wider, since 0 means every processor).
		unpinned = self.SetAffinity(0);
		cpu_set_t both;
		all_back = sched_getaffinity(0, sizeof(now), &now) == 0;
		CPU_AND(&both, &now, &original);
		all_back = all_back && CPU_EQUAL(&both, &original);
	}));
	thread.Join();

	EXPECT_TRUE(pinned.load());
	EXPECT_TRUE(pinned_one.load());
	EXPECT_TRUE(unpinned.load());
	EXPECT_TRUE(all_back.load());
}

TEST(Thread, NamesAreCutToFifteenBytesOnCharacterBoundaries)
{
	struct Case
	{
		const char* name;
		const char* expected;
	};
	static const Case cases[] = {
		{"GS", "GS"},
		{"MTVU", "MTVU"},
		{"123456789012345", "123456789012345"},
		{"GS-SW-1234567890", "GS-SW-123456789"},
		// A two-byte character would straddle byte 15: it is dropped whole.
		{"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
		{"abcdefghijklm\xC3\xA9xyz", "abcdefghijklm\xC3\xA9"},
		{"", ""},
	};

	std::vector<std::string> got(std::size(cases));
	Threading::Thread thread;
	ASSERT_TRUE(thread.Start([&]() {
		for (size_t i = 0; i < std::size(cases); i++)
		{
			Threading::SetNameOfCurrentThread(cases[i].name);
			got[i] = GetCurrentThreadName();
		}
	}));
	thread.Join();

	for (size_t i = 0; i < std::size(cases); i++)
		EXPECT_EQ(got[i], cases[i].expected) << "name " << i;
}

// ------------------------------------------------------------------------------------------------
// Kernel semaphore
// ------------------------------------------------------------------------------------------------

TEST(KernelSemaphore, EveryPostReleasesExactlyOneWait)
{
	Threading::KernelSemaphore sema;

	// Posts ahead of the waits are kept.
	for (int i = 0; i < 3; i++)
		sema.Post();
	for (int i = 0; i < 3; i++)
		sema.Wait();

	// Waiters blocked before the posts all get through, one post each.
	constexpr int WAITERS = 4;
	std::atomic<int> passed{0};
	std::vector<std::thread> threads;
	for (int i = 0; i < WAITERS; i++)
	{
		threads.emplace_back([&]() {
			sema.Wait();
			passed++;
		});
	}
	for (int i = 0; i < WAITERS; i++)
		sema.Post();
	for (std::thread& t : threads)
		t.join();
	EXPECT_EQ(passed.load(), WAITERS);

	// Nothing is left over: a fresh post is needed for the next wait.
	std::atomic<bool> got{false};
	std::thread late([&]() {
		sema.Wait();
		got = true;
	});
	sema.Post();
	late.join();
	EXPECT_TRUE(got.load());
}

// ------------------------------------------------------------------------------------------------
// Work semaphore: state transitions
// ------------------------------------------------------------------------------------------------

TEST(WorkSemaphore, NotificationsAccumulateAndOneWaitTakesThemAll)
{
	WorkSemaphore sema;
	EXPECT_EQ(sema.GetState(), 0);

	sema.PostWork();
	sema.PostWork();
	EXPECT_EQ(sema.GetState(), 4);
	sema.WaitForWork(); // returns at once: work is pending
	EXPECT_EQ(sema.GetState(), 0);

	sema.PostWork();
	sema.WaitForWorkWithSpin();
	EXPECT_EQ(sema.GetState(), 0);

	sema.NotifyOfWork();
	EXPECT_TRUE(sema.CheckForWork());
	EXPECT_EQ(sema.GetState(), 0);
	EXPECT_FALSE(sema.CheckForWork());
	EXPECT_EQ(sema.GetState(), 0);
}

TEST(WorkSemaphore, KilledSemaphoreReportsDeathUntilReset)
{
	WorkSemaphore sema;
	sema.PostWork();
	sema.Kill();
	EXPECT_EQ(sema.GetState(), WorkSemaphore::STATE_DEAD);
	EXPECT_FALSE(sema.WaitForEmpty());
	EXPECT_FALSE(sema.WaitForEmptyWithSpin());

	// Later notifications keep it dead.
	sema.PostWork();
	EXPECT_EQ(sema.GetState(), WorkSemaphore::STATE_DEAD + 2);
	EXPECT_FALSE(sema.WaitForEmpty());

	sema.Reset();
	EXPECT_EQ(sema.GetState(), 0);
	sema.PostWork();
	EXPECT_EQ(sema.GetState(), 2);
	EXPECT_TRUE(sema.CheckForWork());
}

TEST(WorkSemaphore, WaitingProducerIsReleasedOnlyWhenTheWorkerRunsDry)
{
	WorkSemaphore sema;
	sema.PostWork();

	std::atomic<int> result{-1};
	std::thread producer([&]() { result = sema.WaitForEmpty() ? 1 : 0; });
	ASSERT_TRUE(WaitForEmptyFlag(sema));
	EXPECT_EQ(sema.GetState(), 2 | WorkSemaphore::STATE_FLAG_WAITING_EMPTY);

	// Taking the work keeps the waiter's flag: the queue has not been drained yet.
	sema.WaitForWork();
	EXPECT_EQ(sema.GetState(), WorkSemaphore::STATE_FLAG_WAITING_EMPTY);
	EXPECT_FALSE(sema.CheckForWork());
	producer.join();
	EXPECT_EQ(result.load(), 1);
	EXPECT_EQ(sema.GetState(), 0);
}

TEST(WorkSemaphore, KillWakesAProducerWaitingForEmpty)
{
	WorkSemaphore sema;
	sema.PostWork();

	std::atomic<int> result{-1};
	std::thread producer([&]() { result = sema.WaitForEmpty() ? 1 : 0; });
	ASSERT_TRUE(WaitForEmptyFlag(sema));
	sema.Kill();
	producer.join();
	EXPECT_EQ(result.load(), 0);
}

TEST(WorkSemaphore, SleepingWorkerIsWokenByOnePostAndProducersSeeItIdle)
{
	WorkSemaphore sema;
	std::atomic<bool> woke{false};
	std::thread worker([&]() {
		sema.WaitForWork();
		woke = true;
	});

	ASSERT_TRUE(WaitForState(sema, WorkSemaphore::STATE_SLEEPING));
	EXPECT_TRUE(sema.WaitForEmpty()); // idle worker: at once
	EXPECT_TRUE(sema.WaitForEmptyWithSpin());
	EXPECT_FALSE(woke.load());

	sema.PostWork();
	worker.join();
	EXPECT_TRUE(woke.load());
	EXPECT_EQ(sema.GetState(), 0);
}

TEST(WorkSemaphore, SpinningWorkerTakesAPostWithoutSleeping)
{
	ScopedSpinEnv spin("60000000"); // a minute: the worker spins for the whole test

	WorkSemaphore sema;
	std::atomic<bool> woke{false};
	std::thread worker([&]() {
		sema.WaitForWorkWithSpin();
		woke = true;
	});

	ASSERT_TRUE(WaitForState(sema, WorkSemaphore::STATE_SPINNING));
	EXPECT_TRUE(sema.WaitForEmpty());

	sema.PostWork(); // -2 + 2 = 0: nothing to post, the spinner sees it
	worker.join();
	EXPECT_TRUE(woke.load());
	EXPECT_EQ(sema.GetState(), 0);
}

TEST(WorkSemaphore, ZeroSpinLimitSleepsAfterTheFirstShortSpin)
{
	ScopedSpinEnv spin("0");
	ASSERT_EQ(Threading::GetSpinLimit(), 0u);

	WorkSemaphore sema;
	std::thread worker([&]() { sema.WaitForWorkWithSpin(); });
	ASSERT_TRUE(WaitForState(sema, WorkSemaphore::STATE_SLEEPING));
	sema.PostWork();
	worker.join();
	EXPECT_EQ(sema.GetState(), 0);
}

TEST(WorkSemaphore, KillingAnIdleWorkerLeavesNoStrayEmptySignal)
{
	ScopedSpinEnv spin("60000000");

	WorkSemaphore sema;
	std::thread worker([&]() { sema.WaitForWorkWithSpin(); });
	ASSERT_TRUE(WaitForState(sema, WorkSemaphore::STATE_SPINNING));

	// -2 has bit 30 set as a bit pattern, but no producer is waiting: nothing may be posted.
	sema.Kill();
	sema.Reset(); // the spinner sees a non-negative state and returns
	worker.join();
	EXPECT_EQ(sema.GetState(), 0);

	// A producer must now really wait until the worker reports that it ran dry.
	std::atomic<bool> done{false};
	std::thread producer([&]() {
		sema.WaitForEmpty();
		done = true;
	});
	ASSERT_TRUE(WaitForEmptyFlag(sema));
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(done.load()) << "producer released by a stale signal";
	EXPECT_FALSE(sema.CheckForWork());
	producer.join();
	EXPECT_TRUE(done.load());
}

// ------------------------------------------------------------------------------------------------
// Work semaphore: real concurrency
// ------------------------------------------------------------------------------------------------

namespace
{
	struct WorkCase
	{
		const char* name;
		const char* spin_us; // WAIT_SPIN_MICROSECONDS, null for unset
		bool worker_spins;
		bool producer_spins;
	};

	void PrintTo(const WorkCase& c, std::ostream* os)
	{
		*os << c.name;
	}

	class WorkSemaphoreStress : public ::testing::TestWithParam<WorkCase>
	{
	};
} // namespace

// Several producers queue items and post; the worker drains in a loop. Every round ends with a
// wait for empty, after which every queued item must have been processed: a lost wake-up either
// hangs the round or shows up as unprocessed items.
TEST_P(WorkSemaphoreStress, NoWorkIsLostAndEmptyMeansDrained)
{
	const WorkCase& c = GetParam();
	ScopedSpinEnv spin(c.spin_us);

	constexpr int PRODUCERS = 4;
	constexpr int ROUNDS = 200;
	constexpr int ITEMS_PER_PRODUCER = 25;

	WorkSemaphore sema;
	std::atomic<uint64_t> queued{0};
	std::atomic<uint64_t> processed{0};
	std::atomic<bool> exit_requested{false};

	Threading::Thread worker;
	ASSERT_TRUE(worker.Start([&]() {
		for (;;)
		{
			if (c.worker_spins)
				sema.WaitForWorkWithSpin();
			else
				sema.WaitForWork();
			if (exit_requested.load())
				break;
			// Take everything queued so far.
			while (processed.load() < queued.load())
				processed++;
		}
	}));

	uint64_t total = 0;
	for (int round = 0; round < ROUNDS; round++)
	{
		std::vector<std::thread> producers;
		for (int p = 0; p < PRODUCERS; p++)
		{
			producers.emplace_back([&]() {
				for (int i = 0; i < ITEMS_PER_PRODUCER; i++)
				{
					queued++;
					sema.PostWork();
				}
			});
		}
		for (std::thread& t : producers)
			t.join();
		total += PRODUCERS * ITEMS_PER_PRODUCER;

		const bool alive = c.producer_spins ? sema.WaitForEmptyWithSpin() : sema.WaitForEmpty();
		ASSERT_TRUE(alive);
		ASSERT_EQ(processed.load(), total) << "round " << round;
	}

	exit_requested = true;
	sema.PostWork();
	worker.Join();
	EXPECT_EQ(processed.load(), total);
}

INSTANTIATE_TEST_SUITE_P(Modes, WorkSemaphoreStress,
	::testing::Values(WorkCase{"Sleeping", nullptr, false, false}, WorkCase{"Spinning", nullptr, true, true},
		WorkCase{"SpinLimitZero", "0", true, true}, WorkCase{"SleepingWorkerSpinningProducer", "0", false, true},
		WorkCase{"LongSpinWorker", "200", true, false}),
	[](const ::testing::TestParamInfo<WorkCase>& info) { return std::string(info.param.name); });

// A worker that kills itself (as the GS and VU threads do on shut-down) releases a producer that
// waits for it to drain, with the answer that it is gone.
TEST(WorkSemaphore, WorkerKillingItselfReleasesTheWaitingProducer)
{
	WorkSemaphore sema;
	std::atomic<bool> stop{false};
	std::atomic<bool> gate{false};

	Threading::Thread worker;
	ASSERT_TRUE(worker.Start([&]() {
		for (;;)
		{
			sema.WaitForWork();
			while (!gate.load())
				std::this_thread::yield();
			if (stop.load())
			{
				sema.Kill();
				return;
			}
		}
	}));

	ASSERT_TRUE(WaitForState(sema, WorkSemaphore::STATE_SLEEPING));
	stop = true;
	sema.PostWork(); // the worker wakes and holds at the gate

	std::atomic<int> result{-1};
	std::thread producer([&]() { result = sema.WaitForEmpty() ? 1 : 0; });
	// Either the producer finds the worker still busy and waits, or already dead.
	ASSERT_TRUE(Eventually([&] {
		const int32_t s = sema.GetState();
		return s == WorkSemaphore::STATE_DEAD || (s >= 0 && (s & WorkSemaphore::STATE_FLAG_WAITING_EMPTY));
	}));
	gate = true;
	producer.join();
	worker.Join();
	EXPECT_EQ(result.load(), 0);
}

// ------------------------------------------------------------------------------------------------
// Spin waits
// ------------------------------------------------------------------------------------------------

TEST(SpinWait, SpinLimitComesFromTheEnvironment)
{
	struct Case
	{
		const char* value;
		uint64_t expected_ns;
	};
	static const Case cases[] = {
		{nullptr, 50000},
		{"0", 0},
		{"7", 7000},
		{"50", 50000},
		{"1000", 1000000},
		{"-3", 0},
		{"12abc", 12000}, // read as a decimal number up to the first non-digit
		{"abc", 50000}, // not a number: the default
		{"", 50000},
	};
	for (const Case& c : cases)
	{
		ScopedSpinEnv spin(c.value);
		EXPECT_EQ(Threading::GetSpinLimit(), c.expected_ns) << (c.value ? c.value : "(unset)");
	}
}

TEST(SpinWait, ShortSpinIsCalibratedAndCoversAtLeastHalfAMicrosecond)
{
	// The calibration reports the multi-pause duration it measured.
	uint32_t pause_ns = 0;
	{
		TestLogCapture log;
		Threading::SpinWaitCalibrate();
		const std::string text = log.Text();
		const size_t at = text.find("MultiPause time: ");
		ASSERT_NE(at, std::string::npos) << text;
		pause_ns = static_cast<uint32_t>(std::strtoul(text.c_str() + at + 17, nullptr, 10));
		EXPECT_EQ(text.compare(at + 17 + std::to_string(pause_ns).size(), 3, "ns\n"), 0) << text;
	}
	ASSERT_GE(pause_ns, 1u);

	// The reported time is whole multi-pauses of that duration, just reaching 500 ns; the spins do
	// not measure again.
	TestLogCapture log;
	for (int spin = 0; spin < 2; spin++)
	{
		const uint32_t spent = Threading::SpinWait();
		EXPECT_GE(spent, 500u);
		EXPECT_EQ(spent % pause_ns, 0u);
		EXPECT_LT(spent - pause_ns, 500u);
	}
	EXPECT_FALSE(log.Contains("MultiPause time")) << log.Text();
}

// ------------------------------------------------------------------------------------------------
// Sleeping until a tick
// ------------------------------------------------------------------------------------------------

TEST(SleepUntil, ReturnsForPastTimesAndNotBeforeAFutureOne)
{
	Threading::SleepUntil(0);
	Threading::SleepUntil(HostSys::GetTickCount());
	Threading::SleepUntil(HostSys::GetTickCount() - HostSys::GetTickFrequency());
	// Closer than 100 ns: no sleep at all.
	Threading::SleepUntil(HostSys::GetTickCount() + HostSys::GetTickFrequency() / 20000000);

	// The contract: on return the counter has reached the requested value.
	const uint64_t target = HostSys::GetTickCount() + HostSys::GetTickFrequency() / 1000;
	Threading::SleepUntil(target);
	EXPECT_GE(HostSys::GetTickCount(), target);
}

// ------------------------------------------------------------------------------------------------
// Processor summary
// ------------------------------------------------------------------------------------------------

TEST(CPUInfo, ClustersOfTheHighestFrequencyArePerformanceCores)
{
	using C = CPUInfo::Cluster;
	struct Case
	{
		std::vector<C> clusters;
		uint32_t big;
		uint32_t small;
	};
	const Case cases[] = {
		{{}, 0, 0},
		{{C{3000000000, 8}}, 8, 0},
		{{C{0, 16}}, 16, 0}, // no frequency reported: one class
		{{C{2000000000, 4}, C{3500000000, 8}}, 8, 4}, // slow first
		{{C{3500000000, 8}, C{2000000000, 4}}, 8, 4}, // fast first
		{{C{3000000000, 4}, C{3000000000, 4}}, 8, 0},
		{{C{1800000000, 4}, C{3000000000, 2}, C{2400000000, 4}, C{3000000000, 2}}, 4, 8},
		{{C{1000, 1}, C{2000, 2}, C{3000, 3}}, 3, 3},
	};
	for (size_t i = 0; i < std::size(cases); i++)
	{
		uint32_t big = 99, small = 99;
		CPUInfo::CountClusterCores(cases[i].clusters, &big, &small);
		EXPECT_EQ(big, cases[i].big) << "case " << i;
		EXPECT_EQ(small, cases[i].small) << "case " << i;
	}
}

TEST(CPUInfo, DescribesThisHostOnceForTheWholeProcess)
{
	const CPUInfo& info = CPUInfo::Get();
	EXPECT_EQ(&info, &CPUInfo::Get());
	EXPECT_GE(info.num_threads, 1u);
	EXPECT_GE(info.num_clusters, 1u);
	EXPECT_GE(info.num_big_cores, 1u);
	EXPECT_LE(info.num_big_cores + info.num_small_cores, info.num_threads);
}

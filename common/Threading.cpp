/*
 * Coordinates a worker thread with the producers that feed it, and spreads numbered jobs over
 * several threads. One atomic state word holds everything about the worker: -2 while it spins, -1
 * while it sleeps, a lower value once killed, and otherwise pending notifications plus a flag for
 * a producer waiting until the work is drained. Two semaphores do the blocking, one for the worker
 * and one for that producer. Spinning comes before sleeping in the WithSpin variants, timed by a
 * pause length that is measured on first use.
 */
#include "common/Threading.h"
#include "common/Console.h"
#include "common/HostProcessors.h"
#include "common/HostSys.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <immintrin.h>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace
{
	constexpr uint64_t DEFAULT_SPIN_LIMIT_NS = 50000;

	// Duration of one multi-pause in nanoseconds; 0 until calibrated. Any thread may store a
	// measurement: every stored value is a valid one.
	std::atomic<uint32_t> s_multi_pause_ns{0};

	// The value is given in microseconds and returned in nanoseconds: "20" gives 20000. Zero or
	// less gives 0, and a value too large for the conversion saturates.
	uint64_t ReadSpinLimitFromEnvironment()
	{
		const char* value = HostSys::GetEnvironmentValue("WAIT_SPIN_MICROSECONDS");
		if (!value)
			return DEFAULT_SPIN_LIMIT_NS;

		char* end = nullptr;
		errno = 0;
		const long long us = std::strtoll(value, &end, 10);
		if (end == value)
			return DEFAULT_SPIN_LIMIT_NS; // not a number
		if (us <= 0)
			return 0;
		if (errno == ERANGE || static_cast<unsigned long long>(us) > std::numeric_limits<uint64_t>::max() / 1000)
			return std::numeric_limits<uint64_t>::max();
		return static_cast<uint64_t>(us) * 1000;
	}

	// The spin limit is process-wide start-up state: every wait of every thread uses it, from before
	// main() runs and long before any options exist, so it is read here, once, through the host's
	// environment reader.
	std::atomic<uint64_t> s_spin_limit_ns{ReadSpinLimitFromEnvironment()};

	__attribute__((always_inline)) inline void MultiPause()
	{
		_mm_pause();
		_mm_pause();
		_mm_pause();
		_mm_pause();
		_mm_pause();
		_mm_pause();
		_mm_pause();
		_mm_pause();
	}

	bool HasNotifications(int32_t state)
	{
		return (state & Threading::WorkSemaphore::STATE_NOTIFICATION_MASK) != 0;
	}

	bool HasWaitingProducer(int32_t state)
	{
		// -1 and -2 have every high bit set, but no producer can be waiting then.
		return state >= 0 && (state & Threading::WorkSemaphore::STATE_FLAG_WAITING_EMPTY) != 0;
	}

	// Spinning and sleeping are negative too, so a plain sign test would not do.
	bool IsDead(int32_t state)
	{
		return state < Threading::WorkSemaphore::STATE_SPINNING;
	}
} // namespace

uint64_t Threading::GetSpinLimit()
{
	return s_spin_limit_ns.load(std::memory_order_relaxed);
}

// A wait loads the limit once at its start, so a new value applies to waits that begin later.
void Threading::ReloadSpinLimit()
{
	s_spin_limit_ns.store(ReadSpinLimitFromEnvironment(), std::memory_order_relaxed);
}

// Doubles the number of pauses until a run takes more than 100 ticks, so that the clock's
// resolution matters little. Of five runs the shortest counts, because interruptions can only
// lengthen a run.
void Threading::SpinWaitCalibrate()
{
	const uint64_t frequency = HostSys::GetTickFrequency();

	// Bring the core up to speed first.
	const uint64_t warm_start = HostSys::GetTickCount();
	while ((HostSys::GetTickCount() - warm_start) < frequency / 100)
		MultiPause();

	uint32_t best = std::numeric_limits<uint32_t>::max();
	for (int run = 0; run < 5; run++)
	{
		uint32_t shift = 6;
		uint64_t ticks;
		for (;;)
		{
			const uint64_t count = uint64_t(1) << shift;
			const uint64_t start = HostSys::GetTickCount();
			for (uint64_t i = 0; i < count; i++)
				MultiPause();
			ticks = HostSys::GetTickCount() - start;
			if (ticks > 100 || shift >= 30)
				break;
			shift++;
		}

		// The wide type keeps the multiplication from overflowing. At 10 MHz, 150 ticks for 512
		// pauses are 15000 ns; shifted right by 9 that is 29, plus 1 makes 30. The added 1 also
		// keeps the result from being 0, which would mean not calibrated.
		const unsigned __int128 ns = static_cast<unsigned __int128>(ticks) * 1000000000u / frequency;
		const uint64_t per_pause = static_cast<uint64_t>(ns >> shift) + 1;
		best = static_cast<uint32_t>(std::min<uint64_t>(best, per_pause));
	}

	s_multi_pause_ns.store(best, std::memory_order_relaxed);
	Console::WriteLn("MultiPause time: %uns", best);
}

// Pauses for at least 500 ns by the calibrated estimate and returns that estimate, which callers
// add up against the limit. At 40 ns per multi-pause it takes 13 rounds and returns 520.
uint32_t Threading::SpinWait()
{
	uint32_t pause_ns = s_multi_pause_ns.load(std::memory_order_relaxed);
	if (pause_ns == 0)
	{
		SpinWaitCalibrate();
		pause_ns = s_multi_pause_ns.load(std::memory_order_relaxed);
	}

	uint32_t waited = 0;
	do
	{
		MultiPause();
		waited += pause_ns;
	} while (waited < 500);
	return waited;
}

void Threading::WorkSemaphore::PostWork()
{
	// Steps of 2 turn -2 (spinning) into 0 and -1 (sleeping) into 1, so that a woken state never
	// reads as a sleeping one.
	if (m_state.fetch_add(2) == STATE_SLEEPING)
		m_sema.Post();
}

// Takes all pending notifications at once, so after returning the worker must handle everything
// queued, not just one item.
void Threading::WorkSemaphore::WaitForWork()
{
	int32_t value = m_state.load();
	for (;;)
	{
		// Going to sleep overwrites the waiting flag, so the old value has to be examined
		// afterwards to release the producer.
		const int32_t next = HasNotifications(value) ? (value & STATE_FLAG_WAITING_EMPTY) : STATE_SLEEPING;
		if (m_state.compare_exchange_weak(value, next))
			break;
	}

	if (HasNotifications(value))
		return;

	// Nothing left: a producer waiting for us to drain may go on.
	if (value & STATE_FLAG_WAITING_EMPTY)
		m_empty_sema.Post();
	m_sema.Wait();
	// Clears the notifications that caused the wake-up but keeps the flag a producer may have set
	// since.
	m_state.fetch_and(STATE_FLAG_WAITING_EMPTY);
}

void Threading::WorkSemaphore::WaitForWorkWithSpin()
{
	int32_t value = m_state.load();
	for (;;)
	{
		if (HasNotifications(value))
		{
			if (value >= 0)
			{
				m_state.fetch_and(STATE_FLAG_WAITING_EMPTY);
				return;
			}
			break; // negative with notifications: spin at once
		}
		if (m_state.compare_exchange_weak(value, STATE_SPINNING))
		{
			if (value & STATE_FLAG_WAITING_EMPTY)
				m_empty_sema.Post();
			break;
		}
	}

	const uint64_t limit = s_spin_limit_ns.load(std::memory_order_relaxed);
	uint64_t spent = 0;
	for (;;)
	{
		const uint32_t ns = SpinWait();
		value = m_state.load();
		// A post during the spin raises -2 to 0, which ends the wait without touching the
		// semaphore.
		if (value >= 0)
			break;

		spent += ns;
		if (spent > limit)
		{
			while (value < 0)
			{
				// A failed exchange reloads value: if work arrived it is no longer negative and
				// the loop ends without sleeping, otherwise the exchange is tried again.
				if (m_state.compare_exchange_weak(value, STATE_SLEEPING))
				{
					m_sema.Wait();
					break;
				}
			}
			break;
		}
	}

	m_state.fetch_and(STATE_FLAG_WAITING_EMPTY);
}

// Never blocks. With nothing pending the state becomes 0, not a sleeping one, so the worker still
// counts as running.
bool Threading::WorkSemaphore::CheckForWork()
{
	int32_t value = m_state.load();
	for (;;)
	{
		const int32_t next = HasNotifications(value) ? (value & STATE_FLAG_WAITING_EMPTY) : 0;
		if (m_state.compare_exchange_weak(value, next))
			break;
	}

	if (HasNotifications(value))
		return true;

	if (value & STATE_FLAG_WAITING_EMPTY)
		m_empty_sema.Post();
	return false;
}

// Returns true once the worker has run out of work and false if it was killed. The flag is a
// single bit answered by a single post, so only one thread may wait at a time.
bool Threading::WorkSemaphore::WaitForEmpty()
{
	int32_t value = m_state.load();
	while (value >= 0)
	{
		if (m_state.compare_exchange_weak(value, value | STATE_FLAG_WAITING_EMPTY))
		{
			m_empty_sema.Wait();
			return !IsDead(m_state.load());
		}
	}
	return !IsDead(value);
}

bool Threading::WorkSemaphore::WaitForEmptyWithSpin()
{
	const uint64_t limit = s_spin_limit_ns.load(std::memory_order_relaxed);
	uint64_t spent = 0;
	int32_t value = m_state.load();
	while (value >= 0)
	{
		if (spent > limit)
		{
			if (m_state.compare_exchange_weak(value, value | STATE_FLAG_WAITING_EMPTY))
			{
				m_empty_sema.Wait();
				return !IsDead(m_state.load());
			}
			// The failed exchange has refreshed value, so the loop condition checks again whether
			// the worker is still running.
			continue;
		}
		spent += SpinWait();
		value = m_state.load();
	}
	return !IsDead(value);
}

void Threading::WorkSemaphore::Kill()
{
	// An exchange, because the old state tells whether a producer must be released; it then sees
	// the dead state and returns false.
	const int32_t value = m_state.exchange(STATE_DEAD);
	if (HasWaitingProducer(value))
		m_empty_sema.Post();
}

void Threading::WorkSemaphore::Reset()
{
	m_state.exchange(0);
}

// Threads draw indices from a shared counter, so each job runs once, in no fixed order. The
// calling thread works too: 3 jobs with 8 threads allowed start 2 helpers.
void Threading::RunSideBySide(size_t count, uint32_t max_threads, const std::function<void(size_t)>& job)
{
	if (count == 0)
		return;
	if (max_threads == 0)
		max_threads = HostProcessors::GetUsableCount();
	const size_t helpers = std::min<size_t>(max_threads, count) - 1;

	std::atomic<size_t> next{0};
	const auto work = [count, &job, &next]() {
		for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
			 i = next.fetch_add(1, std::memory_order_relaxed))
		{
			job(i);
		}
	};

	std::vector<std::unique_ptr<Thread>> threads;
	threads.reserve(helpers);
	for (size_t i = 0; i < helpers; i++)
	{
		auto thread = std::make_unique<Thread>();
		if (!thread->Start(work))
			break;
		threads.push_back(std::move(thread));
	}
	work();
	// The helpers use next and job by reference, so they must finish before this function returns.
	for (const std::unique_ptr<Thread>& thread : threads)
		thread->Join();
}

/*
 * Passes draws from one producer thread to one worker thread without a lock. Push fills a slot and
 * then publishes it through m_write; Run draws the slot, empties it and then advances m_read, so
 * each index is stored by one side only. The semaphore is told separately from the ring, so after
 * a batch of pushes the producer has to call Flush or Wait, or a sleeping worker may leave the
 * last items lying.
 */
#include "core/GS/Renderers/SW/GSRasterizerWorker.h"

#include "common/Error.h"

#include <thread>

isa_native::GSRasterizerWorker::GSRasterizerWorker(Startup startup, Func func, Shutdown shutdown)
	: m_startup(std::move(startup))
	, m_func(std::move(func))
	, m_shutdown(std::move(shutdown))
	, m_items(new Item[RING_SIZE])
{
}

std::unique_ptr<isa_native::GSRasterizerWorker> isa_native::GSRasterizerWorker::Create(
	Startup startup, Func func, Shutdown shutdown, Error* error)
{
	std::unique_ptr<GSRasterizerWorker> worker(
		new GSRasterizerWorker(std::move(startup), std::move(func), std::move(shutdown)));
	// The thread keeps a plain pointer to the worker, which therefore stays at its heap address
	// until the destructor has joined the thread.
	if (!worker->m_thread.Start([w = worker.get()]() { w->Run(); }))
	{
		Error::SetString(error, "Failed to start a rasterizer worker thread.");
		return nullptr;
	}
	return worker;
}

isa_native::GSRasterizerWorker::~GSRasterizerWorker()
{
	if (m_thread)
	{
		m_exit.store(true, std::memory_order_release);
		m_sema.NotifyOfWork();
		m_thread.Join();
	}

	// What was queued but not drawn is released here.
	uint64_t read = m_read.load(std::memory_order_relaxed);
	const uint64_t write = m_write.load(std::memory_order_relaxed);
	while (read != write)
	{
		m_items[read].reset();
		read = (read + 1) % RING_SIZE;
	}
}

void isa_native::GSRasterizerWorker::Push(const Item& item, uint32_t work)
{
	const uint64_t write = m_write.load(std::memory_order_relaxed);
	const uint64_t next = (write + 1) % RING_SIZE;
	// One slot stays free, because equal indices already mean an empty ring.
	if (next == m_read.load(std::memory_order_acquire))
	{
		// A full ring drains only with the worker awake.
		Flush();
		while (next == m_read.load(std::memory_order_acquire))
			std::this_thread::yield();
	}

	m_items[write] = item;
	m_write.store(next, std::memory_order_release);

	m_untold = true;
	// The sum stops at WAKE_WORK and cannot wrap: with 10000 untold, a draw of 7000 exceeds the
	// remaining 6384 and gives 16384.
	m_untold_work = (work >= WAKE_WORK - m_untold_work) ? WAKE_WORK : (m_untold_work + work);
	// Telling an awake (or spinning) worker costs an atomic add; waking a sleeping one a system call.
	if (!IsAsleep() || m_untold_work >= WAKE_WORK)
		Flush();
}

void isa_native::GSRasterizerWorker::Flush()
{
	if (!m_untold)
		return;
	m_untold = false;
	m_untold_work = 0;
	m_sema.NotifyOfWork();
}

bool isa_native::GSRasterizerWorker::IsEmpty() const
{
	return m_read.load(std::memory_order_acquire) == m_write.load(std::memory_order_acquire);
}

void isa_native::GSRasterizerWorker::Wait()
{
	// Work the worker was not told of would read as drawn to the wait below.
	Flush();
	m_sema.WaitForEmptyWithSpin();
}

void isa_native::GSRasterizerWorker::Run()
{
	if (m_startup)
		m_startup();

	for (;;)
	{
		m_sema.WaitForWorkWithSpin();
		if (m_exit.load(std::memory_order_acquire))
			break;

		uint64_t read = m_read.load(std::memory_order_relaxed);
		while (read != m_write.load(std::memory_order_acquire))
		{
			m_func(m_items[read]);
			// The reference is dropped before m_read moves on, as the producer may refill the slot
			// from then on.
			m_items[read].reset();
			read = (read + 1) % RING_SIZE;
			m_read.store(read, std::memory_order_release);
		}
	}

	if (m_shutdown)
		m_shutdown();
}

// isa_native::GSRasterizerWorker: one rasterizer thread draining a single-producer, single-consumer
// ring of draw references. The producer pushes and wakes the worker through a work semaphore; the
// worker advances its read index only after an item is drawn, so an empty ring means that
// everything queued there has been drawn. A worker that has gone to sleep is woken only once enough
// work is queued for it, or when the producer flushes or waits: waking it for each small draw would
// cost a system call on the producer and a trip through the scheduler for every draw.
#pragma once

#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"

#include "common/Threading.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class Error;

namespace isa_native
{
	class GSRasterizerWorker
	{
	public:
		using Item = GSRingHeap::SharedPtr<GSRasterizerData>;
		using Startup = std::function<void()>;
		using Func = std::function<void(Item&)>;
		using Shutdown = std::function<void()>;

		// Slots of the ring; it holds at most RING_SIZE - 1 items.
		static constexpr uint32_t RING_SIZE = 65536;

		// Pixels of queued work that wake a sleeping worker (about a 128 x 128 square).
		static constexpr uint32_t WAKE_WORK = 128 * 128;

		// Starts the thread: startup runs on it first, func draws each item, shutdown runs when it
		// leaves. Null (with the error) when the thread could not be started.
		static std::unique_ptr<GSRasterizerWorker> Create(Startup startup, Func func, Shutdown shutdown, Error* error);

		// Ends the thread and releases, without drawing, whatever is still queued.
		~GSRasterizerWorker();

		GSRasterizerWorker(const GSRasterizerWorker&) = delete;
		GSRasterizerWorker& operator=(const GSRasterizerWorker&) = delete;

		// Producer: queues a new reference to the item, yielding while the ring is full. `work` is
		// the item's estimated pixels for this worker: an awake worker is told at once, a sleeping one
		// when the work queued since it was last told reaches WAKE_WORK.
		void Push(const Item& item, uint32_t work);

		// Producer: wakes the worker for whatever was queued and not yet told.
		void Flush();

		// Nothing queued is left undrawn.
		bool IsEmpty() const;

		// Producer: flushes, then returns once the worker has drawn everything and gone idle.
		void Wait();

		// The worker sleeps on its semaphore.
		bool IsAsleep() const { return m_sema.GetState() == Threading::WorkSemaphore::STATE_SLEEPING; }

	private:
		GSRasterizerWorker(Startup startup, Func func, Shutdown shutdown);

		void Run();

		Threading::Thread m_thread;
		Startup m_startup;
		Func m_func;
		Shutdown m_shutdown;
		std::atomic<bool> m_exit{false};
		alignas(64) std::atomic<uint64_t> m_write{0};
		// Producer only: items queued since the worker was last told, and their work.
		bool m_untold = false;
		uint32_t m_untold_work = 0;
		alignas(64) std::atomic<uint64_t> m_read{0};
		alignas(64) std::unique_ptr<Item[]> m_items;
		Threading::WorkSemaphore m_sema;
	};
} // namespace isa_native

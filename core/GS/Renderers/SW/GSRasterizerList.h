// isa_native::IRasterizer and its two implementations. GSSingleRasterizer draws every queued draw at
// once on the calling thread. GSRasterizerList spreads draws over worker threads ("GS-SW-%d"), each
// with its own rasterizer: the screen is cut into horizontal bands dealt in turn to the workers, a
// draw goes to every worker whose bands it touches, and each worker draws only its own lines. The
// queueing thread selects the draw's functions, queues, and waits only when told to synchronise.
#pragma once

#include "core/GS/GSRect.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRasterizer.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSRasterizerWorker.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

class Error;

namespace isa_native
{
	class alignas(32) IRasterizer
	{
	public:
		virtual ~IRasterizer();

		// Takes one draw (the reference is copied where needed).
		virtual void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& item) = 0;
		// Returns when every queued draw has been drawn.
		virtual void Sync() = 0;
		virtual bool IsSynced() const = 0;
		// Pixels drawn since the last reset; exact only after Sync().
		virtual int GetPixels(bool reset) = 0;
		virtual void PrintStats() = 0;
	};

	class GSSingleRasterizer final : public IRasterizer
	{
	public:
		GSSingleRasterizer();
		~GSSingleRasterizer() override;

		// Selects the draw's functions and draws it on the calling thread.
		void Draw(GSRasterizerData& data);
		// Draws it on the calling thread with the plain set-up, scanline and edge functions (no
		// generated code).
		void DrawPlain(GSRasterizerData& data);

		void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& item) override;
		void Sync() override;
		bool IsSynced() const override;
		int GetPixels(bool reset) override;
		void PrintStats() override;

	private:
		GSDrawScanline m_ds;
		GSRasterizer m_r;
	};

	class GSRasterizerList final : public IRasterizer
	{
	public:
		// threads <= 0 gives a GSSingleRasterizer. Null (with the error) when a worker thread could
		// not be started.
		static std::unique_ptr<IRasterizer> Create(int threads, Error* error = nullptr);

		~GSRasterizerList() override;

		void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& item) override;
		void Sync() override;
		bool IsSynced() const override;
		int GetPixels(bool reset) override;
		void PrintStats() override;

		int GetWorkerCount() const { return static_cast<int>(m_workers.size()); }

		// Calls fn(worker) for every worker that receives a draw whose box, clamped to its
		// scissor, is r: one call per worker whose bands meet r.
		template <typename Fn>
		void ForEachWorkerOfRect(const GSRect& r, Fn&& fn) const
		{
			if (r.IsEmpty())
				return;
			const int workers = GetWorkerCount();
			const int first = r.top >> m_thread_height;
			const int end = std::min(first + workers, (r.bottom + (1 << m_thread_height) - 1) >> m_thread_height);
			for (int b = first; b < end; b++)
			{
				if (b >= 0 && b < m_scanline_size)
					fn(static_cast<int>(m_scanline[b]));
				else
					fn(((b % workers) + workers) % workers);
			}
		}

	private:
		explicit GSRasterizerList(int threads);

		// Names the worker and places it: on the processors of `affinity` when not 0, else on every
		// processor when `unpin` is set, else where it started.
		static void ThreadStart(int index, uint64_t affinity, bool unpin);

		GSDrawScanline m_ds;
		std::vector<std::unique_ptr<GSRasterizer>> m_r;
		std::vector<std::unique_ptr<GSRasterizerWorker>> m_workers;
		uint8_t* m_scanline = nullptr; // entry b: the worker that owns band b
		int m_scanline_size = 0;
		int m_thread_height = GSRasterizer::DEFAULT_THREAD_HEIGHT;
	};
} // namespace isa_native

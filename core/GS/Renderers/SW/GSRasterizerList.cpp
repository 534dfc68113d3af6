#include "core/GS/Renderers/SW/GSRasterizerList.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/StringUtil.h"
#include "common/Threading.h"
#include "core/Config.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/VMHooks.h"

#include <algorithm>
#include <bit>
#include <new>

isa_native::IRasterizer::~IRasterizer() = default;

// --- Single rasterizer -------------------------------------------------------------------------

isa_native::GSSingleRasterizer::GSSingleRasterizer() : m_r(&m_ds, 0, 1)
{
}

isa_native::GSSingleRasterizer::~GSSingleRasterizer() = default;

void isa_native::GSSingleRasterizer::Draw(GSRasterizerData& data)
{
	if (!m_ds.SelectFunctions(data))
	{
		m_ds.ResetGeneratedCode();
		m_ds.SelectFunctions(data);
	}
	m_r.Draw(data);
}

void isa_native::GSSingleRasterizer::DrawPlain(GSRasterizerData& data)
{
	data.setup_prim = &GSDrawScanline::PlainSetupPrim;
	data.draw_scanline = &GSDrawScanline::PlainDrawScanline;
	data.draw_edge = data.global.sel.aa1 ? &GSDrawScanline::PlainDrawEdge : nullptr;
	m_r.Draw(data);
}

void isa_native::GSSingleRasterizer::Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& item)
{
	Draw(*item);
}

void isa_native::GSSingleRasterizer::Sync()
{
}

bool isa_native::GSSingleRasterizer::IsSynced() const
{
	return true;
}

int isa_native::GSSingleRasterizer::GetPixels(bool reset)
{
	return m_r.GetPixels(reset);
}

void isa_native::GSSingleRasterizer::PrintStats()
{
	m_ds.PrintStatistics();
}

// --- Worker list -------------------------------------------------------------------------------

namespace
{
	// The list whose workers the performance metrics measure (the last one created).
	const void* s_measured_list = nullptr;
} // namespace

isa_native::GSRasterizerList::GSRasterizerList(int threads)
	: m_thread_height(GSRasterizer::GetConfiguredThreadHeight())
{
	m_scanline_size = (2048 >> m_thread_height) + 16;
	m_scanline = static_cast<uint8_t*>(::operator new(static_cast<size_t>(m_scanline_size), std::align_val_t(64)));
	for (int b = 0; b < m_scanline_size; b++)
		m_scanline[b] = static_cast<uint8_t>(b % threads);
}

isa_native::GSRasterizerList::~GSRasterizerList()
{
	::operator delete(m_scanline, std::align_val_t(64));
	for (std::unique_ptr<GSRasterizerWorker>& worker : m_workers)
		worker.reset();
	m_workers.clear();
	m_r.clear();
	// The workers are gone: nothing of theirs is measured any more (unless a newer list's are).
	if (s_measured_list == this)
	{
		s_measured_list = nullptr;
		VMHooks::SetSoftwareRendererThreadCount(0);
	}
}

std::unique_ptr<isa_native::IRasterizer> isa_native::GSRasterizerList::Create(int threads, Error* error)
{
	if (threads <= 0)
		return std::make_unique<GSSingleRasterizer>();

	// Worker numbers are kept in bytes of the band table.
	threads = std::min<int>(threads, KorvuConfig::GSOptions::MAX_EXTRA_THREADS);

	std::unique_ptr<GSRasterizerList> list(new GSRasterizerList(threads));

	std::vector<uint32_t> processors;
	const bool pinning = VMHooks::GetSoftwareRendererPinning(&processors);
	bool pin = pinning;
	if (pin && processors.size() < static_cast<size_t>(threads))
	{
		pin = false;
		Console::WriteFmt(Console::LogLevel::Warning, Console::Color_StrongOrange,
			"Not pinning SW threads, we need {} processors, but only have {}", threads, processors.size());
	}
	// A new thread starts with its creator's processors: with pinning on, that is the GS thread's
	// one processor, which unpinned workers must not share.
	const bool unpin = pinning && !pin;

	s_measured_list = list.get();
	VMHooks::SetSoftwareRendererThreadCount(static_cast<uint32_t>(threads));
	for (int i = 0; i < threads; i++)
	{
		const uint64_t affinity = (pin && processors[i] < 64) ? (1ull << processors[i]) : 0;
		list->m_r.push_back(std::make_unique<GSRasterizer>(&list->m_ds, i, threads));
		GSRasterizer* const r = list->m_r.back().get();

		std::unique_ptr<GSRasterizerWorker> worker = GSRasterizerWorker::Create(
			[i, affinity, unpin]() { ThreadStart(i, affinity, unpin); },
			[r](GSRasterizerWorker::Item& item) { r->Draw(*item); },
			{}, error);
		if (!worker)
			return nullptr;
		list->m_workers.push_back(std::move(worker));
	}

	return list;
}

void isa_native::GSRasterizerList::ThreadStart(int index, uint64_t affinity, bool unpin)
{
	Threading::ThreadHandle handle = Threading::ThreadHandle::GetForCallingThread();
	if (affinity != 0)
	{
		Console::WriteFmt(Console::LogLevel::Info, static_cast<Console::Colors>(10),
			"Pinning GS thread {} to CPU {} (0x{:x})", index, std::countr_zero(affinity), affinity);
		handle.SetAffinity(affinity);
	}
	else if (unpin)
	{
		handle.SetAffinity(0);
	}
	// Named once placed, so that whoever finds the thread by its name finds it where it runs.
	Threading::SetNameOfCurrentThread(StringUtil::PrintfToString("GS-SW-%d", index).c_str());
	// The performance metrics measure the worker's processor time through its handle.
	VMHooks::SetSoftwareRendererThread(static_cast<uint32_t>(index), std::move(handle));
}

void isa_native::GSRasterizerList::Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& item)
{
	GSRasterizerData& data = *item;
	const GSRect& s = data.scissor;
	const GSRect& b = data.bounds;
	const GSRect r = {std::clamp(b.left, s.left, s.right), std::clamp(b.top, s.top, s.bottom),
		std::clamp(b.right, s.left, s.right), std::clamp(b.bottom, s.top, s.bottom)};

	if (!m_ds.SelectFunctions(data))
	{
		// No worker may still run the code that is about to go.
		Sync();
		m_ds.ResetGeneratedCode();
		m_ds.SelectFunctions(data);
	}

	// Each worker's share of the draw, in pixels of its bounding box, decides when a sleeping worker
	// is woken for it.
	if (r.IsEmpty())
		return;
	const int bands = ((r.bottom - 1) >> m_thread_height) - (r.top >> m_thread_height) + 1;
	const uint64_t area = static_cast<uint64_t>(r.right - r.left) * static_cast<uint64_t>(r.bottom - r.top);
	const uint32_t share =
		static_cast<uint32_t>(std::min<uint64_t>(area / static_cast<uint64_t>(std::min(bands, GetWorkerCount())), UINT32_MAX));
	ForEachWorkerOfRect(r, [this, &item, share](int worker) { m_workers[static_cast<size_t>(worker)]->Push(item, share); });
}

void isa_native::GSRasterizerList::Sync()
{
	if (IsSynced())
		return;

	// Every worker is told of its work before the first wait, so that they all draw meanwhile.
	for (const std::unique_ptr<GSRasterizerWorker>& worker : m_workers)
		worker->Flush();
	for (const std::unique_ptr<GSRasterizerWorker>& worker : m_workers)
		worker->Wait();
	// A synchronisation point of the statistics.
	g_perfmon.Put(GSPerfMon::SyncPoint);
}

bool isa_native::GSRasterizerList::IsSynced() const
{
	return std::all_of(m_workers.begin(), m_workers.end(), [](const auto& w) { return w->IsEmpty(); });
}

int isa_native::GSRasterizerList::GetPixels(bool reset)
{
	int pixels = 0;
	for (const std::unique_ptr<GSRasterizer>& r : m_r)
		pixels += r->GetPixels(reset);
	return pixels;
}

void isa_native::GSRasterizerList::PrintStats()
{
}

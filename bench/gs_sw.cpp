// Speed of the software rasterizer: pixels per second for a large flat sprite (the solid fill), a
// Gouraud-shaded depth-tested triangle and a textured triangle, drawn into a 640 x 448 frame of GS
// local memory, on the calling thread and with every worker count from 1 to the processors the
// program may use (its affinity mask, capped by a cgroup CPU limit).
//
// The single-thread row of a workload runs on its own, before the worker rows and with no worker
// thread in the process; it also sets how many draws one measured batch queues, so that the batch
// takes at least 40 ms of processor time on one thread (a worker's share stays at several
// milliseconds with four workers, and thread wake-ups are a small part of it). Each figure is the
// median of repeated batches. A worker row times its batches in pairs with single-thread batches,
// the two in turn (which one goes first alternates from pair to pair), so that both sides of a
// ratio see the same load of the machine: its "scaling" is the median over the pairs of the
// single-thread batch's time over the worker batch's.
//
// On a shared machine the wall-clock scaling also counts the time the drawing threads were ready to
// run but another process held their processor. Each row therefore also reads the scheduler's
// per-thread accounting (CPU-time clocks, /proc/self/task/<tid>/schedstat) around every batch:
// "busy_ms" is the processor time of the busiest drawing thread, "runq_wait_ms" the time the
// drawing threads spent waiting for a processor, and "scaling_cpu" the single-thread busy time over
// the busiest worker's: the scaling the rasterizer reaches when each worker has a processor of its
// own. The two scalings agree on an idle machine; where they differ, the difference is the
// machine's load. In a virtual machine whose host does not report stolen time, a virtual processor
// that the host shares with other work runs slower and its threads' processor time grows with it:
// neither scaling then separates the rasterizer from the host. The readings take a few tens of
// microseconds inside each timed batch of every row, well under 1% of it.
#include "bench/BenchSchedStat.h"
#include "bench/BenchSupport.h"
#include "core/GS/GSCpuFeatures.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

// The host program's hooks: the libraries under the rasterizer reach them, nothing here runs a VM.

namespace
{
	using isa_native::GSRasterizerData;
	using isa_native::GSRasterizerList;
	using isa_native::IRasterizer;

	constexpr int WIDTH = 640;
	constexpr int HEIGHT = 448;
	constexpr int REPS = 11;
	constexpr double MIN_BATCH_SECONDS = 0.040;
	constexpr int MAX_DRAWS = 4096;

	enum Workload
	{
		FlatSprite,
		GouraudTriangle,
		TexturedTriangle,
	};

	GSVertexSW MakeVertex(float x, float y, double z, float r, float g, float b, float a, float s, float t)
	{
		GSVertexSW v = {};
		v.p.f[0] = x;
		v.p.f[1] = y;
		v.p.d[1] = z;
		v.t.f[0] = s;
		v.t.f[1] = t;
		v.t.f[2] = 1.0f;
		v.c.f[0] = r * 128;
		v.c.f[1] = g * 128;
		v.c.f[2] = b * 128;
		v.c.f[3] = a * 128;
		return v;
	}

	class Scene
	{
	public:
		explicit Scene(Workload workload) : m_workload(workload)
		{
			// The vector level the program draws with on this processor.
			CpuFeatures::InitializeForProcess();
			m_texels.resize(256 * 256);
			for (size_t i = 0; i < m_texels.size(); i++)
				m_texels[i] = static_cast<uint32_t>(i * 2654435761u) | 0x80000000u;

			switch (workload)
			{
				case FlatSprite:
				{
					GSVertexSW a = MakeVertex(0, 0, 0, 10, 20, 30, 128, 0, 0);
					GSVertexSW b = MakeVertex(WIDTH, HEIGHT, 0, 10, 20, 30, 128, 0, 0);
					a.t.u[3] = b.t.u[3] = 0x1234;
					m_vertices = {a, b};
					break;
				}
				case GouraudTriangle:
					m_vertices = {MakeVertex(0, 0, 0x10000, 255, 0, 0, 128, 0, 0), MakeVertex(WIDTH, 0, 0x20000, 0, 255, 0, 128, 0, 0),
						MakeVertex(0, HEIGHT, 0x30000, 0, 0, 255, 128, 0, 0)};
					break;
				case TexturedTriangle:
					m_vertices = {MakeVertex(0, 0, 0, 128, 128, 128, 128, 0, 0), MakeVertex(WIDTH, 0, 0, 128, 128, 128, 128, 512 * 65536.0f, 0),
						MakeVertex(0, HEIGHT, 0, 128, 128, 128, 128, 0, 384 * 65536.0f)};
					break;
			}
		}

		// Queues `draws` copies of the scene's draw and waits for them; returns the pixels drawn.
		int Draw(IRasterizer& rasterizer, int draws)
		{
			for (int i = 0; i < draws; i++)
			{
				GSRingHeap::SharedPtr<GSRasterizerData> data = m_heap.MakeShared<GSRasterizerData>();
				if (!data)
					return 0;
				Fill(*data);
				rasterizer.Queue(data);
			}
			rasterizer.Sync();
			return rasterizer.GetPixels(true);
		}

	private:
		void Fill(GSRasterizerData& d)
		{
			GIFRegFRAME FRAME;
			FRAME.FBW = WIDTH / 64;
			FRAME.PSM = PSMCT32;
			GIFRegZBUF ZBUF;
			ZBUF.ZBP = 256;
			ZBUF.PSM = PSMZ32;
			GSScanlineGlobalData& g = d.global;
			g.vm = m_mem.GetStorage();
			g.fbo = GSLocalMemory::GetOffset(0, FRAME.FBW, PSMCT32);
			g.zbo = GSLocalMemory::GetOffset(256 * 32, FRAME.FBW, PSMZ32);
			GSPixelOffset* off = m_mem.GetPixelOffset(FRAME, ZBUF);
			g.fzbr = reinterpret_cast<const GSScanlineGlobalData::OffsetPair*>(off->row);
			g.fzbc = reinterpret_cast<const GSScanlineGlobalData::OffsetPair*>(off->col);

			GSScanlineSelector sel;
			sel.lo = GSScanlineSelector::INITIAL_LOW;
			sel.fpsm = 0;
			sel.fwrite = 1;
			sel.colclamp = 1;
			for (uint32_t& m : g.fm)
				m = 0;
			for (uint32_t& m : g.zm)
				m = 0xFFFFFFFFu;

			switch (m_workload)
			{
				case FlatSprite:
					sel.prim = 3;
					d.prim_class = 3;
					break;
				case GouraudTriangle:
					sel.prim = 2;
					sel.iip = 1;
					sel.zpsm = 0;
					sel.zwrite = 1;
					sel.ztest = 1;
					sel.ztst = 2;
					for (uint32_t& m : g.zm)
						m = 0;
					d.prim_class = 2;
					break;
				case TexturedTriangle:
					sel.prim = 2;
					sel.tfx = 0;
					sel.tcc = 1;
					sel.fst = 1;
					sel.tw = 5; // 256 texels per row
					g.tex[0] = m_texels.data();
					for (int i = 0; i < 8; i++)
					{
						g.t.min[i] = 255;
						g.t.max[i] = 0;
						g.t.mask[i] = 0xFFFF;
					}
					d.prim_class = 2;
					break;
			}
			g.sel = sel;

			d.vertices = m_vertices.data();
			d.vertex_count = static_cast<int>(m_vertices.size());
			d.scissor = {0, 0, WIDTH, HEIGHT};
			d.bounds = {0, 0, WIDTH, HEIGHT};
		}

		Workload m_workload;
		GSLocalMemory m_mem;
		GSRingHeap m_heap;
		std::vector<uint32_t> m_texels;
		std::vector<GSVertexSW> m_vertices;
	};

	const char* const NAMES[] = {"flat sprite", "gouraud triangle", "textured triangle"};

	// Per workload, set by its single-thread row: draws per batch.
	int s_draws[3] = {};

	void BM_Draw(benchmark::State& state)
	{
		const Workload workload = static_cast<Workload>(state.range(0));
		const int threads = static_cast<int>(state.range(1));
		Scene scene(workload);

		if (threads == 0)
		{
			// Sized on the calling thread alone: double the batch until it is long enough, in the
			// thread's processor time (a batch that waited for a processor is not long enough).
			std::unique_ptr<IRasterizer> single = GSRasterizerList::Create(0);
			s_draws[workload] = BenchSupport::SizeBatch(MIN_BATCH_SECONDS, MAX_DRAWS, [&](int draws) { scene.Draw(*single, draws); });
		}
		else if (s_draws[workload] == 0)
		{
			state.SkipWithError("the single-thread row of this workload did not run first");
			return;
		}

		std::unique_ptr<IRasterizer> rasterizer = GSRasterizerList::Create(threads);
		if (!rasterizer)
		{
			state.SkipWithError("could not start the worker threads");
			return;
		}

		const int draws = s_draws[workload];
		int64_t pixels = 0;
		if (threads == 0)
		{
			pixels = BenchSupport::MeasureSingleThreadRow(state, REPS, draws,
				[&]() { return scene.Draw(*rasterizer, draws); });
		}
		else
		{
			std::unique_ptr<IRasterizer> single = GSRasterizerList::Create(0);
			pixels = BenchSupport::MeasurePairedWorkerRow(state, REPS, draws, [&]() { return scene.Draw(*single, draws); },
				[&]() { return scene.Draw(*rasterizer, draws); });
		}

		state.SetItemsProcessed(pixels);
		state.SetLabel(std::string(NAMES[workload]) +
					   (threads ? ", " + std::to_string(threads) + (threads == 1 ? " worker" : " workers") : ", single thread"));
	}
} // namespace

BENCHMARK(BM_Draw)
	->Name("SoftwareDraw")
	->Apply([](benchmark::internal::Benchmark* b) { BenchSupport::AddWorkerRows(b, {FlatSprite, GouraudTriangle, TexturedTriangle}); })
	->Iterations(1)
	->UseManualTime()
	->Unit(benchmark::kMillisecond);

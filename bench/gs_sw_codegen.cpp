// Generated against plain scanline code of the software renderer.
//
// "Scanline": one thread draws the rows of a 640 x 448 Gouraud-shaded depth-tested triangle, of a
// textured one (texel coordinates, point sampling) or of a perspective bilinear one, through the
// generated scanline function of its key and through the plain function, one pass of each per
// iteration (which one goes first alternates); "speedup" is the median over the iterations of the
// plain pass's time over the generated pass's.
//
// "Workers": whole draws of the same triangles through the rasterizer, which uses the generated
// functions, on the calling thread and with every worker count from 1 to the processors the program
// may use. The single-thread row of a workload runs on its own, before its worker rows and with no
// worker thread in the process; it sets how many draws one measured batch queues, so that the batch
// takes at least 40 ms of processor time on one thread (a worker's share stays at several
// milliseconds with four workers, so thread wake-ups are a small part of it). Each figure is the
// median of repeated batches. A worker row times its batches in pairs with single-thread batches,
// the two in turn, so that both sides of a ratio see the same load of the machine: its "scaling" is
// the median over the pairs of the single-thread batch's time over the worker batch's (N for linear
// scaling with N workers). As in the software renderer's benchmark, each row also reads the
// scheduler's accounting of the drawing threads:
// "busy_ms" is the busiest drawing thread's processor time per batch, "runq_wait_ms" the time they
// waited for a processor, and "scaling_cpu" the single-thread busy time over the busiest worker's,
// the scaling reached when every worker has a processor of its own (on a loaded machine the
// wall-clock scaling also counts the other programs' share).
#include "bench/BenchSchedStat.h"
#include "bench/BenchSupport.h"
#include "core/GS/GSCpuFeatures.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/SW/GSCodeArea.h"
#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRingHeap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

// The host program's hooks: the libraries under the rasterizer reach them, nothing here runs a VM.

namespace
{
	using isa_native::GSDrawScanline;
	using isa_native::GSRasterizerData;
	using isa_native::GSRasterizerList;
	using isa_native::IRasterizer;

	constexpr int WIDTH = 640;
	constexpr int HEIGHT = 448;
	constexpr int TEXTURE = 256;
	constexpr int REPS = 11;
	constexpr double MIN_BATCH_SECONDS = 0.040;
	constexpr int MAX_DRAWS = 4096;

	enum Workload
	{
		GouraudTriangle,
		TexturedTriangle, // texel coordinates, point sampling, modulated by the vertex colour
		PerspectiveTriangle, // perspective coordinates, bilinear filtering
	};

	const char* const NAMES[] = {"gouraud triangle", "textured triangle", "perspective bilinear triangle"};

	GSVertexSW MakeVertex(float x, float y, double z, float c, float s, float t, float q)
	{
		GSVertexSW v = {};
		v.p.f[0] = x;
		v.p.f[1] = y;
		v.p.d[1] = z;
		v.t.f[0] = s * q;
		v.t.f[1] = t * q;
		v.t.f[2] = q;
		for (int i = 0; i < 4; i++)
			v.c.f[i] = (c + 40.0f * static_cast<float>(i)) * 128.0f;
		return v;
	}

	class Scene
	{
	public:
		explicit Scene(Workload workload) : m_workload(workload)
		{
			CpuFeatures::InitializeForProcess();
			m_texels.resize(TEXTURE * TEXTURE);
			for (size_t i = 0; i < m_texels.size(); i++)
				m_texels[i] = static_cast<uint32_t>(i * 2654435761u) | 0x80000000u;
			// Texture coordinates in 16.16 texels: 512 across, 384 down.
			const bool perspective = workload == PerspectiveTriangle;
			m_vertices = {MakeVertex(0, 0, 0x10000, 20, 0.0f, 0.0f, 1.0f),
				MakeVertex(WIDTH, 0, 0x20000, 200, 512.0f * 65536.0f, 0.0f, perspective ? 0.5f : 1.0f),
				MakeVertex(0, HEIGHT, 0x30000, 120, 0.0f, 384.0f * 65536.0f, perspective ? 2.0f : 1.0f)};
		}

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
			sel.prim = 2;
			sel.iip = 1;
			for (uint32_t& m : g.fm)
				m = 0;
			for (uint32_t& m : g.zm)
				m = 0xFFFFFFFFu;
			if (m_workload == GouraudTriangle)
			{
				sel.zpsm = 0;
				sel.zwrite = 1;
				sel.ztest = 1;
				sel.ztst = 2;
				for (uint32_t& m : g.zm)
					m = 0;
			}
			else
			{
				sel.tfx = 0;
				sel.tcc = 1;
				sel.fst = m_workload == TexturedTriangle;
				sel.ltf = m_workload == PerspectiveTriangle;
				sel.tw = 5; // 256 texels per row
				sel.wms = sel.wmt = 0;
				g.tex[0] = m_texels.data();
				for (int i = 0; i < 8; i++)
				{
					g.t.min[i] = TEXTURE - 1;
					g.t.max[i] = 0;
					g.t.mask[i] = 0xFFFF;
				}
			}
			g.sel = sel;
			d.prim_class = 2;
			d.vertices = m_vertices.data();
			d.vertex_count = static_cast<int>(m_vertices.size());
			d.scissor = {0, 0, WIDTH, HEIGHT};
			d.bounds = {0, 0, WIDTH, HEIGHT};
		}

		const std::vector<GSVertexSW>& Vertices() const { return m_vertices; }
		GSRingHeap& Heap() { return m_heap; }

	private:
		Workload m_workload;
		GSLocalMemory m_mem;
		GSRingHeap m_heap;
		std::vector<uint32_t> m_texels;
		std::vector<GSVertexSW> m_vertices;
	};

	// The rows of the triangle as runs: left edge at 0, right edge where the hypotenuse is.
	struct Run
	{
		int pixels;
		int top;
	};

	void BM_Scanline(benchmark::State& state)
	{
		const Workload workload = static_cast<Workload>(state.range(0));
		Scene scene(workload);
		GSDrawScanline draw;
		auto data = std::make_unique<GSRasterizerData>();
		scene.Fill(*data);
		if (!draw.SelectFunctions(*data) || data->draw_scanline == &GSDrawScanline::PlainDrawScanline)
		{
			state.SkipWithError("no generated code for the key");
			return;
		}

		// Per-pixel gradient of the triangle (x from vertex 0 to 1, y from 0 to 2).
		const std::vector<GSVertexSW>& v = scene.Vertices();
		alignas(32) GSVertexSW dscan = {};
		alignas(32) GSVertexSW dedge = {};
		dscan.p.d[1] = (v[1].p.d[1] - v[0].p.d[1]) / WIDTH;
		dedge.p.d[1] = (v[2].p.d[1] - v[0].p.d[1]) / HEIGHT;
		for (int i = 0; i < 4; i++)
		{
			dscan.t.f[i] = (v[1].t.f[i] - v[0].t.f[i]) / WIDTH;
			dedge.t.f[i] = (v[2].t.f[i] - v[0].t.f[i]) / HEIGHT;
			dscan.c.f[i] = (v[1].c.f[i] - v[0].c.f[i]) / WIDTH;
			dedge.c.f[i] = (v[2].c.f[i] - v[0].c.f[i]) / HEIGHT;
		}
		static const uint16_t index[3] = {0, 1, 2};
		auto local = std::make_unique<GSScanlineLocalData>();
		GSDrawScanline::PrepareLocalData(*data, *local);
		GSCallSetupPrim(data->setup_prim, v.data(), index, dscan, *local);

		std::vector<GSVertexSW> scans(HEIGHT);
		std::vector<Run> runs(HEIGHT);
		int64_t pixels_per_pass = 0;
		for (int y = 0; y < HEIGHT; y++)
		{
			GSVertexSW& s = scans[y];
			s = v[0];
			s.p.d[1] += dedge.p.d[1] * y;
			for (int i = 0; i < 4; i++)
			{
				s.t.f[i] += dedge.t.f[i] * static_cast<float>(y);
				s.c.f[i] += dedge.c.f[i] * static_cast<float>(y);
			}
			runs[y] = {std::max(1, WIDTH - (WIDTH * y) / HEIGHT), y};
			pixels_per_pass += runs[y].pixels;
		}

		auto pass = [&](GSDrawScanlineFunction f) {
			for (int y = 0; y < HEIGHT; y++)
				GSCallDrawScanline(f, runs[y].pixels, 0, runs[y].top, scans[y], *local);
		};

		using Clock = std::chrono::steady_clock;
		auto timed_pass = [&](GSDrawScanlineFunction f) {
			const auto t0 = Clock::now();
			pass(f);
			return std::chrono::duration<double>(Clock::now() - t0).count();
		};
		double generated = 0, plain = 0;
		int64_t pixels = 0;
		std::vector<double> ratios;
		bool plain_first = true;
		for (auto _ : state)
		{
			double p, t;
			if (plain_first)
			{
				p = timed_pass(&GSDrawScanline::PlainDrawScanline);
				t = timed_pass(data->draw_scanline);
			}
			else
			{
				t = timed_pass(data->draw_scanline);
				p = timed_pass(&GSDrawScanline::PlainDrawScanline);
			}
			plain_first = !plain_first;
			plain += p;
			generated += t;
			ratios.push_back(p / t);
			state.SetIterationTime(t);
			pixels += pixels_per_pass;
		}
		state.SetItemsProcessed(pixels);
		state.counters["Mpixels_per_s"] = static_cast<double>(pixels) / generated / 1e6;
		state.counters["plain_Mpixels_per_s"] = static_cast<double>(pixels) / plain / 1e6;
		std::sort(ratios.begin(), ratios.end());
		state.counters["speedup"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
		state.SetLabel(std::string(NAMES[workload]) + ", one thread");
	}

	int DrawScene(Scene& scene, IRasterizer& rasterizer, int draws)
	{
		for (int i = 0; i < draws; i++)
		{
			GSRingHeap::SharedPtr<GSRasterizerData> data = scene.Heap().MakeShared<GSRasterizerData>();
			if (!data)
				return 0;
			scene.Fill(*data);
			rasterizer.Queue(data);
		}
		rasterizer.Sync();
		return rasterizer.GetPixels(true);
	}

	// Per workload, set by its single-thread row: draws per batch.
	int s_draws[3] = {};

	void BM_Workers(benchmark::State& state)
	{
		const Workload workload = static_cast<Workload>(state.range(0));
		const int threads = static_cast<int>(state.range(1));
		Scene scene(workload);

		if (threads == 0)
		{
			// Sized on the calling thread alone, with no worker in the process: double the batch
			// until it is long enough.
			std::unique_ptr<IRasterizer> single = GSRasterizerList::Create(0);
			if (!single)
			{
				state.SkipWithError("could not make the rasterizer");
				return;
			}
			// The batch is sized on the thread's processor time, not the wall clock: on a loaded
			// machine a batch that waited for a processor would otherwise count as long enough.
			s_draws[workload] = BenchSupport::SizeBatch(MIN_BATCH_SECONDS, MAX_DRAWS, [&](int draws) { DrawScene(scene, *single, draws); });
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
				[&]() { return DrawScene(scene, *rasterizer, draws); });
		}
		else
		{
			std::unique_ptr<IRasterizer> single = GSRasterizerList::Create(0);
			pixels = BenchSupport::MeasurePairedWorkerRow(state, REPS, draws, [&]() { return DrawScene(scene, *single, draws); },
				[&]() { return DrawScene(scene, *rasterizer, draws); });
		}
		state.SetItemsProcessed(pixels);
		state.SetLabel(std::string(NAMES[workload]) +
					   (threads ? ", " + std::to_string(threads) + (threads == 1 ? " worker" : " workers") : ", single thread"));
	}
} // namespace

BENCHMARK(BM_Scanline)
	->Name("GeneratedScanline")
	->Arg(GouraudTriangle)
	->Arg(TexturedTriangle)
	->Arg(PerspectiveTriangle)
	->UseManualTime()
	->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Workers)
	->Name("GeneratedScanlineWorkers")
	->Apply([](benchmark::internal::Benchmark* b) { BenchSupport::AddWorkerRows(b, {GouraudTriangle, TexturedTriangle}); })
	->Iterations(1)
	->UseManualTime()
	->Unit(benchmark::kMillisecond);

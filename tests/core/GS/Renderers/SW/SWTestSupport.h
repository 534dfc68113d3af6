// Shared pieces of the software renderer tests: log capture, vertex builders, the set-up of a draw's
// global data over a local memory, and a recorder that stands in for the scanline functions.
#pragma once

#include "tests/TestLogCapture.h"
#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"
#include "core/GS/Renderers/SW/GSScanlineData.h"
#include "core/GS/Renderers/SW/GSCodeArea.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"
#include "core/SysMemory.h"
#include "tests/TestTempDir.h"

#include "common/Console.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace SWTest
{
	// Commits the code area up to its last `room` bytes, so that the next functions generated run it
	// full as a small area would (the area's real size is that of the code reservation).
	inline void LeaveCodeAreaRoom(size_t room)
	{
		const size_t size = static_cast<size_t>(
			SysMemory::GetCodePtr(HostMemoryMap::CodeSize) - SysMemory::GetCodePtr(HostMemoryMap::SWrecOffset));
		const size_t used = GSCodeArea::UsedBytes();
		if (used + room < size)
			GSCodeArea::Commit(size - used - room);
	}

	// The rasteriser's band height ("extrathreads_height") set in the GS thread's options for the
	// object's lifetime; the tests stand in for the GS thread, which owns those options.
	class ScopedThreadHeight
	{
	public:
		explicit ScopedThreadHeight(int height) : m_old(GSGetOptions())
		{
			KorvuConfig::GSOptions options = m_old;
			options.extrathreads_height = static_cast<uint16_t>(height);
			GSUpdateConfig(options);
		}
		~ScopedThreadHeight() { GSUpdateConfig(m_old); }

		ScopedThreadHeight(const ScopedThreadHeight&) = delete;
		ScopedThreadHeight& operator=(const ScopedThreadHeight&) = delete;

	private:
		KorvuConfig::GSOptions m_old;
	};

	using LogCapture = TestLogCapture;

	// A vertex of a point, line or triangle: depth as f64, fog in t.w; colour given as 8-bit values.
	inline GSVertexSW Vertex(float x, float y, double z = 0.0, float r = 0, float g = 0, float b = 0, float a = 0,
		float s = 0, float t = 0, float q = 1.0f, float fog = 0)
	{
		GSVertexSW v = {};
		v.p.f[0] = x;
		v.p.f[1] = y;
		v.p.d[1] = z;
		v.t.f[0] = s;
		v.t.f[1] = t;
		v.t.f[2] = q;
		v.t.f[3] = fog * 128.0f;
		v.c.f[0] = r * 128.0f;
		v.c.f[1] = g * 128.0f;
		v.c.f[2] = b * 128.0f;
		v.c.f[3] = a * 128.0f;
		return v;
	}

	// A sprite vertex: approximate depth and fog in p, exact depth in t.w.
	inline GSVertexSW SpriteVertex(float x, float y, uint32_t z = 0, float r = 0, float g = 0, float b = 0, float a = 0,
		float s = 0, float t = 0, float fog = 0)
	{
		GSVertexSW v = {};
		v.p.f[0] = x;
		v.p.f[1] = y;
		v.p.f[2] = static_cast<float>(static_cast<int32_t>(z));
		v.p.f[3] = fog * 128.0f;
		v.t.f[0] = s;
		v.t.f[1] = t;
		v.t.f[2] = 1.0f;
		v.t.u[3] = z;
		v.c.f[0] = r * 128.0f;
		v.c.f[1] = g * 128.0f;
		v.c.f[2] = b * 128.0f;
		v.c.f[3] = a * 128.0f;
		return v;
	}

	// Frame and depth buffers of a draw.
	struct Target
	{
		uint32_t fpsm = PSMCT32;
		uint32_t fbp = 0; // pages
		uint32_t fbw = 1; // units of 64 pixels
		uint32_t zpsm = PSMZ32;
		uint32_t zbp = 32; // pages
	};

	inline uint32_t FormatClass(uint32_t psm)
	{
		return GSLocalMemory::s_psmInfo[psm & 63].formatClass;
	}

	// Fills the addressing fields of the global data and the write masks from FBMSK and ZMSK the
	// way the renderer does.
	inline void InitGlobal(GSScanlineGlobalData& g, GSLocalMemory& mem, const Target& t, uint32_t fbmsk = 0,
		bool zmsk = false)
	{
		GIFRegFRAME FRAME;
		FRAME.FBP = t.fbp;
		FRAME.FBW = t.fbw;
		FRAME.PSM = t.fpsm;
		GIFRegZBUF ZBUF;
		ZBUF.ZBP = t.zbp;
		ZBUF.PSM = t.zpsm;

		g.vm = mem.GetStorage();
		g.fbo = GSLocalMemory::GetOffset(t.fbp * 32, t.fbw, t.fpsm);
		g.zbo = GSLocalMemory::GetOffset(t.zbp * 32, t.fbw, t.zpsm);
		GSPixelOffset* off = mem.GetPixelOffset(FRAME, ZBUF);
		g.fzbr = reinterpret_cast<const GSScanlineGlobalData::OffsetPair*>(off->row);
		g.fzbc = reinterpret_cast<const GSScanlineGlobalData::OffsetPair*>(off->col);

		const uint32_t fclass = FormatClass(t.fpsm);
		const uint32_t zclass = FormatClass(t.zpsm);
		uint32_t fm = fbmsk;
		if (fclass == 1)
			fm |= 0xFF000000u;
		else if (fclass == 2)
		{
			const uint32_t rb = fm & 0x00F800F8u;
			const uint32_t ga = fm & 0x8000F800u;
			fm = (ga >> 16) | (rb >> 9) | (ga >> 6) | (rb >> 3) | 0xFFFF0000u;
		}
		uint32_t zm = zmsk ? 0xFFFFFFFFu : 0u;
		if (zclass == 1)
			zm |= 0xFF000000u;
		else if (zclass == 2)
			zm |= 0xFFFF0000u;
		for (int i = 0; i < 4; i++)
		{
			g.fm[i] = fm;
			g.zm[i] = zm;
		}
		g.sel.fpsm = fclass;
		g.sel.zpsm = zclass;
	}

	// A selector as the renderer leaves it before the draw's own fields: fpsm, zpsm, atst 1, tfx 4.
	inline GSScanlineSelector BaseSelector(uint32_t prim)
	{
		GSScanlineSelector sel;
		sel.lo = GSScanlineSelector::INITIAL_LOW;
		sel.prim = prim;
		sel.aba = sel.abb = sel.abc = sel.abd = 0;
		return sel;
	}

	// Records every run the rasterizer hands to the scanline or edge function.
	struct RecordedRun
	{
		int pixels;
		int left;
		int top;
		int coverage; // lane 0 of p for edge runs
		bool edge;
		GSVertexSW scan;

		bool operator==(const RecordedRun& o) const
		{
			return pixels == o.pixels && left == o.left && top == o.top && edge == o.edge;
		}
	};

	struct Recorder
	{
		static inline thread_local std::vector<RecordedRun>* runs = nullptr;
		static inline thread_local int setups = 0;
		static inline thread_local GSVertexSW last_dscan = {};

		static void __attribute__((ms_abi)) Setup(
			const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan, GSScanlineLocalData& local)
		{
			setups++;
			last_dscan = dscan;
		}

		static void __attribute__((ms_abi)) Scanline(
			int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
		{
			if (runs)
				runs->push_back({pixels, left, top, scan.p.i[0], false, scan});
		}

		static void __attribute__((ms_abi)) Edge(
			int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
		{
			if (runs)
				runs->push_back({pixels, left, top, scan.p.i[0], true, scan});
		}
	};

	// Every pixel of the runs of one kind, as (x, y) pairs, line by line.
	inline std::vector<std::pair<int, int>> Pixels(const std::vector<RecordedRun>& runs, bool edge)
	{
		std::vector<std::pair<int, int>> out;
		for (const RecordedRun& r : runs)
		{
			if (r.edge != edge)
				continue;
			for (int i = 0; i < r.pixels; i++)
				out.emplace_back(r.left + i, r.top);
		}
		return out;
	}
} // namespace SWTest

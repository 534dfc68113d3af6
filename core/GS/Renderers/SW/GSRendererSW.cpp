// The software renderer: life cycle, the draw and its submission to the rasterizer.

#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/Path.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSPng.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include "fmt/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace isa_native
{
	namespace
	{
		// The rasterizer for `threads` extra threads; one drawing on the calling thread when the
		// threads cannot be started.
		std::unique_ptr<IRasterizer> MakeRasterizer(int threads)
		{
			Error error;
			std::unique_ptr<IRasterizer> r = GSRasterizerList::Create(threads, &error);
			if (!r)
			{
				Console::Warning("GS: could not start %d software renderer threads (%s), drawing on the GS thread",
					threads, error.GetDescription().c_str());
				r = GSRasterizerList::Create(0);
			}
			return r;
		}

		// Clamps all four edges, so a rectangle wholly outside collapses to an empty one on the
		// border instead of turning inside out: left 700 and right 800 in bounds 0 to 640 both
		// become 640. The bounds themselves must not be inverted.
		GSRect ClampRect(const GSRect& r, const GSRect& bounds)
		{
			GSRect out;
			out.left = std::clamp(r.left, bounds.left, bounds.right);
			out.top = std::clamp(r.top, bounds.top, bounds.bottom);
			out.right = std::clamp(r.right, bounds.left, bounds.right);
			out.bottom = std::clamp(r.bottom, bounds.top, bounds.bottom);
			return out;
		}
	} // namespace

	// --- SharedData ------------------------------------------------------------------------------------

	GSRendererSW::SharedData::SharedData(GSRendererSW* owner)
		: renderer(owner)
	{
	}

	GSRendererSW::SharedData::~SharedData()
	{
		// Stays false for a record that Draw() gave up before counting its pages, so nothing is
		// dropped that was never added.
		if (pages_held)
		{
			// Repeats the conditions under which Draw() added the uses. The frame and depth bits
			// of the selector must not change in between, or the page counters would no longer
			// balance.
			if (global.sel.fwrite || global.sel.ftest)
				renderer->DropPageRefs(frame_pages, PageUseFrame);
			if (global.sel.zwrite || global.sel.ztest)
				renderer->DropPageRefs(depth_pages, PageUseDepth);
			for (const TextureEntry& entry : textures)
			{
				if (!entry.texture)
					break;
				renderer->DropPageRefs(entry.texture->pages, PageUseTexture);
			}
			pages_held = false;
		}

		if (global.clut)
			GSRingHeap::FreePlain(const_cast<uint32_t*>(global.clut));
		if (global.dimx)
			GSRingHeap::FreePlain(const_cast<int16_t*>(global.dimx));
		global.clut = nullptr;
		global.dimx = nullptr;
	}

	void GSRendererSW::SharedData::RefreshTextures()
	{
		for (int level = 0; level < MAX_TEXTURES && textures[level].texture; level++)
		{
			GSTextureCacheSW::Texture* t = textures[level].texture;
			if (!t->Update(textures[level].rect))
			{
				Console::WriteLn("GS: out-of-memory, texturing temporarily disabled");
				// The draw is still queued, only without texturing, and the remaining levels are
				// not updated.
				global.sel.tfx = 4;
				return;
			}
			if (level < 7)
				global.tex[level] = t->buffer;
		}
	}

	// --- Life cycle ------------------------------------------------------------------------------------

	GSRendererSW::GSRendererSW(const KorvuConfig::GSOptions& options, std::unique_ptr<IRasterizer> r)
		: GSRenderer(options)
		, rasterizer(std::move(r))
	{
		m_native_scale = true;
		texture_cache = std::make_unique<GSTextureCacheSW>(m_mem);
		if (!rasterizer)
			rasterizer = GSRasterizerList::Create(0);

		output_buffer = static_cast<uint8_t*>(std::aligned_alloc(32, OUTPUT_BUFFER_SIZE));
		if (output_buffer)
			std::memset(output_buffer, 0, OUTPUT_BUFFER_SIZE);
	}

	GSRendererSW::GSRendererSW(const KorvuConfig::GSOptions& options, int threads)
		: GSRendererSW(options, MakeRasterizer(threads))
	{
	}

	GSRendererSW::~GSRendererSW()
	{
		// The worker threads end (and drop their draws, whose destructors touch the page counters)
		// before anything they use goes away.
		Destroy();
	}

	void GSRendererSW::ReleaseDeviceTextures()
	{
		// The next output is made again on the new device.
		for (GSTexturePtr& tex : output_textures)
			tex.reset();
	}

	void GSRendererSW::Destroy()
	{
		// A running capture is finished while the device still holds its read-back textures.
		GSRenderer::Destroy();
		// Goes before the texture cache, because queued draws hold plain pointers to its textures
		// and read their page lists when they are released.
		rasterizer.reset();
		texture_cache.reset();
		ReleaseDeviceTextures();
		std::free(output_buffer);
		output_buffer = nullptr;
	}

	std::unique_ptr<GSRenderer> MakeGSRendererSW(const KorvuConfig::GSOptions& options, int threads)
	{
		return std::make_unique<GSRendererSW>(options, threads);
	}

	bool GSRendererSW::IsCoverageAlphaSupported()
	{
		return IsCoverageAlpha();
	}

	void GSRendererSW::Sync()
	{
		if (!rasterizer)
			return;
		rasterizer->Sync();
		g_perfmon.Put(GSPerfMon::Fillrate, static_cast<double>(rasterizer->GetPixels(true)));
	}

	void GSRendererSW::Reset(bool hardware_reset)
	{
		// Queued draws still point at cached textures, so they have to finish before DropAll().
		Sync();
		if (texture_cache)
			texture_cache->DropAll();
		GSRenderer::Reset(hardware_reset);
	}

	void GSRendererSW::VSync(uint32_t field, bool registers_written, bool idle_frame)
	{
		// The display output is read from local memory, so draws still in the queue would be
		// missing from the picture.
		Sync();
		GSRenderer::VSync(field, registers_written, idle_frame);
		if (texture_cache)
			texture_cache->AgeTextures();
		m_draw_transfers.clear();
	}

	// --- Draw ------------------------------------------------------------------------------------------

	void GSRendererSW::Draw()
	{
		// These calls may rewrite the vertex queue, so they come before the vertex and index
		// counts are read below.
		const GSPrimClass prim_class = m_vt.m_prim_class;
		switch (prim_class)
		{
			case GS_POINT_CLASS: FixTexCoordRangePoint(); break;
			case GS_LINE_CLASS: FixTexCoordRangeLine(); break;
			case GS_TRIANGLE_CLASS: FixTexCoordRangeTriangle(); break;
			case GS_SPRITE_CLASS: FixTexCoordRangeSprite(); break;
			default:
				GSR_FAIL("Unknown primitive class.");
				return;
		}

		if (!rasterizer || !texture_cache)
			return;

		// From here on each early return releases the record, and its destructor frees whatever it
		// was given so far.
		GSRingHeap::SharedPtr<SharedData> data = vertex_heap.MakeShared<SharedData>(this);
		if (!data)
			return;
		SharedData* sd = data.get();
		sd->prim_class = static_cast<int32_t>(prim_class);

		const GIFRegPRIM& PRIM = *m_prim;
		GSDrawingContext& ctx = *m_context;

		// Vertices (padded to an even count) followed by the indices, in one block.
		const uint32_t vertex_count = m_vertex_queue->tail;
		const uint32_t index_count = m_index_buffer->tail;
		// Rounds up to an even count: 5 vertices take 6 slots, 4 take 4. The indices start after
		// the padding, not after the last real vertex.
		const size_t padded_vertices = (static_cast<size_t>(vertex_count) + 1) & ~static_cast<size_t>(1);
		const size_t buffer_size = padded_vertices * sizeof(GSVertexSW) + static_cast<size_t>(index_count) * sizeof(uint16_t);
		// The lower limit of one vertex keeps the request from being zero bytes for an empty draw.
		sd->buffer = vertex_heap.AllocatePlain(std::max<size_t>(buffer_size, sizeof(GSVertexSW)), 63);
		if (!sd->buffer)
			return;
		sd->vertices = static_cast<GSVertexSW*>(sd->buffer);
		sd->vertex_count = static_cast<int32_t>(vertex_count);
		sd->indices = reinterpret_cast<uint16_t*>(sd->vertices + padded_vertices);
		sd->index_count = static_cast<int32_t>(index_count);
		sd->scan_mask = static_cast<uint8_t>(m_active_env->SCANMSK.MSK);

		// Divide by Q per vertex when it cannot vary across the primitive in a way that matters.
		bool q_div = false;
		// With mipmapping q_div stays false and the converter is told to leave Q undivided.
		// Otherwise a Q shared by all vertices is divided out unless it is 1, where the division
		// would change nothing, and a varying Q is divided out for sprites only.
		if (!IsMipMapActive())
		{
			const bool q_equal = (m_vt.m_eq & GSVertexTrace::EQ_Q) != 0;
			if (q_equal)
				q_div = !(m_vt.m_min.t[2] == 1.0f);
			else
				q_div = prim_class == GS_SPRITE_CLASS;
		}

		if (s_convert_vertex_table[0] == nullptr)
			InitConvertVertexTable();
		// Class 2 with TME = 1, FST = 0 and q_div set gives 16 + 4 + 0 + 1 = 21.
		const uint32_t cvt_index = static_cast<uint32_t>(prim_class) * 8 + PRIM.TME * 4 + PRIM.FST * 2 + (q_div ? 1 : 0);
		ConvertVertexFn convert = s_convert_vertex_table[cvt_index];
		if (convert && vertex_count > 0)
			convert(ctx, sd->vertices, m_vertex_queue->buffer, static_cast<int>(vertex_count));
		if (index_count > 0)
			std::memcpy(sd->indices, m_index_buffer->buffer, static_cast<size_t>(index_count) * sizeof(uint16_t));

		// Bounding box of the draw, and the working rectangle inside the scissor.
		GSRect bounds;
		// Points and lines cover the nearest pixel, as in the line stepper, while triangles and
		// sprites cover the pixel centres inside their extent. A triangle from x = 10.2 to 20.7
		// gets 11 to 20, and a point at 10.6 gets 11. Right and bottom are still inclusive here
		// and become exclusive by the + 1 further down.
		if (prim_class == GS_POINT_CLASS || prim_class == GS_LINE_CLASS)
		{
			bounds.left = static_cast<int32_t>(std::floor(m_vt.m_min.p[0] + 0.5f));
			bounds.top = static_cast<int32_t>(std::floor(m_vt.m_min.p[1] + 0.5f));
			bounds.right = static_cast<int32_t>(std::floor(m_vt.m_max.p[0] + 0.5f));
			bounds.bottom = static_cast<int32_t>(std::floor(m_vt.m_max.p[1] + 0.5f));
		}
		else
		{
			bounds.left = static_cast<int32_t>(std::ceil(m_vt.m_min.p[0]));
			bounds.top = static_cast<int32_t>(std::ceil(m_vt.m_min.p[1]));
			bounds.right = static_cast<int32_t>(std::floor(m_vt.m_max.p[0]));
			bounds.bottom = static_cast<int32_t>(std::floor(m_vt.m_max.p[1]));
		}
		// Antialiased lines and edges also write the pixel beside the exact line, which can lie
		// just outside the box.
		if (PRIM.AA1 && (prim_class == GS_LINE_CLASS || prim_class == GS_TRIANGLE_CLASS))
		{
			bounds.left -= 1;
			bounds.top -= 1;
			bounds.right += 1;
			bounds.bottom += 1;
		}
		bounds.right += 1;
		bounds.bottom += 1;

		sd->bounds = bounds;
		sd->scissor = GSRect{ctx.scissor.ex[0], ctx.scissor.ex[1], ctx.scissor.ex[2], ctx.scissor.ex[3]};
		// Page tracking uses the clipped rectangle, so pages the scissor keeps the draw away from
		// cause no waits. The record keeps the unclipped bounds.
		const GSRect r = ClampRect(bounds, sd->scissor);

		sd->frame_number = g_perfmon.GetFrame();

		// Fills in the selector and the texture list, on which everything below depends. On
		// failure no page has been counted yet, so dropping the record is enough.
		if (!BuildScanlineGlobalData(sd))
			return;

		const GSScanlineSelector& sel = sd->global.sel;
		GSOffset::PageLooper fb_pages{}, zb_pages{};
		// A test alone reads the buffer, so its pages count as used even when nothing is written
		// to them.
		const bool has_fb = sel.fwrite || sel.ftest;
		const bool has_zb = sel.zwrite || sel.ztest;
		if (has_fb)
			fb_pages = ctx.offset.fb.PageLooperForRect(r);
		if (has_zb)
			zb_pages = ctx.offset.zb.PageLooperForRect(r);

		// Both tests have to come before this draw adds its own page uses, or it would find itself
		// in the counters. When both ask for a wait, WaitBeforeTextures replaces WaitBeforeQueue,
		// and its earlier Sync() covers both cases.
		if (TestTargetPages(has_fb ? &fb_pages : nullptr, has_zb ? &zb_pages : nullptr, r))
			sd->wait_mode = SharedData::WaitBeforeQueue;
		if (TestSourcePages(sd))
			sd->wait_mode = SharedData::WaitBeforeTextures;

		if (!sd->pages_held)
		{
			if (has_fb)
			{
				// The counters are raised before the draw is submitted, so the next draw's tests
				// already see it. The record keeps its own copy of the page set, because the
				// release and the cache invalidation need it later.
				AddPageRefs(fb_pages, PageUseFrame);
				sd->frame_pages = fb_pages;
			}
			if (has_zb)
			{
				AddPageRefs(zb_pages, PageUseDepth);
				sd->depth_pages = zb_pages;
			}
			for (const SharedData::TextureEntry& entry : sd->textures)
			{
				if (!entry.texture)
					break;
				AddPageRefs(entry.texture->pages, PageUseTexture);
			}
			sd->frame_psm = ctx.offset.fb.psm;
			sd->depth_psm = ctx.offset.zb.psm;
			sd->pages_held = true;
		}

		if (GetOptions().ShouldDump(static_cast<int>(s_n), static_cast<int>(g_perfmon.GetFrame())))
			DumpAndSubmitDraw(data, r);
		else
			SubmitDraw(data);
	}

	void GSRendererSW::SubmitDraw(const GSRingHeap::SharedPtr<SharedData>& data)
	{
		SharedData* sd = data.get();

		// The refresh below reads texels from local memory, so queued draws that write those pages
		// have to finish first.
		if (sd->wait_mode == SharedData::WaitBeforeTextures)
			Sync();

		sd->RefreshTextures();

		const KorvuConfig::GSOptions& options = GetOptions();
		// Saved after the refresh, so the images show the texels this draw will sample.
		if (options.SaveTexture && sd->textures[0].texture &&
			options.ShouldDump(static_cast<int>(s_n), static_cast<int>(g_perfmon.GetFrame())))
		{
			const long long n = static_cast<long long>(s_n);
			const long long frame = static_cast<long long>(g_perfmon.GetFrame());
			for (int level = 0; level < SharedData::MAX_TEXTURES && sd->textures[level].texture; level++)
			{
				const GIFRegTEX0 TEX0 = GetTex0Layer(static_cast<uint32_t>(level));
				const std::string path = GetDrawDumpPath("%05lld_f%05lld_itex%d_%05x_%s.bmp", n, frame, level,
					static_cast<unsigned>(TEX0.TBP0), GSUtil::GetPSMName(TEX0.PSM));
				Error error;
				if (!sd->textures[level].texture->SaveImage(path, options.SaveAlpha, options.png_compression_level, &error))
					GSReportDrawDumpFailure(error);
			}
			if (sd->global.clut)
			{
				const GIFRegTEX0& TEX0 = m_context->TEX0;
				const std::string path = GetDrawDumpPath("%05lld_f%05lld_itexp_%05x_%s.bmp", n, frame,
					static_cast<unsigned>(TEX0.CBP), GSUtil::GetPSMName(TEX0.CPSM));
				Error error;
				// The palette is written as a single row of 256 colours of 4 bytes each, hence the
				// pitch of 1024.
				if (!GSPng::Save(options.SaveAlpha ? GSPng::Format::RGBAndAlpha : GSPng::Format::RGB, path,
						reinterpret_cast<const uint8_t*>(sd->global.clut), 256, 1, 1024, options.png_compression_level,
						false, &error))
					GSReportDrawDumpFailure(error);
			}
		}

		// Only frame or depth pages conflict in this mode, so the wait can come this late and the
		// workers keep drawing while the textures are refreshed.
		if (sd->wait_mode == SharedData::WaitBeforeQueue)
			Sync();

		// The queue gets a reference of its own. The caller's reference keeps the record alive for
		// the lines below, even when a worker finishes the draw at once.
		rasterizer->Queue(GSRingHeap::SharedPtr<GSRasterizerData>(data));

		// Comes after the refresh, so a draw that samples its own target uses the texels from
		// before it, while later draws fetch the pages again. Buffers that are only tested are not
		// changed and need no invalidation.
		if (sd->global.sel.fwrite)
			texture_cache->InvalidatePageSet(sd->frame_pages, sd->frame_psm);
		if (sd->global.sel.zwrite)
			texture_cache->InvalidatePageSet(sd->depth_pages, sd->depth_psm);
	}

	void GSRendererSW::DumpAndSubmitDraw(const GSRingHeap::SharedPtr<SharedData>& data, const GSRect& r)
	{
		// Everything queued earlier has to be in local memory before the first images are taken,
		// or they would not show the state just before this draw.
		Sync();

		const KorvuConfig::GSOptions& options = GetOptions();
		const GSDrawingContext& ctx = *m_context;
		const long long n = static_cast<long long>(s_n);
		const long long frame = static_cast<long long>(g_perfmon.GetFrame());
		// True for a sprite whose frame and texture both have 16-bit formats, such as PSM 2 or 10.
		// Such draws are often used to move channels of 32-bit pixels, so the dump adds a view of
		// the same memory as PSMCT32.
		const bool shuffle = (ctx.FRAME.PSM & 2) != 0 && (ctx.TEX0.PSM & 3) == 2 && data->prim_class == GS_SPRITE_CLASS;

		if (options.SaveTexture && m_prim->TME)
		{
			const GIFRegTEX0& TEX0 = ctx.TEX0;
			// TW and TH are base-2 logarithms, so 8 means 256 texels. The cap at 10 limits the
			// image to 1024 per side.
			const int tw = 1 << std::min<uint32_t>(TEX0.TW, 10);
			const int th = 1 << std::min<uint32_t>(TEX0.TH, 10);
			if (shuffle)
				SaveDrawDumpRect(GetDrawDumpPath("%05lld_f%05lld_itexraw_%05x_32bits.bmp", n, frame,
										static_cast<unsigned>(TEX0.TBP0)),
					TEX0.TBP0, TEX0.TBW, PSMCT32, tw, th, 0, 0);
			SaveDrawDumpRect(GetDrawDumpPath("%05lld_f%05lld_itexraw_%05x_%s.bmp", n, frame,
									static_cast<unsigned>(TEX0.TBP0), GSUtil::GetPSMName(TEX0.PSM)),
				TEX0.TBP0, TEX0.TBW, TEX0.PSM, tw, th, 0, 0);
		}

		auto save_targets = [&](int which) {
			// FBP and ZBP count pages of 32 blocks, while the dump takes block addresses like
			// TBP0: FBP 70 becomes 2240.
			const uint32_t fbp = ctx.FRAME.FBP * 32;
			const uint32_t zbp = ctx.ZBUF.ZBP * 32;
			if (options.SaveRT)
			{
				if (shuffle)
					SaveDrawDumpRect(GetDrawDumpPath("%05lld_f%05lld_rt%d_%05x_32bits.bmp", n, frame, which, fbp),
						fbp, ctx.FRAME.FBW, PSMCT32, r.right, r.bottom, 0, 0);
				SaveDrawDumpRect(GetDrawDumpPath("%05lld_f%05lld_rt%d_%05x_%s.bmp", n, frame, which, fbp,
										GSUtil::GetPSMName(ctx.FRAME.PSM)),
					fbp, ctx.FRAME.FBW, ctx.FRAME.PSM, r.right, r.bottom, 0, 0);
			}
			if (options.SaveDepth)
			{
				// The depth buffer has no width register of its own and shares FBW with the frame.
				SaveDrawDumpRect(GetDrawDumpPath("%05lld_f%05lld_rz%d_%05x_%s.bmp", n, frame, which, zbp,
										GSUtil::GetPSMName(ctx.ZBUF.PSM)),
					zbp, ctx.FRAME.FBW, ctx.ZBUF.PSM, r.right, r.bottom, 0, 0);
			}
		};

		save_targets(0);
		SubmitDraw(data);
		// Without this wait the second set of images could be taken while the workers are still
		// drawing.
		Sync();
		save_targets(1);
	}
} // namespace isa_native

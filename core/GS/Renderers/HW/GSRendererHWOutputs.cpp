// The hardware renderer: the render targets the display circuits show, and the depth buffer that
// belongs to the displayed frame, kept for an upscaler that uses depth.

#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSUtil.h"
#include "core/GS/GSVideoMode.h"

#include <cstdlib>

namespace
{
	// Writes a dump only when frame saving is on and the current draw and frame are selected. The
	// circuit number goes into the file name to tell the outputs apart.
	void SaveOutputFrame(const GSRendererHW& renderer, GSTexture* tex, int circuit, uint32_t base, uint32_t psm)
	{
		const KorvuConfig::GSOptions& options = renderer.GetOptions();
		const long long draw = static_cast<long long>(GSState::s_n);
		const long long frame = static_cast<long long>(g_perfmon.GetFrame());
		if (!options.SaveFrame || !options.ShouldDump(static_cast<int>(draw), static_cast<int>(frame)))
			return;
		renderer.SaveDrawDump(tex, renderer.GetDrawDumpPath("%05lld_f%05lld_fr%d_%05x_%s.bmp", draw, frame, circuit, base,
			GSUtil::GetPSMName(psm)));
	}
} // namespace

// Finds the render target behind a display circuit. On a null result scale and y_offset are left
// untouched.
GSTexture* GSRendererHW::GetOutput(int i, float& scale, int& y_offset)
{
	// A negative i reads circuit 1's registers, while the size and offset calls still receive i
	// itself.
	const int n = (i >= 0) ? (i & 1) : 1;
	const GSPCRTCDisplays::Circuit& c = m_pcrtc.circuits[n];
	const GSPCRTCSize size = m_pcrtc.GetFramebufferSize(i, GetOptions(), true);
	if (c.display_rect.right <= c.display_rect.left || c.display_rect.bottom <= c.display_rect.top || c.fbw == 0 ||
		size.width < 0 || size.height < 0)
	{
		return nullptr;
	}

	// Because c is a reference into m_pcrtc, the base and width below are read after this call has
	// run.
	m_pcrtc.RemoveFramebufferOffset(i, true);

	const uint32_t fbp = static_cast<uint32_t>(c.fbp);
	const uint32_t fbw = static_cast<uint32_t>(c.fbw);
	const uint32_t psm = static_cast<uint32_t>(c.psm) & 63;
	GIFRegTEX0 TEX0{};
	TEX0.TBP0 = (fbp * 32) & 0x3FFF;
	TEX0.TBW = fbw;
	TEX0.PSM = psm;

	GSTextureCache::Target* t =
		m_texture_cache->LookupDisplayTarget(TEX0, GSSize{size.width, size.height}, GetTextureScaleFactor(), false);
	if (!t)
		return nullptr;

	const int32_t tbp = static_cast<int32_t>(t->m_TEX0.TBP0);
	// The previous base is replaced only when the base changes, so it keeps the last different
	// buffer. TrackUpscalerDepth compares against both.
	if (tbp != m_display_tbp)
	{
		m_prev_display_tbp = m_display_tbp;
		m_display_tbp = tbp;
	}

	// The circuit's buffer may lie further down a target that wraps past the end of memory.
	uint32_t b = fbp * 32;
	// An end below the start means that the target wraps, so one memory size of 0x4000 blocks is
	// added. For a target from 0x3800 to 0x07FF the end becomes 0x47FF, and a circuit base of
	// 0x0200 becomes 0x4200.
	const uint32_t t_end = t->m_end_block < t->m_TEX0.TBP0 ? t->m_end_block + 0x4000 : t->m_end_block;
	if (b < t->m_TEX0.TBP0 && t_end > 0x4000)
		b += 0x4000;

	t->Update(false);

	scale = t->m_scale;
	if (b > t->m_TEX0.TBP0 && fbw != 0)
	{
		// Continuing that example, 0xA00 blocks are 80 pages; at a width of 10 that is 8 page
		// rows, or 256 lines with 32-line pages. When the base is not further down, y_offset keeps
		// the caller's value.
		const int32_t page_rows = static_cast<int32_t>((b - t->m_TEX0.TBP0) / 32 / fbw);
		y_offset = page_rows * GSLocalMemory::s_psmInfo[psm].pageSize[1];
	}

	SaveOutputFrame(*this, t->m_texture, i, fbp * 32, psm);
	return t->m_texture;
}

// EXTBUF supplies the base and width, while the format and size come from the circuit that FBIN
// selects. Low bits of 0x28C00 mean base 0x0C00 and width 10, or 640 pixels.
GSTexture* GSRendererHW::GetFeedbackOutput(float& scale)
{
	const uint64_t EXTBUF = ReadPrivReg(GSDisplayRegs::EXTBUF);
	const int c = static_cast<int>(GSDisplayRegs::FBIN(EXTBUF) & 1);
	const GSPCRTCSize size = m_pcrtc.GetFramebufferSize(c, GetOptions(), true);

	const uint32_t exbp = static_cast<uint32_t>(EXTBUF & 0x3FFF);
	const uint32_t psm = static_cast<uint32_t>(m_pcrtc.circuits[c].psm) & 63;
	GIFRegTEX0 TEX0{};
	TEX0.TBP0 = exbp;
	TEX0.TBW = static_cast<uint32_t>((EXTBUF >> 14) & 0x3F);
	TEX0.PSM = psm;

	GSTextureCache::Target* t =
		m_texture_cache->LookupDisplayTarget(TEX0, GSSize{size.width, size.height}, GetTextureScaleFactor(), true);
	if (!t)
		return nullptr;

	t->Update(false);
	scale = t->m_scale;

	SaveOutputFrame(*this, t->m_texture, 3, exbp, psm);
	return t->m_texture;
}

// Remembers which colour buffer each depth buffer was last used with. When a depth buffer moves to
// another colour buffer, its contents are copied before the new draw can overwrite them, provided
// the old one is or was just displayed.
void GSRendererHW::TrackUpscalerDepth(GSTextureCache::Target* rt, GSTextureCache::Target* ds)
{
	const GIFRegTEST& TEST = m_working_regs.TEST;
	// A draw that does not write Z still counts if it compares against it.
	const bool depth_tested = TEST.ZTE && (TEST.ZTST == ZTST_GEQUAL || TEST.ZTST == ZTST_GREATER);
	if (m_working_regs.ZBUF.ZMSK && !depth_tested)
		return;
	if (!rt || !ds || m_temp_z_active || !ds->m_texture)
		return;

	const int32_t c = static_cast<int32_t>(rt->m_TEX0.TBP0);
	const int32_t d = static_cast<int32_t>(ds->m_TEX0.TBP0);
	m_last_depth_tbp = d;
	m_last_depth_psm = static_cast<int32_t>(ds->m_TEX0.PSM);

	std::array<int32_t, 2>* entry = nullptr;
	for (auto& pair : m_depth_rt_pairs)
	{
		if (pair[0] == d)
		{
			entry = &pair;
			break;
		}
	}
	if (!entry)
	{
		// The table is a ring, so a new depth buffer takes the oldest slot. It has no earlier
		// colour buffer, hence nothing to save yet.
		m_depth_rt_pairs[static_cast<size_t>(m_depth_rt_next) % m_depth_rt_pairs.size()] = {d, c};
		m_depth_rt_next++;
		return;
	}

	const int32_t old = (*entry)[1];
	(*entry)[1] = c;
	if (c == old || (old != m_display_tbp && old != m_prev_display_tbp))
		return;

	// The depth buffer moves on from a colour buffer that is (or just was) on display: keep what it
	// held for that frame.
	GSTexture* src = ds->m_texture;
	if (m_saved_depth && (m_saved_depth->GetWidth() != src->GetWidth() || m_saved_depth->GetHeight() != src->GetHeight()))
		m_saved_depth.reset();
	if (!m_saved_depth)
	{
		m_saved_depth = g_render_device->CreateDepthStencil(src->GetWidth(), src->GetHeight(), false, true);
		if (!m_saved_depth)
			return;
	}
	g_render_device->CopyRect(src, m_saved_depth.get(), GSRect{0, 0, src->GetWidth(), src->GetHeight()}, 0, 0);
	// The tag is the colour buffer the depth was drawn with, not the new one, since
	// GetUpscalerDepth matches it against the display.
	m_saved_depth_rt_tbp = old;
}

GSTexture* GSRendererHW::GetUpscalerDepth()
{
	if (GetOptions().Environment.DLSSDepthLog && (s_depth_log_calls++ % 120) == 0)
	{
		Console::WriteLn("(Tessaloom) depth: display %x prev %x saved %x(%p) uses %x>%x %x>%x %x>%x %x>%x",
			m_display_tbp, m_prev_display_tbp, m_saved_depth_rt_tbp, static_cast<void*>(m_saved_depth.get()),
			m_depth_rt_pairs[0][0], m_depth_rt_pairs[0][1], m_depth_rt_pairs[1][0], m_depth_rt_pairs[1][1],
			m_depth_rt_pairs[2][0], m_depth_rt_pairs[2][1], m_depth_rt_pairs[3][0], m_depth_rt_pairs[3][1]);
	}

	// The copy is used only while the buffer it belongs to is the one on display.
	if (m_saved_depth && m_saved_depth_rt_tbp == m_display_tbp)
		return m_saved_depth.get();

	// The live depth buffer serves only until a first copy has been made. After that a mismatch
	// gives null instead of another frame's depth. Looking the target up by address and format
	// avoids holding a pointer to one that may be gone.
	if (m_last_depth_tbp != -1 && m_saved_depth_rt_tbp == -1)
	{
		GSTextureCache::Target* t = m_texture_cache->GetTargetWithSharedBits(static_cast<uint32_t>(m_last_depth_tbp),
			static_cast<uint32_t>(m_last_depth_psm));
		return t ? t->m_texture : nullptr;
	}

	return nullptr;
}

// Draws the hardware renderer makes of its own (plain rectangles for the texture cache and the
// per-game fixes), and moving the current draw to other buffers.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"

#include <algorithm>

// Fills the shared draw configuration with an opaque rectangle and returns it for the caller to
// adjust; EndHLEHardwareDraw then submits it. The vertices live in one shared array, so a second
// call before that replaces the first draw. A texture needs a nonzero tex_scale.
GSHWDrawConfig& GSRendererHW::BeginHLEHardwareDraw(GSTexture* rt, GSTexture* ds, float rt_scale, GSTexture* tex,
	float tex_scale, const GSRect& rect)
{
	// Everything but the colour-clip state, which lives across draws, starts from zero.
	const GSHWDrawConfig::ColClipMode colclip_mode = m_draw_config.colclip_mode;
	const GIFRegFRAME colclip_frame = m_draw_config.colclip_frame;
	const GSRect colclip_update_area = m_draw_config.colclip_update_area;
	m_draw_config = GSHWDrawConfig{};
	m_draw_config.colclip_mode = colclip_mode;
	m_draw_config.colclip_frame = colclip_frame;
	m_draw_config.colclip_update_area = colclip_update_area;

	// Corners in 1/16 pixel and 1/16 texel.
	const int32_t xs[4] = {rect.left, rect.right, rect.left, rect.right};
	const int32_t ys[4] = {rect.top, rect.top, rect.bottom, rect.bottom};
	// The corners run top left, top right, bottom left, bottom right. U and V equal X and Y, so
	// each pixel samples the same position in the texture. The 16-bit fields hold coordinates up
	// to 4095, as 4096 * 16 wraps to 0.
	for (int i = 0; i < 4; i++)
	{
		GSVertex& v = s_hle_vertices[i];
		v = GSVertex{};
		v.X = static_cast<uint16_t>(xs[i] * 16);
		v.Y = static_cast<uint16_t>(ys[i] * 16);
		v.U = static_cast<uint16_t>(xs[i] * 16);
		v.V = static_cast<uint16_t>(ys[i] * 16);
	}

	GSHWDrawConfig& config = m_draw_config;
	config.rt = rt;
	config.ds = ds;
	config.tex = tex;
	config.pal = nullptr;
	config.vertices = s_hle_vertices;
	config.indices = s_hle_indices;
	config.vertex_count = 4;
	config.index_count = 6;
	config.indices_per_prim = 3;
	config.batch_prim_counts = nullptr;
	config.topology = GSHWDrawConfig::Topology::Triangle;

	// The colour target sets the size; depth is used only when there is no colour. With neither,
	// the size is zero and the scissor is empty.
	const GSTexture* target = rt ? rt : ds;
	const GSSize target_size = target ? target->GetSize() : GSSize{};
	config.scissor = GSRect{0, 0, target_size.width, target_size.height};
	config.drawarea = config.scissor;

	config.blend = {};
	config.colormask.wrgba = 0xF;
	// Depth passes everywhere and is not written, so a bound depth target stays unchanged unless
	// the caller says otherwise.
	config.depth.ztst = 1; // ALWAYS
	config.depth.zwe = 0;
	config.require_one_barrier = false;
	config.require_full_barrier = false;
	config.destination_alpha = GSHWDrawConfig::DestinationAlphaMode::Off;
	config.datm = GSHWDrawConfig::DATM::DATM0;
	config.line_expand = false;
	config.alpha_second_pass.enable = false;
	config.sampler = {};

	config.vs.fst = 1;
	config.vs.iip = 1;
	config.vs.tme = tex ? 1 : 0;
	config.ps.fst = 1;
	config.ps.iip = 1;
	config.ps.tfx = tex ? 1 : 4; // DECAL, or no texture

	if (tex)
	{
		const float w = static_cast<float>(tex->GetWidth());
		const float h = static_cast<float>(tex->GetHeight());
		config.cb_ps.WH = {w / tex_scale, h / tex_scale, w, h};
		config.cb_ps.STScale = {1.0f, 1.0f};
		// Turns 1/16 texels into the 0 to 1 range: for a texture 1280 wide at scale 2, U of 10240
		// is 640 texels, and 10240 * 0.0625 / 640 is 1.
		config.cb_vs.texture_scale = {0.0625f / (w / tex_scale), 0.0625f / (h / tex_scale)};
	}

	const float tw = static_cast<float>(target_size.width);
	const float th = static_cast<float>(target_size.height);
	// An empty target would divide by zero here. Otherwise the full width spans 2 units of clip
	// space: for 1280 pixels at scale 2, X of 10240 times 4 / 20480 is 2.
	if (tw > 0.0f && th > 0.0f)
	{
		config.cb_vs.vertex_scale = {2.0f * rt_scale / (16.0f * tw), 2.0f * rt_scale / (16.0f * th)};
		config.cb_vs.vertex_offset = {1.0f - 1.0f / tw, 1.0f - 1.0f / th};
	}

	return config;
}

// Settles how a texture that is also a bound target is read: through the shader's own target
// access, directly if it is depth that is only tested, or from a copy. force_copy rules out the
// first two. It then sets the colour outputs and submits the draw.
void GSRendererHW::EndHLEHardwareDraw(bool force_copy)
{
	GSHWDrawConfig& config = m_draw_config;
	const GSDevice::FeatureSupport& features = g_render_device->Features();
	// Declared out here because config.tex only points at the copy, which has to live until
	// RenderHW has returned.
	GSTexturePtr copy;
	bool samples_own_target = false;

	if (config.tex && (config.tex == config.rt || config.tex == config.ds))
	{
		if (!force_copy && config.tex == config.rt)
		{
			// The shader reads the colour target itself.
			config.tex = nullptr;
			// Framebuffer fetch sees earlier writes by itself; without it the draw needs a barrier
			// before it reads its target.
			config.require_one_barrier = !features.framebuffer_fetch;
			config.ps.tex_is_fb = 1;
			samples_own_target = true;
		}
		else if (!force_copy && config.tex == config.ds && features.test_and_sample_depth && !config.depth.zwe)
		{
			// Depth that is only tested can be sampled while bound.
		}
		else
		{
			GSTexture* source = config.tex;
			copy = g_render_device->CreateTexture(source->GetWidth(), source->GetHeight(), 1, source->GetFormat(),
				true);
			if (!copy)
			{
				Console::Error("HW: Texture allocation failure in EndHLEHardwareDraw()");
				// Without a copy the draw is dropped, as nothing has been submitted yet.
				return;
			}

			// The draw samples the copy where it samples the target, so the area under the draw is
			// copied to the same place.
			const GSRect area{std::max(config.drawarea.left, 0), std::max(config.drawarea.top, 0),
				std::min(config.drawarea.right, source->GetWidth()), std::min(config.drawarea.bottom, source->GetHeight())};
			// A draw area wholly outside the texture comes out empty or inverted after the limits
			// above, and nothing is copied.
			if (area.left < area.right && area.top < area.bottom)
			{
				g_render_device->CopyRect(source, copy.get(), area, static_cast<uint32_t>(area.left),
					static_cast<uint32_t>(area.top));
			}
			config.tex = copy.get();
		}
	}

	if (!samples_own_target)
	{
		config.ps.no_color = config.rt ? 0 : 1;
		if (!config.rt)
			config.ps.no_color1 = 1;
	}

	if (config.rt)
	{
		const auto reads_second_source = [](uint32_t factor) {
			return factor == GSHWDrawConfig::SRC1_COLOR || factor == GSHWDrawConfig::INV_SRC1_COLOR ||
				   factor == GSHWDrawConfig::SRC1_ALPHA || factor == GSHWDrawConfig::INV_SRC1_ALPHA;
		};
		// The second colour output is wanted only when an enabled blend uses it as a factor. This
		// replaces whatever the caller put in no_color1.
		config.ps.no_color1 =
			(config.blend.enable && (reads_second_source(config.blend.src_factor) ||
										reads_second_source(config.blend.dst_factor))) ?
				0 :
				1;
	}

	g_render_device->RenderHW(config);
	// `copy` goes back to the pool here.
}

// Moves the draw in the working registers, the vertices, the vertex trace and the draw rectangle
// together, so that they keep describing the same area. The buffer offsets are in pages, x and y
// in pixels, and all may be negative.
void GSRendererHW::OffsetDraw(int32_t fbp_offset, int32_t zbp_offset, int32_t xoffset, int32_t yoffset)
{
	// Page numbers wrap at 512: 0x1F0 plus 0x20 gives 0x010, and 0x010 minus 0x20 gives 0x1F0.
	m_working_regs.FRAME.FBP = (static_cast<uint32_t>(m_working_regs.FRAME.FBP) + fbp_offset) & 0x1FF;
	m_working_regs.ZBUF.ZBP = (static_cast<uint32_t>(m_working_regs.ZBUF.ZBP) + zbp_offset) & 0x1FF;

	GSVertex* vertices = m_vertex_queue->buffer;
	// Goes through the vertices rather than the indices, so a vertex shared by several primitives
	// moves once.
	for (uint32_t i = 0; i < m_vertex_queue->tail; i++)
	{
		vertices[i].X = static_cast<uint16_t>(vertices[i].X + 16 * xoffset);
		vertices[i].Y = static_cast<uint16_t>(vertices[i].Y + 16 * yoffset);
	}

	// The trace and the rectangle are in whole pixels, so the offset is not multiplied by 16 here.
	m_vt.m_min.p[0] += static_cast<float>(xoffset);
	m_vt.m_min.p[1] += static_cast<float>(yoffset);
	m_vt.m_max.p[0] += static_cast<float>(xoffset);
	m_vt.m_max.p[1] += static_cast<float>(yoffset);
	m_draw_rect.left += xoffset;
	m_draw_rect.top += yoffset;
	m_draw_rect.right += xoffset;
	m_draw_rect.bottom += yoffset;
}

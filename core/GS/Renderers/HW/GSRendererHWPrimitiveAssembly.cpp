// The hardware renderer: the vertex stage of a draw. Clip-space scale and offset with the
// half-pixel corrections of upscaled targets, the flat-shading colour, the topology and expansion of
// each primitive class with the arrays the device reads, and the texel snapping of upscaled sprites.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// --- Vertex scale and offset ----------------------------------------------------------------------

void GSRendererHW::ComputeVertexScaleOffset(const GSTextureCache::Target* rt, float scale, const GSSize& size,
	const GSSize& unscaled, float& vs_x, float& vs_y)
{
	GSHWDrawConfig& config = m_draw_config;
	config.vs.tme = m_draw_textured;
	config.vs.fst = m_prim->FST;

	const uint32_t mode = GetOptions().UserHacks_HalfPixelOffset;
	const float ox = static_cast<float>(static_cast<int32_t>(m_context->XYOFFSET.OFX));
	const float oy = static_cast<float>(static_cast<int32_t>(m_context->XYOFFSET.OFY));
	const float W = static_cast<float>(std::max(size.width, 1));
	const float H = static_cast<float>(std::max(size.height, 1));
	const float w = static_cast<float>(std::max(unscaled.width, 1));
	const float h = static_cast<float>(std::max(unscaled.height, 1));

	float sx, sy, offx, offy;
	if (scale > 1.0f && (mode < 4 || m_shuffle_kind != 0))
	{
		sx = 2.0f * scale / (16.0f * W);
		sy = 2.0f * scale / (16.0f * H);
		float m = rt ? rt->m_mod_xy : GetModXYOffset();
		m = std::max(m, 1.0f);
		offx = -m / W;
		offy = -m / H;
	}
	else
	{
		sx = 2.0f / (16.0f * w);
		sy = 2.0f / (16.0f * h);
		if (mode == 5)
		{
			offx = -1.0f / (w * scale);
			offy = -1.0f / (h * scale);
			if (scale > 1.0f && m_vt.m_prim_class == GS_SPRITE_CLASS && m_draw_textured && m_prim->FST &&
				m_vertex_queue->tail >= 2)
			{
				// A sprite edge half way into a pixel: the offset grows with the part left to the next pixel.
				const GSVertex& v1 = m_vertex_queue->buffer[1];
				const int32_t dx = static_cast<int32_t>(v1.X) - static_cast<int32_t>(m_context->XYOFFSET.OFX);
				const int32_t dy = static_cast<int32_t>(v1.Y) - static_cast<int32_t>(m_context->XYOFFSET.OFY);
				if (dx & 8)
					offx *= 1.0f + static_cast<float>(16 - (dx & 15)) * 0.125f * scale;
				if (dy & 8)
					offy *= 1.0f + static_cast<float>(16 - (dy & 15)) * 0.125f * scale;
			}
		}
		else
		{
			// Half a pixel, less 1/1024 of a pixel: the clip-space mapping is not exact in floats and
			// could put a vertex a hair past the pixel centre the GS samples at, so that a texel
			// coordinate interpolated there on a texel boundary would fall on the texel before (a
			// magnified texture then moves by a pixel and wraps its last row and column in). The
			// rasteriser snaps positions to 1/256 pixel or coarser, so coverage stays the same.
			offx = -(1.0f - 1.0f / 512.0f) / w;
			offy = -(1.0f - 1.0f / 512.0f) / h;
		}
	}

	config.cb_vs.vertex_scale = {sx, sy};
	config.cb_vs.vertex_offset = {ox * sx + offx + 1.0f, oy * sy + offy + 1.0f};
	vs_x = sx;
	vs_y = sy;
	config.vs.iip = !IsFlatColorDraw();
}

// --- Flat shading ---------------------------------------------------------------------------------

void GSRendererHW::EmulateProvokingVertex()
{
	if (m_draw_config.vs.iip)
		return;
	if (g_render_device && g_render_device->Features().provoking_vertex_last && !IsCoverageAlphaSupported())
		return;

	uint32_t n;
	switch (m_vt.m_prim_class)
	{
		case GS_LINE_CLASS:
			n = 2;
			break;
		case GS_TRIANGLE_CLASS:
			n = 3;
			break;
		default:
			return;
	}
	const uint32_t count = m_index_buffer->tail;
	if (count == 0)
		return;

	// Common case first: every primitive already has one colour, the indexed draw stays.
	{
		const GSVertex* v = m_vertex_queue->buffer;
		const uint16_t* idx = m_index_buffer->buffer;
		bool differ = false;
		for (uint32_t p = 0; p + n <= count && !differ; p += n)
		{
			const uint32_t last = v[idx[p + n - 1]].ST_RGBA_Q[2];
			for (uint32_t k = 0; k + 1 < n; k++)
				differ |= v[idx[p + k]].ST_RGBA_Q[2] != last;
		}
		if (!differ)
			return;
	}

	// Un-index: vertex j of the new list is the vertex index j named. Each primitive then owns its
	// vertices and can take its own flat colour.
	while (m_vertex_capacity < count)
	{
		if (!GrowVertexBuffer())
			return;
	}
	GSVertexQueue& q = *m_vertex_queue;
	uint16_t* idx = m_index_buffer->buffer;
	for (int64_t j = static_cast<int64_t>(count) - 1; j >= 0; j--)
	{
		q.scratch[j] = q.buffer[idx[j]];
		idx[j] = static_cast<uint16_t>(j);
	}
	std::swap(q.buffer, q.scratch);
	q.head = count;
	q.tail = count;
	q.next = count;

	GSVertex* v = q.buffer;
	for (uint32_t p = 0; p + n <= count; p += n)
	{
		const uint32_t colour = v[p + n - 1].ST_RGBA_Q[2];
		for (uint32_t k = 0; k + 1 < n; k++)
			v[p + k].ST_RGBA_Q[2] = colour;
	}
}

// --- Topology and arrays --------------------------------------------------------------------------

uint32_t GSRendererHW::ConfigurePrimitiveAssembly(float scale, float vs_x, float vs_y, bool deferred, bool no_colour)
{
	GSHWDrawConfig& config = m_draw_config;
	const KorvuConfig::GSOptions& options = GetOptions();
	const GSDevice::FeatureSupport& features = g_render_device->Features();

	// Whole-texel sprite positions: the lowest whole-texel bit of U and V cleared.
	if (options.UserHacks_ForceEvenSpritePosition && !m_packed_uv && m_draw_textured && m_prim->FST &&
		m_shuffle_kind == 0)
	{
		GSVertex* v = m_vertex_queue->buffer;
		for (uint32_t i = 0; i < m_vertex_queue->tail; i++)
			v[i].XYZ_UV_FOG[2] &= 0x3FEF3FEFu;
	}

	const bool aa1 = !no_colour && m_prim->AA1 && features.line_aa;
	const bool wide = !(scale == 1.0f) && !options.UserHacks_Disable_Safe_Features;
	const GSHWDrawConfig::Vec2 one_pixel = {16.0f * vs_x, 16.0f * vs_y};

	// Points the configuration at the draw's arrays, or at a copy of them when the draw is sent later
	// (the next draws refill the slot).
	auto point_at_arrays = [&](uint32_t index_count) {
		const uint32_t vertex_count = m_vertex_queue->tail;
		const uint32_t gs_index_count = m_index_buffer->tail;
		if (deferred)
		{
			std::memcpy(m_deferred_vertices, m_vertex_queue->buffer, static_cast<size_t>(vertex_count) * sizeof(GSVertex));
			std::memcpy(m_deferred_indices, m_index_buffer->buffer, static_cast<size_t>(gs_index_count) * sizeof(uint16_t));
			config.vertices = m_deferred_vertices;
			config.indices = m_deferred_indices;
		}
		else
		{
			config.vertices = m_vertex_queue->buffer;
			config.indices = m_index_buffer->buffer;
		}
		config.vertex_count = vertex_count;
		config.index_count = index_count;
		return index_count;
	};

	switch (m_vt.m_prim_class)
	{
		case GS_POINT_CLASS:
			config.topology = GSHWDrawConfig::Topology::Point;
			config.indices_per_prim = 1;
			if (!wide || features.point_expand)
			{
				config.vs.point_size = 1;
				config.cb_vs.point_size = {scale, scale};
			}
			else if (features.vs_expand)
			{
				// The vertex stage builds a quad per point from six generated indices each.
				config.topology = GSHWDrawConfig::Topology::Triangle;
				config.indices_per_prim = 6;
				config.vs.expand = static_cast<uint8_t>(GSHWDrawConfig::VSExpand::Point);
				config.cb_vs.point_size = one_pixel;
				if (deferred)
					return point_at_arrays(m_index_buffer->tail * 6);
				config.vertices = m_vertex_queue->buffer;
				config.vertex_count = m_vertex_queue->tail;
				config.index_count = m_index_buffer->tail * 6;
				return config.index_count;
			}
			break;

		case GS_LINE_CLASS:
			config.topology = GSHWDrawConfig::Topology::Line;
			config.indices_per_prim = 2;
			if (aa1)
			{
				config.topology = GSHWDrawConfig::Topology::Triangle;
				config.indices_per_prim = 6;
				config.vs.expand = static_cast<uint8_t>(GSHWDrawConfig::VSExpand::LineAA1);
				config.cb_vs.point_size = one_pixel;
				if (scale == 1.0f)
				{
					config.cb_vs.line_aa1_width = 1.0f;
					config.cb_ps.LineCovScale = 1.0f;
				}
				else
				{
					const float width = 0.5f + 1.0f / scale;
					config.cb_vs.line_aa1_width = width;
					config.cb_ps.LineCovScale = width / (2.0f / scale);
				}
				ExpandLineIndices();
			}
			else if (!wide)
			{
			}
			else if (features.line_expand)
			{
				config.line_expand = true;
			}
			else if (features.vs_expand)
			{
				config.topology = GSHWDrawConfig::Topology::Triangle;
				config.indices_per_prim = 6;
				config.vs.expand = static_cast<uint8_t>(GSHWDrawConfig::VSExpand::Line);
				config.cb_vs.point_size = one_pixel;
				ExpandLineIndices();
			}
			break;

		case GS_TRIANGLE_CLASS:
			config.topology = GSHWDrawConfig::Topology::Triangle;
			config.indices_per_prim = 3;
			if (aa1)
			{
				config.vs.expand = static_cast<uint8_t>(GSHWDrawConfig::VSExpand::TriangleAA1);
				config.cb_vs.point_size = one_pixel;
			}
			if (m_vt.m_overflow_reported &&
				(m_vt.m_eq & (GSVertexTrace::EQ_S | GSVertexTrace::EQ_T | GSVertexTrace::EQ_Q)) != 0 &&
				m_vertex_queue->tail > 0)
			{
				// Huge texture coordinates over a common Q: divided through so that they stay finite.
				GSVertex* v = m_vertex_queue->buffer;
				const float q0 = v[0].Q;
				for (uint32_t i = 0; i < m_vertex_queue->tail; i++)
				{
					v[i].S /= q0;
					v[i].T /= q0;
					v[i].Q /= q0;
				}
			}
			break;

		case GS_SPRITE_CLASS:
			config.topology = GSHWDrawConfig::Topology::Triangle;
			config.indices_per_prim = 6;
			if (features.vs_expand && !m_vt.m_overflow_reported)
			{
				config.vs.expand = static_cast<uint8_t>(GSHWDrawConfig::VSExpand::Sprite);
				return point_at_arrays(m_index_buffer->tail * 3);
			}
			ConvertSpritesToTriangles();
			break;

		default:
			break;
	}

	return point_at_arrays(m_index_buffer->tail);
}

// --- Upscaled sprite texels -----------------------------------------------------------------------

void GSRendererHW::PullInSpriteEdges()
{
	GSVertex* v = m_vertex_queue->buffer;
	const uint32_t count = m_vertex_queue->tail & ~1u;
	for (uint32_t k = 0; k < count; k += 2)
	{
		GSVertex& a = v[k];
		GSVertex& b = v[k + 1];
		const int32_t du = static_cast<int32_t>(b.U) - static_cast<int32_t>(a.U);
		const int32_t dx = static_cast<int32_t>(b.X) - static_cast<int32_t>(a.X);
		if (b.U > a.U && du <= dx + 32)
			b.U = static_cast<uint16_t>(b.U - 8);
		const int32_t dv = static_cast<int32_t>(b.V) - static_cast<int32_t>(a.V);
		const int32_t dy = static_cast<int32_t>(b.Y) - static_cast<int32_t>(a.Y);
		if (b.V > a.V && dv <= dy + 32)
			b.V = static_cast<uint16_t>(b.V - 8);
	}
}

namespace
{
// Moves the texel pair (t0, t1) of one sprite axis (p0, p1; offset o) to whole texels at the first
// and last pixel boundary the sprite covers.
void AlignSpriteAxis(int32_t p0, int32_t p1, int32_t o, uint16_t& t0, uint16_t& t1)
{
	const int32_t c = p0 - o;
	const int32_t span = p1 - p0;
	int32_t u0, u1;
	if (span == 0)
	{
		// No width to interpolate over: both ends at the texel the sprite starts on.
		u0 = 0;
		u1 = 0;
	}
	else
	{
		const float r0 = static_cast<float>(((c + 15) & ~15) - c) / static_cast<float>(span);
		const float r1 = static_cast<float>(((p1 - o - 1) & ~15) - c) / static_cast<float>(span);
		const float a = static_cast<float>(t0);
		const float b = static_cast<float>(t1);
		auto to_texel = [](float f) {
			if (!(f > 0.0f))
				return 0;
			if (f >= 65535.0f)
				return 0xFFF0;
			return static_cast<int32_t>(f) & 0xFFF0;
		};
		u0 = to_texel((1.0f - r0) * a + r0 * b);
		u1 = to_texel((1.0f - r1) * a + r1 * b);
	}
	if (u0 <= u1)
	{
		t0 = static_cast<uint16_t>(u0);
		t1 = static_cast<uint16_t>(u1 + 16);
	}
	else
	{
		t0 = static_cast<uint16_t>(u0 | 15);
		t1 = static_cast<uint16_t>(u1);
	}
}
} // namespace

void GSRendererHW::AlignSpriteTexCoords()
{
	GSVertex* v = m_vertex_queue->buffer;
	const uint32_t count = m_vertex_queue->tail & ~1u;
	const int32_t ox = static_cast<int32_t>(m_context->XYOFFSET.OFX);
	const int32_t oy = static_cast<int32_t>(m_context->XYOFFSET.OFY);
	for (uint32_t k = 0; k < count; k += 2)
	{
		GSVertex& a = v[k];
		GSVertex& b = v[k + 1];
		AlignSpriteAxis(a.X, b.X, ox, a.U, b.U);
		AlignSpriteAxis(a.Y, b.Y, oy, a.V, b.V);
	}
}

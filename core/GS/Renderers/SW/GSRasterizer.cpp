/*
 * Cuts each primitive of a draw into pixel runs on the lines this object owns and passes them to
 * the draw's function pointers. Draw first copies functions, scissor and scan mask into members,
 * which the primitive methods then rely on. Lines and triangles go through BeginEdges, AddEdge and
 * Flush in that order, because AddEdge may flush early with the arguments BeginEdges stored.
 * Points and sprites bypass the edge buffer. The buffer, local data and counters are reused from
 * draw to draw, so an object can run only one Draw at a time.
 */
#include "core/GS/Renderers/SW/GSRasterizer.h"

#include "core/GS/Renderers/SW/GSDrawScanline.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"

#include "common/Assertions.h"
#include "core/Config.h"
#include "core/GS/GS.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

namespace
{
	// Float to int for line and column numbers: in range for any real position, and no undefined
	// conversion for infinities or NaN (those give the lower bound).
	int ToLine(float v)
	{
		constexpr float limit = 1073741824.0f;
		// Written as a negated test so that NaN, which fails every comparison, is caught here and
		// does not reach the cast.
		if (!(v > -limit))
			return -1073741824;
		if (v > limit)
			return 1073741824;
		return static_cast<int>(v);
	}

	int CeilToLine(float v)
	{
		// Rounding both ends of a span up makes it half-open: 2.3 to 5.0 gives pixels 3 and 4, and
		// a neighbour starting at 5.0 begins with pixel 5.
		return ToLine(std::ceil(v));
	}

	const GSVertexSW& ZeroVertex()
	{
		// Static because BeginEdges keeps a pointer to the gradient it is given; a temporary would
		// be gone by the time of the flush.
		static const GSVertexSW zero = {};
		return zero;
	}

	GSVertexSW Difference(const GSVertexSW& a, const GSVertexSW& b)
	{
		GSVertexSW d = {};
		d.p.f[0] = b.p.f[0] - a.p.f[0];
		d.p.f[1] = b.p.f[1] - a.p.f[1];
		// Depth is subtracted as a double: a float cannot hold every 32-bit depth value exactly.
		d.p.d[1] = b.p.d[1] - a.p.d[1];
		for (int i = 0; i < 4; i++)
		{
			d.t.f[i] = b.t.f[i] - a.t.f[i];
			d.c.f[i] = b.c.f[i] - a.c.f[i];
		}
		return d;
	}
} // namespace

isa_native::GSRasterizer::GSRasterizer(GSDrawScanline* ds, int id, int threads)
	: m_ds(ds)
	, m_id(id)
	, m_threads(std::max(threads, 1))
	, m_thread_height(GetConfiguredThreadHeight())
{
	// A failed allocation leaves a null pointer instead of throwing; Draw tests for it before
	// lines and triangles.
	m_edge.buff = static_cast<GSVertexSW*>(
		::operator new(sizeof(GSVertexSW) * EDGE_BUFFER_SIZE, std::align_val_t(32), std::nothrow));
	GSR_ASSERT_MSG(m_edge.buff, "failed to allocate storage for m_edge.buff");

	// With a height exponent of 4 this is 128 + 16 = 144 bands of 16 lines. Lines beyond them are
	// handled by the modulo in IsOneOfMyScanlines.
	m_scanline_size = (2048 >> m_thread_height) + 16;
	m_scanline = static_cast<uint8_t*>(::operator new(static_cast<size_t>(m_scanline_size), std::align_val_t(64)));
	for (int b = 0; b < m_scanline_size; b++)
		m_scanline[b] = (b % m_threads) == m_id ? 1 : 0;
}

isa_native::GSRasterizer::~GSRasterizer()
{
	::operator delete(m_scanline, std::align_val_t(64));
	if (m_edge.buff)
		::operator delete(m_edge.buff, std::align_val_t(32));
}

// GSRasterizerList builds its band table from this value too; both must agree, or a draw would be
// queued to workers that do not own its lines.
int isa_native::GSRasterizer::GetConfiguredThreadHeight()
{
	const int height = GSGetOptions().extrathreads_height;
	return (height >= 1 && height <= 8) ? height : DEFAULT_THREAD_HEIGHT;
}

int isa_native::GSRasterizer::GetPixels(bool reset)
{
	const int pixels = m_pixels.sum;
	if (reset)
		m_pixels.sum = 0;
	return pixels;
}

bool isa_native::GSRasterizer::IsOneOfMyScanlines(int y) const
{
	// The shift rounds down for negative lines as well, so line -1 is in band -1, not band 0.
	const int band = y >> m_thread_height;
	if (band >= 0 && band < m_scanline_size)
		return m_scanline[band] != 0;
	// Far outside the screen: the same rule as the table.
	int owner = band % m_threads;
	// The remainder of a negative band is zero or negative. With 3 threads band -1 gives -1,
	// corrected to owner 2, which continues the pattern below band 0.
	if (owner < 0)
		owner += m_threads;
	return owner == m_id;
}

bool isa_native::GSRasterizer::ScanMaskAllows(int y) const
{
	// Bit 1 turns masking on and bit 0 picks the parity to skip: 2 skips even lines, 3 skips odd
	// ones, 0 and 1 skip none.
	return !((m_scanmsk_value & 2) && ((m_scanmsk_value ^ y) & 1) == 0);
}

int isa_native::GSRasterizer::FirstOwnedLine(int y) const
{
	while (!IsOneOfMyScanlines(y))
		y = ((y >> m_thread_height) + 1) << m_thread_height;
	return y;
}

int isa_native::GSRasterizer::NextLine(int y) const
{
	// Expects y to be an owned line. Stepping out of a band then lands on the top line of the next
	// one, and the other threads' bands are skipped: with 16-line bands and 3 threads, 15 goes to
	// 16 and on to 48.
	y++;
	if (!IsOneOfMyScanlines(y))
		y += (m_threads - 1) << m_thread_height;
	return y;
}

void isa_native::GSRasterizer::Draw(GSRasterizerData& data)
{
	// An empty draw leaves before pixel_count is stored, so the field keeps its value.
	if ((data.vertices && data.vertex_count == 0) || (data.indices && data.index_count == 0))
		return;

	m_pixels.actual = 0;
	m_setup_prim = data.setup_prim;
	m_draw_scanline = data.draw_scanline;
	m_draw_edge = data.draw_edge;
	GSDrawScanline::PrepareLocalData(data, m_local);

	m_scissor = data.scissor;
	m_fscissor_x[0] = m_fscissor_x[2] = static_cast<float>(m_scissor.left);
	m_fscissor_x[1] = m_fscissor_x[3] = static_cast<float>(m_scissor.right);
	m_fscissor_y[0] = m_fscissor_y[2] = static_cast<float>(m_scissor.top);
	m_fscissor_y[1] = m_fscissor_y[3] = static_cast<float>(m_scissor.bottom);
	m_scanmsk_value = data.scan_mask;
	// Held as a double because 4294967295 would round up to 4294967296 in a float.
	m_zmax = (data.global.sel.zpsm == 0) ? 4294967295.0 : 16777215.0;

	const GSVertexSW* const vertices = data.vertices;
	const uint16_t* const indices = data.indices;
	// Without an edge buffer only points and sprites can be drawn.
	const bool edges_usable = m_edge.buff != nullptr;

	if (vertices && m_setup_prim && m_draw_scanline)
	{
		switch (data.prim_class)
		{
			case GSScanlinePrimPoint:
			{
				const GSRect& b = data.bounds;
				// If clamping changes nothing, the whole draw lies inside the scissor and
				// DrawPoint skips its test per point. This relies on the bounds covering every
				// rounded point.
				const GSRect clamped = {std::clamp(b.left, m_scissor.left, m_scissor.right),
					std::clamp(b.top, m_scissor.top, m_scissor.bottom), std::clamp(b.right, m_scissor.left, m_scissor.right),
					std::clamp(b.bottom, m_scissor.top, m_scissor.bottom)};
				DrawPoint(vertices, data.vertex_count, indices, data.index_count, !(clamped == b));
				break;
			}

			case GSScanlinePrimLine:
			case GSScanlinePrimTriangle:
			case GSScanlinePrimSprite:
			{
				const int n = (data.prim_class == GSScanlinePrimTriangle) ? 3 : 2;
				if (data.prim_class != GSScanlinePrimSprite && !edges_usable)
					break;
				auto draw = [&](const GSVertexSW* v, const uint16_t* index) {
					if (data.prim_class == GSScanlinePrimLine)
						DrawLine(v, index);
					else if (data.prim_class == GSScanlinePrimTriangle)
						DrawTriangle(v, index);
					else
						DrawSprite(v, index);
				};
				if (indices)
				{
					// Comparing the remaining distance with n drops an incomplete last primitive:
					// 7 indices draw two triangles and ignore the seventh.
					const uint16_t* const end = indices + data.index_count;
					for (const uint16_t* index = indices; end - index >= n; index += n)
						draw(vertices, index);
				}
				else
				{
					static constexpr uint16_t fixed_index[3] = {0, 1, 2};
					const GSVertexSW* const end = vertices + data.vertex_count;
					for (const GSVertexSW* v = vertices; end - v >= n; v += n)
						draw(v, fixed_index);
				}
				break;
			}

			default:
				break;
		}
	}

	// Rasterizers sharing this draw may store at the same time, hence the atomic access. A store
	// replaces the previous one; the running totals are in m_pixels.sum.
	std::atomic_ref<int32_t>(data.pixel_count).store(m_pixels.actual, std::memory_order_relaxed);
	m_pixels.sum += m_pixels.actual;
}

void isa_native::GSRasterizer::DrawPoint(
	const GSVertexSW* vertices, int vertex_count, const uint16_t* index, int index_count, bool clip)
{
	static constexpr uint16_t zero_index = 0;
	const int count = index ? index_count : vertex_count;

	for (int i = 0; i < count; i++)
	{
		// Without indices the base pointer itself moves to the point and index 0 is used, so the
		// set-up function gets a valid vertex and index pair either way.
		const GSVertexSW* const base = index ? vertices : &vertices[i];
		const uint16_t* const idx = index ? &index[i] : &zero_index;
		const GSVertexSW& v = base[*idx];

		// The cast truncates, so adding a half rounds non-negative positions to the nearest pixel:
		// 10.4 gives 10, 10.5 gives 11.
		const int x = ToLine(v.p.f[0] + 0.5f);
		const int y = ToLine(v.p.f[1] + 0.5f);
		if (clip && (x < m_scissor.left || x >= m_scissor.right || y < m_scissor.top || y >= m_scissor.bottom))
			continue;
		if (!IsOneOfMyScanlines(y))
			continue;

		GSCallSetupPrim(m_setup_prim, base, idx, ZeroVertex(), m_local);
		if (ScanMaskAllows(y))
		{
			m_pixels.actual++;
			GSCallDrawScanline(m_draw_scanline, 1, x, y, v, m_local);
		}
	}
}

void isa_native::GSRasterizer::BeginEdges(
	const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan, bool edge)
{
	// Only the address of dscan is kept, so it must outlive the closing Flush, which has to be
	// given the same arguments.
	m_pending = {vertices, index, &dscan, edge};
}

GSVertexSW& isa_native::GSRasterizer::AddEdge()
{
	// The returned slot still holds old data and is valid until the next call. A line of 5000
	// owned pixels flushes twice here and leaves 904 runs for the closing Flush.
	if (m_edge.count == EDGE_BUFFER_SIZE)
		Flush(m_pending.vertices, m_pending.index, *m_pending.dscan, m_pending.edge);
	return m_edge.buff[m_edge.count++];
}

void isa_native::GSRasterizer::Flush(
	const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan, bool edge)
{
	if (m_edge.count == 0)
		return;

	// Runs again for each part of a primitive that overflowed the buffer, with the same arguments.
	GSCallSetupPrim(m_setup_prim, vertices, index, dscan, m_local);

	const GSDrawScanlineFunction draw = edge ? m_draw_edge : m_draw_scanline;
	for (int i = 0; i < m_edge.count; i++)
	{
		const GSVertexSW& e = m_edge.buff[i];
		const int top = e.RunTop();
		// Buffered runs meet the scan mask only here, so masked lines still take up entries and
		// are not counted as pixels.
		if (!ScanMaskAllows(top))
			continue;
		m_pixels.actual += edge ? 1 : e.RunPixels();
		GSCallDrawScanline(draw, e.RunPixels(), e.RunLeft(), top, e, m_local);
	}

	m_edge.count = 0;
}

void isa_native::GSRasterizer::DrawLine(const GSVertexSW* vertices, const uint16_t* index)
{
	const GSVertexSW& v0 = vertices[index[0]];
	const GSVertexSW& v1 = vertices[index[1]];
	const GSVertexSW dv = Difference(v0, v1);

	const float dx = dv.p.f[0];
	const float dy = dv.p.f[1];
	// These flags form the table index in the order of StepLine's template parameters. A line with
	// dx 10 and dy -3 and no anti-aliasing gives 8 + 4 + 0 + 0 = 12.
	const int x_major = std::fabs(dx) >= std::fabs(dy) ? 1 : 0;
	const int pos_x = dx >= 0.0f ? 1 : 0;
	const int pos_y = dy >= 0.0f ? 1 : 0;
	const bool aa = m_draw_edge != nullptr;

	BeginEdges(vertices, index, ZeroVertex(), aa);
	(this->*s_steppers.line[8 * x_major + 4 * pos_x + 2 * pos_y + (aa ? 1 : 0)])(v0, v1, dv);
	Flush(vertices, index, ZeroVertex(), aa);
}

void isa_native::GSRasterizer::DrawTriangle(const GSVertexSW* vertices, const uint16_t* index)
{
	const GSVertexSW* in[3] = {&vertices[index[0]], &vertices[index[1]], &vertices[index[2]]};
	// Sorts the vertices by y. Heights 30, 10, 20 set bits 1 and 2, and key 3 gives the order 1,
	// 2, 0. Keys 2 and 5 contradict themselves for ordinary numbers. Equal heights keep their
	// submitted order.
	const int order_key = (in[1]->p.f[1] < in[0]->p.f[1] ? 1 : 0) | (in[2]->p.f[1] < in[0]->p.f[1] ? 2 : 0) |
						  (in[2]->p.f[1] < in[1]->p.f[1] ? 4 : 0);
	static constexpr uint8_t ORDER[8][3] = {
		{0, 1, 2}, {1, 0, 2}, {0, 1, 2}, {1, 2, 0}, {0, 2, 1}, {0, 1, 2}, {2, 0, 1}, {2, 1, 0}};
	const GSVertexSW& V0 = *in[ORDER[order_key][0]];
	const GSVertexSW& V1 = *in[ORDER[order_key][1]];
	const GSVertexSW& V2 = *in[ORDER[order_key][2]];

	const float y0 = V0.p.f[1], y1 = V1.p.f[1], y2 = V2.p.f[1];
	if (y0 == y1 && y1 == y2)
		return;

	const GSVertexSW d01 = Difference(V0, V1);
	const GSVertexSW d02 = Difference(V0, V2);
	const GSVertexSW d12 = Difference(V1, V2);

	// Twice the signed area, and the divisor of all gradients, so zero and non-finite values must
	// leave first. For (0,0), (10,5), (0,10) it is -100: negative means V1 lies right of the long
	// edge V0-V2.
	const float D = d01.p.f[1] * d02.p.f[0] - d01.p.f[0] * d02.p.f[1];
	if (D == 0.0f || !std::isfinite(D))
		return;
	const bool side = D < 0.0f;

	// Per-pixel (x) and per-line (y) gradients.
	const float fx0 = d01.p.f[1] / D, fx1 = d02.p.f[1] / D;
	// Putting the position itself through these formulas gives (1, 0) for dscan and (0, 1) for
	// dedge, a quick check after any change of sign or order.
	const float fy0 = d02.p.f[0] / D, fy1 = d01.p.f[0] / D;
	GSVertexSW dscan = {};
	GSVertexSW dedge = {};
	for (int i = 0; i < 2; i++)
	{
		dscan.p.f[i] = d02.p.f[i] * fx0 - d01.p.f[i] * fx1;
		dedge.p.f[i] = d01.p.f[i] * fy0 - d02.p.f[i] * fy1;
	}
	dscan.p.d[1] = d02.p.d[1] * static_cast<double>(fx0) - d01.p.d[1] * static_cast<double>(fx1);
	dedge.p.d[1] = d01.p.d[1] * static_cast<double>(fy0) - d02.p.d[1] * static_cast<double>(fy1);
	for (int i = 0; i < 4; i++)
	{
		dscan.t.f[i] = d02.t.f[i] * fx0 - d01.t.f[i] * fx1;
		dedge.t.f[i] = d01.t.f[i] * fy0 - d02.t.f[i] * fy1;
		dscan.c.f[i] = d02.c.f[i] * fx0 - d01.c.f[i] * fx1;
		dedge.c.f[i] = d01.c.f[i] * fy0 - d02.c.f[i] * fy1;
	}

	// A horizontal edge gives an infinite or NaN slope, which must stay unused: s01 is not read
	// when y0 equals y1, and the lower section has no lines when y1 equals y2.
	const float s01 = d01.p.f[0] / d01.p.f[1];
	const float s02 = d02.p.f[0] / d02.p.f[1];
	const float s12 = d12.p.f[0] / d12.p.f[1];

	BeginEdges(vertices, index, dscan, false);

	// Runs of the lines [top, bottom) between two edges starting at xl0, xr0 on line ybase.
	auto section = [&](int top, int bottom, const GSVertexSW& base, float ybase, float xl0, float xr0, float sl, float sr) {
		for (int y = FirstOwnedLine(top); y < bottom; y = NextLine(y))
		{
			const float fy = static_cast<float>(y) - ybase;
			const int left = std::max(CeilToLine(xl0 + fy * sl), m_scissor.left);
			const int right = std::min(CeilToLine(xr0 + fy * sr), m_scissor.right);
			const int pixels = right - left;
			if (pixels <= 0)
				continue;

			GSVertexSW& e = AddEdge();
			e.RunPixels() = pixels;
			e.RunLeft() = left;
			e.RunTop() = y;
			// Attributes are computed afresh from the base vertex, not added up from line to line,
			// so skipped bands and a clipped left end do not shift them.
			const float lx = static_cast<float>(left) - base.p.f[0];
			const float dy = static_cast<float>(y) - base.p.f[1];
			e.p.d[1] = (static_cast<double>(dy) * dedge.p.d[1] + base.p.d[1]) + static_cast<double>(lx) * dscan.p.d[1];
			for (int i = 0; i < 4; i++)
			{
				e.t.f[i] = (dy * dedge.t.f[i] + base.t.f[i]) + lx * dscan.t.f[i];
				e.c.f[i] = (dy * dedge.c.f[i] + base.c.f[i]) + lx * dscan.c.f[i];
			}
		}
	};

	const int top0 = std::max(CeilToLine(y0), m_scissor.top);
	const int bottom0 = std::min(CeilToLine(y1), m_scissor.bottom);
	const int top1 = std::max(CeilToLine(y1), m_scissor.top);
	const int bottom1 = std::min(CeilToLine(y2), m_scissor.bottom);
	const float x0 = V0.p.f[0];

	if (y0 != y1)
	{
		const float sl = side ? s02 : s01;
		const float sr = side ? s01 : s02;
		section(top0, bottom0, V0, y0, x0, x0, sl, sr);
		const float d01y = d01.p.f[1];
		section(top1, bottom1, V1, y1, x0 + d01y * sl, x0 + d01y * sr, side ? s02 : s12, side ? s12 : s02);
	}
	else
	{
		// With a flat top, D is negative when V0 is left of V1, so A is the left corner and B the
		// right one.
		const GSVertexSW& A = side ? V0 : V1;
		const GSVertexSW& B = side ? V1 : V0;
		section(top1, bottom1, A, A.p.f[1], A.p.f[0], B.p.f[0], side ? s02 : s12, side ? s12 : s02);
	}

	// The interior must leave the buffer before the borders, which use another drawing function
	// and a zero gradient.
	Flush(vertices, index, dscan, false);

	if (!m_draw_edge)
		return;

	// Anti-aliased borders: each edge walked with the equations of the other two, in 28.4 fixed
	// point, (a, b, c, -a) evaluated at pixel (x, y) as a*x + b*y + c.
	auto fixed = [](float v) { return static_cast<uint32_t>(ToLine(v * 16.0f)); };
	// Unsigned, so that products too large for 32 bits wrap instead of being undefined. A
	// coordinate of 10.5 becomes 168.
	const uint32_t X0 = fixed(V0.p.f[0]), Y0 = fixed(y0);
	const uint32_t X1 = fixed(V1.p.f[0]), Y1 = fixed(y1);
	const uint32_t X2 = fixed(V2.p.f[0]), Y2 = fixed(y2);
	uint32_t e01[4] = {16 * (Y1 - Y0), 16 * (X0 - X1), X1 * Y0 - X0 * Y1, 16 * (Y0 - Y1)};
	uint32_t e20[4] = {16 * (Y0 - Y2), 16 * (X2 - X0), X0 * Y2 - X2 * Y0, 16 * (Y2 - Y0)};
	uint32_t e12[4] = {16 * (Y2 - Y1), 16 * (X1 - X2), X2 * Y1 - X1 * Y2, 16 * (Y1 - Y2)};
	// At the vertex opposite its edge each equation equals 256 * D for exact coordinates, so
	// negating them here makes the inside positive for both windings.
	if (D < 0.0f)
	{
		for (int i = 0; i < 4; i++)
		{
			e01[i] = 0u - e01[i];
			e20[i] = 0u - e20[i];
			e12[i] = 0u - e12[i];
		}
	}
	// Top and left edges get the extra 1, so a pixel exactly on them evaluates to 1, and to 0 on
	// the others. V1 is on the left when D is positive, making 01 and 12 the left edges; otherwise
	// 02 is.
	if (y0 == y1 || D > 0.0f)
		e01[2] += 1;
	if (D < 0.0f)
		e20[2] += 1;
	if (y1 != y2 && D > 0.0f)
		e12[2] += 1;

	int32_t q01[4], q20[4], q12[4];
	for (int i = 0; i < 4; i++)
	{
		q01[i] = static_cast<int32_t>(e01[i]);
		q20[i] = static_cast<int32_t>(e20[i]);
		q12[i] = static_cast<int32_t>(e12[i]);
	}

	auto step_edge = [&](const GSVertexSW& a, const GSVertexSW& b, const GSVertexSW& d, const int32_t* ea, const int32_t* eb,
						 bool s) {
		const float dx = d.p.f[0];
		const float dy = d.p.f[1];
		const bool x_major = std::fabs(dx) >= std::fabs(dy);
		const bool px = dx >= 0.0f;
		const bool py = dy >= 0.0f;
		// For dx 10, dy 5 and s false, the bracket is true, so n is true and the index is 16 + 8 +
		// 4 + 0 + 1 = 29.
		const bool n = s != (x_major && dy != 0.0f && px == py);
		const int i = 16 * x_major + 8 * px + 4 * py + 2 * s + n;
		(this->*s_steppers.edge[i])(a, b, d, ea, eb);
	};

	BeginEdges(vertices, index, ZeroVertex(), true);
	step_edge(V0, V1, d01, q20, q12, D > 0.0f);
	step_edge(V0, V2, d02, q12, q01, D < 0.0f);
	step_edge(V1, V2, d12, q01, q20, D > 0.0f && y1 != y2);
	Flush(vertices, index, ZeroVertex(), true);
}

void isa_native::GSRasterizer::DrawSprite(const GSVertexSW* vertices, const uint16_t* index)
{
	const GSVertexSW& a = vertices[index[0]];
	const GSVertexSW& b = vertices[index[1]];

	// Per axis the vertex with the smaller coordinate gives the minimum corner.
	const bool ax = a.p.f[0] < b.p.f[0];
	const bool ay = a.p.f[1] < b.p.f[1];

	GSVertexSW scan = {};
	// Depth, colour and the remaining texture components come from the second vertex. S and t
	// follow the corner they belong to, which keeps mirrored sprites mirrored.
	scan.p = b.p;
	scan.p.f[0] = ax ? a.p.f[0] : b.p.f[0];
	scan.p.f[1] = ay ? a.p.f[1] : b.p.f[1];
	scan.t = b.t;
	scan.t.f[0] = ax ? a.t.f[0] : b.t.f[0];
	scan.t.f[1] = ay ? a.t.f[1] : b.t.f[1];
	scan.c = b.c;

	const float pmax_x = ax ? b.p.f[0] : a.p.f[0];
	const float pmax_y = ay ? b.p.f[1] : a.p.f[1];
	const float tmax_s = ax ? b.t.f[0] : a.t.f[0];
	const float tmax_t = ay ? b.t.f[1] : a.t.f[1];

	GSRect r = {CeilToLine(scan.p.f[0]), CeilToLine(scan.p.f[1]), CeilToLine(pmax_x), CeilToLine(pmax_y)};
	r.left = std::clamp(r.left, m_scissor.left, m_scissor.right);
	r.right = std::clamp(r.right, m_scissor.left, m_scissor.right);
	r.top = std::clamp(r.top, m_scissor.top, m_scissor.bottom);
	r.bottom = std::clamp(r.bottom, m_scissor.top, m_scissor.bottom);
	// Also protects the divisions below: a non-empty rectangle means both extents are above zero.
	if (r.left >= r.right || r.top >= r.bottom)
		return;

	// Filling whole rectangles cannot leave out single lines, so this path needs the scan mask to
	// be off. It makes no set-up call.
	if (!(m_scanmsk_value & 2) && m_local.gd->sel.IsSolidRect() && GSDrawScanline::CanFillSolidRect(*m_local.gd))
	{
		const int width = r.right - r.left;
		if (m_threads == 1)
		{
			GSDrawScanline::FillSolidRect(r, scan, m_local);
			m_pixels.actual += width * (r.bottom - r.top);
			return;
		}

		for (int y = FirstOwnedLine(r.top); y < r.bottom;)
		{
			const int end = std::min(r.bottom, ((y >> m_thread_height) + 1) << m_thread_height);
			GSDrawScanline::FillSolidRect({r.left, y, r.right, end}, scan, m_local);
			m_pixels.actual += width * (end - y);
			y = end + ((m_threads - 1) << m_thread_height);
		}
		return;
	}

	// Texture coordinates step along x per pixel and along y per line.
	const float dts = (tmax_s - scan.t.f[0]) / (pmax_x - scan.p.f[0]);
	const float dtt = (tmax_t - scan.t.f[1]) / (pmax_y - scan.p.f[1]);

	GSVertexSW dscan = {};
	dscan.t.f[0] = dts;
	// Moves the start from the exact corner to the first pixel drawn, covering rounding and
	// clipping alike: a corner at 10.25 and first pixel 11 advance s by 0.75 steps.
	scan.t.f[0] = scan.t.f[0] + (static_cast<float>(r.left) - scan.p.f[0]) * dts;
	scan.t.f[1] = scan.t.f[1] + (static_cast<float>(r.top) - scan.p.f[1]) * dtt;

	GSCallSetupPrim(m_setup_prim, vertices, index, dscan, m_local);

	const int pixels = r.right - r.left;
	for (int y = r.top; y < r.bottom; y++)
	{
		if (IsOneOfMyScanlines(y) && ScanMaskAllows(y))
		{
			m_pixels.actual += pixels;
			GSCallDrawScanline(m_draw_scanline, pixels, r.left, y, scan, m_local);
		}
		// Advances on foreign and masked lines too, so every rasterizer has the same t for a given
		// line.
		scan.t.f[1] += dtt;
	}
}

void isa_native::GSRasterizer::EmitSteppedPixel(int x, int y, const StepAttributes& at, int coverage, bool with_coverage)
{
	GSVertexSW& e = AddEdge();
	e.p.f[0] = at.p[0];
	e.p.f[1] = at.p[1];
	// Must follow the write of p.f[0], whose place the coverage takes.
	if (with_coverage)
		e.p.i[0] = coverage;

	// The comparison is also false for NaN, which therefore becomes 0.
	double z = at.z > 0.0 ? at.z : 0.0;
	e.p.d[1] = z < m_zmax ? z : m_zmax;

	constexpr float cmax = 32640.0f;
	for (int i = 0; i < 4; i++)
	{
		e.t.f[i] = at.t[i];
		const float c = at.c[i] > 0.0f ? at.c[i] : 0.0f;
		e.c.f[i] = c < cmax ? c : cmax;
	}
	// The loop copied this component unclamped; it is now limited to the same range as the
	// colours.
	const float fog = at.t[3] > 0.0f ? at.t[3] : 0.0f;
	e.t.f[3] = fog < cmax ? fog : cmax;

	e.RunPixels() = 1;
	e.RunLeft() = x;
	e.RunTop() = y;
}

// The line and triangle-edge steppers of the rasterizer: one instance per walking direction and
// rounding rule, each walking its major axis one pixel at a time with an integer error term
// (1/512 pixel, scaled by the major length) and adding one-pixel runs to the edge buffer.
#include "core/GS/Renderers/SW/GSRasterizer.h"

#include <algorithm>
#include <cmath>

namespace
{
	bool Finite(const GSVertexSW& v)
	{
		return std::isfinite(v.p.f[0]) && std::isfinite(v.p.f[1]);
	}

	// Truncation toward zero without an undefined conversion for values out of the int range.
	int Truncate(float v)
	{
		// Floats just below 2^31 lie 128 apart, so 2147483520 is the largest of them, and each
		// value that passes both tests fits an int.
		constexpr float limit = 2147483520.0f;
		// The negated comparison also catches NaN, for which v > -limit is false, before it can
		// reach the cast.
		if (!(v > -limit))
			return -2147483520;
		if (v > limit)
			return 2147483520;
		return static_cast<int>(v);
	}

	int FloorInt(float v)
	{
		return Truncate(std::floor(v));
	}

	int CeilInt(float v)
	{
		return Truncate(std::ceil(v));
	}

	int CoverageOf(float value)
	{
		return std::clamp(Truncate(value * 65535.0f), 0, 65535);
	}

	// Error-term walk of the minor axis along the major one.
	struct MinorWalk
	{
		int m; // current minor pixel
		int J; // offset of the exact line from pixel m's centre, in units of 1/K
		int K;
		int Dm;
		int half;

		// major: the start's major coordinate minus V0's, times the travel direction.
		void Start(int guess, float v0_minor, float k0, float minor_delta, float major_length)
		{
			// One major step moves the line by Dm/K minor pixels. With length 4 and minor delta 2,
			// K is 2048, Dm 1024 and half 1024: from m = 10, J = 0 the first step gives J = 1024,
			// corrected to -1024 with m = 11 (position 10.5), and the second J = 0 with m still
			// 11.
			K = Truncate(major_length * 512.0f);
			if (K <= 0)
				K = 1; // shorter than 1/512 pixel: any unit keeps the walk finite
			Dm = Truncate(minor_delta * 512.0f);
			half = K / 2;
			m = guess;
			// J is the line's minor position at k0, measured from the guess. The loops below then
			// move whole pixels from J into m, so a guess further off only costs more turns.
			J = Truncate(static_cast<float>(Dm) * k0) + Truncate((v0_minor - static_cast<float>(m)) * static_cast<float>(K));
			while (J >= half)
			{
				J -= K;
				m++;
			}
			while (J < -half)
			{
				J += K;
				m--;
			}
		}

		template <bool Positive>
		void Step()
		{
			// One correction per step is enough only while |Dm| does not exceed K, so the walk has
			// to run along the longer axis. A growing minor coordinate can leave its pixel only
			// through the upper border, hence one test per direction.
			J += Dm;
			if (Positive)
			{
				if (J >= half)
				{
					J -= K;
					m++;
				}
			}
			else if (J < -half)
			{
				J += K;
				m--;
			}
		}
	};
} // namespace

namespace isa_native
{
	namespace
	{
		// Attributes at V0 + k0 x g, with g = dv / L.
		struct Interpolator
		{
			GSRasterizer::StepAttributes at;
			GSRasterizer::StepAttributes g;

			// k0 is the distance from v0 to the first pixel along the travel direction. It can be
			// a fraction or negative, which moves the attributes from the vertex to the pixel's
			// centre. length must not be 0.
			Interpolator(const GSVertexSW& v0, const GSVertexSW& dv, float length, float k0)
			{
				for (int i = 0; i < 2; i++)
				{
					g.p[i] = dv.p.f[i] / length;
					at.p[i] = v0.p.f[i] + k0 * g.p[i];
				}
				g.z = dv.p.d[1] / static_cast<double>(length);
				at.z = v0.p.d[1] + static_cast<double>(k0) * g.z;
				for (int i = 0; i < 4; i++)
				{
					g.t[i] = dv.t.f[i] / length;
					at.t[i] = v0.t.f[i] + k0 * g.t[i];
					g.c[i] = dv.c.f[i] / length;
					at.c[i] = v0.c.f[i] + k0 * g.c[i];
				}
			}

			void Step()
			{
				at.p[0] += g.p[0];
				at.p[1] += g.p[1];
				at.z += g.z;
				for (int i = 0; i < 4; i++)
				{
					at.t[i] += g.t[i];
					at.c[i] += g.c[i];
				}
			}
		};
	} // namespace
} // namespace isa_native

template <bool XMajor, bool PosX, bool PosY, bool AA>
void isa_native::GSRasterizer::StepLine(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv)
{
	constexpr int M = XMajor ? 0 : 1;
	constexpr int mi = 1 - M;
	constexpr int sM = (XMajor ? PosX : PosY) ? 1 : -1;
	constexpr bool minor_positive = XMajor ? PosY : PosX;

	if (!Finite(v0) || !Finite(v1))
		return;

	const float p0[2] = {v0.p.f[0], v0.p.f[1]};
	const float p1[2] = {v1.p.f[0], v1.p.f[1]};
	// Rounds to the nearest pixel centre with halves going up, so the offsets in d0 and d1 run
	// from -0.5 to just under 0.5.
	const int s0[2] = {FloorInt(p0[0] + 0.5f), FloorInt(p0[1] + 0.5f)};
	const int s1[2] = {FloorInt(p1[0] + 0.5f), FloorInt(p1[1] + 0.5f)};
	const float d0[2] = {p0[0] - static_cast<float>(s0[0]), p0[1] - static_cast<float>(s0[1])};
	const float d1[2] = {p1[0] - static_cast<float>(s1[0]), p1[1] - static_cast<float>(s1[1])};

	// The point lies beyond its pixel's diamond in the direction of travel (on the border only when
	// its minor offset is not negative).
	auto beyond = [](const float* d) {
		const float a = std::fabs(d[0]) + std::fabs(d[1]);
		return static_cast<float>(sM) * d[M] > 0.0f && a >= 0.5f && (a > 0.5f || d[mi] >= 0.0f);
	};

	int start[2] = {s0[0], s0[1]};
	if (beyond(d0))
		start[M] += sM;
	// The last pixel is left out unless v1 has passed its diamond, so a line continuing from v1 in
	// the same direction does not draw it twice. Going right along y = 0 from x = 2 to 5 draws 2,
	// 3 and 4; with v1 at (5.25, 0.375) the offsets sum to 0.625 and 5 is drawn too.
	const int end_major = beyond(d1) ? s1[M] : s1[M] - sM;
	// The loop stops only when major equals end_major, so an end behind the start has to be
	// refused here. Identical end points also leave here, before length is used as a divisor.
	if (sM * (end_major - start[M]) < 0)
		return;

	const float length = std::fabs(dv.p.f[M]);
	const float k0 = static_cast<float>(sM) * (static_cast<float>(start[M]) - p0[M]);
	Interpolator attr(v0, dv, length, k0);
	MinorWalk walk;
	walk.Start(start[mi], p0[mi], k0, dv.p.f[mi], length);

	const GSRect& sc = m_scissor;
	// The scissor drops single pixels and does not shorten the walk, so a line that is cut keeps
	// the pixels and attributes of the whole line.
	auto inside = [&](int x, int y) { return x >= sc.left && x < sc.right && y >= sc.top && y < sc.bottom && IsOneOfMyScanlines(y); };

	for (int major = start[M];; major += sM)
	{
		const int x = XMajor ? major : walk.m;
		const int y = XMajor ? walk.m : major;
		if (!AA)
		{
			if (inside(x, y))
				EmitSteppedPixel(x, y, attr.at, 0, false);
		}
		else
		{
			// The two pixels around the line share the full coverage by distance. J = 512 with K =
			// 2048 is 0.25, which gives 16383 to the neighbour at m + 1 and 49152 to pixel m.
			const int cov = CoverageOf(std::fabs(static_cast<float>(walk.J) / static_cast<float>(walk.K)));
			const int s = walk.J < 0 ? -1 : 1;
			if (inside(x, y))
				EmitSteppedPixel(x, y, attr.at, 65535 - cov, true);
			const int x2 = XMajor ? x : x + s;
			const int y2 = XMajor ? y + s : y;
			if (inside(x2, y2))
				EmitSteppedPixel(x2, y2, attr.at, cov, true);
		}

		if (major == end_major)
			break;
		walk.Step<minor_positive>();
		attr.Step();
	}
}

template <bool XMajor, bool PosX, bool PosY, bool Side, bool Neighbour>
void isa_native::GSRasterizer::StepTriangleEdge(
	const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, const int32_t* ea, const int32_t* eb)
{
	constexpr int M = XMajor ? 0 : 1;
	constexpr int mi = 1 - M;
	constexpr int sM = (XMajor ? PosX : PosY) ? 1 : -1;
	constexpr bool minor_positive = XMajor ? PosY : PosX;

	// With both deltas zero the length would be 0, and the Interpolator divides by it.
	if (dv.p.f[0] == 0.0f && dv.p.f[1] == 0.0f)
		return;
	if (!Finite(v0) || !Finite(v1))
		return;

	const float p0[2] = {v0.p.f[0], v0.p.f[1]};
	const float p1[2] = {v1.p.f[0], v1.p.f[1]};

	// One pixel beyond each end point.
	const int start_major = (sM > 0) ? CeilInt(p0[M] - 1.0f) : FloorInt(p0[M] + 1.0f);
	// Going up from 2.3 to 5.3 the walk covers 2 to 6; from 2.0 to 5.0 it covers 1 to 6.
	const int end_major = (sM > 0) ? FloorInt(p1[M] + 1.0f) : CeilInt(p1[M] - 1.0f);
	if (sM * (end_major - start_major) < 0)
		return;
	const int guess = minor_positive ? CeilInt(p0[mi] - 1.0f) : FloorInt(p0[mi] + 1.0f);

	// These bounds are inclusive, hence the - 1 on the scissor's right and bottom. Columns stop at
	// the rounded extent of the edge while rows may go a full pixel past it: 2.0 to 5.0 allows
	// columns 2 to 5 but rows 1 to 6.
	const int clip_left = std::max(FloorInt(std::min(p0[0], p1[0])), m_scissor.left);
	const int clip_right = std::min(CeilInt(std::max(p0[0], p1[0])), m_scissor.right - 1);
	const int clip_top = std::max(CeilInt(std::min(p0[1], p1[1]) - 1.0f), m_scissor.top);
	const int clip_bottom = std::min(FloorInt(std::max(p0[1], p1[1]) + 1.0f), m_scissor.bottom - 1);

	const float length = std::fabs(dv.p.f[M]);
	const float k0 = static_cast<float>(sM) * (static_cast<float>(start_major) - p0[M]);
	Interpolator attr(v0, dv, length, k0);
	MinorWalk walk;
	walk.Start(guess, p0[mi], k0, dv.p.f[mi], length);

	auto evaluate = [](const int32_t* e, int x, int y) {
		// Unsigned arithmetic wraps instead of overflowing, so a sum that fits 32 bits comes out
		// right even when a product on the way does not.
		return static_cast<int32_t>(static_cast<uint32_t>(e[0]) * static_cast<uint32_t>(x) +
									static_cast<uint32_t>(e[1]) * static_cast<uint32_t>(y) + static_cast<uint32_t>(e[2]));
	};

	for (int major = start_major;; major += sM)
	{
		const float f = static_cast<float>(walk.J) / static_cast<float>(walk.K);
		int pixel;
		float coverage;
		// The edge lies at m + f. Without Neighbour the pixel at or above it is taken, with
		// Neighbour the one at or below, and coverage is 1 minus the distance to the edge. For m =
		// 7 and f = 0.25 that is pixel 8 with 0.25, or pixel 7 with 0.75. On an exact centre, Side
		// picks the next pixel with 0 instead of the pixel itself with 1.
		if (!Neighbour)
		{
			if (f > 0.0f)
			{
				pixel = walk.m + 1;
				coverage = f;
			}
			else if (f < 0.0f)
			{
				pixel = walk.m;
				coverage = 1.0f + f;
			}
			else
			{
				pixel = Side ? walk.m + 1 : walk.m;
				coverage = Side ? 0.0f : 1.0f;
			}
		}
		else
		{
			if (f > 0.0f)
			{
				pixel = walk.m;
				coverage = 1.0f - f;
			}
			else if (f < 0.0f)
			{
				pixel = walk.m - 1;
				coverage = -f;
			}
			else
			{
				pixel = Side ? walk.m - 1 : walk.m;
				coverage = Side ? 0.0f : 1.0f;
			}
		}

		const int x = XMajor ? major : pixel;
		const int y = XMajor ? pixel : major;
		// A pixel lying exactly on the line of ea or eb evaluates to 0 and is dropped.
		if (evaluate(ea, x, y) > 0 && evaluate(eb, x, y) > 0 && x >= clip_left && x <= clip_right && y >= clip_top &&
			y <= clip_bottom && IsOneOfMyScanlines(y))
		{
			EmitSteppedPixel(x, y, attr.at, CoverageOf(coverage), true);
		}

		if (major == end_major)
			break;
		walk.Step<minor_positive>();
		attr.Step();
	}
}

template <size_t... E, size_t... L>
isa_native::GSRasterizer::StepperTable isa_native::GSRasterizer::MakeStepperTable(
	std::index_sequence<E...>, std::index_sequence<L...>)
{
	// The bits of an index are the template arguments, the first one highest, and lookups have to
	// build the index the same way. Edge entry 22 (10110) is XMajor, PosY and Side; line entry 13
	// (1101) is XMajor, PosX and AA.
	return {
		{&GSRasterizer::StepTriangleEdge<((E >> 4) & 1) != 0, ((E >> 3) & 1) != 0, ((E >> 2) & 1) != 0,
			((E >> 1) & 1) != 0, (E & 1) != 0>...},
		{&GSRasterizer::StepLine<((L >> 3) & 1) != 0, ((L >> 2) & 1) != 0, ((L >> 1) & 1) != 0, (L & 1) != 0>...},
	};
}

const isa_native::GSRasterizer::StepperTable isa_native::GSRasterizer::s_steppers =
	isa_native::GSRasterizer::MakeStepperTable(std::make_index_sequence<32>(), std::make_index_sequence<16>());

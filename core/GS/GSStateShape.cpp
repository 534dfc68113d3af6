// Primitive shape analysis of the draw being flushed: do the triangles pair up into rectangles, do
// the primitives overlap one another (and into which non-overlapping runs they split), do they cover
// the drawn area without gaps, and the corners and rectangles of a rectangle-shaped draw.
//
// Positions are the vertices' raw 12.4 fixed-point X and Y ("units", 1/16 pixel).

#include "core/GS/GSState.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace
{
	// Answers geometric questions about the current draw by reading the vertex and index buffers
	// on GSState, without changing them. The overlap test reduces primitives, or strips, fans and
	// rectangles of them, to a pair of bounding boxes and compares each with the merged boxes of
	// the run so far, closing the run when they meet. One lookup table of right triangles serves
	// the rectangle checks and the corner search. Results of the quad test are kept on GSState,
	// and the overlap test takes a shortcut when a positive one is already there. Corners from
	// GetQuadCorners can feed CalculateQuadRects, whose rectangles have the form SnapQuadRects
	// takes.
	constexpr int32_t EMPTY_MIN = 0x7FFFFFFF;
	constexpr int32_t EMPTY_MAX = -0x7FFFFFFF - 1;

	struct Box
	{
		// A new box is inverted, with its minimum above its maximum, so the first Add sets all
		// four sides, merging an empty box changes nothing, and an empty box intersects nothing.
		int32_t l = EMPTY_MIN, t = EMPTY_MIN, r = EMPTY_MAX, b = EMPTY_MAX;

		void Add(int32_t x, int32_t y)
		{
			l = std::min(l, x);
			t = std::min(t, y);
			r = std::max(r, x);
			b = std::max(b, y);
		}
		void Merge(const Box& o)
		{
			l = std::min(l, o.l);
			t = std::min(t, o.t);
			r = std::max(r, o.r);
			b = std::max(b, o.b);
		}
		// Positive-area intersection.
		bool Intersects(const Box& o) const { return std::max(l, o.l) < std::min(r, o.r) && std::max(t, o.t) < std::min(b, o.b); }
	};

	// A primitive's axis-aligned box and its box in the diagonal frame (x + y, x - y).
	struct Boxes
	{
		Box r;
		// Here l and r bound x + y, while t and b bound x - y. This separates primitives along
		// 45-degree edges where the plain boxes coincide: triangles (0,0) (16,0) (0,16) and
		// (16,16) (16,0) (0,16) share one axis-aligned box, but their x + y ranges are 0 to 16 and
		// 16 to 32, which only touch.
		Box d;

		void Add(int32_t x, int32_t y)
		{
			r.Add(x, y);
			d.Add(x + y, x - y);
		}
		void Merge(const Boxes& o)
		{
			r.Merge(o.r);
			d.Merge(o.d);
		}
	};

	inline int32_t PX(const GSVertex& v) { return v.X; }
	inline int32_t PY(const GSVertex& v) { return v.Y; }
	// X and Y are packed into this one word, so a single compare tests both.
	inline uint32_t Pos(const GSVertex& v) { return v.XYZ_UV_FOG[0]; }

	// Side of point p relative to the edge a -> b: the sign of the cross product.
	inline int64_t Cross(const GSVertex& a, const GSVertex& b, const GSVertex& p)
	{
		// The products are taken in 64 bits because two differences of up to 65535 units multiply
		// to more than 32 bits can hold.
		return static_cast<int64_t>(PX(b) - PX(a)) * (PY(p) - PY(a)) - static_cast<int64_t>(PY(b) - PY(a)) * (PX(p) - PX(a));
	}

	// --- Right triangles ------------------------------------------------------------------------

	enum Relation : uint8_t
	{
		REL_NONE = 0, // not a right triangle
		REL_X, // P1 and P2 share X
		REL_Y, // P1 and P2 share Y
		REL_ANY, // nothing more is needed
	};

	struct RightTriangle
	{
		Relation relation;
		uint8_t corner; // the right-angle vertex
		// The order matters: hyp0 is the end that shares X with the corner and hyp1 the end that
		// shares Y. RectangleOf relies on this in every row to tell opposite corners from equal
		// ones.
		uint8_t hyp0, hyp1; // the ends of the hypotenuse
	};

	// Indexed by (P1.X = P0.X, P1.Y = P0.Y, P2.X = P0.X, P2.Y = P0.Y), bit 0 first.
	constexpr RightTriangle RIGHT_TRIANGLES[16] = {
		{REL_NONE, 0, 0, 0}, // 0
		{REL_Y, 1, 0, 2}, // 1
		{REL_X, 1, 2, 0}, // 2
		{REL_Y, 1, 0, 2}, // 3
		{REL_Y, 2, 0, 1}, // 4
		{REL_Y, 1, 0, 2}, // 5
		{REL_ANY, 0, 2, 1}, // 6
		{REL_ANY, 0, 2, 1}, // 7
		{REL_X, 2, 1, 0}, // 8
		{REL_ANY, 0, 1, 2}, // 9
		{REL_X, 2, 1, 0}, // 10
		{REL_ANY, 0, 1, 2}, // 11
		{REL_Y, 2, 0, 1}, // 12
		{REL_ANY, 0, 1, 2}, // 13
		{REL_ANY, 0, 2, 1}, // 14
		{REL_ANY, 0, 1, 2}, // 15
	};

	// How two vertices compare; the plain form compares positions only, the textured forms of the
	// corner search also the texture coordinate that runs along the same axis.
	struct PositionOnly
	{
		bool SameX(const GSVertex& a, const GSVertex& b) const { return a.X == b.X; }
		bool SameY(const GSVertex& a, const GSVertex& b) const { return a.Y == b.Y; }
		bool Same(const GSVertex& a, const GSVertex& b) const { return Pos(a) == Pos(b); }
	};

	// Requiring U to follow X and V to follow Y rejects a rectangle whose texture is rotated or
	// sheared, so two opposite corners are enough to describe the whole mapping.
	struct WithUV
	{
		bool SameX(const GSVertex& a, const GSVertex& b) const { return a.X == b.X && a.U == b.U; }
		bool SameY(const GSVertex& a, const GSVertex& b) const { return a.Y == b.Y && a.V == b.V; }
		bool Same(const GSVertex& a, const GSVertex& b) const
		{
			return Pos(a) == Pos(b) && a.XYZ_UV_FOG[2] == b.XYZ_UV_FOG[2];
		}
	};

	// S and T are compared as stored, without dividing by Q, and Q itself takes no part in the
	// match.
	struct WithST
	{
		bool SameX(const GSVertex& a, const GSVertex& b) const { return a.X == b.X && a.ST_RGBA_Q[0] == b.ST_RGBA_Q[0]; }
		bool SameY(const GSVertex& a, const GSVertex& b) const { return a.Y == b.Y && a.ST_RGBA_Q[1] == b.ST_RGBA_Q[1]; }
		bool Same(const GSVertex& a, const GSVertex& b) const
		{
			return Pos(a) == Pos(b) && a.ST_RGBA_Q[0] == b.ST_RGBA_Q[0] && a.ST_RGBA_Q[1] == b.ST_RGBA_Q[1];
		}
	};

	// Four comparisons against P0 form the table index. Rows marked REL_X or REL_Y still need P1
	// compared with P2, which those bits don't cover. For (0,0) (0,16) (16,16) only bit 0 is set,
	// so row 1 applies; P1 and P2 share Y, which puts the right angle at P1.
	template <class Cmp>
	const RightTriangle* ClassifyTriangle(const GSVertex* const p[3], const Cmp& cmp)
	{
		const uint32_t m = (cmp.SameX(*p[1], *p[0]) ? 1u : 0u) | (cmp.SameY(*p[1], *p[0]) ? 2u : 0u) |
						   (cmp.SameX(*p[2], *p[0]) ? 4u : 0u) | (cmp.SameY(*p[2], *p[0]) ? 8u : 0u);
		const RightTriangle* t = &RIGHT_TRIANGLES[m];
		switch (t->relation)
		{
			case REL_NONE: return nullptr;
			case REL_X: return cmp.SameX(*p[1], *p[2]) ? t : nullptr;
			case REL_Y: return cmp.SameY(*p[1], *p[2]) ? t : nullptr;
			default: return t;
		}
	}

	// Two triangles that form an axis-aligned rectangle: their right-angle corners (opposite corners
	// of the rectangle), or false.
	template <class Cmp>
	bool RectangleOf(const GSVertex* vertices, const uint16_t* a, const uint16_t* b, const Cmp& cmp,
		const GSVertex*& corner_a, const GSVertex*& corner_b)
	{
		const GSVertex* pa[3] = {&vertices[a[0]], &vertices[a[1]], &vertices[a[2]]};
		const GSVertex* pb[3] = {&vertices[b[0]], &vertices[b[1]], &vertices[b[2]]};
		const RightTriangle* ta = ClassifyTriangle(pa, cmp);
		const RightTriangle* tb = ClassifyTriangle(pb, cmp);
		if (!ta || !tb)
			return false;
		// The hypotenuse ends must match crosswise. Triangle (0,0) (16,0) (0,16) has hyp0 (0,16)
		// and hyp1 (16,0), while (16,0) (0,16) (16,16) has them the other way round, giving
		// corners (0,0) and (16,16). A match in the same order would put both right angles on the
		// same point, with the triangles lying on top of each other.
		if (!cmp.Same(*pa[ta->hyp0], *pb[tb->hyp1]) || !cmp.Same(*pa[ta->hyp1], *pb[tb->hyp0]))
			return false;
		corner_a = pa[ta->corner];
		corner_b = pb[tb->corner];
		return true;
	}

	// Reads six indices, so the caller must make sure that many remain. The box is written only on
	// success.
	bool RectangleBox(const GSVertex* vertices, const uint16_t* indices, Box& box)
	{
		const GSVertex* ca;
		const GSVertex* cb;
		if (!RectangleOf(vertices, indices, indices + 3, PositionOnly(), ca, cb))
			return false;
		box = Box();
		box.Add(PX(*ca), PY(*ca));
		box.Add(PX(*cb), PY(*cb));
		return true;
	}

	// The boxes of an axis-aligned rectangle: its diagonal box from its corners.
	Boxes RectangleBoxes(const Box& rect)
	{
		Boxes b;
		b.r = rect;
		// Each diagonal bound comes from a different corner, so all four corners count, not just
		// the two that define the rectangle. For 0,0 to 32,16 the sums run from 0 to 48 and the
		// differences from -16 (bottom left) to 32 (top right).
		b.d = Box{rect.l + rect.t, rect.l - rect.b, rect.r + rect.b, rect.r - rect.t};
		return b;
	}

	// 32-bit cross product of the shared-edge quad test (wrapping like the hardware's integers).
	int32_t Cross32(uint32_t px, uint32_t py, uint32_t qx, uint32_t qy, uint32_t rx, uint32_t ry)
	{
		// Unsigned arithmetic makes the wraparound well defined; only the sign of the result is
		// used afterwards.
		const uint32_t v = (rx - px) * (qy - py) - (ry - py) * (qx - px);
		return std::bit_cast<int32_t>(v);
	}
} // namespace

// Strip, fan and chain detection for the triangle overlap test. A friend of GSState for the strip
// cache.
struct GSStateShape
{
	struct Group
	{
		bool found = false;
		// Counted in indices, not triangles, so the caller can add it straight to its position.
		uint32_t count = 0;
		Boxes boxes;
	};

	const GSVertex* v;
	const uint16_t* idx;
	uint32_t count;

	const GSVertex& V(uint32_t i) const { return v[idx[i]]; }

	void AddTriangle(Boxes& b, uint32_t i) const
	{
		for (uint32_t k = 0; k < 3; k++)
			b.Add(PX(V(i + k)), PY(V(i + k)));
	}

	// The new vertex and the reference vertex lie on opposite sides of the edge (zero counting as
	// not negative).
	bool OppositeSides(uint32_t edge0, uint32_t edge1, uint32_t p, uint32_t q) const
	{
		return (Cross(V(edge0), V(edge1), V(p)) < 0) != (Cross(V(edge0), V(edge1), V(q)) < 0);
	}

	// Follows index patterns such as 0 1 2, 1 2 3, 2 3 4, where each triangle starts with the last
	// two vertices of the one before. Vertices are matched by index, not by position, and a lone
	// triangle is not reported as found.
	Group DetectStrip(uint32_t start) const
	{
		Group g;
		if (start + 6 > count || idx[start + 1] != idx[start + 3] || idx[start + 2] != idx[start + 4])
			return g;

		AddTriangle(g.boxes, start);
		uint32_t triangles = 1;
		for (uint32_t i = start;; i += 3)
		{
			// A new vertex on the same side as the old one means the strip folds back over its
			// previous triangle, so the strip ends before it.
			if (!OppositeSides(i + 3, i + 4, i + 5, i))
				break;
			g.boxes.Add(PX(V(i + 5)), PY(V(i + 5)));
			triangles++;
			// The next pass reads up to index i + 8, so the bound must be checked before the two
			// index compares. With nine indices the second pass adds the third triangle and then
			// stops here.
			if (!(i + 9 <= count && idx[i + 4] == idx[i + 6] && idx[i + 5] == idx[i + 7]))
				break;
		}
		g.found = triangles >= 2;
		g.count = triangles * 3;
		return g;
	}

	// Follows patterns such as 0 1 2, 0 2 3, 0 3 4, with a common first vertex. The spoke shared
	// by two neighbours must have the old rim vertex on one side and the new one on the other.
	Group DetectFan(uint32_t start) const
	{
		Group g;
		if (start + 6 > count || idx[start] != idx[start + 3] || idx[start + 2] != idx[start + 4])
			return g;

		AddTriangle(g.boxes, start);
		uint32_t triangles = 1;
		for (uint32_t i = start;; i += 3)
		{
			if (!OppositeSides(i + 3, i + 4, i + 1, i + 5))
				break;
			g.boxes.Add(PX(V(i + 5)), PY(V(i + 5)));
			triangles++;
			if (!(i + 9 <= count && idx[i + 3] == idx[i + 6] && idx[i + 5] == idx[i + 7]))
				break;
		}
		g.found = triangles >= 2;
		g.count = triangles * 3;
		return g;
	}

	// The four corners of a strip quad (two consecutive strip triangles from index i): the first
	// rung v0 v1, then v2 v3. Its sides are v0-v1, v0-v2, v1-v3 and v2-v3.
	struct Quad
	{
		const GSVertex* p[4];
	};

	// Needs six indices from i on, which a found strip always has. Indices 0 1 2, 1 2 3 yield
	// vertices 0, 1, 2 and 3.
	Quad QuadAt(uint32_t i) const { return Quad{{&V(i), &V(i + 1), &V(i + 2), &V(i + 5)}}; }

	// The two corners joined to each corner by a side. Pairs 0-3 and 1-2 are diagonals and are
	// left out, so a shared diagonal is never taken for a shared side.
	static constexpr uint8_t NEIGHBOURS[4][2] = {{1, 2}, {0, 3}, {0, 3}, {1, 2}};

	// A side shared by two quads that lie on opposite sides of it. `turn` receives the side of A's
	// remaining corner (true: negative cross product).
	static bool SharedSide(const Quad& a, const Quad& b, bool& turn)
	{
		for (int ia = 0; ia < 4; ia++)
		{
			for (int ib = 0; ib < 4; ib++)
			{
				// Corners are matched by position because neighbouring strips may hold their own
				// copies of the shared vertices.
				if (Pos(*a.p[ia]) != Pos(*b.p[ib]))
					continue;
				for (int na = 0; na < 2; na++)
				{
					const int ja = NEIGHBOURS[ia][na];
					for (int nb = 0; nb < 2; nb++)
					{
						const int jb = NEIGHBOURS[ib][nb];
						// The second test skips sides of zero length, which have no direction to
						// measure a side against.
						if (Pos(*a.p[ja]) != Pos(*b.p[jb]) || Pos(*a.p[ja]) == Pos(*a.p[ia]))
							continue;
						// The remaining corners next to the matched vertices.
						const GSVertex& ra = *a.p[NEIGHBOURS[ia][1 - na]];
						const GSVertex& rb = *b.p[NEIGHBOURS[ib][1 - nb]];
						const int64_t ca = Cross(*a.p[ia], *a.p[ja], ra);
						const int64_t cb = Cross(*a.p[ia], *a.p[ja], rb);
						// The first real shared side decides. If both quads lie on the same side
						// of it they cover each other there, and no other side is tried.
						if ((ca < 0) == (cb < 0))
							return false;
						turn = ca < 0;
						return true;
					}
				}
			}
		}
		return false;
	}

	// Joins strips laid side by side, as in a grid mesh, into one group, so that their merged
	// boxes are not tested against each other. Each further strip must border the previous one at
	// both its first and last quad. Scanning stops at the first strip that doesn't fit, and the
	// group covers everything before it.
	Group ChainStrips(GSState::CachedStrip& cache, uint32_t start) const
	{
		Group first;
		// A strip that was detected but not joined by the last call usually starts this one, so
		// its result is taken over rather than scanned again. An entry is used once.
		if (cache.valid && cache.start == start)
		{
			first.found = true;
			first.count = cache.count;
			first.boxes.r = Box{cache.r[0], cache.r[1], cache.r[2], cache.r[3]};
			first.boxes.d = Box{cache.d[0], cache.d[1], cache.d[2], cache.d[3]};
			cache.valid = false;
		}
		else
		{
			first = DetectStrip(start);
		}
		if (!first.found)
			return first;

		Group result = first;
		uint32_t a_start = start;
		uint32_t a_count = first.count;
		uint32_t strips = 1;
		bool remembered_turn = false;
		// Counts are multiples of three, so below 7 means exactly two triangles, a single quad
		// whose first and last quads are the same.
		bool all_short = first.count < 7;
		// Tells which end of the newest strip is compared with the origin: its last vertex, or its
		// first when the strip runs the other way.
		bool far_is_last = true;

		const GSVertex& origin = V(start);
		auto reach = [&](const GSVertex& p) {
			return std::make_pair(std::abs(PX(p) - PX(origin)), std::abs(PY(p) - PY(origin)));
		};
		auto [reach_x, reach_y] = reach(V(start + first.count - 1));

		while (a_start + a_count < count)
		{
			const uint32_t b_start = a_start + a_count;
			const Group b = DetectStrip(b_start);
			if (!b.found)
				break;

			// Stored before the join tests, so that any break below leaves the strip ready for the
			// next call. A successful join clears it again.
			cache.valid = true;
			cache.start = b_start;
			cache.count = b.count;
			cache.r[0] = b.boxes.r.l;
			cache.r[1] = b.boxes.r.t;
			cache.r[2] = b.boxes.r.r;
			cache.r[3] = b.boxes.r.b;
			cache.d[0] = b.boxes.d.l;
			cache.d[1] = b.boxes.d.t;
			cache.d[2] = b.boxes.d.r;
			cache.d[3] = b.boxes.d.b;

			const Quad a_first = QuadAt(a_start);
			const Quad a_last = QuadAt(a_start + a_count - 6);
			const Quad b_first = QuadAt(b_start);
			const Quad b_last = QuadAt(b_start + b.count - 6);

			bool turn0 = false, turn1 = false;
			bool layout2 = false;
			// First try B running in the same direction as A, then in the opposite direction,
			// where B's last quad borders A's first.
			if (!(SharedSide(a_first, b_first, turn0) && SharedSide(a_last, b_last, turn1)))
			{
				if (!(SharedSide(a_first, b_last, turn0) && SharedSide(a_last, b_first, turn1)))
					break;
				layout2 = true;
			}

			// Both ends must see B on the same side of A; otherwise B crosses from one side to the
			// other.
			if (turn0 != turn1)
				break;
			// From the third strip on, the chain must keep growing the same way, or the new strip
			// could fold back over an earlier one.
			if (strips >= 2 && turn0 != remembered_turn)
				break;

			if (layout2)
				far_is_last = !far_is_last;
			// Single quads give only one shared side to judge by, so a chain made only of them
			// must also reach farther from its first vertex in X or Y. With a reach of 32,16 so
			// far, a quad whose far vertex lies at 48,16 is joined, while one at 16,16 ends the
			// chain.
			if (strips >= 2 && all_short && b.count < 7)
			{
				const GSVertex& far = far_is_last ? V(b_start + b.count - 1) : V(b_start);
				const auto [bx, by] = reach(far);
				if (!(bx > reach_x || by > reach_y))
					break;
			}

			// Join B.
			{
				const GSVertex& far = far_is_last ? V(b_start + b.count - 1) : V(b_start);
				const auto [bx, by] = reach(far);
				reach_x = std::max(reach_x, bx);
				reach_y = std::max(reach_y, by);
			}
			all_short = all_short && b.count < 7;
			// A strip running backwards has its corners numbered from the other end, so the same
			// direction of growth shows up with the opposite sign at the next join.
			remembered_turn = layout2 ? !turn0 : turn0;
			result.boxes.Merge(b.boxes);
			cache.valid = false;
			strips++;
			a_start = b_start;
			a_count = b.count;
		}

		result.count = a_start + a_count - start;
		return result;
	}
};

// The answer is computed once per flag pair and then reused until the valid flag is cleared. An
// empty draw counts as quads. Beyond six indices the test is stricter: each group of six must be
// an axis-aligned rectangle that touches the one before it along a full side.
bool GSState::TrianglesAreQuads(bool shuffle)
{
	bool& valid = shuffle ? m_are_shuffle_quads_valid : m_are_quads_valid;
	bool& result = shuffle ? m_are_shuffle_quads : m_are_quads;
	if (valid)
		return result;
	valid = true;
	result = true;

	const uint32_t count = m_index_buffer->tail;
	const uint16_t* idx = m_index_buffer->buffer;
	const GSVertex* v = m_vertex_queue->buffer;

	if (count % 6 != 0)
	{
		result = false;
		return result;
	}
	if (count == 0)
		return result;

	if (count == 6)
	{
		// Two triangles sharing an edge, lying on opposite sides of it (any convex quad).
		static constexpr uint8_t EDGES[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
		const GSVertex* a[3] = {&v[idx[0]], &v[idx[1]], &v[idx[2]]};
		const GSVertex* b[3] = {&v[idx[3]], &v[idx[4]], &v[idx[5]]};
		for (const auto& ea : EDGES)
		{
			const uint32_t p = Pos(*a[ea[0]]), q = Pos(*a[ea[1]]);
			for (const auto& eb : EDGES)
			{
				const uint32_t u = Pos(*b[eb[0]]), w = Pos(*b[eb[1]]);
				// The edge may run either way in the second triangle. The inequalities rule out an
				// edge whose two ends coincide.
				const bool shared = (p == u && q == w && p != w && q != u) || (p == w && q == u && p != u && q != w);
				if (!shared)
					continue;
				const GSVertex& P = *a[ea[0]];
				const GSVertex& Q = *a[ea[1]];
				const GSVertex& Rv = *a[ea[2]];
				const GSVertex& Sv = *b[eb[2]];
				const int32_t cr = Cross32(P.X, P.Y, Q.X, Q.Y, Rv.X, Rv.Y);
				const int32_t cs = Cross32(P.X, P.Y, Q.X, Q.Y, Sv.X, Sv.Y);
				result = (cr < 0) != (cs < 0);
				return result;
			}
		}
		result = false;
		return result;
	}

	Box previous;
	for (uint32_t i = 0; i < count; i += 6)
	{
		Box rect;
		if (!RectangleBox(v, idx + i, rect))
		{
			result = false;
			return result;
		}
		if (i > 0)
		{
			Box r = rect;
			if (shuffle)
			{
				// For shuffles the rectangle is moved 128 units, or 8 pixels, to the left first. A
				// rectangle at 256 to 384 after one at 0 to 128 is then compared as 128 to 256 and
				// counts as adjacent.
				r.l -= 128;
				r.r -= 128;
			}
			const Box& p = previous;
			// Exactly one pair of edges may meet. Both meet only when the two rectangles have no
			// height and coincide, and that is rejected; the horizontal case works alike.
			const bool vertical = r.l == p.l && r.r == p.r && ((r.t == p.b) != (r.b == p.t));
			const bool horizontal = r.t == p.t && r.b == p.b && ((r.l == p.r) != (r.r == p.l));
			if (!vertical && !horizontal)
			{
				result = false;
				return result;
			}
		}
		previous = rect;
	}
	return result;
}

// Splits the draw into runs of consecutive primitives. The draw list receives each run's length in
// primitives, not indices, and the box list its pixel bounds. If given, limit goes in as the
// number of runs at which to stop, unless a draw list is wanted, and comes back as the number
// counted.
GSPrimOverlap GSState::PrimitiveOverlap(bool save_drawlist, bool save_bbox, float bbox_scale, uint32_t* limit)
{
	const GSPrimClass prim_class = m_vt.m_prim_class;
	if (prim_class > GS_SPRITE_CLASS)
		return PRIM_OVERLAP_UNKNOWN;

	const bool coverage = IsCoverageAlphaSupported();
	const uint32_t count = m_index_buffer->tail;
	const uint16_t* idx = m_index_buffer->buffer;
	const GSVertex* v = m_vertex_queue->buffer;

	auto to_pixels = [&](int32_t l, int32_t t, int32_t r, int32_t b, bool subtract_offset) {
		if (subtract_offset)
		{
			l -= m_context->xyof[0];
			r -= m_context->xyof[0];
			t -= m_context->xyof[1];
			b -= m_context->xyof[1];
		}
		if (bbox_scale != 1.0f)
		{
			l = static_cast<int32_t>(std::floor(static_cast<float>(l) * bbox_scale));
			t = static_cast<int32_t>(std::floor(static_cast<float>(t) * bbox_scale));
			r = static_cast<int32_t>(std::ceil(static_cast<float>(r) * bbox_scale));
			b = static_cast<int32_t>(std::ceil(static_cast<float>(b) * bbox_scale));
		}
		// Rounds outward and then adds a pixel on each side. A box from 32 to 48 units, pixels 2
		// to 3, becomes 1 to 4.
		return GSRect{(l - 16) >> 4, (t - 16) >> 4, (r + 31) >> 4, (b + 31) >> 4};
	};

	// Only uses a quad result that is already cached and never computes one, so calling
	// TrianglesAreQuads first changes the path taken here. The vertex bounds already have the
	// offset removed, hence the false.
	if (prim_class == GS_TRIANGLE_CLASS && m_are_quads_valid && m_are_quads && !coverage)
	{
		if (save_drawlist)
			m_drawlist.push_back(count / 3);
		else if (limit)
			*limit = 1;
		if (save_bbox)
		{
			m_drawlist_bbox.push_back(to_pixels(static_cast<int32_t>(m_vt.m_min.p[0] * 16.0f),
				static_cast<int32_t>(m_vt.m_min.p[1] * 16.0f), static_cast<int32_t>(m_vt.m_max.p[0] * 16.0f),
				static_cast<int32_t>(m_vt.m_max.p[1] * 16.0f), false));
		}
		return PRIM_OVERLAP_NO;
	}

	GSStateShape shape{v, idx, count};
	const bool debug_blend = m_options->UseDebugBlend;

	// The next primitive (or group of primitives) from position i: its boxes, how far it reaches and
	// how many primitives it counts for.
	auto next = [&](uint32_t i, Boxes& boxes, uint32_t& advance, uint32_t& prims) -> bool {
		boxes = Boxes();
		switch (prim_class)
		{
			case GS_POINT_CLASS:
				if (i >= count)
					return false;
				// Points and sprites read the vertex buffer by position rather than through the
				// indices, so their vertices must lie there in drawing order.
				boxes.Add(PX(v[i]), PY(v[i]));
				advance = 1;
				prims = 1;
				return true;
			case GS_LINE_CLASS:
				if (i + 2 > count)
					return false;
				boxes.Add(PX(v[idx[i]]), PY(v[idx[i]]));
				boxes.Add(PX(v[idx[i + 1]]), PY(v[idx[i + 1]]));
				advance = 2;
				prims = 1;
				return true;
			case GS_SPRITE_CLASS:
			{
				if (i + 2 > count)
					return false;
				Box rect;
				rect.Add(PX(v[i]), PY(v[i]));
				rect.Add(PX(v[i + 1]), PY(v[i + 1]));
				boxes = RectangleBoxes(rect);
				advance = 2;
				prims = 1;
				return true;
			}
			default:
			{
				if (i + 3 > count)
					return false;
				// With coverage every triangle stands alone. Groups would hide the edges their
				// triangles share, and those count as overlap once the boxes are grown below.
				if (!coverage)
				{
					GSStateShape::Group g;
					if (!debug_blend)
					{
						// The chain is tried first since it takes in the most triangles at once; a
						// fan, a rectangle and a single triangle follow as fallbacks.
						g = shape.ChainStrips(m_cached_strip, i);
						if (!g.found)
							g = shape.DetectFan(i);
					}
					if (g.found)
					{
						boxes = g.boxes;
						advance = g.count;
						prims = g.count / 3;
						return true;
					}
					Box rect;
					if (i + 6 <= count && RectangleBox(v, idx + i, rect))
					{
						boxes = RectangleBoxes(rect);
						advance = 6;
						prims = 2;
						return true;
					}
				}
				shape.AddTriangle(boxes, i);
				advance = 3;
				prims = 1;
				return true;
			}
		}
	};

	Boxes run;
	uint64_t run_prims = 0;
	uint32_t runs = 0;
	bool overlap = false;

	// Ends the current run; true when the test is to return at once.
	auto end_run = [&](bool more) -> bool {
		// With a draw list the walk goes on to the end. Otherwise it stops at the limit or,
		// without one, at the first overlap, and the run that stops it gets no bounding box.
		runs++;
		if (save_drawlist)
			m_drawlist.push_back(run_prims);
		else if (limit)
		{
			if (runs >= *limit)
			{
				*limit = runs;
				return true;
			}
		}
		else if (more)
		{
			return true;
		}
		if (save_bbox)
			m_drawlist_bbox.push_back(to_pixels(run.r.l, run.r.t, run.r.r, run.r.b, true));
		return false;
	};

	uint32_t i = 0;
	Boxes boxes;
	uint32_t advance = 0, prims = 0;
	while (next(i, boxes, advance, prims))
	{
		if (coverage)
		{
			for (Box* b : {&boxes.r, &boxes.d})
			{
				// Growing by one unit makes neighbours that only touch overlap: boxes meeting at
				// 64 become one ending at 65 and one starting at 63.
				b->l -= 1;
				b->t -= 1;
				b->r += 1;
				b->b += 1;
			}
		}
		for (Box* b : {&boxes.r, &boxes.d})
		{
			// Points and straight lines have no extent in some direction and could never
			// intersect, so they get one unit. Two points at 32 then overlap, while points at 32
			// and 33 do not.
			if (b->r == b->l)
				b->r = b->l + 1;
			if (b->b == b->t)
				b->b = b->t + 1;
		}

		// The test is against the merged boxes of the run, not its separate primitives, so it errs
		// towards overlap: a primitive falling into an empty corner of the run also ends it. A gap
		// in either frame is enough to rule overlap out.
		if (run_prims > 0 && boxes.r.Intersects(run.r) && boxes.d.Intersects(run.d))
		{
			overlap = true;
			if (end_run(true))
				return PRIM_OVERLAP_YES;
			run = Boxes();
			run_prims = 0;
		}
		// After a split the primitive that overlapped becomes the first of the new run.
		run.Merge(boxes);
		run_prims += prims;
		i += advance;
	}

	if (run_prims > 0 && end_run(false))
		return PRIM_OVERLAP_YES;

	if (limit)
		*limit = runs;
	return overlap ? PRIM_OVERLAP_YES : PRIM_OVERLAP_NO;
}

GSPrimOverlap GSState::PrimitiveOverlapQuick(bool save_drawlist)
{
	if (m_vertex_queue->tail < 4)
		return PRIM_OVERLAP_NO;

	switch (m_vt.m_prim_class)
	{
		case GS_TRIANGLE_CLASS:
			if (IsCoverageAlphaSupported())
				return PRIM_OVERLAP_UNKNOWN;
			// A failed quad test only gives unknown, because triangles that don't form a quad need
			// not overlap.
			if (m_index_buffer->tail == 6)
				return TrianglesAreQuads(false) ? PRIM_OVERLAP_NO : PRIM_OVERLAP_UNKNOWN;
			return PRIM_OVERLAP_UNKNOWN;
		case GS_SPRITE_CLASS:
			return PrimitiveOverlap(save_drawlist, false, 1.0f, nullptr);
		default:
			return PRIM_OVERLAP_UNKNOWN;
	}
}

GSPrimOverlap GSState::AnalysePrimitiveOverlap(bool keep_list)
{
	m_prim_overlap = PrimitiveOverlapQuick(keep_list);
	return m_prim_overlap;
}

// Starts from the best result for the position and lowers it to 1 when a check fails. Sprites that
// cover their area away from the origin get 2; triangles there end at 1 whatever the quad test
// says. That test still leaves its cached answer for PrimitiveOverlap.
void GSState::CalculatePrimitiveCoversWithoutGaps()
{
	const bool at_origin = m_draw_rect.left == 0 && m_draw_rect.top == 0;
	m_primitive_covers_without_gaps = at_origin ? 3 : 1;

	const uint32_t count = m_index_buffer->tail;
	switch (m_vt.m_prim_class)
	{
		case GS_SPRITE_CLASS:
			if (at_origin && count == 2)
				return;
			m_primitive_covers_without_gaps = SpritesCoverWithoutGaps() ? (at_origin ? 3 : 2) : 1;
			return;
		case GS_TRIANGLE_CLASS:
			if (count == 6 || (count % 6 == 0 && at_origin))
			{
				if (!TrianglesAreQuads(false))
					m_primitive_covers_without_gaps = 1;
			}
			else
			{
				m_primitive_covers_without_gaps = 1;
			}
			return;
		case GS_POINT_CLASS:
			if (m_vertex_queue->tail >= 2)
				m_primitive_covers_without_gaps = 1;
			return;
		default:
			m_primitive_covers_without_gaps = 1;
			return;
	}
}

bool GSState::SpritesCoverWithoutGaps()
{
	const GSVertex* v = m_vertex_queue->buffer;
	const uint32_t count = m_index_buffer->tail & ~1u;
	if (count < 2)
		return false;

	// Up to 15 units, just under a pixel, is tolerated between edges that should meet.
	auto close = [](int32_t a, int32_t b) { return std::abs(a - b) <= 15; };
	const int32_t w = PX(v[1]) - PX(v[0]);
	const int32_t h = PY(v[1]) - PY(v[0]);
	const int32_t ofx = static_cast<int32_t>(m_context->XYOFFSET.OFX);
	const int32_t ofy = static_cast<int32_t>(m_context->XYOFFSET.OFY);

	// Full-width sprites stacked downwards. The width is rounded to the nearest pixel, so 10232 to
	// 10247 units all count as 640. Each sprite must match the first one's height and start where
	// the previous one ended.
	if (((w + 8) >> 4) == m_draw_rect_original.right)
	{
		for (uint32_t k = 2; k < count; k += 2)
		{
			if (!close(PY(v[k + 1]) - PY(v[k]), h) || !close(PY(v[k]), PY(v[k - 1])))
				return false;
		}
		return true;
	}

	if (((h + 8) >> 4) == m_draw_rect_original.bottom)
	{
		for (uint32_t k = 2; k < count; k += 2)
		{
			const int32_t x = PX(v[k]);
			const int32_t p = PX(v[k - 2]);
			if (x < p)
			{
				// A column left of the previous one must start at the drawing offset and end at
				// that column's left edge. With an offset of 0 and the previous column starting at
				// 512, a sprite from 0 to 512 gives exactly 0.
				if (!close(ofx - p - x + PX(v[k + 1]), 0) || !close(x, ofx))
					return false;
			}
			else
			{
				// The last column may differ in height; only its start is checked.
				const bool last = (k + 2 >= count);
				if ((!last && !close(PY(v[k + 1]) - PY(v[k]), h)) || !close(x, PX(v[k - 1])))
					return false;
			}
		}
		return true;
	}

	const int32_t page_height = GSLocalMemory::s_psmInfo[m_context->FRAME.PSM].pageSize[1];
	if (((h + 8) >> 4) == page_height)
	{
		for (uint32_t k = 2; k < count; k += 2)
		{
			// Page-high blocks must match exactly, with no tolerance. Each one either continues
			// directly below the last with the same width and right edge, or starts a new column
			// at the top, right where the last one ended.
			if (PY(v[k + 1]) - PY(v[k]) != h)
				return false;
			if (PY(v[k]) == PY(v[k - 1]))
			{
				if (PX(v[k + 1]) - PX(v[k]) != w || PX(v[k + 1]) != PX(v[k - 1]))
					return false;
			}
			else if (PY(v[k]) != ofy || PX(v[k]) != PX(v[k - 1]))
			{
				return false;
			}
		}
		m_column_layout = 2;
		return true;
	}

	return false;
}

// For triangles the corners are the two right-angle vertices, in triangle order, and six indices
// must be present. When it returns false the outputs are left untouched.
bool GSState::GetQuadCorners(const GSVertex* vertices, const uint16_t* indices, GSVertex& corner0, GSVertex& corner1)
{
	switch (m_vt.m_prim_class)
	{
		case GS_SPRITE_CLASS:
			corner0 = vertices[indices[0]];
			corner1 = vertices[indices[1]];
			return true;
		case GS_TRIANGLE_CLASS:
		{
			const GSVertex* ca;
			const GSVertex* cb;
			bool ok;
			if (m_prim->TME && m_prim->FST)
				ok = RectangleOf(vertices, indices, indices + 3, WithUV(), ca, cb);
			else if (m_prim->TME)
				ok = RectangleOf(vertices, indices, indices + 3, WithST(), ca, cb);
			else
				ok = RectangleOf(vertices, indices, indices + 3, PositionOnly(), ca, cb);
			if (!ok)
				return false;
			corner0 = *ca;
			corner1 = *cb;
			return true;
		}
		default:
			return false;
	}
}

void GSState::CalculateQuadRects(const GSVertex& corner0, const GSVertex& corner1, GSRectF& pos_rect,
	GSRectF& tex_rect, bool keep_orientation)
{
	const GSPrimClass prim_class = m_vt.m_prim_class;
	if (prim_class != GS_SPRITE_CLASS && prim_class != GS_TRIANGLE_CLASS)
		return;

	const float ofx = static_cast<float>(m_context->XYOFFSET.OFX);
	const float ofy = static_cast<float>(m_context->XYOFFSET.OFY);
	const float p0x = (static_cast<float>(corner0.X) - ofx) / 16.0f;
	const float p0y = (static_cast<float>(corner0.Y) - ofy) / 16.0f;
	const float p1x = (static_cast<float>(corner1.X) - ofx) / 16.0f;
	const float p1y = (static_cast<float>(corner1.Y) - ofy) / 16.0f;

	const bool textured = m_prim->TME;
	float t0x = 0, t0y = 0, t1x = 0, t1y = 0;
	if (textured)
	{
		if (m_prim->FST)
		{
			t0x = static_cast<float>(corner0.U) / 16.0f;
			t0y = static_cast<float>(corner0.V) / 16.0f;
			t1x = static_cast<float>(corner1.U) / 16.0f;
			t1y = static_cast<float>(corner1.V) / 16.0f;
		}
		else
		{
			const float tw = static_cast<float>(1u << m_context->TEX0.TW);
			const float th = static_cast<float>(1u << m_context->TEX0.TH);
			// Both corners of a sprite use the Q of its second vertex, while triangle corners each
			// use their own.
			const float q0 = (prim_class == GS_SPRITE_CLASS) ? corner1.Q : corner0.Q;
			const float q1 = corner1.Q;
			t0x = corner0.S / q0 * tw;
			t0y = corner0.T / q0 * th;
			t1x = corner1.S / q1 * tw;
			t1y = corner1.T / q1 * th;
		}
	}

	// Sorting position and texture separately discards any mirroring. With keep_orientation the
	// texture edges are swapped along with the position: X from 10 to 2 with texture 0 to 8
	// becomes 2 to 10 with texture 8 to 0.
	if (!keep_orientation)
	{
		pos_rect = GSRectF{std::min(p0x, p1x), std::min(p0y, p1y), std::max(p0x, p1x), std::max(p0y, p1y)};
		if (textured)
			tex_rect = GSRectF{std::min(t0x, t1x), std::min(t0y, t1y), std::max(t0x, t1x), std::max(t0y, t1y)};
		return;
	}

	pos_rect = GSRectF{p0x, p0y, p1x, p1y};
	GSRectF tex{t0x, t0y, t1x, t1y};
	if (p1x < p0x)
	{
		std::swap(pos_rect.left, pos_rect.right);
		std::swap(tex.left, tex.right);
	}
	if (p1y < p0y)
	{
		std::swap(pos_rect.top, pos_rect.bottom);
		std::swap(tex.top, tex.bottom);
	}
	if (textured)
		tex_rect = tex;
}

void GSState::SnapQuadRects(GSRectF& pos_rect, GSRectF& tex_rect, bool restore_orientation)
{
	const bool flip_x = pos_rect.right < pos_rect.left;
	const bool flip_y = pos_rect.bottom < pos_rect.top;
	GSRectF p = pos_rect;
	GSRectF t = tex_rect;
	if (flip_x)
	{
		std::swap(p.left, p.right);
		std::swap(t.left, t.right);
	}
	if (flip_y)
	{
		std::swap(p.top, p.bottom);
		std::swap(t.top, t.bottom);
	}

	// Gives the last whole coordinate strictly before the end, since the end itself is exclusive:
	// 10.5 becomes 10, but 10.0 becomes 9.
	auto snap_end = [](float v) {
		const float f = std::floor(v);
		return (f == v) ? f - 1.0f : f;
	};
	const GSRectF s{std::ceil(p.left), std::ceil(p.top), snap_end(p.right), snap_end(p.bottom)};

	const float px = p.right - p.left;
	const float py = p.bottom - p.top;
	// A rectangle without extent gets a slope of zero, which avoids dividing by zero and leaves
	// its texture edges as they are.
	const float sx = (px != 0.0f) ? (t.right - t.left) / px : 0.0f;
	const float sy = (py != 0.0f) ? (t.bottom - t.top) / py : 0.0f;
	// Moves the texture edges by as much as the position edges moved. Position 0.5 to 10.5 with
	// texture 0 to 10 snaps to 1 to 10, and the texture becomes 0.5 to 9.5.
	t.left += (s.left - p.left) * sx;
	t.right += (s.right - p.right) * sx;
	t.top += (s.top - p.top) * sy;
	t.bottom += (s.bottom - p.bottom) * sy;

	p = s;
	// Without restoring, the position stays sorted and a mirrored draw shows only in the texture
	// edges.
	if (restore_orientation)
	{
		if (flip_x)
		{
			std::swap(p.left, p.right);
			std::swap(t.left, t.right);
		}
		if (flip_y)
		{
			std::swap(p.top, p.bottom);
			std::swap(t.top, t.bottom);
		}
	}
	pos_rect = p;
	tex_rect = t;
}

bool GSState::SpritesFormStrip() const
{
	if (m_vt.m_prim_class != GS_SPRITE_CLASS || m_index_buffer->tail < 2)
		return false;

	const GSVertex* v = m_vertex_queue->buffer;
	const uint16_t* idx = m_index_buffer->buffer;
	const uint32_t count = m_index_buffer->tail & ~1u;
	const int32_t ox = m_context->XYOFFSET.OFX;
	const int32_t oy = m_context->XYOFFSET.OFY;
	// Sprite rectangles in 1/16 pixels.
	auto sprite = [&](uint32_t i) {
		const GSVertex& a = v[idx[i]];
		const GSVertex& b = v[idx[i + 1]];
		const int32_t ax = static_cast<int32_t>(a.X) - ox, bx = static_cast<int32_t>(b.X) - ox;
		const int32_t ay = static_cast<int32_t>(a.Y) - oy, by = static_cast<int32_t>(b.Y) - oy;
		return GSRect{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
	};
	const GSRect all{static_cast<int32_t>(m_vt.m_min.p[0] * 16.0f), static_cast<int32_t>(m_vt.m_min.p[1] * 16.0f),
		static_cast<int32_t>(m_vt.m_max.p[0] * 16.0f), static_cast<int32_t>(m_vt.m_max.p[1] * 16.0f)};
	constexpr int32_t PIXEL = 16;

	// Axis 0 tries sprites stacked from top to bottom, axis 1 sprites set side by side from left
	// to right. They must be drawn in that order, since each is compared only with the one before
	// it.
	for (int axis = 0; axis < 2; axis++)
	{
		bool strip = true;
		GSRect prev{};
		for (uint32_t i = 0; i < count && strip; i += 2)
		{
			const GSRect r = sprite(i);
			// Across the strip the sprite spans the whole draw.
			const bool full = axis == 0 ? (std::abs(r.left - all.left) <= PIXEL && std::abs(r.right - all.right) <= PIXEL) :
										  (std::abs(r.top - all.top) <= PIXEL && std::abs(r.bottom - all.bottom) <= PIXEL);
			// Along it, each one starts where the last ended.
			const bool follows = i == 0 || (axis == 0 ? std::abs(r.top - prev.bottom) <= PIXEL :
														std::abs(r.left - prev.right) <= PIXEL);
			// A single sprite passes as a strip, as the first one has nothing to follow and only
			// has to span the draw.
			strip = full && follows;
			prev = r;
		}
		if (strip)
			return true;
	}
	return false;
}

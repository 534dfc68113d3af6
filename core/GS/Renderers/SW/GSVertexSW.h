// GSVertexSW: the vertex of the software rasterizer, four 16-byte lanes read directly by the set-up
// and scanline functions (generated code addresses them by offset).
//
// Two encodings, chosen by the primitive class of the draw:
//   points, lines, triangles: p = x, y (f32), depth z as one f64 in the upper half;
//                             t = s, t, q (f32), fog x 128 (f32)
//   sprites:                  p = x, y, approximate depth (f32), fog x 128 (f32);
//                             t = s, t, q (f32), exact depth as a u32 in lane 3
// c holds R, G, B, A as f32, each the 8-bit value times 128. The lane after p is never read by the
// set-up or scanline functions; the rasterizer's edge buffer keeps a run's pixel count, first x and
// line there. In a vertex handed to an edge function lane 0 of p holds the coverage (0..65535).
#pragma once

#include <cstddef>
#include <cstdint>

struct alignas(32) GSVertexSW
{
	union alignas(16) Lane
	{
		float f[4];
		int32_t i[4];
		uint32_t u[4];
		double d[2];
	};

	Lane p;
	Lane run; // edge buffer only: pixels, left, top
	Lane t;
	Lane c;

	// Depth of the point/line/triangle encoding.
	double& Z() { return p.d[1]; }
	double Z() const { return p.d[1]; }

	int32_t& RunPixels() { return run.i[0]; }
	int32_t& RunLeft() { return run.i[1]; }
	int32_t& RunTop() { return run.i[2]; }
	int32_t RunPixels() const { return run.i[0]; }
	int32_t RunLeft() const { return run.i[1]; }
	int32_t RunTop() const { return run.i[2]; }
};

static_assert(sizeof(GSVertexSW) == 64);
static_assert(offsetof(GSVertexSW, p) == 0 && offsetof(GSVertexSW, run) == 16 && offsetof(GSVertexSW, t) == 32 &&
			  offsetof(GSVertexSW, c) == 48);

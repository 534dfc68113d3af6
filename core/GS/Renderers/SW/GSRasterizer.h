// isa_native::GSRasterizer: turns one queued draw into horizontal runs of pixels for the draw's
// scanline function. Points, lines, triangles and sprites; clipping to the scissor; the scan mask
// (skip even or odd lines); and, when several rasterizers share a draw, only the horizontal bands of
// the screen that belong to this one. The runs of one primitive are collected in an edge buffer and
// drawn after one call of the set-up function. Lines and the anti-aliased border pixels of triangles
// are walked pixel by pixel by a family of steppers, one per direction and rounding rule.
#pragma once

#include "core/GS/GSRect.h"
#include "core/GS/Renderers/SW/GSScanlineData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace isa_native
{
	class GSDrawScanline;
	class GSRasterizerData;

	class alignas(32) GSRasterizer
	{
	public:
		// Entries of the edge buffer (runs of one primitive); it is drawn early when full.
		static constexpr int EDGE_BUFFER_SIZE = 2048;

		// Band height exponent used when the configured one is outside 1..8.
		static constexpr int DEFAULT_THREAD_HEIGHT = 4;

		// id: index among `threads` sibling rasterizers that share draws band by band.
		GSRasterizer(GSDrawScanline* ds, int id, int threads);
		virtual ~GSRasterizer();

		GSRasterizer(const GSRasterizer&) = delete;
		GSRasterizer& operator=(const GSRasterizer&) = delete;

		// Draws all primitives of the draw (the lines of this rasterizer's bands) and stores the
		// pixel count into the draw.
		void Draw(GSRasterizerData& data);

		// Pixels drawn since the last reset.
		int GetPixels(bool reset);

		// Whether line y belongs to this rasterizer.
		bool IsOneOfMyScanlines(int y) const;

		// The band height exponent from the configuration ("extrathreads_height", 1..8, else 4).
		static int GetConfiguredThreadHeight();

		// Line and triangle-edge steppers, chosen through s_steppers.
		using LineStepper = void (GSRasterizer::*)(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv);
		using EdgeStepper = void (GSRasterizer::*)(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv,
			const int32_t* ea, const int32_t* eb);
		struct StepperTable
		{
			EdgeStepper edge[32];
			LineStepper line[16];
		};
		static const StepperTable s_steppers;

		// Attributes interpolated along a stepped line or edge.
		struct StepAttributes
		{
			float p[2];
			double z;
			float t[4];
			float c[4];
		};


	private:
		struct PendingFlush
		{
			const GSVertexSW* vertices;
			const uint16_t* index;
			const GSVertexSW* dscan;
			bool edge;
		};

		void DrawPoint(const GSVertexSW* vertices, int vertex_count, const uint16_t* index, int index_count, bool clip);
		void DrawLine(const GSVertexSW* vertices, const uint16_t* index);
		void DrawTriangle(const GSVertexSW* vertices, const uint16_t* index);
		void DrawSprite(const GSVertexSW* vertices, const uint16_t* index);

		// Draws the collected runs after one set-up call and empties the buffer.
		void Flush(const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan, bool edge);
		void BeginEdges(const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan, bool edge);
		// A new entry of the edge buffer, drawing the buffer first when it is full.
		GSVertexSW& AddEdge();

		bool ScanMaskAllows(int y) const;
		// The first line at or after y that this rasterizer owns.
		int FirstOwnedLine(int y) const;
		// The line after y in walking order (skipping foreign bands).
		int NextLine(int y) const;

		template <bool XMajor, bool PosX, bool PosY, bool AA>
		void StepLine(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv);
		template <bool XMajor, bool PosX, bool PosY, bool Side, bool Neighbour>
		void StepTriangleEdge(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, const int32_t* ea,
			const int32_t* eb);

		// Appends a one-pixel run with the attributes, clamped as the scanline functions expect; with
		// a coverage, it replaces x.
		void EmitSteppedPixel(int x, int y, const StepAttributes& at, int coverage, bool with_coverage);

		template <size_t... E, size_t... L>
		static StepperTable MakeStepperTable(std::index_sequence<E...>, std::index_sequence<L...>);

		GSDrawScanline* m_ds;
		int m_id;
		int m_threads;
		int m_thread_height;
		uint8_t* m_scanline = nullptr;
		int m_scanline_size = 0;
		uint8_t m_scanmsk_value = 0;
		GSRect m_scissor;
		float m_fscissor_x[4] = {};
		float m_fscissor_y[4] = {};
		struct
		{
			GSVertexSW* buff = nullptr;
			int count = 0;
		} m_edge;
		struct
		{
			int sum = 0;
			int actual = 0;
		} m_pixels;
		double m_zmax = 0.0; // largest depth a stepped pixel may carry
		PendingFlush m_pending = {};
		GSScanlineLocalData m_local = {};
		GSSetupPrimFunction m_setup_prim = nullptr;
		GSDrawScanlineFunction m_draw_scanline = nullptr;
		GSDrawScanlineFunction m_draw_edge = nullptr;
	};
} // namespace isa_native

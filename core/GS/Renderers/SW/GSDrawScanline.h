// isa_native::GSDrawScanline: hands each queued draw its set-up, scanline and edge functions from
// two function maps keyed by the scanline selector, prepares a rasterizer thread's local data for a
// draw, and holds the plain functions: the set-up and scanline functions written without generated
// code (the reference the generated code matches, and what runs where none is generated) and the
// solid rectangle fill. One GSDrawScanline serves all rasterizers of a single- or multi-threaded
// rasterizer.
#pragma once

#include "core/GS/GSRect.h"
#include "core/GS/Renderers/SW/GSFunctionMap.h"
#include "core/GS/Renderers/SW/GSScanlineData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstdint>
#include <string>

namespace isa_native
{
	class GSRasterizerData;

	// Code sources of the two maps: both generate into the code area; the plain functions stand in
	// for a key whose emission failed.
	struct GSGeneratedSetupPrimSource
	{
		static GSSetupPrimFunction CreateFunction(uint64_t key);
		// Emits the function of `key` at `code` (at most `max_size` bytes) and returns it with its
		// size; when the assembler failed or ran out of room, logs the key and returns the plain
		// function with size 0.
		static GSSetupPrimFunction Generate(uint64_t key, uint8_t* code, size_t max_size, size_t* size);
	};

	struct GSGeneratedDrawScanlineSource
	{
		static GSDrawScanlineFunction CreateFunction(uint64_t key);
		// Emits the function of `key` at `code` (at most `max_size` bytes) and returns it with its
		// size; keys the generator does not serve, and emissions that failed or ran out of room
		// (logged with the key), get the plain function with size 0.
		static GSDrawScanlineFunction Generate(uint64_t key, uint8_t* code, size_t max_size, size_t* size);
	};

	class alignas(32) GSDrawScanline
	{
	public:
		using SetupPrimMap = GSCodeGeneratorFunctionMap<GSGeneratedSetupPrimSource, uint64_t, GSSetupPrimFunction>;
		using DrawScanlineMap = GSCodeGeneratorFunctionMap<GSGeneratedDrawScanlineSource, uint64_t, GSDrawScanlineFunction>;

		GSDrawScanline();
		virtual ~GSDrawScanline();

		GSDrawScanline(const GSDrawScanline&) = delete;
		GSDrawScanline& operator=(const GSDrawScanline&) = delete;

		// Fills the draw's set-up, scanline and (for anti-aliased draws) edge functions, in that
		// order of lookup. False when one could not be made: the caller resets the code and retries.
		bool SelectFunctions(GSRasterizerData& data);

		// Called by every rasterizer at the start of a draw with its own local data.
		static void PrepareLocalData(const GSRasterizerData& data, GSScanlineLocalData& local);

		// Discards all code made so far and resets the code area; no function obtained before is
		// handed out again, by this object or by any other live one.
		void ResetGeneratedCode();

		// The usage table of the scanline map on standard output.
		void PrintStatistics() const;

		// Whether the debugging switch asks for the plain scanline function for this key.
		static bool ShouldUseCDrawScanline(uint64_t key);

		// One line naming every field of the selector.
		static std::string SelectorToString(GSScanlineSelector sel);

		// Fills the rectangle r (right and bottom exclusive, already clipped) of a solid sprite
		// with the colour and depth of v. Only for a draw that CanFillSolidRect accepts.
		static void FillSolidRect(const GSRect& r, const GSVertexSW& v, GSScanlineLocalData& local);

		// Whether FillSolidRect can fill the buffers the draw writes: their layouts hold pixels of
		// the width it writes (32 bits, 16 for a 16-bit format). A frame in a 4- or 8-bit layout is
		// drawn by the scanline function.
		static bool CanFillSolidRect(const GSScanlineGlobalData& global);

		// The plain set-up function: fills local.d, d4, c and p from the gradient and the vertices.
		static void __attribute__((ms_abi)) PlainSetupPrim(
			const GSVertexSW* vertices, const uint16_t* index, const GSVertexSW& dscan, GSScanlineLocalData& local);

		// The plain scanline function: draws one run of pixels for any selector (the draw's).
		static void __attribute__((ms_abi)) PlainDrawScanline(
			int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);

		// The plain edge function of an anti-aliased draw: the run as the edge key of the draw's
		// selector draws it (coverage from the vertex, one group, no depth write). The draw's global
		// data holds the selector without the edge bit, so PlainDrawScanline cannot stand in here.
		static void __attribute__((ms_abi)) PlainDrawEdge(
			int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);

		// The plain function that draws what the generated function of `key` draws.
		static GSDrawScanlineFunction PlainFunctionFor(uint64_t key);

		// The body of both plain functions, for a given selector.
		static void PlainDrawRun(
			GSScanlineSelector sel, int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);

	private:
		SetupPrimMap m_setup_prim_map{"GSSetupPrim"};
		DrawScanlineMap m_draw_scanline_map{"GSDrawScanline"};
	};
} // namespace isa_native

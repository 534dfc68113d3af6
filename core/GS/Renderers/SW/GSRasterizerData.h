// GSRasterizerData: one queued software draw. It lives in the renderer's ring heap behind a shared
// header and is shared, read-only, by the thread that queued it and the rasterizer threads; each
// rasterizer only stores the number of pixels it drew.
#pragma once

#include "core/GS/GSRect.h"
#include "core/GS/Renderers/SW/GSScanlineData.h"
#include "core/GS/Renderers/SW/GSVertexSW.h"

#include <cstdint>

namespace isa_native
{
	class alignas(32) GSRasterizerData
	{
	public:
		GSRasterizerData();
		virtual ~GSRasterizerData();

		GSRasterizerData(const GSRasterizerData&) = delete;
		GSRasterizerData& operator=(const GSRasterizerData&) = delete;

		GSRect scissor; // integer scissor; right and bottom exclusive
		GSRect bounds; // bounding box of the draw before clipping
		int32_t prim_class = 7; // 0 point, 1 line, 2 triangle, 3 sprite; 7 until set
		void* buffer = nullptr; // ring-heap block of vertices and indices, freed by the destructor
		GSVertexSW* vertices = nullptr;
		int32_t vertex_count = 0;
		uint16_t* indices = nullptr;
		int32_t index_count = 0;
		uint64_t frame_number = 0;
		int32_t pixel_count = 0; // stored by the rasterizers
		uint8_t scan_mask = 0; // SCANMSK.MSK
		GSScanlineGlobalData global{};
		// Filled from the selector when the draw is queued.
		GSSetupPrimFunction setup_prim = nullptr;
		GSDrawScanlineFunction draw_scanline = nullptr;
		GSDrawScanlineFunction draw_edge = nullptr; // only for anti-aliased draws
	};
} // namespace isa_native

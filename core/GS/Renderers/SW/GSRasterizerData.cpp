/*
 * Frees the draw's vertex and index block when the draw dies.
 */
#include "core/GS/Renderers/SW/GSRasterizerData.h"

#include "core/GS/Renderers/SW/GSRingHeap.h"

isa_native::GSRasterizerData::GSRasterizerData() = default;

isa_native::GSRasterizerData::~GSRasterizerData()
{
	GSRingHeap::FreePlain(buffer);
}

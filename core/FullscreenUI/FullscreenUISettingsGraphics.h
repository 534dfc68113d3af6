// What the graphics settings page asks of the GS, replaceable by tests: the renderer the automatic
// setting stands for, and the adapter list of a renderer type (costly: it creates graphics-API
// objects, so the page keeps the list it read until the renderer it needs one for changes).
#pragma once

#include "core/GS/GSAdapterEntry.h"
#include "core/GSOptions.h"

#include <vector>

namespace FullscreenUI::Internal
{
	struct GraphicsPageSources
	{
		GSRendererType (*preferred_renderer)();
		std::vector<GSAdapterEntry> (*adapter_info)(GSRendererType renderer);
	};

	// Installs the sources (null: the GS's own); they must outlive their use.
	void SetGraphicsPageSources(const GraphicsPageSources* sources);
	// Forgets the adapter list the page keeps, so that the next draw reads it again.
	void ResetGraphicsAdapterCache();
} // namespace FullscreenUI::Internal

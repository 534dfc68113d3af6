// What the graphics settings page asks of the GS: the renderer the automatic setting stands for, and
// the adapter list of a renderer type (costly: it creates graphics-API objects, so the page keeps the
// list it read until the renderer it needs one for changes). GS thread, as the page.
#pragma once

#include "core/GS/GSAdapterEntry.h"
#include "core/GSOptions.h"

#include <optional>
#include <vector>

namespace FullscreenUI
{
	namespace Internal
	{
		struct GraphicsPageSources
		{
			GSRendererType (*preferred_renderer)();
			std::vector<GSAdapterEntry> (*adapter_info)(GSRendererType renderer);
		};
	} // namespace Internal

	// The sources the page asks (the GS's own from the start; never null).
	extern const Internal::GraphicsPageSources* s_graphics_sources;
	// The adapters of the renderer type they were read for (none read yet: no type). Kept for the
	// whole run.
	extern std::optional<GSRendererType> s_graphics_adapter_list_renderer;
	extern std::vector<GSAdapterEntry> s_graphics_adapter_list;
} // namespace FullscreenUI

// What the graphics settings page asks of the GS: the renderer the automatic setting stands for, and
// the adapter list of a renderer type (costly: it creates graphics-API objects, so the page keeps the
// list it read until the renderer it needs one for changes). GS thread, as the page.
#pragma once

#include "core/GS/GSAdapterEntry.h"
#include "core/GSOptions.h"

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

		// The GS's own sources, which the page asks unless the UI's owner gives others (the UI's state,
		// FullscreenUIState::graphics_page, holds the sources and the list read).
		const GraphicsPageSources& GSGraphicsPageSources();
	} // namespace Internal
} // namespace FullscreenUI

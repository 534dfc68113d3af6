// The layers of the host's layered settings as the tests read them: the store behind
// Host::GetLayeredSettingsInterface, layer by layer. No lock is taken; callers hold the settings lock
// whenever other threads may be writing.
#pragma once

#include "common/LayeredSettingsInterface.h"
#include "core/Host.h"

namespace TestSettingsLayers
{
	inline SettingsInterface* GetLayer(LayeredSettingsInterface::Layer layer)
	{
		return static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface())->GetLayer(layer);
	}

	inline SettingsInterface* GetInputLayer()
	{
		return GetLayer(LayeredSettingsInterface::LayerInput);
	}
} // namespace TestSettingsLayers

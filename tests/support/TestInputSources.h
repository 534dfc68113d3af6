// The input manager's source table (InputManagerInternal.h) as the tests fill it: a source of the
// test's own in the slot of an external type, where a reload would have put the one its factory
// makes (null empties the slot). CPU thread, as the input manager.
#pragma once

#include "core/Input/InputManagerInternal.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace TestInputSources
{
	inline void SetInputSource(InputSourceType type, std::unique_ptr<InputSource> source)
	{
		// The keyboard and the pointer have no source object.
		const size_t index = static_cast<size_t>(type);
		if (index >= static_cast<size_t>(InputSourceType::SDL) && index < InputManager::Internal::s_input_sources.size())
			InputManager::Internal::s_input_sources[index] = std::move(source);
	}
} // namespace TestInputSources

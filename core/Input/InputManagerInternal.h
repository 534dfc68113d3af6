// Private to the input manager's source files: the state they keep beyond one call.
#pragma once

#include "core/Input/InputSource.h"

#include <array>
#include <cstddef>
#include <memory>

namespace InputManager::Internal
{
	// The source of each external type (SDL, DInput, XInput), made by its factory at the first reload
	// that needs it; the keyboard's and the pointer's slots stay empty. CPU thread.
	extern std::array<std::unique_ptr<InputSource>, static_cast<size_t>(InputSourceType::Count)> s_input_sources;
} // namespace InputManager::Internal

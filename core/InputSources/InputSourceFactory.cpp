// The factories of the host input sources.
#include "core/InputSources/InputSourceFactory.h"

#include "core/Input/InputManager.h"
#include "core/Input/InputSource.h"
#include "core/InputSources/SDLFFDevice.h"
#include "core/InputSources/SDLInputSource.h"

#include <atomic>

namespace
{
	// Atomic, so the callback can be set and requested from different threads without a data race.
	std::atomic<void (*)(bool)> s_binding_reload_request{nullptr};
} // namespace

// Only registers function pointers; no source is created here.
void InputSources::InstallFactories()
{
	InputManager::Internal::SetInputSourceFactory(InputSourceType::SDL, &CreateSDLInputSource);
	InputManager::Internal::SetInputSourceFactory(InputSourceType::DInput, &CreateDInputSource);
	InputManager::Internal::SetInputSourceFactory(InputSourceType::XInput, &CreateXInputSource);
	InputManager::Internal::SetDefaultSettingsWriter(InputSourceType::SDL, &SDLInputSource::ClearPlayerLEDSettings);
	// The wheels' force feedback plays on the SDL source's controllers.
	usb_pad::SetFFDeviceFactory(&usb_pad::SDLFFDevice::Create);
}

// Replaces the previous callback; passing null turns requests off.
void InputSources::SetBindingReloadRequest(void (*request)(bool force))
{
	s_binding_reload_request.store(request);
}

void InputSources::RequestBindingReload(bool force)
{
	// Loaded once into a local, so the pointer tested is the one called even if another is stored
	// meanwhile.
	if (void (*const request)(bool) = s_binding_reload_request.load())
		request(force);
}

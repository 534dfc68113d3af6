// InputSourceFactory: makes the host input sources of this system for the input manager, and what
// the sources ask of the layers above them.
#pragma once

#include <memory>

class InputSource;

namespace InputSources
{
	// Installs a factory for every source type this system has a source for (InputManager's
	// Internal::SetInputSourceFactory); a reload of the sources then makes them. Also installs the
	// USB wheels' force-feedback device factory (SDL haptics).
	void InstallFactories();

	std::unique_ptr<InputSource> CreateSDLInputSource();
	std::unique_ptr<InputSource> CreateDInputSource();
	std::unique_ptr<InputSource> CreateXInputSource();

	// What a source calls to have every binding parsed again (the VM manager's forced binding
	// reload); nothing until one is set.
	void SetBindingReloadRequest(void (*request)(bool force));
	void RequestBindingReload(bool force);
} // namespace InputSources

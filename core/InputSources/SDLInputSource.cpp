// SDLInputSource: game controllers and joysticks through SDL2.
#include "core/InputSources/InputSourceFactory.h"

#include "core/Input/InputSource.h"

std::unique_ptr<InputSource> InputSources::CreateSDLInputSource()
{
	return nullptr;
}

// SDL's haptic calls, wrapped at the link (GNU ld --wrap) in a test program linked with
// SDLHaptics.cmake. SDL's virtual joysticks have no haptics: while a test installs a haptic device
// of its own, opening the haptic of any joystick gives that device, and the calls made on it reach
// it instead of SDL. Calls on other haptics, and every call while none is installed, go to SDL.
// Calls inside SDL itself are not seen.
#pragma once

#include <SDL.h>

namespace SDLHaptics
{
	// The calls on the installed device, as SDL's (SDL_Haptic...) without the haptic; SDL_SetError
	// gives a failure's reason.
	class Device
	{
	public:
		virtual ~Device() = default;
		virtual unsigned int Query() = 0;
		virtual int NewEffect(SDL_HapticEffect* effect) = 0;
		virtual int UpdateEffect(int effect, SDL_HapticEffect* data) = 0;
		virtual int RunEffect(int effect, Uint32 iterations) = 0;
		virtual int StopEffect(int effect) = 0;
		virtual void DestroyEffect(int effect) = 0;
		virtual int SetAutocenter(int autocenter) = 0;
		virtual void Close() = 0;
	};

	// From now on SDL_HapticOpenFromJoystick opens `device` (null: SDL's haptics again). The device
	// outlives its installation; a test that installs one removes it in its tear-down.
	void Install(Device* device);
} // namespace SDLHaptics

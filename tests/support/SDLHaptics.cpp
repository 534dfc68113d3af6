/*
 * Routes SDL haptic calls either to a test's device or to SDL. The open wrapper gives out a
 * private handle while a device is installed, and the other wrappers use DeviceOf to recognise
 * that handle. A call whose handle does not match, or that finds no device, goes on to the __real_
 * function with its arguments unchanged.
 */
#include "tests/support/SDLHaptics.h"

#include <atomic>

namespace
{
	std::atomic<SDLHaptics::Device*> s_device{nullptr};

	// The handle the installed device is opened as: an address SDL never gives.
	int s_handle_object = 0;
	// Serves only as an identity to compare with; nothing may dereference it as an SDL_Haptic.
	SDL_Haptic* const s_handle = reinterpret_cast<SDL_Haptic*>(&s_handle_object);

	// The installed device when `haptic` is its handle.
	SDLHaptics::Device* DeviceOf(SDL_Haptic* haptic)
	{
		// Once the device is removed this gives null even for its own handle, which would then be
		// passed to SDL. Code under test should close the handle before the removal.
		return haptic == s_handle ? s_device.load() : nullptr;
	}
} // namespace

void SDLHaptics::Install(Device* device)
{
	// Stores the bare pointer without taking ownership.
	s_device.store(device);
}

extern "C" {
SDL_Haptic* __real_SDL_HapticOpenFromJoystick(SDL_Joystick* joystick);
// The linker sends the program's SDL_HapticOpenFromJoystick references here, and __real_ names
// SDL's own function.
SDL_Haptic* __wrap_SDL_HapticOpenFromJoystick(SDL_Joystick* joystick)
{
	// The joystick is not looked at, so opening several gives the same handle and device.
	return s_device.load() ? s_handle : __real_SDL_HapticOpenFromJoystick(joystick);
}

unsigned int __real_SDL_HapticQuery(SDL_Haptic* haptic);
unsigned int __wrap_SDL_HapticQuery(SDL_Haptic* haptic)
{
	if (SDLHaptics::Device* device = DeviceOf(haptic))
		return device->Query();
	return __real_SDL_HapticQuery(haptic);
}

int __real_SDL_HapticNewEffect(SDL_Haptic* haptic, SDL_HapticEffect* effect);
int __wrap_SDL_HapticNewEffect(SDL_Haptic* haptic, SDL_HapticEffect* effect)
{
	// The device chooses the effect id returned here, and later receives it back in the update,
	// run, stop and destroy calls.
	if (SDLHaptics::Device* device = DeviceOf(haptic))
		return device->NewEffect(effect);
	return __real_SDL_HapticNewEffect(haptic, effect);
}

int __real_SDL_HapticUpdateEffect(SDL_Haptic* haptic, int effect, SDL_HapticEffect* data);
int __wrap_SDL_HapticUpdateEffect(SDL_Haptic* haptic, int effect, SDL_HapticEffect* data)
{
	if (SDLHaptics::Device* device = DeviceOf(haptic))
		return device->UpdateEffect(effect, data);
	return __real_SDL_HapticUpdateEffect(haptic, effect, data);
}

int __real_SDL_HapticRunEffect(SDL_Haptic* haptic, int effect, Uint32 iterations);
int __wrap_SDL_HapticRunEffect(SDL_Haptic* haptic, int effect, Uint32 iterations)
{
	if (SDLHaptics::Device* device = DeviceOf(haptic))
		return device->RunEffect(effect, iterations);
	return __real_SDL_HapticRunEffect(haptic, effect, iterations);
}

int __real_SDL_HapticStopEffect(SDL_Haptic* haptic, int effect);
int __wrap_SDL_HapticStopEffect(SDL_Haptic* haptic, int effect)
{
	if (SDLHaptics::Device* device = DeviceOf(haptic))
		return device->StopEffect(effect);
	return __real_SDL_HapticStopEffect(haptic, effect);
}

void __real_SDL_HapticDestroyEffect(SDL_Haptic* haptic, int effect);
void __wrap_SDL_HapticDestroyEffect(SDL_Haptic* haptic, int effect)
{
	if (SDLHaptics::Device* device = DeviceOf(haptic))
		device->DestroyEffect(effect);
	else
		__real_SDL_HapticDestroyEffect(haptic, effect);
}

int __real_SDL_HapticSetAutocenter(SDL_Haptic* haptic, int autocenter);
int __wrap_SDL_HapticSetAutocenter(SDL_Haptic* haptic, int autocenter)
{
	if (SDLHaptics::Device* device = DeviceOf(haptic))
		return device->SetAutocenter(autocenter);
	return __real_SDL_HapticSetAutocenter(haptic, autocenter);
}

void __real_SDL_HapticClose(SDL_Haptic* haptic);
void __wrap_SDL_HapticClose(SDL_Haptic* haptic)
{
	// Closing tells the device but leaves it installed, so a later open gives the same handle
	// again.
	if (SDLHaptics::Device* device = DeviceOf(haptic))
		device->Close();
	else
		__real_SDL_HapticClose(haptic);
}
}

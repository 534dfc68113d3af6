// Wheel force feedback on SDL haptic effects.

#include "core/InputSources/SDLFFDevice.h"

#include "common/Console.h"
#include "core/Input/InputManager.h"
#include "core/InputSources/SDLInputSource.h"

#include <algorithm>

namespace usb_pad
{
	namespace
	{
		// A condition effect's first axis, held to SDL's field ranges.
		void SDLFFSetCondition(SDL_HapticCondition& c, const ConditionParameters& p)
		{
			// Clamping comes before the narrowing casts, which would otherwise wrap: 40000 would
			// become -25536 as a Sint16. Saturation and deadband are unsigned, coefficients and
			// centre signed.
			c.right_sat[0] = static_cast<Uint16>(std::clamp(p.right_saturation, 0, 65535));
			c.left_sat[0] = static_cast<Uint16>(std::clamp(p.left_saturation, 0, 65535));
			c.right_coeff[0] = static_cast<Sint16>(std::clamp(p.right_coeff, -32768, 32767));
			c.left_coeff[0] = static_cast<Sint16>(std::clamp(p.left_coeff, -32768, 32767));
			c.deadband[0] = static_cast<Uint16>(std::clamp(p.deadband, 0, 65535));
			c.center[0] = static_cast<Sint16>(std::clamp(p.center, -32768, 32767));
		}
	} // namespace

	// Takes over the haptic handle, which the destructor closes.
	SDLFFDevice::SDLFFDevice(SDL_Haptic* haptic)
		: m_haptic(haptic)
	{
	}

	// Effects belong to the open haptic device, so they are stopped and destroyed before it is
	// closed. An id below 0 marks an effect that was not created.
	SDLFFDevice::~SDLFFDevice()
	{
		if (!m_haptic)
			return;
		for (Effect* e : {&m_friction, &m_damper, &m_spring, &m_constant})
		{
			if (e->id < 0)
				continue;
			if (e->running)
				SDL_HapticStopEffect(m_haptic, e->id);
			SDL_HapticDestroyEffect(m_haptic, e->id);
			e->id = -1;
			e->running = false;
		}
		SDL_HapticClose(m_haptic);
	}

	std::unique_ptr<FFDevice> SDLFFDevice::Create(std::string_view identifier)
	{
		// The cast relies on the source registered for the SDL type being an SDLInputSource.
		SDLInputSource* source = static_cast<SDLInputSource*>(InputManager::GetInputSourceInterface(InputSourceType::SDL));
		if (!source)
			return nullptr;

		SDL_Joystick* joystick = source->GetJoystickForDevice(identifier);
		if (!joystick)
		{
			Console::ErrorFmt("No SDL_Joystick for {}. Cannot use FF.", identifier);
			return nullptr;
		}

		SDL_Haptic* haptic = SDL_HapticOpenFromJoystick(joystick);
		if (!haptic)
		{
			Console::ErrorFmt("Haptic is not supported on {}.", identifier);
			return nullptr;
		}

		// Plain new is needed because the constructor is private and std::make_unique cannot reach
		// it.
		std::unique_ptr<SDLFFDevice> device(new SDLFFDevice(haptic));
		device->CreateEffects(identifier);
		return device;
	}

	// Uploads each effect the device supports but starts none. An unsupported or failed effect
	// keeps a negative id, which the Apply methods and StopEffect take as "do nothing", so a wheel
	// with only some effects still works.
	void SDLFFDevice::CreateEffects(std::string_view identifier)
	{
		const unsigned int features = SDL_HapticQuery(m_haptic);

		struct Kind
		{
			Effect* effect;
			Uint16 type;
			const char* name;
			const char* display;
		};
		const Kind kinds[] = {
			{&m_constant, SDL_HAPTIC_CONSTANT, "constant", "Constant"},
			{&m_spring, SDL_HAPTIC_SPRING, "spring", "Spring"},
			{&m_damper, SDL_HAPTIC_DAMPER, "damper", "Damper"},
			{&m_friction, SDL_HAPTIC_FRICTION, "friction", "Friction"},
		};
		for (const Kind& k : kinds)
		{
			if (!(features & k.type))
			{
				Console::WarningFmt("(SDLFFDevice) {} effect is not supported on '{}'", k.display, identifier);
				continue;
			}
			SDL_HapticEffect& e = k.effect->effect;
			e = {};
			e.type = k.type;
			// Every member of the union starts with the same header (type, direction, length).
			if (k.type == SDL_HAPTIC_CONSTANT)
			{
				e.constant.direction.type = SDL_HAPTIC_STEERING_AXIS;
				e.constant.length = SDL_HAPTIC_INFINITY;
			}
			else
			{
				e.condition.direction.type = SDL_HAPTIC_STEERING_AXIS;
				e.condition.length = SDL_HAPTIC_INFINITY;
			}
			// The description stays in the Effect after the upload, since later updates change a
			// few fields and send the whole structure again.
			k.effect->id = SDL_HapticNewEffect(m_haptic, &e);
			if (k.effect->id < 0)
				Console::Error("SDL_CreateHapticEffect() for %s failed: %s", k.name, SDL_GetError());
		}

		// Auto-centre is a device setting with no effect id, so a flag records its support.
		m_autocentre_supported = (features & SDL_HAPTIC_AUTOCENTER) != 0;
		if (!m_autocentre_supported)
			Console::WarningFmt("(SDLFFDevice) Autocenter effect is not supported on '{}'", identifier);
	}

	// Sends the level only when its clamped value changes: 40000 and then 50000 both become 32767,
	// so the second call uploads nothing. Starting is checked separately, so a level of 0 still
	// starts a stopped effect.
	void SDLFFDevice::ApplyConstant(int32_t level)
	{
		if (m_constant.id < 0)
			return;
		const Sint16 clamped = static_cast<Sint16>(std::clamp(level, -32768, 32767));
		if (m_constant.effect.constant.level != clamped)
		{
			m_constant.effect.constant.level = clamped;
			if (SDL_HapticUpdateEffect(m_haptic, m_constant.id, &m_constant.effect) < 0)
				Console::Warning("SDL_UpdateHapticEffect() for constant failed: %s", SDL_GetError());
		}
		// With dropout_workaround set, the effect is run again on each call even if it is already
		// marked running.
		if (!m_constant.running || dropout_workaround)
		{
			if (SDL_HapticRunEffect(m_haptic, m_constant.id, SDL_HAPTIC_INFINITY) == 0)
				m_constant.running = true;
			else
				Console::Error("SDL_RunHapticEffect() for constant failed: %s", SDL_GetError());
		}
	}

	// The caller must have checked that the effect's id is valid. Unlike ApplyConstant, the
	// parameters are uploaded on every call, and a failed update does not stop the effect from
	// being started.
	void SDLFFDevice::ApplyCondition(Effect& e, const ConditionParameters& params, const char* name)
	{
		SDLFFSetCondition(e.effect.condition, params);
		if (SDL_HapticUpdateEffect(m_haptic, e.id, &e.effect) < 0)
		{
			// A friction update failing is an error; spring and damper ones only warn.
			if (&e == &m_friction)
				Console::Error("SDL_UpdateHapticEffect() for %s failed: %s", name, SDL_GetError());
			else
				Console::Warning("SDL_UpdateHapticEffect() for %s failed: %s", name, SDL_GetError());
		}
		if (!e.running)
		{
			// The running flag is set only on success, so a failed start is tried again on the
			// next call.
			if (SDL_HapticRunEffect(m_haptic, e.id, SDL_HAPTIC_INFINITY) == 0)
				e.running = true;
			else if (&e == &m_friction)
				Console::Error("SDL_UpdateHapticEffect() for %s failed: %s", name, SDL_GetError());
			else
				Console::Error("SDL_RunHapticEffect() for %s failed: %s", name, SDL_GetError());
		}
	}

	void SDLFFDevice::ApplySpring(const ConditionParameters& params)
	{
		if (m_spring.id >= 0)
			ApplyCondition(m_spring, params, "spring");
	}

	void SDLFFDevice::ApplyDamper(const ConditionParameters& params)
	{
		if (m_damper.id >= 0)
			ApplyCondition(m_damper, params, "damper");
	}

	void SDLFFDevice::ApplyFriction(const ConditionParameters& params)
	{
		if (m_friction.id >= 0)
			ApplyCondition(m_friction, params, "friction");
	}

	void SDLFFDevice::ApplyAutoCentre(int value)
	{
		if (!m_autocentre_supported)
			return;
		// The value goes to SDL unchanged; SDL expects 0 to 100, where 0 turns auto-centre off.
		if (SDL_HapticSetAutocenter(m_haptic, value) != 0)
			Console::Warning("SDL_SetHapticAutocenter() failed: %s", SDL_GetError());
	}

	// Takes one of the EFFECT_ constants and ignores other values, as well as effects that are
	// missing or already stopped.
	void SDLFFDevice::StopEffect(int kind)
	{
		Effect* e = nullptr;
		switch (kind)
		{
			case EFFECT_CONSTANT:
				e = &m_constant;
				break;
			case EFFECT_SPRING:
				e = &m_spring;
				break;
			case EFFECT_DAMPER:
				e = &m_damper;
				break;
			case EFFECT_FRICTION:
				e = &m_friction;
				break;
			default:
				return;
		}
		if (e->id < 0 || !e->running)
			return;
		// The effect stays uploaded with its last parameters, so the next Apply call can start it
		// again without creating it anew.
		SDL_HapticStopEffect(m_haptic, e->id);
		e->running = false;
	}
} // namespace usb_pad

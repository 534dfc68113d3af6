// SDLInputSource: game controllers and joysticks through SDL2 (opening and closing, events, rumble,
// light bars, layouts); the key texts, glyphs and automatic mapping are in SDLInputSourceKeys.cpp.
#include "core/InputSources/SDLInputSource.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "core/EmuFolders.h"
#include "core/InputSources/InputSourceFactory.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>

namespace
{
	constexpr uint32_t SDL_SUBSYSTEMS = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC;
	constexpr const char* CONTROLLER_DB_NAME = "game_controller_db.txt";
	constexpr std::array<const char*, SDLInputSource::MAX_LED_PLAYERS> DEFAULT_PLAYER_LED_COLOURS = {
		"000080", "800000", "008000", "808000"};
	constexpr uint32_t RUMBLE_DURATION_MS = 65535;

	// Controller events handed over by the thread that owns SDL's video. Bounded, so that a source
	// that stops polling cannot make it grow without end.
	constexpr size_t MAX_HOST_EVENTS = 4096;
	std::mutex s_host_events_mutex;
	std::deque<SDL_Event> s_host_events;
	uint32_t s_sources_up = 0;
	bool s_host_events_overflow_reported = false;

	bool IsControllerEvent(uint32_t type)
	{
		switch (type)
		{
			case SDL_CONTROLLERDEVICEADDED:
			case SDL_CONTROLLERDEVICEREMOVED:
			case SDL_JOYDEVICEADDED:
			case SDL_JOYDEVICEREMOVED:
			case SDL_CONTROLLERAXISMOTION:
			case SDL_CONTROLLERBUTTONDOWN:
			case SDL_CONTROLLERBUTTONUP:
			case SDL_JOYAXISMOTION:
			case SDL_JOYBUTTONDOWN:
			case SDL_JOYBUTTONUP:
			case SDL_JOYHATMOTION:
				return true;
			default:
				return false;
		}
	}

	float NormalizeAxis(int16_t value)
	{
		return (value >= 0) ? static_cast<float>(value) / 32767.0f : static_cast<float>(value) / 32768.0f;
	}

	void SDLCALL SDLLogCallback(void* userdata, int category, SDL_LogPriority priority, const char* message)
	{
		if (priority < SDL_LOG_PRIORITY_INFO)
			Console::VerboseWriteLnFmt("SDL: {}", message);
		else
			Console::WriteLnFmt("SDL: {}", message);
	}

	bool IsNintendoType(SDLInputSource::GamepadType type)
	{
		return type == SDLInputSource::GamepadType::SwitchPro || type == SDLInputSource::GamepadType::JoyConLeft ||
			   type == SDLInputSource::GamepadType::JoyConRight || type == SDLInputSource::GamepadType::JoyConPair;
	}

	// A controller button of SDL2 as key data: the same numbers, but positional for the face buttons.
	uint32_t GamepadButtonData(uint32_t sdl_button, bool swap_face_buttons)
	{
		if (swap_face_buttons && sdl_button < 4)
			return sdl_button ^ 1u; // A <-> B, X <-> Y
		return sdl_button;
	}
} // namespace

// Defined with the key texts.
GenericInputBinding SDLGamepadButtonGeneric(uint32_t data);
std::pair<GenericInputBinding, GenericInputBinding> SDLGamepadAxisGeneric(uint32_t data);

std::unique_ptr<InputSource> InputSources::CreateSDLInputSource()
{
	return std::make_unique<SDLInputSource>();
}

SDLInputSource::SDLInputSource() = default;

SDLInputSource::~SDLInputSource()
{
	if (m_subsystems_up)
		Shutdown();
	else
		RestoreHints(); // set by a start that failed
}

// --- Settings and SDL's start -------------------------------------------------------------------

uint32_t SDLInputSource::ReadPlayerLEDColour(SettingsInterface& si, uint32_t player)
{
	if (player >= MAX_LED_PLAYERS)
		return 0;
	const auto parse = [](std::string_view text) -> std::optional<uint32_t> {
		return StringUtil::FromChars<uint32_t>(text, 16);
	};
	std::string stored;
	if (si.GetStringValue("SDLExtra", fmt::format("Player{}LED", player).c_str(), &stored))
	{
		if (const std::optional<uint32_t> colour = parse(stored))
			return colour.value();
	}
	return parse(DEFAULT_PLAYER_LED_COLOURS[player]).value_or(0);
}

void SDLInputSource::ClearPlayerLEDSettings(SettingsInterface& si)
{
	for (uint32_t player = 0; player < MAX_LED_PLAYERS; player++)
		si.DeleteValue("SDLExtra", fmt::format("Player{}LED", player).c_str());
}

void SDLInputSource::LoadSettings(SettingsInterface& si)
{
	for (uint32_t player = 0; player < MAX_LED_PLAYERS; player++)
	{
		const uint32_t colour = ReadPlayerLEDColour(si, player);
		if (colour == m_player_led_colours[player])
			continue;
		m_player_led_colours[player] = colour;
		if (Controller* const controller = FindControllerByPlayer(static_cast<int32_t>(player)))
			ApplyLEDColour(*controller);
	}

	m_sdl_hints = si.GetKeyValueList("SDLHints");
	const auto read_switch = [&si](const char* key, bool default_value) {
		bool value = default_value;
		return si.GetBoolValue("InputSources", key, &value) ? value : default_value;
	};
	m_enhanced_mode = read_switch("SDLControllerEnhancedMode", true);
	m_ps5_player_led = read_switch("SDLPS5PlayerLED", true);
	m_raw_input = read_switch("SDLRawInput", false);
}

void SDLInputSource::SetHints()
{
	const std::string user_db =
		EmuFolders::DataRoot.empty() ? std::string() : Path::Combine(EmuFolders::DataRoot, CONTROLLER_DB_NAME);
	if (!user_db.empty() && FileSystem::FileExists(user_db.c_str()))
	{
		Console::WriteLnFmt("SDLInputSource: Using Controller DB from user directory: '{}'", user_db);
		SetHint(SDL_HINT_GAMECONTROLLERCONFIG_FILE, user_db.c_str());
	}
	else
	{
		const std::string resource_db = EmuFolders::GetOverridableResourcePath(CONTROLLER_DB_NAME);
		if (!resource_db.empty() && FileSystem::FileExists(resource_db.c_str()))
		{
			Console::WriteLn("SDLInputSource: Using Controller DB from resources.");
			SetHint(SDL_HINT_GAMECONTROLLERCONFIG_FILE, resource_db.c_str());
		}
		else
		{
			Console::WriteLnColorFmt(Console::Color_Red, "SDLInputSource: Controller DB not found, it should be named '{}'",
				CONTROLLER_DB_NAME);
		}
	}

	// Raw input exists only on Windows; SDL ignores the hint elsewhere.
	SetHint("SDL_JOYSTICK_RAWINPUT", m_raw_input ? "1" : "0");
	// The enhanced reports of PS4 and PS5 pads are what carries their rumble in SDL2.
	SetHint("SDL_JOYSTICK_HIDAPI_PS4_RUMBLE", m_enhanced_mode ? "1" : "0");
	SetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", m_enhanced_mode ? "1" : "0");
	SetHint("SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED", m_ps5_player_led ? "1" : "0");
	SetHint("SDL_JOYSTICK_HIDAPI_WII", "1");
	SetHint("SDL_JOYSTICK_HIDAPI_PS3", "1");
	for (const auto& [key, value] : m_sdl_hints)
		SetHint(key.c_str(), value.c_str());
}

void SDLInputSource::SetHint(const char* name, const char* value)
{
	const bool recorded = std::any_of(m_previous_hints.begin(), m_previous_hints.end(),
		[name](const auto& hint) { return hint.first == name; });
	if (!recorded)
	{
		const char* const previous = SDL_GetHint(name);
		m_previous_hints.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
	}
	SDL_SetHint(name, value);
}

void SDLInputSource::RestoreHints()
{
	for (const auto& [name, previous] : m_previous_hints)
	{
		if (previous.has_value())
			SDL_SetHint(name.c_str(), previous->c_str());
		else
			SDL_ResetHint(name.c_str());
	}
	m_previous_hints.clear();
}

bool SDLInputSource::StartSubsystems()
{
	if (SDL_InitSubSystem(SDL_SUBSYSTEMS) != 0)
	{
		Console::Error("SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC) failed");
		return false;
	}

	SDL_LogGetOutputFunction(&m_previous_log_function, &m_previous_log_userdata);
	SDL_LogSetOutputFunction(&SDLLogCallback, nullptr);
	SDL_LogSetAllPriority(SDL_LOG_PRIORITY_INFO);
	m_subsystems_up = true;
	{
		std::unique_lock lock(s_host_events_mutex);
		s_sources_up++;
	}

	const int mappings = SDL_GameControllerNumMappings();
	if (mappings >= 0)
		Console::WriteLnFmt("SDLInputSource: {} gamepad mappings are loaded.", mappings);
	else
		Console::ErrorFmt("SDL_GameControllerNumMappings() failed {}", SDL_GetError());
	return true;
}

void SDLInputSource::StopSubsystems()
{
	if (!m_subsystems_up)
		return;
	SDL_QuitSubSystem(SDL_SUBSYSTEMS);
	SDL_LogSetOutputFunction(m_previous_log_function, m_previous_log_userdata);
	SDL_LogResetPriorities();
	m_subsystems_up = false;
	std::unique_lock lock(s_host_events_mutex);
	if (s_sources_up > 0 && --s_sources_up == 0)
		s_host_events.clear();
}

bool SDLInputSource::Initialize(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock)
{
	LoadSettings(si);
	settings_lock.unlock();
	SetHints();
	const bool started = StartSubsystems();
	settings_lock.lock();
	return started;
}

void SDLInputSource::ApplySettings(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock)
{
	const bool old_enhanced_mode = m_enhanced_mode;
	const bool old_ps5_player_led = m_ps5_player_led;
	const bool old_raw_input = m_raw_input;
	LoadSettings(si);
	// A new light-bar colour is already applied; a changed hint list waits for the next restart.
	if (m_enhanced_mode == old_enhanced_mode && m_ps5_player_led == old_ps5_player_led && m_raw_input == old_raw_input)
		return;

	settings_lock.unlock();
	CloseAllControllers();
	StopSubsystems();
	SetHints();
	StartSubsystems();
	settings_lock.lock();
}

bool SDLInputSource::RescanDevices()
{
	PumpEvents();
	return false;
}

void SDLInputSource::Shutdown()
{
	CloseAllControllers();
	StopSubsystems();
	RestoreHints();
}

bool SDLInputSource::IsInitialized() const
{
	return m_subsystems_up;
}

void SDLInputSource::Poll()
{
	PumpEvents();
}

void SDLInputSource::CloseAllControllers()
{
	while (!m_controllers.empty())
		CloseDevice(m_controllers.front().instance_id);
}

// --- Events -----------------------------------------------------------------------------------------

bool SDLInputSource::QueueHostEvent(const SDL_Event& event)
{
	if (!IsControllerEvent(event.type))
		return false;
	std::unique_lock lock(s_host_events_mutex);
	if (s_sources_up == 0)
		return false;
	if (s_host_events.size() >= MAX_HOST_EVENTS)
	{
		if (!s_host_events_overflow_reported)
		{
			s_host_events_overflow_reported = true;
			Console::Warning("SDLInputSource: Controller events are not being polled, dropping them.");
		}
		return true;
	}
	s_host_events.push_back(event);
	return true;
}

void SDLInputSource::PumpEvents()
{
	if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
	{
		// Another thread owns SDL's video and pumps its events: take the controller events it kept.
		std::deque<SDL_Event> events;
		{
			std::unique_lock lock(s_host_events_mutex);
			events.swap(s_host_events);
		}
		for (const SDL_Event& event : events)
			HandleEvent(event);
		return;
	}

	SDL_Event event;
	while (SDL_PollEvent(&event))
		HandleEvent(event);
}

SDLInputSource::Controller* SDLInputSource::FindControllerByInstance(SDL_JoystickID id)
{
	for (Controller& controller : m_controllers)
	{
		if (controller.instance_id == id)
			return &controller;
	}
	return nullptr;
}

SDLInputSource::Controller* SDLInputSource::FindControllerByPlayer(int32_t player_id)
{
	for (Controller& controller : m_controllers)
	{
		if (controller.player_id == player_id)
			return &controller;
	}
	return nullptr;
}

void SDLInputSource::HandleEvent(const SDL_Event& event)
{
	const auto dispatch = [](InputBindingKey key, float value, GenericInputBinding generic = GenericInputBinding::Unknown,
							  GenericInputBinding negative = GenericInputBinding::Unknown,
							  GenericInputBinding positive = GenericInputBinding::Unknown) {
		InputManager::DispatchInputEvent(key, value, generic, negative, positive);
	};

	switch (event.type)
	{
		case SDL_CONTROLLERDEVICEADDED:
			Console::WriteLn("SDLInputSource: Gamepad %d inserted", event.cdevice.which);
			OpenDevice(event.cdevice.which, true);
			break;

		case SDL_CONTROLLERDEVICEREMOVED:
			Console::WriteLn("SDLInputSource: Gamepad %d removed", event.cdevice.which);
			CloseDevice(event.cdevice.which);
			break;

		case SDL_JOYDEVICEADDED:
			// A gamepad is opened by its own event.
			if (SDL_IsGameController(event.jdevice.which))
				break;
			Console::WriteLn("SDLInputSource: Joystick %d inserted", event.jdevice.which);
			OpenDevice(event.jdevice.which, false);
			break;

		case SDL_JOYDEVICEREMOVED:
		{
			if (const Controller* const controller = FindControllerByInstance(event.jdevice.which);
				controller && controller->gamepad)
			{
				break;
			}
			Console::WriteLn("SDLInputSource: Joystick %d removed", event.jdevice.which);
			CloseDevice(event.jdevice.which);
			break;
		}

		case SDL_CONTROLLERAXISMOTION:
		{
			const Controller* const controller = FindControllerByInstance(event.caxis.which);
			if (!controller)
				break;
			const uint32_t axis = event.caxis.axis;
			const InputBindingKey key = AxisKey(InputSourceType::SDL, static_cast<uint32_t>(controller->player_id), axis);
			const float value = NormalizeAxis(event.caxis.value);
			if (axis < NUM_GAMEPAD_AXES)
			{
				const auto [negative, positive] = SDLGamepadAxisGeneric(axis);
				dispatch(key, value, GenericInputBinding::Unknown, negative, positive);
			}
			else
			{
				dispatch(key, value);
			}
			break;
		}

		case SDL_CONTROLLERBUTTONDOWN:
		case SDL_CONTROLLERBUTTONUP:
		{
			const Controller* const controller = FindControllerByInstance(event.cbutton.which);
			if (!controller)
				break;
			const uint32_t data = GamepadButtonData(event.cbutton.button, controller->swap_face_buttons);
			const InputBindingKey key = ButtonKey(InputSourceType::SDL, static_cast<uint32_t>(controller->player_id), data);
			dispatch(key, (event.type == SDL_CONTROLLERBUTTONDOWN) ? 1.0f : 0.0f, SDLGamepadButtonGeneric(data));
			break;
		}

		case SDL_JOYAXISMOTION:
		{
			const Controller* const controller = FindControllerByInstance(event.jaxis.which);
			if (!controller)
				break;
			const uint32_t axis = event.jaxis.axis;
			if (axis < controller->mapped_axes.size() && controller->mapped_axes[axis])
				break;
			dispatch(AxisKey(InputSourceType::SDL, static_cast<uint32_t>(controller->player_id), axis + FIRST_JOYSTICK_AXIS),
				NormalizeAxis(event.jaxis.value));
			break;
		}

		case SDL_JOYBUTTONDOWN:
		case SDL_JOYBUTTONUP:
		{
			const Controller* const controller = FindControllerByInstance(event.jbutton.which);
			if (!controller)
				break;
			const uint32_t button = event.jbutton.button;
			if (button < controller->mapped_buttons.size() && controller->mapped_buttons[button])
				break;
			dispatch(ButtonKey(InputSourceType::SDL, static_cast<uint32_t>(controller->player_id), button + FIRST_JOYSTICK_BUTTON),
				(event.type == SDL_JOYBUTTONDOWN) ? 1.0f : 0.0f);
			break;
		}

		case SDL_JOYHATMOTION:
		{
			if (Controller* const controller = FindControllerByInstance(event.jhat.which))
				HandleHatEvent(*controller, event.jhat.hat, event.jhat.value);
			break;
		}

		default:
			break;
	}
}

void SDLInputSource::HandleHatEvent(Controller& controller, uint32_t hat, uint8_t value)
{
	if (hat >= controller.hat_states.size())
		return;
	const uint8_t old_value = controller.hat_states[hat];
	controller.hat_states[hat] = value;
	const uint8_t changed = static_cast<uint8_t>(old_value ^ value);
	for (uint32_t bit = 0; bit < 4; bit++)
	{
		if (!(changed & (1u << bit)))
			continue;
		InputManager::DispatchInputEvent(HatKey(InputSourceType::SDL, static_cast<uint32_t>(controller.player_id), hat, bit, 4),
			(value & (1u << bit)) ? 1.0f : 0.0f);
	}
}

// --- Opening and closing ----------------------------------------------------------------------------

SDLInputSource::GamepadType SDLInputSource::ConvertControllerType(SDL_GameControllerType type)
{
	switch (type)
	{
		case SDL_CONTROLLER_TYPE_XBOX360: return GamepadType::Xbox360;
		case SDL_CONTROLLER_TYPE_XBOXONE: return GamepadType::XboxOne;
		case SDL_CONTROLLER_TYPE_PS3: return GamepadType::PS3;
		case SDL_CONTROLLER_TYPE_PS4: return GamepadType::PS4;
		case SDL_CONTROLLER_TYPE_PS5: return GamepadType::PS5;
		case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return GamepadType::SwitchPro;
		case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return GamepadType::JoyConLeft;
		case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return GamepadType::JoyConRight;
		case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return GamepadType::JoyConPair;
		default: return GamepadType::Standard; // generic, virtual and the other makers' pads
	}
}

SDLInputSource::ButtonLabel SDLInputSource::GetFaceButtonLabel(GamepadType type, uint32_t face_button)
{
	// South, east, west, north.
	static constexpr std::array<ButtonLabel, 4> XBOX = {1, 2, 3, 4};
	static constexpr std::array<ButtonLabel, 4> PLAYSTATION = {5, 6, 7, 8};
	static constexpr std::array<ButtonLabel, 4> NINTENDO = {2, 1, 4, 3};
	if (face_button >= 4)
		return 0;
	switch (type)
	{
		case GamepadType::Standard:
		case GamepadType::Xbox360:
		case GamepadType::XboxOne:
			return XBOX[face_button];
		case GamepadType::PS3:
		case GamepadType::PS4:
		case GamepadType::PS5:
			return PLAYSTATION[face_button];
		case GamepadType::SwitchPro:
		case GamepadType::JoyConPair:
			return NINTENDO[face_button];
		default:
			return 0;
	}
}

bool SDLInputSource::OpenDevice(int device_index, bool as_gamepad)
{
	SDL_GameController* gamepad = nullptr;
	SDL_Joystick* joystick = nullptr;
	int sdl_player_index = -1;
	if (as_gamepad)
	{
		gamepad = SDL_GameControllerOpen(device_index);
		joystick = gamepad ? SDL_GameControllerGetJoystick(gamepad) : nullptr;
		sdl_player_index = gamepad ? SDL_GameControllerGetPlayerIndex(gamepad) : -1;
	}
	else
	{
		joystick = SDL_JoystickOpen(device_index);
		sdl_player_index = joystick ? SDL_JoystickGetPlayerIndex(joystick) : -1;
	}
	if (!joystick)
	{
		if (gamepad)
			SDL_GameControllerClose(gamepad);
		Console::ErrorFmt("SDLInputSource: Failed to open controller {}", device_index);
		return false;
	}

	const SDL_JoystickID instance_id = SDL_JoystickInstanceID(joystick);
	if (FindControllerByInstance(instance_id))
	{
		Console::ErrorFmt("SDLInputSource: Controller {}, instance {}, player {} already connected, ignoring.", device_index,
			instance_id, sdl_player_index);
		if (gamepad)
			SDL_GameControllerClose(gamepad);
		else
			SDL_JoystickClose(joystick);
		return false;
	}

	int32_t player_id = sdl_player_index;
	if (player_id < 0 || FindControllerByPlayer(player_id))
	{
		int32_t free_id = 0;
		while (FindControllerByPlayer(free_id))
			free_id++;
		Console::WarningFmt("SDLInputSource: Controller {} (joystick {}) returned player ID {}, which is invalid or in use. "
							"Using ID {} instead.",
			device_index, instance_id, sdl_player_index, free_id);
		player_id = free_id;
	}

	const char* const sdl_name = gamepad ? SDL_GameControllerName(gamepad) : SDL_JoystickName(joystick);
	Controller controller;
	controller.name = sdl_name ? sdl_name : "Unknown Device";
	controller.gamepad = gamepad;
	controller.joystick = joystick;
	controller.instance_id = instance_id;
	controller.player_id = player_id;
	Console::WriteLnFmt("SDLInputSource: Opened {} {} (instance id {}, player id {}): {}", gamepad ? "gamepad" : "joystick",
		device_index, instance_id, player_id, controller.name);

	const int num_axes = std::max(SDL_JoystickNumAxes(joystick), 0);
	const int num_buttons = std::max(SDL_JoystickNumButtons(joystick), 0);
	if (!gamepad)
	{
		controller.hat_states.resize(static_cast<size_t>(std::max(SDL_JoystickNumHats(joystick), 0)), 0);
		Console::WriteLnFmt("SDLInputSource: Joystick {} has {} axes, {} buttons and {} hats", player_id, num_axes,
			num_buttons, controller.hat_states.size());
	}
	else
	{
		controller.type = ConvertControllerType(SDL_GameControllerGetType(gamepad));
		controller.swap_face_buttons =
			IsNintendoType(controller.type) && SDL_GetHintBoolean(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, SDL_TRUE);
		controller.pressure = controller.type == GamepadType::PS3 && num_axes == 16 && num_buttons == 11;

		controller.mapped_axes.assign(static_cast<size_t>(num_axes), false);
		controller.mapped_buttons.assign(static_cast<size_t>(num_buttons), false);
		const auto mark = [&controller](const SDL_GameControllerButtonBind& bind) {
			if (bind.bindType == SDL_CONTROLLER_BINDTYPE_AXIS && bind.value.axis >= 0 &&
				static_cast<size_t>(bind.value.axis) < controller.mapped_axes.size())
				controller.mapped_axes[static_cast<size_t>(bind.value.axis)] = true;
			else if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON && bind.value.button >= 0 &&
					 static_cast<size_t>(bind.value.button) < controller.mapped_buttons.size())
				controller.mapped_buttons[static_cast<size_t>(bind.value.button)] = true;
		};
		for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; axis++)
			mark(SDL_GameControllerGetBindForAxis(gamepad, static_cast<SDL_GameControllerAxis>(axis)));
		for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; button++)
			mark(SDL_GameControllerGetBindForButton(gamepad, static_cast<SDL_GameControllerButton>(button)));
		Console::WriteLnFmt("SDLInputSource: Gamepad {} has {} axes and {} buttons", player_id, num_axes, num_buttons);

		controller.gamepad_rumble = SDL_GameControllerHasRumble(gamepad) == SDL_TRUE;
		if (controller.gamepad_rumble)
			Console::WriteLnFmt("SDLInputSource: Rumble is supported on '{}' via gamepad", controller.name);
	}

	if (!controller.gamepad_rumble)
	{
		SDL_Haptic* const haptic = SDL_HapticOpenFromJoystick(joystick);
		if (haptic)
		{
			SDL_HapticEffect effect = {};
			effect.type = SDL_HAPTIC_LEFTRIGHT;
			effect.leftright.length = 1000;
			const int effect_id = SDL_HapticNewEffect(haptic, &effect);
			if (effect_id >= 0)
			{
				controller.haptic = haptic;
				controller.haptic_effect = effect_id;
			}
			else
			{
				Console::ErrorFmt("SDLInputSource: Failed to create haptic left/right effect: {}", SDL_GetError());
				if (SDL_HapticRumbleSupported(haptic) == SDL_TRUE && SDL_HapticRumbleInit(haptic) == 0)
				{
					controller.haptic = haptic;
				}
				else
				{
					Console::ErrorFmt("SDLInputSource: No haptic rumble supported: {}", SDL_GetError());
					SDL_HapticClose(haptic);
				}
			}
		}
		if (controller.haptic)
			Console::WriteLnFmt("SDLInputSource: Rumble is supported on '{}' via haptic", controller.name);
		else
			Console::WarningFmt("SDLInputSource: Rumble is not supported on '{}'", controller.name);
	}

	if (gamepad)
		ApplyLEDColour(controller);

	bool reload_bindings = false;
	{
		std::unique_lock lock(m_controllers_mutex);
		m_controllers.push_back(std::move(controller));
		if (gamepad)
		{
			const auto it = std::find(m_pending_migrations.begin(), m_pending_migrations.end(), player_id);
			if (it != m_pending_migrations.end())
			{
				m_pending_migrations.erase(it);
				reload_bindings = true;
			}
		}
	}
	if (reload_bindings)
		InputSources::RequestBindingReload(true);

	InputManager::ReportDeviceConnected(fmt::format("SDL-{}", player_id), m_controllers.back().name);
	return true;
}

bool SDLInputSource::CloseDevice(SDL_JoystickID instance_id)
{
	const auto it = std::find_if(m_controllers.begin(), m_controllers.end(),
		[instance_id](const Controller& controller) { return controller.instance_id == instance_id; });
	if (it == m_controllers.end())
		return false;

	std::unique_lock lock(m_controllers_mutex);
	InputBindingKey key{};
	key.source_type = InputSourceType::SDL;
	key.source_index = static_cast<uint32_t>(it->player_id) & 0xFFu;
	InputManager::ReportDeviceDisconnected(key, fmt::format("SDL-{}", it->player_id));
	if (it->haptic)
		SDL_HapticClose(it->haptic);
	if (it->gamepad)
		SDL_GameControllerClose(it->gamepad);
	else
		SDL_JoystickClose(it->joystick);
	m_controllers.erase(it);
	return true;
}

// --- Light bars, rumble, layout ---------------------------------------------------------------------

void SDLInputSource::ApplyLEDColour(Controller& controller)
{
	if (!controller.gamepad || controller.player_id < 0 || controller.player_id >= static_cast<int32_t>(MAX_LED_PLAYERS))
		return;
	if (SDL_GameControllerHasLED(controller.gamepad) != SDL_TRUE)
		return;
	const uint32_t colour = m_player_led_colours[static_cast<size_t>(controller.player_id)];
	SDL_GameControllerSetLED(controller.gamepad, static_cast<Uint8>(colour >> 16), static_cast<Uint8>(colour >> 8),
		static_cast<Uint8>(colour));
}

void SDLInputSource::SendRumble(Controller& controller)
{
	const uint16_t large = controller.motor_intensity[0];
	const uint16_t small = controller.motor_intensity[1];
	if (controller.gamepad_rumble)
	{
		SDL_GameControllerRumble(controller.gamepad, large, small, RUMBLE_DURATION_MS);
		return;
	}
	if (!controller.haptic)
		return;
	if (controller.haptic_effect < 0)
	{
		const float strength = static_cast<float>(std::max(large, small)) / 65535.0f;
		if (strength > 0.0f)
			SDL_HapticRumblePlay(controller.haptic, strength, RUMBLE_DURATION_MS);
		else
			SDL_HapticRumbleStop(controller.haptic);
		return;
	}
	if (large == 0 && small == 0)
	{
		SDL_HapticStopEffect(controller.haptic, controller.haptic_effect);
		return;
	}
	SDL_HapticEffect effect = {};
	effect.type = SDL_HAPTIC_LEFTRIGHT;
	effect.leftright.length = RUMBLE_DURATION_MS;
	effect.leftright.large_magnitude = large;
	effect.leftright.small_magnitude = small;
	SDL_HapticUpdateEffect(controller.haptic, controller.haptic_effect, &effect);
	SDL_HapticRunEffect(controller.haptic, controller.haptic_effect, SDL_HAPTIC_INFINITY);
}

namespace
{
	bool IsRumbleKey(InputBindingKey key)
	{
		return key.source_type == InputSourceType::SDL &&
			   (key.source_subtype == InputSubtype::Motor || key.source_subtype == InputSubtype::Haptic);
	}

	uint16_t ToMotorIntensity(float intensity)
	{
		return static_cast<uint16_t>(std::clamp(intensity, 0.0f, 1.0f) * 65535.0f);
	}
} // namespace

void SDLInputSource::SetMotorState(InputBindingKey key, float intensity)
{
	if (!IsRumbleKey(key))
		return;
	Controller* const controller = FindControllerByPlayer(static_cast<int32_t>(key.source_index));
	if (!controller)
		return;
	const uint32_t motor = (key.source_subtype == InputSubtype::Haptic) ? 0 : key.data;
	if (motor >= controller->motor_intensity.size())
		return;
	controller->motor_intensity[motor] = ToMotorIntensity(intensity);
	SendRumble(*controller);
}

void SDLInputSource::SetMotorPairState(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
	float small_intensity)
{
	if (large_key.source_type == InputSourceType::SDL && small_key.source_type == InputSourceType::SDL &&
		large_key.source_subtype == InputSubtype::Motor && small_key.source_subtype == InputSubtype::Motor &&
		large_key.source_index == small_key.source_index)
	{
		Controller* const controller = FindControllerByPlayer(static_cast<int32_t>(large_key.source_index));
		if (!controller)
			return;
		if (large_key.data < controller->motor_intensity.size())
			controller->motor_intensity[large_key.data] = ToMotorIntensity(large_intensity);
		if (small_key.data < controller->motor_intensity.size())
			controller->motor_intensity[small_key.data] = ToMotorIntensity(small_intensity);
		SendRumble(*controller);
		return;
	}
	SetMotorState(large_key, large_intensity);
	SetMotorState(small_key, small_intensity);
}

std::vector<std::pair<std::string, std::string>> SDLInputSource::EnumerateDevices()
{
	std::vector<std::pair<std::string, std::string>> devices;
	for (const Controller& controller : m_controllers)
		devices.emplace_back(fmt::format("SDL-{}", controller.player_id), controller.name);
	return devices;
}

std::vector<InputBindingKey> SDLInputSource::EnumerateMotors()
{
	std::vector<InputBindingKey> motors;
	for (const Controller& controller : m_controllers)
	{
		const uint32_t index = static_cast<uint32_t>(controller.player_id);
		if (controller.gamepad_rumble || controller.haptic_effect >= 0)
		{
			motors.push_back(MotorKey(InputSourceType::SDL, index, 0));
			motors.push_back(MotorKey(InputSourceType::SDL, index, 1));
		}
		else if (controller.haptic)
		{
			InputBindingKey key = MotorKey(InputSourceType::SDL, index, 0);
			key.source_subtype = InputSubtype::Haptic;
			motors.push_back(key);
		}
	}
	return motors;
}

InputLayout SDLInputSource::GetDeviceLayout(uint32_t device_index)
{
	const Controller* const controller = FindControllerByPlayer(static_cast<int32_t>(device_index));
	if (!controller || !controller->gamepad)
		return InputLayout::Unknown;
	switch (GetFaceButtonLabel(controller->type, 1))
	{
		case 2: return InputLayout::Xbox; // B
		case 6: return InputLayout::Playstation; // Circle
		case 1: return InputLayout::Nintendo; // A
		default: return InputLayout::Unknown;
	}
}

SDL_Joystick* SDLInputSource::GetJoystickForDevice(std::string_view device)
{
	const std::optional<int32_t> number = ParseDeviceNumber(device, "SDL-");
	if (!number.has_value())
		return nullptr;
	const Controller* const controller = FindControllerByPlayer(number.value());
	return controller ? controller->joystick : nullptr;
}

// Host input for the ImGui layer (pointer, keyboard, controller buttons and axes) and the five
// software cursors.
//
// The processing functions run on the CPU thread; what they cause in ImGui is queued through the
// adapter and happens on the GS thread at the next frame start, in posting order. The answers they
// give are the want flags of the last frame start. The controllers' navigation states belong to the
// CPU thread; the cursor slots to the GS thread, except their positions and has-image flags, which
// other threads read and write as whole words.

#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiManagerInternal.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/HostHooks.h"

#include "common/Console.h"
#include "common/RGBA8Image.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace ImGuiManagerInternal
{
	std::atomic<bool> s_swap_north_west{false};
	std::unordered_map<uint32_t, ControllerNavState> s_controller_nav;
	std::mutex s_host_key_mutex;
	std::unordered_map<uint32_t, ImGuiCompatKey> s_host_key_map;
	std::array<SoftwareCursor, NUM_SOFTWARE_CURSORS> s_cursors;
	std::atomic<ImGuiManager::SoftwareCursorTextureHook> s_texture_hook{nullptr};
} // namespace ImGuiManagerInternal

namespace
{
	constexpr ImGuiID HOOK_OWNER = 0x43555253u; // marks this file's context hooks

	constexpr float STICK_PRESS = 0.5f;
	constexpr float STICK_RELEASE = 0.2f;

	// The ImGui key of each generic controller input (None: not taken).
	constexpr ImGuiCompatKey CONTROLLER_KEYS[] = {
		ImGuiCompatKey::None, // unknown
		ImGuiCompatKey::GamepadDpadUp,
		ImGuiCompatKey::GamepadDpadRight,
		ImGuiCompatKey::GamepadDpadLeft,
		ImGuiCompatKey::GamepadDpadDown,
		ImGuiCompatKey::GamepadDpadUp, // left stick up
		ImGuiCompatKey::GamepadDpadRight,
		ImGuiCompatKey::GamepadDpadDown,
		ImGuiCompatKey::GamepadDpadLeft,
		ImGuiCompatKey::GamepadL3,
		ImGuiCompatKey::GamepadDpadUp, // right stick up
		ImGuiCompatKey::GamepadDpadRight,
		ImGuiCompatKey::GamepadDpadDown,
		ImGuiCompatKey::GamepadDpadLeft,
		ImGuiCompatKey::GamepadR3,
		ImGuiCompatKey::GamepadFaceUp, // Triangle
		ImGuiCompatKey::GamepadFaceRight, // Circle
		ImGuiCompatKey::GamepadFaceDown, // Cross
		ImGuiCompatKey::GamepadFaceLeft, // Square
		ImGuiCompatKey::GamepadBack,
		ImGuiCompatKey::GamepadStart,
		ImGuiCompatKey::None, // system button
		ImGuiCompatKey::GamepadL1,
		ImGuiCompatKey::GamepadL2,
		ImGuiCompatKey::GamepadR1,
		ImGuiCompatKey::GamepadR2,
	};
	// The motors that follow R2 are outputs.
	static_assert(std::size(CONTROLLER_KEYS) == static_cast<size_t>(GenericInputBinding::SmallMotor));

	using ImGuiManagerInternal::NUM_SOFTWARE_CURSORS;
	using ImGuiManagerInternal::SoftwareCursor;
	using ImGuiManagerInternal::StickNavState;
	using ImGuiManagerInternal::ControllerNavState;
	using ImGuiManagerInternal::s_swap_north_west;
	using ImGuiManagerInternal::s_controller_nav;
	using ImGuiManagerInternal::s_host_key_mutex;
	using ImGuiManagerInternal::s_host_key_map;
	using ImGuiManagerInternal::s_cursors;
	using ImGuiManagerInternal::s_texture_hook;

	std::atomic<bool> s_has_context{false};
	std::atomic<bool> s_wants_keyboard{false};
	std::atomic<bool> s_wants_mouse{false};
	// Whether the last frame wanted typed text (GS thread).
	bool s_wants_text_input = false;

	uint32_t KeyData(ImGuiManager::InputBindingKey key)
	{
		return static_cast<uint32_t>(key >> 32);
	}

	ImGuiCompatKey ModifierOf(ImGuiCompatKey key)
	{
		switch (key)
		{
			case ImGuiCompatKey::LeftCtrl:
			case ImGuiCompatKey::RightCtrl:
				return ImGuiCompatKey::ModCtrl;
			case ImGuiCompatKey::LeftShift:
			case ImGuiCompatKey::RightShift:
				return ImGuiCompatKey::ModShift;
			case ImGuiCompatKey::LeftAlt:
			case ImGuiCompatKey::RightAlt:
				return ImGuiCompatKey::ModAlt;
			case ImGuiCompatKey::LeftSuper:
			case ImGuiCompatKey::RightSuper:
				return ImGuiCompatKey::ModSuper;
			default:
				return ImGuiCompatKey::None;
		}
	}

	bool IsGSOpen()
	{
		return s_has_context.load(std::memory_order_acquire) && s_texture_hook.load(std::memory_order_acquire);
	}

	void DestroyCursorTexture(SoftwareCursor& cursor, uint32_t index)
	{
		if (!cursor.texture)
			return;
		if (const ImGuiManager::SoftwareCursorTextureHook hook = s_texture_hook.load(std::memory_order_acquire))
			hook(index, 0, 0, nullptr);
		cursor.texture = nullptr;
	}

	void UpdateSoftwareCursor(uint32_t index, std::string image_path, float scale, uint32_t colour)
	{
		SoftwareCursor& cursor = s_cursors[index];
		cursor.colour = colour | IM_COL32_A_MASK;
		if (cursor.image_path == image_path && cursor.scale == scale)
			return;

		// A host with pointer capture would be told here when slot 0 gains or loses its image; this
		// program captures no pointer.
		cursor.image_path = std::move(image_path);
		cursor.scale = scale;
		cursor.has_image.store(!cursor.image_path.empty(), std::memory_order_release);
		if (IsGSOpen())
			ImGuiManager::RefreshSoftwareCursorTexture(index);
	}

	// The drawn centre and half size of a cursor slot: slot 0 at the host pointer.
	void GetSoftwareCursorRect(uint32_t index, float* centre_x, float* centre_y, float* half_width, float* half_height)
	{
		const SoftwareCursor& cursor = s_cursors[index < NUM_SOFTWARE_CURSORS ? index : 0];
		if (index == 0)
		{
			const ImVec2 pos = ImGui::GetCurrentContext() ? ImGui::GetIO().MousePos : ImVec2(-FLT_MAX, -FLT_MAX);
			*centre_x = pos.x;
			*centre_y = pos.y;
		}
		else
		{
			*centre_x = cursor.x.load(std::memory_order_relaxed);
			*centre_y = cursor.y.load(std::memory_order_relaxed);
		}
		*half_width = cursor.half_width;
		*half_height = cursor.half_height;
	}

	void DrawSoftwareCursors()
	{
		ImDrawList* const dl = ImGui::GetForegroundDrawList();
		const ImGuiIO& io = ImGui::GetIO();
		for (uint32_t index = 0; index < NUM_SOFTWARE_CURSORS; index++)
		{
			const SoftwareCursor& cursor = s_cursors[index];
			if (!cursor.texture)
				continue;
			float x, y, half_w, half_h;
			GetSoftwareCursorRect(index, &x, &y, &half_w, &half_h);
			// Slot 0 follows the host pointer, which is nowhere while it is outside the window.
			if (index == 0 && !ImGui::IsMousePosValid(&io.MousePos))
				continue;
			dl->AddImage(cursor.texture, ImVec2(x - half_w, y - half_h), ImVec2(x + half_w, y + half_h), ImVec2(0.0f, 0.0f),
				ImVec2(1.0f, 1.0f), cursor.colour);
		}
	}

	// Context hooks: the cursors go on top of everything just before the frame is rendered; the want
	// flags are copied after ImGui decided them; the cursor textures go with the context.
	void OnRenderPre(ImGuiContext*, ImGuiContextHook*)
	{
		DrawSoftwareCursors();
	}

	void OnNewFramePost(ImGuiContext*, ImGuiContextHook*)
	{
		const ImGuiIO& io = ImGui::GetIO();
		s_wants_keyboard.store(io.WantCaptureKeyboard, std::memory_order_relaxed);
		s_wants_mouse.store(io.WantCaptureMouse, std::memory_order_relaxed);
		// The host hears when typed text starts and stops being wanted (an on-screen keyboard).
		if (io.WantTextInput != s_wants_text_input)
		{
			s_wants_text_input = io.WantTextInput;
			if (s_wants_text_input)
				Host::BeginTextInput();
			else
				Host::EndTextInput();
		}
	}

	void OnShutdown(ImGuiContext*, ImGuiContextHook*)
	{
		s_has_context.store(false, std::memory_order_release);
		s_wants_keyboard.store(false, std::memory_order_relaxed);
		s_wants_mouse.store(false, std::memory_order_relaxed);
		// A context that goes while text is wanted takes no more text.
		if (std::exchange(s_wants_text_input, false))
			Host::EndTextInput();
		for (uint32_t index = 0; index < NUM_SOFTWARE_CURSORS; index++)
			DestroyCursorTexture(s_cursors[index], index);
	}

	// True when the context got the hooks now (it is new).
	bool InstallHooks(ImGuiContext* context)
	{
		for (const ImGuiContextHook& hook : context->Hooks)
		{
			if (hook.Owner == HOOK_OWNER)
				return false;
		}
		const std::pair<ImGuiContextHookType, ImGuiContextHookCallback> hooks[] = {
			{ImGuiContextHookType_RenderPre, &OnRenderPre},
			{ImGuiContextHookType_NewFramePost, &OnNewFramePost},
			{ImGuiContextHookType_Shutdown, &OnShutdown},
		};
		for (const auto& [type, callback] : hooks)
		{
			ImGuiContextHook hook;
			hook.Type = type;
			hook.Owner = HOOK_OWNER;
			hook.Callback = callback;
			ImGui::AddContextHook(context, &hook);
		}
		return true;
	}

	void SendNavigation(GenericInputBinding binding, InputLayout layout, bool active, uint32_t controller)
	{
		ImGuiManager::ProcessGenericInputEvent(binding, layout, active ? 1.0f : 0.0f, controller);
	}
} // namespace

bool ImGuiManager::ProcessPointerButtonEvent(InputBindingKey key, float value)
{
	const uint32_t button = KeyData(key);
	if (!s_has_context.load(std::memory_order_acquire) || button > 4)
		return false;
	ImGuiCompat::AddMouseButtonEvent(static_cast<int>(button), value != 0.0f);
	return s_wants_mouse.load(std::memory_order_relaxed);
}

bool ImGuiManager::ProcessPointerAxisEvent(InputBindingKey key, float value)
{
	const uint32_t axis = KeyData(key);
	if (!s_has_context.load(std::memory_order_acquire) || axis <= 1 || value == 0.0f)
		return false;
	if (axis == 2)
		ImGuiCompat::AddMouseWheelEvent(value, 0.0f);
	else
		ImGuiCompat::AddMouseWheelEvent(0.0f, value);
	return s_wants_mouse.load(std::memory_order_relaxed);
}

bool ImGuiManager::ProcessHostKeyEvent(InputBindingKey key, float value)
{
	if (!s_has_context.load(std::memory_order_acquire))
		return false;
	ImGuiCompatKey imkey;
	{
		std::unique_lock lock(s_host_key_mutex);
		const auto it = s_host_key_map.find(KeyData(key));
		if (it == s_host_key_map.end())
			return false;
		imkey = it->second;
	}
	const bool down = (value != 0.0f);
	ImGuiCompat::AddKeyEvent(imkey, down);
	if (const ImGuiCompatKey modifier = ModifierOf(imkey); modifier != ImGuiCompatKey::None)
		ImGuiCompat::AddKeyEvent(modifier, down);
	return s_wants_keyboard.load(std::memory_order_relaxed);
}

bool ImGuiManager::ProcessGenericInputEvent(GenericInputBinding binding, InputLayout layout, float value,
	uint32_t controller)
{
	const size_t index = static_cast<size_t>(binding);
	if (!s_has_context.load(std::memory_order_acquire) || index >= std::size(CONTROLLER_KEYS) ||
		CONTROLLER_KEYS[index] == ImGuiCompatKey::None)
	{
		return false;
	}

	// Diagonals on the D-pad: while one axis is held, presses on the other do not navigate.
	ControllerNavState& state = s_controller_nav[controller];
	const bool press = (value > 0.0f);
	switch (binding)
	{
		case GenericInputBinding::Left:
		case GenericInputBinding::Right:
			state.dpad_horizontal_held = press;
			if (press && state.dpad_vertical_held)
				return false;
			break;
		case GenericInputBinding::Up:
		case GenericInputBinding::Down:
			state.dpad_vertical_held = press;
			if (press && state.dpad_horizontal_held)
				return false;
			break;
		default:
			break;
	}

	ImGuiCompatKey key = CONTROLLER_KEYS[index];
	if (s_swap_north_west.load(std::memory_order_relaxed))
	{
		if (key == ImGuiCompatKey::GamepadFaceUp)
			key = ImGuiCompatKey::GamepadFaceLeft;
		else if (key == ImGuiCompatKey::GamepadFaceLeft)
			key = ImGuiCompatKey::GamepadFaceUp;
	}
	// The controller that sent the input picks the full-screen UI's button glyphs; the layout changes
	// on the GS thread in order with the key.
	ImGuiCompat::AddTask(
		[layout]() { ImGuiFullscreen::SetGamepadLayout(layout); });
	ImGuiCompat::AddKeyAnalogEvent(key, press, value);
	return s_wants_keyboard.load(std::memory_order_relaxed);
}

void ImGuiManager::ProcessGamepadNavigationInput(GenericInputBinding negative, GenericInputBinding positive,
	InputLayout layout, float value, uint32_t controller)
{
	const bool has_positive = (positive != GenericInputBinding::Unknown);

	StickNavState* stick = nullptr;
	bool y_axis = false;
	switch (negative)
	{
		case GenericInputBinding::LUp:
			stick = &s_controller_nav[controller].left_stick;
			y_axis = true;
			break;
		case GenericInputBinding::LLeft:
			stick = &s_controller_nav[controller].left_stick;
			break;
		case GenericInputBinding::RUp:
			stick = &s_controller_nav[controller].right_stick;
			y_axis = true;
			break;
		case GenericInputBinding::RLeft:
			stick = &s_controller_nav[controller].right_stick;
			break;
		default:
			break;
	}

	if (stick)
	{
		float& last = y_axis ? stick->last_y : stick->last_x;
		const float other = y_axis ? stick->last_x : stick->last_y;
		last = value;
		// Only the stick's dominant axis navigates.
		const float v = (std::fabs(value) < std::fabs(other)) ? 0.0f : value;

		bool& neg_active = y_axis ? stick->y_negative : stick->x_negative;
		const bool neg_now = neg_active ? (v < -STICK_RELEASE) : (v < -STICK_PRESS);
		if (neg_now != neg_active)
		{
			neg_active = neg_now;
			SendNavigation(negative, layout, neg_now, controller);
		}
		if (has_positive)
		{
			bool& pos_active = y_axis ? stick->y_positive : stick->x_positive;
			const bool pos_now = pos_active ? (v > STICK_RELEASE) : (v > STICK_PRESS);
			if (pos_now != pos_active)
			{
				pos_active = pos_now;
				SendNavigation(positive, layout, pos_now, controller);
			}
		}
		return;
	}

	if (negative != GenericInputBinding::Unknown)
		SendNavigation(negative, layout, value < -STICK_PRESS, controller);
	if (has_positive)
		SendNavigation(positive, layout, value > STICK_PRESS, controller);
}

void ImGuiManager::AddTextInput(std::string text)
{
	ImGuiCompat::AddInputCharactersUTF8(text);
}

void ImGuiManager::UpdateHostKeyMap(bool (*parse)(std::string_view name, uint32_t* code))
{
	std::unique_lock lock(s_host_key_mutex);
	s_host_key_map.clear();
	if (!parse)
		return;
	for (const ImGuiCompat::HostKeyName& row : ImGuiCompat::GetHostKeyNames())
	{
		uint32_t code = 0;
		if (parse(row.name, &code) || (row.alternative_name && parse(row.alternative_name, &code)))
			s_host_key_map[code] = row.key;
	}
}

void ImGuiManager::SetSwapGamepadNorthWest(bool swap)
{
	s_swap_north_west.store(swap, std::memory_order_relaxed);
}

bool ImGuiManager::IsGamepadNorthWestSwapped()
{
	return s_swap_north_west.load(std::memory_order_relaxed);
}

void ImGuiManager::SetSoftwareCursor(uint32_t index, std::string image_path, float scale, uint32_t colour)
{
	if (index >= NUM_SOFTWARE_CURSORS)
		return;
	ImGuiCompat::AddTask([index, image_path = std::move(image_path), scale, colour]() mutable {
		UpdateSoftwareCursor(index, std::move(image_path), scale, colour);
	});
}

void ImGuiManager::ClearSoftwareCursor(uint32_t index)
{
	SetSoftwareCursor(index, std::string(), 0.0f, 0);
}

bool ImGuiManager::HasSoftwareCursor(uint32_t index)
{
	return index < NUM_SOFTWARE_CURSORS && s_cursors[index].has_image.load(std::memory_order_acquire);
}

void ImGuiManager::SetSoftwareCursorPosition(uint32_t index, float x, float y)
{
	if (index >= NUM_SOFTWARE_CURSORS)
		return;
	s_cursors[index].x.store(x, std::memory_order_relaxed);
	s_cursors[index].y.store(y, std::memory_order_relaxed);
}

void ImGuiManager::RefreshSoftwareCursorTexture(uint32_t index)
{
	if (index >= NUM_SOFTWARE_CURSORS)
		return;
	SoftwareCursor& cursor = s_cursors[index];
	if (cursor.image_path.empty())
	{
		DestroyCursorTexture(cursor, index);
		return;
	}

	RGBA8Image image;
	if (!image.LoadFromFile(cursor.image_path))
	{
		Console::Error("Failed to load software cursor %u image '%s'", index, cursor.image_path.c_str());
		return;
	}

	const SoftwareCursorTextureHook hook = s_texture_hook.load(std::memory_order_acquire);
	void* const texture = hook ? hook(index, static_cast<int>(image.GetWidth()), static_cast<int>(image.GetHeight()),
									 image.GetPixels().data()) :
								 nullptr;
	// The device replaced (or lost) the slot's previous texture either way.
	cursor.texture = texture;
	if (!texture)
	{
		Console::Error("Failed to upload %ux%u software cursor %u image '%s'", image.GetWidth(), image.GetHeight(), index,
			cursor.image_path.c_str());
		return;
	}

	const float scale = GetGlobalScale() * cursor.scale;
	cursor.half_width = std::ceil(scale * static_cast<float>(image.GetWidth())) / 2.0f;
	cursor.half_height = std::ceil(scale * static_cast<float>(image.GetHeight())) / 2.0f;
}

void ImGuiManager::SetSoftwareCursorTextureHook(SoftwareCursorTextureHook hook)
{
	s_texture_hook.store(hook, std::memory_order_release);
}

void ImGuiManager::Internal::ApplyInput()
{
	ImGuiContext* const context = ImGui::GetCurrentContext();
	if (!context)
		return;
	if (InstallHooks(context))
	{
		s_has_context.store(true, std::memory_order_release);
		// The cursor textures of the previous context went with it.
		for (uint32_t index = 0; index < NUM_SOFTWARE_CURSORS; index++)
		{
			if (!s_cursors[index].image_path.empty() && s_texture_hook.load(std::memory_order_acquire))
				RefreshSoftwareCursorTexture(index);
		}
	}
	ImGuiCompat::ApplyQueuedInput();
}

// The light gun's host side for tests: a pointer, the rectangle of the window the picture is shown
// in (translated as the GS does), the window size, and a record of the overlay cursor calls. The
// disc serial comes through the VM hooks.
#pragma once

#include "core/USB/UsbGunCon2.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

struct UsbGunCon2TestHost
{
	static inline float pointer_x = 0.0f;
	static inline float pointer_y = 0.0f;
	// The picture's rectangle in the window: left, top, right, bottom.
	static inline float picture[4] = {0.0f, 0.0f, 640.0f, 480.0f};
	static inline float window_width = 640.0f;
	static inline float window_height = 480.0f;
	static inline std::string serial;
	// "set <index> <path> <scale> <colour>", "move <index> <x> <y>", "clear <index>".
	static inline std::vector<std::string> cursor_calls;

	static void Install()
	{
		pointer_x = 0.0f;
		pointer_y = 0.0f;
		picture[0] = 0.0f;
		picture[1] = 0.0f;
		picture[2] = 640.0f;
		picture[3] = 480.0f;
		window_width = 640.0f;
		window_height = 480.0f;
		serial.clear();
		cursor_calls.clear();

		usb_lightgun::HostHooks hooks;
		hooks.get_pointer_position = [](uint32_t index) { return std::pair<float, float>(pointer_x, pointer_y); };
		hooks.translate_window_to_display = [](float x, float y, float* dx, float* dy) {
			const float w = picture[2] - picture[0];
			const float h = picture[3] - picture[1];
			const float rx = x - picture[0];
			const float ry = y - picture[1];
			if (rx < 0.0f || ry < 0.0f || rx > w || ry > h)
			{
				*dx = -1.0f;
				*dy = -1.0f;
				return;
			}
			*dx = rx / w;
			*dy = ry / h;
		};
		hooks.get_window_width = [] { return window_width; };
		hooks.get_window_height = [] { return window_height; };
		hooks.set_software_cursor = [](uint32_t index, std::string path, float scale, uint32_t colour) {
			cursor_calls.push_back(fmt::format("set {} {} {} {:06X}", index, path, scale, colour));
		};
		hooks.set_software_cursor_position = [](uint32_t index, float x, float y) {
			cursor_calls.push_back(fmt::format("move {} {} {}", index, x, y));
		};
		hooks.clear_software_cursor = [](uint32_t index) { cursor_calls.push_back(fmt::format("clear {}", index)); };
		usb_lightgun::SetHostHooks(hooks);

		VMHooks::Table vm;
		vm.get_disc_serial = [] { return serial; };
		VMHooks::Install(vm);
	}

	static void Remove()
	{
		usb_lightgun::SetHostHooks({}); // as before the VM manager installs its own
		VMHooks::Clear();
	}

	// Puts the pointer at (fx, fy) of the picture (0-1 each).
	static void AimAt(float fx, float fy)
	{
		pointer_x = picture[0] + fx * (picture[2] - picture[0]);
		pointer_y = picture[1] + fy * (picture[3] - picture[1]);
	}
};

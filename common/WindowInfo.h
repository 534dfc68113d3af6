// WindowInfo: the render window that a GPU device presents into, as the program hands it over.
#pragma once

#include <cstdint>

struct WindowInfo
{
	enum class Type : uint32_t
	{
		Surfaceless = 0,
		// display_connection is the X11 Display*, window_handle the X11 Window (an XID).
		X11 = 1,
	};

	Type type = Type::Surfaceless;
	void* display_connection = nullptr;
	void* window_handle = nullptr;
	void* surface_handle = nullptr;
	uint32_t surface_width = 0;
	uint32_t surface_height = 0;
	float surface_scale = 1.0f;
	float surface_refresh_rate = 0.0f;
};

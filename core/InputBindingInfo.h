// InputBindingInfo: one bindable input of a controller or USB device type, as the types describe
// their inputs (static tables) and the UI shows them.
#pragma once

#include <cstdint>

struct InputBindingInfo
{
	enum class Type : uint8_t
	{
		Unknown,
		Button,
		Axis,
		HalfAxis,
		Motor,
		Pointer,
		Device,
	};

	const char* name; // UTF-8
	const char* display_name;
	const char* icon_name; // glyph, may be null
	Type bind_type;
	uint16_t bind_index;
};

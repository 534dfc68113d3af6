// What the controller models share in building their static controller records.
#pragma once

#include "core/InputBindingInfo.h"
#include "core/SIO/Pad.h"
#include "core/SettingInfo.h"

#include <span>

namespace PadModelInfo
{
	// A model's record: type, names, icon glyph, bindings, settings and motors. The settings list
	// goes into the record's settings field where the record has one.
	template <typename Info = Pad::ControllerInfo>
	constexpr Info Make(Pad::ControllerType type, const char* name, const char* displayName,
		const char* iconName, std::span<const InputBindingInfo> bindings, std::span<const SettingInfo> settings,
		Pad::VibrationCapabilities vibration)
	{
		Info info{};
		info.type = type;
		info.name = name;
		info.display_name = displayName;
		info.icon_name = iconName;
		info.bindings = bindings;
		if constexpr (requires { info.settings = settings; })
			info.settings = settings;
		info.vibration_caps = vibration;
		return info;
	}

	// The float settings' display: a percentage.
	inline constexpr const char* PERCENT_FORMAT = "%.0f%%";
	inline constexpr float PERCENT_MULTIPLIER = 100.0f;
} // namespace PadModelInfo

// SettingInfo: the description of one setting of a controller or USB device model, from which
// generic code draws a control, writes the default and copies the value between stores without
// knowing the model. Defaults and limits are held as text and parsed when asked for.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class SettingsInterface;

struct SettingInfo
{
	enum class Type : int32_t
	{
		Boolean = 0,
		Integer = 1,
		IntegerList = 2,
		Float = 3,
		String = 4,
		StringList = 5,
		Path = 6,
	};

	// Run-time choices of a string list: (stored value, display text) pairs.
	using GetChoicesCallback = std::vector<std::pair<std::string, std::string>> (*)();

	Type kind;
	const char* key;
	const char* label;
	const char* help_text;
	const char* default_text; // may be null
	const char* min_text; // may be null
	const char* max_text; // may be null
	const char* step_text; // may be null
	const char* display_format; // printf format for showing the value, may be null
	const char* const* choices; // null-terminated, may be null
	GetChoicesCallback choices_provider; // may be null
	float display_multiplier;

	// The default text; empty when there is none.
	const char* GetStringDefault() const;
	// Unset or unparsable texts give false, 0, the 32-bit limits, 0.0, the smallest positive normal
	// float, the largest float and 0.1 respectively.
	bool GetBoolDefault() const;
	int32_t GetIntDefault() const;
	int32_t GetIntMin() const;
	int32_t GetIntMax() const;
	float GetFloatDefault() const;
	float GetFloatMin() const;
	float GetFloatMax() const;
	float GetFloatStep() const;

	// Copies the setting's value from src to dest by its type; a key the source lacks is deleted
	// from the destination.
	void CopyValue(SettingsInterface* dest_si, const SettingsInterface& src_si, const char* section,
		const char* key) const;
};

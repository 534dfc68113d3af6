/*
 * Turns a setting's default and limit texts into typed values and copies a stored value between
 * two settings stores. The numeric getters parse their text anew on each call and fall back to a
 * constant when the parser gives nothing, so a caller cannot tell a fallback from the same value
 * written out. No getter checks the default against the limits.
 */
#include "core/SettingInfo.h"

#include "common/SettingsInterface.h"
#include "common/StringUtil.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
	// An optional "-" and decimal digits up to the first other character; no sign, blank or digit
	// in front, or a value outside 32 bits, is unparsable.
	std::optional<int32_t> ParseInt(const char* text)
	{
		if (!text)
			return std::nullopt;
		return StringUtil::FromChars<int32_t>(text);
	}

	// A decimal number in fixed or exponent notation at the start of the text; infinities, NaNs and
	// numbers beyond the float range are unparsable.
	std::optional<float> ParseFloat(const char* text)
	{
		if (!text)
			return std::nullopt;

		const std::optional<float> value = StringUtil::FromChars<float>(text);
		// An infinity or NaN that parsed would defeat later range comparisons, so it takes the
		// same fallback as missing text.
		if (!value.has_value() || !std::isfinite(value.value()))
			return std::nullopt;

		return value;
	}
} // namespace

const char* SettingInfo::GetStringDefault() const
{
	return default_text ? default_text : "";
}

bool SettingInfo::GetBoolDefault() const
{
	if (!default_text)
		return false;
	return StringUtil::ParseBool(default_text).value_or(false);
}

int32_t SettingInfo::GetIntDefault() const
{
	return ParseInt(default_text).value_or(0);
}

int32_t SettingInfo::GetIntMin() const
{
	return ParseInt(min_text).value_or(std::numeric_limits<int32_t>::min());
}

int32_t SettingInfo::GetIntMax() const
{
	return ParseInt(max_text).value_or(std::numeric_limits<int32_t>::max());
}

float SettingInfo::GetFloatDefault() const
{
	return ParseFloat(default_text).value_or(0.0f);
}

float SettingInfo::GetFloatMin() const
{
	return ParseFloat(min_text).value_or(std::numeric_limits<float>::min());
}

float SettingInfo::GetFloatMax() const
{
	return ParseFloat(max_text).value_or(std::numeric_limits<float>::max());
}

float SettingInfo::GetFloatStep() const
{
	// Only missing or unparsable text gives 0.1; a step text of 0 parses and is returned as 0.
	return ParseFloat(step_text).value_or(0.1f);
}

// The key parameter hides the member of the same name, so the entry copied is the one the caller
// names, under the same section and key in both stores.
void SettingInfo::CopyValue(SettingsInterface* dest_si, const SettingsInterface& src_si, const char* section,
	const char* key) const
{
	switch (kind)
	{
		case Type::Boolean:
		{
			// Holds nothing until the getter succeeds, and is read only then.
			bool value;
			if (src_si.GetBoolValue(section, key, &value))
				dest_si->SetBoolValue(section, key, value);
			else
				dest_si->DeleteValue(section, key);
		}
		break;

		case Type::Integer:
		case Type::IntegerList:
		{
			int32_t value;
			if (src_si.GetIntValue(section, key, &value))
				dest_si->SetIntValue(section, key, value);
			else
				dest_si->DeleteValue(section, key);
		}
		break;

		case Type::Float:
		{
			float value;
			if (src_si.GetFloatValue(section, key, &value))
				dest_si->SetFloatValue(section, key, value);
			else
				dest_si->DeleteValue(section, key);
		}
		break;

		case Type::String:
		case Type::StringList:
		case Type::Path:
		{
			std::string value;
			if (src_si.GetStringValue(section, key, &value))
				dest_si->SetStringValue(section, key, value.c_str());
			else
				dest_si->DeleteValue(section, key);
		}
		break;

		// A kind outside the enumeration leaves the destination untouched, without deleting the
		// key.
		default:
			break;
	}
}

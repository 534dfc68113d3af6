#include "common/SettingsWrapper.h"

#include "common/Console.h"
#include "common/SettingsInterface.h"
#include "common/SmallString.h"

#include <algorithm>
#include <cstring>

namespace
{
	int32_t CountEnumNames(const char* const* enum_names)
	{
		int32_t count = 0;
		if (enum_names)
		{
			while (enum_names[count])
				count++;
		}
		return count;
	}

	// The default index must name an entry: an index outside the list would read past its end.
	int32_t ClampEnumDefault(int32_t default_value, int32_t count)
	{
		return std::clamp(default_value, 0, std::max(count - 1, 0));
	}
} // namespace

SettingsWrapper::SettingsWrapper(SettingsInterface& si)
	: m_si(si)
{
}

// --- Load --------------------------------------------------------------------------------------

SettingsLoadWrapper::SettingsLoadWrapper(SettingsInterface& si)
	: SettingsWrapper(si)
{
}

bool SettingsLoadWrapper::IsLoading() const
{
	return true;
}

bool SettingsLoadWrapper::IsSaving() const
{
	return false;
}

void SettingsLoadWrapper::EntrySmallString(const char* section, const char* var, SmallStringBase& value,
	std::string_view default_value)
{
	if (m_si.GetStringValue(section, var, &value))
		return;

	// The default may be a view of the value's own text: nothing to do when it is the whole text,
	// and a part of it is copied out before the buffer is rewritten.
	const char* own_begin = value.c_str();
	const char* own_end = own_begin + value.length();
	const char* def = default_value.data();
	if (def && def >= own_begin && def <= own_end)
	{
		if (def == own_begin && default_value.size() == value.length())
			return;

		const std::string copy(default_value);
		value.assign(copy);
		return;
	}

	value.assign(default_value);
}

void SettingsLoadWrapper::EntryString(const char* section, const char* var, std::string& value,
	const std::string& default_value)
{
	if (m_si.GetStringValue(section, var, &value))
		return;

	if (&default_value != &value)
		value = default_value;
}

void SettingsLoadWrapper::EntryFloat(const char* section, const char* var, float& value, float default_value)
{
	float read;
	value = m_si.GetFloatValue(section, var, &read) ? read : default_value;
}

void SettingsLoadWrapper::EntryBool(const char* section, const char* var, bool& value, bool default_value)
{
	bool read;
	value = m_si.GetBoolValue(section, var, &read) ? read : default_value;
}

void SettingsLoadWrapper::EntryUInt(const char* section, const char* var, uint32_t& value, uint32_t default_value)
{
	uint32_t read;
	value = m_si.GetUIntValue(section, var, &read) ? read : default_value;
}

void SettingsLoadWrapper::EntryInt(const char* section, const char* var, int32_t& value, int32_t default_value)
{
	int32_t read;
	value = m_si.GetIntValue(section, var, &read) ? read : default_value;
}

bool SettingsLoadWrapper::EntryBitBool(const char* section, const char* var, bool value, bool default_value)
{
	bool read;
	return m_si.GetBoolValue(section, var, &read) ? read : default_value;
}

int32_t SettingsLoadWrapper::EntryBitfield(const char* section, const char* var, int32_t value, int32_t default_value)
{
	int32_t read;
	return m_si.GetIntValue(section, var, &read) ? read : default_value;
}

void SettingsLoadWrapper::EnumEntry(const char* section, const char* var, int32_t& value,
	const char* const* enum_names, int32_t default_value)
{
	const int32_t count = CountEnumNames(enum_names);
	if (count == 0)
	{
		value = default_value;
		return;
	}

	const int32_t default_index = ClampEnumDefault(default_value, count);

	std::string text;
	if (!m_si.GetStringValue(section, var, &text))
		text = enum_names[default_index];

	for (int32_t i = 0; i < count; i++)
	{
		if (text == enum_names[i])
		{
			value = i;
			return;
		}
	}

	Console::Warning("(LoadSettings) Warning: Unrecognized value '%s' on key '%s'\n\tUsing the default setting of '%s'.",
		text.c_str(), var, enum_names[default_index]);
	value = default_index;
}

// --- Save --------------------------------------------------------------------------------------

SettingsSaveWrapper::SettingsSaveWrapper(SettingsInterface& si)
	: SettingsWrapper(si)
{
}

bool SettingsSaveWrapper::IsLoading() const
{
	return false;
}

bool SettingsSaveWrapper::IsSaving() const
{
	return true;
}

void SettingsSaveWrapper::EntrySmallString(const char* section, const char* var, SmallStringBase& value,
	std::string_view default_value)
{
	m_si.SetStringValue(section, var, value.c_str());
}

void SettingsSaveWrapper::EntryString(const char* section, const char* var, std::string& value,
	const std::string& default_value)
{
	m_si.SetStringValue(section, var, value.c_str());
}

void SettingsSaveWrapper::EntryFloat(const char* section, const char* var, float& value, float default_value)
{
	m_si.SetFloatValue(section, var, value);
}

void SettingsSaveWrapper::EntryBool(const char* section, const char* var, bool& value, bool default_value)
{
	m_si.SetBoolValue(section, var, value);
}

void SettingsSaveWrapper::EntryUInt(const char* section, const char* var, uint32_t& value, uint32_t default_value)
{
	m_si.SetUIntValue(section, var, value);
}

void SettingsSaveWrapper::EntryInt(const char* section, const char* var, int32_t& value, int32_t default_value)
{
	m_si.SetIntValue(section, var, value);
}

bool SettingsSaveWrapper::EntryBitBool(const char* section, const char* var, bool value, bool default_value)
{
	m_si.SetBoolValue(section, var, value);
	return value;
}

int32_t SettingsSaveWrapper::EntryBitfield(const char* section, const char* var, int32_t value, int32_t default_value)
{
	m_si.SetIntValue(section, var, value);
	return value;
}

void SettingsSaveWrapper::EnumEntry(const char* section, const char* var, int32_t& value,
	const char* const* enum_names, int32_t default_value)
{
	const int32_t count = CountEnumNames(enum_names);
	if (count == 0)
		return;

	const int32_t index = (value >= 0 && value < count) ? value : ClampEnumDefault(default_value, count);
	m_si.SetStringValue(section, var, enum_names[index]);
}

// --- Clear -------------------------------------------------------------------------------------

SettingsClearWrapper::SettingsClearWrapper(SettingsInterface& si)
	: SettingsWrapper(si)
{
}

bool SettingsClearWrapper::IsLoading() const
{
	return false;
}

bool SettingsClearWrapper::IsSaving() const
{
	return true;
}

void SettingsClearWrapper::EntrySmallString(const char* section, const char* var, SmallStringBase& value,
	std::string_view default_value)
{
	m_si.DeleteValue(section, var);
}

void SettingsClearWrapper::EntryString(const char* section, const char* var, std::string& value,
	const std::string& default_value)
{
	m_si.DeleteValue(section, var);
}

void SettingsClearWrapper::EntryFloat(const char* section, const char* var, float& value, float default_value)
{
	m_si.DeleteValue(section, var);
}

void SettingsClearWrapper::EntryBool(const char* section, const char* var, bool& value, bool default_value)
{
	m_si.DeleteValue(section, var);
}

void SettingsClearWrapper::EntryUInt(const char* section, const char* var, uint32_t& value, uint32_t default_value)
{
	m_si.DeleteValue(section, var);
}

void SettingsClearWrapper::EntryInt(const char* section, const char* var, int32_t& value, int32_t default_value)
{
	m_si.DeleteValue(section, var);
}

bool SettingsClearWrapper::EntryBitBool(const char* section, const char* var, bool value, bool default_value)
{
	m_si.DeleteValue(section, var);
	return value;
}

int32_t SettingsClearWrapper::EntryBitfield(const char* section, const char* var, int32_t value, int32_t default_value)
{
	m_si.DeleteValue(section, var);
	return value;
}

void SettingsClearWrapper::EnumEntry(const char* section, const char* var, int32_t& value,
	const char* const* enum_names, int32_t default_value)
{
	m_si.DeleteValue(section, var);
}

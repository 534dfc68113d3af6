#include "common/MemorySettingsInterface.h"

#include "common/Error.h"
#include "common/SmallString.h"
#include "common/StringUtil.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

MemorySettingsInterface::MemorySettingsInterface() = default;

MemorySettingsInterface::~MemorySettingsInterface() = default;

bool MemorySettingsInterface::Save(Error* error)
{
	Error::SetString(error, "Memory settings cannot be saved.");
	return false;
}

void MemorySettingsInterface::Clear()
{
	m_sections.clear();
}

bool MemorySettingsInterface::IsEmpty()
{
	return m_sections.empty();
}

const MemorySettingsInterface::ValueList* MemorySettingsInterface::FindValues(const char* section, const char* key) const
{
	const auto sit = m_sections.find(std::string_view(section));
	if (sit == m_sections.end())
		return nullptr;

	const auto kit = sit->second.find(std::string_view(key));
	if (kit == sit->second.end() || kit->second.empty())
		return nullptr;

	return &kit->second;
}

const std::string* MemorySettingsInterface::FindFirstValue(const char* section, const char* key) const
{
	const ValueList* values = FindValues(section, key);
	return values ? &values->front() : nullptr;
}

MemorySettingsInterface::KeyMap& MemorySettingsInterface::GetOrCreateSection(const char* section)
{
	auto sit = m_sections.find(std::string_view(section));
	if (sit == m_sections.end())
		sit = m_sections.emplace(section, KeyMap()).first;
	return sit->second;
}

bool MemorySettingsInterface::GetIntValue(const char* section, const char* key, int32_t* value) const
{
	const std::string* str = FindFirstValue(section, key);
	if (!str)
		return false;

	const std::optional<int32_t> parsed = StringUtil::FromChars<int32_t>(*str);
	if (!parsed.has_value())
		return false;

	*value = parsed.value();
	return true;
}

bool MemorySettingsInterface::GetUIntValue(const char* section, const char* key, uint32_t* value) const
{
	const std::string* str = FindFirstValue(section, key);
	if (!str)
		return false;

	const std::optional<uint32_t> parsed = StringUtil::FromChars<uint32_t>(*str);
	if (!parsed.has_value())
		return false;

	*value = parsed.value();
	return true;
}

bool MemorySettingsInterface::GetFloatValue(const char* section, const char* key, float* value) const
{
	const std::string* str = FindFirstValue(section, key);
	if (!str)
		return false;

	const std::optional<float> parsed = StringUtil::FromChars<float>(*str);
	if (!parsed.has_value())
		return false;

	*value = parsed.value();
	return true;
}

bool MemorySettingsInterface::GetDoubleValue(const char* section, const char* key, double* value) const
{
	const std::string* str = FindFirstValue(section, key);
	if (!str)
		return false;

	const std::optional<double> parsed = StringUtil::FromChars<double>(*str);
	if (!parsed.has_value())
		return false;

	*value = parsed.value();
	return true;
}

bool MemorySettingsInterface::GetBoolValue(const char* section, const char* key, bool* value) const
{
	const std::string* str = FindFirstValue(section, key);
	if (!str)
		return false;

	const std::optional<bool> parsed = StringUtil::ParseBool(*str);
	if (!parsed.has_value())
		return false;

	*value = parsed.value();
	return true;
}

bool MemorySettingsInterface::GetStringValue(const char* section, const char* key, SmallStringBase* value) const
{
	const std::string* str = FindFirstValue(section, key);
	if (!str)
		return false;

	value->assign(*str);
	return true;
}

bool MemorySettingsInterface::GetStringValue(const char* section, const char* key, std::string* value) const
{
	const std::string* str = FindFirstValue(section, key);
	if (!str)
		return false;

	value->assign(*str);
	return true;
}

void MemorySettingsInterface::SetIntValue(const char* section, const char* key, int32_t value)
{
	SetValue(section, key, fmt::format("{}", value));
}

void MemorySettingsInterface::SetUIntValue(const char* section, const char* key, uint32_t value)
{
	SetValue(section, key, fmt::format("{}", value));
}

static std::string FormatFixedSixDecimals(double value)
{
	// printf's "%f": fixed notation, six digits after the point. The C library's number format is
	// never changed from "C" in this program, so the point is always ".".
	char buf[512];
	const int len = std::snprintf(buf, sizeof(buf), "%f", value);
	if (len < 0)
		return std::string();
	if (static_cast<size_t>(len) < sizeof(buf))
		return std::string(buf, static_cast<size_t>(len));

	// Very large magnitudes need more than the stack buffer (up to 309 digits plus decimals).
	std::string ret(static_cast<size_t>(len), '\0');
	std::snprintf(ret.data(), ret.size() + 1, "%f", value);
	return ret;
}

void MemorySettingsInterface::SetFloatValue(const char* section, const char* key, float value)
{
	SetValue(section, key, FormatFixedSixDecimals(static_cast<double>(value)));
}

void MemorySettingsInterface::SetDoubleValue(const char* section, const char* key, double value)
{
	SetValue(section, key, FormatFixedSixDecimals(value));
}

void MemorySettingsInterface::SetBoolValue(const char* section, const char* key, bool value)
{
	SetValue(section, key, std::string(value ? "1" : "0"));
}

void MemorySettingsInterface::SetStringValue(const char* section, const char* key, const char* value)
{
	SetValue(section, key, std::string(value));
}

void MemorySettingsInterface::SetValue(const char* section, const char* key, std::string value)
{
	KeyMap& keys = GetOrCreateSection(section);
	ValueList& values = keys[key];
	if (values.empty())
	{
		values.push_back(std::move(value));
	}
	else
	{
		values.front() = std::move(value);
		values.resize(1);
	}
}

std::vector<std::string> MemorySettingsInterface::GetStringList(const char* section, const char* key) const
{
	const ValueList* values = FindValues(section, key);
	return values ? *values : std::vector<std::string>();
}

void MemorySettingsInterface::SetStringList(const char* section, const char* key, const std::vector<std::string>& items)
{
	KeyMap& keys = GetOrCreateSection(section);
	if (items.empty())
	{
		const auto kit = keys.find(std::string_view(key));
		if (kit != keys.end())
			keys.erase(kit);
		return;
	}

	keys[key] = items;
}

bool MemorySettingsInterface::RemoveFromStringList(const char* section, const char* key, const char* item)
{
	KeyMap& keys = GetOrCreateSection(section);
	const auto kit = keys.find(std::string_view(key));
	if (kit == keys.end())
		return false;

	ValueList& values = kit->second;
	const std::string_view item_view(item);
	const size_t old_size = values.size();
	values.erase(std::remove_if(values.begin(), values.end(), [item_view](const std::string& v) { return v == item_view; }),
		values.end());
	const bool removed = (values.size() != old_size);
	if (values.empty())
		keys.erase(kit);

	return removed;
}

bool MemorySettingsInterface::AddToStringList(const char* section, const char* key, const char* item)
{
	KeyMap& keys = GetOrCreateSection(section);
	ValueList& values = keys[key];
	const std::string_view item_view(item);
	if (std::find(values.begin(), values.end(), item_view) != values.end())
		return false;

	values.emplace_back(item_view);
	return true;
}

SettingsInterface::KeyValueList MemorySettingsInterface::GetKeyValueList(const char* section) const
{
	KeyValueList ret;
	const auto sit = m_sections.find(std::string_view(section));
	if (sit == m_sections.end())
		return ret;

	for (const auto& [key, values] : sit->second)
	{
		for (const std::string& value : values)
			ret.emplace_back(key, value);
	}

	return ret;
}

void MemorySettingsInterface::SetKeyValueList(const char* section, const KeyValueList& items)
{
	KeyMap& keys = GetOrCreateSection(section);
	keys.clear();
	for (const auto& [key, value] : items)
		keys[key].push_back(value);
}

bool MemorySettingsInterface::ContainsValue(const char* section, const char* key) const
{
	return FindValues(section, key) != nullptr;
}

void MemorySettingsInterface::DeleteValue(const char* section, const char* key)
{
	const auto sit = m_sections.find(std::string_view(section));
	if (sit == m_sections.end())
		return;

	const auto kit = sit->second.find(std::string_view(key));
	if (kit != sit->second.end())
		sit->second.erase(kit);
}

void MemorySettingsInterface::ClearSection(const char* section)
{
	RemoveSection(section);
}

void MemorySettingsInterface::RemoveSection(const char* section)
{
	const auto sit = m_sections.find(std::string_view(section));
	if (sit != m_sections.end())
		m_sections.erase(sit);
}

void MemorySettingsInterface::RemoveEmptySections()
{
	std::erase_if(m_sections, [](const auto& entry) { return entry.second.empty(); });
}

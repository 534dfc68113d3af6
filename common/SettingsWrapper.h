// SettingsWrapper: the one visitor through which a configuration group describes its keys.
// A group's LoadSave function names every key once, with its member and default, and the visitor
// decides what happens: SettingsLoadWrapper reads the keys into the members, SettingsSaveWrapper
// writes the members into the store and SettingsClearWrapper deletes the keys from the store.
// The store is not owned and must outlive the visitor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class SettingsInterface;
class SmallStringBase;

class SettingsWrapper
{
public:
	explicit SettingsWrapper(SettingsInterface& si);

	SettingsWrapper(const SettingsWrapper&) = delete;
	SettingsWrapper& operator=(const SettingsWrapper&) = delete;

	virtual bool IsLoading() const = 0;
	virtual bool IsSaving() const = 0;

	virtual void EntrySmallString(const char* section, const char* var, SmallStringBase& value,
		std::string_view default_value = std::string_view()) = 0;
	virtual void EntryString(const char* section, const char* var, std::string& value,
		const std::string& default_value = std::string()) = 0;
	virtual void EntryFloat(const char* section, const char* var, float& value, float default_value = 0.0f) = 0;
	virtual void EntryBool(const char* section, const char* var, bool& value, bool default_value = false) = 0;
	virtual void EntryUInt(const char* section, const char* var, uint32_t& value, uint32_t default_value = 0) = 0;
	virtual void EntryInt(const char* section, const char* var, int32_t& value, int32_t default_value = 0) = 0;

	// For members that cannot be bound by reference (bit fields, narrower integers): the caller
	// passes the current value and assigns the result back.
	virtual bool EntryBitBool(const char* section, const char* var, bool value, bool default_value = false) = 0;
	virtual int32_t EntryBitfield(const char* section, const char* var, int32_t value, int32_t default_value = 0) = 0;

	// Stores an enumeration by the name at its index; enum_names ends with a null entry.
	virtual void EnumEntry(const char* section, const char* var, int32_t& value, const char* const* enum_names,
		int32_t default_value) = 0;

	// Typed forms of the plain entries, picked by the member's type.
	void Entry(const char* section, const char* var, std::string& value, const std::string& default_value)
	{
		EntryString(section, var, value, default_value);
	}
	void Entry(const char* section, const char* var, float& value, float default_value)
	{
		EntryFloat(section, var, value, default_value);
	}
	void Entry(const char* section, const char* var, bool& value, bool default_value)
	{
		EntryBool(section, var, value, default_value);
	}
	void Entry(const char* section, const char* var, uint32_t& value, uint32_t default_value)
	{
		EntryUInt(section, var, value, default_value);
	}
	void Entry(const char* section, const char* var, int32_t& value, int32_t default_value)
	{
		EntryInt(section, var, value, default_value);
	}

protected:
	~SettingsWrapper() = default;

	SettingsInterface& m_si;
};

class SettingsLoadWrapper final : public SettingsWrapper
{
public:
	explicit SettingsLoadWrapper(SettingsInterface& si);

	bool IsLoading() const override;
	bool IsSaving() const override;

	void EntrySmallString(const char* section, const char* var, SmallStringBase& value,
		std::string_view default_value = std::string_view()) override;
	void EntryString(const char* section, const char* var, std::string& value,
		const std::string& default_value = std::string()) override;
	void EntryFloat(const char* section, const char* var, float& value, float default_value = 0.0f) override;
	void EntryBool(const char* section, const char* var, bool& value, bool default_value = false) override;
	void EntryUInt(const char* section, const char* var, uint32_t& value, uint32_t default_value = 0) override;
	void EntryInt(const char* section, const char* var, int32_t& value, int32_t default_value = 0) override;
	bool EntryBitBool(const char* section, const char* var, bool value, bool default_value = false) override;
	int32_t EntryBitfield(const char* section, const char* var, int32_t value, int32_t default_value = 0) override;
	void EnumEntry(const char* section, const char* var, int32_t& value, const char* const* enum_names,
		int32_t default_value) override;
};

class SettingsSaveWrapper final : public SettingsWrapper
{
public:
	explicit SettingsSaveWrapper(SettingsInterface& si);

	bool IsLoading() const override;
	bool IsSaving() const override;

	void EntrySmallString(const char* section, const char* var, SmallStringBase& value,
		std::string_view default_value = std::string_view()) override;
	void EntryString(const char* section, const char* var, std::string& value,
		const std::string& default_value = std::string()) override;
	void EntryFloat(const char* section, const char* var, float& value, float default_value = 0.0f) override;
	void EntryBool(const char* section, const char* var, bool& value, bool default_value = false) override;
	void EntryUInt(const char* section, const char* var, uint32_t& value, uint32_t default_value = 0) override;
	void EntryInt(const char* section, const char* var, int32_t& value, int32_t default_value = 0) override;
	bool EntryBitBool(const char* section, const char* var, bool value, bool default_value = false) override;
	int32_t EntryBitfield(const char* section, const char* var, int32_t value, int32_t default_value = 0) override;
	void EnumEntry(const char* section, const char* var, int32_t& value, const char* const* enum_names,
		int32_t default_value) override;
};

// Deletes every key it is shown; the values handed to it are never touched.
class SettingsClearWrapper final : public SettingsWrapper
{
public:
	explicit SettingsClearWrapper(SettingsInterface& si);

	bool IsLoading() const override;
	bool IsSaving() const override;

	void EntrySmallString(const char* section, const char* var, SmallStringBase& value,
		std::string_view default_value = std::string_view()) override;
	void EntryString(const char* section, const char* var, std::string& value,
		const std::string& default_value = std::string()) override;
	void EntryFloat(const char* section, const char* var, float& value, float default_value = 0.0f) override;
	void EntryBool(const char* section, const char* var, bool& value, bool default_value = false) override;
	void EntryUInt(const char* section, const char* var, uint32_t& value, uint32_t default_value = 0) override;
	void EntryInt(const char* section, const char* var, int32_t& value, int32_t default_value = 0) override;
	bool EntryBitBool(const char* section, const char* var, bool value, bool default_value = false) override;
	int32_t EntryBitfield(const char* section, const char* var, int32_t value, int32_t default_value = 0) override;
	void EnumEntry(const char* section, const char* var, int32_t& value, const char* const* enum_names,
		int32_t default_value) override;
};

// Helpers for LoadSave functions: the key is always the member's own name. Open the section with
// SettingsWrapSection, then name each member once.
#define SettingsWrapSection(section) const char* CURRENT_SETTINGS_SECTION = section
#define SettingsWrapEntry(var) wrap.Entry(CURRENT_SETTINGS_SECTION, #var, var, var)
#define SettingsWrapEntryEx(var, name) wrap.Entry(CURRENT_SETTINGS_SECTION, name, var, var)
#define SettingsWrapBitBool(var) var = wrap.EntryBitBool(CURRENT_SETTINGS_SECTION, #var, var, var)
#define SettingsWrapBitBoolEx(var, name) var = wrap.EntryBitBool(CURRENT_SETTINGS_SECTION, name, var, var)
// An integer member of any width: widened to 32 bits signed, narrowed back on assignment.
#define SettingsWrapBitfield(var) \
	var = static_cast<decltype(var)>(wrap.EntryBitfield(CURRENT_SETTINGS_SECTION, #var, static_cast<int32_t>(var), \
		static_cast<int32_t>(var)))
#define SettingsWrapBitfieldEx(var, name) \
	var = static_cast<decltype(var)>(wrap.EntryBitfield(CURRENT_SETTINGS_SECTION, name, static_cast<int32_t>(var), \
		static_cast<int32_t>(var)))
#define SettingsWrapIntEnumEx(var, name, names) \
	do \
	{ \
		int32_t tmp_enum_value_ = static_cast<int32_t>(var); \
		wrap.EnumEntry(CURRENT_SETTINGS_SECTION, name, tmp_enum_value_, names, static_cast<int32_t>(var)); \
		var = static_cast<decltype(var)>(tmp_enum_value_); \
	} while (0)
#define SettingsWrapIntEnum(var, names) SettingsWrapIntEnumEx(var, #var, names)

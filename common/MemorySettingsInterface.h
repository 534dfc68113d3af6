// MemorySettingsInterface: a settings store kept only in memory; it cannot be saved.
// Section and key names compare byte for byte. Setters store integers in decimal, floats as
// "%f" (six decimals) and booleans as "1"/"0". A section without keys still counts as content.
#pragma once

#include "common/SettingsInterface.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class MemorySettingsInterface final : public SettingsInterface
{
public:
	MemorySettingsInterface();
	~MemorySettingsInterface() override;

	bool Save(Error* error = nullptr) override;
	void Clear() override;
	bool IsEmpty() override;

	bool GetIntValue(const char* section, const char* key, int32_t* value) const override;
	bool GetUIntValue(const char* section, const char* key, uint32_t* value) const override;
	bool GetFloatValue(const char* section, const char* key, float* value) const override;
	bool GetDoubleValue(const char* section, const char* key, double* value) const override;
	bool GetBoolValue(const char* section, const char* key, bool* value) const override;
	bool GetStringValue(const char* section, const char* key, SmallStringBase* value) const override;
	bool GetStringValue(const char* section, const char* key, std::string* value) const override;

	void SetIntValue(const char* section, const char* key, int32_t value) override;
	void SetUIntValue(const char* section, const char* key, uint32_t value) override;
	void SetFloatValue(const char* section, const char* key, float value) override;
	void SetDoubleValue(const char* section, const char* key, double value) override;
	void SetBoolValue(const char* section, const char* key, bool value) override;
	void SetStringValue(const char* section, const char* key, const char* value) override;

	std::vector<std::string> GetStringList(const char* section, const char* key) const override;
	void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) override;
	bool RemoveFromStringList(const char* section, const char* key, const char* item) override;
	bool AddToStringList(const char* section, const char* key, const char* item) override;

	KeyValueList GetKeyValueList(const char* section) const override;
	void SetKeyValueList(const char* section, const KeyValueList& items) override;

	bool ContainsValue(const char* section, const char* key) const override;
	void DeleteValue(const char* section, const char* key) override;
	void ClearSection(const char* section) override;
	void RemoveSection(const char* section) override;
	void RemoveEmptySections() override;

	// The common path of all setters: the key ends with exactly this one value.
	void SetValue(const char* section, const char* key, std::string value);

private:
	struct StringHash
	{
		using is_transparent = void;
		size_t operator()(std::string_view str) const { return std::hash<std::string_view>()(str); }
	};

	// The values of one key, in the order they were added. A key is never kept without values.
	using ValueList = std::vector<std::string>;
	using KeyMap = std::unordered_map<std::string, ValueList, StringHash, std::equal_to<>>;
	using SectionMap = std::unordered_map<std::string, KeyMap, StringHash, std::equal_to<>>;

	const std::string* FindFirstValue(const char* section, const char* key) const;
	const ValueList* FindValues(const char* section, const char* key) const;
	KeyMap& GetOrCreateSection(const char* section);

	SectionMap m_sections;
};

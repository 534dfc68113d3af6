// INISettingsInterface: a settings store backed by an INI file. Section and key names compare
// without regard to ASCII case; a string list is the same key repeated, one line per value.
// Setters write integers in decimal, booleans as "true"/"false" and floats as the shortest text
// that reads back to the same value. Loads and saves of all INI stores run one at a time; a save
// writes a temporary file in the same folder and renames it over the settings file.
#pragma once

#include "common/SettingsInterface.h"

#include <memory>
#include <string>

class INISettingsInterface final : public SettingsInterface
{
public:
	// Binds to the path; nothing is read until Load(). An empty path can be neither loaded nor saved.
	explicit INISettingsInterface(std::string path);
	// Writes back unsaved changes (without reporting the result) when the store is modified.
	~INISettingsInterface() override;

	INISettingsInterface(const INISettingsInterface&) = delete;
	INISettingsInterface& operator=(const INISettingsInterface&) = delete;

	const std::string& GetFileName() const { return m_path; }

	// Saves make the file readable and writable by its owner alone (mode 0600), from the temporary
	// file on, whatever mode the replaced file had. For stores that hold secrets; other stores keep
	// the replaced file's mode (0644 for a new file).
	void SetOwnerOnly(bool owner_only) { m_owner_only = owner_only; }

	// Parses the file into the document, adding to what it already holds. Only a regular file is
	// read; anything else fails without waiting on it.
	bool Load(Error* error = nullptr);

	bool Save(Error* error = nullptr) override;
	// Empties the document; does not mark the store modified.
	void Clear() override;
	// True when no section holds a key (sections without keys do not count).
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
	// Removes every value equal to the item without regard to ASCII case; a section left without
	// keys is removed too.
	bool RemoveFromStringList(const char* section, const char* key, const char* item) override;
	// Compares the item byte for byte with the present values.
	bool AddToStringList(const char* section, const char* key, const char* item) override;

	// Pairs in file (load) order. Does not mark the store modified when set.
	KeyValueList GetKeyValueList(const char* section) const override;
	void SetKeyValueList(const char* section, const KeyValueList& items) override;

	bool ContainsValue(const char* section, const char* key) const override;
	void DeleteValue(const char* section, const char* key) override;
	// Leaves an empty section header.
	void ClearSection(const char* section) override;
	void RemoveSection(const char* section) override;
	void RemoveEmptySections() override;

private:
	struct Document;

	// Replaces every value of the key with this one, keeping the position of its first value.
	void SetValue(const char* section, const char* key, const char* value);

	std::string m_path;
	std::unique_ptr<Document> m_doc;
	bool m_modified = false;
	bool m_owner_only = false;
};

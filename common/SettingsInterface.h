// SettingsInterface: the abstract settings store. Every setting is a text value under a section
// and a key; typed getters convert the text on every read.
//
// Contract shared by every store:
// - Getters fill their output and return true only when the key exists and its text converts;
//   otherwise they return false and leave the output untouched.
//   Integers: an optional "-" (signed only) and decimal digits, stopping at the first non-digit,
//   in range for the type. Floats: fixed or scientific notation, optional "-", or an infinity or
//   NaN word. Booleans: StringUtil::ParseBool. Nothing is trimmed before conversion.
// - A key may hold several values (a string list); single-value getters see the first of them
//   and single-value setters leave exactly one.
// - Setters replace every value of the key, creating the section and key when absent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Error;
class SmallStringBase;

class SettingsInterface
{
public:
	using KeyValueList = std::vector<std::pair<std::string, std::string>>;

	virtual ~SettingsInterface() = default;

	// Writes the store to its backing file; stores without one fail with a message in error.
	virtual bool Save(Error* error = nullptr) = 0;
	// Removes everything.
	virtual void Clear() = 0;
	// Each store says what counts as empty.
	virtual bool IsEmpty() = 0;

	virtual bool GetIntValue(const char* section, const char* key, int32_t* value) const = 0;
	virtual bool GetUIntValue(const char* section, const char* key, uint32_t* value) const = 0;
	virtual bool GetFloatValue(const char* section, const char* key, float* value) const = 0;
	virtual bool GetDoubleValue(const char* section, const char* key, double* value) const = 0;
	virtual bool GetBoolValue(const char* section, const char* key, bool* value) const = 0;
	virtual bool GetStringValue(const char* section, const char* key, SmallStringBase* value) const = 0;
	virtual bool GetStringValue(const char* section, const char* key, std::string* value) const = 0;

	virtual void SetIntValue(const char* section, const char* key, int32_t value) = 0;
	virtual void SetUIntValue(const char* section, const char* key, uint32_t value) = 0;
	virtual void SetFloatValue(const char* section, const char* key, float value) = 0;
	virtual void SetDoubleValue(const char* section, const char* key, double value) = 0;
	virtual void SetBoolValue(const char* section, const char* key, bool value) = 0;
	virtual void SetStringValue(const char* section, const char* key, const char* value) = 0;

	// All values of the key in stored order; empty when absent.
	virtual std::vector<std::string> GetStringList(const char* section, const char* key) const = 0;
	// Replaces all values of the key with the items (an empty list leaves the key without values).
	virtual void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) = 0;
	// Removes every value equal to the item; true when any was removed.
	virtual bool RemoveFromStringList(const char* section, const char* key, const char* item) = 0;
	// Adds the item as a further value unless an equal value is present (then false).
	virtual bool AddToStringList(const char* section, const char* key, const char* item) = 0;

	// Every (key, value) pair of the section, one pair per value of a multi-valued key.
	virtual KeyValueList GetKeyValueList(const char* section) const = 0;
	// Replaces the whole section by the pairs given.
	virtual void SetKeyValueList(const char* section, const KeyValueList& items) = 0;

	virtual bool ContainsValue(const char* section, const char* key) const = 0;
	// Removes the key with all its values.
	virtual void DeleteValue(const char* section, const char* key) = 0;
	// Leaves the section without keys.
	virtual void ClearSection(const char* section) = 0;
	virtual void RemoveSection(const char* section) = 0;
	// Removes every section that holds no key.
	virtual void RemoveEmptySections() = 0;
};

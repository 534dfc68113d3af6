// AchievementsJson: a small reader of the service's JSON answers. The whole text is parsed into a
// tree of values before anything is taken from it; every read stays within the text, strings are
// unescaped into values of their own (\u escapes as UTF-8), and nesting deeper than MAX_DEPTH is
// refused, as is a text of more than MAX_VALUES values, so no answer can read out of bounds or
// exhaust the stack or memory. Members are looked up by name; the getters say whether a member is
// there with the expected type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class AchievementsJsonValue
{
public:
	enum class Type : uint8_t
	{
		Null,
		Bool,
		Number,
		String,
		Array,
		Object,
	};

	// Objects and arrays nested deeper than this are not read.
	static constexpr unsigned MAX_DEPTH = 64;
	// A text of more values than this is not read (the largest game data has a few ten thousand), so
	// the tree stays within about 20 MiB whatever the text.
	static constexpr size_t MAX_VALUES = 200000;

	// Parses a whole text (white space around the value allowed). False, with `error` set, for
	// anything that is not one JSON value.
	static bool Parse(std::string_view text, AchievementsJsonValue* out, std::string* error);

	Type GetType() const { return m_type; }
	bool IsNull() const { return m_type == Type::Null; }
	bool IsObject() const { return m_type == Type::Object; }
	bool IsArray() const { return m_type == Type::Array; }

	// The member of an object with this name (the first one), or null.
	const AchievementsJsonValue* Find(std::string_view name) const;
	// Items of an array (empty for other types).
	const std::vector<AchievementsJsonValue>& Items() const { return m_items; }

	// Member readers: false when the member is missing or has another type. A string member may be
	// null, which reads as empty text.
	bool GetString(std::string_view name, std::string* value) const;
	// A number without sign, fraction or exponent that fits 32 bits.
	bool GetUnsigned(std::string_view name, uint32_t* value) const;
	// A number without fraction or exponent that fits signed 32 bits.
	bool GetInt(std::string_view name, int32_t* value) const;
	// true or false, or a number (nonzero is true).
	bool GetBool(std::string_view name, bool* value) const;

	// This value as a number, read as the member readers do.
	bool AsUnsigned(uint32_t* value) const;
	bool AsInt(int32_t* value) const;

	// The text of a string, the digits of a number.
	const std::string& Text() const { return m_text; }
	bool Bool() const { return m_bool; }

private:
	class Parser;

	Type m_type = Type::Null;
	bool m_bool = false;
	std::string m_text;
	std::vector<AchievementsJsonValue> m_items;
	// Names of an object's members, in the order of m_items.
	std::vector<std::string> m_names;
};

// An answer of the service read whole: its JSON object, whether it says it succeeded ("Success",
// true when absent) and its "Error" text. False when the body is no JSON object.
struct AchievementsServiceAnswer
{
	AchievementsJsonValue root;
	bool succeeded = false;
	std::string error;

	bool Read(std::string_view body);
};

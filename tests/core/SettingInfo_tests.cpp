/*
 * Checks how a setting's descriptor turns its optional texts into typed defaults and bounds, and
 * how it copies one key between two settings stores. A text that does not parse counts as absent,
 * so each getter returns its own fallback instead of failing. CopyValue depends on the same
 * distinction: a source value that is missing or does not parse for a known type removes the key
 * from the destination.
 */
#include "common/MemorySettingsInterface.h"
#include "core/SettingInfo.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
	SettingInfo Descriptor(SettingInfo::Type kind, const char* default_text, const char* min_text = nullptr,
		const char* max_text = nullptr, const char* step_text = nullptr)
	{
		// The fields are filled by position, so this call must follow the order of the struct. A
		// null text means that the descriptor gives no such value.
		return SettingInfo{kind, "Key", "Label", "Help", default_text, min_text, max_text, step_text, nullptr, nullptr,
			nullptr, 1.0f};
	}
} // namespace

TEST(SettingInfo, IntegerTextsParseOrFallBack)
{
	struct Case
	{
		const char* text;
		int32_t as_default;
		int32_t as_min;
		int32_t as_max;
	};
	constexpr int32_t lo = std::numeric_limits<int32_t>::min();
	constexpr int32_t hi = std::numeric_limits<int32_t>::max();
	// Digits are read up to the first other character, so "12abc" gives 12. A plus sign or a
	// leading space stops the parse at once. A number outside 32 bits counts as no number and is
	// not clamped: "2147483648" gives 0 as the default, not the highest value.
	const Case cases[] = {
		{nullptr, 0, lo, hi},
		{"42", 42, 42, 42},
		{"-7", -7, -7, -7},
		{"12abc", 12, 12, 12},
		{"abc", 0, lo, hi},
		{"-", 0, lo, hi},
		{"", 0, lo, hi},
		{"+5", 0, lo, hi},
		{" 5", 0, lo, hi},
		{"2147483647", hi, hi, hi},
		{"2147483648", 0, lo, hi},
		{"-2147483648", lo, lo, lo},
		{"-2147483649", 0, lo, hi},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text ? c.text : "(null)");
		// One text serves as default, minimum and maximum, so each row shows all three fallbacks
		// for the same input.
		const SettingInfo info = Descriptor(SettingInfo::Type::Integer, c.text, c.text, c.text);
		EXPECT_EQ(info.GetIntDefault(), c.as_default);
		EXPECT_EQ(info.GetIntMin(), c.as_min);
		EXPECT_EQ(info.GetIntMax(), c.as_max);
	}
}

TEST(SettingInfo, FloatTextsParseOrFallBack)
{
	struct Case
	{
		const char* text;
		float as_default;
		float as_min;
		float as_max;
		float as_step;
	};
	constexpr float min_normal = std::numeric_limits<float>::min();
	constexpr float max_float = std::numeric_limits<float>::max();
	// The rules are those of the integers, with exponents allowed: "2.5e2" gives 250. "1e39"
	// exceeds the float range and falls back, and so do "inf" and "nan", which keeps non-finite
	// numbers out of the bounds. The fallback step is 0.1.
	const Case cases[] = {
		// Without a minimum the lower bound is the smallest positive normal float, not a negative number.
		{nullptr, 0.0f, min_normal, max_float, 0.1f},
		{"0.01", 0.01f, 0.01f, 0.01f, 0.01f},
		{"-1.5", -1.5f, -1.5f, -1.5f, -1.5f},
		{"2.5e2", 250.0f, 250.0f, 250.0f, 250.0f},
		{"1.00x", 1.0f, 1.0f, 1.0f, 1.0f},
		{"abc", 0.0f, min_normal, max_float, 0.1f},
		{"", 0.0f, min_normal, max_float, 0.1f},
		{"+1", 0.0f, min_normal, max_float, 0.1f},
		{"1e39", 0.0f, min_normal, max_float, 0.1f},
		{"inf", 0.0f, min_normal, max_float, 0.1f},
		{"nan", 0.0f, min_normal, max_float, 0.1f},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text ? c.text : "(null)");
		const SettingInfo info = Descriptor(SettingInfo::Type::Float, c.text, c.text, c.text, c.text);
		EXPECT_EQ(info.GetFloatDefault(), c.as_default);
		EXPECT_EQ(info.GetFloatMin(), c.as_min);
		EXPECT_EQ(info.GetFloatMax(), c.as_max);
		EXPECT_EQ(info.GetFloatStep(), c.as_step);
	}
	// Pins down what the fallback minimum is: numeric_limits<float>::min() is a tiny positive
	// number, and the lowest float would be lowest().
	EXPECT_EQ(std::numeric_limits<float>::min(), 1.17549435e-38f);
}

TEST(SettingInfo, BoolAndStringDefaults)
{
	struct Case
	{
		const char* text;
		bool as_bool;
		const char* as_string;
	};
	// A word that is not a known boolean reads as false, while the string getter returns the text
	// unchanged. A null text becomes an empty string, so callers never get a null pointer.
	const Case cases[] = {
		{nullptr, false, ""},
		{"true", true, "true"},
		{"1", true, "1"},
		{"off", false, "off"},
		{"maybe", false, "maybe"},
		{"", true, ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text ? c.text : "(null)");
		const SettingInfo info = Descriptor(SettingInfo::Type::Boolean, c.text);
		EXPECT_EQ(info.GetBoolDefault(), c.as_bool);
		EXPECT_STREQ(info.GetStringDefault(), c.as_string);
	}
}

TEST(SettingInfo, CopyValueCopiesByTypeAndDeletesWhatTheSourceLacks)
{
	struct Case
	{
		SettingInfo::Type kind;
		const char* source_text; // nullptr: absent in the source
		const char* expected; // nullptr: absent in the destination afterwards
	};
	// Typed values are parsed and written anew, so the destination may hold another text than the
	// source: "yes" becomes "1", "12abc" becomes "12" and "0.5" becomes "0.500000". Strings and
	// paths are copied as they are.
	const Case cases[] = {
		{SettingInfo::Type::Boolean, "yes", "1"},
		{SettingInfo::Type::Boolean, "maybe", nullptr},
		{SettingInfo::Type::Integer, "12abc", "12"},
		{SettingInfo::Type::IntegerList, "3", "3"},
		{SettingInfo::Type::Integer, nullptr, nullptr},
		{SettingInfo::Type::Float, "0.5", "0.500000"},
		{SettingInfo::Type::Float, "x", nullptr},
		{SettingInfo::Type::String, "text", "text"},
		{SettingInfo::Type::StringList, "", ""},
		{SettingInfo::Type::Path, "/a/b", "/a/b"},
		{SettingInfo::Type::Path, nullptr, nullptr},
		// An unknown kind touches nothing.
		{static_cast<SettingInfo::Type>(9), "new", "old"},
		{static_cast<SettingInfo::Type>(9), nullptr, "old"},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(c.kind));
		MemorySettingsInterface src, dest;
		if (c.source_text)
			src.SetStringValue("Pad1", "Key", c.source_text);
		// The old value makes three outcomes distinguishable: overwritten, deleted and left alone.
		dest.SetStringValue("Pad1", "Key", "old");
		dest.SetStringValue("Pad1", "Other", "kept");

		// The descriptor has a default of "5", yet no row expects it: a missing source value
		// deletes the key and does not fall back to the default.
		Descriptor(c.kind, "5").CopyValue(&dest, src, "Pad1", "Key");

		std::string value;
		const bool present = dest.GetStringValue("Pad1", "Key", &value);
		EXPECT_EQ(present, c.expected != nullptr);
		if (c.expected)
		{
			EXPECT_EQ(value, c.expected);
		}
		EXPECT_TRUE(dest.ContainsValue("Pad1", "Other"));
	}
}

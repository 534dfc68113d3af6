/*
 * Checks the three wrappers that carry one option group between its members and a settings store.
 * One member function, SampleOptions::LoadSave, names the keys, and the wrapper passed to it
 * decides whether they are read, written or deleted. The tests run that function, or single
 * wrapper calls, against an in-memory store created inside the test, then compare the group, the
 * stored text or the captured log. A key missing from LoadSave is therefore missing from all three
 * roles.
 */
#include "tests/TestLogCapture.h"
#include "common/Console.h"
#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "common/SmallString.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	using LogCapture = TestLogCapture;

	// The index is the member's value: 0 is Red, 1 Green, 2 Blue. The nullptr ends the list, so 3
	// is the first index without a name.
	const char* const s_colour_names[] = {"Red", "Green", "Blue", nullptr};

	// A small option group written the way configuration groups are: one line per member.
	struct SampleOptions
	{
		std::string Text = "text";
		TinyString Small = "small";
		float Scale = 1.5f;
		bool Toggle = true;
		uint32_t Count = 7;
		int32_t Offset = -3;
		bool Flag : 1 = false;
		uint8_t Level = 2;
		int32_t Colour = 1;

		// The section line has to come first, because the entry for Small spells out
		// CURRENT_SETTINGS_SECTION. A new member needs a line here and a part in operator== and
		// ChangedSample, or the tests will not notice when it is lost.
		void LoadSave(SettingsWrapper& wrap)
		{
			SettingsWrapSection("Sample");
			SettingsWrapEntry(Text);
			wrap.EntrySmallString(CURRENT_SETTINGS_SECTION, "Small", Small, Small.view());
			SettingsWrapEntry(Scale);
			SettingsWrapEntry(Toggle);
			SettingsWrapEntry(Count);
			SettingsWrapEntry(Offset);
			// A bit-field cannot be bound to a non-const reference, so it needs an entry that
			// hands the result back for assignment, as EntryBitBool does.
			SettingsWrapBitBool(Flag);
			SettingsWrapBitfield(Level);
			SettingsWrapIntEnum(Colour, s_colour_names);
		}

		bool operator==(const SampleOptions& o) const
		{
			return Text == o.Text && Small.view() == o.Small.view() && Scale == o.Scale && Toggle == o.Toggle &&
				   Count == o.Count && Offset == o.Offset && Flag == o.Flag && Level == o.Level && Colour == o.Colour;
		}
	};

	// Every member differs from its default, so one that is skipped on save or load shows up in
	// the comparison. Count lies above the int32_t maximum of 2147483647, so it only fits as
	// unsigned; 0.25 is exact in binary and survives being written with six decimals.
	SampleOptions ChangedSample()
	{
		SampleOptions s;
		s.Text = "changed";
		s.Small = "tiny";
		s.Scale = 0.25f;
		s.Toggle = false;
		s.Count = 4000000000u;
		s.Offset = -2000000000;
		s.Flag = true;
		s.Level = 200;
		s.Colour = 2;
		return s;
	}

	std::vector<std::pair<std::string, std::string>> SortedSection(const SettingsInterface& si, const char* section)
	{
		auto list = si.GetKeyValueList(section);
		std::sort(list.begin(), list.end());
		return list;
	}
} // namespace

TEST(SettingsWrapper, VisitorsReportTheirRole)
{
	MemorySettingsInterface si;
	SettingsLoadWrapper load(si);
	SettingsSaveWrapper save(si);
	SettingsClearWrapper clear(si);

	EXPECT_TRUE(load.IsLoading());
	EXPECT_FALSE(load.IsSaving());
	EXPECT_FALSE(save.IsLoading());
	EXPECT_TRUE(save.IsSaving());
	EXPECT_FALSE(clear.IsLoading());
	// Clearing counts as saving, so code that branches on IsSaving() also runs for a clear.
	EXPECT_TRUE(clear.IsSaving());
}

TEST(SettingsWrapper, SaveWritesEveryMemberUnderItsOwnNameAndLoadReadsThemBack)
{
	MemorySettingsInterface si;
	SampleOptions saved = ChangedSample();
	{
		SettingsSaveWrapper wrap(si);
		saved.LoadSave(wrap);
	}

	const std::vector<std::pair<std::string, std::string>> expected = {
		{"Colour", "Blue"},
		{"Count", "4000000000"},
		{"Flag", "1"},
		{"Level", "200"},
		{"Offset", "-2000000000"},
		{"Scale", "0.250000"},
		{"Small", "tiny"},
		{"Text", "changed"},
		{"Toggle", "0"},
	};
	EXPECT_EQ(SortedSection(si, "Sample"), expected);

	// Starts from the defaults, none of which equals the saved value, so equality can only come
	// from what was read.
	SampleOptions loaded;
	SettingsLoadWrapper wrap(si);
	loaded.LoadSave(wrap);
	EXPECT_TRUE(loaded == saved);
}

TEST(SettingsWrapper, LoadKeepsTheDefaultForAbsentOrUnconvertibleKeys)
{
	// Absent keys: nothing changes, including the members bound to themselves as default.
	{
		MemorySettingsInterface si;
		SampleOptions loaded;
		SettingsLoadWrapper wrap(si);
		loaded.LoadSave(wrap);
		EXPECT_TRUE(loaded == SampleOptions());
	}

	// Texts that do not convert to the member's type give the default as well.
	{
		MemorySettingsInterface si;
		for (const char* key : {"Scale", "Toggle", "Count", "Offset", "Flag", "Level"})
			si.SetStringValue("Sample", key, "abc");
		// Replaces the "abc" just stored for Count: a proper number this time, but a negative one
		// does not fit uint32_t.
		si.SetStringValue("Sample", "Count", "-1");

		SampleOptions loaded;
		SettingsLoadWrapper wrap(si);
		loaded.LoadSave(wrap);
		EXPECT_TRUE(loaded == SampleOptions());
	}

	// An explicit default that differs from the current value is taken when the key is absent.
	{
		MemorySettingsInterface si;
		SettingsLoadWrapper wrap(si);
		float f = 9.0f;
		bool b = false;
		uint32_t u = 9;
		int32_t i = 9;
		std::string s = "old";
		wrap.EntryFloat("S", "f", f, 2.5f);
		wrap.EntryBool("S", "b", b, true);
		wrap.EntryUInt("S", "u", u, 3);
		wrap.EntryInt("S", "i", i, -4);
		wrap.EntryString("S", "s", s, "new");
		EXPECT_EQ(f, 2.5f);
		EXPECT_TRUE(b);
		EXPECT_EQ(u, 3u);
		EXPECT_EQ(i, -4);
		EXPECT_EQ(s, "new");
		// The result comes back as the return value: the current value false goes in and the
		// default true comes out, since the key is absent.
		EXPECT_EQ(wrap.EntryBitBool("S", "bb", false, true), true);
		EXPECT_EQ(wrap.EntryBitfield("S", "bf", 1, 77), 77);
	}
}

TEST(SettingsWrapper, NarrowMembersTakeTheLowBitsOfTheStoredNumber)
{
	MemorySettingsInterface si;
	si.SetIntValue("Sample", "Level", 300);

	SampleOptions loaded;
	SettingsLoadWrapper wrap(si);
	loaded.LoadSave(wrap);
	// 300 is 256 + 44, and uint8_t keeps the low eight bits, so 44 remains.
	EXPECT_EQ(loaded.Level, 44);
}

TEST(SettingsWrapper, SmallStringDefaultMayBeTheValuesOwnText)
{
	MemorySettingsInterface si;
	SettingsLoadWrapper wrap(si);

	// The whole text as default: kept as it is.
	TinyString value("keep me");
	wrap.EntrySmallString("S", "absent", value, value.view());
	EXPECT_EQ(value.view(), "keep me");

	// A part of its own text as default: the part, not a corrupted copy.
	wrap.EntrySmallString("S", "absent", value, value.view().substr(5));
	// substr(5) of "keep me" is "me", a view into the very buffer being assigned to.
	EXPECT_EQ(value.view(), "me");

	// A present key wins over the default.
	si.SetStringValue("S", "present", "stored");
	wrap.EntrySmallString("S", "present", value, "default");
	EXPECT_EQ(value.view(), "stored");
}

TEST(SettingsWrapper, ClearDeletesTheKeysAndLeavesTheValuesAlone)
{
	MemorySettingsInterface si;
	SampleOptions changed = ChangedSample();
	{
		SettingsSaveWrapper wrap(si);
		changed.LoadSave(wrap);
	}
	// No member has this key, so it must outlast the clear: keys are deleted by name, not with
	// their section.
	si.SetStringValue("Sample", "Unrelated", "stays");

	SampleOptions values = ChangedSample();
	SettingsClearWrapper wrap(si);
	values.LoadSave(wrap);

	EXPECT_TRUE(values == ChangedSample());
	const std::vector<std::pair<std::string, std::string>> expected = {{"Unrelated", "stays"}};
	EXPECT_EQ(SortedSection(si, "Sample"), expected);
}

TEST(SettingsWrapper, EnumerationsLoadByExactName)
{
	struct Case
	{
		const char* stored; // nullptr: key absent
		int32_t default_index;
		int32_t expected;
		const char* warning; // nullptr: no message
	};
	const Case cases[] = {
		{"Green", 0, 1, nullptr},
		{"Blue", 1, 2, nullptr},
		{nullptr, 2, 2, nullptr},
		{"green", 0, 0,
			"(LoadSettings) Warning: Unrecognized value 'green' on key 'Colour'\n\tUsing the default setting of 'Red'."},
		{"", 1, 1, "(LoadSettings) Warning: Unrecognized value '' on key 'Colour'\n\tUsing the default setting of 'Green'."},
		// Default indices outside the list are brought into it rather than read past its end.
		{nullptr, 3, 2, nullptr},
		{nullptr, 99, 2, nullptr},
		{nullptr, -5, 0, nullptr},
		{"Purple", 3, 2,
			"(LoadSettings) Warning: Unrecognized value 'Purple' on key 'Colour'\n\tUsing the default setting of 'Blue'."},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.stored ? c.stored : "(absent)");
		MemorySettingsInterface si;
		if (c.stored)
			si.SetStringValue("Sample", "Colour", c.stored);

		int32_t value = -1;
		std::string log;
		{
			LogCapture capture;
			SettingsLoadWrapper wrap(si);
			wrap.EnumEntry("Sample", "Colour", value, s_colour_names, c.default_index);
			log = capture.Text();
		}
		EXPECT_EQ(value, c.expected);
		if (c.warning)
		{
			// A message with a line feed is logged line by line.
			std::string expected_log = c.warning;
			expected_log += "\n";
			EXPECT_EQ(log, expected_log);
		}
		else
		{
			EXPECT_EQ(log, "");
		}
	}
}

// A value without a name is stored under the default's name, and the default index is itself
// brought into the list: value 7 with default 9 gives index 2, Blue. The value passed in keeps its
// number.
TEST(SettingsWrapper, EnumerationsSaveTheNameOrTheDefaultName)
{
	struct Case
	{
		int32_t value;
		int32_t default_index;
		const char* expected;
	};
	const Case cases[] = {
		{0, 2, "Red"},
		{2, 0, "Blue"},
		{3, 1, "Green"},
		{-1, 0, "Red"},
		{7, 9, "Blue"},
	};

	for (const Case& c : cases)
	{
		MemorySettingsInterface si;
		SettingsSaveWrapper wrap(si);
		int32_t value = c.value;
		wrap.EnumEntry("Sample", "Colour", value, s_colour_names, c.default_index);
		std::string stored;
		ASSERT_TRUE(si.GetStringValue("Sample", "Colour", &stored));
		EXPECT_EQ(stored, c.expected) << "value " << c.value;
		EXPECT_EQ(value, c.value);
	}
}

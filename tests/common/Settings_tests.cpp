/*
 * Pins down how the two settings stores behave, first where they agree and then where they differ.
 * Tests with a StoreKind parameter run once per store through the common interface, so they hold
 * only rules that both obey. The in-memory tests cover its fixed-notation text, case-sensitive
 * names and refusal to save. The INI tests work on real files in a temporary directory and follow
 * a change from setter to Save() or to the destructor's write-back, including what stays on disk
 * and in the store when a step fails. Many of them destroy a store at a chosen moment, so object
 * lifetimes and scopes here are part of what is tested.
 */
#include "tests/TestTempDir.h"
#include "common/Error.h"
#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/SmallString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace
{
	using KeyValueList = SettingsInterface::KeyValueList;
	using StringList = std::vector<std::string>;

	// Binary mode passes CRLF, NUL and high bytes through unchanged, which the malformed-text
	// cases depend on. The stream is closed on return, so the text is on disk before a store loads
	// it.
	void WriteTextFile(const std::string& path, const std::string& text)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out << text;
	}

	// A file that cannot be opened also gives an empty string. A test that expects empty text has
	// to show separately that the file exists.
	std::string ReadTextFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	KeyValueList Sorted(KeyValueList list)
	{
		std::sort(list.begin(), list.end());
		return list;
	}

	// The marker tells an absent key from one stored with empty text. It works because a getter
	// that finds nothing leaves its output alone, which AbsentValuesLeaveOutputsUntouched checks.
	std::string StoredText(const SettingsInterface& si, const char* section, const char* key)
	{
		std::string value = "<absent>";
		si.GetStringValue(section, key, &value);
		return value;
	}

	// ------------------------------------------------------------------------------------------
	// Behaviour shared by both stores.
	// ------------------------------------------------------------------------------------------

	struct StoreKind
	{
		const char* name;
		// A factory rather than an instance, so each test starts with an empty store of its own.
		std::unique_ptr<SettingsInterface> (*make)();
	};

	// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
	// output; without it the struct would be printed as raw bytes.
	void PrintTo(const StoreKind& kind, std::ostream* os)
	{
		*os << kind.name;
	}

	// An INI store without a file: its destructor's write-back fails quietly.
	std::unique_ptr<SettingsInterface> MakeIniStore()
	{
		return std::make_unique<INISettingsInterface>(std::string());
	}

	std::unique_ptr<SettingsInterface> MakeMemoryStore()
	{
		return std::make_unique<MemorySettingsInterface>();
	}

	class SettingsStoreTest : public ::testing::TestWithParam<StoreKind>
	{
	protected:
		void SetUp() override { m_si = GetParam().make(); }

		std::unique_ptr<SettingsInterface> m_si;
	};

	// Numbers at the ends of their ranges go through text and back. The outputs are reused from
	// one read to the next, so keep neighbouring expected values different, or a getter that
	// returns true without writing would pass.
	TEST_P(SettingsStoreTest, TypedValuesRoundTrip)
	{
		SettingsInterface& si = *m_si;
		si.SetIntValue("S", "IntMin", std::numeric_limits<int32_t>::min());
		si.SetIntValue("S", "IntMax", std::numeric_limits<int32_t>::max());
		si.SetIntValue("S", "IntNeg", -5);
		si.SetUIntValue("S", "UIntMax", std::numeric_limits<uint32_t>::max());
		si.SetUIntValue("S", "UIntZero", 0);
		si.SetFloatValue("S", "Float", -0.25f);
		si.SetDoubleValue("S", "Double", 12345.5);
		si.SetBoolValue("S", "True", true);
		si.SetBoolValue("S", "False", false);
		si.SetStringValue("S", "String", "hello world");
		// A hex escape runs on for as long as hex digits follow. It ends here at 'u' and 'i'; a
		// letter from a to f in their place would be swallowed into the escape.
		si.SetStringValue("S", "Utf8", "\xC4\x89u \xC5\x9Di");
		si.SetStringValue("S", "Empty", "");

		int32_t i = 0;
		EXPECT_TRUE(si.GetIntValue("S", "IntMin", &i));
		EXPECT_EQ(i, std::numeric_limits<int32_t>::min());
		EXPECT_TRUE(si.GetIntValue("S", "IntMax", &i));
		EXPECT_EQ(i, std::numeric_limits<int32_t>::max());
		EXPECT_TRUE(si.GetIntValue("S", "IntNeg", &i));
		EXPECT_EQ(i, -5);

		// Not zero, so that reading UIntZero has something to overwrite.
		uint32_t u = 1;
		EXPECT_TRUE(si.GetUIntValue("S", "UIntMax", &u));
		EXPECT_EQ(u, std::numeric_limits<uint32_t>::max());
		EXPECT_TRUE(si.GetUIntValue("S", "UIntZero", &u));
		EXPECT_EQ(u, 0u);

		float f = 0.0f;
		EXPECT_TRUE(si.GetFloatValue("S", "Float", &f));
		EXPECT_EQ(f, -0.25f);
		double d = 0.0;
		EXPECT_TRUE(si.GetDoubleValue("S", "Double", &d));
		EXPECT_EQ(d, 12345.5);
		// Floats and doubles read each other's text.
		EXPECT_TRUE(si.GetDoubleValue("S", "Float", &d));
		EXPECT_EQ(d, -0.25);

		bool b = false;
		EXPECT_TRUE(si.GetBoolValue("S", "True", &b));
		EXPECT_TRUE(b);
		EXPECT_TRUE(si.GetBoolValue("S", "False", &b));
		EXPECT_FALSE(b);

		std::string s;
		EXPECT_TRUE(si.GetStringValue("S", "String", &s));
		EXPECT_EQ(s, "hello world");
		SmallString<256> small;
		EXPECT_TRUE(si.GetStringValue("S", "Utf8", &small));
		EXPECT_EQ(small.view(), "\xC4\x89u \xC5\x9Di");
		// Filled first, so the empty result below shows that the getter really wrote an empty
		// string.
		s = "x";
		EXPECT_TRUE(si.GetStringValue("S", "Empty", &s));
		EXPECT_EQ(s, "");
		EXPECT_TRUE(si.ContainsValue("S", "Empty"));

		// A setter replaces the earlier value.
		si.SetIntValue("S", "IntNeg", 7);
		EXPECT_TRUE(si.GetIntValue("S", "IntNeg", &i));
		EXPECT_EQ(i, 7);
	}

	TEST_P(SettingsStoreTest, AbsentValuesLeaveOutputsUntouched)
	{
		SettingsInterface& si = *m_si;
		si.SetStringValue("Present", "Other", "1");

		// The two ways a key can be absent: its section does not exist, or the section exists but
		// holds only another key.
		for (const char* section : {"Missing", "Present"})
		{
			SCOPED_TRACE(section);
			int32_t i = 11;
			uint32_t u = 12;
			float f = 13.0f;
			double d = 14.0;
			bool b = true;
			std::string s = "keep";
			SmallString<64> small("keep");
			EXPECT_FALSE(si.GetIntValue(section, "Key", &i));
			EXPECT_FALSE(si.GetUIntValue(section, "Key", &u));
			EXPECT_FALSE(si.GetFloatValue(section, "Key", &f));
			EXPECT_FALSE(si.GetDoubleValue(section, "Key", &d));
			EXPECT_FALSE(si.GetBoolValue(section, "Key", &b));
			EXPECT_FALSE(si.GetStringValue(section, "Key", &s));
			EXPECT_FALSE(si.GetStringValue(section, "Key", &small));
			EXPECT_FALSE(si.ContainsValue(section, "Key"));
			EXPECT_TRUE(si.GetStringList(section, "Key").empty());
			EXPECT_EQ(i, 11);
			EXPECT_EQ(u, 12u);
			EXPECT_EQ(f, 13.0f);
			EXPECT_EQ(d, 14.0);
			EXPECT_TRUE(b);
			EXPECT_EQ(s, "keep");
			EXPECT_EQ(small.view(), "keep");
		}
		EXPECT_TRUE(si.GetKeyValueList("Missing").empty());
	}

	// A number is read from the very start of the text and ends at the first character that does
	// not belong to it: "12abc" gives 12, "1.9" gives 1, and "0x10" gives 0 because reading stops
	// at the x. Leading blanks and a plus sign are refused. Each type checks its own range, so
	// 2147483648 is refused as int32_t but accepted as uint32_t, and any minus sign is refused for
	// uint32_t, even in "-0".
	TEST_P(SettingsStoreTest, IntegerTextRules)
	{
		struct Case
		{
			const char* text;
			std::optional<int32_t> as_int;
			std::optional<uint32_t> as_uint;
		};
		const Case cases[] = {
			{"12abc", 12, 12u},
			{"007", 7, 7u},
			{"-0", 0, std::nullopt},
			{"-", std::nullopt, std::nullopt},
			{"", std::nullopt, std::nullopt},
			{"abc", std::nullopt, std::nullopt},
			{"+5", std::nullopt, std::nullopt},
			{" 5", std::nullopt, std::nullopt},
			{"0x10", 0, 0u},
			{"1.9", 1, 1u},
			{"2147483647", 2147483647, 2147483647u},
			{"2147483648", std::nullopt, 2147483648u},
			{"-2147483648", std::numeric_limits<int32_t>::min(), std::nullopt},
			{"-2147483649", std::nullopt, std::nullopt},
			{"-1", -1, std::nullopt},
			{"4294967295", std::nullopt, 4294967295u},
			{"4294967296", std::nullopt, std::nullopt},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.text);
			m_si->SetStringValue("N", "K", c.text);
			// 99 is no case's result, so value_or(99) below checks both outcomes at once: the
			// parsed number on success, the untouched output on failure.
			int32_t i = 99;
			uint32_t u = 99;
			EXPECT_EQ(m_si->GetIntValue("N", "K", &i), c.as_int.has_value());
			EXPECT_EQ(i, c.as_int.value_or(99));
			EXPECT_EQ(m_si->GetUIntValue("N", "K", &u), c.as_uint.has_value());
			EXPECT_EQ(u, c.as_uint.value_or(99u));
		}
	}

	// The rules match those for integers: trailing text is ignored, while leading blanks and a
	// plus sign are refused. Exponents and infinities are accepted. The finite values are all
	// exact in a float, so the same table serves both widths with plain equality.
	TEST_P(SettingsStoreTest, FloatTextRules)
	{
		struct Case
		{
			const char* text;
			std::optional<double> value;
		};
		const Case cases[] = {
			{"1.5x", 1.5},
			{"-2.5", -2.5},
			{"1e3", 1000.0},
			{"2.5E-1", 0.25},
			{"7", 7.0},
			{" 1.5", std::nullopt},
			{"+1.5", std::nullopt},
			{"", std::nullopt},
			{"abc", std::nullopt},
			{"-", std::nullopt},
			{"inf", std::numeric_limits<double>::infinity()},
			{"-inf", -std::numeric_limits<double>::infinity()},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.text);
			m_si->SetStringValue("F", "K", c.text);
			float f = 99.0f;
			double d = 99.0;
			EXPECT_EQ(m_si->GetFloatValue("F", "K", &f), c.value.has_value());
			EXPECT_EQ(f, static_cast<float>(c.value.value_or(99.0)));
			EXPECT_EQ(m_si->GetDoubleValue("F", "K", &d), c.value.has_value());
			EXPECT_EQ(d, c.value.value_or(99.0));
		}

		// Kept out of the table because a NaN compares unequal to everything, itself included, so
		// EXPECT_EQ could not confirm it.
		m_si->SetStringValue("F", "K", "nan");
		double d = 0.0;
		EXPECT_TRUE(m_si->GetDoubleValue("F", "K", &d));
		EXPECT_TRUE(std::isnan(d));
	}

	// A text counts if it is the beginning of a known word, in either case: "ena" is short for
	// "enabled" and "N" for "no". The empty text begins every word, so it takes the first one
	// tried, which is a true one. "of" no longer fits "on" and becomes false. A text longer than
	// the word, such as "truex", fits nothing.
	TEST_P(SettingsStoreTest, BooleanTextRules)
	{
		struct Case
		{
			const char* text;
			std::optional<bool> value;
		};
		const Case cases[] = {
			{"", true},
			{"t", true},
			{"YES", true},
			{"On", true},
			{"enabled", true},
			{"1", true},
			{"o", true}, // "on" is tried before "off"
			{"ena", true},
			{"of", false},
			{"N", false},
			{"0", false},
			{"disabled", false},
			{"f", false},
			{"FALSE", false},
			{"2", std::nullopt},
			{"truex", std::nullopt},
			{"yess", std::nullopt},
			{" true", std::nullopt},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.text);
			m_si->SetStringValue("B", "K", c.text);
			bool b = false;
			EXPECT_EQ(m_si->GetBoolValue("B", "K", &b), c.value.has_value());
			if (c.value.has_value())
			{
				EXPECT_EQ(b, *c.value);
			}
			else
			{
				// A refused text must not write its output, so the read is repeated with true in
				// place, which has to survive.
				b = true;
				EXPECT_FALSE(m_si->GetBoolValue("B", "K", &b));
				EXPECT_TRUE(b);
			}
		}
	}

	TEST_P(SettingsStoreTest, StringLists)
	{
		SettingsInterface& si = *m_si;
		si.SetStringList("L", "Items", {"a", "b", "c"});
		EXPECT_EQ(si.GetStringList("L", "Items"), (StringList{"a", "b", "c"}));

		// The single-value getter sees the first value.
		EXPECT_EQ(StoredText(si, "L", "Items"), "a");

		// The return value says whether the list changed: false for a value already there, true
		// for a new one, which goes to the end.
		EXPECT_FALSE(si.AddToStringList("L", "Items", "b"));
		EXPECT_TRUE(si.AddToStringList("L", "Items", "d"));
		EXPECT_EQ(si.GetStringList("L", "Items"), (StringList{"a", "b", "c", "d"}));

		EXPECT_TRUE(si.RemoveFromStringList("L", "Items", "b"));
		EXPECT_FALSE(si.RemoveFromStringList("L", "Items", "zzz"));
		EXPECT_EQ(si.GetStringList("L", "Items"), (StringList{"a", "c", "d"}));

		// A single-value setter leaves exactly one value.
		si.SetStringValue("L", "Items", "only");
		EXPECT_EQ(si.GetStringList("L", "Items"), (StringList{"only"}));

		// Replacing the list replaces every value; an empty list leaves none.
		si.SetStringList("L", "Items", {"x", "y"});
		EXPECT_EQ(si.GetStringList("L", "Items"), (StringList{"x", "y"}));
		si.SetStringList("L", "Items", {});
		EXPECT_TRUE(si.GetStringList("L", "Items").empty());
		// A key exists only through its values, so setting an empty list is the same as deleting
		// the key.
		EXPECT_FALSE(si.ContainsValue("L", "Items"));

		// Adding to an absent key creates it.
		EXPECT_TRUE(si.AddToStringList("New", "Items", "first"));
		EXPECT_EQ(si.GetStringList("New", "Items"), (StringList{"first"}));
	}

	// Holds for the INI store too, although section and key names ignore case there.
	TEST_P(SettingsStoreTest, AddToStringListComparesExactly)
	{
		SettingsInterface& si = *m_si;
		si.SetStringList("L", "Items", {"ABC"});
		EXPECT_TRUE(si.AddToStringList("L", "Items", "abc"));
		EXPECT_EQ(si.GetStringList("L", "Items"), (StringList{"ABC", "abc"}));
	}

	TEST_P(SettingsStoreTest, KeyValueLists)
	{
		SettingsInterface& si = *m_si;
		si.SetStringValue("KV", "Old", "gone");
		// The whole section is replaced, so Old disappears. A key that occurs twice in the pairs
		// ends up with two values, in the order given.
		si.SetKeyValueList("KV", {{"a", "1"}, {"b", "2"}, {"a", "3"}});

		// Sorted because the stores order pairs differently: the in-memory one brings the values
		// of one key together, while the INI one follows the order of its lines. Both are checked
		// further down.
		EXPECT_EQ(Sorted(si.GetKeyValueList("KV")), (KeyValueList{{"a", "1"}, {"a", "3"}, {"b", "2"}}));
		EXPECT_FALSE(si.ContainsValue("KV", "Old"));
		EXPECT_EQ(si.GetStringList("KV", "a"), (StringList{"1", "3"}));

		// A section that does not exist is created with the pairs.
		si.SetKeyValueList("Fresh", {{"k", "v"}});
		EXPECT_EQ(si.GetKeyValueList("Fresh"), (KeyValueList{{"k", "v"}}));
	}

	TEST_P(SettingsStoreTest, SectionMaintenance)
	{
		SettingsInterface& si = *m_si;
		EXPECT_TRUE(si.IsEmpty());

		si.SetStringValue("A", "k1", "1");
		si.SetStringValue("A", "k2", "2");
		si.SetStringValue("B", "k", "3");
		EXPECT_FALSE(si.IsEmpty());

		si.DeleteValue("A", "k1");
		EXPECT_FALSE(si.ContainsValue("A", "k1"));
		EXPECT_TRUE(si.ContainsValue("A", "k2"));

		si.RemoveSection("B");
		EXPECT_FALSE(si.ContainsValue("B", "k"));
		si.RemoveSection("NotThere");

		si.ClearSection("A");
		EXPECT_FALSE(si.ContainsValue("A", "k2"));
		EXPECT_TRUE(si.GetKeyValueList("A").empty());

		// Needed before IsEmpty() because the stores disagree about sections without keys: the
		// in-memory store counts them as content and the INI store does not. With them removed,
		// both must report empty.
		si.RemoveEmptySections();
		EXPECT_TRUE(si.IsEmpty());

		si.SetStringValue("C", "k", "v");
		si.Clear();
		EXPECT_TRUE(si.IsEmpty());
		EXPECT_FALSE(si.ContainsValue("C", "k"));
	}

	// The last argument builds the test name suffix from StoreKind::name. GoogleTest requires
	// these to be unique and made of letters, digits and underscores, so a new store's name must
	// keep to that.
	INSTANTIATE_TEST_SUITE_P(Stores, SettingsStoreTest,
		::testing::Values(StoreKind{"INI", &MakeIniStore}, StoreKind{"Memory", &MakeMemoryStore}),
		[](const ::testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });

	// ------------------------------------------------------------------------------------------
	// In-memory store.
	// ------------------------------------------------------------------------------------------

	TEST(MemorySettingsTest, TextWrittenBySetters)
	{
		// This store writes floating-point numbers in fixed notation with six decimals and
		// booleans as 1 and 0. Anything below the sixth decimal is lost: 1e-7 becomes "0.000000"
		// and reads back as 0. The INI store writes both differently.
		MemorySettingsInterface si;
		si.SetBoolValue("S", "True", true);
		si.SetBoolValue("S", "False", false);
		si.SetIntValue("S", "Int", -5);
		si.SetUIntValue("S", "UInt", 4294967295u);
		si.SetFloatValue("S", "Float", 0.1f);
		si.SetDoubleValue("S", "Tiny", 1e-7);
		si.SetDoubleValue("S", "Big", 1e20);

		EXPECT_EQ(StoredText(si, "S", "True"), "1");
		EXPECT_EQ(StoredText(si, "S", "False"), "0");
		EXPECT_EQ(StoredText(si, "S", "Int"), "-5");
		EXPECT_EQ(StoredText(si, "S", "UInt"), "4294967295");
		EXPECT_EQ(StoredText(si, "S", "Float"), "0.100000");
		EXPECT_EQ(StoredText(si, "S", "Tiny"), "0.000000");
		EXPECT_EQ(StoredText(si, "S", "Big"), "100000000000000000000.000000");

		bool b = false;
		EXPECT_TRUE(si.GetBoolValue("S", "True", &b));
		EXPECT_TRUE(b);
		// Starts away from zero, so the 0.0 below is known to have been read from the text.
		double d = 1.0;
		EXPECT_TRUE(si.GetDoubleValue("S", "Tiny", &d));
		EXPECT_EQ(d, 0.0);

		// The largest double needs more than 300 digits in fixed notation.
		si.SetDoubleValue("S", "Max", std::numeric_limits<double>::max());
		// Fixed notation writes 309 digits before the point and six after it, 316 characters in
		// all. A shorter buffer would cut digits off and change the magnitude, so exact equality
		// shows that the whole text was kept.
		EXPECT_TRUE(si.GetDoubleValue("S", "Max", &d));
		EXPECT_EQ(d, std::numeric_limits<double>::max());
	}

	// Names that differ only in case are separate entries here. In the INI store the same writes
	// would overwrite one another, so code that is tested with this store must spell its names
	// consistently.
	TEST(MemorySettingsTest, NamesAreCaseSensitive)
	{
		MemorySettingsInterface si;
		si.SetStringValue("DovOvad", "Renderer", "upper");
		si.SetStringValue("dovovad", "Renderer", "lower-section");
		si.SetStringValue("DovOvad", "renderer", "lower-key");

		EXPECT_EQ(StoredText(si, "DovOvad", "Renderer"), "upper");
		EXPECT_EQ(StoredText(si, "dovovad", "Renderer"), "lower-section");
		EXPECT_EQ(StoredText(si, "DovOvad", "renderer"), "lower-key");
		EXPECT_FALSE(si.ContainsValue("DOVOVAD", "Renderer"));

		si.SetStringList("S", "Items", {"ABC"});
		EXPECT_TRUE(si.AddToStringList("S", "Items", "abc"));
		EXPECT_TRUE(si.RemoveFromStringList("S", "Items", "abc"));
		EXPECT_EQ(si.GetStringList("S", "Items"), (StringList{"ABC"}));
	}

	// An existing section makes IsEmpty() false even without keys. Several calls can leave such a
	// section behind, so emptiness has to be judged after RemoveEmptySections().
	TEST(MemorySettingsTest, SectionsWithoutKeysCountAsContent)
	{
		MemorySettingsInterface si;

		// Removing from a list of an absent section creates the section, without keys.
		EXPECT_FALSE(si.RemoveFromStringList("Ghost", "Items", "x"));
		EXPECT_FALSE(si.IsEmpty());
		si.RemoveEmptySections();
		EXPECT_TRUE(si.IsEmpty());

		// Deleting the only key leaves its section.
		si.SetStringValue("S", "Only", "1");
		si.DeleteValue("S", "Only");
		EXPECT_FALSE(si.IsEmpty());
		EXPECT_TRUE(si.GetKeyValueList("S").empty());

		// Clearing a section removes it entirely.
		si.SetStringValue("T", "k", "1");
		si.ClearSection("T");
		si.RemoveSection("S");
		EXPECT_TRUE(si.IsEmpty());
	}

	// Twenty values are enough to expose sorting: as text "10" comes before "2", while the order
	// of adding puts it after "9".
	TEST(MemorySettingsTest, ValuesOfOneKeyStayInOrder)
	{
		MemorySettingsInterface si;
		for (int i = 0; i < 20; i++)
			EXPECT_TRUE(si.AddToStringList("S", "Items", std::to_string(i).c_str()));
		// A second key, so that the list of pairs holds something besides the items and the loop
		// below has to filter.
		si.SetStringValue("S", "Other", "x");

		StringList expected;
		for (int i = 0; i < 20; i++)
			expected.push_back(std::to_string(i));
		EXPECT_EQ(si.GetStringList("S", "Items"), expected);

		// In the key/value list the values of one key come together, in the order added.
		StringList from_pairs;
		for (const auto& [key, value] : si.GetKeyValueList("S"))
		{
			if (key == "Items")
				from_pairs.push_back(value);
		}
		EXPECT_EQ(from_pairs, expected);
	}

	TEST(MemorySettingsTest, CannotBeSaved)
	{
		MemorySettingsInterface si;
		si.SetStringValue("S", "k", "v");
		Error error;
		EXPECT_FALSE(si.Save(&error));
		EXPECT_EQ(error.GetDescription(), "Memory settings cannot be saved.");
		// The error argument may be null; the refusal then shows only in the return value.
		EXPECT_FALSE(si.Save(nullptr));
	}

	// ------------------------------------------------------------------------------------------
	// INI store.
	// ------------------------------------------------------------------------------------------

	class INISettingsTest : public ::testing::Test
	{
	protected:
		// A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
		// its directory.
		void SetUp() override { ASSERT_TRUE(m_dir.IsValid()); }

		// Files other than the ones named: a save must not leave its temporary file behind.
		std::vector<std::string> Leftovers(std::initializer_list<const char*> expected) const
		{
			// Collects the bare names in the directory, without descending into folders, and then
			// strikes out the expected ones. An empty result means that nothing else is lying
			// there.
			std::vector<std::string> names;
			for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
				names.push_back(entry.path().filename().string());
			for (const char* name : expected)
				names.erase(std::remove(names.begin(), names.end(), std::string(name)), names.end());
			return names;
		}

		// Whether the store writes itself back as it goes, which it does when it holds unsaved
		// changes: its file is taken away first and looked for after.
		static bool WritesBack(std::optional<INISettingsInterface>& si)
		{
			// Copied, because the name is still needed after reset() has destroyed the store. The
			// file is removed before that, so if it exists afterwards the destructor must have
			// written it. The caller's optional is empty when this returns, and references into it
			// are dangling.
			const std::string path = si->GetFileName();
			std::filesystem::remove(path);
			si.reset();
			return std::filesystem::exists(path);
		}

		TestTempDir m_dir{"settings_tests"};
	};

	// The INI store writes the fewest digits that still read back as the same value in the same
	// type. So 0.1f is "0.1", a third needs "0.33333334" as a float, and 0.1 + 0.2 needs all
	// seventeen digits as a double. Very large and very small numbers get an exponent, whole ones
	// no decimal point, and booleans are words.
	TEST_F(INISettingsTest, TextWrittenBySetters)
	{
		// The braces matter: si(std::string()) would declare a function instead of a store.
		INISettingsInterface si(std::string{});
		si.SetFloatValue("S", "Float", 0.1f);
		si.SetFloatValue("S", "Third", 1.0f / 3.0f);
		si.SetDoubleValue("S", "Big", 1e20);
		si.SetDoubleValue("S", "Small", 1e-7);
		si.SetDoubleValue("S", "Point", 0.1 + 0.2);
		si.SetDoubleValue("S", "Whole", 100.0);
		si.SetIntValue("S", "Int", -5);
		si.SetUIntValue("S", "UInt", 4294967295u);
		si.SetBoolValue("S", "True", true);
		si.SetBoolValue("S", "False", false);

		EXPECT_EQ(StoredText(si, "S", "Float"), "0.1");
		EXPECT_EQ(StoredText(si, "S", "Third"), "0.33333334");
		EXPECT_EQ(StoredText(si, "S", "Big"), "1e+20");
		EXPECT_EQ(StoredText(si, "S", "Small"), "1e-07");
		EXPECT_EQ(StoredText(si, "S", "Point"), "0.30000000000000004");
		EXPECT_EQ(StoredText(si, "S", "Whole"), "100");
		EXPECT_EQ(StoredText(si, "S", "Int"), "-5");
		EXPECT_EQ(StoredText(si, "S", "UInt"), "4294967295");
		EXPECT_EQ(StoredText(si, "S", "True"), "true");
		EXPECT_EQ(StoredText(si, "S", "False"), "false");

		// A null section or key writes nothing.
		si.SetBoolValue(nullptr, "k", true);
		si.SetBoolValue("S", nullptr, true);
	}

	TEST_F(INISettingsTest, FloatsReadBackExactly)
	{
		INISettingsInterface si(std::string{});
		// The values sit where text conversion tends to go wrong: the smallest normal and smallest
		// denormal magnitudes, the largest finite value, and negative zero. 16777217 is 2^24 + 1,
		// which a float cannot hold, so the literal itself is already rounded to 16777216.
		const float floats[] = {0.1f, 1.0f / 3.0f, -1.17549435e-38f, 1.4e-45f, 3.4028235e38f, 16777217.0f, -0.0f};
		for (float value : floats)
		{
			SCOPED_TRACE(value);
			si.SetFloatValue("S", "K", value);
			float back = 0.0f;
			ASSERT_TRUE(si.GetFloatValue("S", "K", &back));
			// Bits are compared because -0.0f == 0.0f holds, so a lost sign would go unnoticed
			// with plain equality.
			EXPECT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(value));
		}

		const double doubles[] = {0.1, 0.1 + 0.2, 2.2250738585072014e-308, 4.9e-324, 1.7976931348623157e308, 123456789.125};
		for (double value : doubles)
		{
			SCOPED_TRACE(value);
			si.SetDoubleValue("S", "K", value);
			double back = 0.0;
			ASSERT_TRUE(si.GetDoubleValue("S", "K", &back));
			EXPECT_EQ(back, value);
		}
	}

	// An exponent of all ones with a zero mantissa is infinity; with any other mantissa it is a
	// NaN. The top mantissa bit tells quiet from signalling: 0x7FC00000 has it set and gives
	// "nan", 0x7F800001 does not and gives "nan(snan)". A negative quiet NaN with no further bits
	// set is "-nan(ind)", while 0xFFC00001 has one more and is plain "-nan".
	TEST_F(INISettingsTest, InfinityAndNotANumberText)
	{
		struct FloatCase
		{
			uint32_t bits;
			const char* text;
		};
		const FloatCase float_cases[] = {
			{0x7F800000u, "inf"},
			{0xFF800000u, "-inf"},
			{0x7FC00000u, "nan"},
			{0xFFC00000u, "-nan(ind)"},
			{0xFFC00001u, "-nan"},
			{0x7FC00001u, "nan"},
			{0x7F800001u, "nan(snan)"},
			{0xFFA00000u, "-nan(snan)"},
		};
		const struct DoubleCase
		{
			uint64_t bits;
			const char* text;
		} double_cases[] = {
			{0x7FF0000000000000ull, "inf"},
			{0xFFF0000000000000ull, "-inf"},
			{0x7FF8000000000000ull, "nan"},
			{0xFFF8000000000000ull, "-nan(ind)"},
			{0xFFF8000000000001ull, "-nan"},
			{0x7FF0000000000001ull, "nan(snan)"},
			{0xFFF4000000000000ull, "-nan(snan)"},
		};

		INISettingsInterface si(std::string{});
		for (const FloatCase& c : float_cases)
		{
			SCOPED_TRACE(c.text);
			// bit_cast carries the exact pattern over; no arithmetic could produce each of these
			// NaNs reliably.
			si.SetFloatValue("S", "K", std::bit_cast<float>(c.bits));
			EXPECT_EQ(StoredText(si, "S", "K"), c.text);
			float back = 0.0f;
			EXPECT_TRUE(si.GetFloatValue("S", "K", &back));
			// Only being a NaN has to survive the round trip, not the sign or the remaining bits.
			EXPECT_EQ(std::isnan(back), std::isnan(std::bit_cast<float>(c.bits)));
		}
		for (const DoubleCase& c : double_cases)
		{
			SCOPED_TRACE(c.text);
			si.SetDoubleValue("S", "K", std::bit_cast<double>(c.bits));
			EXPECT_EQ(StoredText(si, "S", "K"), c.text);
		}
	}

	// The second write uses another spelling of the same section and key, so it replaces the
	// first: one value, "12", and one pair remain.
	TEST_F(INISettingsTest, NamesIgnoreCaseButStringsDoNot)
	{
		INISettingsInterface si(std::string{});
		si.SetStringValue("DovOvad/GS", "Renderer", "11");
		si.SetStringValue("dovovad/gs", "renderer", "12");

		EXPECT_EQ(StoredText(si, "DOVOVAD/GS", "RENDERER"), "12");
		EXPECT_EQ(si.GetStringList("DovOvad/GS", "Renderer"), (StringList{"12"}));
		EXPECT_EQ(si.GetKeyValueList("DovOvad/GS").size(), 1u);

		// Adding compares exactly; removing ignores case.
		si.SetStringList("S", "Items", {"abc"});
		EXPECT_FALSE(si.AddToStringList("S", "Items", "abc"));
		EXPECT_TRUE(si.AddToStringList("S", "Items", "ABC"));
		// A second key keeps section S alive, since removing the only value of a section's only
		// key would remove the section as well.
		si.SetStringValue("S", "Keep", "1");
		// Takes out both "abc" and "ABC", so one call can remove more than one value, including
		// two that AddToStringList treats as different.
		EXPECT_TRUE(si.RemoveFromStringList("S", "items", "abc"));
		EXPECT_TRUE(si.GetStringList("S", "Items").empty());
	}

	// The modified flag decides whether the destructor writes the file, and it is observed only
	// through that. Each case starts from a store that was just loaded, applies one change and
	// then asks WritesBack() whether the file reappears. The "nothing" case shows that loading
	// does not set the flag, and "saved" that a successful Save() clears it.
	TEST_F(INISettingsTest, ModifiedFlag)
	{
		const std::string path = m_dir.File("settings.ini");
		const struct
		{
			const char* name;
			void (*change)(INISettingsInterface& si);
			bool marks;
		} cases[] = {
			{"nothing", [](INISettingsInterface&) {}, false},
			{"saved", [](INISettingsInterface& si) {
				 si.SetStringValue("S", "Other", "x");
				 // ASSERT_TRUE returns from the function it stands in, which works here because
				 // the lambda returns void. It ends only the lambda, not the test.
				 ASSERT_TRUE(si.Save());
			 },
				false},
			// Adding a value already present changes nothing.
			{"added again", [](INISettingsInterface& si) { EXPECT_FALSE(si.AddToStringList("S", "Items", "abc")); },
				false},
			// Neither of these marks the store.
			{"key list and clear", [](INISettingsInterface& si) {
				 si.SetKeyValueList("T", {{"k", "v"}});
				 si.Clear();
			 },
				false},
			// Removing marks the store even when nothing was removed.
			{"removed nothing", [](INISettingsInterface& si) { EXPECT_FALSE(si.RemoveFromStringList("S", "Items", "zzz")); },
				true},
			{"added", [](INISettingsInterface& si) { EXPECT_TRUE(si.AddToStringList("S", "Items", "def")); }, true},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			{
				// Writes a known file in a store of its own, which is saved and gone before the
				// store under test loads the same path.
				INISettingsInterface si(path);
				si.SetStringList("S", "Items", {"abc"});
				ASSERT_TRUE(si.Save());
			}
			std::optional<INISettingsInterface> si(std::in_place, path);
			ASSERT_TRUE(si->Load());
			c.change(*si);
			EXPECT_EQ(WritesBack(si), c.marks);
		}

		// A store changed only by SetKeyValueList or Clear is not written back.
		std::filesystem::remove(path);
		{
			INISettingsInterface si(path);
			si.SetKeyValueList("T", {{"k", "v"}});
		}
		{
			INISettingsInterface si(path);
			si.Clear();
		}
		// The file was removed above and neither store had loaded it, so finding it here would
		// mean that one of them wrote it.
		EXPECT_FALSE(std::filesystem::exists(path));

		// A modified store is written back by its destructor.
		{
			INISettingsInterface si(path);
			si.SetIntValue("S", "Value", 42);
		}
		INISettingsInterface reread(path);
		ASSERT_TRUE(reread.Load());
		int32_t value = 0;
		EXPECT_TRUE(reread.GetIntValue("S", "Value", &value));
		EXPECT_EQ(value, 42);
		EXPECT_EQ(Leftovers({"settings.ini"}), std::vector<std::string>());
	}

	TEST_F(INISettingsTest, SaveAndLoadRoundTrip)
	{
		const std::string path = m_dir.File("round.ini");
		{
			INISettingsInterface si(path);
			si.SetIntValue("Core", "Int", -123);
			si.SetUIntValue("Core", "UInt", 4000000000u);
			si.SetFloatValue("Core", "Float", 0.1f);
			si.SetDoubleValue("Core", "Double", 1e20);
			si.SetBoolValue("Core", "Bool", true);
			si.SetStringValue("Core", "Path", "/tmp/some folder/file.iso");
			si.SetStringList("Lists", "Items", {"one", "two", "three"});
			// Saved explicitly, so the result can be checked. The scope then ends the store, and
			// everything read below has to come from the file through a second one.
			ASSERT_TRUE(si.Save());
		}

		INISettingsInterface si(path);
		ASSERT_TRUE(si.Load());
		int32_t i = 0;
		uint32_t u = 0;
		float f = 0.0f;
		double d = 0.0;
		bool b = false;
		EXPECT_TRUE(si.GetIntValue("Core", "Int", &i));
		EXPECT_EQ(i, -123);
		EXPECT_TRUE(si.GetUIntValue("Core", "UInt", &u));
		EXPECT_EQ(u, 4000000000u);
		EXPECT_TRUE(si.GetFloatValue("Core", "Float", &f));
		EXPECT_EQ(f, 0.1f);
		EXPECT_TRUE(si.GetDoubleValue("Core", "Double", &d));
		EXPECT_EQ(d, 1e20);
		EXPECT_TRUE(si.GetBoolValue("Core", "Bool", &b));
		EXPECT_TRUE(b);
		EXPECT_EQ(StoredText(si, "Core", "Path"), "/tmp/some folder/file.iso");
		EXPECT_EQ(si.GetStringList("Lists", "Items"), (StringList{"one", "two", "three"}));
	}

	// The lines of one key may be scattered through a section. The list gathers them in file
	// order, while GetKeyValueList() shows them where they stand, with Other in between.
	TEST_F(INISettingsTest, ListsFollowTheFile)
	{
		const std::string path = m_dir.File("lists.ini");
		WriteTextFile(path, "[S]\n"
							"Items = one\n"
							"Other = x\n"
							"Items = two\n"
							"Items = three\n");

		{
			INISettingsInterface si(path);
			ASSERT_TRUE(si.Load());
			EXPECT_EQ(si.GetStringList("S", "Items"), (StringList{"one", "two", "three"}));
			EXPECT_EQ(si.GetKeyValueList("S"),
				(KeyValueList{{"Items", "one"}, {"Other", "x"}, {"Items", "two"}, {"Items", "three"}}));

			// A single-value setter keeps the position of the key's first line.
			si.SetStringValue("S", "Items", "single");
			ASSERT_TRUE(si.Save());
		}

		// The two later Items lines are gone, and Other keeps its place after the first.
		EXPECT_EQ(ReadTextFile(path), "[S]\n"
									  "Items = single\n"
									  "Other = x\n");
	}

	TEST_F(INISettingsTest, EmptySectionsInTheFile)
	{
		const std::string path = m_dir.File("sections.ini");
		std::optional<INISettingsInterface> store(std::in_place, path);
		// Refers into the optional, so it is valid only until WritesBack() resets the store.
		INISettingsInterface& si = *store;

		// Removing the only value of the only key removes the section.
		si.SetStringList("Gone", "Items", {"x"});
		// "X" removes "x" because removal ignores case.
		EXPECT_TRUE(si.RemoveFromStringList("Gone", "Items", "X"));

		// Deleting a key or clearing a section leaves an empty section header.
		si.SetStringValue("Deleted", "k", "1");
		si.DeleteValue("Deleted", "k");
		si.SetStringValue("Cleared", "a", "1");
		si.SetStringValue("Cleared", "b", "2");
		si.ClearSection("Cleared");

		// Sections without keys do not count as content.
		EXPECT_TRUE(si.IsEmpty());
		ASSERT_TRUE(si.Save());
		// Both emptied sections are written as bare headers with blank lines between them. Gone
		// does not appear, as it was removed together with its last value.
		EXPECT_EQ(ReadTextFile(path), "[Deleted]\n"
									  "\n"
									  "\n"
									  "[Cleared]\n");

		// The save above cleared the modified flag, so a write-back after this can only be due to
		// the removal of the two sections.
		si.RemoveEmptySections();
		// The store holds that change until it is saved, or writes it back as it goes.
		EXPECT_TRUE(WritesBack(store));
		// Empty text alone could also mean a missing file; the check before it has shown that the
		// file exists.
		EXPECT_EQ(ReadTextFile(path), "");
	}

	// A malformed line costs at most itself: the load succeeds and a well-formed Key in section S
	// is still found. In the first case the unclosed header also takes its own key along, and the
	// [S] after it starts afresh.
	TEST_F(INISettingsTest, LoadToleratesMalformedText)
	{
		struct Case
		{
			const char* name;
			// A std::string rather than a pointer, because one case contains a NUL. Its s suffix
			// keeps the full length; as a plain literal it would end at that byte.
			std::string text;
		};
		const Case cases[] = {
			{"unterminated section", "[Open\nKey = lost\n[S]\nKey = value\n"},
			{"line without equals", "[S]\njust some words\nKey = value\n"},
			{"empty key", "[S]\n= nothing\nKey = value\n"},
			{"empty section name", "[]\nStray = 1\n[S]\nKey = value\n"},
			{"CRLF line ends", "[S]\r\nKey = value\r\n"},
			{"byte order mark", "\xEF\xBB\xBF[S]\nKey = value\n"},
			{"blanks around", "  [ S ]  \n\t Key\t=\t value \t\n"},
			{"comments", "; comment\n# another\n[S]\n;Key = commented\nKey = value\n"},
			{"embedded NUL", "[S]\nKey = value\n\0[T]\nOther = 1\n"s},
			{"high bytes", "[S]\n\xFF\xFE\x80 = \xC3\x28\nKey = value\n"},
			{"long line", "[S]\nKey = value\nLong = " + std::string(1 << 20, 'x') + "\n"},
			{"no final line end", "[S]\nKey = value"},
		};

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const std::string path = m_dir.File("malformed.ini");
			WriteTextFile(path, c.text);
			INISettingsInterface si(path);
			// The result is true for malformed input as well, so callers cannot use it to learn
			// whether every line was understood.
			EXPECT_TRUE(si.Load());
			EXPECT_EQ(StoredText(si, "S", "Key"), "value");
		}

		INISettingsInterface stray(m_dir.File("malformed.ini"));
		WriteTextFile(stray.GetFileName(), "[]\nStray = 1\n");
		ASSERT_TRUE(stray.Load());
		EXPECT_EQ(StoredText(stray, "", "Stray"), "1");
	}

	TEST_F(INISettingsTest, LoadFailures)
	{
		INISettingsInterface no_path(std::string{});
		EXPECT_FALSE(no_path.Load());

		INISettingsInterface missing(m_dir.File("missing.ini"));
		EXPECT_FALSE(missing.Load());

		std::filesystem::create_directory(m_dir.File("folder.ini"));
		INISettingsInterface folder(m_dir.File("folder.ini"));
		EXPECT_FALSE(folder.Load());

		// Each failure says why; a FIFO is refused at once instead of waiting for a writer.
		ASSERT_EQ(mkfifo(m_dir.File("fifo.ini").c_str(), 0644), 0);
		// The target is never created. Following the link therefore fails with the same errno 2 as
		// a path that does not exist.
		std::filesystem::create_symlink(m_dir.File("gone.ini"), m_dir.File("dangling.ini"));
		const struct
		{
			std::string path;
			const char* reason;
		} cases[] = {
			{"", "Filename is not set."},
			{m_dir.File("missing.ini"), "errno 2: No such file or directory"},
			{m_dir.File("dangling.ini"), "errno 2: No such file or directory"},
			{m_dir.File("folder.ini"), "Not a regular file."},
			{m_dir.File("fifo.ini"), "Not a regular file."},
			{"/dev/null", "Not a regular file."},
		};
		// A fresh Error for each path keeps a reason left by an earlier case from satisfying a
		// later one.
		for (const auto& c : cases)
		{
			INISettingsInterface si(c.path);
			Error error;
			EXPECT_FALSE(si.Load(&error)) << c.path;
			EXPECT_EQ(error.GetDescription(), c.reason) << c.path;
		}

		// An empty file is a valid, empty document.
		WriteTextFile(m_dir.File("empty.ini"), "");
		INISettingsInterface empty(m_dir.File("empty.ini"));
		EXPECT_TRUE(empty.Load());
		EXPECT_TRUE(empty.IsEmpty());
	}

	// A hard link gives the old file a second name. A save by rename points only the first name at
	// new content, while writing in place would change what both show. The mode 0640 is set
	// because it differs from the 0644 of a newly created file, so keeping it is visible.
	TEST_F(INISettingsTest, SaveReplacesTheFileByRename)
	{
		const std::string path = m_dir.File("settings.ini");
		const std::string link_path = m_dir.File("old-link.ini");
		WriteTextFile(path, "[S]\nKey = old\n");
		ASSERT_EQ(chmod(path.c_str(), 0640), 0);
		ASSERT_EQ(link(path.c_str(), link_path.c_str()), 0);

		INISettingsInterface si(path);
		ASSERT_TRUE(si.Load());
		si.SetStringValue("S", "Key", "new");
		Error error;
		ASSERT_TRUE(si.Save(&error)) << error.GetDescription();

		EXPECT_EQ(ReadTextFile(path), "[S]\nKey = new\n");
		// The old file was never written to: a second name for it still shows the old text.
		EXPECT_EQ(ReadTextFile(link_path), "[S]\nKey = old\n");
		// The replacement keeps the permissions of the file it replaced.
		struct stat st;
		ASSERT_EQ(stat(path.c_str(), &st), 0);
		// st_mode also carries the file type; the mask leaves only the permission bits.
		EXPECT_EQ(st.st_mode & 0777, 0640u);
		EXPECT_EQ(Leftovers({"settings.ini", "old-link.ini"}), std::vector<std::string>());
	}

	TEST_F(INISettingsTest, OwnerOnlyStoreIsSavedWithMode0600)
	{
		const auto file_mode = [](const std::string& path) {
			struct stat st;
			// When stat() fails the result is 07777, which equals none of the expected modes, so a
			// missing file fails the comparison.
			return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
		};

		// Created by the save, then rewritten over a file that another hand had opened up.
		const std::string path = m_dir.File("secrets.ini");
		INISettingsInterface si(path);
		// Has to be set before the save, which is where the mode is applied.
		si.SetOwnerOnly(true);
		si.SetStringValue("S", "Key", "one");
		ASSERT_TRUE(si.Save());
		EXPECT_EQ(file_mode(path), 0600u);

		// An ordinary store would keep 0644, as SaveReplacesTheFileByRename shows for 0640.
		// Getting 0600 back means that owner-only takes precedence over the mode of the file being
		// replaced.
		ASSERT_EQ(chmod(path.c_str(), 0644), 0);
		si.SetStringValue("S", "Key", "two");
		ASSERT_TRUE(si.Save());
		EXPECT_EQ(file_mode(path), 0600u);
		EXPECT_EQ(ReadTextFile(path), "[S]\nKey = two\n");
		EXPECT_EQ(Leftovers({"secrets.ini"}), std::vector<std::string>());

		// Other stores still get the usual mode for a new file.
		const std::string plain_path = m_dir.File("plain.ini");
		INISettingsInterface plain(plain_path);
		plain.SetStringValue("S", "Key", "v");
		ASSERT_TRUE(plain.Save());
		EXPECT_EQ(file_mode(plain_path), 0644u);
	}

	TEST_F(INISettingsTest, SaveWithoutFileName)
	{
		INISettingsInterface si(std::string{});
		si.SetStringValue("S", "k", "v");
		Error error;
		EXPECT_FALSE(si.Save(&error));
		EXPECT_EQ(error.GetDescription(), "Filename is not set.");
	}

	// The temporary file is made in the target's own folder, so with that folder missing the save
	// already fails at its first step, before any text is written. The failure is reported with
	// errno, not just as text.
	TEST_F(INISettingsTest, SaveIntoVanishedFolder)
	{
		const std::string path = m_dir.File("gone/settings.ini");
		std::optional<INISettingsInterface> si(std::in_place, path);
		si->SetStringValue("S", "k", "v");
		Error error;
		EXPECT_FALSE(si->Save(&error));
		EXPECT_EQ(error.GetType(), Error::Type::Errno);
		EXPECT_TRUE(error.GetDescription().starts_with("_mktemp_s() failed: ")) << error.GetDescription();
		EXPECT_EQ(Leftovers({}), std::vector<std::string>());

		// The change is still held: with the folder back, the store writes it as it goes.
		std::filesystem::create_directory(m_dir.File("gone"));
		// Works only because a failed Save() leaves the modified flag set. If it were cleared on
		// failure, the destructor would skip the write and the change would be lost.
		EXPECT_TRUE(WritesBack(si));
		EXPECT_EQ(ReadTextFile(path), "[S]\nk = v\n");
	}

	// Fails one step later than a missing folder does: the temporary file is written in full, but
	// a file cannot be renamed over a directory. The folder must stay untouched and the temporary
	// file must be removed again.
	TEST_F(INISettingsTest, FailedRenameKeepsTheOldEntry)
	{
		// A folder where the file should be: the copy is written, but cannot replace it.
		const std::string path = m_dir.File("taken.ini");
		std::filesystem::create_directory(path);
		WriteTextFile(m_dir.File("taken.ini/inside"), "data");

		std::optional<INISettingsInterface> si(std::in_place, path);
		si->SetStringValue("S", "k", "v");
		Error error;
		EXPECT_FALSE(si->Save(&error));
		EXPECT_TRUE(error.IsValid());
		EXPECT_TRUE(std::filesystem::is_directory(path));
		EXPECT_EQ(ReadTextFile(m_dir.File("taken.ini/inside")), "data");
		// Checked before the folder is removed and the store is written back, so it shows what the
		// failed save itself left behind.
		EXPECT_EQ(Leftovers({"taken.ini"}), std::vector<std::string>());

		// The change is still held: with the folder gone, the store writes it as it goes.
		std::filesystem::remove_all(path);
		EXPECT_TRUE(WritesBack(si));
		EXPECT_EQ(ReadTextFile(path), "[S]\nk = v\n");
	}

	TEST_F(INISettingsTest, FailedWriteKeepsTheOldFile)
	{
		const std::string path = m_dir.File("settings.ini");
		const std::string old_text = "[S]\nKey = old\n";
		WriteTextFile(path, old_text);

		std::optional<INISettingsInterface> store(std::in_place, path);
		INISettingsInterface& si = *store;
		ASSERT_TRUE(si.Load());
		// Each line takes at least nine characters ("Key0 = 0" and its line end), so the text is
		// well over 1800 bytes and cannot fit the limit set below.
		for (int i = 0; i < 200; i++)
			si.SetIntValue("Many", ("Key" + std::to_string(i)).c_str(), i);

		// Files of this process may not grow beyond 64 bytes, so the copy cannot be written
		// completely (this works for any user, unlike permissions).
		struct rlimit old_limit;
		ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
		struct rlimit limit = old_limit;
		// Only the soft limit is lowered. An unprivileged process may raise it again up to the
		// hard limit, which the restoring call needs.
		limit.rlim_cur = 64;
		// By default SIGXFSZ ends the process. With it ignored, the write past the limit fails
		// with an error that Save() can report. This has to happen before the limit is set.
		void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

		Error error;
		// The result is only stored here and judged once the limit is back, because the limit
		// holds for the whole process and would also cut off test output that goes to a file.
		const bool saved = si.Save(&error);

		setrlimit(RLIMIT_FSIZE, &old_limit);
		std::signal(SIGXFSZ, old_handler);

		EXPECT_FALSE(saved);
		EXPECT_TRUE(error.GetDescription().starts_with("INI SaveFile() failed: ")) << error.GetDescription();
		EXPECT_EQ(ReadTextFile(path), old_text);
		EXPECT_EQ(Leftovers({"settings.ini"}), std::vector<std::string>());

		// With room again the same store still holds the changes and writes them as it goes.
		EXPECT_TRUE(WritesBack(store));
		INISettingsInterface reread(path);
		ASSERT_TRUE(reread.Load());
		// All 200 keys arrive in the file, so the failed save dropped none of them from the store.
		EXPECT_EQ(reread.GetKeyValueList("Many").size(), 200u);
	}

	TEST_F(INISettingsTest, SaveIntoReadOnlyFolder)
	{
		if (geteuid() == 0)
			GTEST_SKIP() << "permissions do not bind the superuser";

		const std::string path = m_dir.File("settings.ini");
		WriteTextFile(path, "[S]\nKey = old\n");
		INISettingsInterface si(path);
		si.SetStringValue("S", "Key", "new");
		// Without write permission on the folder no entry can be created in it, while the existing
		// file could still be opened for writing. The failure thus shows that a save always goes
		// through a new file.
		ASSERT_EQ(chmod(m_dir.Path().c_str(), 0500), 0);

		Error error;
		EXPECT_FALSE(si.Save(&error));
		EXPECT_TRUE(error.GetDescription().starts_with("_mktemp_s() failed: ")) << error.GetDescription();

		// Restored so that the directory can be cleaned up afterwards. From here on the store
		// could also save again.
		chmod(m_dir.Path().c_str(), 0700);
		// Has to be read while si is still alive: it holds an unsaved change, and its destructor
		// would write it back now that the folder is writable.
		EXPECT_EQ(ReadTextFile(path), "[S]\nKey = old\n");
		EXPECT_EQ(Leftovers({"settings.ini"}), std::vector<std::string>());
	}

	// One thread saves over and over while another loads the same path. Since the file is replaced
	// by rename, each load must find a complete version, old or new. Replacing Key0 never changes
	// the number of keys, so any count other than 300 means that a partial file was read.
	TEST_F(INISettingsTest, LoadsNeverSeeAHalfWrittenFile)
	{
		constexpr int KEYS = 300;
		constexpr int ROUNDS = 40;
		const std::string path = m_dir.File("shared.ini");

		INISettingsInterface writer(path);
		for (int i = 0; i < KEYS; i++)
			writer.SetIntValue("S", ("Key" + std::to_string(i)).c_str(), i);
		// The first save is finished before the reader starts; otherwise its first loads could
		// fail simply because there is no file yet.
		ASSERT_TRUE(writer.Save());

		std::atomic<bool> done{false};
		std::atomic<int> bad_loads{0};
		std::thread reader([&]() {
			while (!done.load())
			{
				INISettingsInterface si(path);
				// A new store for each load, so nothing carries over from the one before. Nothing
				// in it is modified either, so its destructor does not write to the file the other
				// thread is replacing.
				if (!si.Load() || si.GetKeyValueList("S").size() != static_cast<size_t>(KEYS))
					bad_loads.fetch_add(1);
			}
		});

		bool all_saved = true;
		for (int round = 0; round < ROUNDS; round++)
		{
			writer.SetIntValue("S", "Key0", round);
			// Failures are collected instead of asserted. A fatal assertion would return from the
			// test with the thread still joinable, and destroying such a std::thread calls
			// std::terminate.
			all_saved &= writer.Save();
		}
		// Must come before join(), since the reader leaves its loop only when it sees this flag.
		done.store(true);
		reader.join();

		EXPECT_TRUE(all_saved);
		EXPECT_EQ(bad_loads.load(), 0);
		EXPECT_EQ(Leftovers({"shared.ini"}), std::vector<std::string>());
	}
} // namespace

/*
 * Checks how settings are looked up through the game, input and base layers, in that order of
 * priority, and how translated text is cached and formatted. The fixture's tests put local stores
 * into the upper layers with InstallGame and InstallInput, fill the shared base store, and read
 * back through Host or the layered view. TearDown detaches the upper layers and empties the base,
 * so no test sees another's values. The translation tests use no layers but share one text cache,
 * whose earlier pointers lose their text once a later lookup empties it.
 */
#include "common/HostSys.h"
#include "common/INISettingsInterface.h"
#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "core/Host.h"
#include "tests/support/TestSettingsLayers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
	using KeyValueList = SettingsInterface::KeyValueList;
	using StringList = std::vector<std::string>;

	// The process has one layered settings object and its base layer can be installed once, so
	// every test shares one base store, emptied before each test; the upper layers are removed
	// after each test.
	MemorySettingsInterface& SharedBaseLayer()
	{
		// Static, because the pointer handed to Host stays installed after the test that set it; a
		// store owned by one fixture object would be gone by the next test.
		static MemorySettingsInterface s_base;
		return s_base;
	}

	class HostSettingsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			auto lock = Host::GetSettingsLock();
			// The first test to run installs the base store; later ones find it in place and just
			// clear it.
			if (!Host::Internal::GetBaseSettingsLayer())
				Host::Internal::SetBaseSettingsLayer(&SharedBaseLayer());
			SharedBaseLayer().Clear();
		}

		void TearDown() override
		{
			auto lock = Host::GetSettingsLock();
			// Runs after the test body has returned, when its local stores are already destroyed.
			// The pointers to them are dropped here before another lookup can follow them.
			Host::Internal::SetGameSettingsLayer(nullptr);
			Host::Internal::SetInputSettingsLayer(nullptr);
			SharedBaseLayer().Clear();
		}

		static MemorySettingsInterface& Base() { return SharedBaseLayer(); }
		static SettingsInterface& Layered() { return *Host::GetLayeredSettingsInterface(); }

		// Takes the settings lock itself, so tests that hold the lock in their body install their
		// layers first. The caller keeps ownership of sif, which must stay alive while it is read
		// through the layers; nullptr removes the layer.
		void InstallGame(SettingsInterface* sif)
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetGameSettingsLayer(sif);
		}

		void InstallInput(SettingsInterface* sif)
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetInputSettingsLayer(sif);
		}
	};

	TEST_F(HostSettingsTest, HigherLayerWins)
	{
		MemorySettingsInterface game;
		game.SetStringValue("DovOvad/GS", "Renderer", "14");
		Base().SetStringValue("DovOvad/GS", "Renderer", "11");
		Base().SetStringValue("DovOvad/GS", "OnlyBase", "base");

		InstallGame(&game);
		EXPECT_EQ(Host::GetStringSettingValue("DovOvad/GS", "Renderer"), "14");
		EXPECT_EQ(Host::GetIntSettingValue("DovOvad/GS", "Renderer", -1), 14);
		EXPECT_EQ(Host::GetStringSettingValue("DovOvad/GS", "OnlyBase"), "base");
		EXPECT_TRUE(Layered().ContainsValue("DovOvad/GS", "OnlyBase"));

		// The base accessors never look above the base layer.
		EXPECT_EQ(Host::GetBaseIntSettingValue("DovOvad/GS", "Renderer", -1), 11);

		// With the game layer gone the same key answers 11 from the base, so the earlier 14 was
		// not remembered anywhere.
		InstallGame(nullptr);
		EXPECT_EQ(Host::GetIntSettingValue("DovOvad/GS", "Renderer", -1), 11);
	}

	TEST_F(HostSettingsTest, UnconvertibleValueFallsThrough)
	{
		MemorySettingsInterface game;
		MemorySettingsInterface input;
		// Each upper value exists but does not parse as the type asked for: "abc" as a number,
		// "maybe" as a bool. The lookup goes on to the base and finds 3 and true instead of
		// returning the caller's default.
		game.SetStringValue("S", "Count", "abc");
		input.SetStringValue("S", "Flag", "maybe");
		Base().SetIntValue("S", "Count", 3);
		Base().SetBoolValue("S", "Flag", true);
		InstallGame(&game);
		InstallInput(&input);

		EXPECT_EQ(Host::GetIntSettingValue("S", "Count", -1), 3);
		EXPECT_TRUE(Host::GetBoolSettingValue("S", "Flag", false));
		// The string itself is found in the highest layer.
		EXPECT_EQ(Host::GetSmallStringSettingValue("S", "Count").view(), "abc");

		uint32_t u = 0;
		EXPECT_TRUE(Layered().GetUIntValue("S", "Count", &u));
		EXPECT_EQ(u, 3u);
		double d = 0.0;
		EXPECT_TRUE(Layered().GetDoubleValue("S", "Count", &d));
		EXPECT_EQ(d, 3.0);
	}

	TEST_F(HostSettingsTest, DefaultsWhenNoLayerAnswers)
	{
		MemorySettingsInterface game;
		InstallGame(&game);

		EXPECT_EQ(Host::GetStringSettingValue("S", "Missing", "dflt"), "dflt");
		EXPECT_EQ(Host::GetSmallStringSettingValue("S", "Missing", "small").view(), "small");
		EXPECT_TRUE(Host::GetBoolSettingValue("S", "Missing", true));
		EXPECT_EQ(Host::GetIntSettingValue("S", "Missing", 77), 77);
		EXPECT_TRUE(Host::GetStringListSetting("S", "Missing").empty());

		// On a miss the call returns false and leaves the output variable as it was, hence still
		// 5.
		int32_t i = 5;
		EXPECT_FALSE(Layered().GetIntValue("S", "Missing", &i));
		EXPECT_EQ(i, 5);
		EXPECT_FALSE(Layered().ContainsValue("S", "Missing"));
		// The layered view reports that it is not empty even here, where both the game store and
		// the base store hold nothing.
		EXPECT_FALSE(Layered().IsEmpty());
	}

	TEST_F(HostSettingsTest, StringListOfFirstLayerWithValues)
	{
		MemorySettingsInterface game;
		MemorySettingsInterface input;
		InstallGame(&game);
		InstallInput(&input);
		Base().SetStringList("Pad1", "Up", {"Keyboard/W", "Keyboard/Up"});

		EXPECT_EQ(Host::GetStringListSetting("Pad1", "Up"), (StringList{"Keyboard/W", "Keyboard/Up"}));

		// The input store is changed after it was installed and the next read sees it, so the view
		// reads the stores live and holds no copy.
		input.SetStringList("Pad1", "Up", {"SDL-0/DPadUp"});
		EXPECT_EQ(Host::GetStringListSetting("Pad1", "Up"), (StringList{"SDL-0/DPadUp"}));

		// An empty list does not hide the lower layers.
		input.SetStringList("Pad1", "Up", {});
		EXPECT_EQ(Host::GetStringListSetting("Pad1", "Up"), (StringList{"Keyboard/W", "Keyboard/Up"}));
		EXPECT_EQ(Host::GetBaseStringListSetting("Pad1", "Up"), (StringList{"Keyboard/W", "Keyboard/Up"}));
	}

	TEST_F(HostSettingsTest, KeyValueListsMergeByKey)
	{
		// INI stores keep their pairs in order, so the merged list has one exact order.
		INISettingsInterface game(std::string{});
		INISettingsInterface input(std::string{});
		// The merge goes game, input, base, and a key found in one layer hides that key in the
		// later ones. So b keeps g2 and g3 and drops i1, c keeps i2 and i3 and drops the base
		// value, and "A" counts as a key apart from "a". What is left of the base is d.
		game.SetKeyValueList("Hotkeys", {{"a", "g1"}, {"b", "g2"}, {"b", "g3"}});
		input.SetKeyValueList("Hotkeys", {{"b", "i1"}, {"c", "i2"}, {"c", "i3"}, {"A", "i4"}});
		Base().SetKeyValueList("Hotkeys", {{"a", "base"}});
		Base().SetStringValue("Hotkeys", "c", "base");
		Base().SetStringValue("Hotkeys", "d", "base");
		InstallGame(&game);
		InstallInput(&input);

		KeyValueList merged;
		{
			auto lock = Host::GetSettingsLock();
			merged = Layered().GetKeyValueList("Hotkeys");
		}

		// A key with several values in one layer keeps all of them; keys compare exactly.
		EXPECT_EQ(merged, (KeyValueList{{"a", "g1"}, {"b", "g2"}, {"b", "g3"}, {"c", "i2"}, {"c", "i3"}, {"A", "i4"},
							  {"d", "base"}}));
	}

	TEST_F(HostSettingsTest, WritesThroughTheLayersChangeNothing)
	{
		MemorySettingsInterface game;
		game.SetStringValue("S", "k", "game");
		game.SetStringList("S", "list", {"x"});
		Base().SetStringValue("S", "k", "base");
		InstallGame(&game);

		auto lock = Host::GetSettingsLock();
		SettingsInterface& layered = Layered();
		// Each setter aims at a key that exists in both stores, so a write that got through to
		// either one would show in the checks at the end.
		layered.SetIntValue("S", "k", 1);
		layered.SetUIntValue("S", "k", 1);
		layered.SetFloatValue("S", "k", 1.0f);
		layered.SetDoubleValue("S", "k", 1.0);
		layered.SetBoolValue("S", "k", true);
		layered.SetStringValue("S", "k", "changed");
		layered.SetStringList("S", "list", {"y"});
		// The results are fixed answers, not reports of a change: adding returns true though "z"
		// is stored nowhere, and removing returns false though "x" is in the game list.
		EXPECT_TRUE(layered.AddToStringList("S", "list", "z"));
		EXPECT_FALSE(layered.RemoveFromStringList("S", "list", "x"));
		layered.SetKeyValueList("S", {{"k", "changed"}});
		layered.DeleteValue("S", "k");
		layered.ClearSection("S");
		layered.RemoveSection("S");
		layered.RemoveEmptySections();
		layered.Clear();
		EXPECT_FALSE(layered.Save(nullptr));

		// Two pairs: the value k and the single entry of list, as each list entry counts as a pair
		// of its own.
		EXPECT_EQ(game.GetKeyValueList("S").size(), 2u);
		std::string value;
		EXPECT_TRUE(game.GetStringValue("S", "k", &value));
		EXPECT_EQ(value, "game");
		EXPECT_EQ(game.GetStringList("S", "list"), (StringList{"x"}));
		EXPECT_TRUE(Base().GetStringValue("S", "k", &value));
		EXPECT_EQ(value, "base");
		EXPECT_EQ(Base().GetKeyValueList("S").size(), 1u);
	}

	TEST_F(HostSettingsTest, BaseAccessors)
	{
		Base().SetBoolValue("S", "Bool", true);
		Base().SetStringValue("S", "String", "text");
		Base().SetFloatValue("S", "Float", 1.5f);
		Base().SetIntValue("S", "Int", -9);

		EXPECT_TRUE(Host::GetBaseBoolSettingValue("S", "Bool", false));
		EXPECT_FALSE(Host::GetBaseBoolSettingValue("S", "Absent", false));
		EXPECT_TRUE(Host::GetBaseBoolSettingValue("S", "Absent", true));
		EXPECT_EQ(Host::GetBaseStringSettingValue("S", "String", "d"), "text");
		EXPECT_EQ(Host::GetBaseStringSettingValue("S", "Absent", "d"), "d");
		EXPECT_EQ(Host::GetBaseSmallStringSettingValue("S", "String").view(), "text");
		EXPECT_EQ(Host::GetBaseTinyStringSettingValue("S", "Absent", "tiny").view(), "tiny");
		EXPECT_EQ(Host::GetBaseFloatSettingValue("S", "Float", 0.0f), 1.5f);
		// "text" is present but is no number, so the float accessor returns the default given by
		// the caller.
		EXPECT_EQ(Host::GetBaseFloatSettingValue("S", "String", 2.5f), 2.5f);
		EXPECT_EQ(Host::GetBaseIntSettingValue("S", "Int", 0), -9);

		Host::SetBaseBoolSettingValue("S", "NewBool", false);
		Host::SetBaseStringSettingValue("S", "NewString", "v");
		EXPECT_TRUE(Host::ContainsBaseSettingValue("S", "NewBool"));
		// The default is true, so a result of false can come only from the stored value.
		EXPECT_FALSE(Host::GetBaseBoolSettingValue("S", "NewBool", true));
		EXPECT_EQ(Host::GetStringSettingValue("S", "NewString"), "v");

		Host::RemoveBaseSettingValue("S", "NewString");
		EXPECT_FALSE(Host::ContainsBaseSettingValue("S", "NewString"));
	}

	TEST_F(HostSettingsTest, LayerAccess)
	{
		MemorySettingsInterface input;
		InstallInput(&input);

		// Both locks are held at once, secrets first and settings second, so taking one must not
		// block the other.
		auto secrets_lock = Host::GetSecretsSettingsLock();
		auto lock = Host::GetSettingsLock();
		EXPECT_TRUE(secrets_lock.owns_lock());
		EXPECT_TRUE(lock.owns_lock());
		EXPECT_EQ(Host::Internal::GetBaseSettingsLayer(), &Base());
		EXPECT_EQ(TestSettingsLayers::GetInputLayer(), &input);
		EXPECT_EQ(Host::Internal::GetSecretsSettingsLayer(), nullptr);
	}

	TEST_F(HostSettingsTest, AccessorsFromManyThreads)
	{
		MemorySettingsInterface game;
		InstallGame(&game);
		Base().SetIntValue("S", "Value", 5);

		std::vector<std::thread> threads;
		// Sized before the threads start, so it is never reallocated under them. Each thread
		// counts in its own int and needs no lock for that.
		std::vector<int> wrong(4, 0);
		for (int t = 0; t < 4; t++)
		{
			// t is captured by value, because the loop changes its own copy while the thread runs.
			// The lambda makes no gtest checks itself; it counts mismatches for the main thread to
			// check after the joins.
			threads.emplace_back([t, &wrong]() {
				const std::string key = "Thread" + std::to_string(t);
				for (int i = 0; i < 200; i++)
				{
					Host::SetBaseStringSettingValue("S", key.c_str(), std::to_string(i).c_str());
					// No other thread writes this key, so the value read back must be the one just
					// stored, while the shared Value must stay 5 throughout.
					if (Host::GetIntSettingValue("S", key.c_str(), -1) != i || Host::GetIntSettingValue("S", "Value", -1) != 5)
						wrong[t]++;
				}
			});
		}
		for (std::thread& thread : threads)
			thread.join();

		EXPECT_EQ(wrong, std::vector<int>(4, 0));
	}

	// ------------------------------------------------------------------------------------------
	// Translation and text functions.
	// ------------------------------------------------------------------------------------------

	TEST(HostTranslationTest, MessagesAreTheirOwnTranslation)
	{
		const auto [text, length] = Host::LookupTranslationString("VMManager", "Game started.");
		EXPECT_STREQ(text, "Game started.");
		EXPECT_EQ(length, 13u);

		// A second lookup finds the cached text; another context has its own entry.
		EXPECT_EQ(Host::TranslateToCString("VMManager", "Game started."), text);
		const char* other = Host::TranslateToCString("SaveState", "Game started.");
		EXPECT_STREQ(other, "Game started.");
		// EXPECT_EQ and EXPECT_NE on char pointers compare addresses, not text: the same context
		// and message give the same cached pointer, another context gives a different one.
		EXPECT_NE(other, text);

		EXPECT_EQ(Host::TranslateToStringView("Hotkeys", "Toggle Turbo"), "Toggle Turbo");
		EXPECT_EQ(Host::TranslateToString("Hotkeys", "Toggle Turbo"), "Toggle Turbo");

		// Only the message's own bytes are taken from a view.
		const std::string_view part = std::string_view("Pause and more").substr(0, 5);
		EXPECT_STREQ(Host::TranslateToCString("Hotkeys", part), "Pause");

		const auto [empty, empty_length] = Host::LookupTranslationString("VMManager", "");
		EXPECT_STREQ(empty, "");
		EXPECT_EQ(empty_length, 0u);
	}

	TEST(HostTranslationTest, TheCacheEmptiesItselfWhenFull)
	{
		// The largest text the 4 MiB cache can hold: with its NUL it fills the buffer exactly,
		// whether it was written behind earlier texts' room or after emptying the cache.
		constexpr size_t BUFFER_SIZE = 4194304;
		// 4194303 characters plus the terminating NUL make 4194304 bytes, the whole buffer.
		const std::string full(BUFFER_SIZE - 1, 'f');
		const std::string_view cached = Host::TranslateToStringView("FillTest", full);
		ASSERT_EQ(cached, full);
		ASSERT_EQ(cached.data()[cached.size()], '\0');

		// No room is left at all: the next text must be written after emptying the cache, never
		// beyond the buffer's end.
		EXPECT_STREQ(Host::TranslateToCString("FillTest", "after"), "after");
		// From here on cached must not be read: the buffer it points into has been reused for
		// these shorter texts.
		EXPECT_STREQ(Host::TranslateToCString("FillTest", "more"), "more");

		// The full text was forgotten with the rest and is looked up again.
		EXPECT_EQ(Host::TranslateToStringView("FillTest", full), full);
		EXPECT_STREQ(Host::TranslateToCString("FillTest", "after"), "after");
	}

	TEST(HostTranslationTest, TextLargerThanTheCacheGivesEmptyText)
	{
		// With its NUL this text needs 4194305 bytes, one more than an empty cache has. The result
		// is empty text, not a shortened one, and the next lookup works as usual.
		const std::string huge(4194304, 'x');
		const auto [text, length] = Host::LookupTranslationString("Huge", huge);
		EXPECT_EQ(length, 0u);
		EXPECT_STREQ(text, "");

		EXPECT_STREQ(Host::TranslateToCString("Huge", "small"), "small");
	}

	TEST(HostTranslationTest, PluralForms)
	{
		struct Case
		{
			const char* msg;
			int32_t count;
			const char* expected;
		};
		// Every %n becomes the count, and any other percent sign is copied as it is. There is no
		// escape: in "%%n" the first % is copied and the %n after it replaced, giving "%2".
		const Case cases[] = {
			{"%n frames, %n dropped", 3, "3 frames, 3 dropped"},
			{"No count here", 5, "No count here"},
			{"%n", -12, "-12"},
			{"100%n%", 7, "1007%"},
			{"%%n", 2, "%2"},
			{"", 1, ""},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.msg);
			EXPECT_EQ(Host::FormatPluralString("Context", c.msg, "", c.count), c.expected);
		}
	}

	TEST(HostTranslationTest, HTTPUserAgent)
	{
		EXPECT_EQ(Host::GetHTTPUserAgent(), "KORVU " GSR_VERSION " (" + HostSys::GetOSVersionString() + ")");
	}

	TEST(HostTranslationTest, ProviderRespectsRoom)
	{
		char buf[8];
		// The filler shows how far the writer went. With room for exactly five bytes "hello" fits
		// and buf[5] is still '#', so no NUL is added; with room for four the result is -1. Empty
		// text needs no room and returns 0.
		std::memset(buf, '#', sizeof(buf));
		EXPECT_EQ(Host::Internal::WriteTranslatedString("C", "hello", buf, 5), 5);
		EXPECT_EQ(std::string_view(buf, 6), "hello#");
		EXPECT_EQ(Host::Internal::WriteTranslatedString("C", "hello", buf, 4), -1);
		EXPECT_EQ(Host::Internal::WriteTranslatedString("C", "", buf, 0), 0);
	}
} // namespace

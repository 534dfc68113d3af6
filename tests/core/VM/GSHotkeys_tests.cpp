/*
 * Checks the graphics hotkey table, its lookup by name, the upscale multiplier step and the name
 * arrays behind the cycling hotkeys. The tests call the tables and helpers directly and never run
 * a hotkey handler, so no VM is started here.
 */
#include "core/VM/GSHotkeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

TEST(GSHotkeys, TableHoldsTheSixteenGraphicsHotkeysInOrder)
{
	const char* const expected[] = {"Screenshot", "ToggleVideoCapture", "GSDumpSingleFrame", "GSDumpMultiFrame",
		"ToggleSoftwareRendering", "IncreaseUpscaleMultiplier", "DecreaseUpscaleMultiplier", "ToggleOSD",
		"CycleAspectRatio", "ToggleMipmapMode", "CycleInterlaceMode", "CycleTVShader", "CycleBlendingAccuracy",
		"ToggleTextureDumping", "ToggleTextureReplacements", "ReloadTextureReplacements"};
	size_t count = 0;
	// The table ends at an entry with a null name, so count finishes as that entry's index.
	for (const HotkeyInfo* h = g_gs_hotkeys; h->name; h++, count++)
	{
		// Stops the test before an extra table entry could read past the end of expected.
		ASSERT_LT(count, std::size(expected));
		EXPECT_STREQ(h->name, expected[count]);
		EXPECT_STREQ(h->category, "Graphics");
		EXPECT_NE(h->display_name, nullptr);
		EXPECT_NE(h->handler, nullptr);
	}
	EXPECT_EQ(count, 16u);
	const HotkeyInfo& end = g_gs_hotkeys[16];
	EXPECT_EQ(end.category, nullptr);
	EXPECT_EQ(end.display_name, nullptr);
	EXPECT_EQ(end.handler, nullptr);

	// Must be fatal, as the next line dereferences the result.
	ASSERT_NE(GSHotkeys::Find("ToggleVideoCapture"), nullptr);
	EXPECT_STREQ(GSHotkeys::Find("ToggleVideoCapture")->display_name, "Toggle Video Capture");
	EXPECT_EQ(GSHotkeys::Find("NoSuchHotkey"), nullptr);
}

TEST(GSHotkeys, UpscaleMultiplierChanges)
{
	struct Case
	{
		float current;
		int delta;
		bool extended;
		uint32_t gpu_max;
		float expected;
		const char* text;
	};
	// The text describes where the step landed: 24 + 1 = 25 did change the value but reports
	// "max", and 1.5 - 1 = 0.5 is raised to 1 and reports "native".
	const Case cases[] = {
		{12.0f, 1, false, 16, 12.0f, "max"}, // ceiling 12 without extended multipliers
		{9.0f, 1, false, 4, 10.0f, "max"}, // a small GPU still allows 10 here
		{9.0f, 1, true, 4, 10.0f, "max"},
		{5.0f, 1, true, 32, 6.0f, "changed"},
		{24.0f, 1, true, 32, 25.0f, "max"},
		{2.0f, -1, false, 16, 1.0f, "native"},
		{1.5f, -1, false, 16, 1.0f, "native"},
		{4.0f, -1, false, 16, 3.0f, "changed"},
	};
	for (const Case& c : cases)
	{
		// Reset for each case, so a call that leaves it unset cannot pass on the previous case's
		// text.
		const char* text = nullptr;
		EXPECT_FLOAT_EQ(GSHotkeys::ChangeUpscaleMultiplier(c.current, c.delta, c.extended, c.gpu_max, &text), c.expected)
			<< c.current << " " << c.delta;
		EXPECT_STREQ(text, c.text);
	}
}

TEST(GSHotkeys, NameTablesForTheCycles)
{
	// Cycling past the last value wraps to the first one, named as the messages show them.
	EXPECT_STREQ(GSHotkeys::DEINTERLACE_MODE_NAMES[(9 + 1) % 10], "Automatic");
	// The mask works as a modulo because eight is a power of two: 8 & 7 = 0.
	EXPECT_STREQ(GSHotkeys::TV_SHADER_NAMES[(7 + 1) & 7], "None (Default)");
	EXPECT_STREQ(GSHotkeys::BLENDING_ACCURACY_NAMES[(5 + 1) % 6], "Minimum");
	EXPECT_STREQ(GSHotkeys::ASPECT_RATIO_NAMES[(4 + 1) % 5], "Stretch");
	EXPECT_STREQ(GSHotkeys::DEINTERLACE_MODE_NAMES[9], "Adaptive (Bottom Field First)");
}

#include "runner/LiveOptionsMenu.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/TestTempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{
	constexpr const char* MENU_GS = "DovOvad/GS";

	std::string ReadMenuTestFile(const std::string& path)
	{
		std::ifstream f(path, std::ios::binary);
		std::stringstream ss;
		ss << f.rdbuf();
		return ss.str();
	}

	std::vector<std::string> SplitMenuTestLines(const std::string& text)
	{
		std::vector<std::string> lines;
		std::stringstream ss(text);
		std::string line;
		while (std::getline(ss, line))
			lines.push_back(line);
		return lines;
	}

	// A setting as the options file or the command line would give it.
	struct MenuSetting
	{
		const char* key;
		const char* value;
	};

	// The menu opened on settings, with the selection moved to an item.
	struct OpenMenu
	{
		MemorySettingsInterface si;
		LiveOptionsMenu menu;

		explicit OpenMenu(std::initializer_list<MenuSetting> settings = {}, int select = 0)
		{
			for (const MenuSetting& s : settings)
				si.SetStringValue(MENU_GS, s.key, s.value);
			menu.BuildItems(si);
			menu.HandleKey(LiveKey::Toggle, false);
			for (int i = 0; i < select; i++)
				menu.HandleKey(LiveKey::Down, false);
		}

		// The key; when it changes a choice, the change is applied as the runner applies it.
		LiveOptionsMenu::KeyResult Key(LiveKey key, bool fullscreen = false)
		{
			const LiveOptionsMenu::KeyResult r = menu.HandleKey(key, fullscreen);
			if (r.apply_item >= 0)
				last_apply = menu.ApplyItem(r.apply_item, si, fullscreen);
			return r;
		}

		// The value as text, read as the type the expected text has (the in-memory store keeps
		// booleans and floats in its own spelling).
		std::string Get(const char* key, std::string_view like = {})
		{
			if (!si.ContainsValue(MENU_GS, key))
				return "<absent>";
			if (like == "true" || like == "false")
			{
				bool b = false;
				return si.GetBoolValue(MENU_GS, key, &b) ? (b ? "true" : "false") : "<not a boolean>";
			}
			std::string value;
			si.GetStringValue(MENU_GS, key, &value);
			float f = 0.0f;
			if (value.find('.') != std::string::npos && si.GetFloatValue(MENU_GS, key, &f))
				return fmt::format("{}", f);
			return value;
		}

		LiveOptionsMenu::ApplyResult last_apply = LiveOptionsMenu::ApplyResult::None;
	};
} // namespace

TEST(LiveOptionsMenu, ChoicesShownFollowTheSettings)
{
	struct Case
	{
		std::vector<MenuSetting> settings;
		int item;
		const char* shown;
	};
	const Case cases[] = {
		{{}, LiveOptionsMenu::ITEM_RENDERER, "Vulkan"},
		{{{"Renderer", "12"}}, LiveOptionsMenu::ITEM_RENDERER, "OpenGL"},
		{{{"Renderer", "3"}}, LiveOptionsMenu::ITEM_RENDERER, "DirectX 11"},
		{{{"Renderer", "15"}}, LiveOptionsMenu::ITEM_RENDERER, "DirectX 12"},
		{{{"Renderer", "-1"}}, LiveOptionsMenu::ITEM_RENDERER, "Vulkan"},
		{{{"Renderer", "13"}}, LiveOptionsMenu::ITEM_RENDERER, "Vulkan"},
		{{}, LiveOptionsMenu::ITEM_RESOLUTION, "Nativa PS2 (640x448)"},
		{{{"upscale_multiplier", "1.5"}}, LiveOptionsMenu::ITEM_RESOLUTION, "Nativa PS2 (640x448)"},
		{{{"upscale_multiplier", "2"}}, LiveOptionsMenu::ITEM_RESOLUTION, "2x (720p)"},
		{{{"upscale_multiplier", "7.5"}}, LiveOptionsMenu::ITEM_RESOLUTION, "6x (4K)"},
		{{{"upscale_multiplier", "8"}}, LiveOptionsMenu::ITEM_RESOLUTION, "8x (5K)"},
		{{{"upscale_multiplier", "12"}}, LiveOptionsMenu::ITEM_RESOLUTION, "8x (5K)"},
		{{{"MaxAnisotropy", "6"}}, LiveOptionsMenu::ITEM_ANISOTROPY, "Desactivado"},
		{{{"MaxAnisotropy", "16"}}, LiveOptionsMenu::ITEM_ANISOTROPY, "16x"},
		{{}, LiveOptionsMenu::ITEM_FILTERING, "Bilineal PS2 (recomendado)"},
		{{{"filter", "9"}}, LiveOptionsMenu::ITEM_FILTERING, "Bilineal salvo sprites"},
		{{{"filter", "-4"}}, LiveOptionsMenu::ITEM_FILTERING, "Cercano (pixelado)"},
		{{{"fxaa", "true"}}, LiveOptionsMenu::ITEM_FXAA, "Activado"},
		{{{"CASSharpness", "100"}}, LiveOptionsMenu::ITEM_SHARPNESS, "Desactivada"},
		{{{"CASMode", "1"}}, LiveOptionsMenu::ITEM_SHARPNESS, "Baja"},
		{{{"CASMode", "2"}, {"CASSharpness", "70"}}, LiveOptionsMenu::ITEM_SHARPNESS, "Media"},
		{{{"CASMode", "1"}, {"CASSharpness", "100"}}, LiveOptionsMenu::ITEM_SHARPNESS, "Alta"},
		{{{"CASMode", "1"}, {"CASSharpness", "55"}}, LiveOptionsMenu::ITEM_SHARPNESS, "Baja"},
		{{{"QelUpscaler", "7"}}, LiveOptionsMenu::ITEM_UPSCALER, "NVIDIA DLSS"},
		{{}, LiveOptionsMenu::ITEM_ASPECT_RATIO, "Automatica (4:3)"},
		{{{"AspectRatio", "16:9"}}, LiveOptionsMenu::ITEM_ASPECT_RATIO, "16:9 (estirada)"},
		{{{"AspectRatio", "Stretch"}}, LiveOptionsMenu::ITEM_ASPECT_RATIO, "Llenar ventana"},
		{{{"AspectRatio", "10:7"}}, LiveOptionsMenu::ITEM_ASPECT_RATIO, "Automatica (4:3)"},
		{{{"OsdShowFPS", "true"}}, LiveOptionsMenu::ITEM_SHOW_FPS, "Si"},
		{{{"DumpReplaceableTextures", "true"}}, LiveOptionsMenu::ITEM_TEXTURE_PACKS, "Desactivadas"},
		{{{"LoadTextureReplacements", "true"}}, LiveOptionsMenu::ITEM_TEXTURE_PACKS, "Activadas"},
		{{{"LoadTextureReplacements", "true"}, {"DumpReplaceableTextures", "true"}}, LiveOptionsMenu::ITEM_TEXTURE_PACKS,
			"Activadas + volcar originales"},
	};
	for (const Case& c : cases)
	{
		MemorySettingsInterface si;
		for (const MenuSetting& s : c.settings)
			si.SetStringValue(MENU_GS, s.key, s.value);
		LiveOptionsMenu menu;
		menu.BuildItems(si);
		// The opened menu's line of the item shows the choice.
		menu.HandleKey(LiveKey::Toggle, false);
		const std::string line = menu.GetText().lines.at(c.item);
		EXPECT_TRUE(line.ends_with(fmt::format("\t<  {}  >", c.shown)))
			<< line << ": item " << c.item << " with " << (c.settings.empty() ? "no settings" : c.settings[0].key);
	}
}

TEST(LiveOptionsMenu, KeysOpenMoveWrapAndClose)
{
	MemorySettingsInterface si;
	LiveOptionsMenu menu;
	menu.BuildItems(si);

	// Closed: only Toggle does anything; Back does not open it.
	for (const LiveKey key : {LiveKey::Up, LiveKey::Down, LiveKey::Left, LiveKey::Right, LiveKey::Accept, LiveKey::Back})
	{
		const LiveOptionsMenu::KeyResult r = menu.HandleKey(key, false);
		EXPECT_FALSE(r.open_changed || r.draw || r.apply_item >= 0) << static_cast<int>(key);
		EXPECT_FALSE(menu.IsOpen());
	}
	EXPECT_EQ(menu.GetText().selected, -1);

	// Opened, the first item is still selected.
	LiveOptionsMenu::KeyResult r = menu.HandleKey(LiveKey::Toggle, false);
	EXPECT_TRUE(menu.IsOpen());
	EXPECT_TRUE(r.open_changed);
	EXPECT_TRUE(r.draw);
	EXPECT_EQ(menu.GetText().selected, 0);

	// Up from the first item wraps to "Cerrar menu", Down from there back to the first.
	menu.HandleKey(LiveKey::Up, false);
	EXPECT_EQ(menu.GetText().selected, LiveOptionsMenu::ITEM_CLOSE);
	// The closing item has no choices to change.
	r = menu.HandleKey(LiveKey::Right, false);
	EXPECT_EQ(r.apply_item, -1);
	EXPECT_TRUE(r.draw);
	menu.HandleKey(LiveKey::Down, false);
	EXPECT_EQ(menu.GetText().selected, 0);

	// Accept on "Cerrar menu" closes.
	menu.HandleKey(LiveKey::Up, false);
	r = menu.HandleKey(LiveKey::Accept, false);
	EXPECT_FALSE(menu.IsOpen());
	EXPECT_TRUE(r.open_changed);
	EXPECT_TRUE(r.draw);
	EXPECT_EQ(r.apply_item, -1);

	// The selection is kept across closing; Back closes, Toggle closes.
	menu.HandleKey(LiveKey::Toggle, false);
	EXPECT_EQ(menu.GetText().selected, LiveOptionsMenu::ITEM_CLOSE);
	menu.HandleKey(LiveKey::Back, false);
	EXPECT_FALSE(menu.IsOpen());
	menu.HandleKey(LiveKey::Toggle, false);
	menu.HandleKey(LiveKey::Toggle, false);
	EXPECT_FALSE(menu.IsOpen());
}

TEST(LiveOptionsMenu, ChangedChoicesWriteTheirSettings)
{
	using A = LiveOptionsMenu::ApplyResult;
	struct Case
	{
		int item;
		std::vector<LiveKey> keys;
		A result;
		std::vector<MenuSetting> written;
	};
	const Case cases[] = {
		// Left from the first choice wraps to the last.
		{LiveOptionsMenu::ITEM_RESOLUTION, {LiveKey::Left}, A::SettingsWritten, {{"upscale_multiplier", "8"}}},
		{LiveOptionsMenu::ITEM_RESOLUTION, {LiveKey::Right, LiveKey::Right}, A::SettingsWritten, {{"upscale_multiplier", "3"}}},
		{LiveOptionsMenu::ITEM_ANISOTROPY, {LiveKey::Accept, LiveKey::Accept, LiveKey::Accept}, A::SettingsWritten,
			{{"MaxAnisotropy", "8"}}},
		// Right from the last choice wraps to the first.
		{LiveOptionsMenu::ITEM_FILTERING, {LiveKey::Right, LiveKey::Right}, A::SettingsWritten, {{"filter", "0"}}},
		{LiveOptionsMenu::ITEM_FXAA, {LiveKey::Right}, A::SettingsWritten, {{"fxaa", "true"}}},
		{LiveOptionsMenu::ITEM_SHARPNESS, {LiveKey::Left}, A::SettingsWritten, {{"CASMode", "1"}, {"CASSharpness", "100"}}},
		{LiveOptionsMenu::ITEM_SHARPNESS, {LiveKey::Right, LiveKey::Left}, A::SettingsWritten,
			{{"CASMode", "0"}, {"CASSharpness", "0"}}},
		{LiveOptionsMenu::ITEM_UPSCALER, {LiveKey::Left}, A::SettingsWritten, {{"QelUpscaler", "2"}}},
		{LiveOptionsMenu::ITEM_ASPECT_RATIO, {LiveKey::Right, LiveKey::Right}, A::SettingsWritten, {{"AspectRatio", "16:9"}}},
		{LiveOptionsMenu::ITEM_ASPECT_RATIO, {LiveKey::Left}, A::SettingsWritten, {{"AspectRatio", "Stretch"}}},
		{LiveOptionsMenu::ITEM_SHOW_FPS, {LiveKey::Accept}, A::SettingsWritten, {{"OsdShowFPS", "true"}}},
		{LiveOptionsMenu::ITEM_TEXTURE_PACKS, {LiveKey::Left}, A::SettingsWritten,
			{{"LoadTextureReplacements", "true"}, {"LoadTextureReplacementsAsync", "true"}, {"DumpReplaceableTextures", "true"}}},
		{LiveOptionsMenu::ITEM_TEXTURE_PACKS, {LiveKey::Left, LiveKey::Left, LiveKey::Left}, A::SettingsWritten,
			{{"LoadTextureReplacements", "false"}, {"LoadTextureReplacementsAsync", "true"},
				{"DumpReplaceableTextures", "false"}}},
		// The renderer only changes for the next start: nothing is written into the layer.
		{LiveOptionsMenu::ITEM_RENDERER, {LiveKey::Right}, A::SaveOnly, {{"Renderer", "<absent>"}}},
		// Fullscreen changes the window, not the settings.
		{LiveOptionsMenu::ITEM_FULLSCREEN, {LiveKey::Right}, A::SetFullscreen, {}},
		{LiveOptionsMenu::ITEM_FULLSCREEN, {LiveKey::Right, LiveKey::Right}, A::None, {}},
	};
	for (const Case& c : cases)
	{
		OpenMenu m({}, c.item);
		for (const LiveKey key : c.keys)
			EXPECT_EQ(m.Key(key).apply_item, c.item);
		EXPECT_EQ(m.last_apply, c.result) << "item " << c.item;
		for (const MenuSetting& s : c.written)
			EXPECT_EQ(m.Get(s.key, s.value), s.value) << "item " << c.item << " key " << s.key;
		if (c.item == LiveOptionsMenu::ITEM_FULLSCREEN)
		{
			EXPECT_TRUE(m.si.GetKeyValueList(MENU_GS).empty());
		}
	}
}

TEST(LiveOptionsMenu, RendererChoiceIsKeptForTheNextStart)
{
	struct Case
	{
		LiveKey key;
		int presses;
		int pending;
	};
	const Case cases[] = {
		{LiveKey::Right, 1, 12}, // OpenGL
		{LiveKey::Right, 2, 3}, // DirectX 11
		{LiveKey::Left, 1, 15}, // Vulkan wraps to DirectX 12
		{LiveKey::Right, 4, 14}, // round to Vulkan
	};
	for (const Case& c : cases)
	{
		OpenMenu m;
		EXPECT_EQ(m.menu.GetPendingRenderer(), -1);
		for (int i = 0; i < c.presses; i++)
			m.Key(c.key);
		EXPECT_EQ(m.menu.GetPendingRenderer(), c.pending);
		EXPECT_EQ(m.last_apply, LiveOptionsMenu::ApplyResult::SaveOnly);
	}
}

TEST(LiveOptionsMenu, FullscreenItemFollowsTheWindowWhenTheMenuOpensOrCloses)
{
	OpenMenu m({}, LiveOptionsMenu::ITEM_FULLSCREEN);
	EXPECT_FALSE(m.menu.FullscreenWanted());

	// Chosen "Si" while windowed: the window is asked for fullscreen.
	m.Key(LiveKey::Right, false);
	EXPECT_EQ(m.last_apply, LiveOptionsMenu::ApplyResult::SetFullscreen);
	EXPECT_TRUE(m.menu.FullscreenWanted());

	// Left fullscreen elsewhere (F11) in the meantime: reopening shows it.
	m.Key(LiveKey::Back, false);
	m.Key(LiveKey::Toggle, false);
	EXPECT_FALSE(m.menu.FullscreenWanted());
	m.Key(LiveKey::Toggle, true);
	m.Key(LiveKey::Toggle, true);
	EXPECT_TRUE(m.menu.FullscreenWanted());
	// Fullscreen: "No" asks for the window; back to "Si" asks nothing.
	m.Key(LiveKey::Right, true);
	EXPECT_EQ(m.last_apply, LiveOptionsMenu::ApplyResult::SetFullscreen);
	EXPECT_FALSE(m.menu.FullscreenWanted());
	m.Key(LiveKey::Right, true);
	EXPECT_EQ(m.last_apply, LiveOptionsMenu::ApplyResult::None);
}

TEST(LiveOptionsMenu, TextListsEveryItemWithItsChoice)
{
	OpenMenu m({{"Renderer", "12"}, {"fxaa", "true"}}, 2);
	LiveOptionsMenu::Text text = m.menu.GetText();
	EXPECT_EQ(text.title, "Opciones graficas");
	EXPECT_EQ(text.footer, "Flechas/cruceta: elegir y cambiar   Enter/A: aceptar   Esc/B o F1: cerrar");
	EXPECT_EQ(text.selected, 2);
	const std::vector<std::string> expected = {
		"Renderizador (al reiniciar)\t<  OpenGL  >",
		"Resolucion interna\t<  Nativa PS2 (640x448)  >",
		"Filtrado anisotropico\t<  Desactivado  >",
		"Filtrado de texturas\t<  Bilineal PS2 (recomendado)  >",
		"Antialiasing FXAA\t<  Activado  >",
		"Nitidez (CAS)\t<  Desactivada  >",
		"Reescalado a la ventana\t<  Desactivado  >",
		"Relacion de aspecto\t<  Automatica (4:3)  >",
		"Pantalla completa\t<  No  >",
		"Mostrar FPS\t<  No  >",
		"Texturas HD (packs KORVU)\t<  Desactivadas  >",
		"Cerrar menu",
	};
	EXPECT_EQ(text.lines, expected);

	m.Key(LiveKey::Right);
	EXPECT_EQ(m.menu.GetText().lines[2], "Filtrado anisotropico\t<  2x  >");

	m.Key(LiveKey::Back);
	text = m.menu.GetText();
	EXPECT_TRUE(text.title.empty());
	EXPECT_TRUE(text.lines.empty());
	EXPECT_EQ(text.selected, -1);
	EXPECT_TRUE(text.footer.empty());
}

TEST(LiveOptionsMenu, ItemsAreBuiltOnceAndLaterSettingsDoNotShow)
{
	OpenMenu m({{"MaxAnisotropy", "4"}}, LiveOptionsMenu::ITEM_ANISOTROPY);
	m.si.SetIntValue(MENU_GS, "MaxAnisotropy", 16);
	m.Key(LiveKey::Right);
	// From "4x" on, not from the 16 set behind the menu's back.
	EXPECT_EQ(m.Get("MaxAnisotropy"), "8");
}

TEST(LiveOptionsMenu, NewOptionsFileHasTheHeaderAndEveryKey)
{
	TestTempDir dir("gsr_live_menu");
	ASSERT_TRUE(dir.IsValid());
	const std::string path = dir.File("qel_varnet.ini");

	MemorySettingsInterface si;
	si.SetFloatValue(MENU_GS, "upscale_multiplier", 2.0f);
	si.SetIntValue(MENU_GS, "MaxAnisotropy", 8);
	si.SetStringValue(MENU_GS, "AspectRatio", "16:9");
	si.SetBoolValue(MENU_GS, "OsdShowFPS", true);
	ASSERT_TRUE(LiveOptionsMenu::SaveOptionsFile(path, si, 12));

	const std::vector<std::string> expected = {
		"; Opciones graficas de QEL Varnet V3 (menu F1 / Back+Start / mantener START). Se reescribe al cambiar.",
		"[DovOvad/GS]",
		"Renderer = 12",
		"upscale_multiplier = 2",
		"MaxAnisotropy = 8",
		"filter = 2",
		"fxaa = false",
		"CASMode = 0",
		"CASSharpness = 40",
		"QelUpscaler = 0",
		"QelUpscalerSharpness = 50",
		"ScreenshotSize = 0",
		"AspectRatio = 16:9",
		"OsdShowFPS = true",
		"LoadTextureReplacements = false",
		"LoadTextureReplacementsAsync = true",
		"DumpReplaceableTextures = false",
	};
	// Exactly these lines, each ended by a line break: no blank line anywhere.
	std::string text;
	for (const std::string& line : expected)
		text += line + "\n";
	EXPECT_EQ(ReadMenuTestFile(path), text);

	// Without a chosen renderer the layer's value is written; a second save reads the first back.
	si.SetIntValue(MENU_GS, "Renderer", 3);
	ASSERT_TRUE(LiveOptionsMenu::SaveOptionsFile(path, si, -1));
	INISettingsInterface ini(path);
	ASSERT_TRUE(ini.Load());
	int32_t renderer = 0;
	EXPECT_TRUE(ini.GetIntValue(MENU_GS, "Renderer", &renderer));
	EXPECT_EQ(renderer, 3);
	EXPECT_NE(ReadMenuTestFile(path).find("; Opciones graficas de QEL Varnet V3"), std::string::npos);
}

// The options file is the menu's own: a save truncates whatever the file held and writes the
// menu's lines alone, so nothing of before (other keys, sections, a longer tail) is left over.
TEST(LiveOptionsMenu, SavingRewritesTheWholeFile)
{
	TestTempDir dir("gsr_live_menu");
	ASSERT_TRUE(dir.IsValid());
	const std::string path = dir.File("game.ini");
	{
		std::ofstream f(path);
		f << "; my own settings\n"
			 "[DovOvad/GS]\n"
			 "dump_dir_hint = keep me\n"
			 "MaxAnisotropy = 2\n"
			 "[DovOvad/EmuCore]\n"
			 "EnableCheats = true\n"
			 "\n\n\n"
			 "[Other]\n"
			 "Name = value with = sign that makes this file longer than the menu's\n";
		for (int i = 0; i < 64; i++)
			f << "Filler" << i << " = " << std::string(40, 'x') << "\n";
	}

	MemorySettingsInterface si;
	si.SetIntValue(MENU_GS, "MaxAnisotropy", 16);
	si.SetFloatValue(MENU_GS, "upscale_multiplier", 1.5f);
	ASSERT_TRUE(LiveOptionsMenu::SaveOptionsFile(path, si, 15));

	// The menu's header, section and keys come first; what else the file held follows, its own
	// section's keys first, without blank lines; the menu's old values are gone.
	const std::vector<std::string> lines = SplitMenuTestLines(ReadMenuTestFile(path));
	ASSERT_EQ(lines.size(), 17u + 6u + 64u);
	EXPECT_EQ(lines[0],
		"; Opciones graficas de QEL Varnet V3 (menu F1 / Back+Start / mantener START). Se reescribe al cambiar.");
	EXPECT_EQ(lines[1], "[DovOvad/GS]");
	EXPECT_EQ(lines[2], "Renderer = 15");
	EXPECT_EQ(lines[3], "upscale_multiplier = 1.5");
	EXPECT_EQ(lines[4], "MaxAnisotropy = 16");
	EXPECT_EQ(lines[16], "DumpReplaceableTextures = false");
	EXPECT_EQ(lines[17], "; my own settings");
	EXPECT_EQ(lines[18], "dump_dir_hint = keep me");
	EXPECT_EQ(lines[19], "[DovOvad/EmuCore]");
	EXPECT_EQ(lines[20], "EnableCheats = true");
	EXPECT_EQ(lines[21], "[Other]");
	EXPECT_EQ(lines[22], "Name = value with = sign that makes this file longer than the menu's");
	EXPECT_EQ(lines.back(), "Filler63 = " + std::string(40, 'x'));
	const std::string text = ReadMenuTestFile(path);
	EXPECT_EQ(text.find("MaxAnisotropy = 2"), std::string::npos);
	EXPECT_EQ(text.find("\n\n"), std::string::npos);
	EXPECT_EQ(text.back(), '\n');

	// Saved again, the file is the same: nothing is added twice.
	ASSERT_TRUE(LiveOptionsMenu::SaveOptionsFile(path, si, 15));
	EXPECT_EQ(ReadMenuTestFile(path), text);
	EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(LiveOptionsMenu, OptionsFileThatCannotBeReadIsLeftAlone)
{
	TestTempDir dir("gsr_live_menu");
	ASSERT_TRUE(dir.IsValid());
	MemorySettingsInterface si;

	// A folder where the file should be, and a file in a folder that does not exist.
	const std::string folder = dir.File("options.ini");
	ASSERT_TRUE(std::filesystem::create_directory(folder));
	EXPECT_FALSE(LiveOptionsMenu::SaveOptionsFile(folder, si, -1));
	EXPECT_TRUE(std::filesystem::is_directory(folder));
	EXPECT_FALSE(LiveOptionsMenu::SaveOptionsFile(dir.File("missing/options.ini"), si, -1));
	EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));

	// Nothing but the folder was left behind (no temporary files).
	size_t entries = 0;
	for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
		entries++;
	EXPECT_EQ(entries, 1u);
}

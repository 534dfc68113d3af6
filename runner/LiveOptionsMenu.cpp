// The live graphics options menu's state and rules.

#include "runner/LiveOptionsMenu.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/SettingsInterface.h"
#include "core/Config.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace
{
	constexpr const char* GS_SECTION = "DovOvad/GS";

	// The first lines of the options file.
	constexpr const char* OPTIONS_FILE_HEADER =
		"; Opciones graficas de QEL Varnet V3 (menu F1 / Back+Start / mantener START). Se reescribe al cambiar.\n"
		"[DovOvad/GS]\n";

	// The keys the menu writes into its section, in the file's order.
	constexpr const char* MENU_KEYS[] = {"Renderer", "upscale_multiplier", "MaxAnisotropy", "filter", "fxaa", "CASMode",
		"CASSharpness", "QelUpscaler", "QelUpscalerSharpness", "ScreenshotSize", "AspectRatio", "OsdShowFPS",
		"LoadTextureReplacements", "LoadTextureReplacementsAsync", "DumpReplaceableTextures"};

	std::string_view TrimSpaces(std::string_view s)
	{
		while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
			s.remove_prefix(1);
		while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
			s.remove_suffix(1);
		return s;
	}

	// The lines of an options file that the menu does not write itself: other keys and comments of
	// its section first, then the other sections with theirs, in the order the file had them.
	// Blank lines, the menu's header comment and the menu's own keys are left out.
	std::string KeptOptionsFileLines(std::string_view old_text)
	{
		const std::string_view header_comment = TrimSpaces(std::string_view(OPTIONS_FILE_HEADER).substr(
			0, std::string_view(OPTIONS_FILE_HEADER).find('\n')));
		std::string menu_section;
		std::string other_sections;
		std::string* current = &menu_section; // lines before any section go with the menu's
		bool in_menu_section = true;
		while (!old_text.empty())
		{
			const size_t eol = old_text.find('\n');
			const std::string_view line = TrimSpaces(old_text.substr(0, eol));
			old_text.remove_prefix((eol == std::string_view::npos) ? old_text.size() : eol + 1);
			if (line.empty() || line == header_comment)
				continue;
			if (line.front() == '[' && line.back() == ']')
			{
				in_menu_section = (TrimSpaces(line.substr(1, line.size() - 2)) == GS_SECTION);
				current = in_menu_section ? &menu_section : &other_sections;
				if (!in_menu_section)
					other_sections.append(line).append("\n");
				continue;
			}
			if (in_menu_section && line.front() != ';' && line.front() != '#')
			{
				const std::string_view key = TrimSpaces(line.substr(0, line.find('=')));
				if (std::find(std::begin(MENU_KEYS), std::end(MENU_KEYS), key) != std::end(MENU_KEYS))
					continue;
			}
			current->append(line).append("\n");
		}
		return menu_section + other_sections;
	}

	constexpr const char* MENU_TITLE = "Opciones graficas";
	constexpr const char* MENU_FOOTER = "Flechas/cruceta: elegir y cambiar   Enter/A: aceptar   Esc/B o F1: cerrar";

	// The renderer of each choice of the renderer item.
	constexpr GSRendererType RENDERER_CHOICES[] = {
		GSRendererType::VK, GSRendererType::OGL, GSRendererType::DX11, GSRendererType::DX12};
	constexpr int DEFAULT_RENDERER = static_cast<int>(GSRendererType::VK);

	constexpr float UPSCALE_CHOICES[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f};
	constexpr int ANISOTROPY_CHOICES[] = {0, 2, 4, 8, 16};
	constexpr int SHARPNESS_CHOICES[] = {0, 40, 70, 100};
	constexpr const char* ASPECT_RATIO_CHOICES[] = {"Auto 4:3/3:2", "4:3", "16:9", "Stretch"};
	constexpr const char* DEFAULT_ASPECT_RATIO = "Auto 4:3/3:2";

	int GetInt(const SettingsInterface& si, const char* key, int default_value)
	{
		int32_t value = default_value;
		si.GetIntValue(GS_SECTION, key, &value);
		return value;
	}

	float GetFloat(const SettingsInterface& si, const char* key, float default_value)
	{
		float value = default_value;
		si.GetFloatValue(GS_SECTION, key, &value);
		return value;
	}

	bool GetBool(const SettingsInterface& si, const char* key, bool default_value)
	{
		bool value = default_value;
		si.GetBoolValue(GS_SECTION, key, &value);
		return value;
	}

	std::string GetString(const SettingsInterface& si, const char* key, const char* default_value)
	{
		std::string value;
		if (!si.GetStringValue(GS_SECTION, key, &value))
			value = default_value;
		return value;
	}

	int RendererChoice(int renderer)
	{
		switch (static_cast<GSRendererType>(renderer))
		{
			case GSRendererType::OGL: return 1;
			case GSRendererType::DX11: return 2;
			case GSRendererType::DX12: return 3;
			default: return 0; // Vulkan, and every other renderer including the automatic choice
		}
	}

	int ResolutionChoice(float multiplier)
	{
		// Thresholds just under each whole multiple, so that 7.5 reads as the 6x choice.
		constexpr float thresholds[] = {7.99f, 5.99f, 4.99f, 3.99f, 2.99f, 1.99f};
		constexpr int choices[] = {6, 5, 4, 3, 2, 1};
		for (size_t i = 0; i < std::size(thresholds); i++)
		{
			if (multiplier >= thresholds[i])
				return choices[i];
		}
		return 0;
	}

	int AnisotropyChoice(int max_anisotropy)
	{
		for (int i = 1; i < static_cast<int>(std::size(ANISOTROPY_CHOICES)); i++)
		{
			if (ANISOTROPY_CHOICES[i] == max_anisotropy)
				return i;
		}
		return 0;
	}

	int SharpnessChoice(const SettingsInterface& si)
	{
		if (GetInt(si, "CASMode", 0) == 0)
			return 0;
		switch (GetInt(si, "CASSharpness", 40))
		{
			case 100: return 3;
			case 70: return 2;
			default: return 1;
		}
	}

	int AspectRatioChoice(const std::string& aspect_ratio)
	{
		for (int i = 1; i < static_cast<int>(std::size(ASPECT_RATIO_CHOICES)); i++)
		{
			if (aspect_ratio == ASPECT_RATIO_CHOICES[i])
				return i;
		}
		return 0;
	}

	int Clamp(int value, int lo, int hi)
	{
		return (value < lo) ? lo : ((value > hi) ? hi : value);
	}
} // namespace

void LiveOptionsMenu::BuildItems(const SettingsInterface& si)
{
	const bool replacements = GetBool(si, "LoadTextureReplacements", false);
	const int texture_packs = replacements ? (GetBool(si, "DumpReplaceableTextures", false) ? 2 : 1) : 0;

	m_items = {
		{"Renderizador (al reiniciar)", {"Vulkan", "OpenGL", "DirectX 11", "DirectX 12"},
			RendererChoice(GetInt(si, "Renderer", DEFAULT_RENDERER))},
		{"Resolucion interna",
			{"Nativa PS2 (640x448)", "2x (720p)", "3x (1080p)", "4x (1440p)", "5x", "6x (4K)", "8x (5K)"},
			ResolutionChoice(GetFloat(si, "upscale_multiplier", 1.0f))},
		{"Filtrado anisotropico", {"Desactivado", "2x", "4x", "8x", "16x"}, AnisotropyChoice(GetInt(si, "MaxAnisotropy", 0))},
		{"Filtrado de texturas",
			{"Cercano (pixelado)", "Bilineal forzado", "Bilineal PS2 (recomendado)", "Bilineal salvo sprites"},
			Clamp(GetInt(si, "filter", 2), 0, 3)},
		{"Antialiasing FXAA", {"Desactivado", "Activado"}, GetBool(si, "fxaa", false) ? 1 : 0},
		{"Nitidez (CAS)", {"Desactivada", "Baja", "Media", "Alta"}, SharpnessChoice(si)},
		{"Reescalado a la ventana", {"Desactivado", "AMD FSR 1", "NVIDIA DLSS"}, Clamp(GetInt(si, "QelUpscaler", 0), 0, 2)},
		{"Relacion de aspecto", {"Automatica (4:3)", "4:3", "16:9 (estirada)", "Llenar ventana"},
			AspectRatioChoice(GetString(si, "AspectRatio", DEFAULT_ASPECT_RATIO))},
		{"Pantalla completa", {"No", "Si"}, 0},
		{"Mostrar FPS", {"No", "Si"}, GetBool(si, "OsdShowFPS", false) ? 1 : 0},
		{"Texturas HD (packs KORVU)", {"Desactivadas", "Activadas", "Activadas + volcar originales"}, texture_packs},
		{"Cerrar menu", {}, 0},
	};
}

void LiveOptionsMenu::SetOpen(bool open, bool fullscreen)
{
	m_open.exchange(open, std::memory_order_acq_rel);
	m_items[ITEM_FULLSCREEN].current = fullscreen ? 1 : 0;
}

LiveOptionsMenu::KeyResult LiveOptionsMenu::HandleKey(LiveKey key, bool fullscreen)
{
	KeyResult result;
	if (!IsBuilt())
		return result;

	const bool open = IsOpen();
	if (key == LiveKey::Toggle || (key == LiveKey::Back && open))
	{
		SetOpen(key == LiveKey::Toggle && !open, fullscreen);
		result.open_changed = true;
		result.draw = true;
		return result;
	}

	if (!open)
		return result;

	Item& item = m_items[m_selected];
	const int n = static_cast<int>(item.choices.size());
	switch (key)
	{
		case LiveKey::Up:
			m_selected = (m_selected + ITEM_COUNT - 1) % ITEM_COUNT;
			break;

		case LiveKey::Down:
			m_selected = (m_selected + 1) % ITEM_COUNT;
			break;

		case LiveKey::Left:
		case LiveKey::Right:
			if (n > 0)
			{
				item.current = (key == LiveKey::Left) ? (item.current + n - 1) % n : (item.current + 1) % n;
				result.apply_item = m_selected;
			}
			break;

		case LiveKey::Accept:
			if (n == 0)
			{
				// The closing item.
				SetOpen(false, fullscreen);
				result.open_changed = true;
				break;
			}
			item.current = (item.current + 1) % n;
			result.apply_item = m_selected;
			break;

		default:
			break;
	}

	result.draw = true;
	return result;
}

LiveOptionsMenu::ApplyResult LiveOptionsMenu::ApplyItem(int index, SettingsInterface& si, bool fullscreen)
{
	if (index < 0 || index >= static_cast<int>(m_items.size()))
		return ApplyResult::None;

	const int choice = m_items[index].current;
	switch (index)
	{
		case ITEM_RENDERER:
			m_pending_renderer = static_cast<int>(RENDERER_CHOICES[choice]);
			return ApplyResult::SaveOnly;

		case ITEM_RESOLUTION:
			si.SetFloatValue(GS_SECTION, "upscale_multiplier", UPSCALE_CHOICES[choice]);
			break;

		case ITEM_ANISOTROPY:
			si.SetIntValue(GS_SECTION, "MaxAnisotropy", ANISOTROPY_CHOICES[choice]);
			break;

		case ITEM_FILTERING:
			si.SetIntValue(GS_SECTION, "filter", choice);
			break;

		case ITEM_FXAA:
			si.SetBoolValue(GS_SECTION, "fxaa", choice == 1);
			break;

		case ITEM_SHARPNESS:
			si.SetIntValue(GS_SECTION, "CASMode", (choice == 0) ? 0 : 1);
			si.SetIntValue(GS_SECTION, "CASSharpness", SHARPNESS_CHOICES[choice]);
			break;

		case ITEM_UPSCALER:
			si.SetIntValue(GS_SECTION, "QelUpscaler", choice);
			break;

		case ITEM_ASPECT_RATIO:
			si.SetStringValue(GS_SECTION, "AspectRatio", ASPECT_RATIO_CHOICES[choice]);
			break;

		case ITEM_FULLSCREEN:
			return ((choice == 1) != fullscreen) ? ApplyResult::SetFullscreen : ApplyResult::None;

		case ITEM_SHOW_FPS:
			si.SetBoolValue(GS_SECTION, "OsdShowFPS", choice == 1);
			break;

		case ITEM_TEXTURE_PACKS:
			si.SetBoolValue(GS_SECTION, "LoadTextureReplacements", choice > 0);
			si.SetBoolValue(GS_SECTION, "LoadTextureReplacementsAsync", true);
			si.SetBoolValue(GS_SECTION, "DumpReplaceableTextures", choice == 2);
			break;

		default:
			return ApplyResult::None;
	}

	return ApplyResult::SettingsWritten;
}

LiveOptionsMenu::Text LiveOptionsMenu::GetText() const
{
	Text text;
	if (!IsOpen())
		return text;

	text.title = MENU_TITLE;
	text.footer = MENU_FOOTER;
	text.selected = m_selected;
	for (const Item& item : m_items)
	{
		if (item.choices.empty())
			text.lines.emplace_back(item.label);
		else
			text.lines.push_back(fmt::format("{}\t<  {}  >", item.label, item.choices[item.current]));
	}
	return text;
}

void LiveOptionsMenu::WriteOptionKeys(SettingsInterface& out, const SettingsInterface& si, int pending_renderer)
{
	out.SetIntValue(GS_SECTION, "Renderer", (pending_renderer >= 0) ? pending_renderer : GetInt(si, "Renderer", DEFAULT_RENDERER));
	out.SetFloatValue(GS_SECTION, "upscale_multiplier", GetFloat(si, "upscale_multiplier", 1.0f));
	out.SetIntValue(GS_SECTION, "MaxAnisotropy", GetInt(si, "MaxAnisotropy", 0));
	out.SetIntValue(GS_SECTION, "filter", GetInt(si, "filter", 2));
	out.SetBoolValue(GS_SECTION, "fxaa", GetBool(si, "fxaa", false));
	out.SetIntValue(GS_SECTION, "CASMode", GetInt(si, "CASMode", 0));
	out.SetIntValue(GS_SECTION, "CASSharpness", GetInt(si, "CASSharpness", 40));
	out.SetIntValue(GS_SECTION, "QelUpscaler", GetInt(si, "QelUpscaler", 0));
	out.SetIntValue(GS_SECTION, "QelUpscalerSharpness", GetInt(si, "QelUpscalerSharpness", 50));
	out.SetIntValue(GS_SECTION, "ScreenshotSize", GetInt(si, "ScreenshotSize", 0));
	out.SetStringValue(GS_SECTION, "AspectRatio", GetString(si, "AspectRatio", DEFAULT_ASPECT_RATIO).c_str());
	out.SetBoolValue(GS_SECTION, "OsdShowFPS", GetBool(si, "OsdShowFPS", false));
	out.SetBoolValue(GS_SECTION, "LoadTextureReplacements", GetBool(si, "LoadTextureReplacements", false));
	out.SetBoolValue(GS_SECTION, "LoadTextureReplacementsAsync", true);
	out.SetBoolValue(GS_SECTION, "DumpReplaceableTextures", GetBool(si, "DumpReplaceableTextures", false));
}

bool LiveOptionsMenu::SaveOptionsFile(const std::string& path, const SettingsInterface& si, int pending_renderer, Error* error)
{
	// What the file holds besides the menu's keys is kept; a file that exists but cannot be read is
	// left alone.
	std::string old_text;
	struct stat st;
	if (FileSystem::StatPathRaw(path, &st))
	{
		std::optional<std::string> read = S_ISREG(st.st_mode) ? FileSystem::ReadFileToString(path) : std::nullopt;
		if (!read)
		{
			Error::SetStringFmt(error, "The options file '{}' cannot be read.", path);
			return false;
		}
		old_text = std::move(*read);
	}

	const auto bool_text = [](bool value) { return value ? "true" : "false"; };
	std::string text = OPTIONS_FILE_HEADER;
	text += fmt::format("Renderer = {}\n", (pending_renderer >= 0) ? pending_renderer : GetInt(si, "Renderer", DEFAULT_RENDERER));
	text += fmt::format("upscale_multiplier = {:g}\n", GetFloat(si, "upscale_multiplier", 1.0f));
	text += fmt::format("MaxAnisotropy = {}\n", GetInt(si, "MaxAnisotropy", 0));
	text += fmt::format("filter = {}\n", GetInt(si, "filter", 2));
	text += fmt::format("fxaa = {}\n", bool_text(GetBool(si, "fxaa", false)));
	text += fmt::format("CASMode = {}\n", GetInt(si, "CASMode", 0));
	text += fmt::format("CASSharpness = {}\n", GetInt(si, "CASSharpness", 40));
	text += fmt::format("QelUpscaler = {}\n", GetInt(si, "QelUpscaler", 0));
	text += fmt::format("QelUpscalerSharpness = {}\n", GetInt(si, "QelUpscalerSharpness", 50));
	text += fmt::format("ScreenshotSize = {}\n", GetInt(si, "ScreenshotSize", 0));
	text += fmt::format("AspectRatio = {}\n", GetString(si, "AspectRatio", DEFAULT_ASPECT_RATIO));
	text += fmt::format("OsdShowFPS = {}\n", bool_text(GetBool(si, "OsdShowFPS", false)));
	text += fmt::format("LoadTextureReplacements = {}\n", bool_text(GetBool(si, "LoadTextureReplacements", false)));
	text += "LoadTextureReplacementsAsync = true\n";
	text += fmt::format("DumpReplaceableTextures = {}\n", bool_text(GetBool(si, "DumpReplaceableTextures", false)));

	text += KeptOptionsFileLines(old_text);

	// The file is written whole, under a temporary name first, and then put in place in one step:
	// an interrupted write never leaves half a file.
	const std::string temp_path = path + ".tmp";
	{
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(temp_path, "w", error);
		if (!fp)
			return false;
		if (std::fwrite(text.data(), 1, text.size(), fp.get()) != text.size() || std::fflush(fp.get()) != 0)
		{
			Error::SetErrno(error, errno);
			fp.reset();
			std::remove(temp_path.c_str());
			return false;
		}
	}
	if (!FileSystem::RenamePath(temp_path, path, error))
	{
		std::remove(temp_path.c_str());
		return false;
	}
	return true;
}

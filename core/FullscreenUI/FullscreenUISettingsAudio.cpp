// The audio settings page: volumes and muting, the host back end, surround expansion, the SPU2
// synchronisation and the output buffering and latency, all in section "SPU2/Output".

#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUISettings.h"

#include "common/SettingsInterface.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/SPU2/AudioStream.h"

#include <fmt/format.h>

#include <string>

namespace
{
	using namespace FullscreenUI;

	// Gives the Backend row a plain function whose address can be passed on, from a stored name to
	// an optional value. The string goes through untouched, so AudioStream alone decides which
	// names are accepted. The two parsers below do the same for their rows.
	std::optional<AudioBackend> ParseAudioBackendRow(const char* name)
	{
		return AudioStream::ParseBackendName(name);
	}

	std::optional<AudioExpansionMode> ParseAudioExpansionRow(const char* name)
	{
		return AudioStream::ParseExpansionMode(name);
	}

	std::optional<KorvuConfig::SPU2Options::SPU2SyncMode> ParseAudioSyncModeRow(const char* name)
	{
		return KorvuConfig::SPU2Options::ParseSyncMode(name);
	}

	// The switch in effect: the game's own value when its file holds the key, else the base layer's.
	bool EffectiveAudioBool(SettingsInterface* si, const char* section, const char* key, bool default_value)
	{
		// The result of the last read below is ignored, so whatever stands in `value` is returned;
		// it has to start out as the default.
		bool value = default_value;
		if (IsEditingGameSettings(si) && si->GetBoolValue(section, key, &value))
			return value;
		// Set back to the default so that nothing from the game's read can carry over into the
		// base layer's result.
		value = default_value;
		Host::Internal::GetBaseSettingsLayer()->GetBoolValue(section, key, &value);
		return value;
	}

	std::string AudioRowTitle(const char* icon, const char* title)
	{
		// Only the title goes through the translation; the icon is put in front afterwards, so
		// "Backend" is looked up without its glyph. Callers use c_str() on the returned temporary,
		// which lives until the end of the row's call and must not be kept longer.
		return fmt::format("{} {}", icon, Tr(title));
	}
} // namespace

void FullscreenUI::DrawAudioSettingsPage()
{
	SettingsInterface* const si = GetEditingSettingsInterface(static_cast<bool>(State().settings.game_settings));
	constexpr const char* SECTION = "SPU2/Output";

	ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	Widgets().MenuHeading(Tr("Audio Control"), true);
	// The format is printf-style, so a stored 150 reads "150%". The stored number is the
	// percentage itself, from 0 to 200 with 100 as the default.
	DrawIntRangeSetting(si, AudioRowTitle("\uF028", "Standard Volume").c_str(),
		Tr("Controls the volume of the audio played on the host at normal speed."), SECTION, "StandardVolume", 100, 0,
		200, "%d%%");
	DrawIntRangeSetting(si, AudioRowTitle("\uF050", "Fast Forward Volume").c_str(),
		Tr("Controls the volume of the audio played on the host when fast forwarding."), SECTION, "FastForwardVolume",
		100, 0, 200, "%d%%");
	DrawToggleSetting(si, AudioRowTitle("\uF6A9", "Mute All Sound").c_str(),
		Tr("Prevents the emulator from producing any audible sound."), SECTION, "OutputMuted", false);

	Widgets().MenuHeading(Tr("Backend Settings"), true);
	// An enum row gets the parser, the getter of the stored name and the getter of the shown name
	// separately, so the text in the file does not depend on the translated one. Count is passed
	// as the end of the values, not as a choice.
	DrawEnumSetting(si, AudioRowTitle("\uF026", "Backend").c_str(),
		Tr("Determines how audio frames produced by the emulator are submitted to the host."), SECTION, "Backend",
		AudioBackend::Cubeb, &ParseAudioBackendRow, &AudioStream::GetBackendName, &AudioStream::GetBackendDisplayName,
		AudioBackend::Count);
	DrawEnumSetting(si, AudioRowTitle("\u2367", "Expansion Mode").c_str(),
		Tr("Determines how audio is expanded from stereo to surround for supported games."), SECTION, "ExpansionMode",
		AudioExpansionMode::Disabled, &ParseAudioExpansionRow, &AudioStream::GetExpansionModeName,
		&AudioStream::GetExpansionModeDisplayName, AudioExpansionMode::Count);
	DrawEnumSetting(si, AudioRowTitle("\uE4BB", "Synchronization").c_str(),
		Tr("Changes when SPU samples are generated relative to system emulation."), SECTION, "SyncMode",
		KorvuConfig::SPU2Options::SPU2SyncMode::TimeStretch, &ParseAudioSyncModeRow,
		&KorvuConfig::SPU2Options::GetSyncModeName, &KorvuConfig::SPU2Options::GetSyncModeDisplayName,
		KorvuConfig::SPU2Options::SPU2SyncMode::Count);
	DrawIntRangeSetting(si, AudioRowTitle("\uE4CF", "Buffer Size").c_str(),
		Tr("Determines the amount of audio buffered before being pulled by the host API."), SECTION, "BufferMS", 50, 10,
		500, Tr("%d ms"));
	// The latency row is left out, not greyed, while the minimal switch is in effect: a game's
	// file without the key follows a global "on" and hides it too. The switch is drawn further
	// down, so flipping it shows or hides this row from the next draw. The default here has to
	// match the one given to that switch.
	if (!EffectiveAudioBool(si, SECTION, "OutputLatencyMinimal", false))
	{
		DrawIntRangeSetting(si, AudioRowTitle("\uE06F", "Output Latency").c_str(),
			Tr("Determines how much latency there is between the audio being picked up by the host API, and played "
			   "through speakers."),
			SECTION, "OutputLatencyMS", 20, 1, 500, Tr("%d ms"));
	}
	DrawToggleSetting(si, AudioRowTitle("\uF2F2", "Minimal Output Latency").c_str(),
		Tr("When enabled, the minimum supported output latency will be used for the host API."), SECTION,
		"OutputLatencyMinimal", false);

	ImGuiFullscreen::EndMenuButtons();
}

// Sound options: sections "SPU2/Debug" and "SPU2/Output" with the output stream parameters.
#include "core/Config.h"

#include "common/SettingsWrapper.h"
#include "common/SmallString.h"
#include "core/Host.h"

#include <algorithm>
#include <bit>
#include <cstring>

const char* const Config::AudioBackendNames[] = {
	"Null",
	"Cubeb",
	"SDL",
	nullptr,
};

const char* const Config::AudioExpansionModeNames[] = {
	"Disabled",
	"StereoLFE",
	"Quadraphonic",
	"QuadraphonicLFE",
	"Surround51",
	"Surround71",
	nullptr,
};

const char* const KorvuConfig::SPU2Options::SyncModeNames[] = {
	"Disabled",
	"TimeStretch",
	nullptr,
};

namespace
{
	template <typename T>
	std::optional<T> ParseName(const char* const* names, T count, std::string_view name)
	{
		for (uint32_t i = 0; i < static_cast<uint32_t>(count); i++)
		{
			if (name == names[i])
				return static_cast<T>(i);
		}
		return std::nullopt;
	}

	template <typename T>
	const char* GetName(const char* const* names, T count, T value)
	{
		return (static_cast<uint32_t>(value) < static_cast<uint32_t>(count)) ? names[static_cast<uint32_t>(value)] : "";
	}

	uint16_t ClampU16(int32_t value)
	{
		return static_cast<uint16_t>(std::clamp<int32_t>(value, 0, 65535));
	}

	uint8_t ClampU8(int32_t value)
	{
		return static_cast<uint8_t>(std::clamp<int32_t>(value, 0, 255));
	}
} // namespace

const char* Config::GetAudioBackendName(AudioBackend backend)
{
	return GetName(AudioBackendNames, AudioBackend::Count, backend);
}

std::optional<AudioBackend> Config::ParseAudioBackendName(std::string_view name)
{
	return ParseName(AudioBackendNames, AudioBackend::Count, name);
}

const char* Config::GetAudioExpansionModeName(AudioExpansionMode mode)
{
	return GetName(AudioExpansionModeNames, AudioExpansionMode::Count, mode);
}

std::optional<AudioExpansionMode> Config::ParseAudioExpansionMode(std::string_view name)
{
	return ParseName(AudioExpansionModeNames, AudioExpansionMode::Count, name);
}

void AudioStreamParameters::LoadSave(SettingsWrapper& wrap, const char* section)
{
	TinyString mode_name(Config::GetAudioExpansionModeName(ExpansionMode));
	wrap.EntrySmallString(section, "ExpansionMode", mode_name, mode_name.view());
	if (wrap.IsLoading())
	{
		// An unknown name keeps the current mode.
		if (const std::optional<AudioExpansionMode> mode = Config::ParseAudioExpansionMode(mode_name.view()))
			ExpansionMode = mode.value();
	}

	OutputLatencyMinimal = wrap.EntryBitBool(section, "OutputLatencyMinimal", OutputLatencyMinimal, OutputLatencyMinimal);
	BufferMS = ClampU16(wrap.EntryBitfield(section, "BufferMS", BufferMS, BufferMS));
	OutputLatencyMS = ClampU16(wrap.EntryBitfield(section, "OutputLatencyMS", OutputLatencyMS, OutputLatencyMS));
	StretchSequenceLengthMS =
		ClampU16(wrap.EntryBitfield(section, "StretchSequenceLengthMS", StretchSequenceLengthMS, StretchSequenceLengthMS));
	StretchSeekWindowMS = ClampU16(wrap.EntryBitfield(section, "StretchSeekWindowMS", StretchSeekWindowMS, StretchSeekWindowMS));
	StretchOverlapMS = ClampU16(wrap.EntryBitfield(section, "StretchOverlapMS", StretchOverlapMS, StretchOverlapMS));
	StretchUseQuickSeek = wrap.EntryBitBool(section, "StretchUseQuickSeek", StretchUseQuickSeek, StretchUseQuickSeek);
	StretchUseAAFilter = wrap.EntryBitBool(section, "StretchUseAAFilter", StretchUseAAFilter, StretchUseAAFilter);

	ExpandBlockSize = ClampU16(wrap.EntryBitfield(section, "ExpandBlockSize", ExpandBlockSize, ExpandBlockSize));
	wrap.EntryFloat(section, "ExpandCircularWrap", ExpandCircularWrap, ExpandCircularWrap);
	wrap.EntryFloat(section, "ExpandShift", ExpandShift, ExpandShift);
	wrap.EntryFloat(section, "ExpandDepth", ExpandDepth, ExpandDepth);
	wrap.EntryFloat(section, "ExpandFocus", ExpandFocus, ExpandFocus);
	wrap.EntryFloat(section, "ExpandCenterImage", ExpandCenterImage, ExpandCenterImage);
	wrap.EntryFloat(section, "ExpandFrontSeparation", ExpandFrontSeparation, ExpandFrontSeparation);
	wrap.EntryFloat(section, "ExpandRearSeparation", ExpandRearSeparation, ExpandRearSeparation);
	ExpandLowCutoff = ClampU8(wrap.EntryBitfield(section, "ExpandLowCutoff", ExpandLowCutoff, ExpandLowCutoff));
	ExpandHighCutoff = ClampU8(wrap.EntryBitfield(section, "ExpandHighCutoff", ExpandHighCutoff, ExpandHighCutoff));

	if (wrap.IsLoading())
	{
		StretchSequenceLengthMS = std::clamp<uint16_t>(StretchSequenceLengthMS, 20, 100);
		StretchSeekWindowMS = std::clamp<uint16_t>(StretchSeekWindowMS, 10, 30);
		StretchOverlapMS = std::clamp<uint16_t>(StretchOverlapMS, 5, 15);

		// A power of two between 128 and 8192 frames.
		ExpandBlockSize = (ExpandBlockSize == 0) ?
							  128 :
							  static_cast<uint16_t>(std::clamp<uint32_t>(std::bit_ceil<uint32_t>(ExpandBlockSize), 128, 8192));

		using Config::Internal::CheckFloatSetting;
		const AudioStreamParameters defaults;
		ExpandCircularWrap = CheckFloatSetting("ExpandCircularWrap", ExpandCircularWrap, 0.0f, 360.0f, defaults.ExpandCircularWrap);
		ExpandShift = CheckFloatSetting("ExpandShift", ExpandShift, -1.0f, 1.0f, defaults.ExpandShift);
		ExpandDepth = CheckFloatSetting("ExpandDepth", ExpandDepth, 0.0f, 5.0f, defaults.ExpandDepth);
		ExpandFocus = CheckFloatSetting("ExpandFocus", ExpandFocus, -1.0f, 1.0f, defaults.ExpandFocus);
		ExpandCenterImage = CheckFloatSetting("ExpandCenterImage", ExpandCenterImage, 0.0f, 1.0f, defaults.ExpandCenterImage);
		ExpandFrontSeparation =
			CheckFloatSetting("ExpandFrontSeparation", ExpandFrontSeparation, 0.0f, 10.0f, defaults.ExpandFrontSeparation);
		ExpandRearSeparation =
			CheckFloatSetting("ExpandRearSeparation", ExpandRearSeparation, 0.0f, 10.0f, defaults.ExpandRearSeparation);
		ExpandLowCutoff = std::min<uint8_t>(ExpandLowCutoff, 100);
		ExpandHighCutoff = std::min<uint8_t>(ExpandHighCutoff, 100);
	}
}

void KorvuConfig::SPU2Options::LoadSave(SettingsWrapper& wrap)
{
	{
		SettingsWrapSection("SPU2/Debug");

		SettingsWrapBitBool(Global_Enable);
		SettingsWrapBitBool(Show_Messages);
		SettingsWrapBitBool(Show_Messages_Key_On_Off);
		SettingsWrapBitBool(Show_Messages_Voice_Off);
		SettingsWrapBitBool(Show_Messages_DMA_Transfer);
		SettingsWrapBitBool(Show_Messages_AutoDMA);
		SettingsWrapBitBool(Show_Messages_CacheStats);
		SettingsWrapBitBool(Log_Register_Access);
		SettingsWrapBitBool(Log_DMA_Transfers);
		SettingsWrapBitBool(Log_WAVE_Output);
		SettingsWrapBitBool(Dump_Info);
		SettingsWrapBitBool(Dump_Memory);
		SettingsWrapBitBool(Dump_Regs);

		// The debug switches only count while the master switch is on.
		if (wrap.IsLoading() && !Global_Enable)
		{
			Show_Messages = false;
			Show_Messages_Key_On_Off = false;
			Show_Messages_Voice_Off = false;
			Show_Messages_DMA_Transfer = false;
			Show_Messages_AutoDMA = false;
			Show_Messages_CacheStats = false;
			Log_Register_Access = false;
			Log_DMA_Transfers = false;
			Log_WAVE_Output = false;
			Dump_Info = false;
			Dump_Memory = false;
			Dump_Regs = false;
		}
	}

	{
		SettingsWrapSection("SPU2/Output");

		SettingsWrapEntry(StandardVolume);
		SettingsWrapEntry(FastForwardVolume);
		SettingsWrapEntry(OutputMuted);

		// Stored by name; an unknown name keeps the current value.
		TinyString backend_name(Config::GetAudioBackendName(Backend));
		wrap.EntrySmallString(CURRENT_SETTINGS_SECTION, "Backend", backend_name, backend_name.view());
		if (wrap.IsLoading())
		{
			if (const std::optional<AudioBackend> backend = Config::ParseAudioBackendName(backend_name.view()))
				Backend = backend.value();
		}

		TinyString sync_mode_name(GetSyncModeName(SyncMode));
		wrap.EntrySmallString(CURRENT_SETTINGS_SECTION, "SyncMode", sync_mode_name, sync_mode_name.view());
		if (wrap.IsLoading())
		{
			if (const std::optional<SPU2SyncMode> sync_mode = ParseSyncMode(sync_mode_name.view()))
				SyncMode = sync_mode.value();
		}

		SettingsWrapEntry(DriverName);
		SettingsWrapEntry(DeviceName);

		StreamParameters.LoadSave(wrap, CURRENT_SETTINGS_SECTION);
	}
}

const char* KorvuConfig::SPU2Options::GetSyncModeName(SPU2SyncMode mode)
{
	return GetName(SyncModeNames, SPU2SyncMode::Count, mode);
}

const char* KorvuConfig::SPU2Options::GetSyncModeDisplayName(SPU2SyncMode mode)
{
	switch (mode)
	{
		case SPU2SyncMode::Disabled:
			return Host::TranslateToCString("KorvuConfig", "Disabled (Noisy)");
		case SPU2SyncMode::TimeStretch:
			return Host::TranslateToCString("KorvuConfig", "TimeStretch (Recommended)");
		default:
			return "";
	}
}

std::optional<KorvuConfig::SPU2Options::SPU2SyncMode> KorvuConfig::SPU2Options::ParseSyncMode(std::string_view name)
{
	return ParseName(SyncModeNames, SPU2SyncMode::Count, name);
}

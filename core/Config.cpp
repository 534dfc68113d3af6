// The configuration as a whole: the core switches, the CPU, speed-hack, game-fix, profiler,
// debugger, trace-log and achievement groups, memory cards, USB and controller ports, and the
// operations on whole stores. The GS, sound and network groups live in ConfigGS.cpp,
// ConfigAudio.cpp and ConfigDEV9.cpp.
#include "core/Config.h"

#include "common/Console.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "common/StringUtil.h"
#include "core/EmuFolders.h"
#include "core/UsbDeviceTypeNames.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <xmmintrin.h>

#include <fmt/format.h>

// Moves settings between a store and a KorvuConfig. A group's LoadSave serves loading, saving and
// clearing alike: the SettingsWrapper passed in decides which way values go, so an entry listed
// once takes part in all three, and steps that fit only a load ask wrap.IsLoading() first.
// LoadSaveCore runs the groups in turn and LoadSave adds the USB and controller ports to it. Some
// loaded values are then clamped or checked, and the checks share a mutex-guarded table that keeps
// them from repeating a warning. EmuConfig is the global instance; the methods here work on the
// object they are called on and do not touch it.
KorvuConfig EmuConfig;

// --- Helpers shared by the configuration files ----------------------------------------------------

namespace
{
	// The warning last given about each key since the key last held a good value. The settings are
	// loaded again at every settings update of a run: a warning is given when the value is new, not
	// at each load.
	std::mutex s_setting_warnings_lock;
	// Indexed by the key alone, without its section, so two checked settings of the same name in
	// different sections would share one entry. The transparent std::less<> lets a lookup by
	// string_view go without building a std::string.
	std::map<std::string, std::string, std::less<>> s_setting_warnings;
} // namespace

// Prints a message unless it equals the last one given for the key. Messages contain the offending
// value: -5 warns once and stays silent on the next load, while a change to -6 warns again.
void Config::Internal::WarnSetting(const char* key, const std::string& message)
{
	{
		const std::lock_guard lock(s_setting_warnings_lock);
		// operator[] creates an empty entry for a key not seen before, which differs from any
		// message that has text, so the first warning gets through.
		std::string& last = s_setting_warnings[key];
		if (last == message)
			return;
		last = message;
	}
	// Printed after the lock is released, so console output never runs while
	// s_setting_warnings_lock is held.
	Console::Warning("%s", message.c_str());
}

// Forgets the key's last warning. Without this, a setting that goes from bad to good and back to
// the same bad value would stay silent the second time.
void Config::Internal::SettingIsGood(const char* key)
{
	const std::lock_guard lock(s_setting_warnings_lock);
	if (const auto it = s_setting_warnings.find(std::string_view(key)); it != s_setting_warnings.end())
		s_setting_warnings.erase(it);
}

// Gives back a finite value within min and max. Out of range means the nearest limit, not the
// default: 1500 with limits 0 and 1000 yields 1000. The default replaces only infinities and NaN.
float Config::Internal::CheckFloatSetting(const char* key, float value, float min, float max, float default_value)
{
	// This test has to come first: every comparison with NaN is false, so NaN would pass the range
	// test below and be accepted as good.
	if (!std::isfinite(value))
	{
		WarnSetting(key, fmt::format("Invalid \"{}\" {:f}, using the default {:g}.", key, value, default_value));
		return default_value;
	}
	if (value < min || value > max)
	{
		const float clamped = std::clamp(value, min, max);
		WarnSetting(key, fmt::format("\"{}\" {:g} is outside {:g} to {:g}, using {:g}.", key, value, min, max, clamped));
		return clamped;
	}
	SettingIsGood(key);
	return value;
}

// Tells three cases apart: nullopt when the key is absent, the trimmed text when it parses as the
// wanted kind, and an empty string when it does not, after a warning. The caller picks the
// fallback value; `used` only names it in the message. A good text does not clear an earlier
// warning here, since its value may still fail a range check.
std::optional<std::string> Config::Internal::CheckSettingText(
	SettingsWrapper& wrap, const char* section, const char* key, SettingKind kind, std::string_view used)
{
	// No settings text holds this byte: it tells an absent key from an empty value.
	static constexpr const char* ABSENT = "\x01";
	std::string text;
	wrap.EntryString(section, key, text, ABSENT);
	if (text == ABSENT)
		return std::nullopt;

	// A view into `text`, which is why the valid case returns a std::string copy. The warning
	// quotes the untrimmed text.
	const std::string_view value = StringUtil::StripWhitespace(text);
	std::string_view rest = value;
	// Empty or all-blank text is present but wrong, so it takes the warning path instead of
	// counting as absent.
	bool valid = !value.empty();
	const char* expected = "a whole number";
	switch (kind)
	{
		case SettingKind::Whole:
			// The parser stops at the first character it cannot use, so the remainder must be
			// empty too: "12abc" gives 12 with "abc" left over and is refused. Parsing as 64 bits
			// lets a number too large for int32_t pass as a whole number, to be limited by
			// CheckIntSetting.
			valid = valid && StringUtil::FromChars<int64_t>(value, 10, &rest).has_value() && rest.empty();
			break;
		case SettingKind::Decimal:
			valid = valid && StringUtil::FromChars<double>(value, &rest).has_value() && rest.empty();
			expected = "a number";
			break;
		case SettingKind::Flag:
			valid = valid && StringUtil::ParseBool(value).has_value();
			expected = "true or false";
			break;
	}
	if (valid)
		return std::string(value);
	WarnSetting(key, fmt::format("\"{}\" '{}' is not {}, using {}.", key, text, expected, used));
	return std::string();
}

// Takes 64 bits so that a value beyond int32_t arrives whole: 5000000000 is clamped to max with a
// warning instead of wrapping to some number that may look valid. The narrowing casts happen only
// once the value lies within the int32_t limits.
int32_t Config::Internal::CheckIntSetting(const char* key, int64_t value, int32_t min, int32_t max)
{
	if (value >= min && value <= max)
	{
		SettingIsGood(key);
		return static_cast<int32_t>(value);
	}
	const int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(value, min, max));
	WarnSetting(key, fmt::format("\"{}\" {} is outside {} to {}, using {}.", key, value, min, max, clamped));
	return clamped;
}

// Bounds an entry count read from a store before a loop builds that many entries. A negative count
// becomes 0 without a word. The warning for a large count goes straight to the console, not
// through WarnSetting, so it appears at each load.
int32_t Config::Internal::LimitListCount(const char* section, int32_t count)
{
	if (count < 0)
		return 0;

	if (count > MAX_LIST_ENTRIES)
	{
		Console::Warning("Settings section '%s' lists %d entries; only the first %d are read.", section, count,
			MAX_LIST_ENTRIES);
		return MAX_LIST_ENTRIES;
	}

	return count;
}

// Maps a stored three-way number: -1 gives nullopt (no choice made), 0 gives false and 1 gives
// true. Other negative or positive numbers follow their sign.
std::optional<bool> Config::TriStateToOptionalBool(int value)
{
	if (value < 0)
		return std::nullopt;
	return (value > 0);
}

// Puts the calling thread's SSE control register at DEFAULT_MXCSR for the life of the object.
// Rounding and denormal handling affect float arithmetic, so settings are converted the same way
// whatever mode the thread was in. The initializer reads the old value before the body replaces
// it.
Config::ScopedDefaultMXCSR::ScopedDefaultMXCSR()
	: m_saved(_mm_getcsr())
{
	_mm_setcsr(DEFAULT_MXCSR);
}

// Restores what the constructor found. Nested scopes unwind correctly: the one in LoadSaveCore
// puts back the default set by the one in LoadSave, which then puts back the thread's own value.
Config::ScopedDefaultMXCSR::~ScopedDefaultMXCSR()
{
	_mm_setcsr(m_saved);
}

// --- CPU ------------------------------------------------------------------------------------------

uint32_t KorvuConfig::RecompilerOptions::GetEEClampMode() const
{
	// The strongest flag wins and the weaker ones need not be set: fpuFullMode alone gives 3,
	// while fpuOverflow together with fpuExtraOverflow gives 2. With no flag set the mode is 0.
	return fpuFullMode ? 3 : (fpuExtraOverflow ? 2 : (fpuOverflow ? 1 : 0));
}

uint32_t KorvuConfig::RecompilerOptions::GetVUClampMode() const
{
	// Judged by the VU0 flags alone; the vu1 flags are stored separately and do not influence the
	// result.
	return vu0SignOverflow ? 3 : (vu0ExtraOverflow ? 2 : (vu0Overflow ? 1 : 0));
}

void KorvuConfig::RecompilerOptions::LoadSave(SettingsWrapper& wrap)
{
	SettingsWrapSection("DovOvad/CPU/Recompiler");

	SettingsWrapBitBool(EnableEE);
	SettingsWrapBitBool(EnableIOP);
	SettingsWrapBitBool(EnableEECache);
	SettingsWrapBitBool(EnableVU0);
	SettingsWrapBitBool(EnableVU1);
	SettingsWrapBitBool(EnableFastmem);
	SettingsWrapBitBool(PauseOnTLBMiss);

	SettingsWrapBitBool(vu0Overflow);
	SettingsWrapBitBool(vu0ExtraOverflow);
	SettingsWrapBitBool(vu0SignOverflow);
	SettingsWrapBitBool(vu0Underflow);

	SettingsWrapBitBool(vu1Overflow);
	SettingsWrapBitBool(vu1ExtraOverflow);
	SettingsWrapBitBool(vu1SignOverflow);
	SettingsWrapBitBool(vu1Underflow);

	SettingsWrapBitBool(fpuOverflow);
	SettingsWrapBitBool(fpuExtraOverflow);
	SettingsWrapBitBool(fpuFullMode);
}

namespace
{
	// One control word: "<prefix>.DenormalsAreZero" drives both the denormals-are-zero and the
	// flush-to-zero bit, "<prefix>.Roundmode" the rounding field. Only these bits come from settings.
	void LoadSaveControlWord(SettingsWrapper& wrap, const char* section, const char* prefix, FpuControlWord& word)
	{
		// With the prefix "FPUDiv" the keys become "FPUDiv.DenormalsAreZero" and
		// "FPUDiv.Roundmode".
		const std::string daz_key = fmt::format("{}.DenormalsAreZero", prefix);
		const std::string round_key = fmt::format("{}.Roundmode", prefix);

		// Each bit is passed as its own default, so an absent key leaves both bits as they were,
		// even if they differ. EntryBitBool returns the result instead of filling a reference,
		// which lets it feed a setter.
		const bool daz = word.GetDenormalsAreZero();
		word.SetDenormalsAreZero(wrap.EntryBitBool(section, daz_key.c_str(), daz, daz));
		const bool ftz = word.GetFlushToZero();
		word.SetFlushToZero(wrap.EntryBitBool(section, daz_key.c_str(), ftz, ftz));

		uint32_t round_mode = static_cast<uint32_t>(word.GetRoundMode());
		wrap.EntryUInt(section, round_key.c_str(), round_mode, round_mode);
		// Limits the number before it is cast to the enum: anything above ChopZero, such as 7,
		// becomes ChopZero. As the number is unsigned, there is no lower limit to check.
		word.SetRoundMode(static_cast<FPRoundMode>(std::min<uint32_t>(round_mode, static_cast<uint32_t>(FPRoundMode::ChopZero))));
	}
} // namespace

// Handles the four control words and ExtraMemory only. The nested Recompiler group has its own
// section and is not reached from here; LoadSaveCore calls its LoadSave separately.
void KorvuConfig::CpuOptions::LoadSave(SettingsWrapper& wrap)
{
	SettingsWrapSection("DovOvad/CPU");

	LoadSaveControlWord(wrap, CURRENT_SETTINGS_SECTION, "FPU", FPUFPCR);
	LoadSaveControlWord(wrap, CURRENT_SETTINGS_SECTION, "FPUDiv", FPUDivFPCR);
	LoadSaveControlWord(wrap, CURRENT_SETTINGS_SECTION, "VU0", VU0FPCR);
	LoadSaveControlWord(wrap, CURRENT_SETTINGS_SECTION, "VU1", VU1FPCR);

	SettingsWrapBitBool(ExtraMemory);
}

bool KorvuConfig::CpuOptions::Equals(const CpuOptions& right) const
{
	return Recompiler == right.Recompiler &&
		   FPUFPCR == right.FPUFPCR &&
		   FPUDivFPCR == right.FPUDivFPCR &&
		   VU0FPCR == right.VU0FPCR &&
		   VU1FPCR == right.VU1FPCR;
}

// True only when one of the four processors switches its EnableXX flag. Other differences, such as
// clamping flags, rounding modes, EnableEECache or EnableFastmem, do not count.
bool KorvuConfig::CpuOptions::CpusChanged(const CpuOptions& right) const
{
	return Recompiler.EnableEE != right.Recompiler.EnableEE ||
		   Recompiler.EnableIOP != right.Recompiler.EnableIOP ||
		   Recompiler.EnableVU0 != right.Recompiler.EnableVU0 ||
		   Recompiler.EnableVU1 != right.Recompiler.EnableVU1;
}

// --- Speed hacks, game fixes, profiler ------------------------------------------------------------

void KorvuConfig::SpeedhackOptions::LoadSave(SettingsWrapper& wrap)
{
	SettingsWrapSection("DovOvad/Speedhacks");

	SettingsWrapBitfield(EECycleRate);
	SettingsWrapBitfield(EECycleSkip);
	SettingsWrapBitBool(fastCDVD);
	SettingsWrapBitBool(IntcStat);
	SettingsWrapBitBool(WaitLoop);
	SettingsWrapBitBool(vuFlagHack);
	SettingsWrapBitBool(vuThread);
	SettingsWrapBitBool(vu1Instant);

	// Applied whatever the wrapper does, so a save also leaves both fields within their limits.
	// EECycleRate has a lower and an upper limit, EECycleSkip only an upper one.
	EECycleRate = std::clamp(EECycleRate, MIN_EE_CYCLE_RATE, MAX_EE_CYCLE_RATE);
	EECycleSkip = std::min(EECycleSkip, MAX_EE_CYCLE_SKIP);
}

// Sets one hack from a plain number, where anything but 0 turns a switch on. Ids without a case
// are ignored.
void KorvuConfig::SpeedhackOptions::Set(SpeedHack id, int32_t value)
{
	switch (id)
	{
		case SpeedHack::MVUFlag:
			vuFlagHack = (value != 0);
			break;
		case SpeedHack::InstantVU1:
			vu1Instant = (value != 0);
			break;
		case SpeedHack::MTVU:
			vuThread = (value != 0);
			break;
		case SpeedHack::EECycleRate:
			// The clamp runs on the 32-bit value before the cast to int8_t. Cast first, 300 would
			// turn into 44 and be judged as that number.
			EECycleRate = static_cast<int8_t>(std::clamp<int32_t>(value, MIN_EE_CYCLE_RATE, MAX_EE_CYCLE_RATE));
			break;
		default:
			break;
	}
}

void KorvuConfig::GamefixOptions::LoadSave(SettingsWrapper& wrap)
{
	SettingsWrapSection("DovOvad/Gamefixes");

	SettingsWrapBitBool(VuAddSubHack);
	SettingsWrapBitBool(FpuMulHack);
	SettingsWrapBitBool(XgKickHack);
	SettingsWrapBitBool(EETimingHack);
	SettingsWrapBitBool(InstantDMAHack);
	SettingsWrapBitBool(SoftwareRendererFMVHack);
	SettingsWrapBitBool(SkipMPEGHack);
	SettingsWrapBitBool(OPHFlagHack);
	SettingsWrapBitBool(DMABusyHack);
	SettingsWrapBitBool(VIFFIFOHack);
	SettingsWrapBitBool(VIF1StallHack);
	SettingsWrapBitBool(GIFFIFOHack);
	SettingsWrapBitBool(GoemonTlbHack);
	SettingsWrapBitBool(IbitHack);
	SettingsWrapBitBool(VUSyncHack);
	SettingsWrapBitBool(VUOverflowHack);
	SettingsWrapBitBool(BlitInternalFPSHack);
	SettingsWrapBitBool(FullVU0SyncHack);
}

// Changes one fix by id in this object only; nothing is written to a store. A new fix needs a case
// here and in Get, an entry in LoadSave and a name in GetGameFixName. Unknown ids are ignored.
void KorvuConfig::GamefixOptions::Set(GamefixId id, bool enabled)
{
	switch (id)
	{
		// clang-format off
		case Fix_FpuMultiply:          FpuMulHack = enabled; break;
		case Fix_GoemonTlbMiss:        GoemonTlbHack = enabled; break;
		case Fix_SoftwareRendererFMV:  SoftwareRendererFMVHack = enabled; break;
		case Fix_SkipMpeg:             SkipMPEGHack = enabled; break;
		case Fix_OPHFlag:              OPHFlagHack = enabled; break;
		case Fix_EETiming:             EETimingHack = enabled; break;
		case Fix_InstantDMA:           InstantDMAHack = enabled; break;
		case Fix_DMABusy:              DMABusyHack = enabled; break;
		case Fix_GIFFIFO:              GIFFIFOHack = enabled; break;
		case Fix_VIFFIFO:              VIFFIFOHack = enabled; break;
		case Fix_VIF1Stall:            VIF1StallHack = enabled; break;
		case Fix_VuAddSub:             VuAddSubHack = enabled; break;
		case Fix_Ibit:                 IbitHack = enabled; break;
		case Fix_VUSync:               VUSyncHack = enabled; break;
		case Fix_VUOverflow:           VUOverflowHack = enabled; break;
		case Fix_XGKick:               XgKickHack = enabled; break;
		case Fix_BlitInternalFPS:      BlitInternalFPSHack = enabled; break;
		case Fix_FullVU0Sync:          FullVU0SyncHack = enabled; break;
		default:                       break;
		// clang-format on
	}
}

// The reading counterpart of Set, with the same pairing of ids and fields. An unknown id reads as
// false.
bool KorvuConfig::GamefixOptions::Get(GamefixId id) const
{
	switch (id)
	{
		// clang-format off
		case Fix_FpuMultiply:          return FpuMulHack;
		case Fix_GoemonTlbMiss:        return GoemonTlbHack;
		case Fix_SoftwareRendererFMV:  return SoftwareRendererFMVHack;
		case Fix_SkipMpeg:             return SkipMPEGHack;
		case Fix_OPHFlag:              return OPHFlagHack;
		case Fix_EETiming:             return EETimingHack;
		case Fix_InstantDMA:           return InstantDMAHack;
		case Fix_DMABusy:              return DMABusyHack;
		case Fix_GIFFIFO:              return GIFFIFOHack;
		case Fix_VIFFIFO:              return VIFFIFOHack;
		case Fix_VIF1Stall:            return VIF1StallHack;
		case Fix_VuAddSub:             return VuAddSubHack;
		case Fix_Ibit:                 return IbitHack;
		case Fix_VUSync:               return VUSyncHack;
		case Fix_VUOverflow:           return VUOverflowHack;
		case Fix_XGKick:               return XgKickHack;
		case Fix_BlitInternalFPS:      return BlitInternalFPSHack;
		case Fix_FullVU0Sync:          return FullVU0SyncHack;
		default:                       return false;
		// clang-format on
	}
}

const char* KorvuConfig::GamefixOptions::GetGameFixName(GamefixId id)
{
	// Indexed by the id, so the names must stand in the order of GamefixId. Sizing the array by
	// GamefixId_COUNT makes a surplus name a compile error, but a missing one only leaves a null
	// pointer at the end.
	static constexpr const char* names[GamefixId_COUNT] = {
		"FpuMul",
		"GoemonTlb",
		"SoftwareRendererFMV",
		"SkipMPEG",
		"OPHFlag",
		"EETiming",
		"InstantDMA",
		"DMABusy",
		"GIFFIFO",
		"VIFFIFO",
		"VIF1Stall",
		"VuAddSub",
		"Ibit",
		"VUSync",
		"VUOverflow",
		"XGKick",
		"BlitInternalFPS",
		"FullVU0Sync",
	};
	// An id past the table gives an empty string, so the caller can print the result without
	// testing for null.
	return (id < GamefixId_COUNT) ? names[id] : "";
}

void KorvuConfig::ProfilerOptions::LoadSave(SettingsWrapper& wrap)
{
	SettingsWrapSection("DovOvad/Profiler");

	SettingsWrapBitBool(Enabled);
	SettingsWrapBitBool(RecBlocks_EE);
	SettingsWrapBitBool(RecBlocks_IOP);
	SettingsWrapBitBool(RecBlocks_VU0);
	SettingsWrapBitBool(RecBlocks_VU1);
}

// --- Debugger analysis ----------------------------------------------------------------------------

const char* const KorvuConfig::DebugAnalysisOptions::RunConditionNames[] = {
	"Always",
	"If Debugger Is Open",
	"Never",
	nullptr,
};

// Like RunConditionNames, the list closes with a null entry that marks its end for code walking it
// without a size. New names go before that entry.
const char* const KorvuConfig::DebugAnalysisOptions::FunctionScanModeNames[] = {
	"Scan From ELF",
	"Scan From Memory",
	"Skip",
	nullptr,
};

void KorvuConfig::DebugAnalysisOptions::LoadSave(SettingsWrapper& wrap)
{
	{
		// SettingsWrapSection sets CURRENT_SETTINGS_SECTION for the enclosing scope. The braces
		// end that scope, so the lists below can build section names of their own.
		SettingsWrapSection("Debugger/Analysis");

		SettingsWrapIntEnum(RunCondition, RunConditionNames);
		SettingsWrapBitBool(GenerateSymbolsForIRXExports);
		SettingsWrapBitBool(AutomaticallySelectSymbolsToClear);
		SettingsWrapBitBool(ImportSymbolsFromELF);
		SettingsWrapBitBool(DemangleSymbols);
		SettingsWrapBitBool(DemangleParameters);
		SettingsWrapIntEnum(FunctionScanMode, FunctionScanModeNames);
		SettingsWrapBitBool(CustomFunctionScanRange);
		SettingsWrapEntry(FunctionScanStartAddress);
		SettingsWrapEntry(FunctionScanEndAddress);
		SettingsWrapBitBool(GenerateFunctionHashes);
	}

	// A load replaces the lists rather than appending to what an earlier load left behind.
	if (wrap.IsLoading())
	{
		SymbolSources.clear();
		ExtraSymbolFiles.clear();
	}

	{
		static constexpr const char* list_section = "Debugger/Analysis/SymbolSources";
		int32_t count = static_cast<int32_t>(SymbolSources.size());
		wrap.EntryInt(list_section, "Count", count, count);
		// A load takes the count from the store, but no more than the limit. Any other pass goes
		// back to the size of the list, whatever EntryInt did to the variable, because the loop
		// indexes SymbolSources with it.
		if (wrap.IsLoading())
			count = Config::Internal::LimitListCount(list_section, count);
		else
			count = static_cast<int32_t>(SymbolSources.size());

		for (int32_t i = 0; i < count; i++)
		{
			// Each entry has a section of its own, numbered from 0: the first is
			// "Debugger/Analysis/SymbolSources/0".
			const std::string section = fmt::format("{}/{}", list_section, i);
			// A load starts from a fresh object, so a key missing from one entry takes its default
			// and nothing carries over from the entry before. Otherwise this is a copy of the list
			// element, and the list itself stays unchanged.
			DebugSymbolSource source = wrap.IsLoading() ? DebugSymbolSource() : SymbolSources[static_cast<size_t>(i)];
			wrap.EntryString(section.c_str(), "Name", source.Name, source.Name);
			source.ClearDuringAnalysis =
				wrap.EntryBitBool(section.c_str(), "ClearDuringAnalysis", source.ClearDuringAnalysis, false);
			if (wrap.IsLoading())
				SymbolSources.push_back(std::move(source));
		}
	}

	{
		static constexpr const char* list_section = "Debugger/Analysis/ExtraSymbolFiles";
		int32_t count = static_cast<int32_t>(ExtraSymbolFiles.size());
		wrap.EntryInt(list_section, "Count", count, count);
		// The same rule as for SymbolSources: a limited count on loading, the list's real size
		// otherwise.
		if (wrap.IsLoading())
			count = Config::Internal::LimitListCount(list_section, count);
		else
			count = static_cast<int32_t>(ExtraSymbolFiles.size());

		for (int32_t i = 0; i < count; i++)
		{
			const std::string section = fmt::format("{}/{}", list_section, i);
			DebugExtraSymbolFile file = wrap.IsLoading() ? DebugExtraSymbolFile() : ExtraSymbolFiles[static_cast<size_t>(i)];
			wrap.EntryString(section.c_str(), "Path", file.Path, file.Path);
			// BaseAddress and Condition are kept as the text found in the store. They are neither
			// parsed nor checked here, so whoever uses them has to deal with text that does not
			// parse.
			wrap.EntryString(section.c_str(), "BaseAddress", file.BaseAddress, file.BaseAddress);
			wrap.EntryString(section.c_str(), "Condition", file.Condition, file.Condition);
			if (wrap.IsLoading())
				ExtraSymbolFiles.push_back(std::move(file));
		}
	}
}

// --- Trace log ------------------------------------------------------------------------------------

void KorvuConfig::TraceLogOptions::LoadSave(SettingsWrapper& wrap)
{
	SettingsWrapSection("DovOvad/TraceLog");

	SettingsWrapEntry(Enabled);

	SettingsWrapBitBool(EE.bios);
	SettingsWrapBitBool(EE.memory);
	SettingsWrapBitBool(EE.giftag);
	SettingsWrapBitBool(EE.vifcode);
	SettingsWrapBitBool(EE.mskpath3);
	SettingsWrapBitBool(EE.r5900);
	SettingsWrapBitBool(EE.cop0);
	SettingsWrapBitBool(EE.cop1);
	SettingsWrapBitBool(EE.cop2);
	SettingsWrapBitBool(EE.cache);
	SettingsWrapBitBool(EE.knownhw);
	SettingsWrapBitBool(EE.unknownhw);
	SettingsWrapBitBool(EE.dmahw);
	SettingsWrapBitBool(EE.ipu);
	SettingsWrapBitBool(EE.dmac);
	SettingsWrapBitBool(EE.counters);
	SettingsWrapBitBool(EE.spr);
	SettingsWrapBitBool(EE.vif);
	SettingsWrapBitBool(EE.gif);

	SettingsWrapBitBool(IOP.bios);
	SettingsWrapBitBool(IOP.memcards);
	SettingsWrapBitBool(IOP.pad);
	SettingsWrapBitBool(IOP.r3000a);
	SettingsWrapBitBool(IOP.cop2);
	SettingsWrapBitBool(IOP.memory);
	SettingsWrapBitBool(IOP.knownhw);
	SettingsWrapBitBool(IOP.unknownhw);
	SettingsWrapBitBool(IOP.dmahw);
	SettingsWrapBitBool(IOP.dmac);
	SettingsWrapBitBool(IOP.counters);
	SettingsWrapBitBool(IOP.cdvd);
	SettingsWrapBitBool(IOP.mdec);

	SettingsWrapBitBool(MISC.sif);
}

// --- Achievements ---------------------------------------------------------------------------------

void KorvuConfig::AchievementsOptions::LoadSave(SettingsWrapper& wrap)
{
	SettingsWrapSection("Achievements");

	SettingsWrapBitBool(Enabled);
	SettingsWrapBitBool(ChallengeMode);
	SettingsWrapBitBool(EncoreMode);
	SettingsWrapBitBool(SpectatorMode);
	SettingsWrapBitBool(UnofficialTestMode);
	SettingsWrapBitBool(Notifications);
	SettingsWrapBitBool(LeaderboardNotifications);
	SettingsWrapBitBool(SoundEffects);
	SettingsWrapBitBool(InfoSound);
	SettingsWrapBitBool(UnlockSound);
	SettingsWrapBitBool(LBSubmitSound);
	SettingsWrapBitBool(Overlays);
	SettingsWrapBitBool(LBOverlays);
	SettingsWrapEntry(NotificationsDuration);
	SettingsWrapEntry(LeaderboardsDuration);
	SettingsWrapBitfield(OverlayPosition);
	SettingsWrapBitfield(NotificationPosition);
	SettingsWrapEntry(InfoSoundName);
	SettingsWrapEntry(UnlockSoundName);
	SettingsWrapEntry(LBSubmitSoundName);

	// The durations are limited only after a load and without a warning. A save writes the fields
	// as they stand.
	if (wrap.IsLoading())
	{
		NotificationsDuration =
			std::clamp(NotificationsDuration, MINIMUM_NOTIFICATION_DURATION, MAXIMUM_NOTIFICATION_DURATION);
		LeaderboardsDuration =
			std::clamp(LeaderboardsDuration, MINIMUM_NOTIFICATION_DURATION, MAXIMUM_NOTIFICATION_DURATION);
	}
}

// True when any of the compared switches, durations or positions differs. The three sound names
// take no part, so a change of name alone yields false.
bool KorvuConfig::AchievementsOptions::ChangesNeedUpdate(const AchievementsOptions& right) const
{
	return Enabled != right.Enabled ||
		   ChallengeMode != right.ChallengeMode ||
		   EncoreMode != right.EncoreMode ||
		   SpectatorMode != right.SpectatorMode ||
		   UnofficialTestMode != right.UnofficialTestMode ||
		   Notifications != right.Notifications ||
		   LeaderboardNotifications != right.LeaderboardNotifications ||
		   SoundEffects != right.SoundEffects ||
		   InfoSound != right.InfoSound ||
		   UnlockSound != right.UnlockSound ||
		   LBSubmitSound != right.LBSubmitSound ||
		   Overlays != right.Overlays ||
		   LBOverlays != right.LBOverlays ||
		   NotificationsDuration != right.NotificationsDuration ||
		   LeaderboardsDuration != right.LeaderboardsDuration ||
		   OverlayPosition != right.OverlayPosition ||
		   NotificationPosition != right.NotificationPosition;
}

// --- Memory cards, USB and controller ports -------------------------------------------------------

namespace
{
	// Console port and multitap position of each memory-card slot.
	constexpr uint32_t s_mcd_port[KorvuConfig::NUM_MEMORY_CARD_SLOTS] = {0, 1, 0, 0, 0, 1, 1, 1};
	// Used together with s_mcd_port for slots 2 to 7: slot 4 has port 0 and position 3, slot 5 has
	// port 1 and position 1. Slots 0 and 1 sit at position 0 of their ports and get simpler key
	// names.
	constexpr uint32_t s_mcd_mtap_slot[KorvuConfig::NUM_MEMORY_CARD_SLOTS] = {0, 0, 1, 2, 3, 1, 2, 3};

	// Stored names of the controller types, in type order (0 is "not connected").
	constexpr const char* s_pad_type_names[] = {"None", "DualShock2", "Guitar", "Jogcon", "NeGcon", "Popn"};
	constexpr uint32_t NUM_PAD_TYPES = std::size(s_pad_type_names);

	const char* GetPadTypeName(uint8_t type)
	{
		// A value that names no type is written as not connected.
		return (type < NUM_PAD_TYPES) ? s_pad_type_names[type] : s_pad_type_names[0];
	}

	// The position of the name is the type number stored in Pad.Ports, so reordering the table
	// would change what existing numbers mean. The comparison is exact, including case:
	// "dualshock2" gives nullopt.
	std::optional<uint8_t> ParsePadTypeName(std::string_view name)
	{
		for (uint32_t i = 0; i < NUM_PAD_TYPES; i++)
		{
			if (name == s_pad_type_names[i])
				return static_cast<uint8_t>(i);
		}
		return std::nullopt;
	}

	// The USB device registry lives in the USB library above this one; it installs its conversions
	// when it registers the device types.
	std::atomic<int32_t (*)(std::string_view)> s_usb_name_to_index{nullptr};
	// Both pointers are null until SetUsbDeviceTypeNames is called. A configuration loaded before
	// that gets device type -1 on each USB port, so the conversions have to be installed first.
	std::atomic<const char* (*)(int32_t)> s_usb_index_to_name{nullptr};

	int32_t UsbDeviceTypeNameToIndex(std::string_view name)
	{
		// Loaded once into a local, so the pointer tested is also the pointer called. The acquire
		// pairs with the release store in SetUsbDeviceTypeNames.
		const auto convert = s_usb_name_to_index.load(std::memory_order_acquire);
		return convert ? convert(name) : -1;
	}

	const char* UsbDeviceTypeIndexToName(int32_t index)
	{
		const auto convert = s_usb_index_to_name.load(std::memory_order_acquire);
		return convert ? convert(index) : "None";
	}
} // namespace

void Config::SetUsbDeviceTypeNames(int32_t (*name_to_index)(std::string_view), const char* (*index_to_name)(int32_t))
{
	// The release order makes everything the installing thread wrote beforehand, such as its
	// device registry, visible to a thread that loads the pointer and calls it. Passing null
	// brings back the fallbacks of -1 and "None".
	s_usb_name_to_index.store(name_to_index, std::memory_order_release);
	s_usb_index_to_name.store(index_to_name, std::memory_order_release);
}

// Stores whether each slot is enabled and its file name. The card's Type is not a setting and has
// no key here; TakeRuntimeFields carries it from one configuration to the next.
void KorvuConfig::LoadSaveMemoryCards(SettingsWrapper& wrap)
{
	SettingsWrapSection("MemoryCards");

	for (uint32_t slot = 0; slot < NUM_MEMORY_CARD_SLOTS; slot++)
	{
		std::string enable_key, filename_key;
		if (slot < 2)
		{
			enable_key = fmt::format("Slot{}_Enable", slot + 1);
			filename_key = fmt::format("Slot{}_Filename", slot + 1);
		}
		else
		{
			// Keys count ports and positions from 1: slot 2 (port 0, position 1) becomes
			// "Multitap1_Slot2_Enable" and slot 7 (port 1, position 3) "Multitap2_Slot4_Enable".
			enable_key = fmt::format("Multitap{}_Slot{}_Enable", s_mcd_port[slot] + 1, s_mcd_mtap_slot[slot] + 1);
			filename_key = fmt::format("Multitap{}_Slot{}_Filename", s_mcd_port[slot] + 1, s_mcd_mtap_slot[slot] + 1);
		}

		MemoryCardOptions& card = Mcd[slot];
		wrap.EntryBool(CURRENT_SETTINGS_SECTION, enable_key.c_str(), card.Enabled, card.Enabled);
		wrap.EntryString(CURRENT_SETTINGS_SECTION, filename_key.c_str(), card.Filename, card.Filename);
	}
}

// The full set: the core sections, then the USB and controller ports. CopyConfiguration and
// ClearCoreSettings use LoadSaveCore instead, so neither of them reaches the ports handled here.
void KorvuConfig::LoadSave(SettingsWrapper& wrap)
{
	Config::ScopedDefaultMXCSR mxcsr;

	LoadSaveCore(wrap);

	for (uint32_t port = 0; port < NUM_USB_PORTS; port++)
	{
		const std::string section = fmt::format("USB{}", port + 1);
		UsbPortOptions& options = USB[port];

		std::string type_name = UsbDeviceTypeIndexToName(options.DeviceType);
		wrap.EntryString(section.c_str(), "Type", type_name, type_name);
		// The store holds the type's name, not its number, so the numbering of devices may change
		// between runs. Only a load converts the name back.
		if (wrap.IsLoading())
			options.DeviceType = UsbDeviceTypeNameToIndex(type_name);

		if (options.DeviceType >= 0)
		{
			// The key carries the name of the device type just determined, so each type keeps a
			// subtype of its own and switching devices does not pick up another's. An absent key
			// means subtype 0. A negative type has no device and thus no subtype entry.
			const std::string subtype_key = fmt::format("{}_subtype", UsbDeviceTypeIndexToName(options.DeviceType));
			wrap.EntryUInt(section.c_str(), subtype_key.c_str(), options.DeviceSubtype, 0);
		}
	}

	for (uint32_t position = 0; position < PadOptions::NUM_CONTROLLER_PORTS; position++)
	{
		const std::string section = fmt::format("Pad{}", position + 1);

		std::string type_name = GetPadTypeName(Pad.Ports[position]);
		wrap.EntryString(section.c_str(), "Type", type_name, type_name);
		if (wrap.IsLoading())
		{
			const std::optional<uint8_t> type = ParsePadTypeName(type_name);
			if (!type.has_value())
				Console::ErrorFmt("Invalid controller type {} specified in config, disconnecting.", type_name);
			// An unknown name falls back to 0, "None". The old value of the port is not kept.
			Pad.Ports[position] = type.value_or(0);
		}
	}

	{
		SettingsWrapSection("Pad");
		SettingsWrapBitBoolEx(Pad.MultitapPort1, "MultitapPort1");
		SettingsWrapBitBoolEx(Pad.MultitapPort2, "MultitapPort2");
	}
}

// --- The core sections ----------------------------------------------------------------------------

void KorvuConfig::LoadSaveCore(SettingsWrapper& wrap)
{
	// Needed here as well as in LoadSave, since this method can also be called by itself.
	Config::ScopedDefaultMXCSR mxcsr;

	{
		SettingsWrapSection("DovOvad");

		SettingsWrapBitBool(CdvdVerboseReads);
		SettingsWrapBitBool(CdvdDumpBlocks);
		SettingsWrapBitBool(CdvdPrecache);
		SettingsWrapBitBool(EnablePatches);
		SettingsWrapBitBool(EnableCheats);
		SettingsWrapBitBool(EnablePINE);
		SettingsWrapBitBool(EnableWideScreenPatches);
		SettingsWrapBitBool(EnableNoInterlacingPatches);
		SettingsWrapBitBool(EnableFastBoot);
		SettingsWrapBitBool(EnableFastBootFastForward);
		SettingsWrapBitBool(EnableThreadPinning);
		SettingsWrapBitBool(EnableRecordingTools);
		SettingsWrapBitBool(EnableGameFixes);
		SettingsWrapBitBool(SaveStateOnShutdown);
		SettingsWrapBitBool(UseSavestateSelector);
		SettingsWrapBitBool(EnableDiscordPresence);
		SettingsWrapBitBool(InhibitScreensaver);
		SettingsWrapBitBool(HostFs);
		SettingsWrapBitBool(BackupSavestate);
		SettingsWrapBitBool(WarnAboutUnsafeSettings);
		SettingsWrapBitBool(ManuallySetRealTimeClock);
		SettingsWrapBitBool(UseSystemLocaleFormat);
	}

	Speedhacks.LoadSave(wrap);
	Cpu.LoadSave(wrap);
	Cpu.Recompiler.LoadSave(wrap);
	// GS has to be loaded before the end of this method, where ActiveAspectRatio is taken from
	// GS.AspectRatio.
	GS.LoadSave(wrap);
	SPU2.LoadSave(wrap);
	DEV9.LoadSave(wrap);
	Gamefixes.LoadSave(wrap);
	Profiler.LoadSave(wrap);

	{
		SettingsWrapSection("DovOvad");
		SettingsWrapBitfield(SavestateCompressionType);
		SettingsWrapBitfield(SavestateCompressionRatio);
	}

	DebuggerAnalysis.LoadSave(wrap);
	Trace.LoadSave(wrap);
	Achievements.LoadSave(wrap);

	{
		SettingsWrapSection("DovOvad");
		SettingsWrapEntry(GzipIsoIndexTemplate);
		SettingsWrapEntry(PINESlot);
		SettingsWrapEntry(RtcYear);
		SettingsWrapEntry(RtcMonth);
		SettingsWrapEntry(RtcDay);
		SettingsWrapEntry(RtcHour);
		SettingsWrapEntry(RtcMinute);
		SettingsWrapEntry(RtcSecond);
		SettingsWrapEntry(BlockDumpSaveDirectory);
	}

	{
		SettingsWrapSection("Filenames");
		SettingsWrapEntryEx(BiosFilename, "BIOS");
	}

	{
		SettingsWrapSection("Framerate");
		SettingsWrapEntryEx(EmulationSpeed.NominalScalar, "NominalScalar");
		SettingsWrapEntryEx(EmulationSpeed.TurboScalar, "TurboScalar");
		SettingsWrapEntryEx(EmulationSpeed.SlomoScalar, "SlomoScalar");
		// The checks run on a load only, so saving neither alters the speeds nor warns. A
		// TurboScalar of 1500 becomes 1000, a NaN becomes its default 2.0, and 0 passes unchanged.
		if (wrap.IsLoading())
		{
			// 0 is unlimited; the frame limiter divides by the others.
			using Config::Internal::CheckFloatSetting;
			EmulationSpeed.NominalScalar = CheckFloatSetting("NominalScalar", EmulationSpeed.NominalScalar, 0.0f, 1000.0f, 1.0f);
			EmulationSpeed.TurboScalar = CheckFloatSetting("TurboScalar", EmulationSpeed.TurboScalar, 0.0f, 1000.0f, 2.0f);
			EmulationSpeed.SlomoScalar = CheckFloatSetting("SlomoScalar", EmulationSpeed.SlomoScalar, 0.0f, 1000.0f, 0.5f);
		}
	}

	{
		// These two belong to EmulationSpeed in memory but are stored in the GS section, not under
		// "Framerate".
		SettingsWrapSection("DovOvad/GS");
		SettingsWrapBitBoolEx(EmulationSpeed.SyncToHostRefreshRate, "SyncToHostRefreshRate");
		SettingsWrapBitBoolEx(EmulationSpeed.UseVSyncForTiming, "UseVSyncForTiming");
	}

	LoadSaveMemoryCards(wrap);

	// Saving and clearing skip this step, so writing the settings of a running configuration does
	// not disturb the ratio in force.
	if (wrap.IsLoading())
	{
		// The aspect ratio in force follows the setting; patches may request their own ratio again.
		ActiveAspectRatio = GS.AspectRatio;
		// Under the automatic setting, 0.0f drops a custom ratio left from before. With any other
		// setting ActiveCustomAspectRatio keeps its value.
		if (ActiveAspectRatio == AspectRatioType::RAuto4_3_3_2)
			ActiveCustomAspectRatio = 0.0f;
	}
}

// --- Paths and whole-configuration operations -----------------------------------------------------

std::string KorvuConfig::GetBiosPath() const
{
	// With no BIOS chosen the result is an empty string, which callers can tell from a path;
	// joining an empty name would only point at the folder.
	if (BiosFilename.empty())
		return std::string();
	return Path::Combine(EmuFolders::Bios, BiosFilename);
}

std::string KorvuConfig::GetMemoryCardPath(uint32_t slot) const
{
	// Keeps an out-of-range slot from indexing past Mcd; the caller gets an empty string. The path
	// is only put together, with no check that the file exists.
	if (slot >= NUM_MEMORY_CARD_SLOTS)
		return std::string();
	return Path::Combine(EmuFolders::MemoryCards, Mcd[slot].Filename);
}

// Carries over state that belongs to the run from the configuration being replaced. Call it after
// loading the new one: LoadSaveCore sets BlockDumpSaveDirectory and ActiveAspectRatio itself and
// would overwrite what was taken. The old configuration loses its three strings but keeps the
// other fields.
void KorvuConfig::TakeRuntimeFields(KorvuConfig& old_config)
{
	// When an object is handed to itself, the move and clear below would wipe its own strings. The
	// plain assignments after this block are harmless in that case.
	if (&old_config != this)
	{
		BlockDumpSaveDirectory = std::move(old_config.BlockDumpSaveDirectory);
		IrxPath = std::move(old_config.IrxPath);
		LaunchArguments = std::move(old_config.LaunchArguments);
		// A moved-from string is valid but its content is unspecified, so the clear makes sure
		// that the old configuration holds empty ones.
		old_config.BlockDumpSaveDirectory.clear();
		old_config.IrxPath.clear();
		old_config.LaunchArguments.clear();
	}

	ActiveAspectRatio = old_config.ActiveAspectRatio;
	ActiveCustomAspectRatio = old_config.ActiveCustomAspectRatio;
	ForcePortable = old_config.ForcePortable;

	for (uint32_t slot = 0; slot < NUM_MEMORY_CARD_SLOTS; slot++)
		Mcd[slot].Type = old_config.Mcd[slot].Type;
}

// Copies by way of a temporary configuration instead of key by key. The destination therefore
// receives checked and clamped values, and defaults for keys the source lacks. EmuConfig is not
// involved, and dest_si must not be null.
void KorvuConfig::CopyConfiguration(SettingsInterface* dest_si, SettingsInterface& src_si)
{
	Config::ScopedDefaultMXCSR mxcsr;

	KorvuConfig config;
	{
		SettingsLoadWrapper wrapper(src_si);
		config.LoadSaveCore(wrapper);
	}
	{
		SettingsSaveWrapper wrapper(*dest_si);
		config.LoadSaveCore(wrapper);
	}
}

// Walks the same entries as a load or save, with a wrapper that clears them, so a setting added to
// LoadSaveCore is covered without a change here. The local configuration only gives the walk an
// object to work on. USB and controller port sections are left alone.
void KorvuConfig::ClearCoreSettings(SettingsInterface* si)
{
	Config::ScopedDefaultMXCSR mxcsr;

	KorvuConfig config;
	SettingsClearWrapper wrapper(*si);
	config.LoadSaveCore(wrapper);
}

// Removes the two keys instead of storing false, so the store no longer holds a choice for them.
// The names are spelled out here and must stay in step with the entries in LoadSaveCore.
void KorvuConfig::ClearPatchToggles(SettingsInterface* si)
{
	si->DeleteValue("DovOvad", "EnableWideScreenPatches");
	si->DeleteValue("DovOvad", "EnableNoInterlacingPatches");
}

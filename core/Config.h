// The emulator's whole configuration as one plain value, and its process-wide instance EmuConfig.
//
// Every option group describes its settings keys once, in a LoadSave function that takes a
// SettingsWrapper visitor: the same code loads the group from a settings store, saves it into one
// or deletes its keys. Each key is named after its member, and each key's default is the member's
// current value, so the defaults below (the member initialisers) are the only defaults there are.
// Enumerations are stored by their exact, case-sensitive names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/GSOptions.h"

class SettingsInterface;
class SettingsWrapper;

// --- Enumerations -------------------------------------------------------------------------------

// Host audio back end.
enum class AudioBackend : uint8_t
{
	Null,
	Cubeb,
	SDL,
	Count
};

// Surround expansion of the stereo output.
enum class AudioExpansionMode : uint8_t
{
	Disabled,
	StereoLFE,
	Quadraphonic,
	QuadraphonicLFE,
	Surround51,
	Surround71,
	Count
};

// Host network adapter of the emulated network interface.
enum class NetApi : int32_t
{
	Unset = 0,
	PCAP_Bridged = 1,
	PCAP_Switched = 2,
	TAP = 3,
	Sockets = 4,
};

enum class DnsMode : int32_t
{
	Manual = 0,
	Auto = 1,
	Internal = 2,
};

enum class DebugAnalysisCondition : int32_t
{
	ALWAYS = 0,
	IF_DEBUGGER_IS_OPEN = 1,
	NEVER = 2,
};

enum class DebugFunctionScanMode : int32_t
{
	SCAN_ELF = 0,
	SCAN_MEMORY = 1,
	SKIP = 2,
};

// Kind of card found in a memory-card slot (set by the memory-card code, not a setting).
enum class MemoryCardType : int32_t
{
	Empty = 0,
	File = 1,
	Folder = 2,
};

// Game fixes; the value is the fix's bit number.
enum GamefixId : uint32_t
{
	Fix_FpuMultiply = 0,
	Fix_GoemonTlbMiss,
	Fix_SoftwareRendererFMV,
	Fix_SkipMpeg,
	Fix_OPHFlag,
	Fix_EETiming,
	Fix_InstantDMA,
	Fix_DMABusy,
	Fix_GIFFIFO,
	Fix_VIFFIFO,
	Fix_VIF1Stall,
	Fix_VuAddSub,
	Fix_Ibit,
	Fix_VUSync,
	Fix_VUOverflow,
	Fix_XGKick,
	Fix_BlitInternalFPS,
	Fix_FullVU0Sync,

	GamefixId_COUNT
};

// Speed hacks a game database entry can set.
enum class SpeedHack : int32_t
{
	MVUFlag,
	InstantVU1,
	MTVU,
	EECycleRate,
	MaxCount
};

// Rounding mode field (bits 13-14) of a floating-point control word.
enum class FPRoundMode : uint8_t
{
	Nearest = 0,
	NegativeInfinity = 1,
	PositiveInfinity = 2,
	ChopZero = 3,
	MaxCount
};

// A 32-bit control word laid out like the host SSE control/status register: bit 6 denormals are
// zero, bits 7-12 exception masks, bits 13-14 rounding mode, bit 15 flush to zero.
struct FpuControlWord
{
	static constexpr uint32_t DenormalsAreZeroBit = 1u << 6;
	static constexpr uint32_t RoundingShift = 13;
	static constexpr uint32_t RoundingMask = 3u << RoundingShift;
	static constexpr uint32_t FlushToZeroBit = 1u << 15;

	uint32_t bitmask = 0;

	bool GetDenormalsAreZero() const { return (bitmask & DenormalsAreZeroBit) != 0; }
	bool GetFlushToZero() const { return (bitmask & FlushToZeroBit) != 0; }
	FPRoundMode GetRoundMode() const { return static_cast<FPRoundMode>((bitmask & RoundingMask) >> RoundingShift); }

	void SetDenormalsAreZero(bool set) { bitmask = set ? (bitmask | DenormalsAreZeroBit) : (bitmask & ~DenormalsAreZeroBit); }
	void SetFlushToZero(bool set) { bitmask = set ? (bitmask | FlushToZeroBit) : (bitmask & ~FlushToZeroBit); }
	void SetRoundMode(FPRoundMode mode)
	{
		bitmask = (bitmask & ~RoundingMask) | ((static_cast<uint32_t>(mode) << RoundingShift) & RoundingMask);
	}

	bool operator==(const FpuControlWord&) const = default;
};

// Output stream parameters of the sound unit (section "SPU2/Output").
struct AudioStreamParameters
{
	AudioExpansionMode ExpansionMode = AudioExpansionMode::Disabled;
	bool OutputLatencyMinimal = false;
	uint16_t BufferMS = 50;
	uint16_t OutputLatencyMS = 20;
	uint16_t StretchSequenceLengthMS = 30;
	uint16_t StretchSeekWindowMS = 20;
	uint16_t StretchOverlapMS = 10;
	bool StretchUseQuickSeek = false;
	bool StretchUseAAFilter = false;
	float ExpandCircularWrap = 90.0f;
	float ExpandShift = 0.0f;
	float ExpandDepth = 1.0f;
	float ExpandFocus = 0.0f;
	float ExpandCenterImage = 1.0f;
	float ExpandFrontSeparation = 1.0f;
	float ExpandRearSeparation = 1.0f;
	uint16_t ExpandBlockSize = 2048;
	uint8_t ExpandLowCutoff = 40;
	uint8_t ExpandHighCutoff = 90;

	void LoadSave(SettingsWrapper& wrap, const char* section);

	bool Equals(const AudioStreamParameters& right) const { return *this == right; }
	bool operator==(const AudioStreamParameters&) const = default;
};

// --- The configuration --------------------------------------------------------------------------

struct KorvuConfig
{
	struct RecompilerOptions
	{
		bool EnableEE : 1 = true;
		bool EnableIOP : 1 = true;
		bool EnableVU0 : 1 = true;
		bool EnableVU1 : 1 = true;

		bool vu0Overflow : 1 = true;
		bool vu0ExtraOverflow : 1 = false;
		bool vu0SignOverflow : 1 = false;
		bool vu0Underflow : 1 = false;

		bool vu1Overflow : 1 = true;
		bool vu1ExtraOverflow : 1 = false;
		bool vu1SignOverflow : 1 = false;
		bool vu1Underflow : 1 = false;

		bool fpuOverflow : 1 = true;
		bool fpuExtraOverflow : 1 = false;
		bool fpuFullMode : 1 = false;

		bool EnableEECache : 1 = false;
		bool EnableFastmem : 1 = true;
		bool PauseOnTLBMiss : 1 = false;

		// 3 full, 2 extra + preserve sign, 1 overflow, 0 none.
		uint32_t GetEEClampMode() const;
		uint32_t GetVUClampMode() const;

		void LoadSave(SettingsWrapper& wrap);

		bool operator==(const RecompilerOptions&) const = default;
	};

	struct CpuOptions
	{
		bool ExtraMemory : 1 = false;

		RecompilerOptions Recompiler;

		FpuControlWord FPUFPCR{0xFFC0};
		FpuControlWord FPUDivFPCR{0x9FC0};
		FpuControlWord VU0FPCR{0xFFC0};
		FpuControlWord VU1FPCR{0xFFC0};

		// The four control words and ExtraMemory (section "DovOvad/CPU").
		void LoadSave(SettingsWrapper& wrap);

		// Recompiler switches and control words; ExtraMemory is not compared.
		bool Equals(const CpuOptions& right) const;
		// True when the choice of interpreter or recompiler changed for any processor.
		bool CpusChanged(const CpuOptions& right) const;
	};

	// Section "DovOvad/GS" (core/GSOptions.h).
	using GSOptions = ::GSOptions;

	struct SpeedhackOptions
	{
		static constexpr int8_t MIN_EE_CYCLE_RATE = -3;
		static constexpr int8_t MAX_EE_CYCLE_RATE = 3;
		static constexpr uint8_t MAX_EE_CYCLE_SKIP = 3;

		bool fastCDVD : 1 = false;
		bool IntcStat : 1 = true;
		bool WaitLoop : 1 = true;
		bool vuFlagHack : 1 = true;
		bool vuThread : 1 = false;
		bool vu1Instant : 1 = true;

		int8_t EECycleRate = 0;
		uint8_t EECycleSkip = 0;

		void LoadSave(SettingsWrapper& wrap);

		// The flags become value != 0; the EE cycle rate is clamped to its range.
		void Set(SpeedHack id, int32_t value);

		bool Equals(const SpeedhackOptions& right) const { return *this == right; }
		bool operator==(const SpeedhackOptions&) const = default;
	};

	struct GamefixOptions
	{
		bool FpuMulHack : 1 = false;
		bool GoemonTlbHack : 1 = false;
		bool SoftwareRendererFMVHack : 1 = false;
		bool SkipMPEGHack : 1 = false;
		bool OPHFlagHack : 1 = false;
		bool EETimingHack : 1 = false;
		bool InstantDMAHack : 1 = false;
		bool DMABusyHack : 1 = false;
		bool GIFFIFOHack : 1 = false;
		bool VIFFIFOHack : 1 = false;
		bool VIF1StallHack : 1 = false;
		bool VuAddSubHack : 1 = false;
		bool IbitHack : 1 = false;
		bool VUSyncHack : 1 = false;
		bool VUOverflowHack : 1 = false;
		bool XgKickHack : 1 = false;
		bool BlitInternalFPSHack : 1 = false;
		bool FullVU0SyncHack : 1 = false;

		void LoadSave(SettingsWrapper& wrap);

		// Sets one fix; ids past the last fix are ignored.
		void Set(GamefixId id, bool enabled = true);
		bool Get(GamefixId id) const;
		// Short name of a fix ("FpuMul", ...); empty for an unknown id.
		static const char* GetGameFixName(GamefixId id);

		bool Equals(const GamefixOptions& right) const { return *this == right; }
		bool operator==(const GamefixOptions&) const = default;
	};

	struct ProfilerOptions
	{
		bool Enabled : 1 = false;
		bool RecBlocks_EE : 1 = true;
		bool RecBlocks_IOP : 1 = true;
		bool RecBlocks_VU0 : 1 = true;
		bool RecBlocks_VU1 : 1 = true;

		void LoadSave(SettingsWrapper& wrap);

		bool Equals(const ProfilerOptions& right) const { return *this == right; }
		bool operator==(const ProfilerOptions&) const = default;
	};

	struct DebugSymbolSource
	{
		std::string Name;
		bool ClearDuringAnalysis = false;

		bool operator==(const DebugSymbolSource&) const = default;
	};

	struct DebugExtraSymbolFile
	{
		std::string Path;
		std::string BaseAddress;
		std::string Condition;

		bool operator==(const DebugExtraSymbolFile&) const = default;
	};

	struct DebugAnalysisOptions
	{
		static const char* const RunConditionNames[];
		static const char* const FunctionScanModeNames[];

		DebugAnalysisCondition RunCondition = DebugAnalysisCondition::IF_DEBUGGER_IS_OPEN;
		bool GenerateSymbolsForIRXExports = true;

		bool AutomaticallySelectSymbolsToClear = true;
		std::vector<DebugSymbolSource> SymbolSources;

		bool ImportSymbolsFromELF = true;
		// Not a setting: the text symbol file beside the disc image is always read when it exists.
		bool ImportSymFileFromDefaultLocation = true;
		bool DemangleSymbols = true;
		bool DemangleParameters = true;
		std::vector<DebugExtraSymbolFile> ExtraSymbolFiles;

		DebugFunctionScanMode FunctionScanMode = DebugFunctionScanMode::SCAN_ELF;
		bool CustomFunctionScanRange = false;
		std::string FunctionScanStartAddress;
		std::string FunctionScanEndAddress;

		bool GenerateFunctionHashes = true;

		void LoadSave(SettingsWrapper& wrap);

		bool operator==(const DebugAnalysisOptions&) const = default;
	};

	struct EmulationSpeedOptions
	{
		bool SyncToHostRefreshRate : 1 = false;
		bool UseVSyncForTiming : 1 = false;

		float NominalScalar = 1.0f;
		float TurboScalar = 2.0f;
		float SlomoScalar = 0.5f;

		bool Equals(const EmulationSpeedOptions& right) const { return *this == right; }
		bool operator==(const EmulationSpeedOptions&) const = default;
	};

	struct SPU2Options
	{
		enum class SPU2SyncMode : uint8_t
		{
			Disabled,
			TimeStretch,
			Count
		};

		static const char* const SyncModeNames[];

		bool Global_Enable : 1 = false;
		bool Show_Messages : 1 = false;
		bool Show_Messages_Key_On_Off : 1 = false;
		bool Show_Messages_Voice_Off : 1 = false;
		bool Show_Messages_DMA_Transfer : 1 = false;
		bool Show_Messages_AutoDMA : 1 = false;
		bool Show_Messages_CacheStats : 1 = false;
		bool Log_Register_Access : 1 = false;
		bool Log_DMA_Transfers : 1 = false;
		bool Log_WAVE_Output : 1 = false;
		bool Dump_Info : 1 = false;
		bool Dump_Memory : 1 = false;
		bool Dump_Regs : 1 = false;

		uint32_t StandardVolume = 100;
		uint32_t FastForwardVolume = 100;
		bool OutputMuted = false;

		AudioBackend Backend = AudioBackend::Cubeb;
		SPU2SyncMode SyncMode = SPU2SyncMode::TimeStretch;
		AudioStreamParameters StreamParameters;

		std::string DriverName;
		std::string DeviceName;

		// "SPU2/Debug" then "SPU2/Output" with the stream parameters.
		void LoadSave(SettingsWrapper& wrap);

		// Stored name ("Disabled", "TimeStretch"); empty for other values.
		static const char* GetSyncModeName(SPU2SyncMode mode);
		static const char* GetSyncModeDisplayName(SPU2SyncMode mode);
		// The mode whose stored name equals the text exactly.
		static std::optional<SPU2SyncMode> ParseSyncMode(std::string_view name);

		bool operator==(const SPU2Options&) const = default;
	};

	struct DEV9Options
	{
		static const char* const NetApiNames[];
		static const char* const DnsModeNames[];

		struct HostEntry
		{
			std::string Url;
			std::string Desc;
			std::array<uint8_t, 4> Address{};
			bool Enabled = false;

			bool operator==(const HostEntry&) const = default;
		};

		bool EthEnable = false;
		NetApi EthApi = NetApi::Unset;
		std::string EthDevice;
		bool EthLogDHCP = false;
		bool EthLogDNS = false;
		// Whether the console may reach the host's loopback and 0.0.0.0/8 through host sockets.
		bool EthAllowLoopback = false;

		bool InterceptDHCP = false;
		std::array<uint8_t, 4> PS2IP{};
		std::array<uint8_t, 4> Mask{};
		std::array<uint8_t, 4> Gateway{};
		std::array<uint8_t, 4> DNS1{};
		std::array<uint8_t, 4> DNS2{};
		bool AutoMask = true;
		bool AutoGateway = true;
		DnsMode ModeDNS1 = DnsMode::Auto;
		DnsMode ModeDNS2 = DnsMode::Auto;

		std::vector<HostEntry> EthHosts;

		bool HddEnable = false;
		std::string HddFile = "DEV9hdd.raw";

		// "DEV9/Eth", the host entries and "DEV9/Hdd".
		void LoadSave(SettingsWrapper& wrap);

		// Every member except Mask.
		bool Equals(const DEV9Options& right) const;
	};

	struct UsbPortOptions
	{
		// Index in the device registry; -1 is no device.
		int32_t DeviceType = -1;
		uint32_t DeviceSubtype = 0;

		bool Equals(const UsbPortOptions& right) const { return *this == right; }
		bool operator==(const UsbPortOptions&) const = default;
	};

	struct PadOptions
	{
		static constexpr uint32_t NUM_CONTROLLER_PORTS = 8;

		// Controller type of each position: 0 not connected, 1 DualShock 2, ...
		std::array<uint8_t, NUM_CONTROLLER_PORTS> Ports = {1, 0, 0, 0, 0, 0, 0, 0};
		bool MultitapPort1 : 1 = false;
		bool MultitapPort2 = false;

		bool operator==(const PadOptions&) const = default;
	};

	struct TraceFiltersEE
	{
		bool bios : 1 = false;
		bool memory : 1 = false;
		bool giftag : 1 = false;
		bool vifcode : 1 = false;
		bool mskpath3 : 1 = false;
		bool r5900 : 1 = false;
		bool cop0 : 1 = false;
		bool cop1 : 1 = false;
		bool cop2 : 1 = false;
		bool cache : 1 = false;
		bool knownhw : 1 = false;
		bool unknownhw : 1 = false;
		bool dmahw : 1 = false;
		bool ipu : 1 = false;
		bool dmac : 1 = false;
		bool counters : 1 = false;
		bool spr : 1 = false;
		bool vif : 1 = false;
		bool gif : 1 = false;

		bool operator==(const TraceFiltersEE&) const = default;
	};

	struct TraceFiltersIOP
	{
		bool bios : 1 = false;
		bool memcards : 1 = false;
		bool pad : 1 = false;
		bool r3000a : 1 = false;
		bool cop2 : 1 = false;
		bool memory : 1 = false;
		bool knownhw : 1 = false;
		bool unknownhw : 1 = false;
		bool dmahw : 1 = false;
		bool dmac : 1 = false;
		bool counters : 1 = false;
		bool cdvd : 1 = false;
		bool mdec : 1 = false;

		bool operator==(const TraceFiltersIOP&) const = default;
	};

	struct TraceFiltersMISC
	{
		bool sif : 1 = false;

		bool operator==(const TraceFiltersMISC&) const = default;
	};

	struct TraceLogOptions
	{
		bool Enabled = false;
		TraceFiltersEE EE;
		TraceFiltersIOP IOP;
		TraceFiltersMISC MISC;

		void LoadSave(SettingsWrapper& wrap);

		bool operator==(const TraceLogOptions&) const = default;
	};

	struct AchievementsOptions
	{
		static constexpr uint32_t MINIMUM_NOTIFICATION_DURATION = 3;
		static constexpr uint32_t MAXIMUM_NOTIFICATION_DURATION = 30;

		bool Enabled : 1 = false;
		bool ChallengeMode : 1 = false;
		bool EncoreMode : 1 = false;
		bool SpectatorMode : 1 = false;
		bool UnofficialTestMode : 1 = false;
		bool Notifications : 1 = true;
		bool LeaderboardNotifications : 1 = true;
		bool SoundEffects : 1 = true;
		bool InfoSound : 1 = true;
		bool UnlockSound : 1 = true;
		bool LBSubmitSound : 1 = true;
		bool Overlays : 1 = true;
		bool LBOverlays : 1 = true;

		uint32_t NotificationsDuration = 5;
		uint32_t LeaderboardsDuration = 10;
		// On-screen positions without "None": 0 top left .. 8 bottom right.
		uint8_t OverlayPosition = 8;
		uint8_t NotificationPosition = 1;

		std::string InfoSoundName;
		std::string UnlockSoundName;
		std::string LBSubmitSoundName;

		void LoadSave(SettingsWrapper& wrap);

		// Flags, durations and positions; the sound file names do not matter.
		bool ChangesNeedUpdate(const AchievementsOptions& right) const;

		bool operator==(const AchievementsOptions&) const = default;
	};

	struct MemoryCardOptions
	{
		std::string Filename;
		bool Enabled = false;
		// Run-time: what the memory-card code found in the slot.
		MemoryCardType Type = MemoryCardType::File;

		bool operator==(const MemoryCardOptions&) const = default;
	};

	static constexpr uint32_t NUM_USB_PORTS = 2;
	static constexpr uint32_t NUM_MEMORY_CARD_SLOTS = 8;

	// Core switches (section "DovOvad").
	bool CdvdVerboseReads : 1 = false;
	bool CdvdDumpBlocks : 1 = false;
	bool CdvdPrecache : 1 = false;
	bool EnablePatches : 1 = true;
	bool EnableCheats : 1 = false;
	bool EnablePINE : 1 = false;
	bool EnableWideScreenPatches : 1 = false;
	bool EnableNoInterlacingPatches : 1 = false;

	bool EnableFastBoot : 1 = true;
	bool EnableFastBootFastForward : 1 = false;
	bool EnableThreadPinning : 1 = false;
	bool EnableRecordingTools : 1 = true;
	bool EnableGameFixes : 1 = true;
	bool SaveStateOnShutdown : 1 = false;
	bool EnableDiscordPresence : 1 = false;
	bool UseSavestateSelector : 1 = true;

	bool InhibitScreensaver : 1 = true;
	bool BackupSavestate : 1 = true;
	bool ManuallySetRealTimeClock : 1 = false;
	bool UseSystemLocaleFormat : 1 = false;
	bool HostFs : 1 = false;
	bool WarnAboutUnsafeSettings : 1 = true;

	CpuOptions Cpu;
	GSOptions GS;
	SpeedhackOptions Speedhacks;
	GamefixOptions Gamefixes;
	ProfilerOptions Profiler;
	DebugAnalysisOptions DebuggerAnalysis;
	EmulationSpeedOptions EmulationSpeed;

	// 0 uncompressed, 1 deflate, 2 Zstandard.
	uint8_t SavestateCompressionType = 2;
	// 0 low, 1 medium, 2 high, 3 very high.
	uint8_t SavestateCompressionRatio = 1;

	SPU2Options SPU2;
	DEV9Options DEV9;
	std::array<UsbPortOptions, NUM_USB_PORTS> USB;
	PadOptions Pad;
	TraceLogOptions Trace;

	std::string BiosFilename;

	AchievementsOptions Achievements;

	// Slots 0 and 1 are the cards of ports 1 and 2; 2-4 and 5-7 the multitap slots 2-4 of ports 1 and 2.
	std::array<MemoryCardOptions, NUM_MEMORY_CARD_SLOTS> Mcd = {{
		{"Mcd001.ps2", true},
		{"Mcd002.ps2", true},
		{"Mcd-Multitap1-Slot02.ps2", false},
		{"Mcd-Multitap1-Slot03.ps2", false},
		{"Mcd-Multitap1-Slot04.ps2", false},
		{"Mcd-Multitap2-Slot02.ps2", false},
		{"Mcd-Multitap2-Slot03.ps2", false},
		{"Mcd-Multitap2-Slot04.ps2", false},
	}};

	std::string GzipIsoIndexTemplate = "$(f).pindex.tmp";

	int32_t PINESlot = 28011;

	// Clock value used while ManuallySetRealTimeClock is set.
	int32_t RtcYear = 0;
	int32_t RtcMonth = 1;
	int32_t RtcDay = 1;
	int32_t RtcHour = 0;
	int32_t RtcMinute = 0;
	int32_t RtcSecond = 0;

	std::string BlockDumpSaveDirectory;

	// Run-time members, not read from settings.
	std::string IrxPath;
	std::string LaunchArguments;
	std::string DataRootParent;
	AspectRatioType ActiveAspectRatio = AspectRatioType::RAuto4_3_3_2;
	float ActiveCustomAspectRatio = 0.0f;
	bool ForcePortable = false;

	// Every section: the core sections, then the USB ports and the controller ports.
	void LoadSave(SettingsWrapper& wrap);
	// Every section except the USB and controller-port sections, then the post-load fix-up.
	void LoadSaveCore(SettingsWrapper& wrap);
	void LoadSaveMemoryCards(SettingsWrapper& wrap);

	// Empty when no BIOS is set; otherwise the BIOS folder joined with the file name.
	std::string GetBiosPath() const;
	// The memory-card folder joined with the slot's file name.
	std::string GetMemoryCardPath(uint32_t slot) const;

	// Takes the members that are not read from settings over from the configuration being replaced.
	void TakeRuntimeFields(KorvuConfig& old_config);

	// Writes every core key into dest: the source's value, or the default where the source lacks it.
	static void CopyConfiguration(SettingsInterface* dest_si, SettingsInterface& src_si);
	// Deletes every core key from the store.
	static void ClearCoreSettings(SettingsInterface* si);
	// Deletes the widescreen and no-interlacing patch switches.
	static void ClearPatchToggles(SettingsInterface* si);
};

extern KorvuConfig EmuConfig;

namespace Config
{
	// Names of the audio back ends and expansion modes, ending with a null entry.
	extern const char* const AudioBackendNames[];
	extern const char* const AudioExpansionModeNames[];

	// Stored name of a back end or mode; empty for a value outside the list.
	const char* GetAudioBackendName(AudioBackend backend);
	std::optional<AudioBackend> ParseAudioBackendName(std::string_view name);
	const char* GetAudioExpansionModeName(AudioExpansionMode mode);
	std::optional<AudioExpansionMode> ParseAudioExpansionMode(std::string_view name);

	// Negative: no value; 0: false; positive: true.
	std::optional<bool> TriStateToOptionalBool(int value);

	// Sets the host SSE control/status register to its default (0x1F80: all exceptions masked,
	// round to nearest, no flush or denormal flags) for the lifetime of the object, so that reading
	// settings does not depend on the emulated FPU's rounding mode; restores the previous value.
	class ScopedDefaultMXCSR
	{
	public:
		static constexpr uint32_t DEFAULT_MXCSR = 0x1F80;

		ScopedDefaultMXCSR();
		~ScopedDefaultMXCSR();

		ScopedDefaultMXCSR(const ScopedDefaultMXCSR&) = delete;
		ScopedDefaultMXCSR& operator=(const ScopedDefaultMXCSR&) = delete;

	private:
		uint32_t m_saved;
	};

	namespace Internal
	{
		// Upper bound of the entries a list section ("Count" plus one section per entry) may
		// declare; larger counts are cut with a warning instead of allocating without limit.
		inline constexpr int32_t MAX_LIST_ENTRIES = 1024;

		// The number of entries to read for a loaded "Count": negative counts read nothing.
		int32_t LimitListCount(const char* section, int32_t count);

		// Logs a warning about a setting, unless it is the warning last given for that key since the
		// key last held a good value (SettingIsGood): a settings file loaded again with the same
		// value says it once. The checks below warn through it.
		void WarnSetting(const char* key, const std::string& message);
		// The key's loaded value was taken as it stands: a later warning about it is said again.
		void SettingIsGood(const char* key);

		// A loaded float setting brought into [min, max]: a value that is not a finite number takes
		// the default, one outside the range the nearest bound, each with a warning naming the key.
		float CheckFloatSetting(const char* key, float value, float min, float max, float default_value);

		// The kinds of value a hand-written setting is checked for.
		enum class SettingKind
		{
			Whole, // a whole number
			Decimal, // a number, with or without a fraction
			Flag, // true or false (or another word the settings read as one)
		};

		// The text the section's key holds, with surrounding white space removed, when it is a
		// value of its kind; nullopt when the key is absent. A text that is no such value (a number
		// with text after it, an empty value, a number too large for 64 bits) gives an empty string,
		// after a warning naming the key, the text and `used`, what is taken instead.
		std::optional<std::string> CheckSettingText(
			SettingsWrapper& wrap, const char* section, const char* key, SettingKind kind, std::string_view used);

		// A loaded whole-number setting brought into [min, max], with the warning CheckFloatSetting gives.
		int32_t CheckIntSetting(const char* key, int64_t value, int32_t min, int32_t max);
	} // namespace Internal
} // namespace Config

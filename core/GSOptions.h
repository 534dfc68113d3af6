// The GS options: the settings of section "DovOvad/GS" as one plain value, with the renderer and
// aspect-ratio vocabulary they use. The configuration (core/Config.h) holds them as
// KorvuConfig::GSOptions; the GS thread keeps its own copy, and the device layer and the back ends
// see only this header. Loading, saving and the helpers are defined with the configuration
// (core/ConfigGS.cpp), which also reads into them, once per load, the few values that come from the
// process environment rather than from a settings store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class SettingsWrapper;

// Renderer selector. Metal has a name only.
enum class GSRendererType : int8_t
{
	Auto = -1,
	DX11 = 3,
	Null = 11,
	OGL = 12,
	SW = 13,
	VK = 14,
	DX12 = 15,
	Metal = 17,
};

enum class AspectRatioType : uint8_t
{
	Stretch,
	RAuto4_3_3_2,
	R4_3,
	R16_9,
	R10_7,
	MaxCount
};

enum class FMVAspectRatioSwitchType : uint8_t
{
	Off,
	RAuto4_3_3_2,
	R4_3,
	R16_9,
	R10_7,
	MaxCount
};

struct GSOptions
{
	static const char* const AspectRatioNames[];
	static const char* const FMVAspectRatioSwitchNames[];

	bool VsyncEnable : 1 = false;
	bool DisableMailboxPresentation : 1 = false;
	bool ExtendedUpscalingMultipliers : 1 = false;
	bool pcrtc_antiblur : 1 = true;
	bool disable_interlace_offset : 1 = false;
	bool pcrtc_offsets : 1 = false;
	bool pcrtc_overscan : 1 = false;

	bool IntegerScaling : 1 = false;
	bool UseDebugDevice : 1 = false;
	bool UseDebugBlend : 1 = false;
	bool UseBlitSwapChain : 1 = false;
	bool DisableShaderCache : 1 = false;
	bool DisableFramebufferFetch : 1 = false;
	bool DisableVertexShaderExpand : 1 = false;
	bool SkipDuplicateFrames : 1 = true;

	bool OsdShowSpeed : 1 = false;
	bool OsdShowFPS : 1 = false;
	bool OsdShowVPS : 1 = false;
	bool OsdShowResolution : 1 = false;
	bool OsdShowGSStats : 1 = false;
	bool OsdShowCPU : 1 = false;
	bool OsdShowGPU : 1 = false;
	bool OsdShowGPUDebug : 1 = false;

	bool OsdShowGPUStats : 1 = false;
	bool OsdShowIndicators : 1 = true;
	bool OsdShowFrameTimes : 1 = false;
	bool OsdShowHardwareInfo : 1 = false;
	bool OsdShowVersion : 1 = false;
	bool OsdShowSettings : 1 = false;
	bool OsdshowPatches : 1 = false;
	bool OsdShowInputs : 1 = false;

	bool OsdShowVideoCapture : 1 = true;
	bool OsdShowInputRec : 1 = true;
	bool OsdShowTextureReplacements : 1 = false;
	bool OsdBoldText : 1 = false;
	bool HWSpinGPUForReadbacks : 1 = false;
	bool HWSpinCPUForReadbacks : 1 = false;
	bool paltex : 1 = false;
	bool autoflush_sw : 1 = true;

	bool preload_frame_with_gs_data : 1 = false;
	bool mipmap : 1 = true;
	bool hw_mipmap : 1 = true;
	bool HWAccurateAlphaTest : 1 = false;
	bool HWAA1 : 1 = false;
	bool HWROV : 1 = false;
	bool HWROVLogging : 1 = false;
	bool HWROVBarriersVK : 1 = false;

	bool UserHacks : 1 = false;
	bool UserHacks_align_sprite_X : 1 = false;
	bool UserHacks_CPU_FB_Conversion : 1 = false;
	bool UserHacks_ReadTCOnClose : 1 = false;
	bool UserHacks_DisableDepthSupport : 1 = false;
	bool UserHacks_DisablePartialInvalidation : 1 = false;
	bool UserHacks_Disable_Safe_Features : 1 = false;
	bool UserHacks_DisableRenderFixes : 1 = false;

	bool UserHacks_merge_pp_sprite : 1 = false;
	bool UserHacks_ForceEvenSpritePosition : 1 = false;
	bool UserHacks_NativePaletteDraw : 1 = false;
	bool UserHacks_EstimateTextureRegion : 1 = false;
	bool UserHacks_DrawBuffering : 1 = false;
	bool fxaa : 1 = false;
	bool ShadeBoost : 1 = false;
	bool DumpGSData : 1 = false;

	bool SaveRT : 1 = false;
	bool SaveFrame : 1 = false;
	bool SaveTexture : 1 = false;
	bool SaveDepth : 1 = false;
	bool SaveAlpha : 1 = false;
	bool SaveInfo : 1 = false;
	bool SaveTransferImages : 1 = false;
	bool SaveDrawStats : 1 = false;

	bool SaveFrameStats : 1 = false;
	bool SaveHWConfig : 1 = false;
	bool DumpReplaceableTextures : 1 = false;
	bool DumpReplaceableMipmaps : 1 = false;
	bool DumpTexturesWithFMVActive : 1 = false;
	bool DumpDirectTextures : 1 = true;
	bool DumpPaletteTextures : 1 = true;
	bool LoadTextureReplacements : 1 = false;

	bool LoadTextureReplacementsAsync : 1 = true;
	bool PrecacheTextureReplacements : 1 = false;
	bool EnableVideoCapture : 1 = true;
	bool EnableVideoCaptureParameters : 1 = false;
	bool VideoCaptureAutoResolution : 1 = false;
	bool EnableAudioCapture : 1 = true;
	bool EnableAudioCaptureParameters : 1 = false;
	bool OrganizeScreenshotsByGame : 1 = false;
	bool OrganizeVideoCaptureByGame : 1 = false;

	int32_t VsyncQueueSize = 2;

	static constexpr float DEFAULT_FRAMERATE_NTSC = 59.94f;
	static constexpr float DEFAULT_FRAMERATE_PAL = 50.00f;
	float FramerateNTSC = DEFAULT_FRAMERATE_NTSC;
	float FrameratePAL = DEFAULT_FRAMERATE_PAL;

	AspectRatioType AspectRatio = AspectRatioType::RAuto4_3_3_2;
	FMVAspectRatioSwitchType FMVAspectRatioSwitch = FMVAspectRatioSwitchType::Off;
	uint8_t deinterlace_mode = 0;
	uint8_t linear_present_mode = 1;

	float StretchY = 100.0f;
	// Crops are brought into 0 to this many pixels when they are read.
	static constexpr int32_t MAX_CROP = 2048;
	int32_t CropLeft = 0;
	int32_t CropTop = 0;
	int32_t CropRight = 0;
	int32_t CropBottom = 0;

	float OsdScale = 100.0f;
	float OsdMargin = 10.0f;
	std::string OsdFontPath;
	uint8_t OsdMessagesPos = 1;
	uint8_t OsdPerformancePos = 3;

	GSRendererType Renderer = GSRendererType::Auto;
	float upscale_multiplier = 1.0f;
	// The multipliers accepted: half the native resolution up to the largest multiplier offered (with
	// the extended multipliers). Below the smallest the frames shrink to nothing.
	static constexpr float MIN_UPSCALE_MULTIPLIER = 0.5f;
	static constexpr float MAX_UPSCALE_MULTIPLIER = 25.0f;

	uint8_t accurate_blending_unit = 1;
	uint8_t filter = 2;
	uint8_t texture_preloading = 2;
	uint8_t GSDumpCompression = 2;
	uint8_t HWDownloadMode = 0;
	uint8_t CASMode = 0;
	uint8_t dithering_ps2 = 2;
	uint8_t MaxAnisotropy = 0;
	uint8_t TVShader = 0;

	// Per-game draw-fix handler indices from the game database; -1 is none. Not settings.
	int16_t GetSkipCount = -1;
	int16_t BeforeDraw = -1;
	int16_t MoveHandler = -1;

	int32_t UserHacks_SkipDraw_Start = 0;
	int32_t UserHacks_SkipDraw_End = 0;
	uint8_t UserHacks_AutoFlushLevel = 0;
	uint8_t UserHacks_HalfPixelOffset = 0;
	int8_t UserHacks_round_sprite_offset = 0;
	uint8_t UserHacks_native_scaling = 0;
	int32_t UserHacks_TCOffsetX = 0;
	int32_t UserHacks_TCOffsetY = 0;
	uint8_t UserHacks_CPUSpriteRenderBW = 0;
	uint8_t UserHacks_CPUSpriteRenderLevel = 0;
	uint8_t UserHacks_CPUCLUTRender = 0;
	uint8_t UserHacks_GPUTargetCLUTMode = 0;
	uint8_t UserHacks_TextureInsideRt = 0;
	uint8_t UserHacks_Limit24BitDepth = 0;
	uint8_t UserHacks_BilinearHack = 0;
	int8_t TriFilter = -1;
	int8_t OverrideTextureBarriers = -1;
	uint8_t DepthFeedbackMode = 1;

	uint8_t CASSharpness = 50;
	uint8_t QelUpscaler = 0;
	uint8_t QelUpscalerSharpness = 50;
	uint8_t ShadeBoost_Brightness = 50;
	uint8_t ShadeBoost_Contrast = 50;
	uint8_t ShadeBoost_Saturation = 50;
	uint8_t ShadeBoost_Gamma = 50;
	uint8_t png_compression_level = 1;

	// The software renderer numbers its workers in bytes.
	static constexpr uint16_t MAX_EXTRA_THREADS = 255;
	uint16_t extrathreads = 2;
	uint16_t extrathreads_height = 4;

	int32_t SaveDrawStart = 0;
	int32_t SaveDrawCount = 5000;
	int32_t SaveDrawBy = 1;
	int32_t SaveFrameStart = 0;
	int32_t SaveFrameCount = -1;
	int32_t SaveFrameBy = 1;

	int8_t ExclusiveFullscreenControl = -1;
	uint8_t ScreenshotSize = 0;
	uint8_t ScreenshotFormat = 0;
	int32_t ScreenshotQuality = 90;

	std::string CaptureContainer = "mp4";
	std::string VideoCaptureCodec;
	std::string VideoCaptureFormat;
	std::string VideoCaptureParameters;
	std::string AudioCaptureCodec;
	std::string AudioCaptureParameters;
	int32_t VideoCaptureBitrate = 6000;
	int32_t VideoCaptureWidth = 640;
	int32_t VideoCaptureHeight = 480;
	int32_t AudioCaptureBitrate = 192;

	std::string Adapter;
	std::string HWDumpDirectory;
	std::string SWDumpDirectory;

	// Keys of "DovOvad/GS" that are read when the options are loaded and never saved or cleared: the
	// fullscreen mode asked for ("<width> x <height> @ <refresh> Hz", empty: none) and whether the
	// OpenGL device reads textures back without pixel buffers.
	std::string FullscreenMode;
	bool DisableGLDownloadPBO = false;

	// Values of environment variables, read each time the options are loaded (not settings).
	struct EnvironmentOptions
	{
		// "USE_NON_SEMANTIC_DEBUG_INFO" (a true value): shaders carry non-semantic debug information
		// where the Vulkan driver takes it.
		bool NonSemanticDebugInfo = false;
		// "OXLE_FSR_DEBUG" starting with '1': the upscale pass writes the output and sharpening is
		// skipped.
		bool FSRDebug = false;
		// "OXLE_DLSS_PRESET": 'A' to 'O' select presets 1-15; anything else 0.
		uint8_t DLSSPreset = 0;
		// "OXLE_DLSS_MOTION": motion vectors are estimated unless it starts with '0'.
		bool DLSSMotion = true;
		// "OXLE_DLSS_MV_SCALE" and "OXLE_DLSS_BIAS": decimal numbers, 1 when unset, 0 for text that is
		// no number. The bias mask is made when the bias is above 0.
		float DLSSMotionVectorScale = 1.0f;
		float DLSSBias = 1.0f;
		// "OXLE_DLSS_DEPTH_LOG" set, to anything: the upscaler's depth state is logged on every 120th
		// query.
		bool DLSSDepthLog = false;
		// "OXLE_HOST_TRACE_GS": the file the GS thread writes a line per GIF packet to (empty: none).
		std::string TraceGSFile;
		// "OXLE_HOST_DUMP_PACKET_SIZE" set: the size (unsigned, decimal, "0x" hexadecimal or
		// leading-zero octal) of the packet whose first arrival writes the GS thread's last packets
		// to the logs folder.
		std::optional<uint64_t> DumpPacketSize;
		// "USE_C_DRAW_SCANLINE" set, even to nothing: the file of the software renderer's plain
		// scanline switch (no value: the switch is off).
		std::optional<std::string> PlainScanlineFile;
		// The VU1 diagnostic captures (empty text: the variable is unset or empty): "OXLE_CMP_MSCAL"
		// the micro programs whose micro memory is dumped, "OXLE_CMP_PATH1" the PATH1 packet capture.
		std::string Vu1DumpList;
		std::string Path1Capture;

		// The renderer's capture and screenshot schedule (empty text: the variable is unset or empty):
		// "OXLE_CAPTURE" the capture file (no capture when empty), "OXLE_CAPTURE_FROM" and
		// "OXLE_CAPTURE_FRAMES" its first vsync and length (0 and 600 when unset), "OXLE_CAPTURE_SIZE"
		// its size ("<width>x<height>"), "OXLE_EXIT_FRAME" the vsync that ends the run (0: none),
		// "OXLE_SHOT_FRAMES" the vsyncs to take screenshots at (comma-separated) and "OXLE_SHOT_DIR"
		// their folder (empty: the snapshots folder).
		std::string Capture;
		uint64_t CaptureFrom = 0;
		uint64_t CaptureFrames = 600;
		std::string CaptureSize;
		uint64_t ExitFrame = 0;
		std::string ShotFrames;
		std::string ShotDir;

		// Reads every variable above from the process environment.
		void Read();

		// The value of each variable's text (null: not set).
		static bool ParseFSRDebug(const char* text);
		static int ParseDLSSPreset(const char* text);
		static bool ParseDLSSMotion(const char* text);
		static float ParseDecimal(const char* text, float fallback);

		bool operator==(const EnvironmentOptions&) const = default;
	};
	EnvironmentOptions Environment;

	// "DovOvad/GS", followed by the fix-ups that run for every visitor. Loading also reads the
	// environment values.
	void LoadSave(SettingsWrapper& wrap);

	// "Auto", "Direct3D 11", ...; empty for a value that is not a renderer.
	static const char* GetRendererName(GSRendererType type);

	// False for the null and software renderers.
	bool UseHardwareRenderer() const;

	// Whether draw number `drawnum` of frame `framenum` is dumped.
	bool ShouldDump(int drawnum, int framenum) const;

	// Neutralise the manual fixes when manual fixes are off.
	void MaskUserHacks();
	// Neutralise the fixes that only make sense when upscaling.
	void MaskUpscalingHacks();

	// "ExclusiveFullscreenControl": no value when negative (the device decides), else whether it is on.
	std::optional<bool> GetExclusiveFullscreenControl() const
	{
		if (ExclusiveFullscreenControl < 0)
			return std::nullopt;
		return ExclusiveFullscreenControl > 0;
	}

	// Only the options that need the GS device to be reopened.
	bool RestartOptionsAreEqual(const GSOptions& right) const;

	bool Equals(const GSOptions& right) const { return *this == right; }
	bool operator==(const GSOptions&) const = default;
};

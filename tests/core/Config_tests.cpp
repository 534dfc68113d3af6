/*
 * Checks that one configuration object is loaded, saved, copied, cleared and compared as expected,
 * with key-value stores kept in memory in place of a settings file. Most tests put text into a
 * store, load a fresh configuration from it through a load wrapper, and compare members and
 * captured log text. A table of default keys drives the broad tests: it is parsed into entries and
 * compared with the writes that a recording store notes during a save. That same store also notes
 * the floating-point control word at each value access, which proves the mode in which settings
 * are converted. Folder paths, environment variables, the control word and the memory of warnings
 * already given are state outside the configuration, so tests pin, restore or reset what they
 * touch.
 */
#include "tests/TestLogCapture.h"
#include "common/Console.h"
#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "common/SmallString.h"
#include "core/Config.h"
#include "core/EmuFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xmmintrin.h>

#include <fmt/format.h>

namespace
{
	// Every key a default configuration writes, in the order it writes them, with the kind of value
	// and the value itself (floats in their shortest form, booleans as true/false).
	constexpr const char* s_default_keys = R"(
DovOvad                            | CdvdVerboseReads                     | bool   | false
DovOvad                            | CdvdDumpBlocks                       | bool   | false
DovOvad                            | CdvdPrecache                         | bool   | false
DovOvad                            | EnablePatches                        | bool   | true
DovOvad                            | EnableCheats                         | bool   | false
DovOvad                            | EnablePINE                           | bool   | false
DovOvad                            | EnableWideScreenPatches              | bool   | false
DovOvad                            | EnableNoInterlacingPatches           | bool   | false
DovOvad                            | EnableFastBoot                       | bool   | true
DovOvad                            | EnableFastBootFastForward            | bool   | false
DovOvad                            | EnableThreadPinning                  | bool   | false
DovOvad                            | EnableRecordingTools                 | bool   | true
DovOvad                            | EnableGameFixes                      | bool   | true
DovOvad                            | SaveStateOnShutdown                  | bool   | false
DovOvad                            | UseSavestateSelector                 | bool   | true
DovOvad                            | EnableDiscordPresence                | bool   | false
DovOvad                            | InhibitScreensaver                   | bool   | true
DovOvad                            | HostFs                               | bool   | false
DovOvad                            | BackupSavestate                      | bool   | true
DovOvad                            | WarnAboutUnsafeSettings              | bool   | true
DovOvad                            | ManuallySetRealTimeClock             | bool   | false
DovOvad                            | UseSystemLocaleFormat                | bool   | false
DovOvad/Speedhacks                 | EECycleRate                          | int    | 0
DovOvad/Speedhacks                 | EECycleSkip                          | int    | 0
DovOvad/Speedhacks                 | fastCDVD                             | bool   | false
DovOvad/Speedhacks                 | IntcStat                             | bool   | true
DovOvad/Speedhacks                 | WaitLoop                             | bool   | true
DovOvad/Speedhacks                 | vuFlagHack                           | bool   | true
DovOvad/Speedhacks                 | vuThread                             | bool   | false
DovOvad/Speedhacks                 | vu1Instant                           | bool   | true
DovOvad/CPU                        | FPU.DenormalsAreZero                 | bool   | true
DovOvad/CPU                        | FPU.DenormalsAreZero                 | bool   | true
DovOvad/CPU                        | FPU.Roundmode                        | uint   | 3
DovOvad/CPU                        | FPUDiv.DenormalsAreZero              | bool   | true
DovOvad/CPU                        | FPUDiv.DenormalsAreZero              | bool   | true
DovOvad/CPU                        | FPUDiv.Roundmode                     | uint   | 0
DovOvad/CPU                        | VU0.DenormalsAreZero                 | bool   | true
DovOvad/CPU                        | VU0.DenormalsAreZero                 | bool   | true
DovOvad/CPU                        | VU0.Roundmode                        | uint   | 3
DovOvad/CPU                        | VU1.DenormalsAreZero                 | bool   | true
DovOvad/CPU                        | VU1.DenormalsAreZero                 | bool   | true
DovOvad/CPU                        | VU1.Roundmode                        | uint   | 3
DovOvad/CPU                        | ExtraMemory                          | bool   | false
DovOvad/CPU/Recompiler             | EnableEE                             | bool   | true
DovOvad/CPU/Recompiler             | EnableIOP                            | bool   | true
DovOvad/CPU/Recompiler             | EnableEECache                        | bool   | false
DovOvad/CPU/Recompiler             | EnableVU0                            | bool   | true
DovOvad/CPU/Recompiler             | EnableVU1                            | bool   | true
DovOvad/CPU/Recompiler             | EnableFastmem                        | bool   | true
DovOvad/CPU/Recompiler             | PauseOnTLBMiss                       | bool   | false
DovOvad/CPU/Recompiler             | vu0Overflow                          | bool   | true
DovOvad/CPU/Recompiler             | vu0ExtraOverflow                     | bool   | false
DovOvad/CPU/Recompiler             | vu0SignOverflow                      | bool   | false
DovOvad/CPU/Recompiler             | vu0Underflow                         | bool   | false
DovOvad/CPU/Recompiler             | vu1Overflow                          | bool   | true
DovOvad/CPU/Recompiler             | vu1ExtraOverflow                     | bool   | false
DovOvad/CPU/Recompiler             | vu1SignOverflow                      | bool   | false
DovOvad/CPU/Recompiler             | vu1Underflow                         | bool   | false
DovOvad/CPU/Recompiler             | fpuOverflow                          | bool   | true
DovOvad/CPU/Recompiler             | fpuExtraOverflow                     | bool   | false
DovOvad/CPU/Recompiler             | fpuFullMode                          | bool   | false
DovOvad/GS                         | VsyncEnable                          | bool   | false
DovOvad/GS                         | DisableMailboxPresentation           | bool   | false
DovOvad/GS                         | ExtendedUpscalingMultipliers         | bool   | false
DovOvad/GS                         | VsyncQueueSize                       | int    | 2
DovOvad/GS                         | FramerateNTSC                        | float  | 59.94
DovOvad/GS                         | FrameratePAL                         | float  | 50
DovOvad/GS                         | AspectRatio                          | string | Auto 4:3/3:2
DovOvad/GS                         | FMVAspectRatioSwitch                 | string | Off
DovOvad/GS                         | ScreenshotSize                       | int    | 0
DovOvad/GS                         | ScreenshotFormat                     | int    | 0
DovOvad/GS                         | ScreenshotQuality                    | int    | 90
DovOvad/GS                         | OrganizeScreenshotsByGame            | bool   | false
DovOvad/GS                         | OrganizeVideoCaptureByGame           | bool   | false
DovOvad/GS                         | StretchY                             | float  | 100
DovOvad/GS                         | CropLeft                             | int    | 0
DovOvad/GS                         | CropTop                              | int    | 0
DovOvad/GS                         | CropRight                            | int    | 0
DovOvad/GS                         | CropBottom                           | int    | 0
DovOvad/GS                         | pcrtc_antiblur                       | bool   | true
DovOvad/GS                         | disable_interlace_offset             | bool   | false
DovOvad/GS                         | pcrtc_offsets                        | bool   | false
DovOvad/GS                         | pcrtc_overscan                       | bool   | false
DovOvad/GS                         | IntegerScaling                       | bool   | false
DovOvad/GS                         | UseDebugDevice                       | bool   | false
DovOvad/GS                         | UseBlitSwapChain                     | bool   | false
DovOvad/GS                         | DisableShaderCache                   | bool   | false
DovOvad/GS                         | DisableFramebufferFetch              | bool   | false
DovOvad/GS                         | DisableVertexShaderExpand            | bool   | false
DovOvad/GS                         | SkipDuplicateFrames                  | bool   | true
DovOvad/GS                         | OsdShowSpeed                         | bool   | false
DovOvad/GS                         | OsdShowFPS                           | bool   | false
DovOvad/GS                         | OsdShowVPS                           | bool   | false
DovOvad/GS                         | OsdShowCPU                           | bool   | false
DovOvad/GS                         | OsdShowGPU                           | bool   | false
DovOvad/GS                         | OsdShowGPUDebug                      | bool   | false
DovOvad/GS                         | OsdShowGPUStats                      | bool   | false
DovOvad/GS                         | OsdShowResolution                    | bool   | false
DovOvad/GS                         | OsdShowGSStats                       | bool   | false
DovOvad/GS                         | OsdShowIndicators                    | bool   | true
DovOvad/GS                         | OsdShowSettings                      | bool   | false
DovOvad/GS                         | OsdshowPatches                       | bool   | false
DovOvad/GS                         | OsdShowInputs                        | bool   | false
DovOvad/GS                         | OsdShowFrameTimes                    | bool   | false
DovOvad/GS                         | OsdShowVersion                       | bool   | false
DovOvad/GS                         | OsdShowHardwareInfo                  | bool   | false
DovOvad/GS                         | OsdShowVideoCapture                  | bool   | true
DovOvad/GS                         | OsdShowInputRec                      | bool   | true
DovOvad/GS                         | OsdShowTextureReplacements           | bool   | false
DovOvad/GS                         | OsdBoldText                          | bool   | false
DovOvad/GS                         | HWSpinGPUForReadbacks                | bool   | false
DovOvad/GS                         | HWSpinCPUForReadbacks                | bool   | false
DovOvad/GS                         | paltex                               | bool   | false
DovOvad/GS                         | autoflush_sw                         | bool   | true
DovOvad/GS                         | preload_frame_with_gs_data           | bool   | false
DovOvad/GS                         | mipmap                               | bool   | true
DovOvad/GS                         | UserHacks                            | bool   | false
DovOvad/GS                         | UserHacks_align_sprite_X             | bool   | false
DovOvad/GS                         | UserHacks_AutoFlushLevel             | int    | 0
DovOvad/GS                         | UserHacks_CPU_FB_Conversion          | bool   | false
DovOvad/GS                         | UserHacks_ReadTCOnClose              | bool   | false
DovOvad/GS                         | UserHacks_DisableDepthSupport        | bool   | false
DovOvad/GS                         | UserHacks_DisablePartialInvalidation | bool   | false
DovOvad/GS                         | UserHacks_Disable_Safe_Features      | bool   | false
DovOvad/GS                         | UserHacks_DisableRenderFixes         | bool   | false
DovOvad/GS                         | UserHacks_merge_pp_sprite            | bool   | false
DovOvad/GS                         | UserHacks_ForceEvenSpritePosition    | bool   | false
DovOvad/GS                         | UserHacks_BilinearHack               | int    | 0
DovOvad/GS                         | UserHacks_NativePaletteDraw          | bool   | false
DovOvad/GS                         | UserHacks_TextureInsideRt            | int    | 0
DovOvad/GS                         | UserHacks_Limit24BitDepth            | int    | 0
DovOvad/GS                         | UserHacks_EstimateTextureRegion      | bool   | false
DovOvad/GS                         | UserHacks_DrawBuffering              | bool   | false
DovOvad/GS                         | fxaa                                 | bool   | false
DovOvad/GS                         | ShadeBoost                           | bool   | false
DovOvad/GS                         | DumpGSData                           | bool   | false
DovOvad/GS                         | SaveRT                               | bool   | false
DovOvad/GS                         | SaveFrame                            | bool   | false
DovOvad/GS                         | SaveTexture                          | bool   | false
DovOvad/GS                         | SaveDepth                            | bool   | false
DovOvad/GS                         | SaveAlpha                            | bool   | false
DovOvad/GS                         | SaveInfo                             | bool   | false
DovOvad/GS                         | SaveTransferImages                   | bool   | false
DovOvad/GS                         | SaveDrawStats                        | bool   | false
DovOvad/GS                         | SaveFrameStats                       | bool   | false
DovOvad/GS                         | SaveHWConfig                         | bool   | false
DovOvad/GS                         | DumpReplaceableTextures              | bool   | false
DovOvad/GS                         | DumpReplaceableMipmaps               | bool   | false
DovOvad/GS                         | DumpTexturesWithFMVActive            | bool   | false
DovOvad/GS                         | DumpDirectTextures                   | bool   | true
DovOvad/GS                         | DumpPaletteTextures                  | bool   | true
DovOvad/GS                         | LoadTextureReplacements              | bool   | false
DovOvad/GS                         | LoadTextureReplacementsAsync         | bool   | true
DovOvad/GS                         | PrecacheTextureReplacements          | bool   | false
DovOvad/GS                         | EnableVideoCapture                   | bool   | true
DovOvad/GS                         | EnableVideoCaptureParameters         | bool   | false
DovOvad/GS                         | VideoCaptureAutoResolution           | bool   | false
DovOvad/GS                         | EnableAudioCapture                   | bool   | true
DovOvad/GS                         | EnableAudioCaptureParameters         | bool   | false
DovOvad/GS                         | linear_present_mode                  | int    | 1
DovOvad/GS                         | deinterlace_mode                     | int    | 0
DovOvad/GS                         | OsdScale                             | float  | 100
DovOvad/GS                         | OsdMargin                            | float  | 10
DovOvad/GS                         | OsdFontPath                          | string |
DovOvad/GS                         | OsdMessagesPos                       | int    | 1
DovOvad/GS                         | OsdPerformancePos                    | int    | 3
DovOvad/GS                         | Renderer                             | int    | -1
DovOvad/GS                         | upscale_multiplier                   | float  | 1
DovOvad/GS                         | hw_mipmap                            | bool   | true
DovOvad/GS                         | HWAccurateAlphaTest                  | bool   | false
DovOvad/GS                         | HWAA1                                | bool   | false
DovOvad/GS                         | UseDebugBlend                        | bool   | false
DovOvad/GS                         | HWROV                                | bool   | false
DovOvad/GS                         | HWROVLogging                         | bool   | false
DovOvad/GS                         | HWROVBarriersVK                      | bool   | false
DovOvad/GS                         | accurate_blending_unit               | int    | 1
DovOvad/GS                         | filter                               | int    | 2
DovOvad/GS                         | texture_preloading                   | int    | 2
DovOvad/GS                         | GSDumpCompression                    | int    | 2
DovOvad/GS                         | HWDownloadMode                       | int    | 0
DovOvad/GS                         | CASMode                              | int    | 0
DovOvad/GS                         | CASSharpness                         | int    | 50
DovOvad/GS                         | QelUpscaler                          | int    | 0
DovOvad/GS                         | QelUpscalerSharpness                 | int    | 50
DovOvad/GS                         | dithering_ps2                        | int    | 2
DovOvad/GS                         | MaxAnisotropy                        | int    | 0
DovOvad/GS                         | extrathreads                         | int    | 2
DovOvad/GS                         | extrathreads_height                  | int    | 4
DovOvad/GS                         | TVShader                             | int    | 0
DovOvad/GS                         | UserHacks_SkipDraw_Start             | int    | 0
DovOvad/GS                         | UserHacks_SkipDraw_End               | int    | 0
DovOvad/GS                         | UserHacks_HalfPixelOffset            | int    | 0
DovOvad/GS                         | UserHacks_round_sprite_offset        | int    | 0
DovOvad/GS                         | UserHacks_native_scaling             | int    | 0
DovOvad/GS                         | UserHacks_TCOffsetX                  | int    | 0
DovOvad/GS                         | UserHacks_TCOffsetY                  | int    | 0
DovOvad/GS                         | UserHacks_CPUSpriteRenderBW          | int    | 0
DovOvad/GS                         | UserHacks_CPUSpriteRenderLevel       | int    | 0
DovOvad/GS                         | UserHacks_CPUCLUTRender              | int    | 0
DovOvad/GS                         | UserHacks_GPUTargetCLUTMode          | int    | 0
DovOvad/GS                         | TriFilter                            | int    | -1
DovOvad/GS                         | OverrideTextureBarriers              | int    | -1
DovOvad/GS                         | DepthFeedbackMode                    | int    | 1
DovOvad/GS                         | ShadeBoost_Brightness                | int    | 50
DovOvad/GS                         | ShadeBoost_Contrast                  | int    | 50
DovOvad/GS                         | ShadeBoost_Saturation                | int    | 50
DovOvad/GS                         | ShadeBoost_Gamma                     | int    | 50
DovOvad/GS                         | ExclusiveFullscreenControl           | int    | -1
DovOvad/GS                         | png_compression_level                | int    | 1
DovOvad/GS                         | SaveDrawStart                        | int    | 0
DovOvad/GS                         | SaveDrawCount                        | int    | 5000
DovOvad/GS                         | SaveDrawBy                           | int    | 1
DovOvad/GS                         | SaveFrameStart                       | int    | 0
DovOvad/GS                         | SaveFrameCount                       | int    | -1
DovOvad/GS                         | SaveFrameBy                          | int    | 1
DovOvad/GS                         | CaptureContainer                     | string | mp4
DovOvad/GS                         | VideoCaptureCodec                    | string |
DovOvad/GS                         | VideoCaptureFormat                   | string |
DovOvad/GS                         | VideoCaptureParameters               | string |
DovOvad/GS                         | AudioCaptureCodec                    | string |
DovOvad/GS                         | AudioCaptureParameters               | string |
DovOvad/GS                         | VideoCaptureBitrate                  | int    | 6000
DovOvad/GS                         | VideoCaptureWidth                    | int    | 640
DovOvad/GS                         | VideoCaptureHeight                   | int    | 480
DovOvad/GS                         | AudioCaptureBitrate                  | int    | 192
DovOvad/GS                         | Adapter                              | string |
DovOvad/GS                         | HWDumpDirectory                      | string |
DovOvad/GS                         | SWDumpDirectory                      | string |
SPU2/Debug                         | Global_Enable                        | bool   | false
SPU2/Debug                         | Show_Messages                        | bool   | false
SPU2/Debug                         | Show_Messages_Key_On_Off             | bool   | false
SPU2/Debug                         | Show_Messages_Voice_Off              | bool   | false
SPU2/Debug                         | Show_Messages_DMA_Transfer           | bool   | false
SPU2/Debug                         | Show_Messages_AutoDMA                | bool   | false
SPU2/Debug                         | Show_Messages_CacheStats             | bool   | false
SPU2/Debug                         | Log_Register_Access                  | bool   | false
SPU2/Debug                         | Log_DMA_Transfers                    | bool   | false
SPU2/Debug                         | Log_WAVE_Output                      | bool   | false
SPU2/Debug                         | Dump_Info                            | bool   | false
SPU2/Debug                         | Dump_Memory                          | bool   | false
SPU2/Debug                         | Dump_Regs                            | bool   | false
SPU2/Output                        | StandardVolume                       | uint   | 100
SPU2/Output                        | FastForwardVolume                    | uint   | 100
SPU2/Output                        | OutputMuted                          | bool   | false
SPU2/Output                        | Backend                              | string | Cubeb
SPU2/Output                        | SyncMode                             | string | TimeStretch
SPU2/Output                        | DriverName                           | string |
SPU2/Output                        | DeviceName                           | string |
SPU2/Output                        | ExpansionMode                        | string | Disabled
SPU2/Output                        | OutputLatencyMinimal                 | bool   | false
SPU2/Output                        | BufferMS                             | int    | 50
SPU2/Output                        | OutputLatencyMS                      | int    | 20
SPU2/Output                        | StretchSequenceLengthMS              | int    | 30
SPU2/Output                        | StretchSeekWindowMS                  | int    | 20
SPU2/Output                        | StretchOverlapMS                     | int    | 10
SPU2/Output                        | StretchUseQuickSeek                  | bool   | false
SPU2/Output                        | StretchUseAAFilter                   | bool   | false
SPU2/Output                        | ExpandBlockSize                      | int    | 2048
SPU2/Output                        | ExpandCircularWrap                   | float  | 90
SPU2/Output                        | ExpandShift                          | float  | 0
SPU2/Output                        | ExpandDepth                          | float  | 1
SPU2/Output                        | ExpandFocus                          | float  | 0
SPU2/Output                        | ExpandCenterImage                    | float  | 1
SPU2/Output                        | ExpandFrontSeparation                | float  | 1
SPU2/Output                        | ExpandRearSeparation                 | float  | 1
SPU2/Output                        | ExpandLowCutoff                      | int    | 40
SPU2/Output                        | ExpandHighCutoff                     | int    | 90
DEV9/Eth                           | EthEnable                            | bool   | false
DEV9/Eth                           | EthApi                               | string | Unset
DEV9/Eth                           | EthDevice                            | string |
DEV9/Eth                           | EthLogDHCP                           | bool   | false
DEV9/Eth                           | EthLogDNS                            | bool   | false
DEV9/Eth                           | EthAllowLoopback                     | bool   | false
DEV9/Eth                           | InterceptDHCP                        | bool   | false
DEV9/Eth                           | PS2IP                                | string | 0.0.0.0
DEV9/Eth                           | Mask                                 | string | 0.0.0.0
DEV9/Eth                           | Gateway                              | string | 0.0.0.0
DEV9/Eth                           | DNS1                                 | string | 0.0.0.0
DEV9/Eth                           | DNS2                                 | string | 0.0.0.0
DEV9/Eth                           | AutoMask                             | bool   | true
DEV9/Eth                           | AutoGateway                          | bool   | true
DEV9/Eth                           | ModeDNS1                             | string | Auto
DEV9/Eth                           | ModeDNS2                             | string | Auto
DEV9/Eth/Hosts                     | Count                                | int    | 0
DEV9/Hdd                           | HddEnable                            | bool   | false
DEV9/Hdd                           | HddFile                              | string | DEV9hdd.raw
DovOvad/Gamefixes                  | VuAddSubHack                         | bool   | false
DovOvad/Gamefixes                  | FpuMulHack                           | bool   | false
DovOvad/Gamefixes                  | XgKickHack                           | bool   | false
DovOvad/Gamefixes                  | EETimingHack                         | bool   | false
DovOvad/Gamefixes                  | InstantDMAHack                       | bool   | false
DovOvad/Gamefixes                  | SoftwareRendererFMVHack              | bool   | false
DovOvad/Gamefixes                  | SkipMPEGHack                         | bool   | false
DovOvad/Gamefixes                  | OPHFlagHack                          | bool   | false
DovOvad/Gamefixes                  | DMABusyHack                          | bool   | false
DovOvad/Gamefixes                  | VIFFIFOHack                          | bool   | false
DovOvad/Gamefixes                  | VIF1StallHack                        | bool   | false
DovOvad/Gamefixes                  | GIFFIFOHack                          | bool   | false
DovOvad/Gamefixes                  | GoemonTlbHack                        | bool   | false
DovOvad/Gamefixes                  | IbitHack                             | bool   | false
DovOvad/Gamefixes                  | VUSyncHack                           | bool   | false
DovOvad/Gamefixes                  | VUOverflowHack                       | bool   | false
DovOvad/Gamefixes                  | BlitInternalFPSHack                  | bool   | false
DovOvad/Gamefixes                  | FullVU0SyncHack                      | bool   | false
DovOvad/Profiler                   | Enabled                              | bool   | false
DovOvad/Profiler                   | RecBlocks_EE                         | bool   | true
DovOvad/Profiler                   | RecBlocks_IOP                        | bool   | true
DovOvad/Profiler                   | RecBlocks_VU0                        | bool   | true
DovOvad/Profiler                   | RecBlocks_VU1                        | bool   | true
DovOvad                            | SavestateCompressionType             | int    | 2
DovOvad                            | SavestateCompressionRatio            | int    | 1
Debugger/Analysis                  | RunCondition                         | string | If Debugger Is Open
Debugger/Analysis                  | GenerateSymbolsForIRXExports         | bool   | true
Debugger/Analysis                  | AutomaticallySelectSymbolsToClear    | bool   | true
Debugger/Analysis                  | ImportSymbolsFromELF                 | bool   | true
Debugger/Analysis                  | DemangleSymbols                      | bool   | true
Debugger/Analysis                  | DemangleParameters                   | bool   | true
Debugger/Analysis                  | FunctionScanMode                     | string | Scan From ELF
Debugger/Analysis                  | CustomFunctionScanRange              | bool   | false
Debugger/Analysis                  | FunctionScanStartAddress             | string |
Debugger/Analysis                  | FunctionScanEndAddress               | string |
Debugger/Analysis                  | GenerateFunctionHashes               | bool   | true
Debugger/Analysis/SymbolSources    | Count                                | int    | 0
Debugger/Analysis/ExtraSymbolFiles | Count                                | int    | 0
DovOvad/TraceLog                   | Enabled                              | bool   | false
DovOvad/TraceLog                   | EE.bios                              | bool   | false
DovOvad/TraceLog                   | EE.memory                            | bool   | false
DovOvad/TraceLog                   | EE.giftag                            | bool   | false
DovOvad/TraceLog                   | EE.vifcode                           | bool   | false
DovOvad/TraceLog                   | EE.mskpath3                          | bool   | false
DovOvad/TraceLog                   | EE.r5900                             | bool   | false
DovOvad/TraceLog                   | EE.cop0                              | bool   | false
DovOvad/TraceLog                   | EE.cop1                              | bool   | false
DovOvad/TraceLog                   | EE.cop2                              | bool   | false
DovOvad/TraceLog                   | EE.cache                             | bool   | false
DovOvad/TraceLog                   | EE.knownhw                           | bool   | false
DovOvad/TraceLog                   | EE.unknownhw                         | bool   | false
DovOvad/TraceLog                   | EE.dmahw                             | bool   | false
DovOvad/TraceLog                   | EE.ipu                               | bool   | false
DovOvad/TraceLog                   | EE.dmac                              | bool   | false
DovOvad/TraceLog                   | EE.counters                          | bool   | false
DovOvad/TraceLog                   | EE.spr                               | bool   | false
DovOvad/TraceLog                   | EE.vif                               | bool   | false
DovOvad/TraceLog                   | EE.gif                               | bool   | false
DovOvad/TraceLog                   | IOP.bios                             | bool   | false
DovOvad/TraceLog                   | IOP.memcards                         | bool   | false
DovOvad/TraceLog                   | IOP.pad                              | bool   | false
DovOvad/TraceLog                   | IOP.r3000a                           | bool   | false
DovOvad/TraceLog                   | IOP.cop2                             | bool   | false
DovOvad/TraceLog                   | IOP.memory                           | bool   | false
DovOvad/TraceLog                   | IOP.knownhw                          | bool   | false
DovOvad/TraceLog                   | IOP.unknownhw                        | bool   | false
DovOvad/TraceLog                   | IOP.dmahw                            | bool   | false
DovOvad/TraceLog                   | IOP.dmac                             | bool   | false
DovOvad/TraceLog                   | IOP.counters                         | bool   | false
DovOvad/TraceLog                   | IOP.cdvd                             | bool   | false
DovOvad/TraceLog                   | IOP.mdec                             | bool   | false
DovOvad/TraceLog                   | MISC.sif                             | bool   | false
Achievements                       | Enabled                              | bool   | false
Achievements                       | ChallengeMode                        | bool   | false
Achievements                       | EncoreMode                           | bool   | false
Achievements                       | SpectatorMode                        | bool   | false
Achievements                       | UnofficialTestMode                   | bool   | false
Achievements                       | Notifications                        | bool   | true
Achievements                       | LeaderboardNotifications             | bool   | true
Achievements                       | SoundEffects                         | bool   | true
Achievements                       | InfoSound                            | bool   | true
Achievements                       | UnlockSound                          | bool   | true
Achievements                       | LBSubmitSound                        | bool   | true
Achievements                       | Overlays                             | bool   | true
Achievements                       | LBOverlays                           | bool   | true
Achievements                       | NotificationsDuration                | uint   | 5
Achievements                       | LeaderboardsDuration                 | uint   | 10
Achievements                       | OverlayPosition                      | int    | 8
Achievements                       | NotificationPosition                 | int    | 1
Achievements                       | InfoSoundName                        | string |
Achievements                       | UnlockSoundName                      | string |
Achievements                       | LBSubmitSoundName                    | string |
DovOvad                            | GzipIsoIndexTemplate                 | string | $(f).pindex.tmp
DovOvad                            | PINESlot                             | int    | 28011
DovOvad                            | RtcYear                              | int    | 0
DovOvad                            | RtcMonth                             | int    | 1
DovOvad                            | RtcDay                               | int    | 1
DovOvad                            | RtcHour                              | int    | 0
DovOvad                            | RtcMinute                            | int    | 0
DovOvad                            | RtcSecond                            | int    | 0
DovOvad                            | BlockDumpSaveDirectory               | string |
Filenames                          | BIOS                                 | string |
Framerate                          | NominalScalar                        | float  | 1
Framerate                          | TurboScalar                          | float  | 2
Framerate                          | SlomoScalar                          | float  | 0.5
DovOvad/GS                         | SyncToHostRefreshRate                | bool   | false
DovOvad/GS                         | UseVSyncForTiming                    | bool   | false
MemoryCards                        | Slot1_Enable                         | bool   | true
MemoryCards                        | Slot1_Filename                       | string | Mcd001.ps2
MemoryCards                        | Slot2_Enable                         | bool   | true
MemoryCards                        | Slot2_Filename                       | string | Mcd002.ps2
MemoryCards                        | Multitap1_Slot2_Enable               | bool   | false
MemoryCards                        | Multitap1_Slot2_Filename             | string | Mcd-Multitap1-Slot02.ps2
MemoryCards                        | Multitap1_Slot3_Enable               | bool   | false
MemoryCards                        | Multitap1_Slot3_Filename             | string | Mcd-Multitap1-Slot03.ps2
MemoryCards                        | Multitap1_Slot4_Enable               | bool   | false
MemoryCards                        | Multitap1_Slot4_Filename             | string | Mcd-Multitap1-Slot04.ps2
MemoryCards                        | Multitap2_Slot2_Enable               | bool   | false
MemoryCards                        | Multitap2_Slot2_Filename             | string | Mcd-Multitap2-Slot02.ps2
MemoryCards                        | Multitap2_Slot3_Enable               | bool   | false
MemoryCards                        | Multitap2_Slot3_Filename             | string | Mcd-Multitap2-Slot03.ps2
MemoryCards                        | Multitap2_Slot4_Enable               | bool   | false
MemoryCards                        | Multitap2_Slot4_Filename             | string | Mcd-Multitap2-Slot04.ps2
USB1                               | Type                                 | string | None
USB2                               | Type                                 | string | None
Pad1                               | Type                                 | string | DualShock2
Pad2                               | Type                                 | string | None
Pad3                               | Type                                 | string | None
Pad4                               | Type                                 | string | None
Pad5                               | Type                                 | string | None
Pad6                               | Type                                 | string | None
Pad7                               | Type                                 | string | None
Pad8                               | Type                                 | string | None
Pad                                | MultitapPort1                        | bool   | false
Pad                                | MultitapPort2                        | bool   | false
)";

	// One row of the default table, or one write noted by RecordingStore. Both sides use this type
	// so that the expected and the actual list can be compared entry by entry.
	struct KeyEntry
	{
		// The full section path, slashes included, such as "DEV9/Eth/Hosts". Tests join it with
		// the key to make one map id, for example "DovOvad/GS/Renderer".
		std::string section;
		std::string key;
		// Names the setter that was called: bool, int, uint, float, double or string. It is kept
		// as text because the table spells it the same way.
		std::string kind;
		// The value as text in the form Record receives it, so numbers of different kinds can
		// share one field.
		std::string value;

		// All four members take part, the kind too. A key written through SetIntValue where the
		// table says uint is a mismatch even when both values read "100", so a change of a
		// member's type shows up in the tests.
		bool operator==(const KeyEntry&) const = default;
	};

	// Gives text for failure messages, such as "[DovOvad/GS] StretchY (float) = '100'". The quotes
	// make an empty value visible.
	std::string Describe(const KeyEntry& e)
	{
		return fmt::format("[{}] {} ({}) = '{}'", e.section, e.key, e.kind, e.value);
	}

	// Strips spaces at both ends and keeps those inside, so "Auto 4:3/3:2" survives as one value.
	// A cell of nothing but spaces becomes an empty string. Tabs are not stripped, so the table
	// has to be padded with spaces.
	std::string Trim(std::string_view s)
	{
		while (!s.empty() && s.front() == ' ')
			s.remove_prefix(1);
		while (!s.empty() && s.back() == ' ')
			s.remove_suffix(1);
		return std::string(s);
	}

	// Cuts each line of the table at its bars and trims the pieces. A row with three bars gives
	// four cells; when nothing follows the last bar, the fourth cell is empty, which is how an
	// empty default string is written. Rows keep their order and repeated keys stay, since the
	// callers compare by position.
	std::vector<KeyEntry> ParseKeyTable(std::string_view text)
	{
		std::vector<KeyEntry> entries;
		std::istringstream in{std::string(text)};
		std::string line;
		while (std::getline(in, line))
		{
			// The raw string literal starts with a line break right after its opening bracket, so
			// the first line read is empty and has to be skipped rather than counted as a bad row.
			if (line.empty())
				continue;
			std::vector<std::string> cells;
			size_t start = 0;
			for (;;)
			{
				// The search starts at the character after the previous bar. With no further bar
				// the result is npos, and substr then takes the rest of the line as the last cell.
				const size_t bar = line.find('|', start);
				cells.push_back(Trim(std::string_view(line).substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
				// Leaves after the last cell has been stored, not before, so the text behind the
				// final bar is kept.
				if (bar == std::string::npos)
					break;
				start = bar + 1;
			}
			// A malformed row is reported with its text and parsing goes on. The fatal ASSERT form
			// can't be used here because it needs a function that returns void.
			EXPECT_EQ(cells.size(), 4u) << line;
			// Keeps the four index reads below in bounds after a row with too few cells: missing
			// cells become empty strings, extra cells are dropped.
			cells.resize(4);
			entries.push_back({cells[0], cells[1], cells[2], cells[3]});
		}
		return entries;
	}

	// A store that keeps its data in a memory store and records every write (with the kind of value
	// written) and the host floating-point control word seen by every access.
	class RecordingStore final : public SettingsInterface
	{
	public:
		// The writes in call order with repeats kept. A key that is written twice appears twice,
		// as FPU.DenormalsAreZero does in the default table, so the table has to list it twice as
		// well.
		std::vector<KeyEntry> writes;
		// The distinct control words met so far. Because it is a set, a single element after a
		// whole load or save proves that no access ran under another mode.
		std::set<uint32_t> seen_mxcsr;
		// Holds the real data. It is public so that a test can put values in without adding to the
		// writes or to the control words seen.
		MemorySettingsInterface inner;

		// The calls that concern the whole store are passed on and leave no trace in the records.
		bool Save(Error* error = nullptr) override { return inner.Save(error); }
		void Clear() override { inner.Clear(); }
		bool IsEmpty() override { return inner.IsEmpty(); }

		// Each typed read notes the control word first and then forwards. The note has to be taken
		// inside the call, since that is the moment at which stored text is turned into a number.
		bool GetIntValue(const char* section, const char* key, int32_t* value) const override
		{
			Seen();
			return inner.GetIntValue(section, key, value);
		}
		bool GetUIntValue(const char* section, const char* key, uint32_t* value) const override
		{
			Seen();
			return inner.GetUIntValue(section, key, value);
		}
		bool GetFloatValue(const char* section, const char* key, float* value) const override
		{
			Seen();
			return inner.GetFloatValue(section, key, value);
		}
		bool GetDoubleValue(const char* section, const char* key, double* value) const override
		{
			Seen();
			return inner.GetDoubleValue(section, key, value);
		}
		bool GetBoolValue(const char* section, const char* key, bool* value) const override
		{
			Seen();
			return inner.GetBoolValue(section, key, value);
		}
		// Both string overloads note the control word, so a text read is covered whichever form
		// the caller picks.
		bool GetStringValue(const char* section, const char* key, SmallStringBase* value) const override
		{
			Seen();
			return inner.GetStringValue(section, key, value);
		}
		bool GetStringValue(const char* section, const char* key, std::string* value) const override
		{
			Seen();
			return inner.GetStringValue(section, key, value);
		}

		// The typed setters note the write and then store it, so a later read through this object
		// finds the value and the list still shows how it got there.
		void SetIntValue(const char* section, const char* key, int32_t value) override
		{
			Record(section, key, "int", fmt::format("{}", value));
			inner.SetIntValue(section, key, value);
		}
		void SetUIntValue(const char* section, const char* key, uint32_t value) override
		{
			Record(section, key, "uint", fmt::format("{}", value));
			inner.SetUIntValue(section, key, value);
		}
		void SetFloatValue(const char* section, const char* key, float value) override
		{
			// fmt prints a float with the fewest digits that read back to the same float: 59.94f
			// becomes "59.94" and 50.0f becomes "50". The table relies on this form, so another
			// format here would break every float row.
			Record(section, key, "float", fmt::format("{}", value));
			inner.SetFloatValue(section, key, value);
		}
		void SetDoubleValue(const char* section, const char* key, double value) override
		{
			// Kept apart from float by its kind, so a member that changes from float to double is
			// noticed even when the digits are equal.
			Record(section, key, "double", fmt::format("{}", value));
			inner.SetDoubleValue(section, key, value);
		}
		void SetBoolValue(const char* section, const char* key, bool value) override
		{
			// Booleans are noted as words, not as 1 and 0, to match the spelling in the table.
			Record(section, key, "bool", value ? "true" : "false");
			inner.SetBoolValue(section, key, value);
		}
		void SetStringValue(const char* section, const char* key, const char* value) override
		{
			// The pointer is turned into a std::string, so it must not be null; an empty text is
			// fine.
			Record(section, key, "string", value);
			inner.SetStringValue(section, key, value);
		}

		// The string-list and key-value-list calls are neither noted in the writes nor in the
		// control words. A test that needs them checked would have to add that here.
		std::vector<std::string> GetStringList(const char* section, const char* key) const override
		{
			return inner.GetStringList(section, key);
		}
		void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) override
		{
			inner.SetStringList(section, key, items);
		}
		bool RemoveFromStringList(const char* section, const char* key, const char* item) override
		{
			return inner.RemoveFromStringList(section, key, item);
		}
		bool AddToStringList(const char* section, const char* key, const char* item) override
		{
			return inner.AddToStringList(section, key, item);
		}
		KeyValueList GetKeyValueList(const char* section) const override { return inner.GetKeyValueList(section); }
		void SetKeyValueList(const char* section, const KeyValueList& items) override { inner.SetKeyValueList(section, items); }
		bool ContainsValue(const char* section, const char* key) const override { return inner.ContainsValue(section, key); }
		// Notes the control word but adds no entry to the writes: a deletion has no value to
		// record. Clearing the core settings goes through such calls, which is how the
		// control-word test can watch it.
		void DeleteValue(const char* section, const char* key) override
		{
			Seen();
			inner.DeleteValue(section, key);
		}
		void ClearSection(const char* section) override { inner.ClearSection(section); }
		void RemoveSection(const char* section) override { inner.RemoveSection(section); }
		void RemoveEmptySections() override { inner.RemoveEmptySections(); }

	private:
		// The control part of the register; the exception flags (bits 0-5) are sticky status bits.
		void Seen() const { const_cast<RecordingStore*>(this)->seen_mxcsr.insert(_mm_getcsr() & ~0x3Fu); }

		// The one place through which all typed setters go, so a write can't be listed without its
		// control word being noted too.
		void Record(const char* section, const char* key, const char* kind, std::string value)
		{
			Seen();
			writes.push_back({section, key, kind, std::move(value)});
		}
	};

	// Saves the configuration into a throwaway store and returns what was written. LoadSave is one
	// routine for both directions and the wrapper picks the direction, so the argument can't be
	// const even though a save is meant to leave it unchanged.
	std::vector<KeyEntry> SavedKeys(KorvuConfig& config)
	{
		RecordingStore store;
		SettingsSaveWrapper wrap(store);
		config.LoadSave(wrap);
		return store.writes;
	}

	// Compares by position and not by name, so the order of the writes is part of what is checked.
	void ExpectSameKeys(const std::vector<KeyEntry>& actual, const std::vector<KeyEntry>& expected)
	{
		// The part that both lists have. With 3 written and 5 expected keys, indexes 0 to 2 are
		// compared and keys 3 and 4 are then reported as missing.
		const size_t common = std::min(actual.size(), expected.size());
		for (size_t i = 0; i < common; i++)
		{
			if (!(actual[i] == expected[i]))
			{
				ADD_FAILURE() << "key " << i << ": written " << Describe(actual[i]) << ", expected " << Describe(expected[i]);
				// Stops at the first difference. One key added in the middle shifts all later
				// ones, and reporting each of them would bury the entry that matters.
				return;
			}
		}
		// Reached when the shared part is equal, so what remains is a surplus on one side. At most
		// one of the two loops below has anything to do.
		EXPECT_EQ(actual.size(), expected.size());
		for (size_t i = common; i < actual.size(); i++)
			ADD_FAILURE() << "unexpected key " << Describe(actual[i]);
		for (size_t i = common; i < expected.size(); i++)
			ADD_FAILURE() << "missing key " << Describe(expected[i]);
	}

	// Loads into a newly built configuration, so a member whose key is absent from the store shows
	// its default. Tests that check a second load into the same object call LoadSave themselves
	// instead.
	KorvuConfig Load(SettingsInterface& si)
	{
		KorvuConfig config;
		SettingsLoadWrapper wrap(si);
		config.LoadSave(wrap);
		return config;
	}

	// Every group compared with its own equality; for the two groups whose equality leaves a member
	// out on purpose, that member is compared as well.
	void ExpectGroupsEqual(const KorvuConfig& a, const KorvuConfig& b)
	{
		// Cpu.Equals ignores ExtraMemory, which is why that member gets a line of its own; the
		// equality test further down pins the same rule.
		EXPECT_TRUE(a.Cpu.Equals(b.Cpu));
		EXPECT_EQ(a.Cpu.ExtraMemory, b.Cpu.ExtraMemory);
		EXPECT_TRUE(a.GS.Equals(b.GS));
		EXPECT_TRUE(a.Speedhacks.Equals(b.Speedhacks));
		EXPECT_TRUE(a.Gamefixes.Equals(b.Gamefixes));
		EXPECT_TRUE(a.Profiler.Equals(b.Profiler));
		EXPECT_TRUE(a.DebuggerAnalysis == b.DebuggerAnalysis);
		EXPECT_TRUE(a.EmulationSpeed.Equals(b.EmulationSpeed));
		EXPECT_EQ(a.SavestateCompressionType, b.SavestateCompressionType);
		EXPECT_EQ(a.SavestateCompressionRatio, b.SavestateCompressionRatio);
		EXPECT_TRUE(a.SPU2 == b.SPU2);
		// The stream parameters are checked through their own Equals as well, so a failure there
		// is told apart from one in the rest of the sound options.
		EXPECT_TRUE(a.SPU2.StreamParameters.Equals(b.SPU2.StreamParameters));
		EXPECT_TRUE(a.DEV9.Equals(b.DEV9));
		// DEV9.Equals leaves the network mask out, so without this line a mask lost in a save and
		// load would go unnoticed.
		EXPECT_EQ(a.DEV9.Mask, b.DEV9.Mask);
		EXPECT_TRUE(a.USB[0].Equals(b.USB[0]));
		EXPECT_TRUE(a.USB[1].Equals(b.USB[1]));
		EXPECT_TRUE(a.Pad == b.Pad);
		EXPECT_TRUE(a.Trace == b.Trace);
		EXPECT_EQ(a.BiosFilename, b.BiosFilename);
		EXPECT_TRUE(a.Achievements == b.Achievements);
		EXPECT_TRUE(a.Mcd == b.Mcd);
		EXPECT_EQ(a.GzipIsoIndexTemplate, b.GzipIsoIndexTemplate);
		EXPECT_EQ(a.PINESlot, b.PINESlot);
		// The six clock members are put into vectors so that one failure prints the whole date and
		// time of both sides.
		EXPECT_EQ(std::vector<int>({a.RtcYear, a.RtcMonth, a.RtcDay, a.RtcHour, a.RtcMinute, a.RtcSecond}),
			std::vector<int>({b.RtcYear, b.RtcMonth, b.RtcDay, b.RtcHour, b.RtcMinute, b.RtcSecond}));
		EXPECT_EQ(a.BlockDumpSaveDirectory, b.BlockDumpSaveDirectory);
		// The core switches have no group of their own: compare everything the two write.
		KorvuConfig ca = a, cb = b;
		// SavedKeys needs objects it may modify, and the parameters are const, hence the copies.
		// Comparing all written keys also catches a member that none of the group checks above
		// reaches.
		ExpectSameKeys(SavedKeys(ca), SavedKeys(cb));
	}

	using LogCapture = TestLogCapture;

	// Sets the host floating-point control word for the lifetime of the object.
	class ScopedMXCSR
	{
	public:
		// Reads the old word before setting the new one. The register belongs to the calling
		// thread, so the object has to be destroyed on the thread that made it.
		explicit ScopedMXCSR(uint32_t value)
			: m_saved(_mm_getcsr())
		{
			_mm_setcsr(value);
		}
		// Puts the whole word back, status flags included, so exceptions raised inside the scope
		// don't leave their flags behind.
		~ScopedMXCSR() { _mm_setcsr(m_saved); }

	private:
		// The complete register as it was at construction, not just its control bits.
		uint32_t m_saved;
	};

	// Folder values for the tests that need them, restored afterwards.
	class ScopedFolders
	{
	public:
		// The members are copied in the initialiser list, which runs before the body, so the old
		// paths are kept before the shared folder variables are overwritten. Fixed paths make the
		// results the same on every machine.
		ScopedFolders()
			: m_data_root(EmuFolders::DataRoot)
			, m_bios(EmuFolders::Bios)
			, m_memory_cards(EmuFolders::MemoryCards)
		{
			EmuFolders::DataRoot = "/data/root";
			EmuFolders::Bios = "/data/root/bios";
			EmuFolders::MemoryCards = "/data/root/memcards";
		}
		// Runs also when a test leaves early, so later tests in the process find the folders as
		// they were.
		~ScopedFolders()
		{
			EmuFolders::DataRoot = m_data_root;
			EmuFolders::Bios = m_bios;
			EmuFolders::MemoryCards = m_memory_cards;
		}

	private:
		// Copies and not references: the originals are changed while this object lives.
		std::string m_data_root;
		std::string m_bios;
		std::string m_memory_cards;
	};
} // namespace

// Pins the set of keys, their order, kinds and default values in one go. Adding, removing or
// moving an option in the save routine means changing the table to match.
TEST(Config, DefaultConfigurationWritesEveryKeyWithItsDefault)
{
	// Made before the configuration so that nothing in it can pick up the folders of the machine
	// running the test.
	ScopedFolders folders;
	KorvuConfig config;
	ExpectSameKeys(SavedKeys(config), ParseKeyTable(s_default_keys));
}

// Covers members that have no key of their own or whose stored text hides their form, which the
// table can't show.
TEST(Config, DefaultConfigurationHoldsTheDocumentedRunTimeValues)
{
	const KorvuConfig config;
	// In the x86 control word, 0x8000 is flush-to-zero, 0x6000 is rounding mode 3 (toward zero),
	// 0x1F80 masks the exceptions and 0x40 is denormals-are-zero: together 0xFFC0. This is the
	// packed form of the true and 3 that the table lists for this unit.
	EXPECT_EQ(config.Cpu.FPUFPCR.bitmask, 0xFFC0u);
	// The same flags with rounding mode 0 (nearest): 0x8000 + 0x1F80 + 0x40 = 0x9FC0. Division is
	// the one unit of the four that rounds differently by default.
	EXPECT_EQ(config.Cpu.FPUDivFPCR.bitmask, 0x9FC0u);
	EXPECT_EQ(config.Cpu.VU0FPCR.bitmask, 0xFFC0u);
	EXPECT_EQ(config.Cpu.VU1FPCR.bitmask, 0xFFC0u);
	EXPECT_EQ(config.GS.GetSkipCount, -1);
	EXPECT_EQ(config.GS.BeforeDraw, -1);
	EXPECT_EQ(config.GS.MoveHandler, -1);
	EXPECT_EQ(config.ActiveAspectRatio, AspectRatioType::RAuto4_3_3_2);
	// Zero here means that no custom ratio has been set; the active ratio above is the automatic
	// one.
	EXPECT_EQ(config.ActiveCustomAspectRatio, 0.0f);
	EXPECT_FALSE(config.ForcePortable);
	// An empty port is -1 in memory, while the default table shows it saved as the text "None".
	EXPECT_EQ(config.USB[0].DeviceType, -1);
	// Every slot starts as a plain file. The type has no key in the default table, so a save alone
	// would not reveal a change.
	for (const auto& card : config.Mcd)
		EXPECT_EQ(card.Type, MemoryCardType::File);
}

// A round trip of the defaults. It fails when a key is saved under one name and loaded under
// another, or when a default lies outside the range that loading allows.
TEST(Config, SavingTheDefaultsAndLoadingThemBackGivesTheDefaults)
{
	ScopedFolders folders;
	MemorySettingsInterface si;
	{
		// The inner block ends the wrapper's life before the store is read again.
		KorvuConfig defaults;
		SettingsSaveWrapper wrap(si);
		defaults.LoadSave(wrap);
	}

	std::string log;
	KorvuConfig loaded;
	{
		// The capture lives just for the load, so output from the comparison below can't mix with
		// it. Its text is copied out before it is destroyed.
		LogCapture capture;
		loaded = Load(si);
		log = capture.Text();
	}
	ExpectGroupsEqual(loaded, KorvuConfig());
	// The defaults have to pass every check silently; a warning here would greet each user with an
	// untouched settings file.
	EXPECT_EQ(log, "");
}

// Gives nearly every key a value other than its default, loads them together, saves the result and
// compares the text. A key that is saved but not loaded comes back with its default and fails.
TEST(Config, EveryKeyLoadsAValueThatDiffersFromItsDefault)
{
	ScopedFolders folders;

	// Values that must name something valid, or that fix-ups would otherwise change.
	const std::map<std::string, std::string> chosen = {
		{"DovOvad/GS/AspectRatio", "16:9"},
		{"DovOvad/GS/FMVAspectRatioSwitch", "4:3"},
		// The number one below the default names no renderer.
		{"DovOvad/GS/Renderer", "13"},
		{"DovOvad/GS/HWDumpDirectory", "/dumps/hw"},
		{"DovOvad/GS/SWDumpDirectory", "/dumps/sw"},
		{"SPU2/Output/Backend", "SDL"},
		{"SPU2/Output/SyncMode", "Disabled"},
		{"SPU2/Output/ExpansionMode", "Surround51"},
		{"SPU2/Output/ExpandBlockSize", "4096"},
		{"DEV9/Eth/EthApi", "Sockets"},
		{"DEV9/Eth/PS2IP", "192.168.1.20"},
		{"DEV9/Eth/Mask", "255.255.255.0"},
		{"DEV9/Eth/Gateway", "192.168.1.1"},
		{"DEV9/Eth/DNS1", "1.1.1.1"},
		{"DEV9/Eth/DNS2", "8.8.4.4"},
		{"DEV9/Eth/ModeDNS1", "Manual"},
		{"DEV9/Eth/ModeDNS2", "Internal"},
		{"Debugger/Analysis/RunCondition", "Never"},
		{"Debugger/Analysis/FunctionScanMode", "Skip"},
		{"Pad1/Type", "Guitar"},
		{"Pad2/Type", "DualShock2"},
		{"Pad3/Type", "Jogcon"},
		{"Pad4/Type", "NeGcon"},
		{"Pad5/Type", "Popn"},
		{"Pad6/Type", "DualShock2"},
		{"Pad7/Type", "DualShock2"},
		{"Pad8/Type", "DualShock2"},
	};
	// No device types are registered, so a USB port can only be empty.
	const std::set<std::string> unchangeable = {"USB1/Type", "USB2/Type"};

	// The table serves as the list of keys, so a new row is covered here without further work,
	// unless its value needs an entry in the chosen map.
	const std::vector<KeyEntry> defaults = ParseKeyTable(s_default_keys);
	MemorySettingsInterface si;
	std::map<std::string, std::string> written;
	// Explicit choices come first, then the fixed USB ports, and after that a rule by kind. The
	// order matters because a chosen key must not fall through to the rule.
	for (const KeyEntry& e : defaults)
	{
		const std::string id = e.section + "/" + e.key;
		// The rules give, for example: true to false, 90 to 89, 0 to 1, 59.94 to 29.97, 0 to 0.25,
		// and "DEV9hdd.raw" to "DEV9hdd.rawx". An empty default string becomes "x". The results
		// have to stay inside each key's range, or loading would change them and log a warning.
		std::string value;
		if (const auto it = chosen.find(id); it != chosen.end())
			value = it->second;
		else if (unchangeable.count(id))
			value = e.value;
		else if (e.kind == "bool")
			value = (e.value == "true") ? "false" : "true";
		else if (e.kind == "int" || e.kind == "uint")
			value = (e.value == "0") ? "1" : std::to_string(std::stoll(e.value) - 1);
		else if (e.kind == "float")
			value = (e.value == "0") ? "0.25" : fmt::format("{}", std::stof(e.value) * 0.5f);
		else
			value = e.value + "x";

		// Every value goes in as text, whatever its kind, the way a settings file holds it. The
		// load therefore also exercises the conversion to bool, integer and float.
		si.SetStringValue(e.section.c_str(), e.key.c_str(), value.c_str());
		// Keyed by id, so the rows that appear twice in the table store the same value twice and
		// do no harm.
		written[id] = value;
	}

	KorvuConfig loaded;
	{
		// Each value was picked to be valid, so a message here means that a check refused one of
		// them or that the choice needs updating.
		LogCapture capture;
		loaded = Load(si);
		EXPECT_EQ(capture.Text(), "");
	}

	std::map<std::string, std::string> reread;
	// The save turns the members back into text. Comparing that text with what was put in covers
	// the whole path without naming each member.
	for (const KeyEntry& e : SavedKeys(loaded))
		reread[e.section + "/" + e.key] = e.value;

	for (const KeyEntry& e : defaults)
	{
		const std::string id = e.section + "/" + e.key;
		// Looks up the text that was stored for this key; the loop above has filled an entry for
		// each row.
		const std::string& value = written[id];
		if (!unchangeable.count(id))
		{
			// Guards the test itself: if a rule produced the default again, the comparison below
			// would pass even for a key that is never read.
			EXPECT_NE(value, e.value) << id;
		}
		// Booleans come back as true/false, numbers and texts as written.
		EXPECT_EQ(reread[id], value) << id;
	}

	// A few members checked directly, so that a key filling the wrong member is noticed.
	EXPECT_EQ(loaded.GS.AspectRatio, AspectRatioType::R16_9);
	// The ratio in use is not saved, so the round trip can't check it; loading is expected to set
	// it from the stored one.
	EXPECT_EQ(loaded.ActiveAspectRatio, AspectRatioType::R16_9);
	// Its default 0 turned into 1 by the rule for integers. Among four crop members with the same
	// default, a swap between loading and saving would cancel out in the text, so one is checked
	// directly.
	EXPECT_EQ(loaded.GS.CropLeft, 1);
	// The stored 13 names the software renderer.
	EXPECT_EQ(loaded.GS.Renderer, GSRendererType::SW);
	// Stays on because the chosen map also sets both dump directories. With one of them empty,
	// loading would switch it off again.
	EXPECT_TRUE(loaded.GS.DumpGSData);
	// Denormals were flipped to false, which clears both flush bits, and rounding went from 3 to
	// 2: 0x1F80 | 0x4000 = 0x5F80.
	EXPECT_EQ(loaded.Cpu.FPUFPCR.bitmask, 0x1F80u | (2u << 13));
	// Rounding went from 0 to 1 here, so the word is 0x1F80 | 0x2000 = 0x3F80.
	EXPECT_EQ(loaded.Cpu.FPUDivFPCR.bitmask, 0x1F80u | (1u << 13));
	EXPECT_EQ(loaded.SPU2.Backend, AudioBackend::SDL);
	EXPECT_EQ(loaded.SPU2.StreamParameters.ExpansionMode, AudioExpansionMode::Surround51);
	EXPECT_EQ(loaded.DEV9.Mask, (std::array<uint8_t, 4>{255, 255, 255, 0}));
	// The rule turned Count from 0 into 1 while no entry section was written, so the list holds
	// one entry made of default values. The two debugger lists below follow the same path.
	EXPECT_EQ(loaded.DEV9.EthHosts.size(), 1u);
	EXPECT_EQ(loaded.DebuggerAnalysis.SymbolSources.size(), 1u);
	EXPECT_EQ(loaded.DebuggerAnalysis.ExtraSymbolFiles.size(), 1u);
	EXPECT_TRUE(loaded.Gamefixes.XgKickHack);
	EXPECT_TRUE(loaded.Trace.EE.gif);
	EXPECT_TRUE(loaded.Trace.MISC.sif);
	// The default is empty, so the appended "x" is the whole name.
	EXPECT_EQ(loaded.BiosFilename, "x");
	// The default 0.5 halved, a value that float holds exactly, so comparing for equality is fine.
	EXPECT_EQ(loaded.EmulationSpeed.SlomoScalar, 0.25f);
	EXPECT_TRUE(loaded.EmulationSpeed.UseVSyncForTiming);
	// The last of the eight card slots, which shows that names and indexes stay in step through
	// the multitap slots.
	EXPECT_EQ(loaded.Mcd[7].Filename, "Mcd-Multitap2-Slot04.ps2x");
	EXPECT_TRUE(loaded.Mcd[7].Enabled);
	// Shows the numbers behind the type names: DualShock2 is 1, Guitar 2, Jogcon 3, NeGcon 4 and
	// Popn 5, in the order of the pad sections.
	EXPECT_EQ(loaded.Pad.Ports, (std::array<uint8_t, 8>{2, 1, 3, 4, 5, 1, 1, 1}));
	EXPECT_TRUE(loaded.Pad.MultitapPort1);
}

// Feeds numbers outside each key's range and checks the member that results. What is logged is
// left to the later tests; here just the value counts.
TEST(Config, LoadedValuesAreBroughtIntoRange)
{
	// One row sets one or two keys of a single section. Two keys share a row either to save space
	// or because one limits the other, as with the skip-draw pair.
	struct Case
	{
		const char* section;
		const char* key;
		const char* text;
		const char* second_key; // optional second key in the same section
		const char* second_text;
		// A plain function pointer, so the lambdas in the table can't capture anything and have to
		// judge by the configuration alone.
		bool (*check)(const KorvuConfig&);
	};
	// Some traces: denormals off takes 0x8000 and 0x40 out of 0xFFC0, leaving 0x7F80. A skip-draw
	// end of 4 below a start of 10 is raised to 10. Filter value 255 kept in a signed byte is -1.
	// Block size 1000 becomes 1024, while 0 and 60000 become the bounds 128 and 8192. A buffer of
	// 70000 stops at 65535 instead of wrapping round to 4464.
	const Case cases[] = {
		{"DovOvad/CPU", "FPU.DenormalsAreZero", "false", nullptr, nullptr,
			[](const KorvuConfig& c) { return c.Cpu.FPUFPCR.bitmask == 0x7F80u; }},
		{"DovOvad/CPU", "FPU.Roundmode", "7", nullptr, nullptr,
			[](const KorvuConfig& c) { return c.Cpu.FPUFPCR.bitmask == 0xFFC0u; }},
		{"DovOvad/CPU", "VU1.Roundmode", "1", nullptr, nullptr,
			[](const KorvuConfig& c) { return c.Cpu.VU1FPCR.GetRoundMode() == FPRoundMode::NegativeInfinity && c.Cpu.VU1FPCR.GetFlushToZero(); }},
		{"DovOvad/Speedhacks", "EECycleRate", "-5", "EECycleSkip", "9",
			[](const KorvuConfig& c) { return c.Speedhacks.EECycleRate == -3 && c.Speedhacks.EECycleSkip == 3; }},
		{"DovOvad/Speedhacks", "EECycleRate", "9", nullptr, nullptr,
			[](const KorvuConfig& c) { return c.Speedhacks.EECycleRate == 3; }},
		{"DovOvad/GS", "UserHacks_SkipDraw_Start", "10", "UserHacks_SkipDraw_End", "4",
			[](const KorvuConfig& c) { return c.GS.UserHacks_SkipDraw_Start == 10 && c.GS.UserHacks_SkipDraw_End == 10; }},
		// Numbers are narrowed to the member's width without a message, except where a key has a
		// range of its own (those are checked below).
		{"DovOvad/GS", "CASSharpness", "300", "TriFilter", "255",
			[](const KorvuConfig& c) { return c.GS.CASSharpness == 100 && c.GS.TriFilter == -1; }},
		{"Achievements", "NotificationsDuration", "1", "LeaderboardsDuration", "100",
			[](const KorvuConfig& c) { return c.Achievements.NotificationsDuration == 3 && c.Achievements.LeaderboardsDuration == 30; }},
		{"Achievements", "NotificationsDuration", "31", "LeaderboardsDuration", "2",
			[](const KorvuConfig& c) { return c.Achievements.NotificationsDuration == 30 && c.Achievements.LeaderboardsDuration == 3; }},
		{"SPU2/Output", "StretchOverlapMS", "100000", "ExpandBlockSize", "1000",
			[](const KorvuConfig& c) { return c.SPU2.StreamParameters.StretchOverlapMS == 15 && c.SPU2.StreamParameters.ExpandBlockSize == 1024; }},
		{"SPU2/Output", "ExpandBlockSize", "0", "ExpandHighCutoff", "-7",
			[](const KorvuConfig& c) { return c.SPU2.StreamParameters.ExpandBlockSize == 128 && c.SPU2.StreamParameters.ExpandHighCutoff == 0; }},
		{"SPU2/Output", "ExpandBlockSize", "60000", "ExpandDepth", "9.5",
			[](const KorvuConfig& c) { return c.SPU2.StreamParameters.ExpandBlockSize == 8192 && c.SPU2.StreamParameters.ExpandDepth == 5.0f; }},
		{"SPU2/Output", "BufferMS", "70000", "ExpandLowCutoff", "180",
			[](const KorvuConfig& c) { return c.SPU2.StreamParameters.BufferMS == 65535 && c.SPU2.StreamParameters.ExpandLowCutoff == 100; }},
		// The video timing divides by the frame rates: a rate that is not a positive number takes
		// the default.
		{"DovOvad/GS", "FramerateNTSC", "0", "FrameratePAL", "-50",
			[](const KorvuConfig& c) { return c.GS.FramerateNTSC == 59.94f && c.GS.FrameratePAL == 50.0f; }},
		{"DovOvad/GS", "FramerateNTSC", "inf", "FrameratePAL", "nan",
			[](const KorvuConfig& c) { return c.GS.FramerateNTSC == 59.94f && c.GS.FrameratePAL == 50.0f; }},
		{"DovOvad/GS", "FramerateNTSC", "1e-3", "FrameratePAL", "75",
			[](const KorvuConfig& c) { return c.GS.FramerateNTSC == 1e-3f && c.GS.FrameratePAL == 75.0f; }},
	};

	for (const Case& c : cases)
	{
		// Adds the key and text to any failure in this pass; without it a failed check would show
		// just the lambda call and not say which row it was.
		SCOPED_TRACE(fmt::format("{} = {}", c.key, c.text));
		MemorySettingsInterface si;
		si.SetStringValue(c.section, c.key, c.text);
		// Rows with one key leave the second pointer null, which must not reach the store.
		if (c.second_key)
			si.SetStringValue(c.section, c.second_key, c.second_text);
		// The temporary configuration lives until the end of the full expression, so handing it to
		// the check by reference is fine.
		EXPECT_TRUE(c.check(Load(si)));
	}
}

// Checks value and message together for keys people edit by hand. Each bad text must give a usable
// value and a warning that quotes what was written.
TEST(Config, HandWrittenGSValuesAreCheckedWithAWarning)
{
	// The keys a settings file often sets: a value of another kind takes the default, a number out
	// of range the nearest bound; the warning names the key, the value and what is used.
	struct Case
	{
		// The section is left out of the row because every case here belongs to the same one.
		const char* key;
		const char* text;
		const char* warning; // empty: none
		// Takes just the GS options, which keeps the lambdas short and limits each check to that
		// group.
		bool (*check)(const KorvuConfig::GSOptions&);
	};
	// Warnings are given once per value, so neighbouring rows for one key need different bad texts
	// to be logged each time. Spaces around a number are accepted, trailing letters or a fraction
	// on a whole number are not. A number too long for any integer type counts as not a number and
	// takes the default, while one that merely exceeds the range takes the nearest bound.
	const Case cases[] = {
		{"Renderer", "abc", "\"Renderer\" 'abc' is not a whole number, using the default Auto.",
			[](const KorvuConfig::GSOptions& o) { return o.Renderer == GSRendererType::Auto; }},
		{"Renderer", "12abc", "\"Renderer\" '12abc' is not a whole number, using the default Auto.",
			[](const KorvuConfig::GSOptions& o) { return o.Renderer == GSRendererType::Auto; }},
		{"Renderer", "14.5", "\"Renderer\" '14.5' is not a whole number, using the default Auto.",
			[](const KorvuConfig::GSOptions& o) { return o.Renderer == GSRendererType::Auto; }},
		// 2^32 + 12: its low 32 bits name OpenGL.
		{"Renderer", "4294967308", "\"Renderer\" 4294967308 is not a renderer",
			[](const KorvuConfig::GSOptions& o) { return o.Renderer == GSRendererType::Auto; }},
		{"Renderer", " 12 ", "", [](const KorvuConfig::GSOptions& o) { return o.Renderer == GSRendererType::OGL; }},
		{"upscale_multiplier", "2,5", "\"upscale_multiplier\" '2,5' is not a number, using the default 1.",
			[](const KorvuConfig::GSOptions& o) { return o.upscale_multiplier == 1.0f; }},
		{"upscale_multiplier", "", "\"upscale_multiplier\" '' is not a number, using the default 1.",
			[](const KorvuConfig::GSOptions& o) { return o.upscale_multiplier == 1.0f; }},
		{"upscale_multiplier", "2.5", "", [](const KorvuConfig::GSOptions& o) { return o.upscale_multiplier == 2.5f; }},
		{"upscale_multiplier", "40", "\"upscale_multiplier\" 40 is outside 0.5 to 25, using 25.",
			[](const KorvuConfig::GSOptions& o) { return o.upscale_multiplier == 25.0f; }},
		{"extrathreads", "-1", "\"extrathreads\" -1 is outside 0 to 255, using 0.",
			[](const KorvuConfig::GSOptions& o) { return o.extrathreads == 0; }},
		{"extrathreads", "300", "\"extrathreads\" 300 is outside 0 to 255, using 255.",
			[](const KorvuConfig::GSOptions& o) { return o.extrathreads == 255; }},
		{"extrathreads", "abc", "\"extrathreads\" 'abc' is not a whole number, using the default 2.",
			[](const KorvuConfig::GSOptions& o) { return o.extrathreads == 2; }},
		{"extrathreads", "8", "", [](const KorvuConfig::GSOptions& o) { return o.extrathreads == 8; }},
		{"filter", "4", "\"filter\" 4 is outside 0 to 3, using 3.", [](const KorvuConfig::GSOptions& o) { return o.filter == 3; }},
		{"filter", "1x", "\"filter\" '1x' is not a whole number, using the default 2.",
			[](const KorvuConfig::GSOptions& o) { return o.filter == 2; }},
		{"MaxAnisotropy", "32", "\"MaxAnisotropy\" 32 is outside 0 to 16, using 16.",
			[](const KorvuConfig::GSOptions& o) { return o.MaxAnisotropy == 16; }},
		{"CASMode", "-1", "\"CASMode\" -1 is outside 0 to 2, using 0.", [](const KorvuConfig::GSOptions& o) { return o.CASMode == 0; }},
		{"CASSharpness", "99999999999999999999", "\"CASSharpness\" '99999999999999999999' is not a whole number, using the default 50.",
			[](const KorvuConfig::GSOptions& o) { return o.CASSharpness == 50; }},
		// Any upscaler number but 0 (off) and 2 (DLSS asked for) is FSR: 3 stays 3, never a DLSS request.
		{"QelUpscaler", "3", "", [](const KorvuConfig::GSOptions& o) { return o.QelUpscaler == 3; }},
		{"QelUpscaler", "256", "\"QelUpscaler\" 256 is outside 0 to 255, using 255.",
			[](const KorvuConfig::GSOptions& o) { return o.QelUpscaler == 255; }},
		// The sharpness is a whole byte (the upscaler takes a hundredth of it).
		{"QelUpscalerSharpness", "200", "", [](const KorvuConfig::GSOptions& o) { return o.QelUpscalerSharpness == 200; }},
		{"QelUpscalerSharpness", "300", "\"QelUpscalerSharpness\" 300 is outside 0 to 255, using 255.",
			[](const KorvuConfig::GSOptions& o) { return o.QelUpscalerSharpness == 255; }},
		{"fxaa", "maybe", "\"fxaa\" 'maybe' is not true or false, using the default false.",
			[](const KorvuConfig::GSOptions& o) { return !o.fxaa; }},
		// An empty value would read as a leading part of "true".
		{"HWAA1", "", "\"HWAA1\" '' is not true or false, using the default false.",
			[](const KorvuConfig::GSOptions& o) { return !o.HWAA1; }},
		{"HWAA1", "true", "", [](const KorvuConfig::GSOptions& o) { return o.HWAA1; }},
		{"LoadTextureReplacements", "2", "\"LoadTextureReplacements\" '2' is not true or false, using the default false.",
			[](const KorvuConfig::GSOptions& o) { return !o.LoadTextureReplacements; }},
		{"DumpReplaceableTextures", "on", "", [](const KorvuConfig::GSOptions& o) { return o.DumpReplaceableTextures; }},
		{"OsdShowFPS", "x", "\"OsdShowFPS\" 'x' is not true or false, using the default false.",
			[](const KorvuConfig::GSOptions& o) { return !o.OsdShowFPS; }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(fmt::format("{} = '{}'", c.key, c.text));
		MemorySettingsInterface si;
		si.SetStringValue("DovOvad/GS", c.key, c.text);
		// Has to exist before the load, since the messages are written while the values are read.
		LogCapture capture;
		const KorvuConfig loaded = Load(si);
		EXPECT_TRUE(c.check(loaded.GS));
		// The empty text marks a row that has to stay silent; it is not searched for, because
		// every text contains it.
		if (c.warning[0] != '\0')
		{
			// A part of the log is enough, which lets a row give just the start of a long message,
			// as the one with the list of renderers does.
			EXPECT_TRUE(capture.Contains(c.warning)) << capture.Text();
		}
		else
		{
			// A valid value must log nothing at all, which is stricter than the absence of one
			// warning.
			EXPECT_EQ(capture.Text(), "");
		}
	}
}

// Covers options stored as names. A text that matches no name leaves the default in place, and for
// some keys this happens without a message.
TEST(Config, UnrecognisedNamesKeepTheDefault)
{
	struct Case
	{
		const char* section;
		const char* key;
		const char* text;
		// The full expected log including line breaks, since it is compared as a whole.
		const char* message; // nullptr: silent
	};
	// Most of these texts are close to a valid name: a different case, "5.1" for an expansion
	// mode, or a number where a name is wanted. So matching is exact, and an index is not taken in
	// place of a name. The three sound keys are the silent ones.
	const Case cases[] = {
		{"DovOvad/GS", "AspectRatio", "auto 4:3/3:2",
			"(LoadSettings) Warning: Unrecognized value 'auto 4:3/3:2' on key 'AspectRatio'\n"
			"\tUsing the default setting of 'Auto 4:3/3:2'.\n"},
		{"DEV9/Eth", "EthApi", "PCAP bridged",
			"(LoadSettings) Warning: Unrecognized value 'PCAP bridged' on key 'EthApi'\n"
			"\tUsing the default setting of 'Unset'.\n"},
		{"Debugger/Analysis", "RunCondition", "3",
			"(LoadSettings) Warning: Unrecognized value '3' on key 'RunCondition'\n"
			"\tUsing the default setting of 'If Debugger Is Open'.\n"},
		{"SPU2/Output", "Backend", "cubeb", nullptr},
		{"SPU2/Output", "SyncMode", "timestretch", nullptr},
		{"SPU2/Output", "ExpansionMode", "5.1", nullptr},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.key);
		MemorySettingsInterface si;
		si.SetStringValue(c.section, c.key, c.text);

		LogCapture capture;
		const KorvuConfig loaded = Load(si);
		// Shows that a bad name changes nothing else either. It runs while the capture is active,
		// so the saves it makes for its comparison must be silent too.
		ExpectGroupsEqual(loaded, KorvuConfig());
		// Whole-text equality also proves that the warning comes once. The null pointer is
		// replaced first, because a string can't be compared with null.
		EXPECT_EQ(capture.Text(), c.message ? c.message : "");
	}
}

// An address is taken whole or not at all: one bad part makes all four bytes zero, so no half-read
// address is left behind.
TEST(Config, NetworkAddressesThatDoNotParseBecomeZero)
{
	struct Case
	{
		const char* text;
		std::array<uint8_t, 4> expected;
		bool error;
	};
	// A leading zero doesn't switch to octal: "010" is 10, not 8. Refused are too few or too many
	// parts, a trailing dot, a part above 255 or with too many digits, a sign, trailing letters
	// and the empty text.
	const Case cases[] = {
		{"192.168.1.20", {192, 168, 1, 20}, false},
		{"010.0.0.255", {10, 0, 0, 255}, false},
		{"1.2.3", {0, 0, 0, 0}, true},
		{"1.2.3.", {0, 0, 0, 0}, true},
		{"256.1.1.1", {0, 0, 0, 0}, true},
		{"1.2.3.4000", {0, 0, 0, 0}, true},
		{"-1.2.3.4", {0, 0, 0, 0}, true},
		{"1.2.3.4.5", {0, 0, 0, 0}, true},
		{"1.2.3.4x", {0, 0, 0, 0}, true},
		{"", {0, 0, 0, 0}, true},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		MemorySettingsInterface si;
		si.SetStringValue("DEV9/Eth", "PS2IP", c.text);
		// A valid address in a second key, to show that a failure in the first doesn't end the
		// reading of the section.
		si.SetStringValue("DEV9/Eth", "Gateway", "10.0.0.1");

		LogCapture capture;
		const KorvuConfig loaded = Load(si);
		EXPECT_EQ(loaded.DEV9.PS2IP, c.expected);
		// The other addresses are read regardless.
		EXPECT_EQ(loaded.DEV9.Gateway, (std::array<uint8_t, 4>{10, 0, 0, 1}));
		// Compared as a whole, so one bad address must give exactly one message.
		EXPECT_EQ(capture.Text(), c.error ? "Invalid IP address in settings file\n" : "");
	}
}

// Follows the host list through a load, a repeated load and a save. Each entry has its own
// section, named after its index.
TEST(Config, HostListReadsCountEntriesAndLogsEnabledOnes)
{
	MemorySettingsInterface si;
	si.SetBoolValue("DEV9/Eth", "EthLogDNS", true);
	// Announces three entries although just sections 0 and 2 are filled. The count decides the
	// length of the list, not the sections found.
	si.SetIntValue("DEV9/Eth/Hosts", "Count", 3);
	si.SetStringValue("DEV9/Eth/Hosts/Host0", "Url", "example.test");
	si.SetStringValue("DEV9/Eth/Hosts/Host0", "Desc", "first");
	si.SetStringValue("DEV9/Eth/Hosts/Host0", "Address", "10.1.2.3");
	si.SetBoolValue("DEV9/Eth/Hosts/Host0", "Enabled", true);
	// Has an address but no Enabled key, so it loads as disabled and is left out of the log.
	si.SetStringValue("DEV9/Eth/Hosts/Host2", "Url", "off.test");
	si.SetStringValue("DEV9/Eth/Hosts/Host2", "Address", "10.1.2.4");

	KorvuConfig loaded;
	{
		LogCapture capture;
		loaded = Load(si);
		// Just entry 0 is reported: entry 1 is blank and entry 2 is disabled.
		EXPECT_EQ(capture.Text(), "DEV9: Host entry 0: url example.test mapped to 10.1.2.3\n");
	}

	using HostEntry = KorvuConfig::DEV9Options::HostEntry;
	// The missing entry 1 keeps its place with empty texts and a zero address, so entry 2 does not
	// move up.
	const std::vector<HostEntry> expected = {
		{"example.test", "first", {10, 1, 2, 3}, true},
		{"", "", {0, 0, 0, 0}, false},
		{"off.test", "", {10, 1, 2, 4}, false},
	};
	EXPECT_EQ(loaded.DEV9.EthHosts, expected);

	// Loading again into the same configuration replaces the list.
	SettingsLoadWrapper wrap(si);
	// The object already holds three entries. A load that appended without emptying the list first
	// would leave six.
	loaded.LoadSave(wrap);
	EXPECT_EQ(loaded.DEV9.EthHosts, expected);

	// Saving writes the count and one section per entry.
	MemorySettingsInterface out;
	{
		// A fresh store, so what is found in it afterwards can't be left over from the input.
		SettingsSaveWrapper save(out);
		loaded.LoadSave(save);
	}
	int32_t count = 0;
	// The count has to be saved along with the entries, otherwise the next load would read none of
	// them.
	EXPECT_TRUE(out.GetIntValue("DEV9/Eth/Hosts", "Count", &count));
	EXPECT_EQ(count, 3);
	std::string address;
	EXPECT_TRUE(out.GetStringValue("DEV9/Eth/Hosts/Host2", "Address", &address));
	// Entry 2 is saved under its own index even though entry 1 before it is blank.
	EXPECT_EQ(address, "10.1.2.4");
}

// The count comes from the file and sets how many entries are built, so a huge number must not
// turn into a huge list. Negative counts mean an empty list.
TEST(Config, ListCountsAreBounded)
{
	struct Case
	{
		const char* section;
		int32_t count;
		size_t expected;
		bool warning;
	};
	// Counts above the limit are cut to 1024 with a warning, while negative ones become 0 in
	// silence. No entry sections are written, so the 1024 entries are all default ones.
	const Case cases[] = {
		{"DEV9/Eth/Hosts", -4, 0, false},
		{"DEV9/Eth/Hosts", 2147483647, 1024, true},
		{"Debugger/Analysis/SymbolSources", 2000000000, 1024, true},
		{"Debugger/Analysis/ExtraSymbolFiles", -1, 0, false},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(fmt::format("{} {}", c.section, c.count));
		MemorySettingsInterface si;
		si.SetIntValue(c.section, "Count", c.count);

		LogCapture capture;
		const KorvuConfig loaded = Load(si);
		// Just one of the three lists is given a count in each row and the others stay empty, so
		// the sum equals the size of the list under test and the row needs no way to select it.
		const size_t size = loaded.DEV9.EthHosts.size() + loaded.DebuggerAnalysis.SymbolSources.size() +
							loaded.DebuggerAnalysis.ExtraSymbolFiles.size();
		EXPECT_EQ(size, c.expected);
		const std::string log = capture.Text();
		const std::string expected_log =
			c.warning ? fmt::format("Settings section '{}' lists {} entries; only the first 1024 are read.\n", c.section, c.count) : "";
		// Checks both directions: the warning names the section and the number that was asked for,
		// and nothing is logged when there is no cut.
		EXPECT_EQ(log, expected_log);
	}
}

// The same rules as for the host list, with sections named by the bare index: "SymbolSources/0"
// and not a word followed by a number.
TEST(Config, DebuggerListsLoadTheirEntries)
{
	MemorySettingsInterface si;
	si.SetIntValue("Debugger/Analysis/SymbolSources", "Count", 2);
	si.SetStringValue("Debugger/Analysis/SymbolSources/0", "Name", "first");
	// Entry 1 gets a flag but no name and entry 0 a name but no flag, so the expected list shows
	// the default of each.
	si.SetBoolValue("Debugger/Analysis/SymbolSources/1", "ClearDuringAnalysis", true);
	si.SetIntValue("Debugger/Analysis/ExtraSymbolFiles", "Count", 1);
	si.SetStringValue("Debugger/Analysis/ExtraSymbolFiles/0", "Path", "/x.sym");
	// Kept as text, so the prefix and the digits come back exactly as written.
	si.SetStringValue("Debugger/Analysis/ExtraSymbolFiles/0", "BaseAddress", "0x100000");
	si.SetStringValue("Debugger/Analysis/ExtraSymbolFiles/0", "Condition", "cond");

	KorvuConfig loaded = Load(si);
	// A second load into the same configuration must not append the entries again.
	{
		SettingsLoadWrapper wrap(si);
		loaded.LoadSave(wrap);
	}

	using Source = KorvuConfig::DebugSymbolSource;
	using File = KorvuConfig::DebugExtraSymbolFile;
	// Two sources and not four, which proves that the second load replaced the lists.
	EXPECT_EQ(loaded.DebuggerAnalysis.SymbolSources, (std::vector<Source>{{"first", false}, {"", true}}));
	EXPECT_EQ(loaded.DebuggerAnalysis.ExtraSymbolFiles, (std::vector<File>{{"/x.sym", "0x100000", "cond"}}));

	// And the lists survive a save and load.
	MemorySettingsInterface out;
	{
		SettingsSaveWrapper save(out);
		loaded.LoadSave(save);
	}
	// Loads the saved copy into a new object and compares all groups, so the lists and everything
	// around them must survive.
	ExpectGroupsEqual(Load(out), loaded);
}

// An unknown pad type doesn't fall back to the default as other names do; the position becomes
// empty.
TEST(Config, UnknownControllerTypeDisconnectsThePosition)
{
	MemorySettingsInterface si;
	si.SetStringValue("Pad2", "Type", "Keyboard");
	si.SetStringValue("Pad3", "Type", "Guitar");
	// The wrong case is enough to be refused. Pad 1 normally defaults to DualShock2, so the 0
	// expected for it below shows that the default is not used.
	si.SetStringValue("Pad1", "Type", "dualshock2");

	LogCapture capture;
	const KorvuConfig loaded = Load(si);
	// Position 3 holds 2, the number of Guitar, so the bad entries on either side don't disturb a
	// good one. Positions without a key load as 0 except the first, whose key is bad here.
	EXPECT_EQ(loaded.Pad.Ports, (std::array<uint8_t, 8>{0, 0, 2, 0, 0, 0, 0, 0}));
	// Messages follow the order of the pads and not the order in which the keys were stored: pad 1
	// was set last and is reported first.
	EXPECT_EQ(capture.Text(), "Invalid controller type dualshock2 specified in config, disconnecting.\n"
							  "Invalid controller type Keyboard specified in config, disconnecting.\n");
}

// The ratio in use can differ from the stored one while running. After a load it has to match the
// setting again, whatever was taken over from the old configuration.
TEST(Config, ActiveAspectRatioFollowsTheSettingAfterALoad)
{
	struct Case
	{
		const char* aspect; // nullptr: key absent
		AspectRatioType expected;
		// The custom ratio left after the load. The old 1.25 is kept for a fixed ratio or
		// stretching and becomes 0 for the automatic one.
		float custom;
	};
	const Case cases[] = {
		{"4:3", AspectRatioType::R4_3, 1.25f},
		{"Stretch", AspectRatioType::Stretch, 1.25f},
		{"Auto 4:3/3:2", AspectRatioType::RAuto4_3_3_2, 0.0f},
		{nullptr, AspectRatioType::RAuto4_3_3_2, 0.0f},
	};

	for (const Case& c : cases)
	{
		// The trace text can't be built from a null pointer, so the row without a key gets a name
		// of its own.
		SCOPED_TRACE(c.aspect ? c.aspect : "(absent)");
		MemorySettingsInterface si;
		if (c.aspect)
			si.SetStringValue("DovOvad/GS", "AspectRatio", c.aspect);

		// As the settings are applied: the old configuration's run-time members are taken over,
		// then the settings are loaded.
		KorvuConfig old_config;
		// Differs from every expected ratio, so a load that left the taken value in place would
		// fail in each row.
		old_config.ActiveAspectRatio = AspectRatioType::R16_9;
		old_config.ActiveCustomAspectRatio = 1.25f;

		KorvuConfig config;
		// Has to come before the load. Done afterwards, it would put the old ratio back over the
		// one just read.
		config.TakeRuntimeFields(old_config);
		SettingsLoadWrapper wrap(si);
		config.LoadSave(wrap);
		EXPECT_EQ(config.ActiveAspectRatio, c.expected);
		EXPECT_EQ(config.ActiveCustomAspectRatio, c.custom);
	}
}

// Each side is tried with the same values, from valid ones to the ends of the 32-bit range: 2048
// is the largest kept, 2049 is cut to it, and any negative number becomes 0.
TEST(Config, CropsAreBroughtIntoRange)
{
	// The display rectangle multiplies a crop by the texture's scale: values near the integer
	// limits would overflow it.
	const struct
	{
		const char* text;
		int32_t expected;
	} cases[] = {
		{"0", 0},
		{"16", 16},
		{"720", 720},
		{"2048", 2048},
		{"2049", 2048},
		{"100000000", 2048},
		{"2147483647", 2048},
		{"-1", 0},
		{"-2147483648", 0},
	};
	// The order has to match that of the crops array below, because the same index is used for
	// both.
	const char* const keys[] = {"CropLeft", "CropTop", "CropRight", "CropBottom"};

	for (const auto& c : cases)
	{
		for (size_t k = 0; k < std::size(keys); k++)
		{
			SCOPED_TRACE(fmt::format("{} = {}", keys[k], c.text));
			MemorySettingsInterface si;
			si.SetStringValue("DovOvad/GS", keys[k], c.text);
			const KorvuConfig loaded = Load(si);
			const int32_t crops[] = {loaded.GS.CropLeft, loaded.GS.CropTop, loaded.GS.CropRight, loaded.GS.CropBottom};
			// Checks all four sides each time. The three that were not set must stay 0, which
			// catches a key that fills its neighbour.
			for (size_t other = 0; other < std::size(keys); other++)
				EXPECT_EQ(crops[other], (other == k) ? c.expected : 0) << keys[other];
		}
	}
}

// A NaN or an infinity has no nearest bound, so it takes the default; a finite number outside the
// range takes the closer end. The two cases have different messages.
TEST(Config, FloatSettingsThatAreNotFiniteOrOutOfRangeAreReplacedWithAWarningNamingTheKey)
{
	const struct
	{
		const char* section;
		const char* key;
		const char* text;
		// Compared exactly. This works because the values here are ones that float holds without
		// rounding.
		float expected;
		const char* warning; // null: none
	} cases[] = {
		{"DovOvad/GS", "upscale_multiplier", "nan", 1.0f, "Invalid \"upscale_multiplier\" nan, using the default 1."},
		{"DovOvad/GS", "upscale_multiplier", "inf", 1.0f, "Invalid \"upscale_multiplier\" inf, using the default 1."},
		{"DovOvad/GS", "upscale_multiplier", "1e9", 25.0f, "\"upscale_multiplier\" 1e+09 is outside 0.5 to 25, using 25."},
		{"DovOvad/GS", "upscale_multiplier", "26", 25.0f, "\"upscale_multiplier\" 26 is outside 0.5 to 25, using 25."},
		{"DovOvad/GS", "upscale_multiplier", "-2", 0.5f, "\"upscale_multiplier\" -2 is outside 0.5 to 25, using 0.5."},
		{"DovOvad/GS", "upscale_multiplier", "0", 0.5f, "\"upscale_multiplier\" 0 is outside 0.5 to 25, using 0.5."},
		{"DovOvad/GS", "upscale_multiplier", "0.5", 0.5f, nullptr},
		{"DovOvad/GS", "upscale_multiplier", "25", 25.0f, nullptr},
		{"DovOvad/GS", "upscale_multiplier", "2.5", 2.5f, nullptr},
		{"DovOvad/GS", "StretchY", "-inf", 100.0f, "Invalid \"StretchY\" -inf, using the default 100."},
		{"DovOvad/GS", "StretchY", "0", 1.0f, "\"StretchY\" 0 is outside 1 to 1000, using 1."},
		{"DovOvad/GS", "OsdScale", "nan", 100.0f, "Invalid \"OsdScale\" nan, using the default 100."},
		{"DovOvad/GS", "OsdMargin", "-5", 0.0f, "\"OsdMargin\" -5 is outside 0 to 1000, using 0."},
		{"Framerate", "TurboScalar", "inf", 2.0f, "Invalid \"TurboScalar\" inf, using the default 2."},
		{"Framerate", "NominalScalar", "0", 0.0f, nullptr},
		{"SPU2/Output", "ExpandShift", "nan", 0.0f, "Invalid \"ExpandShift\" nan, using the default 0."},
		{"SPU2/Output", "ExpandDepth", "9", 5.0f, "\"ExpandDepth\" 9 is outside 0 to 5, using 5."},
	};
	// Finds the member for a key so that the table can stay plain data. A new row with another key
	// also needs an entry in this map.
	const auto value_of = [](const KorvuConfig& c, const std::string& key) -> float {
		const std::map<std::string, float> values = {{"upscale_multiplier", c.GS.upscale_multiplier},
			{"StretchY", c.GS.StretchY}, {"OsdScale", c.GS.OsdScale}, {"OsdMargin", c.GS.OsdMargin},
			{"TurboScalar", c.EmulationSpeed.TurboScalar}, {"NominalScalar", c.EmulationSpeed.NominalScalar},
			{"ExpandShift", c.SPU2.StreamParameters.ExpandShift}, {"ExpandDepth", c.SPU2.StreamParameters.ExpandDepth}};
		// An unknown key makes at() throw, which fails the test loudly instead of comparing with a
		// made-up zero.
		return values.at(key);
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(fmt::format("{} = {}", c.key, c.text));
		MemorySettingsInterface si;
		si.SetStringValue(c.section, c.key, c.text);
		// Made anew for every row, so a message can't be credited to the wrong value.
		TestLogCapture log;
		const KorvuConfig loaded = Load(si);
		EXPECT_EQ(value_of(loaded, c.key), c.expected);
		// For a silent row it is enough that the key isn't named in the log, so an unrelated
		// message would not fail this check.
		if (c.warning)
			EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
		else
			EXPECT_FALSE(log.Contains(c.key)) << log.Text();
	}

	// A crop beyond what the GS reads is named too.
	MemorySettingsInterface si;
	// An integer key, checked here because it reports its range in the same words as the float
	// keys do.
	si.SetStringValue("DovOvad/GS", "CropBottom", "5000");
	TestLogCapture log;
	// The load happens inside this check, after the capture has been made, so its warning is there
	// for the next line.
	EXPECT_EQ(Load(si).GS.CropBottom, 2048);
	EXPECT_TRUE(log.Contains("\"CropBottom\" 5000 is outside 0 to 2048, using 2048.")) << log.Text();
}

// Draw dumps go into two directories, and dumping is turned off at load time when either is
// missing.
TEST(Config, DumpDirectoriesAreMadeAbsoluteAndDumpingNeedsBoth)
{
	// Relative names are resolved against the data root, which therefore has to be a known path.
	ScopedFolders folders;
	struct Case
	{
		const char* hw;
		const char* sw;
		const char* expected_hw;
		const char* expected_sw;
		bool dumping;
	};
	// Relative paths get "/data/root/" in front and lose a trailing slash, absolute ones stay as
	// they are. An empty text stays empty and does not become the data root itself, which is what
	// lets the check for a missing directory work.
	const Case cases[] = {
		{"hw", "/abs/sw", "/data/root/hw", "/abs/sw", true},
		{"nested/dir", "sw/", "/data/root/nested/dir", "/data/root/sw", true},
		{"", "/abs/sw", "", "/abs/sw", false},
		{"/abs/hw", "", "/abs/hw", "", false},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(fmt::format("'{}' '{}'", c.hw, c.sw));
		MemorySettingsInterface si;
		// Asked for in every row, so an off state after the load can come just from the missing
		// directory.
		si.SetBoolValue("DovOvad/GS", "DumpGSData", true);
		si.SetStringValue("DovOvad/GS", "HWDumpDirectory", c.hw);
		si.SetStringValue("DovOvad/GS", "SWDumpDirectory", c.sw);

		LogCapture capture;
		const KorvuConfig loaded = Load(si);
		EXPECT_EQ(loaded.GS.HWDumpDirectory, c.expected_hw);
		EXPECT_EQ(loaded.GS.SWDumpDirectory, c.expected_sw);
		EXPECT_EQ(loaded.GS.DumpGSData, c.dumping);
		// The message appears exactly when the switch was turned off, so a user learns why no
		// dumps are made.
		EXPECT_EQ(capture.Text(), c.dumping ? "" : "Draw dumping is enabled but directory is unconfigured, please set one.\n");
	}
}

// Two kinds of refused numbers: renderers that exist but not on this platform, and numbers that
// name none. Both end as Auto with different messages.
TEST(Config, RendererFromTheSettingsThatIsNotAvailableFallsBackToTheAutomaticChoice)
{
	struct Case
	{
		const char* value;
		GSRendererType expected;
		const char* warning; // empty: nothing logged
	};
	// The check has to see the number before it is stored in a narrower type. 268 is 256 + 12, so
	// its low eight bits alone would select OpenGL. Each bad number occurs once in the table,
	// because a repeated one would not be reported again.
	const Case cases[] = {
		{"3", GSRendererType::Auto, "Direct3D 11 is not available on this platform, using the automatic renderer instead.\n"},
		{"15", GSRendererType::Auto, "Direct3D 12 is not available on this platform, using the automatic renderer instead.\n"},
		{"17", GSRendererType::Auto, "Metal is not available on this platform, using the automatic renderer instead.\n"},
		// A number that names no renderer (also one that a narrowing would turn into one: 268 is 12
		// in eight bits) is the default, with the numbers that are renderers.
		{"99", GSRendererType::Auto, "\"Renderer\" 99 is not a renderer (-1 Auto, 11 Null, 12 OpenGL, 13 Software, "
									 "14 Vulkan), using the default Auto.\n"},
		{"268", GSRendererType::Auto, "\"Renderer\" 268 is not a renderer (-1 Auto, 11 Null, 12 OpenGL, 13 Software, "
									  "14 Vulkan), using the default Auto.\n"},
		{"0", GSRendererType::Auto, "\"Renderer\" 0 is not a renderer (-1 Auto, 11 Null, 12 OpenGL, 13 Software, "
									"14 Vulkan), using the default Auto.\n"},
		{"-1", GSRendererType::Auto, ""},
		{"11", GSRendererType::Null, ""},
		{"12", GSRendererType::OGL, ""},
		{"13", GSRendererType::SW, ""},
		{"14", GSRendererType::VK, ""},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.value);
		MemorySettingsInterface si;
		si.SetStringValue("DovOvad/GS", "Renderer", c.value);

		LogCapture capture;
		const KorvuConfig loaded = Load(si);
		EXPECT_EQ(loaded.GS.Renderer, c.expected);
		EXPECT_EQ(capture.Text(), c.warning);
	}

	// Saving writes what the options hold and changes nothing.
	KorvuConfig config;
	// Set directly on the member, so it did not pass the check that loading makes.
	config.GS.Renderer = GSRendererType::DX11;
	LogCapture capture;
	MemorySettingsInterface saved;
	SettingsSaveWrapper wrap(saved);
	config.LoadSave(wrap);
	// The fallback belongs to loading. A save that applied it would change a configuration in use
	// and lose the user's choice.
	EXPECT_EQ(config.GS.Renderer, GSRendererType::DX11);
	int32_t value = 0;
	EXPECT_TRUE(saved.GetIntValue("DovOvad/GS", "Renderer", &value));
	// The unavailable renderer is written under its own number, 3.
	EXPECT_EQ(value, 3);
	EXPECT_EQ(capture.Text(), "");
}

// A run loads its settings again at every settings update: the warning about a renderer value is
// given when the value is new, once, not at every load.
TEST(Config, RendererWarningsAreGivenOncePerValue)
{
	// The same text that the fallback test expects, so a change in wording has to be made in both
	// places.
	const std::string d3d11 = "Direct3D 11 is not available on this platform, using the automatic renderer instead.\n";
	const std::string unknown = "\"Renderer\" 99 is not a renderer (-1 Auto, 11 Null, 12 OpenGL, 13 Software, 14 "
								"Vulkan), using the default Auto.\n";
	struct Step
	{
		const char* value;
		std::string warning;
	};
	// Starts with a good value because the memory of the last warning outlives single
	// configurations and may hold anything from earlier tests. After that, 3 warns once and is
	// then silent, 99 warns as a new value, and 14 clears the memory so that the last 3 is
	// reported again.
	const Step steps[] = {
		{"14", ""}, // whatever an earlier test loaded last
		{"3", d3d11},
		{"3", ""},
		{"3", ""},
		{"99", unknown},
		{"99", ""},
		{"14", ""},
		{"3", d3d11},
	};
	for (const Step& step : steps)
	{
		SCOPED_TRACE(step.value);
		MemorySettingsInterface si;
		si.SetStringValue("DovOvad/GS", "Renderer", step.value);
		LogCapture capture;
		// A std::string is needed on one side to compare the characters; two plain pointers would
		// be compared by address. Both bad numbers fall back to Auto even when no warning is
		// given.
		EXPECT_EQ(Load(si).GS.Renderer, step.value == std::string("14") ? GSRendererType::VK : GSRendererType::Auto);
		// An empty expected text means that a repeated bad value must be silent.
		EXPECT_EQ(capture.Text(), step.warning);
	}
}

// The checked keys of a settings file loaded again with the same value warn once; a good value in
// between, or another bad one, lets the warning be said again.
TEST(Config, SettingWarningsAreGivenOncePerValue)
{
	// One message for each kind of refusal: not a number, above an integer range and above a float
	// range. Each ends in a line break because the log is compared as a whole.
	const std::string filter_text = "\"filter\" 'abc' is not a whole number, using the default 2.\n";
	const std::string sharpness = "\"CASSharpness\" 300 is outside 0 to 100, using 100.\n";
	const std::string upscale = "\"upscale_multiplier\" 30 is outside 0.5 to 25, using 25.\n";
	struct Step
	{
		const char* key;
		const char* value;
		std::string warning;
	};
	// For each key the pattern is bad, the same again, good, bad again, with a warning expected at
	// the first and the last. The filter key begins with a good value, since an earlier test may
	// have left a refused one in memory.
	const Step steps[] = {
		{"filter", "1", ""},
		{"filter", "abc", filter_text},
		{"filter", "abc", ""},
		{"filter", "1", ""},
		{"filter", "abc", filter_text},
		{"CASSharpness", "300", sharpness},
		{"CASSharpness", "300", ""},
		{"CASSharpness", "50", ""},
		{"CASSharpness", "300", sharpness},
		{"upscale_multiplier", "30", upscale},
		{"upscale_multiplier", "30", ""},
		{"upscale_multiplier", "2", ""},
		{"upscale_multiplier", "30", upscale},
	};
	for (const Step& step : steps)
	{
		SCOPED_TRACE(fmt::format("{} = {}", step.key, step.value));
		MemorySettingsInterface si;
		// Each step builds a new store and a new configuration, so what suppresses the repeat has
		// to be kept outside both.
		si.SetStringValue("DovOvad/GS", step.key, step.value);
		LogCapture capture;
		// The loaded object is not needed; the value it would hold is covered elsewhere and just
		// the log counts here.
		Load(si);
		EXPECT_EQ(capture.Text(), step.warning);
	}
}

// The fullscreen mode and the GL read-back switch are keys of the GS section that the devices take
// from the options: loaded with them, never written or deleted by the configuration.
TEST(Config, DeviceKeysOfTheGSSectionAreLoadedButNeverWritten)
{
	// Holds the two keys as another part of the program would have stored them.
	MemorySettingsInterface si;
	si.SetStringValue("DovOvad/GS", "FullscreenMode", "1920 x 1080 @ 60 Hz");
	si.SetBoolValue("DovOvad/GS", "DisableGLDownloadPBO", true);
	KorvuConfig loaded = Load(si);
	EXPECT_EQ(loaded.GS.FullscreenMode, "1920 x 1080 @ 60 Hz");
	EXPECT_TRUE(loaded.GS.DisableGLDownloadPBO);
	MemorySettingsInterface empty;
	// Without the key the mode is an empty text.
	EXPECT_EQ(Load(empty).GS.FullscreenMode, "");

	// Goes through all keys of a save, so the two names must not turn up in any section.
	for (const KeyEntry& entry : SavedKeys(loaded))
	{
		EXPECT_NE(entry.key, "FullscreenMode");
		EXPECT_NE(entry.key, "DisableGLDownloadPBO");
	}
	// Clearing works on the keys that the configuration writes itself. Deleting these two here
	// would lose settings that no later save puts back.
	KorvuConfig::ClearCoreSettings(&si);
	EXPECT_TRUE(si.ContainsValue("DovOvad/GS", "FullscreenMode"));
	EXPECT_TRUE(si.ContainsValue("DovOvad/GS", "DisableGLDownloadPBO"));
}

// The environment values of the GS options are read at every load, with the variables' documented
// meaning; unset variables give the defaults.
TEST(Config, GSOptionsTakeTheEnvironmentAtEachLoad)
{
	// The position in this list ties each name to its value further down and to its saved text, so
	// a new variable has to be added to the names and the values at the same place.
	const char* const names[] = {"USE_NON_SEMANTIC_DEBUG_INFO", "OXLE_FSR_DEBUG", "OXLE_DLSS_PRESET",
		"OXLE_DLSS_MOTION", "OXLE_DLSS_MV_SCALE", "OXLE_DLSS_BIAS", "OXLE_CAPTURE", "OXLE_CAPTURE_FROM",
		"OXLE_CAPTURE_FRAMES", "OXLE_CAPTURE_SIZE", "OXLE_EXIT_FRAME", "OXLE_SHOT_FRAMES", "OXLE_SHOT_DIR",
		"OXLE_DLSS_DEPTH_LOG", "OXLE_HOST_TRACE_GS", "USE_C_DRAW_SCANLINE", "OXLE_CMP_MSCAL", "OXLE_CMP_PATH1",
		"OXLE_HOST_DUMP_PACKET_SIZE"};
	// An optional tells a variable that was not set from one that was set to nothing. Some of the
	// options depend on that difference, so restoring must keep it.
	std::vector<std::optional<std::string>> saved;
	for (const char* name : names)
	{
		const char* value = std::getenv(name);
		// The text is copied before the variable is removed, because the pointer from getenv may
		// no longer be valid afterwards.
		saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
		unsetenv(name);
	}

	MemorySettingsInterface si;
	// With all the variables gone, this is what an empty environment gives. The settings store is
	// empty as well and stays so throughout the test.
	const KorvuConfig::GSOptions::EnvironmentOptions defaults = Load(si).GS.Environment;
	EXPECT_FALSE(defaults.NonSemanticDebugInfo);
	EXPECT_FALSE(defaults.FSRDebug);
	EXPECT_EQ(defaults.DLSSPreset, 0);
	// This switch is on by default, so the value tried later has to be one that turns it off.
	EXPECT_TRUE(defaults.DLSSMotion);
	EXPECT_EQ(defaults.DLSSMotionVectorScale, 1.0f);
	EXPECT_EQ(defaults.DLSSBias, 1.0f);
	EXPECT_EQ(defaults.Capture, "");
	EXPECT_EQ(defaults.CaptureFrom, 0u);
	EXPECT_EQ(defaults.CaptureFrames, 600u);
	EXPECT_EQ(defaults.ExitFrame, 0u);
	EXPECT_EQ(defaults.ShotDir, "");
	EXPECT_FALSE(defaults.DLSSDepthLog);
	EXPECT_EQ(defaults.TraceGSFile, "");
	// No value, as opposed to the empty text of the fields around it: this option distinguishes an
	// unset variable from an empty one.
	EXPECT_EQ(defaults.PlainScanlineFile, std::nullopt);
	EXPECT_EQ(defaults.Vu1DumpList, "");
	EXPECT_EQ(defaults.Path1Capture, "");
	EXPECT_EQ(defaults.DumpPacketSize, std::nullopt);

	const char* const values[] = {"true", "1", "C", "0", "2.5", "-1", "/tmp/c.mp4", "30", "90", "320x240", "12",
		"1,2", "/tmp/shots", "", "/tmp/gs.trace", "/tmp/keys.txt", "2,3", "0,1", "0x1A0"};
	// Stops the build when one of the two lists grows without the other, before the loop below
	// could read past the end.
	static_assert(std::size(values) == std::size(names));
	for (size_t i = 0; i < std::size(names); i++)
		setenv(names[i], values[i], 1);
	// The object loaded earlier keeps its values; the changed environment shows up just in a new
	// load.
	const KorvuConfig::GSOptions::EnvironmentOptions set = Load(si).GS.Environment;
	EXPECT_TRUE(set.NonSemanticDebugInfo);
	EXPECT_TRUE(set.FSRDebug);
	// The preset is given as a letter and kept as a number: "C" becomes 3, while 0 stands for
	// unset.
	EXPECT_EQ(set.DLSSPreset, 3);
	EXPECT_FALSE(set.DLSSMotion);
	EXPECT_EQ(set.DLSSMotionVectorScale, 2.5f);
	// Negative numbers are accepted for this one.
	EXPECT_EQ(set.DLSSBias, -1.0f);
	EXPECT_EQ(set.Capture, "/tmp/c.mp4");
	EXPECT_EQ(set.CaptureFrom, 30u);
	EXPECT_EQ(set.CaptureFrames, 90u);
	EXPECT_EQ(set.CaptureSize, "320x240");
	EXPECT_EQ(set.ExitFrame, 12u);
	EXPECT_EQ(set.ShotFrames, "1,2");
	EXPECT_EQ(set.ShotDir, "/tmp/shots");
	// The variable was set to an empty text, so its presence is what counts here and not its
	// content.
	EXPECT_TRUE(set.DLSSDepthLog) << "set, even to nothing";
	EXPECT_EQ(set.TraceGSFile, "/tmp/gs.trace");
	EXPECT_EQ(set.PlainScanlineFile, "/tmp/keys.txt");
	EXPECT_EQ(set.Vu1DumpList, "2,3");
	EXPECT_EQ(set.Path1Capture, "0,1");
	// The text has a hexadecimal prefix: 0x1A0 is 416.
	EXPECT_EQ(set.DumpPacketSize, std::optional<uint64_t>(0x1A0));
	setenv("USE_C_DRAW_SCANLINE", "", 1);
	// An empty variable gives an empty text and not the missing value seen in the defaults.
	EXPECT_EQ(Load(si).GS.Environment.PlainScanlineFile, "") << "set, even to nothing";
	// The packet size takes the base its text gives: decimal, "0x" hexadecimal or leading-zero octal.
	const std::pair<const char*, uint64_t> sizes[] = {{"416", 416}, {"0x1a0", 416}, {"0640", 416}, {"0", 0}, {"", 0}};
	for (const auto& [text, size] : sizes)
	{
		setenv("OXLE_HOST_DUMP_PACKET_SIZE", text, 1);
		// The optional is compared as a whole, so a 0 is not confused with a missing value.
		EXPECT_EQ(Load(si).GS.Environment.DumpPacketSize, std::optional<uint64_t>(size)) << '"' << text << '"';
	}

	// Options that were never loaded keep the defaults whatever the environment says.
	EXPECT_EQ(KorvuConfig::GSOptions().Environment, KorvuConfig::GSOptions::EnvironmentOptions());

	// Environment variables belong to the whole process, so they are put back for the tests that
	// follow. The checks above don't end the test when they fail, so this loop is reached in that
	// case too.
	for (size_t i = 0; i < std::size(names); i++)
	{
		// Variables that were not set before have to be removed; setting them to an empty text
		// would not be the same.
		if (saved[i])
			setenv(names[i], saved[i]->c_str(), 1);
		else
			unsetenv(names[i]);
	}
}

// The single debug switches are ignored at load time unless the master switch is on as well.
TEST(Config, SoundDebugSwitchesOnlyCountWithTheMasterSwitch)
{
	MemorySettingsInterface si;
	si.SetBoolValue("SPU2/Debug", "Show_Messages", true);
	si.SetBoolValue("SPU2/Debug", "Dump_Regs", true);
	// The whole group equals the defaults, so both switches in the store were read as off.
	EXPECT_TRUE(Load(si).SPU2 == KorvuConfig().SPU2);

	// Added to the same store, so the master switch is the one thing that differs from the first
	// load.
	si.SetBoolValue("SPU2/Debug", "Global_Enable", true);
	const KorvuConfig loaded = Load(si);
	EXPECT_TRUE(loaded.SPU2.Global_Enable);
	EXPECT_TRUE(loaded.SPU2.Show_Messages);
	EXPECT_TRUE(loaded.SPU2.Dump_Regs);
	// The master switch lets the others through but doesn't turn on one that wasn't set.
	EXPECT_FALSE(loaded.SPU2.Dump_Memory);
}

// Two operations that work on stores directly: one carries the core settings from one store to
// another, the other removes them. Neither may touch sections that belong to other parts of the
// program.
TEST(Config, CopyAndClearCoreSettings)
{
	MemorySettingsInterface src;
	// Sets a few core keys, a pad type and a foreign key, one for each rule checked below.
	src.SetStringValue("DovOvad/GS", "AspectRatio", "16:9");
	src.SetIntValue("DovOvad", "PINESlot", 4000);
	src.SetStringValue("Pad1", "Type", "Guitar");
	src.SetStringValue("UI", "Theme", "Dark");

	MemorySettingsInterface dest;
	dest.SetStringValue("UI", "Theme", "Light");
	// Already present with another value, to show that copying overwrites.
	dest.SetIntValue("DovOvad", "PINESlot", 1);
	KorvuConfig::CopyConfiguration(&dest, src);

	std::string text;
	int32_t value = 0;
	EXPECT_TRUE(dest.GetStringValue("DovOvad/GS", "AspectRatio", &text));
	EXPECT_EQ(text, "16:9");
	EXPECT_TRUE(dest.GetIntValue("DovOvad", "PINESlot", &value));
	EXPECT_EQ(value, 4000);
	// Keys the source lacks get their defaults.
	EXPECT_TRUE(dest.GetStringValue("DEV9/Hdd", "HddFile", &text));
	// The source has no such key, yet the target gets the default text. After a copy the target
	// therefore holds a full set of core keys and not just the ones the source had.
	EXPECT_EQ(text, "DEV9hdd.raw");
	// Port sections and foreign sections are not copied.
	EXPECT_FALSE(dest.ContainsValue("Pad1", "Type"));
	// The ports are left out altogether, so they don't even get defaults.
	EXPECT_FALSE(dest.ContainsValue("USB1", "Type"));
	EXPECT_TRUE(dest.GetStringValue("UI", "Theme", &text));
	// The foreign key keeps the target's own value although the source has a different one.
	EXPECT_EQ(text, "Light");

	// Clearing removes every core key and nothing else.
	dest.SetStringValue("Pad1", "Type", "Guitar");
	// An entry section of the host list. Its keys are not in the default table, which has just the
	// count.
	dest.SetStringValue("DEV9/Eth/Hosts/Host0", "Url", "kept.test");
	KorvuConfig::ClearCoreSettings(&dest);
	for (const KeyEntry& e : ParseKeyTable(s_default_keys))
	{
		// The prefix also matches the plain "Pad" section with its two multitap switches, so those
		// keys are skipped by this check along with the numbered pads.
		const bool port_key = e.section.starts_with("Pad") || e.section.starts_with("USB");
		if (!port_key)
		{
			// One loop over the table covers every core key, including those that the copy had
			// filled with defaults.
			EXPECT_FALSE(dest.ContainsValue(e.section.c_str(), e.key.c_str())) << Describe(e);
		}
	}
	EXPECT_TRUE(dest.ContainsValue("Pad1", "Type"));
	EXPECT_TRUE(dest.ContainsValue("UI", "Theme"));
	// The host's keys outlive the clearing, while the count that makes them part of the list is
	// gone.
	EXPECT_TRUE(dest.ContainsValue("DEV9/Eth/Hosts/Host0", "Url"));
}

// Removes just the two switches for wide-screen and no-interlacing patches.
TEST(Config, ClearPatchTogglesRemovesOnlyThePatchSwitches)
{
	MemorySettingsInterface si;
	KorvuConfig::ClearPatchToggles(&si);
	// Deleting from an empty store must not create the section as a side effect.
	EXPECT_TRUE(si.IsEmpty());

	si.SetBoolValue("DovOvad", "EnableWideScreenPatches", true);
	si.SetBoolValue("DovOvad", "EnableNoInterlacingPatches", true);
	si.SetBoolValue("DovOvad", "EnablePatches", true);
	KorvuConfig::ClearPatchToggles(&si);
	EXPECT_FALSE(si.ContainsValue("DovOvad", "EnableWideScreenPatches"));
	EXPECT_FALSE(si.ContainsValue("DovOvad", "EnableNoInterlacingPatches"));
	// The general patch switch in the same section stays, so the section isn't simply dropped.
	EXPECT_TRUE(si.ContainsValue("DovOvad", "EnablePatches"));
}

// Text is turned into floats by the host's floating-point unit, so its mode affects the result.
// Loading, copying and clearing must switch to the default word and hand the caller's word back
// afterwards.
TEST(Config, SettingsAreReadUnderTheDefaultFloatingPointControlWord)
{
	// Round toward zero with flush-to-zero and denormals-are-zero, as the emulated FPU runs.
	constexpr uint32_t emulated_mxcsr = 0xFFC0;

	// Filled through its inner store, so these preparing writes don't count among the control
	// words seen.
	RecordingStore store;
	store.inner.SetStringValue("DovOvad/GS", "FramerateNTSC", "59.94");
	// About 1e-40 is below the smallest normal float, roughly 1.18e-38, so it exists just as a
	// denormal. With flushing on it would turn into 0, which makes it a good probe.
	store.inner.SetStringValue("Framerate", "SlomoScalar", "1e-40");

	KorvuConfig loaded;
	{
		// Plays the caller that runs in the emulated mode. It is confined to the block so that the
		// checks after it use the normal mode.
		ScopedMXCSR caller(emulated_mxcsr);
		SettingsLoadWrapper wrap(store);
		loaded.LoadSave(wrap);
		// Checked while the scope is still open, because its end would restore the old word and
		// hide a mistake. The sticky exception flags are masked out, since the conversions may
		// have set them.
		EXPECT_EQ(_mm_getcsr() & ~0x3Fu, emulated_mxcsr);
	}
	// 0x1F80 is the x86 default: all exceptions masked, rounding to nearest, no flushing. One
	// element in the set means every access that notes the word ran that way.
	EXPECT_EQ(store.seen_mxcsr, std::set<uint32_t>{0x1F80u});
	// Needs rounding to nearest: rounding toward zero may end on the neighbouring float.
	EXPECT_EQ(loaded.GS.FramerateNTSC, 59.94f);
	// Made after the block for a reason: with denormals read as zero, this comparison itself would
	// see 0 and fail.
	EXPECT_GT(loaded.EmulationSpeed.SlomoScalar, 0.0f);

	RecordingStore dest;
	{
		ScopedMXCSR caller(emulated_mxcsr);
		// Covers the copy and the clearing in one go. The target notes the word for its typed
		// writes and for the deletions.
		KorvuConfig::CopyConfiguration(&dest, store);
		KorvuConfig::ClearCoreSettings(&dest);
		EXPECT_EQ(_mm_getcsr() & ~0x3Fu, emulated_mxcsr);
	}
	EXPECT_EQ(dest.seen_mxcsr, std::set<uint32_t>{0x1F80u});
}

// Decides whether a draw is dumped. A draw and its frame each have a start, a count and a step,
// and both have to match.
TEST(Config, ShouldDumpSelectsDrawsAndFrames)
{
	struct Case
	{
		// A count of -1 means no limit. Starts and steps are plain integers from the settings, so
		// odd values have to be handled as well.
		int draw_start, draw_count, draw_by, frame_start, frame_count, frame_by;
		int draw, frame;
		bool expected;
	};
	// Draws 0 to 4999 pass with a count of 5000. From draw 10 in steps of 3, draw 13 passes since
	// 3 divides by 3, and draw 14 doesn't. The two largest distances are 2147483647 -
	// (-2147483648) = 4294967295, which doesn't fit in 32 signed bits, so the difference needs a
	// wider type. The smallest integer is spelled as a subtraction because its digits alone are
	// too large for an int.
	const Case cases[] = {
		// Defaults: the first 5000 draws of every frame.
		{0, 5000, 1, 0, -1, 1, 0, 0, true},
		{0, 5000, 1, 0, -1, 1, 4999, 123456, true},
		{0, 5000, 1, 0, -1, 1, 5000, 0, false},
		{0, 5000, 1, 0, -1, 1, -1, 0, false},
		// Frames 5 to 14 only.
		{0, 5000, 1, 5, 10, 1, 0, 4, false},
		{0, 5000, 1, 5, 10, 1, 0, 5, true},
		{0, 5000, 1, 5, 10, 1, 0, 14, true},
		{0, 5000, 1, 5, 10, 1, 0, 15, false},
		// Every third draw from draw 10, every other frame; no draw limit.
		{10, -1, 3, 0, -1, 2, 13, 2, true},
		{10, -1, 3, 0, -1, 2, 14, 2, false},
		{10, -1, 3, 0, -1, 2, 13, 3, false},
		{10, -1, 3, 0, -1, 2, 1000000, 0, true},
		// Steps below 1 count as 1 instead of dividing by zero.
		{0, -1, 0, 0, -1, 0, 7, 9, true},
		{0, -1, -5, 0, -1, -1, 7, 9, true},
		// Extreme numbers do not overflow.
		{-2147483647 - 1, -1, 1, -2147483647 - 1, -1, 1, 2147483647, 2147483647, true},
		{2147483647, -1, 1, 0, -1, 1, -2147483647 - 1, 0, false},
	};

	for (const Case& c : cases)
	{
		KorvuConfig::GSOptions gs;
		// The master switch for dumping; without it the numbers have no effect.
		gs.DumpGSData = true;
		gs.SaveDrawStart = c.draw_start;
		gs.SaveDrawCount = c.draw_count;
		gs.SaveDrawBy = c.draw_by;
		gs.SaveFrameStart = c.frame_start;
		gs.SaveFrameCount = c.frame_count;
		gs.SaveFrameBy = c.frame_by;
		EXPECT_EQ(gs.ShouldDump(c.draw, c.frame), c.expected) << "draw " << c.draw << " frame " << c.frame;
		gs.DumpGSData = false;
		// The same numbers with the switch off must refuse each draw, even those accepted a moment
		// ago.
		EXPECT_FALSE(gs.ShouldDump(c.draw, c.frame));
	}
}

// Two masks reset fixes that don't apply: one when manual fixes are off, the other when the
// picture isn't upscaled.
TEST(Config, MaskingManualAndUpscalingFixes)
{
	// Every fix listed here is set to something other than its default, so a field that a mask
	// forgets stays visible. The manual switch itself is left off.
	KorvuConfig::GSOptions hacks;
	hacks.paltex = true;
	hacks.preload_frame_with_gs_data = true;
	hacks.UserHacks_align_sprite_X = true;
	hacks.UserHacks_DisableRenderFixes = true;
	hacks.UserHacks_merge_pp_sprite = true;
	hacks.UserHacks_NativePaletteDraw = true;
	hacks.UserHacks_DrawBuffering = true;
	hacks.fxaa = true;
	hacks.ShadeBoost = true;
	hacks.UserHacks_AutoFlushLevel = 2;
	hacks.UserHacks_HalfPixelOffset = 3;
	hacks.UserHacks_round_sprite_offset = 2;
	hacks.UserHacks_native_scaling = 1;
	hacks.UserHacks_BilinearHack = 1;
	hacks.UserHacks_SkipDraw_Start = 5;
	hacks.UserHacks_SkipDraw_End = 9;
	hacks.UserHacks_TCOffsetX = 7;
	hacks.UserHacks_TCOffsetY = 8;
	hacks.UserHacks_CPUCLUTRender = 1;
	hacks.UserHacks_GPUTargetCLUTMode = 2;

	// Manual fixes on: nothing changes.
	KorvuConfig::GSOptions on = hacks;
	on.UserHacks = true;
	KorvuConfig::GSOptions on_masked = on;
	on_masked.MaskUserHacks();
	// The whole group is compared, so a mask that touched even one field would fail.
	EXPECT_TRUE(on_masked == on);

	// Manual fixes off: every fix is neutral, the post-processing options stay.
	KorvuConfig::GSOptions off = hacks;
	// Works on the copy whose manual switch is off, which is what triggers the reset.
	off.MaskUserHacks();
	// Starts from the defaults and turns on just the two post-processing options. Anything else
	// that survives the mask makes the comparison below fail.
	KorvuConfig::GSOptions expected;
	expected.fxaa = true;
	expected.ShadeBoost = true;
	EXPECT_TRUE(off == expected);

	// Upscaling fixes are kept only above native resolution.
	for (const float multiplier : {1.0f, 0.5f, NAN})
	{
		// Starts from the copy with manual fixes on, so the other mask can't be the reason for a
		// field being reset.
		KorvuConfig::GSOptions gs = on;
		gs.upscale_multiplier = multiplier;
		// The multipliers tried are 1, one below it and NaN. A NaN is not greater than 1, so it
		// has to be treated as not upscaled.
		gs.MaskUpscalingHacks();
		EXPECT_FALSE(gs.UserHacks_align_sprite_X);
		EXPECT_FALSE(gs.UserHacks_merge_pp_sprite);
		EXPECT_FALSE(gs.UserHacks_NativePaletteDraw);
		EXPECT_EQ(gs.UserHacks_BilinearHack, 0);
		EXPECT_EQ(gs.UserHacks_HalfPixelOffset, 0);
		EXPECT_EQ(gs.UserHacks_round_sprite_offset, 0);
		EXPECT_EQ(gs.UserHacks_native_scaling, 0);
		EXPECT_EQ(gs.UserHacks_TCOffsetX, 0);
		EXPECT_EQ(gs.UserHacks_TCOffsetY, 0);
		// Fixes that do not depend on upscaling stay.
		EXPECT_TRUE(gs.UserHacks_DrawBuffering);
		// Still the 2 set at the top: just fixes tied to a higher resolution are reset.
		EXPECT_EQ(gs.UserHacks_AutoFlushLevel, 2);
	}
	KorvuConfig::GSOptions upscaled = on;
	// Just above native resolution, so nothing may be reset. The expected object is built from the
	// same start with the same multiplier, and the two are compared whole.
	upscaled.upscale_multiplier = 1.5f;
	upscaled.MaskUpscalingHacks();
	EXPECT_TRUE(upscaled == [&] { KorvuConfig::GSOptions g = on; g.upscale_multiplier = 1.5f; return g; }());
}

// Pins which members count in each group's comparison. Some are left out on purpose, because what
// follows from a difference can be expensive, such as restarting a device.
TEST(Config, GroupEqualityRules)
{
	{
		KorvuConfig a, b;
		b.Cpu.ExtraMemory = true;
		// Extra memory is the member that this equality ignores.
		EXPECT_TRUE(a.Cpu.Equals(b.Cpu));
		b.Cpu.VU1FPCR.SetRoundMode(FPRoundMode::Nearest);
		EXPECT_FALSE(a.Cpu.Equals(b.Cpu));
		// A changed rounding mode makes the groups unequal but doesn't count as a change of
		// processor; the second question is the narrower one.
		EXPECT_FALSE(a.Cpu.CpusChanged(b.Cpu));
		// Takes back the earlier changes so that the next check sees just one.
		b = a;
		b.Cpu.Recompiler.vu1Overflow = false;
		EXPECT_FALSE(a.Cpu.Equals(b.Cpu));
		// A clamping option is again a difference without being a change of processor.
		EXPECT_FALSE(a.Cpu.CpusChanged(b.Cpu));
		b.Cpu.Recompiler.EnableVU1 = false;
		// Switching a recompiler on or off is such a change.
		EXPECT_TRUE(a.Cpu.CpusChanged(b.Cpu));
	}
	{
		KorvuConfig a, b;
		b.DEV9.Mask = {255, 255, 0, 0};
		// The mask is ignored by this comparison, unlike the host list tested next.
		EXPECT_TRUE(a.DEV9.Equals(b.DEV9));
		b.DEV9.EthHosts.push_back({"u", "d", {1, 2, 3, 4}, true});
		EXPECT_FALSE(a.DEV9.Equals(b.DEV9));
		a.DEV9.EthHosts.push_back({"u", "d", {1, 2, 3, 5}, true});
		// The lists have the same length now and differ in the last byte of one address, 5 against
		// 4, so the entries are compared by content and not by number.
		EXPECT_FALSE(a.DEV9.Equals(b.DEV9));
		a.DEV9.EthHosts.back().Address = {1, 2, 3, 4};
		EXPECT_TRUE(a.DEV9.Equals(b.DEV9));
	}
	{
		KorvuConfig a, b;
		b.Achievements.UnlockSoundName = "ding.wav";
		// A new sound file needs no update of the overlay, whereas a new position does.
		EXPECT_FALSE(a.Achievements.ChangesNeedUpdate(b.Achievements));
		b.Achievements.NotificationPosition = 4;
		EXPECT_TRUE(a.Achievements.ChangesNeedUpdate(b.Achievements));
	}
	{
		KorvuConfig::GSOptions a, b;
		b.FramerateNTSC = 60.0f;
		b.OsdShowFPS = true;
		// The frame rate and the on-screen display can change while the device runs. They make the
		// options unequal but don't ask for a restart.
		EXPECT_TRUE(a.RestartOptionsAreEqual(b));
		EXPECT_FALSE(a.Equals(b));
		b = a;
		b.Adapter = "GPU 1";
		// Another adapter needs a new device, and so does the depth feedback mode below.
		EXPECT_FALSE(a.RestartOptionsAreEqual(b));
		b = a;
		b.DepthFeedbackMode = 0;
		EXPECT_FALSE(a.RestartOptionsAreEqual(b));
		b = a;
		b.upscale_multiplier = NAN;
		// A plain copy holding the same NaN, so the two objects differ in nothing but the way a
		// NaN compares.
		KorvuConfig::GSOptions c = b;
		EXPECT_FALSE(c.Equals(b)); // a NaN never equals itself
	}
	{
		KorvuConfig a, b;
		b.USB[1].DeviceSubtype = 2;
		// The changes to this object add up from here on. That is fine because each check looks at
		// one group alone.
		EXPECT_FALSE(a.USB[1].Equals(b.USB[1]));
		b.SPU2.StreamParameters.ExpandShift = 0.5f;
		EXPECT_FALSE(a.SPU2.StreamParameters.Equals(b.SPU2.StreamParameters));
		// Confirms that the group is still equal before its own member is changed.
		EXPECT_TRUE(a.Speedhacks.Equals(b.Speedhacks));
		b.Speedhacks.vuThread = true;
		EXPECT_FALSE(a.Speedhacks.Equals(b.Speedhacks));
		b.EmulationSpeed.SyncToHostRefreshRate = true;
		EXPECT_FALSE(a.EmulationSpeed.Equals(b.EmulationSpeed));
		b.Profiler.Enabled = true;
		EXPECT_FALSE(a.Profiler.Equals(b.Profiler));
	}
}

// Checks small lookups, with values outside the named ones included so that none of them returns a
// null pointer or a wrong name.
TEST(Config, NamesAndSmallHelpers)
{
	// The numbers are those stored in settings files, so they are fixed. Numbers in the gaps, such
	// as 0 and 16, and the one below Auto give an empty name.
	const std::pair<int, const char*> renderers[] = {
		{-1, "Auto"}, {3, "Direct3D 11"}, {11, "Null"}, {12, "OpenGL"}, {13, "Software"}, {14, "Vulkan"},
		{15, "Direct3D 12"}, {17, "Metal"}, {-2, ""}, {0, ""}, {16, ""}};
	for (const auto& [type, name] : renderers)
	{
		EXPECT_STREQ(KorvuConfig::GSOptions::GetRendererName(static_cast<GSRendererType>(type)), name) << type;
		KorvuConfig::GSOptions gs;
		gs.Renderer = static_cast<GSRendererType>(type);
		// Everything except Null and Software counts as hardware, also Auto and numbers without a
		// name. Code that asks this must not take a yes as proof that the renderer exists.
		EXPECT_EQ(gs.UseHardwareRenderer(), type != 11 && type != 13) << type;
	}

	using Sync = KorvuConfig::SPU2Options::SPU2SyncMode;
	EXPECT_STREQ(KorvuConfig::SPU2Options::GetSyncModeName(Sync::Disabled), "Disabled");
	EXPECT_STREQ(KorvuConfig::SPU2Options::GetSyncModeName(Sync::TimeStretch), "TimeStretch");
	// A value past the last mode gives an empty text and not a null pointer, so it can be printed
	// as it is.
	EXPECT_STREQ(KorvuConfig::SPU2Options::GetSyncModeName(static_cast<Sync>(2)), "");
	// The display name differs from the stored one. Just the stored name is accepted when a
	// setting is parsed.
	EXPECT_STREQ(KorvuConfig::SPU2Options::GetSyncModeDisplayName(Sync::Disabled), "Disabled (Noisy)");
	EXPECT_STREQ(KorvuConfig::SPU2Options::GetSyncModeDisplayName(Sync::TimeStretch), "TimeStretch (Recommended)");
	EXPECT_STREQ(KorvuConfig::SPU2Options::GetSyncModeDisplayName(static_cast<Sync>(2)), "");
	EXPECT_EQ(KorvuConfig::SPU2Options::ParseSyncMode("TimeStretch"), Sync::TimeStretch);
	// Parsing is exact about upper and lower case; a miss gives no value, and the caller then
	// keeps its default.
	EXPECT_EQ(KorvuConfig::SPU2Options::ParseSyncMode("timestretch"), std::nullopt);
	EXPECT_EQ(Config::ParseAudioBackendName("SDL"), AudioBackend::SDL);
	EXPECT_EQ(Config::ParseAudioBackendName("Sdl"), std::nullopt);
	EXPECT_STREQ(Config::GetAudioBackendName(AudioBackend::Null), "Null");

	// The settings store a choice of three as a number: -1 leaves the decision open, 0 is off, and
	// any other number tried here, such as 5, is on.
	EXPECT_EQ(Config::TriStateToOptionalBool(-1), std::nullopt);
	EXPECT_EQ(Config::TriStateToOptionalBool(0), false);
	EXPECT_EQ(Config::TriStateToOptionalBool(5), true);

	KorvuConfig::GamefixOptions fixes;
	// The short name has no "Hack" ending, unlike the key in the settings file.
	EXPECT_STREQ(KorvuConfig::GamefixOptions::GetGameFixName(Fix_FpuMultiply), "FpuMul");
	EXPECT_STREQ(KorvuConfig::GamefixOptions::GetGameFixName(Fix_XGKick), "XGKick");
	EXPECT_STREQ(KorvuConfig::GamefixOptions::GetGameFixName(Fix_FullVU0Sync), "FullVU0Sync");
	// An id past the last fix has an empty name.
	EXPECT_STREQ(KorvuConfig::GamefixOptions::GetGameFixName(static_cast<GamefixId>(18)), "");
	fixes.Set(Fix_XGKick);
	// Ids beyond the last fix must be ignored by Set. The comparison with an object that has just
	// the one fix shows that no other member was touched.
	fixes.Set(static_cast<GamefixId>(18));
	fixes.Set(static_cast<GamefixId>(31));
	KorvuConfig::GamefixOptions only_xgkick;
	only_xgkick.XgKickHack = true;
	EXPECT_TRUE(fixes == only_xgkick);
	EXPECT_TRUE(fixes.Get(Fix_XGKick));
	fixes.Set(Fix_XGKick, false);
	// Switching the fix off again leads back to the defaults.
	EXPECT_TRUE(fixes == KorvuConfig::GamefixOptions());

	struct ClampCase
	{
		bool overflow, extra, sign_or_full;
		uint32_t expected;
	};
	// Three switches are folded into one level, and the strongest decides: the third gives 3 even
	// with the other two off, the second gives 2 without the first, and the first alone gives 1.
	const ClampCase clamps[] = {{false, false, false, 0}, {true, false, false, 1}, {true, true, false, 2},
		{false, true, false, 2}, {true, true, true, 3}, {false, false, true, 3}};
	for (const ClampCase& c : clamps)
	{
		KorvuConfig::RecompilerOptions rec;
		// The switches of both units are set alike, so one table serves both functions. Their
		// third switch has a different name in each unit.
		rec.fpuOverflow = rec.vu0Overflow = c.overflow;
		rec.fpuExtraOverflow = rec.vu0ExtraOverflow = c.extra;
		rec.fpuFullMode = rec.vu0SignOverflow = c.sign_or_full;
		EXPECT_EQ(rec.GetEEClampMode(), c.expected);
		EXPECT_EQ(rec.GetVUClampMode(), c.expected);
	}
}

// Some members have no key or can be set at run time. They have to be carried over when a new
// configuration replaces the old one.
TEST(Config, RunTimeFieldsAreTakenFromTheOldConfiguration)
{
	KorvuConfig old_config;
	old_config.BlockDumpSaveDirectory = "/blocks";
	old_config.IrxPath = "/mod.irx";
	old_config.LaunchArguments = "-x";
	// Set here so that the check below can show it is not carried over.
	old_config.DataRootParent = "/parent";
	old_config.ActiveAspectRatio = AspectRatioType::R10_7;
	old_config.ActiveCustomAspectRatio = 1.5f;
	old_config.ForcePortable = true;
	old_config.Mcd[3].Type = MemoryCardType::Folder;
	old_config.BiosFilename = "bios.bin";

	KorvuConfig config;
	// Takes the texts out of the old object, so that one should not be relied on afterwards.
	config.TakeRuntimeFields(old_config);
	EXPECT_EQ(config.BlockDumpSaveDirectory, "/blocks");
	EXPECT_EQ(config.IrxPath, "/mod.irx");
	EXPECT_EQ(config.LaunchArguments, "-x");
	// The parent folder is not among the members taken, and neither is the BIOS name below, which
	// comes from the settings instead.
	EXPECT_EQ(config.DataRootParent, "");
	EXPECT_EQ(config.ActiveAspectRatio, AspectRatioType::R10_7);
	EXPECT_EQ(config.ActiveCustomAspectRatio, 1.5f);
	EXPECT_TRUE(config.ForcePortable);
	// The card type is carried over slot by slot; slot 2 stays at its default.
	EXPECT_EQ(config.Mcd[3].Type, MemoryCardType::Folder);
	EXPECT_EQ(config.Mcd[2].Type, MemoryCardType::File);
	EXPECT_EQ(config.BiosFilename, "");
	// The old texts are empty now, which shows that they were moved and not copied.
	EXPECT_EQ(old_config.BlockDumpSaveDirectory, "");
	EXPECT_EQ(old_config.IrxPath, "");

	// Taking from itself keeps everything.
	config.TakeRuntimeFields(config);
	// Moving a text and then emptying its source would wipe it when both are the same object, so
	// this case has to be recognised.
	EXPECT_EQ(config.BlockDumpSaveDirectory, "/blocks");
	EXPECT_EQ(config.IrxPath, "/mod.irx");

	// A key that is present overrides the block dump folder taken over.
	MemorySettingsInterface si;
	si.SetStringValue("DovOvad", "BlockDumpSaveDirectory", "/new");
	SettingsLoadWrapper wrap(si);
	config.LoadSave(wrap);
	// The one member taken over that also has a key here, so loading replaces it.
	EXPECT_EQ(config.BlockDumpSaveDirectory, "/new");
	// No key exists for this one in the store, so the load leaves it alone.
	EXPECT_EQ(config.IrxPath, "/mod.irx");
}

// Joins the configured file names with the folders in force.
TEST(Config, BiosAndMemoryCardPaths)
{
	ScopedFolders folders;
	KorvuConfig config;
	// Without a file name the result is empty. Returning the bare folder would look like a valid
	// path.
	EXPECT_EQ(config.GetBiosPath(), "");
	config.BiosFilename = "scph.bin";
	EXPECT_EQ(config.GetBiosPath(), "/data/root/bios/scph.bin");
	EXPECT_EQ(config.GetMemoryCardPath(0), "/data/root/memcards/Mcd001.ps2");
	// Slots 0 and 1 are the two main ones, 2 to 4 belong to the first multitap and 5 to 7 to the
	// second, so index 5 is its slot 2.
	EXPECT_EQ(config.GetMemoryCardPath(5), "/data/root/memcards/Mcd-Multitap2-Slot02.ps2");
	// One past the last of the eight slots: the result is empty and the array is not read out of
	// bounds.
	EXPECT_EQ(config.GetMemoryCardPath(8), "");
}

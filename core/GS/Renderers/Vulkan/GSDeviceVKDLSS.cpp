// DLSS on Vulkan through NGX: bring-up once per device, the super-sampling feature made for a pair
// of input and output sizes, and the evaluation with the colour, depth and estimated motion. Any
// failure leaves the frame to FSR.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKNGX.h"

#include "common/Console.h"
#include "common/FileSystem.h"

#include <string>

namespace
{
	// This program's NGX project identifier.
	constexpr const char* NGX_PROJECT_ID = "6f1d2c3e-8a47-4b59-9e21-d4c0a7b5f318";
	// A UUID in text form is 8+4+4+4+12 hex digits plus four hyphens, 36 characters. A dropped or
	// doubled character stops the build here, but only the length is checked, not the digits.
	static_assert(std::char_traits<char>::length(NGX_PROJECT_ID) == 36);

	// The SDK's flags for low-resolution motion vectors, inverted depth and automatic exposure.
	constexpr int32_t DLSS_CREATE_FLAGS = 2 | 8 | 64;
	// The SDK's maximum-quality mode.
	constexpr uint32_t DLSS_PERF_QUALITY_MAX_QUALITY = 2;
	// Failures of the same kind logged per process.
	constexpr int MAX_LOGGED_FAILURES = 4;

	// The folder of the running program (up to its last separator).
	std::string ProgramFolder()
	{
		// Both separators are accepted and the last one is cut off too: "C:\emu\app.exe" gives
		// "C:\emu". A path with no separator gives an empty string.
		const std::string path = FileSystem::GetProgramPath();
		const size_t sep = path.find_last_of("\\/");
		return (sep == std::string::npos) ? std::string() : path.substr(0, sep);
	}

	// Describes the whole texture at mip 0, layer 0. The part to be read is passed separately
	// through the subrect parameters. The image and view are borrowed, and no layout is recorded,
	// so the caller must have moved the texture to a suitable layout first.
	NVSDK_NGX_Resource_VK MakeResource(GSTextureVK* tex, VkImageAspectFlags aspect, bool read_write)
	{
		NVSDK_NGX_Resource_VK r;
		r.image = tex->GetImage();
		r.view = tex->GetView();
		r.aspect = aspect;
		r.mip_level = 0;
		r.array_layer = 0;
		r.format = tex->GetVkFormat();
		r.width = static_cast<uint32_t>(tex->GetWidth());
		r.height = static_cast<uint32_t>(tex->GetHeight());
		r.read_write = read_write;
		return r;
	}

	const char* const s_unused_resources[] = {
		"TransparencyMask", "ExposureTexture", "GBuffer.Albedo", "GBuffer.Roughness", "GBuffer.Metallic",
		"GBuffer.Specular", "GBuffer.Subsurface", "GBuffer.Normals", "GBuffer.ShadingModelId", "GBuffer.MaterialId",
		"GBuffer.Attrib.8", "GBuffer.Attrib.9", "GBuffer.Attrib.10", "GBuffer.Attrib.11", "GBuffer.Attrib.12",
		"GBuffer.Attrib.13", "GBuffer.Attrib.14", "GBuffer.Attrib.15", "MotionVectors3D", "IsParticleMask",
		"AnimatedTextureMask", "DepthHighRes", "Position.ViewSpace", "RayTracingHitDistance",
		"MotionVectorsReflection",
	};
} // namespace

bool GSDeviceVK::InitDLSS()
{
	if (m_dlss_attempted)
		return m_dlss_init_result;
	// Set before any work, so a failed bring-up is not repeated: later calls return
	// m_dlss_init_result without touching NGX again.
	m_dlss_attempted = true;

	const std::string folder = ProgramFolder();
	NVSDK_NGX_Result r = NVSDK_NGX_VULKAN_Init_with_ProjectID(NGX_PROJECT_ID, 0, "1.0", folder.c_str(),
		GetVulkanInstance(), GetPhysicalDevice(), GetDevice(), vkGetInstanceProcAddr, vkGetDeviceProcAddr, nullptr,
		NVSDK_NGX_SDK_VERSION);
	if (NVSDK_NGX_FAILED(r))
	{
		Console::Error("(Tessaloom) DLSS: NGX init failed (0x%08X). Using FSR instead.", r);
		return false;
	}

	NVSDK_NGX_Parameter* params = nullptr;
	r = NVSDK_NGX_VULKAN_GetCapabilityParameters(&params);
	if (NVSDK_NGX_FAILED(r) || !params)
	{
		Console::Error("(Tessaloom) DLSS: no NGX capability parameters (0x%08X).", r);
		// NGX is already initialised here but m_dlss_available is not yet set, so ShutdownDLSS
		// would not shut it down. Each failure exit from this point on has to do that itself.
		NVSDK_NGX_VULKAN_Shutdown1(GetDevice());
		return false;
	}

	// Starts at 0 so that a query which writes nothing counts as not available.
	int32_t available = 0;
	params->Get("SuperSampling.Available", &available);
	if (available == 0)
	{
		int32_t needs_driver = 0;
		params->Get("SuperSampling.NeedsUpdatedDriver", &needs_driver);
		Console::Error("(Tessaloom) DLSS not available on this GPU/driver%s. Using FSR instead.",
			needs_driver ? " (driver update needed)" : "");
		NVSDK_NGX_VULKAN_DestroyParameters(params);
		NVSDK_NGX_VULKAN_Shutdown1(GetDevice());
		return false;
	}

	// Set only once every check has passed. EvaluateDLSS uses the parameter pointer as its sign
	// that NGX is usable, and ShutdownDLSS uses m_dlss_available to decide whether NGX needs
	// shutting down.
	m_ngx_parameters = params;
	m_dlss_available = true;
	m_dlss_init_result = true;
	Console::WriteLn("(Tessaloom) DLSS ready (NGX initialised).");
	return true;
}

// Tears down in reverse order of creation: feature, parameters, then NGX itself. Each step is
// guarded and clears its member, so a second call does nothing. There is no wait for the GPU here,
// so work that uses the feature must have finished before the call.
void GSDeviceVK::ShutdownDLSS()
{
	if (m_dlss_feature)
	{
		NVSDK_NGX_VULKAN_ReleaseFeature(m_dlss_feature);
		m_dlss_feature = nullptr;
	}
	if (m_ngx_parameters)
	{
		NVSDK_NGX_VULKAN_DestroyParameters(m_ngx_parameters);
		m_ngx_parameters = nullptr;
	}
	if (m_dlss_available)
	{
		NVSDK_NGX_VULKAN_Shutdown1(GetDevice());
		m_dlss_available = false;
	}
	m_dlss_feature_failed = false;
	m_dlss_feature_size = {};
}

// Upscales sRect of sTex over the whole of dTex. On success dTex is left ready for sampling. sRect
// must lie inside sTex with no negative edges, since its values are cast to unsigned unchecked.
bool GSDeviceVK::EvaluateDLSS(GSTexture* sTex, const GSRect& sRect, GSTexture* dTex)
{
	if (!m_ngx_parameters || !sTex || !dTex)
		return false;

	// The image clears below are not allowed inside a Vulkan render pass.
	EndRenderPass();

	const uint32_t in_w = static_cast<uint32_t>(sRect.Width());
	const uint32_t in_h = static_cast<uint32_t>(sRect.Height());
	const uint32_t out_w = static_cast<uint32_t>(dTex->GetWidth());
	const uint32_t out_h = static_cast<uint32_t>(dTex->GetHeight());
	// The feature is tied to these four numbers. Going from 640x448 -> 1280x896 to 640x448 ->
	// 1920x1344 changes the key and rebuilds it, even though the input is the same.
	const std::array<uint32_t, 4> size = {in_w, in_h, out_w, out_h};
	NVSDK_NGX_Parameter& params = *m_ngx_parameters;

	if (!m_dlss_feature || size != m_dlss_feature_size)
	{
		// A feature that could not be made for these sizes is not tried again until they change.
		if (!m_dlss_feature && m_dlss_feature_failed && size == m_dlss_feature_size)
			return false;

		if (m_dlss_feature)
		{
			// Commands already recorded or running may still use the old feature, so they are
			// submitted and waited for before it is released. This can replace the current command
			// buffer, which is why it is fetched again afterwards.
			ExecuteCommandBuffer(CompletionWait::Sleep);
			NVSDK_NGX_VULKAN_ReleaseFeature(m_dlss_feature);
			m_dlss_feature = nullptr;
		}

		// Both textures have the input size, so they are dropped and made anew. Motion history
		// from before the rebuild is marked invalid as well.
		m_dlss_zero_depth.reset();
		m_dlss_motion_vectors.reset();
		m_motion_history_valid = false;
		EnsureUpscalerTexture(m_dlss_zero_depth, GSTexture::Type::RenderTarget, GSTexture::Format::DepthColor,
			static_cast<int>(in_w), static_cast<int>(in_h));
		EnsureUpscalerTexture(m_dlss_motion_vectors, GSTexture::Type::RWTexture, GSTexture::Format::ColorHDR,
			static_cast<int>(in_w), static_cast<int>(in_h));
		if (!m_dlss_zero_depth || !m_dlss_motion_vectors)
			return false;

		const VkCommandBuffer cmd = GetCurrentCommandBuffer();
		// New images have undefined contents. Zero means no motion in one and, with inverted
		// depth, the farthest distance in the other, so both are usable even if nothing else
		// writes to them.
		for (GSTexture* t : {m_dlss_zero_depth.get(), m_dlss_motion_vectors.get()})
		{
			GSTextureVK* const tex = static_cast<GSTextureVK*>(t);
			tex->TransitionToLayout(cmd, GSTextureVK::Layout::CopyDestination);
			const VkClearColorValue zero = {};
			const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
			vkCmdClearColorImage(cmd, tex->GetImage(), tex->GetVkLayout(), &zero, 1, &range);
			tex->SetUseFenceCounter(GetCurrentFenceCounter());
		}

		// The same preset goes to every quality mode, so it applies whichever one NGX picks. It is
		// read only here, so a changed option takes effect at the next feature creation.
		const uint32_t preset = static_cast<uint32_t>(m_options->Environment.DLSSPreset);
		for (const char* key : {"DLSS.Hint.Render.Preset.DLAA", "DLSS.Hint.Render.Preset.Quality",
				 "DLSS.Hint.Render.Preset.Balanced", "DLSS.Hint.Render.Preset.Performance",
				 "DLSS.Hint.Render.Preset.UltraPerformance", "DLSS.Hint.Render.Preset.UltraQuality"})
		{
			params.Set(key, preset);
		}
		params.Set("CreationNodeMask", 1u);
		params.Set("VisibilityNodeMask", 1u);
		params.Set("Width", in_w);
		params.Set("Height", in_h);
		params.Set("OutWidth", out_w);
		params.Set("OutHeight", out_h);
		params.Set("PerfQualityValue", DLSS_PERF_QUALITY_MAX_QUALITY);
		params.Set("DLSS.Feature.Create.Flags", DLSS_CREATE_FLAGS);
		params.Set("DLSS.Enable.Output.Subrects", int32_t{0});

		NVSDK_NGX_Handle* handle = nullptr;
		const NVSDK_NGX_Result r =
			NVSDK_NGX_VULKAN_CreateFeature(GetCurrentCommandBuffer(), NVSDK_NGX_Feature_SuperSampling, &params, &handle);
		// Stored before the result is checked, so that a failure is remembered together with the
		// sizes it belongs to.
		m_dlss_feature_size = size;
		if (NVSDK_NGX_FAILED(r) || !handle)
		{
			static int s_create_failures = 0;
			if (s_create_failures < MAX_LOGGED_FAILURES)
			{
				s_create_failures++;
				Console::Error("(Tessaloom) DLSS feature %dx%d -> %dx%d failed (0x%08X); DLSS needs an output 1-3x "
							   "the internal resolution. Using FSR instead.",
					in_w, in_h, out_w, out_h, r);
			}
			m_dlss_feature_failed = true;
			return false;
		}
		m_dlss_feature = handle;
		m_dlss_feature_failed = false;
		// NGX records its own bindings into the command buffer, so the renderer's record of what
		// is bound no longer holds.
		InvalidateCachedState();
	}

	// Depth: the game's when it covers the rectangle, else the zero-depth texture.
	GSTexture* const game_depth = m_upscale_depth;
	// Compared with the right and bottom edges, not the width and height, because depth is read at
	// the same offset as colour. A rectangle from x=16 to x=656 needs depth at least 656 wide,
	// though it is only 640 across.
	const bool use_game_depth = game_depth && game_depth->IsDepthStencil() && game_depth->GetWidth() >= sRect.right &&
								game_depth->GetHeight() >= sRect.bottom;
	const int depth_choice = use_game_depth ? 1 : 0;
	if (depth_choice != m_dlss_logged_depth)
	{
		m_dlss_logged_depth = depth_choice;
		Console::WriteLn("(Tessaloom) DLSS depth: %s", use_game_depth ? "game depth buffer" : "none");
	}
	GSTextureVK* const depth = static_cast<GSTextureVK*>(use_game_depth ? game_depth : m_dlss_zero_depth.get());
	if (use_game_depth)
		depth->CommitClear();

	// With motion switched off or not generated, the motion texture is still passed as an input,
	// and the reset flag below makes DLSS drop its history.
	const bool mv_ok = m_options->Environment.DLSSMotion &&
					   GenerateDLSSMotionVectors(GetCurrentCommandBuffer(), sTex, sRect);

	GSTextureVK* const src = static_cast<GSTextureVK*>(sTex);
	GSTextureVK* const dst = static_cast<GSTextureVK*>(dTex);
	GSTextureVK* const mv = static_cast<GSTextureVK*>(m_dlss_motion_vectors.get());
	const VkCommandBuffer cmd = GetCurrentCommandBuffer();
	const uint64_t fence = GetCurrentFenceCounter();
	src->CommitClear();
	for (GSTextureVK* t : {src, depth, mv})
	{
		t->TransitionToLayout(cmd, GSTextureVK::Layout::ShaderRead);
		t->SetUseFenceCounter(fence);
	}
	dst->TransitionToLayout(cmd, GSTextureVK::Layout::ComputeReadWrite);
	dst->SetUseFenceCounter(fence);

	GSTextureVK* const bias_mask = static_cast<GSTextureVK*>(m_motion_textures[MOTION_BIAS_MASK].get());
	// The bias mask is used only when motion was generated in this call, so a mask left from an
	// earlier frame is not applied.
	const bool use_bias = mv_ok && m_options->Environment.DLSSBias > 0.0f && bias_mask;
	if (use_bias)
	{
		bias_mask->TransitionToLayout(cmd, GSTextureVK::Layout::ShaderRead);
		bias_mask->SetUseFenceCounter(fence);
	}

	// The resources stay alive until the evaluation returns.
	const NVSDK_NGX_Resource_VK color_res = MakeResource(src, VK_IMAGE_ASPECT_COLOR_BIT, false);
	const NVSDK_NGX_Resource_VK output_res = MakeResource(dst, VK_IMAGE_ASPECT_COLOR_BIT, true);
	// The zero-depth texture has a colour format, so it needs the colour aspect; only the game's
	// buffer is viewed as depth.
	const NVSDK_NGX_Resource_VK depth_res =
		MakeResource(depth, use_game_depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT, false);
	const NVSDK_NGX_Resource_VK mv_res = MakeResource(mv, VK_IMAGE_ASPECT_COLOR_BIT, false);
	const NVSDK_NGX_Resource_VK bias_res =
		use_bias ? MakeResource(bias_mask, VK_IMAGE_ASPECT_COLOR_BIT, false) : NVSDK_NGX_Resource_VK{};

	params.Set("Color", &color_res);
	params.Set("Output", &output_res);
	params.Set("Depth", &depth_res);
	params.Set("MotionVectors", &mv_res);
	params.Set("Jitter.Offset.X", 0.0f);
	params.Set("Jitter.Offset.Y", 0.0f);
	params.Set("Sharpness", 0.0f);
	// A scale of 1 passes the vectors through unchanged, so they have to be in input pixels
	// already.
	params.Set("MV.Scale.X", 1.0f);
	params.Set("MV.Scale.Y", 1.0f);
	params.Set("FrameTimeDeltaInMsec", 0.0f);
	params.Set("DLSS.Pre.Exposure", 1.0f);
	params.Set("DLSS.Exposure.Scale", 1.0f);
	// History is dropped when the depth source switches, for example from the game's buffer (1) to
	// the zero texture (0), and on every frame without motion.
	const bool reset = (depth_choice != m_dlss_previous_depth) || !mv_ok;
	m_dlss_previous_depth = depth_choice;
	params.Set("Reset", int32_t{reset ? 1 : 0});
	// The parameter object lives on between calls, so optional inputs are cleared explicitly
	// rather than left at whatever they held.
	for (const char* key : s_unused_resources)
		params.Set(key, static_cast<const NVSDK_NGX_Resource_VK*>(nullptr));
	params.Set("DLSS.Input.Bias.Current.Color.Mask", use_bias ? &bias_res : nullptr);
	params.Set("TonemapperType", 0u);
	params.Set("DLSS.Input.Color.Subrect.Base.X", static_cast<uint32_t>(sRect.left));
	params.Set("DLSS.Input.Color.Subrect.Base.Y", static_cast<uint32_t>(sRect.top));
	// The game's depth shares the colour texture's coordinates, so it takes the same offset. The
	// zero-depth texture is only as large as the rectangle and starts at 0: with sRect.left at 16,
	// the depth base is 16 or 0.
	params.Set("DLSS.Input.Depth.Subrect.Base.X", use_game_depth ? static_cast<uint32_t>(sRect.left) : 0u);
	params.Set("DLSS.Input.Depth.Subrect.Base.Y", use_game_depth ? static_cast<uint32_t>(sRect.top) : 0u);
	for (const char* key : {"DLSS.Input.MV.Subrect.Base.X", "DLSS.Input.MV.Subrect.Base.Y",
			 "DLSS.Input.Translucency.Subrect.Base.X", "DLSS.Input.Translucency.Subrect.Base.Y",
			 "DLSS.Input.Bias.Current.Color.Subrect.Base.X", "DLSS.Input.Bias.Current.Color.Subrect.Base.Y",
			 "DLSS.Output.Subrect.Base.X", "DLSS.Output.Subrect.Base.Y"})
	{
		params.Set(key, 0u);
	}
	params.Set("DLSS.Render.Subrect.Dimensions.Width", in_w);
	params.Set("DLSS.Render.Subrect.Dimensions.Height", in_h);
	params.Set("DLSS.Indicator.Invert.X.Axis", int32_t{0});
	params.Set("DLSS.Indicator.Invert.Y.Axis", int32_t{0});

	const NVSDK_NGX_Result r = NVSDK_NGX_VULKAN_EvaluateFeature(cmd, m_dlss_feature, &params, nullptr);
	InvalidateCachedState();

	// The resources above go out of scope: the parameters must not keep pointing at them.
	for (const char* key : {"Color", "Output", "Depth", "MotionVectors", "DLSS.Input.Bias.Current.Color.Mask"})
		params.Set(key, static_cast<const NVSDK_NGX_Resource_VK*>(nullptr));

	// Checked only after the pointers are cleared, so both exits leave none behind. A failure here
	// keeps the feature, and the next call evaluates with it again.
	if (NVSDK_NGX_FAILED(r))
	{
		static int s_evaluate_failures = 0;
		if (s_evaluate_failures < MAX_LOGGED_FAILURES)
		{
			s_evaluate_failures++;
			Console::Error("(Tessaloom) DLSS evaluate failed (0x%08X). Using FSR instead.", r);
		}
		return false;
	}
	// Makes the finished output visible to the shaders that sample it next.
	dst->TransitionToLayout(cmd, GSTextureVK::Layout::ShaderRead);
	return true;
}

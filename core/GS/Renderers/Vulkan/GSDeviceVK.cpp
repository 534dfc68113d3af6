// GSDeviceVK: creation and teardown of the Vulkan device, the command-frame operations it forwards,
// and the slots that need no draw state (timing, statistics, debug groups).

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/VKPipelineBatch.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/StringUtil.h"
#include "core/GSOptions.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKDebug.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"
#include "core/GS/Renderers/Vulkan/VKShaderCompiler.h"
#include "core/GS/Renderers/Vulkan/VKSwapChain.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{
	// Create brings the device up in dependency order: library, instance, adapter, logical device
	// and swap chain first, then feature flags, and after those the shader cache, layouts, render
	// passes, buffers and pipelines, which all read the flags. Each step stores its handles in
	// members as it goes, so Destroy can take down a partly built device by testing each one.
	// After that, work is recorded into the current command buffer held by m_command_buffers.
	// ExecuteCommandBuffer and SubmitCommandBuffer hand it to the queue, the latter also
	// presenting the swap-chain image. Starting a new command buffer loses all bound state, so the
	// cached state is thrown away with it. The instance mutex is held while the device is created
	// and while it is torn down.
	constexpr const char* TR_CONTEXT = "GSDeviceVK";

	// Raises a limit to at least `minimum`.
	void RaiseLimit(VkDeviceSize* value, VkDeviceSize minimum)
	{
		*value = std::max(*value, minimum);
	}
} // namespace

GSDeviceVK::GSDeviceVK() = default;

// Destroy is named with its class because a virtual call made from a destructor does not reach a
// derived class. The three tests cover partial creation: the library may be loaded without an
// instance, or an instance may exist without a device.
GSDeviceVK::~GSDeviceVK()
{
	// The owner calls Destroy before deleting the device; this only catches a forgotten call.
	if (m_context.GetDevice() != VK_NULL_HANDLE || m_context.GetInstance() != VK_NULL_HANDLE || m_library_loaded)
		GSDeviceVK::Destroy();
}

// --- Creation ----------------------------------------------------------------------------------------

bool GSDeviceVK::Create(GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error)
{
	// The base class goes first, and every later failure leaves through CreateFailed. The order of
	// the steps below is fixed by what each one reads, so moving a step up can make it run on null
	// handles or on feature flags that are not yet set.
	if (!GSDevice::Create(vsync_mode, allow_present_throttle, error))
		return false;

	// This takes the instance mutex for its own duration and has released it on return. Destroy
	// locks the same mutex, so it can run after a failed step without waiting on this thread's own
	// lock.
	if (!CreateDeviceAndSwapChain())
		return CreateFailed(error);

	if (!CheckFeatures())
	{
		ReportError("GS", GetHost().TranslateString(TR_CONTEXT, "Your GPU does not support the required Vulkan features."));
		return CreateFailed(error);
	}

	// The shader preamble depends on the features, so the cache is made once they are known.
	{
		VKShaderCache::Config config;
		config.device = m_context.GetDevice();
		config.vendor_id = m_device_properties.vendorID;
		config.device_id = m_device_properties.deviceID;
		// The UUID identifies the driver's pipeline cache format. Together with the vendor and
		// device ids it lets cached pipeline data be matched to the GPU and driver that made it.
		std::memcpy(config.pipeline_cache_uuid.data(), m_device_properties.pipelineCacheUUID, VK_UUID_SIZE);
		config.cache_folder = GetHost().GetCacheFolder();
		VKShaderCompiler::SetBadShaderReportFolder(GetHost().GetLogsFolder());
		config.debug_device = m_debug_device;
		config.disable_shader_cache = m_options->DisableShaderCache;
		config.non_semantic_debug_info = GetOptionalExtensions().vk_khr_shader_non_semantic_info;
		// These three values must be the ones the descriptor set layouts are built from later:
		// CreatePipelineLayouts picks the type of bindings 2 and 4 from the barrier flag and
		// UseFeedbackLoopLayout, and a shader compiled for the other type would not match its
		// layout.
		config.texture_barrier = m_features.texture_barrier;
		config.feedback_loop_layout = UseFeedbackLoopLayout();
		config.rov = m_features.rov;
		VKShaderCache::Create(config);
		// Destroy tears the cache down only when this flag is set, so a creation that fails before
		// this point leaves the cache alone.
		m_shader_cache_created = true;
	}

	if (!CreateNullTexture())
	{
		ReportError("GS", "Failed to create dummy texture");
		return CreateFailed(error);
	}

	// The size comes from the device limits stored by CheckFeatures, so one framebuffer covers the
	// render area of any pass that binds no attachments.
	m_framebuffer_without_attachments = CreateFramebufferWithoutAttachments(m_max_framebuffer_width,
		m_max_framebuffer_height);
	if (m_framebuffer_without_attachments == VK_NULL_HANDLE)
	{
		ReportError("GS", "Failed to create dummy framebuffer");
		return CreateFailed(error);
	}

	{
		std::optional<std::string> tfx = ReadShaderSource("shaders/vulkan/tfx.glsl");
		if (!tfx.has_value())
		{
			ReportError("GS", "Failed to read shaders/vulkan/tfx.glsl.");
			return CreateFailed(error);
		}
		// The source text is kept in the member for pipelines compiled later, so the file is read
		// once per device.
		m_tfx_source = std::move(tfx.value());
	}

	if (!CreatePipelineLayouts())
	{
		ReportError("GS", "Failed to create pipeline layouts");
		return CreateFailed(error);
	}

	if (!CreateRenderPasses())
	{
		ReportError("GS", "Failed to create render passes");
		return CreateFailed(error);
	}

	if (!CreateBuffers())
		return CreateFailed(error);

	// A pipeline that fails to build from shaders of the disk cache is tried once more with those
	// shaders compiled again: a damaged cache does not stop the device from starting.
	// The five steps queue their pipelines into one batch, created together once all are queued.
	// A step that cannot queue its pipelines (a shader source missing or not compiling) fails the
	// same way again: only pipelines that were all queued and failed to build are tried once more.
	bool queued = false;
	// The batch lives on this lambda's stack. m_pipeline_batch points at it only while the five
	// steps queue their work, and is cleared before the batch goes out of scope so nothing can
	// queue into a dead object. The && chain stops at the first step that fails, leaving queued
	// false, and Run is then not called.
	auto compile_utility = [this, &queued]() {
		VKPipelineBatch batch(GetDevice(), g_vulkan_shader_cache->GetPipelineCache(true), GetHost().GetPipelineThreadLimit());
		m_pipeline_batch = &batch;
		queued = CompileConvertPipelines() && CompilePresentPipelines() && CompileInterlacePipelines() &&
				 CompileMergePipelines() && CompilePostProcessingPipelines();
		m_pipeline_batch = nullptr;
		return queued && batch.Run();
	};
	// The count is taken before the first attempt, so the drop below concerns the disk shaders
	// that this attempt brought in and not those loaded earlier.
	const size_t disk_mark = g_vulkan_shader_cache ? g_vulkan_shader_cache->GetDiskShaderCount() : 0;
	bool utility_ok = compile_utility();
	// The second attempt needs all of these: the first one failed, everything had been queued, a
	// cache exists and the drop reports success. Without a dropped shader the same input would
	// just fail again.
	if (!utility_ok && queued && g_vulkan_shader_cache && g_vulkan_shader_cache->DropDiskShadersSince(disk_mark))
	{
		// The first attempt may have left some pipelines built. They are destroyed before the
		// second one writes the same members, which would otherwise leak their handles.
		DestroyUtilityPipelines();
		utility_ok = compile_utility();
	}
	// The spin resources are made only if the utility pipelines succeeded, and both failures share
	// one message.
	if (!utility_ok || !InitSpinResources())
	{
		ReportError("GS", "Failed to compile utility pipelines");
		return CreateFailed(error);
	}

	// The set is written with the buffers from CreateBuffers and allocated with the layout from
	// CreatePipelineLayouts, so it has to follow both.
	if (!CreatePersistentDescriptorSets())
	{
		ReportError("GS", "Failed to create persistent descriptor sets");
		return CreateFailed(error);
	}

	if (!CompileCASPipelines())
		return CreateFailed(error);

	// Upscaling and motion vectors are extras: a failure here is logged and the device still
	// starts, unlike the CAS and ImGui steps around them, which end the creation.
	if (!CreateFSRPipelines())
		Console::Warning("(Tessaloom) FSR pipelines unavailable.");
	if (!CreateMotionVectorPipelines())
		Console::Warning("(Tessaloom) DLSS motion vector pipelines unavailable.");

	if (!CompileImGuiPipeline())
		return CreateFailed(error);

	InitDefaultState();
	return true;
}

bool GSDeviceVK::CreateDeviceAndSwapChain()
{
	// Held until this function returns, across loading the library, creating or taking over the
	// instance, and creating the device. Destroy takes the same mutex for the reverse steps.
	std::unique_lock lock(VKContext::GetInstanceMutex());

	// A local copy, because the request can be dropped below when the debug instance cannot be
	// made. The value that survives is stored in m_debug_device, which the shader cache
	// configuration reads.
	bool debug = m_options->UseDebugDevice;

	{
		Error error;
		if (!Vulkan::LoadVulkanLibrary(&error))
		{
			ReportError("Error",
				GetHost().TranslateString(TR_CONTEXT,
					"Failed to load Vulkan library. Does your GPU and/or driver support Vulkan?\nThe error was:\n") +
					error.GetDescription());
			return false;
		}
		// Set only after a successful load, so Destroy unloads the library exactly when this
		// device loaded it.
		m_library_loaded = true;
	}

	if (!AcquireWindow())
		return false;

	// The adapter probe's instance serves when it is the one this device would create; else it is
	// destroyed once this device's instance exists, the driver's libraries staying mapped till then.
	VKContext::OptionalExtensions oe = {};
	// oe receives the optional extensions that belong to the instance, whether it is taken over
	// here or created below. It is handed to the context together with the instance.
	VkInstance instance = VKContext::TakeKeptInstance(m_window_info, debug, &oe);
	Error instance_error;
	if (instance == VK_NULL_HANDLE)
		instance = VKContext::CreateVulkanInstance(m_window_info, &oe, debug, debug, GetHost(), &instance_error);
	// A missing validation layer must not keep the device from starting, so a failed debug
	// instance is tried again as a plain one. When debug was not requested there is no second
	// attempt, and the null instance is handled further down.
	if (instance == VK_NULL_HANDLE && debug)
	{
		// Cleared so that extensions noted by the failed attempt are not taken for enabled ones on
		// the plain instance.
		oe = {};
		instance = VKContext::CreateVulkanInstance(m_window_info, &oe, false, false, GetHost());
		if (instance == VK_NULL_HANDLE)
		{
			VKContext::ReleaseKeptInstance();
			ReportError("Error", GetHost().TranslateString(TR_CONTEXT,
				"Failed to create Vulkan instance. Does your GPU and/or driver support Vulkan?"));
			return false;
		}
		Console::Error("VK: validation/debug layers requested but are unavailable. Creating non-debug device.");
		instance_error.Clear();
		debug = false;
	}
	VKContext::ReleaseKeptInstance();

	// The context holds the instance before its functions are loaded, so a failure just below
	// leaves an instance that Destroy can still find and release.
	if (instance != VK_NULL_HANDLE)
		m_context.SetInstance(instance, oe);

	if (instance == VK_NULL_HANDLE || !Vulkan::LoadInstanceFunctions(instance))
	{
		Console::Error("Failed to load Vulkan instance functions");
		if (instance_error.IsValid())
			SetFailureReason(instance_error.GetDescription());
		SetFailureReason("Failed to load Vulkan instance functions");
		return false;
	}

	const VKContext::GPUList gpus = VKContext::EnumerateGPUs(instance);
	if (gpus.empty())
	{
		ReportError("Error", GetHost().TranslateString(TR_CONTEXT,
			"No physical devices found. Does your GPU and/or driver support Vulkan?"));
		return false;
	}

	// The list is known not to be empty here, so there is an entry to select and index.
	const size_t gpu_index = VKContext::SelectGPU(gpus, m_options->Adapter);
	m_context.SetPhysicalDevice(gpus[gpu_index].first);

	vkGetPhysicalDeviceProperties(gpus[gpu_index].first, &m_device_properties);
	m_adapter_name = m_device_properties.deviceName;
	{
		// This is a reference into m_device_properties, so the raised limits are what later code
		// reads. Raising an alignment is allowed because an offset that meets the larger power of
		// two also meets the smaller one: a driver value of 16 becomes 32, while 256 stays 256.
		VkPhysicalDeviceLimits& limits = m_device_properties.limits;
		RaiseLimit(&limits.minTexelBufferOffsetAlignment, 32);
		RaiseLimit(&limits.minUniformBufferOffsetAlignment, 32);
		RaiseLimit(&limits.optimalBufferCopyOffsetAlignment, 32);
		RaiseLimit(&limits.bufferImageGranularity, 32);
		// The row pitch is rounded up to a power of two as well as raised: 1 becomes 32, 48
		// becomes 64 and 128 stays 128.
		limits.optimalBufferCopyRowPitchAlignment =
			std::bit_ceil(std::max<VkDeviceSize>(limits.optimalBufferCopyRowPitchAlignment, 32));
	}

	// The entry points belong to an extension and are null when the instance lacks it, so they are
	// tested before use. HasDebugMessenger keeps a second messenger from being registered.
	if (debug && !m_context.HasDebugMessenger() && vkCreateDebugUtilsMessengerEXT && vkDestroyDebugUtilsMessengerEXT &&
		vkSubmitDebugUtilsMessageEXT)
	{
		m_context.EnableDebugUtils(GetHost());
	}
	m_debug_device = debug;

	VkSurfaceKHR surface = VK_NULL_HANDLE;
	// Without a window the surface stays null. The device is then created without one, and the
	// function returns before the swap-chain part.
	if (m_window_info.type != WindowInfo::Type::Surfaceless)
	{
		surface = CreateVulkanSurface(instance, m_context.GetPhysicalDevice(), m_window_info);
		if (surface == VK_NULL_HANDLE)
			return false;
	}

	// For the failure paths between creating the surface and passing it to the swap chain. It
	// captures by reference and nulls the handle, so a second call does nothing.
	const auto destroy_surface = [&]() {
		if (surface != VK_NULL_HANDLE)
		{
			DestroyVulkanSurface(instance, m_window_info, surface);
			surface = VK_NULL_HANDLE;
		}
	};

	// Set ahead of CreateDevice, since extensions are chosen when the logical device is created
	// and cannot be added afterwards.
	m_context.SetNonSemanticDebugInfoWanted(m_options->Environment.NonSemanticDebugInfo);
	// The order matters: the allocator needs the device, and CreateGlobalDescriptorPool is what
	// constructs m_command_buffers, from the context and allocator. Short-circuiting keeps the
	// last call from dereferencing an empty optional when an earlier step failed.
	if (!m_context.CreateDevice(surface, debug) || !m_context.CreateAllocator(debug) ||
		!CreateGlobalDescriptorPool() || !m_command_buffers->CreateCommandBuffers())
	{
		destroy_surface();
		return false;
	}

	if (surface == VK_NULL_HANDLE)
		return true;

	// FIFO is the starting value because it is the one mode every Vulkan surface must support.
	// m_vsync_mode is passed by pointer, so the selection may change the mode the device reports
	// as well.
	VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
	if (!SelectPresentMode(m_context.GetPhysicalDevice(), surface, &m_vsync_mode, &present_mode))
	{
		Console::Error("Failed to create swap chain");
		SetFailureReason("Failed to create swap chain");
		destroy_surface();
		return false;
	}

	// The swap chain takes the surface, and releases it itself when it cannot be made.
	std::unique_ptr<VKSwapChain> swap_chain = VKSwapChain::Create(m_context, m_window_info, surface, present_mode,
		m_options->GetExclusiveFullscreenControl());
	surface = VK_NULL_HANDLE;
	if (!swap_chain)
	{
		Console::Error("Failed to create swap chain");
		SetFailureReason("Failed to create swap chain");
		return false;
	}

	m_swap_chain = std::move(swap_chain);
	// The swap chain's copy of the window description replaces the one from AcquireWindow, so the
	// two agree from here on.
	m_window_info = m_swap_chain->GetWindowInfo();
	PresentBlankFrame();
	return true;
}

bool GSDeviceVK::CreateGlobalDescriptorPool()
{
	// Constructing the object here rather than in the constructor lets it take the allocator,
	// which exists only after CreateAllocator. The pool is reached through this object, so sets
	// allocated from it must be freed before the object is destroyed.
	m_command_buffers.emplace(m_context, m_context.GetAllocator());
	return m_command_buffers->CreateGlobalDescriptorPool();
}

// Fills m_features from the options, the enabled extensions and the format support. Only a missing
// required format makes it fail; any other shortage just switches a feature off. Later flags are
// worked out from earlier ones, so the assignments cannot be freely reordered.
bool GSDeviceVK::CheckFeatures()
{
	// The enabled features are read, not merely the supported ones: using a feature that was not
	// enabled at device creation is invalid even if the GPU has it.
	const VkPhysicalDeviceFeatures& features = GetEnabledFeatures();
	const VkPhysicalDeviceLimits& limits = m_device_properties.limits;
	const VKContext::OptionalExtensions& oe = GetOptionalExtensions();
	const VkPhysicalDevice physical_device = m_context.GetPhysicalDevice();
	const auto optimal_features = [physical_device](VkFormat format) {
		VkFormatProperties props = {};
		vkGetPhysicalDeviceFormatProperties(physical_device, format, &props);
		return props.optimalTilingFeatures;
	};

	m_features.point_sampler_quirk = false;
	m_features.framebuffer_copy = false;
	m_features.vs_expand = !m_options->DisableVertexShaderExpand;
	m_features.primitive_id = features.geometryShader != VK_FALSE;
	// Any setting other than 0 keeps the barriers on. Framebuffer fetch, depth feedback and line
	// anti-aliasing below all depend on this flag.
	m_features.texture_barrier = m_options->OverrideTextureBarriers != 0;
	if (!m_features.texture_barrier)
		Console::Warning("VK: Texture buffers are disabled. This may break some graphical effects.");
	m_features.provoking_vertex_last = oe.vk_ext_provoking_vertex;
	m_features.prefer_new_textures = true;
	m_features.test_and_sample_depth = true;
	m_features.framebuffer_fetch = !m_options->DisableFramebufferFetch &&
								   oe.vk_ext_rasterization_order_attachment_access && m_features.texture_barrier;
	// Tests framebuffer_fetch, so it must come after it. With fetch active the stencil path is off
	// even if the format supports it.
	m_features.stencil_buffer = !m_features.framebuffer_fetch &&
								(optimal_features(VK_FORMAT_D32_SFLOAT_S8_UINT) &
									VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;

	// Points and lines are drawn as wide as the upscale factor, so hardware expansion is usable
	// only if that width lies within the device's range. With a factor of 3, a point range of 1 to
	// 64 passes, while a line range of 1 to 1 fails and lines are expanded in the vertex shader.
	const float multiplier = m_options->upscale_multiplier;
	m_features.point_expand = features.largePoints != VK_FALSE && limits.pointSizeRange[0] <= multiplier &&
							  multiplier <= limits.pointSizeRange[1];
	m_features.line_expand = features.wideLines != VK_FALSE && limits.lineWidthRange[0] <= multiplier &&
							 multiplier <= limits.lineWidthRange[1];
	m_features.depth_feedback = m_features.texture_barrier;
	// The line path adds storage binding 3 to the set layout and a full-size expansion buffer, so
	// this flag has to be final before either is made.
	m_features.line_aa = m_features.vs_expand && m_features.texture_barrier && m_options->HWAA1;

	Console::VerboseWriteLn("Optional features:%s%s%s%s%s", m_features.primitive_id ? " primitive_id" : "",
		m_features.texture_barrier ? " texture_barrier" : "", m_features.framebuffer_fetch ? " framebuffer_fetch" : "",
		m_features.provoking_vertex_last ? " provoking_vertex_last" : "", m_features.vs_expand ? " vs_expand" : "");
	Console::VerboseWriteLn("Using %s for point expansion and %s for line expansion.",
		m_features.point_expand ? "hardware" : "vertex expanding",
		m_features.line_expand ? "hardware" : "vertex expanding");

	static constexpr uint32_t COLOR_BITS =
		VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
	static constexpr uint32_t DEPTH_BITS =
		VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
	// The loop walks the enum by value, so it covers whatever is declared from Color to UInt32. A
	// format inserted in that range becomes required and needs an entry in LookupNativeFormat.
	for (uint32_t fmt = static_cast<uint32_t>(GSTexture::Format::Color);
		 fmt <= static_cast<uint32_t>(GSTexture::Format::UInt32); fmt++)
	{
		const GSTexture::Format format = static_cast<GSTexture::Format>(fmt);
		const VkFormat vk_format = LookupNativeFormat(format);
		const uint32_t needs = (format == GSTexture::Format::DepthStencil) ? DEPTH_BITS : COLOR_BITS;
		const uint32_t has = optimal_features(vk_format);
		// All needed bits must be present, not just one. A color format needs 0x81 (sampled 0x1,
		// color attachment 0x80); if the driver offers only 0x1, the masked value 0x1 differs from
		// 0x81 and the device is refused.
		if ((has & needs) != needs)
		{
			ReportError("VK: Renderer Unavailable",
				StringUtil::PrintfToString("Required format %u is missing bits, you may need to update your "
												"driver. (vk:%u, has:0x%x, needs:0x%x)",
					fmt, static_cast<unsigned>(vk_format), has, needs));
			return false;
		}
	}

	m_features.dxt_textures = features.textureCompressionBC != VK_FALSE;
	m_features.bptc_textures = features.textureCompressionBC != VK_FALSE;

	if (!m_features.stencil_buffer && !m_features.texture_barrier)
	{
		GetHost().AddKeyedOSDMessage("GSDeviceVK_NoTextureBarrierOrStencilBuffer",
			GetHost().TranslateString("GS",
				"Stencil buffers and texture barriers are both unavailable, this will break some graphical effects."),
			10.0f);
	}

	m_features.max_texture_size = limits.maxImageDimension2D;
	m_max_framebuffer_width = limits.maxFramebufferWidth;
	m_max_framebuffer_height = limits.maxFramebufferHeight;

	// Needs fragment shader interlock for ordering, stores from the fragment stage, and
	// storage-image support for both the RGBA8 color and the R32 float formats. Framebuffer fetch
	// wins when both are possible, so this must stay below the line that sets it.
	m_features.rov = oe.vk_ext_fragment_shader_interlock && features.fragmentStoresAndAtomics != VK_FALSE &&
					 !m_features.framebuffer_fetch &&
					 (optimal_features(VK_FORMAT_R8G8B8A8_UNORM) & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) != 0 &&
					 (optimal_features(VK_FORMAT_R32_SFLOAT) & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) != 0;
	return true;
}

// Depth has no fixed entry but follows GetDepthFormat, so textures and render passes agree on it.
// A format without an entry gives VK_FORMAT_UNDEFINED, which the render-pass lookup takes as "no
// attachment".
VkFormat GSDeviceVK::LookupNativeFormat(GSTexture::Format format) const
{
	switch (format)
	{
		case GSTexture::Format::Color:
			return VK_FORMAT_R8G8B8A8_UNORM;
		case GSTexture::Format::ColorHQ:
			return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
		case GSTexture::Format::ColorHDR:
			return VK_FORMAT_R16G16B16A16_SFLOAT;
		case GSTexture::Format::ColorClip:
			return VK_FORMAT_R16G16B16A16_UNORM;
		case GSTexture::Format::DepthStencil:
			return GetDepthFormat();
		case GSTexture::Format::DepthColor:
			return VK_FORMAT_R32_SFLOAT;
		case GSTexture::Format::UNorm8:
			return VK_FORMAT_R8_UNORM;
		case GSTexture::Format::UInt16:
			return VK_FORMAT_R16_UINT;
		case GSTexture::Format::UInt32:
			return VK_FORMAT_R32_UINT;
		case GSTexture::Format::PrimID:
			return VK_FORMAT_R32_SFLOAT;
		case GSTexture::Format::BC1:
			return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
		case GSTexture::Format::BC2:
			return VK_FORMAT_BC2_UNORM_BLOCK;
		case GSTexture::Format::BC3:
			return VK_FORMAT_BC3_UNORM_BLOCK;
		case GSTexture::Format::BC7:
			return VK_FORMAT_BC7_UNORM_BLOCK;
		default:
			return VK_FORMAT_UNDEFINED;
	}
}

bool GSDeviceVK::CreateNullTexture()
{
	// One pixel, one level, created with the render-target, feedback and read-write types so that
	// the same texture can stand in for an empty slot of different kinds.
	std::unique_ptr<GSTextureVK> tex = GSTextureVK::Create(
		GSTexture::Type::RenderTarget | GSTexture::Type::Feedback | GSTexture::Type::RWTexture,
		GSTexture::Format::Color, 1, 1, 1);
	if (!tex)
		return false;

	const VkCommandBuffer cmd = GetCurrentCommandBuffer();
	// A clear command needs the image in a transfer-destination or general layout, and a new image
	// has undefined contents, so the transition comes first. The clear is only recorded here and
	// runs when the current command buffer is submitted.
	tex->TransitionToLayout(cmd, GSTextureVK::Layout::ClearTarget);
	const VkClearColorValue color = {};
	const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	vkCmdClearColorImage(cmd, tex->GetImage(), tex->GetVkLayout(), &color, 1, &range);
	// The general layout permits both sampling and storage access, so the texture can be bound in
	// either role without a further transition.
	tex->TransitionToLayout(cmd, GSTextureVK::Layout::General);
	m_null_texture = std::move(tex);
	return true;
}

VkFramebuffer GSDeviceVK::CreateFramebufferWithoutAttachments(uint32_t width, uint32_t height)
{
	// Both formats are undefined, so the pass has no attachments. This lookup runs before
	// CreateRenderPasses, and the pass goes with the others in DestroyRenderPasses.
	const VkRenderPass rp = LookupRenderPass(VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
		VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
		VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE);
	if (rp == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;

	VKFramebufferBuilder fbb;
	fbb.SetRenderPass(rp);
	// Vulkan does not accept a framebuffer with a zero dimension, hence the lower bound of 1.
	fbb.SetSize(std::max(width, 1u), std::max(height, 1u), 1);
	return fbb.Create(m_context.GetDevice());
}

bool GSDeviceVK::CreatePipelineLayouts()
{
	// Set layouts are created before the pipeline layouts that refer to them. Each handle is
	// assigned and tested in one expression, so after a failure the earlier ones are in their
	// members for ReleaseDeviceObjects to destroy.
	const VkDevice dev = m_context.GetDevice();

	{
		VKDescriptorSetLayoutBuilder dslb;
		dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
		// Push descriptors are written straight into the command buffer, so no set is allocated
		// for this layout. The uniform-buffer layout below is the one that gets a persistent set.
		dslb.SetPushDescriptor();
		if ((m_utility_ds_layout = dslb.Create(dev)) == VK_NULL_HANDLE)
			return false;
	}
	{
		VKPipelineLayoutBuilder plb;
		plb.AddDescriptorSet(m_utility_ds_layout);
		plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
			UTILITY_PUSH_CONSTANTS_SIZE);
		if ((m_utility_pipeline_layout = plb.Create(dev)) == VK_NULL_HANDLE)
			return false;
	}
	{
		VKDescriptorSetLayoutBuilder dslb;
		// Dynamic uniform bindings take their offset at bind time, so one set serves every
		// position in the stream buffers.
		dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1,
			VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT);
		dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
		// Bindings 2 and 3 exist only with their feature. CreatePersistentDescriptorSets tests the
		// same two flags, and the conditions must stay equal, since writing a binding the layout
		// lacks is invalid.
		if (m_features.vs_expand)
			dslb.AddBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
		if (m_features.line_aa)
			dslb.AddBinding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
		if ((m_tfx_ubo_ds_layout = dslb.Create(dev)) == VK_NULL_HANDLE)
			return false;
	}
	{
		// Bindings 2 and 4 read the bound targets: as input attachments, unless the shader samples
		// them (no texture barriers, or the feedback-loop layout without rasterization order).
		const bool sampled_feedback = !m_features.texture_barrier || UseFeedbackLoopLayout();
		const VkDescriptorType feedback_type =
			sampled_feedback ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE : VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;

		VKDescriptorSetLayoutBuilder dslb;
		dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
		dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
		dslb.AddBinding(2, feedback_type, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
		dslb.AddBinding(3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
		dslb.AddBinding(4, feedback_type, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
		dslb.AddBinding(5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
		dslb.AddBinding(6, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
		dslb.SetPushDescriptor();
		if ((m_tfx_texture_ds_layout = dslb.Create(dev)) == VK_NULL_HANDLE)
			return false;
	}
	{
		VKPipelineLayoutBuilder plb;
		// The order of these calls gives the set numbers: the uniform buffers are set 0 and the
		// textures set 1, which the shaders have to match.
		plb.AddDescriptorSet(m_tfx_ubo_ds_layout);
		plb.AddDescriptorSet(m_tfx_texture_ds_layout);
		if (m_features.vs_expand)
			plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT, 0, TFX_PUSH_CONSTANTS_SIZE);
		if ((m_tfx_pipeline_layout = plb.Create(dev)) == VK_NULL_HANDLE)
			return false;
	}
	return true;
}

bool GSDeviceVK::CreateRenderPasses()
{
	const VkFormat depth_format = GetDepthFormat();
	static constexpr VkFormat rt_formats[NUM_TFX_RT_FORMATS] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_UNORM};
	static constexpr VkAttachmentLoadOp load_ops[NUM_TFX_LOAD_OPS] = {
		VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_LOAD_OP_DONT_CARE};

	// Every entry of stencil modes 0 and 1, visited as one flat index over the table's dimensions.
	constexpr uint32_t STENCIL_MODES_MADE = 2;
	constexpr uint32_t NUM_ENTRIES = 2 * 2 * NUM_TFX_RT_FORMATS * STENCIL_MODES_MADE * 2 * 2 * NUM_TFX_LOAD_OPS *
									 NUM_TFX_LOAD_OPS;
	for (uint32_t index = 0; index < NUM_ENTRIES; index++)
	{
		// Decodes the index like a number with mixed digits, the lowest first. With three load ops
		// and two color formats there are 576 entries, and index 300 gives ds_op 0, rt_op 1, dsamp
		// 1, fb 0, stencil 0, hdr 0, ds 0, rt 1: a cleared color target without depth. The
		// statement order of the next calls is the digit order.
		uint32_t rest = index;
		const auto next = [&rest](uint32_t count) {
			const uint32_t value = rest % count;
			rest /= count;
			return value;
		};
		const uint32_t ds_op = next(NUM_TFX_LOAD_OPS);
		const uint32_t rt_op = next(NUM_TFX_LOAD_OPS);
		const uint32_t dsamp = next(2);
		const uint32_t fb = next(2);
		const uint32_t stencil = next(STENCIL_MODES_MADE);
		const uint32_t hdr = next(NUM_TFX_RT_FORMATS);
		const uint32_t ds = next(2);
		const uint32_t rt = next(2);

		// Stencil contents are loaded only in mode 1 and only if the format has stencil. They are
		// not stored by these passes, so the stencil is used up by the pass that loads it.
		const VkAttachmentLoadOp stencil_load = (stencil == 1 && m_features.stencil_buffer) ?
													VK_ATTACHMENT_LOAD_OP_LOAD :
													VK_ATTACHMENT_LOAD_OP_DONT_CARE;
		// Without a target its format is undefined and its ops are forced to don't-care, so table
		// entries that differ only in the ops of an absent attachment ask for the same pass.
		const VkRenderPass rp = LookupRenderPass(rt ? rt_formats[hdr] : VK_FORMAT_UNDEFINED,
			ds ? depth_format : VK_FORMAT_UNDEFINED, rt ? load_ops[rt_op] : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
			rt ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE,
			ds ? load_ops[ds_op] : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
			ds ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE, stencil_load,
			VK_ATTACHMENT_STORE_OP_DONT_CARE, fb != 0, dsamp != 0);
		if (rp == VK_NULL_HANDLE)
			return false;
		m_tfx_render_pass[rt][ds][hdr][stencil][fb][dsamp][rt_op][ds_op] = rp;
	}

	const auto color_pass = [this](VkAttachmentLoadOp op) {
		return LookupRenderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED, op, VK_ATTACHMENT_STORE_OP_STORE,
			VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
			VK_ATTACHMENT_STORE_OP_DONT_CARE);
	};
	const auto depth_pass = [this, depth_format](VkAttachmentLoadOp op) {
		return LookupRenderPass(VK_FORMAT_UNDEFINED, depth_format, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
			VK_ATTACHMENT_STORE_OP_DONT_CARE, op, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
			VK_ATTACHMENT_STORE_OP_DONT_CARE);
	};

	m_utility_color_render_pass_load = color_pass(VK_ATTACHMENT_LOAD_OP_LOAD);
	m_utility_color_render_pass_clear = color_pass(VK_ATTACHMENT_LOAD_OP_CLEAR);
	m_utility_color_render_pass_discard = color_pass(VK_ATTACHMENT_LOAD_OP_DONT_CARE);
	m_utility_depth_render_pass_load = depth_pass(VK_ATTACHMENT_LOAD_OP_LOAD);
	m_utility_depth_render_pass_clear = depth_pass(VK_ATTACHMENT_LOAD_OP_CLEAR);
	m_utility_depth_render_pass_discard = depth_pass(VK_ATTACHMENT_LOAD_OP_DONT_CARE);
	// Depth is loaded and stored unchanged. With stencil available it is cleared at the start and
	// stored at the end, so that a following pass of stencil mode 1 can load the result; without
	// it both stencil ops are don't-care.
	m_date_setup_render_pass = LookupRenderPass(VK_FORMAT_UNDEFINED, depth_format, VK_ATTACHMENT_LOAD_OP_LOAD,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
		m_features.stencil_buffer ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
		m_features.stencil_buffer ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE);

	// The swap-chain pass is made with the present pipelines.
	return m_utility_color_render_pass_load != VK_NULL_HANDLE && m_utility_color_render_pass_clear != VK_NULL_HANDLE &&
		   m_utility_color_render_pass_discard != VK_NULL_HANDLE && m_utility_depth_render_pass_load != VK_NULL_HANDLE &&
		   m_utility_depth_render_pass_clear != VK_NULL_HANDLE &&
		   m_utility_depth_render_pass_discard != VK_NULL_HANDLE && m_date_setup_render_pass != VK_NULL_HANDLE;
}

bool GSDeviceVK::CreateBuffers()
{
	// All six stream buffers are constructed before any is allocated, and each is given the
	// command buffer object. ReleaseDeviceObjects therefore destroys them before that object.
	VKCommandBuffers& cb = *m_command_buffers;
	m_vertex_stream_buffer.emplace(cb);
	m_index_stream_buffer.emplace(cb);
	m_expand_storage_buffer.emplace(cb);
	m_vertex_uniform_stream_buffer.emplace(cb);
	m_fragment_uniform_stream_buffer.emplace(cb);
	m_texture_stream_buffer.emplace(cb);

	// With vertex-shader expansion the shader fetches vertices itself through storage binding 2,
	// so the buffer needs the storage usage besides the vertex one.
	if (!m_vertex_stream_buffer->Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
											(m_features.vs_expand ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT : 0),
			VERTEX_BUFFER_SIZE))
	{
		ReportError("GS", "Failed to allocate vertex buffer");
		return false;
	}
	if (!m_index_stream_buffer->Create(VK_BUFFER_USAGE_INDEX_BUFFER_BIT, INDEX_BUFFER_SIZE))
	{
		ReportError("GS", "Failed to allocate index buffer");
		return false;
	}
	// The buffer exists in every configuration, but without line anti-aliasing nothing binds it to
	// the persistent set, so four bytes are enough.
	if (!m_expand_storage_buffer->Create(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
			m_features.line_aa ? EXPAND_STORAGE_BUFFER_SIZE : 4))
	{
		ReportError("GS", "Failed to allocate expansion index buffer (VS resource)");
		return false;
	}
	if (!m_vertex_uniform_stream_buffer->Create(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VERTEX_UNIFORM_BUFFER_SIZE))
	{
		ReportError("GS", "Failed to allocate vertex uniform buffer");
		return false;
	}
	if (!m_fragment_uniform_stream_buffer->Create(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, FRAGMENT_UNIFORM_BUFFER_SIZE))
	{
		ReportError("GS", "Failed to allocate fragment uniform buffer");
		return false;
	}
	if (!m_texture_stream_buffer->Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, TEXTURE_BUFFER_SIZE))
	{
		ReportError("GS", "Failed to allocate texture upload buffer");
		return false;
	}

	// Unlike the stream buffers this one is filled once, by GenerateExpansionIndexBuffer, and it
	// is released separately through the allocator.
	if (!m_command_buffers->AllocatePreinitializedGPUBuffer(EXPAND_BUFFER_SIZE, &m_expand_index_buffer,
			&m_expand_index_buffer_allocation, &GSDevice::GenerateExpansionIndexBuffer))
	{
		ReportError("GS", "Failed to allocate expansion index buffer");
		return false;
	}

	// The stream buffer becomes the current index buffer. The dirty flag records that it has not
	// been bound in the command buffer yet.
	SetIndexBuffer(m_index_stream_buffer->GetBuffer());
	m_dirty_flags |= DIRTY_FLAG_INDEX_BUFFER;
	return true;
}

bool GSDeviceVK::CreatePersistentDescriptorSets()
{
	const VkDevice dev = m_context.GetDevice();
	VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
	ai.descriptorPool = GetGlobalDescriptorPool();
	ai.descriptorSetCount = 1;
	ai.pSetLayouts = &m_tfx_ubo_ds_layout;
	const VkResult res = vkAllocateDescriptorSets(dev, &ai, &m_tfx_ubo_descriptor_set);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("CreatePersistentDescriptorSets", res, "vkAllocateDescriptorSets failed: ");
		// Nulled on failure so that ReleaseDeviceObjects does not try to free a set that was never
		// allocated.
		m_tfx_ubo_descriptor_set = VK_NULL_HANDLE;
		return false;
	}

	VKDescriptorWriteBuilder dsub;
	// The range is the size of one uniform block, not of the whole stream buffer: the dynamic
	// offset given at bind time moves this window. The storage bindings below cover their entire
	// buffers instead.
	dsub.AddBufferWrite(m_tfx_ubo_descriptor_set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
		m_vertex_uniform_stream_buffer->GetBuffer(), 0, VS_UNIFORM_SIZE);
	dsub.AddBufferWrite(m_tfx_ubo_descriptor_set, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
		m_fragment_uniform_stream_buffer->GetBuffer(), 0, PS_UNIFORM_SIZE);
	if (m_features.vs_expand)
	{
		dsub.AddBufferWrite(m_tfx_ubo_descriptor_set, 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
			m_vertex_stream_buffer->GetBuffer(), 0, VERTEX_BUFFER_SIZE);
	}
	if (m_features.line_aa)
	{
		dsub.AddBufferWrite(m_tfx_ubo_descriptor_set, 3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
			m_expand_storage_buffer->GetBuffer(), 0, EXPAND_STORAGE_BUFFER_SIZE);
	}
	dsub.Update(dev);
	return true;
}

bool GSDeviceVK::InitDefaultState()
{
	// A zeroed selector gives the point sampler; setting biln gives the linear one. Both come from
	// GetSampler and are released by DestroySamplers, so these members are plain copies of the
	// handles.
	m_point_sampler = GetSampler(GSHWDrawConfig::SamplerSelector{});
	GSHWDrawConfig::SamplerSelector linear = {};
	linear.biln = 1;
	m_linear_sampler = GetSampler(linear);

	// The cached state is reset before the sampler members are set, and the vertex buffer is bound
	// last, into the command buffer that is already recording.
	InvalidateCachedState();
	m_utility_sampler = m_point_sampler;
	m_tfx_sampler = m_point_sampler;
	BindVertexStreamBuffer();
	return true;
}

// --- Teardown ----------------------------------------------------------------------------------------

void GSDeviceVK::Destroy()
{
	// Teardown runs from the most dependent objects to the least: recorded work, upscalers, swap
	// chain, device objects, shader cache, context, library. Each part is guarded, so this also
	// works after a creation that stopped halfway, and a second call finds nothing left to
	// release.
	std::unique_lock lock(VKContext::GetInstanceMutex());

	GSDevice::Destroy();

	// The open render pass is closed and the pending commands are submitted without waiting,
	// because the idle wait below covers them. On a lost device nothing can be submitted, so that
	// step is skipped.
	if (m_command_buffers && m_command_buffers->GetCurrentCommandBuffer() != VK_NULL_HANDLE)
	{
		EndRenderPass();
		if (!IsDeviceLost())
			ExecuteCommandBuffer(CompletionWait::None);
	}
	// No object may be destroyed while the GPU still uses it, so everything below depends on this
	// wait.
	if (m_context.GetDevice() != VK_NULL_HANDLE)
		vkDeviceWaitIdle(m_context.GetDevice());

	if (m_context.GetDevice() != VK_NULL_HANDLE)
		DestroyUpscalerResources();

	// The swap chain must go before the logical device and the instance its surface belongs to,
	// and both of those are released with the context.
	m_swap_chain.reset();
	m_is_presenting = false;
	m_resize_requested = false;

	if (m_context.GetDevice() != VK_NULL_HANDLE)
	{
		DestroySpinResources();
		ReleaseDeviceObjects();
	}

	if (m_shader_cache_created)
	{
		// The cache was created with this device's handle, so it is destroyed while the device
		// still exists.
		VKShaderCache::Destroy();
		m_shader_cache_created = false;
	}

	m_context.Destroy();
	if (m_library_loaded)
	{
		// The entry points come from the library, so it is unloaded only after the last Vulkan
		// call, which the context makes.
		Vulkan::UnloadVulkanLibrary();
		m_library_loaded = false;
	}
}

void GSDeviceVK::ReleaseDeviceObjects()
{
	const VkDevice dev = m_context.GetDevice();

	if (m_tfx_ubo_descriptor_set != VK_NULL_HANDLE)
	{
		// The pool belongs to m_command_buffers, so the set is freed first, while
		// GetGlobalDescriptorPool still returns a live pool.
		vkFreeDescriptorSets(dev, GetGlobalDescriptorPool(), 1, &m_tfx_ubo_descriptor_set);
		m_tfx_ubo_descriptor_set = VK_NULL_HANDLE;
	}

	DestroyTFXPipelines();
	DestroyUtilityPipelines();
	DestroySamplers();
	// DestroySamplers has released the sampler objects; these four members were only copies of
	// their handles and would dangle.
	m_point_sampler = VK_NULL_HANDLE;
	m_linear_sampler = VK_NULL_HANDLE;
	m_utility_sampler = VK_NULL_HANDLE;
	m_tfx_sampler = VK_NULL_HANDLE;

	for (std::optional<VKStreamBuffer>* sb : {&m_vertex_stream_buffer, &m_index_stream_buffer, &m_expand_storage_buffer,
			 &m_vertex_uniform_stream_buffer, &m_fragment_uniform_stream_buffer, &m_texture_stream_buffer})
	{
		if (sb->has_value())
			(*sb)->Destroy(false);
		sb->reset();
	}
	// This was only a borrowed handle to a buffer, so it is cleared and not destroyed.
	m_index_buffer = VK_NULL_HANDLE;

	if (m_expand_index_buffer != VK_NULL_HANDLE)
	{
		GetAllocator().DestroyBuffer(m_expand_index_buffer, m_expand_index_buffer_allocation);
		m_expand_index_buffer = VK_NULL_HANDLE;
		m_expand_index_buffer_allocation = nullptr;
	}

	// Each handle is tested because creation may have stopped between any two layouts. Pipeline
	// layouts go before the set layouts they were built from.
	if (m_tfx_pipeline_layout != VK_NULL_HANDLE)
		vkDestroyPipelineLayout(dev, m_tfx_pipeline_layout, nullptr);
	if (m_tfx_texture_ds_layout != VK_NULL_HANDLE)
		vkDestroyDescriptorSetLayout(dev, m_tfx_texture_ds_layout, nullptr);
	if (m_tfx_ubo_ds_layout != VK_NULL_HANDLE)
		vkDestroyDescriptorSetLayout(dev, m_tfx_ubo_ds_layout, nullptr);
	if (m_utility_pipeline_layout != VK_NULL_HANDLE)
		vkDestroyPipelineLayout(dev, m_utility_pipeline_layout, nullptr);
	if (m_utility_ds_layout != VK_NULL_HANDLE)
		vkDestroyDescriptorSetLayout(dev, m_utility_ds_layout, nullptr);
	m_tfx_pipeline_layout = VK_NULL_HANDLE;
	m_tfx_texture_ds_layout = VK_NULL_HANDLE;
	m_tfx_ubo_ds_layout = VK_NULL_HANDLE;
	m_utility_pipeline_layout = VK_NULL_HANDLE;
	m_utility_ds_layout = VK_NULL_HANDLE;

	if (m_framebuffer_without_attachments != VK_NULL_HANDLE)
	{
		vkDestroyFramebuffer(dev, m_framebuffer_without_attachments, nullptr);
		m_framebuffer_without_attachments = VK_NULL_HANDLE;
	}
	if (m_null_texture)
	{
		m_null_texture->Destroy(false);
		m_null_texture.reset();
	}

	// Nothing may point at a destroyed texture or pass any more.
	m_current_render_target = nullptr;
	m_current_depth_target = nullptr;
	m_current_framebuffer = VK_NULL_HANDLE;
	m_current_render_pass = VK_NULL_HANDLE;
	m_tfx_textures.fill(nullptr);
	m_utility_texture = nullptr;
	m_current_pipeline = VK_NULL_HANDLE;

	// Comes after the descriptor set, the stream buffers and the expansion buffer, which all
	// depend on this object or its pool.
	if (m_command_buffers)
	{
		m_command_buffers->Destroy();
		m_command_buffers.reset();
	}

	DestroyRenderPasses();
	// The allocator goes with the context.
}

void GSDeviceVK::DestroyRenderPasses()
{
	const VkDevice dev = m_context.GetDevice();
	// The cache owns the passes and holds each one once. The table and the named members only copy
	// the handles, several of which can be equal, so destroying through those members would free a
	// pass twice.
	for (const auto& [key, rp] : m_render_pass_cache)
		vkDestroyRenderPass(dev, rp, nullptr);
	m_render_pass_cache.clear();

	// Vulkan's null handle is zero, so clearing the bytes sets the whole multi-dimensional table
	// to VK_NULL_HANDLE.
	std::memset(m_tfx_render_pass, 0, sizeof(m_tfx_render_pass));
	m_utility_color_render_pass_load = VK_NULL_HANDLE;
	m_utility_color_render_pass_clear = VK_NULL_HANDLE;
	m_utility_color_render_pass_discard = VK_NULL_HANDLE;
	m_utility_depth_render_pass_load = VK_NULL_HANDLE;
	m_utility_depth_render_pass_clear = VK_NULL_HANDLE;
	m_utility_depth_render_pass_discard = VK_NULL_HANDLE;
	m_date_setup_render_pass = VK_NULL_HANDLE;
	m_swap_chain_render_pass = VK_NULL_HANDLE;
}

// --- Command frames ------------------------------------------------------------------------------------

void GSDeviceVK::SubmitCommandBuffer(VKSwapChain* present_swap_chain)
{
	if (IsDeviceLost())
		return;

	// The render passes since the last submission are the read-back spin's measure of its work;
	// the count starts again with each submission.
	m_command_buffers->SetSpinWork(m_command_buffer_render_passes);
	m_command_buffer_render_passes = 0;

	// A presenting call makes three submissions to this queue in order: an empty batch that waits
	// for the image, the frame's commands, and an empty batch that signals the finished semaphore.
	// Without a swap chain only the middle one is made.
	const VkQueue queue = m_context.GetGraphicsQueue();
	if (present_swap_chain)
	{
		// The frame's work must not touch the image before the presentation engine hands it over:
		// a batch waiting on the acquisition goes first, and every later command waits with it.
		const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
		VkSubmitInfo wait_info = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
		wait_info.waitSemaphoreCount = 1;
		wait_info.pWaitSemaphores = present_swap_chain->GetImageAvailableSemaphorePtr();
		wait_info.pWaitDstStageMask = &wait_stage;
		const VkResult res = vkQueueSubmit(queue, 1, &wait_info, VK_NULL_HANDLE);
		if (res != VK_SUCCESS)
			Vulkan::ReportResult("SubmitCommandBuffer", res, "vkQueueSubmit failed: ");
	}

	m_command_buffers->SubmitCommandBuffer(present_swap_chain != nullptr);
	// The submission itself may have found the device lost, so this is tested again before
	// anything is signalled or presented.
	if (!present_swap_chain || IsDeviceLost())
		return;

	// The rendering-finished semaphore is signalled after everything submitted before it.
	{
		VkSubmitInfo signal_info = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
		signal_info.signalSemaphoreCount = 1;
		signal_info.pSignalSemaphores = present_swap_chain->GetRenderingFinishedSemaphorePtr();
		const VkResult res = vkQueueSubmit(queue, 1, &signal_info, VK_NULL_HANDLE);
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("SubmitCommandBuffer", res, "vkQueueSubmit failed: ");
			// Presentation waits on this semaphore, so without a successful signal the present is
			// left out.
			return;
		}
	}

	present_swap_chain->ResetImageAcquireResult();

	VkPresentInfoKHR present_info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
	present_info.waitSemaphoreCount = 1;
	present_info.pWaitSemaphores = present_swap_chain->GetRenderingFinishedSemaphorePtr();
	present_info.swapchainCount = 1;
	present_info.pSwapchains = present_swap_chain->GetSwapChainPtr();
	present_info.pImageIndices = present_swap_chain->GetCurrentImageIndexPtr();
	// A suboptimal result still means the image was queued, so the next one is acquired at once.
	// An out-of-date chain can give no more images until it is recreated; that is only noted in
	// m_resize_requested, and no image is acquired here.
	const VkResult res = vkQueuePresentKHR(m_context.GetPresentQueue(), &present_info);
	if (res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR)
		present_swap_chain->AcquireNextImage();
	else if (res == VK_ERROR_OUT_OF_DATE_KHR)
		m_resize_requested = true;
	else
		Vulkan::ReportResult("SubmitCommandBuffer", res, "vkQueuePresentKHR failed: ");
}

void GSDeviceVK::ActivateCommandBuffer(uint32_t index)
{
	m_command_buffers->ActivateCommandBuffer(index);
}

void GSDeviceVK::ExecuteCommandBuffer(CompletionWait wait_for_completion)
{
	// On a lost device this returns before touching the render pass or the cached state, so the
	// current command buffer stays as it was.
	if (IsDeviceLost())
		return;

	// A render pass never spans command buffers.
	EndRenderPass();
	m_command_buffers->SetSpinWork(m_command_buffer_render_passes);
	m_command_buffer_render_passes = 0;
	m_command_buffers->ExecuteCommandBuffer(wait_for_completion);

	// The new command buffer starts without any state bound.
	InvalidateCachedState();
	// The vertex stream buffer is bound right away instead of through the dirty state, so every
	// new command buffer starts with it.
	BindVertexStreamBuffer();
}

void GSDeviceVK::ExecuteCommandBuffer(bool wait_for_completion)
{
	EndRenderPass();
	// Turns the yes/no wait into a completion mode. The HWSpinCPUForReadbacks option decides only
	// how a wait is done, spinning or sleeping, and has no effect when no wait is asked for.
	ExecuteCommandBuffer(!wait_for_completion ? CompletionWait::None :
						 (m_options->HWSpinCPUForReadbacks ? CompletionWait::Spin : CompletionWait::Sleep));
}

void GSDeviceVK::ExecuteCommandBuffer(bool wait_for_completion, const char* reason, ...)
{
	char buf[512];
	std::va_list ap;
	va_start(ap, reason);
	// reason is a printf format string, so text from elsewhere has to be passed as an argument to
	// "%s". The message is cut at 511 characters plus the terminator; this affects only the log.
	std::vsnprintf(buf, sizeof(buf), reason, ap);
	va_end(ap);
	Console::Warning("VK: Executing command buffer due to '%s'", buf);
	ExecuteCommandBuffer(wait_for_completion);
}

void GSDeviceVK::ExecuteCommandBufferDuringPresent(bool wait_for_completion, const char* reason, ...)
{
	char buf[512];
	std::va_list ap;
	va_start(ap, reason);
	std::vsnprintf(buf, sizeof(buf), reason, ap);
	va_end(ap);
	Console::Warning("VK: Executing command buffer due to '%s'", buf);

	// Must be called with the swap-chain pass open. That pass is begun with a direct Vulkan call,
	// as at the end of this function, so it is ended directly here too; EndRenderPass then deals
	// with the state the device tracks itself.
	vkCmdEndRenderPass(GetCurrentCommandBuffer());
	EndRenderPass();
	ExecuteCommandBuffer(!wait_for_completion ? CompletionWait::None :
						 (m_options->HWSpinCPUForReadbacks ? CompletionWait::Spin : CompletionWait::Sleep));

	GSTextureVK* image = m_swap_chain ? m_swap_chain->GetCurrentTexture() : nullptr;
	// Without a swap-chain image, or on a lost device, no pass is reopened, and the caller
	// continues outside any render pass.
	if (!image || IsDeviceLost())
		return;

	// The pass is reopened with a load op that keeps the color contents, so what was drawn to the
	// image before the split survives. A clear or don't-care here would lose it.
	const VkRenderPass rp = LookupRenderPass(m_swap_chain->GetImageFormat(), VK_FORMAT_UNDEFINED,
		VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE);
	const VkFramebuffer fb = image->GetOwnFramebuffer(false);
	if (rp == VK_NULL_HANDLE || fb == VK_NULL_HANDLE)
		return;

	VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
	bi.renderPass = rp;
	bi.framebuffer = fb;
	bi.renderArea.extent = {static_cast<uint32_t>(image->GetWidth()), static_cast<uint32_t>(image->GetHeight())};
	vkCmdBeginRenderPass(GetCurrentCommandBuffer(), &bi, VK_SUBPASS_CONTENTS_INLINE);
}

void GSDeviceVK::WaitDeviceIdle()
{
	if (m_context.GetDevice() != VK_NULL_HANDLE)
		vkDeviceWaitIdle(m_context.GetDevice());
}

VKAPI_ATTR VkBool32 VKAPI_CALL GSDeviceVK::DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
	VkDebugUtilsMessageTypeFlagsEXT message_type, const VkDebugUtilsMessengerCallbackDataEXT* callback_data,
	void* user_data)
{
	return VKDebug::DebugMessengerCallback(severity, message_type, callback_data, user_data);
}

// --- Timing, statistics and debug slots ----------------------------------------------------------------

bool GSDeviceVK::SetGPUTimingEnabled(bool enabled)
{
	// Without command buffers, turning the timing off counts as done and turning it on as failed.
	// The same rule holds for the pipeline statistics below.
	if (!m_command_buffers)
		return !enabled;
	m_command_buffers->SetGPUTimingEnabled(enabled);
	// The result says whether the request is met, not what the state was: enabling on a device
	// without timestamps returns false, and disabling returns true in any case.
	return !enabled || m_command_buffers->AreTimestampsSupported();
}

float GSDeviceVK::GetAndResetAccumulatedGPUTime()
{
	return m_command_buffers ? m_command_buffers->GetAndResetAccumulatedGPUTime() : 0.0f;
}

bool GSDeviceVK::SetPipelineStatsEnabled(bool enabled)
{
	if (!m_command_buffers)
		return !enabled;
	m_command_buffers->SetPipelineStatisticsEnabled(enabled);
	return !enabled || m_command_buffers->ArePipelineStatisticsSupported();
}

GSDevice::PipelineStats GSDeviceVK::GetAndResetPipelineStats()
{
	PipelineStats stats;
	if (m_command_buffers)
	{
		// The order of the pair is fixed: vertex shader invocations first, fragment shader
		// invocations second. Reading also resets the counters, so each call covers the time since
		// the previous one.
		const std::array<uint64_t, 2> counts = m_command_buffers->GetAndResetPipelineStatistics();
		stats.vertex_invocations = counts[0];
		stats.fragment_invocations = counts[1];
	}
	return stats;
}

void GSDeviceVK::PushDebugGroup(const char* format, ...)
{
}

void GSDeviceVK::PopDebugGroup()
{
}

void GSDeviceVK::InsertDebugMessage(int category, const char* format, ...)
{
}

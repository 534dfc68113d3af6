// GSDeviceVK: the Vulkan back end of the GPU device. It owns the Vulkan context (instance, GPU,
// device, queues, allocator), the three command frames, the stream buffers, the layouts and render
// passes, the utility pipelines and, with a window, the swap chain. Draw state is tracked lazily:
// setters compare and mark, and the commands are recorded in one place right before a draw; render
// passes are looked up by a packed key, stay open across draws to the same targets and carry pending
// clears as their load operations. GS thread only.
//
// Where the members are defined:
//   GSDeviceVK.cpp            creation, teardown, command-buffer forwarding, timing and debug slots
//   GSDeviceVKState.cpp       render-pass cache, target binding, state application, vertex/index uploads
//   GSDeviceVKPipelines.cpp   utility pipelines (the utility block below)
//   GSDeviceVKTFX.cpp         hardware-draw pipeline selectors, shader variants and pipelines
//   GSDeviceVKRenderHW.cpp    hardware draws (RenderHW and the steps it takes)
//   GSDeviceVKUtility.cpp     utility draws, copies, samplers and the display-chain passes (the
//                             utility block below, DoMerge to DoCAS and the stretch and copy slots)
//   VKSwapChain.cpp           presentation and window slots, PresentBlankFrame, RenderImGui
#pragma once

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSHWDrawConfig.h"
#include "core/GS/Renderers/Vulkan/VKCommandBuffers.h"
#include "core/GS/Renderers/Vulkan/VKContext.h"
#include "core/GS/Renderers/Vulkan/VKLoader.h"
#include "core/GS/Renderers/Vulkan/VKStreamBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class VKPipelineBatch;
class GSTextureVK;
class VKSwapChain;
class NVSDK_NGX_Parameter;
struct NVSDK_NGX_Handle;
struct VKAllocation;

class GSDeviceVK final : public GSDevice
{
public:
	using CompletionWait = VKCommandBuffers::CompletionWait;
	using PipelineStatsQueryState = VKCommandBuffers::PipelineStatsQueryState;

	// Tracked draw state that must be recorded again before the next draw.
	enum DirtyFlags : uint32_t
	{
		DIRTY_FLAG_TFX_TEXTURE_0 = (1u << 0), // also when the TFX sampler changes
		DIRTY_FLAG_TFX_TEXTURE_PALETTE = (1u << 1),
		DIRTY_FLAG_TFX_TEXTURE_RT = (1u << 2),
		DIRTY_FLAG_TFX_TEXTURE_PRIMID = (1u << 3),
		DIRTY_FLAG_TFX_TEXTURE_DEPTH = (1u << 4),
		DIRTY_FLAG_TFX_TEXTURE_ROV_COLOR = (1u << 5),
		DIRTY_FLAG_TFX_TEXTURE_ROV_DEPTH = (1u << 6),
		DIRTY_FLAG_TFX_UBO = (1u << 7),
		DIRTY_FLAG_UTILITY_TEXTURE = (1u << 8),
		DIRTY_FLAG_BLEND_CONSTANTS = (1u << 9),
		DIRTY_FLAG_LINE_WIDTH = (1u << 10),
		DIRTY_FLAG_INDEX_BUFFER = (1u << 11),
		DIRTY_FLAG_VIEWPORT = (1u << 12),
		DIRTY_FLAG_SCISSOR = (1u << 13),
		DIRTY_FLAG_PIPELINE = (1u << 14),
		DIRTY_FLAG_VS_CONSTANT_BUFFER = (1u << 15),
		DIRTY_FLAG_PS_CONSTANT_BUFFER = (1u << 16),
		DIRTY_FLAG_VS_PUSH_CONSTANTS = (1u << 17),

		DIRTY_FLAG_TFX_TEXTURES = 0x7Fu, // slots 0-6
		DIRTY_BASE_STATE = DIRTY_FLAG_INDEX_BUFFER | DIRTY_FLAG_PIPELINE | DIRTY_FLAG_VIEWPORT | DIRTY_FLAG_SCISSOR |
						   DIRTY_FLAG_BLEND_CONSTANTS | DIRTY_FLAG_LINE_WIDTH,
		DIRTY_TFX_STATE = DIRTY_BASE_STATE | DIRTY_FLAG_TFX_TEXTURES | DIRTY_FLAG_TFX_UBO |
						  DIRTY_FLAG_VS_PUSH_CONSTANTS,
		DIRTY_UTILITY_STATE = DIRTY_BASE_STATE | DIRTY_FLAG_UTILITY_TEXTURE,
		// Everything except the uniform set rebind, which follows a new uniform upload.
		ALL_DIRTY_STATE = 0x3FF7Fu,
	};

	enum class PipelineLayoutKind : uint8_t
	{
		None = 0,
		TFX = 1,
		Utility = 2,
	};

	// Flags the render targets are bound with.
	enum FeedbackLoopFlags : uint8_t
	{
		FeedbackLoopFlag_None = 0,
		FeedbackLoopFlag_ReadAndWriteRT = 1, // the colour target is read while bound
		FeedbackLoopFlag_ReadDS = 2, // the depth target is read while bound (depth-read layout)
		FeedbackLoopFlag_ReadAndWriteDS = 4, // the depth target is in a full feedback loop
	};

	// Slots of the hardware-draw texture set.
	enum TFXTextureSlot : uint32_t
	{
		TFX_TEXTURE_TEXTURE = 0, // combined image sampler: the draw's source
		TFX_TEXTURE_PALETTE = 1,
		TFX_TEXTURE_RT = 2, // colour target (input attachment or sampled image)
		TFX_TEXTURE_PRIMID = 3,
		TFX_TEXTURE_DEPTH = 4, // depth target (input attachment or sampled image)
		TFX_TEXTURE_ROV_COLOR = 5, // storage image
		TFX_TEXTURE_ROV_DEPTH = 6, // storage image
		NUM_TFX_TEXTURES = 7,
	};

	// The packed 32-bit render-pass key.
	union RenderPassCacheKey
	{
		struct
		{
			uint32_t color_format : 8; // VkFormat, 0 = no colour attachment
			uint32_t depth_format : 8; // VkFormat, 0 = no depth attachment
			uint32_t color_load_op : 2; // VkAttachmentLoadOp
			uint32_t color_store_op : 1; // VkAttachmentStoreOp
			uint32_t depth_load_op : 2;
			uint32_t depth_store_op : 1;
			uint32_t stencil_load_op : 2;
			uint32_t stencil_store_op : 1;
			uint32_t color_feedback_loop : 1;
			uint32_t depth_sampling : 1;
			uint32_t pad : 5;
		};
		uint32_t key;
	};
	static_assert(sizeof(RenderPassCacheKey) == sizeof(uint32_t));

	// Packs the arguments of LookupRenderPass, each field masked to its width.
	static constexpr uint32_t MakeRenderPassKey(VkFormat color_format, VkFormat depth_format,
		VkAttachmentLoadOp color_load_op, VkAttachmentStoreOp color_store_op, VkAttachmentLoadOp depth_load_op,
		VkAttachmentStoreOp depth_store_op, VkAttachmentLoadOp stencil_load_op, VkAttachmentStoreOp stencil_store_op,
		bool color_feedback_loop, bool depth_sampling)
	{
		return (static_cast<uint32_t>(color_format) & 0xFFu) | ((static_cast<uint32_t>(depth_format) & 0xFFu) << 8) |
			   ((static_cast<uint32_t>(color_load_op) & 3u) << 16) | ((static_cast<uint32_t>(color_store_op) & 1u) << 18) |
			   ((static_cast<uint32_t>(depth_load_op) & 3u) << 19) | ((static_cast<uint32_t>(depth_store_op) & 1u) << 21) |
			   ((static_cast<uint32_t>(stencil_load_op) & 3u) << 22) |
			   ((static_cast<uint32_t>(stencil_store_op) & 1u) << 24) | (color_feedback_loop ? (1u << 25) : 0u) |
			   (depth_sampling ? (1u << 26) : 0u);
	}

	// Sizes of the stream buffers and uniform blocks.
	static constexpr uint32_t VERTEX_BUFFER_SIZE = 32 * 1024 * 1024;
	static constexpr uint32_t INDEX_BUFFER_SIZE = 16 * 1024 * 1024;
	static constexpr uint32_t VERTEX_UNIFORM_BUFFER_SIZE = 8 * 1024 * 1024;
	static constexpr uint32_t FRAGMENT_UNIFORM_BUFFER_SIZE = 8 * 1024 * 1024;
	static constexpr uint32_t TEXTURE_BUFFER_SIZE = 64 * 1024 * 1024;
	static constexpr uint32_t EXPAND_STORAGE_BUFFER_SIZE = 16 * 1024 * 1024; // 4 bytes without line AA
	static constexpr uint32_t VS_UNIFORM_SIZE = 48;
	static constexpr uint32_t PS_UNIFORM_SIZE = 272;
	static constexpr uint32_t UTILITY_PUSH_CONSTANTS_SIZE = 96;
	static constexpr uint32_t TFX_PUSH_CONSTANTS_SIZE = 16;
	static_assert(sizeof(GSHWDrawConfig::VSConstantBuffer) == VS_UNIFORM_SIZE);
	static_assert(sizeof(GSHWDrawConfig::PSConstantBuffer) == PS_UNIFORM_SIZE);

	// Dimensions of the TFX render-pass table:
	// [colour][depth][colour format: RGBA8, RGBA16][stencil mode][feedback][depth sampled][colour op][depth op].
	static constexpr uint32_t NUM_TFX_RT_FORMATS = 2;
	static constexpr uint32_t NUM_TFX_STENCIL_MODES = 3;
	static constexpr uint32_t NUM_TFX_LOAD_OPS = 3; // 0 load, 1 clear, 2 don't care

	GSDeviceVK();
	~GSDeviceVK() override;

	// The current device (g_render_device) as a Vulkan device.
	static GSDeviceVK* GetInstance() { return static_cast<GSDeviceVK*>(g_render_device); }

	// --- GSDevice slots -------------------------------------------------------------------------

	bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error) override;
	void Destroy() override;

	RenderAPI GetRenderAPI() const override { return RenderAPI::Vulkan; }
	bool HasSurface() const override { return static_cast<bool>(m_swap_chain); }
	void DestroySurface() override;
	bool UpdateWindow() override;
	void ResizeWindow(int new_window_width, int new_window_height, float new_window_scale) override;
	bool SupportsExclusiveFullscreen() const override { return false; }
	PresentResult BeginPresent(bool frame_skip) override;
	void EndPresent() override;
	void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override;
	std::string GetDriverInfo() const override;

	bool SetGPUTimingEnabled(bool enabled) override;
	float GetAndResetAccumulatedGPUTime() override;
	bool SetPipelineStatsEnabled(bool enabled) override;
	PipelineStats GetAndResetPipelineStats() override;

	__attribute__((format(printf, 2, 3))) void PushDebugGroup(const char* format, ...) override;
	void PopDebugGroup() override;
	__attribute__((format(printf, 3, 4))) void InsertDebugMessage(int category, const char* format, ...) override;

	std::unique_ptr<GSTexture> CreateSurface(GSTexture::Type type, int width, int height, int levels,
		GSTexture::Format format) override;
	void DoMerge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect, GSTexture* dTex,
		const std::array<GSRectF, 3>& dRect, uint64_t PMODE, uint64_t EXTBUF, uint32_t bg_color, bool linear) override;
	void DoInterlace(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, int shader,
		bool linear, const std::array<float, 4>& constants) override;
	void DoFXAA(GSTexture* sTex, GSTexture* dTex) override;
	void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const std::array<float, 4>& params) override;
	bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const CASConstants& constants) override;
	void DoStretchRect(GSTexture* sTex, const GSRectF& sRect, const GSRectF& dRect, DisplayShader shader,
		bool linear) override;
	void StretchRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect, uint32_t convert,
		bool linear) override;
	std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(uint32_t width, uint32_t height,
		GSTexture::Format format) override;
	void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSRect& r, uint32_t destX, uint32_t destY) override;
	void PresentRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
		DisplayShader shader, float shader_time, bool linear) override;
	void DrawMultiStretchRects(const MultiStretchRect* rects, uint32_t num_rects, GSTexture* dTex,
		uint32_t convert) override;
	void UpdateCLUTTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY, GSTexture* dTex,
		uint32_t dOffset, uint32_t dSize) override;
	void ConvertToIndexedTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY, uint32_t SBW,
		uint32_t SPSM, GSTexture* dTex, uint32_t DBW, uint32_t DPSM) override;
	void FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, uint32_t downsample_factor,
		const std::array<int32_t, 2>& clamp_min, const GSRectF& dRect) override;
	void RenderHW(GSHWDrawConfig& config) override;
	void ClearSamplerCache() override;

	// --- Context, queues and limits ---------------------------------------------------------------

	VKContext& GetContext() { return m_context; }
	VkInstance GetVulkanInstance() const { return m_context.GetInstance(); }
	VkPhysicalDevice GetPhysicalDevice() const { return m_context.GetPhysicalDevice(); }
	VkDevice GetDevice() const { return m_context.GetDevice(); }
	VkQueue GetGraphicsQueue() const { return m_context.GetGraphicsQueue(); }
	VkQueue GetPresentQueue() const { return m_context.GetPresentQueue(); }
	uint32_t GetGraphicsQueueFamilyIndex() const { return m_context.GetGraphicsQueueFamilyIndex(); }
	uint32_t GetPresentQueueFamilyIndex() const { return m_context.GetPresentQueueFamilyIndex(); }
	VKMemoryAllocator& GetAllocator() { return m_context.GetAllocator(); }
	const VKContext::OptionalExtensions& GetOptionalExtensions() const { return m_context.GetOptionalExtensions(); }
	const VkPhysicalDeviceFeatures& GetEnabledFeatures() const { return m_context.GetEnabledFeatures(); }
	// The GPU's properties with the copy and uniform alignments raised to at least 32 bytes.
	const VkPhysicalDeviceProperties& GetDeviceProperties() const { return m_device_properties; }
	uint32_t GetBufferCopyOffsetAlignment() const
	{
		return static_cast<uint32_t>(m_device_properties.limits.optimalBufferCopyOffsetAlignment);
	}
	uint32_t GetBufferCopyRowPitchAlignment() const
	{
		return static_cast<uint32_t>(m_device_properties.limits.optimalBufferCopyRowPitchAlignment);
	}
	uint32_t GetUniformBufferAlignment() const
	{
		return static_cast<uint32_t>(m_device_properties.limits.minUniformBufferOffsetAlignment);
	}
	bool IsDeviceNVIDIA() const { return m_device_properties.vendorID == 0x10DE; }
	// Feedback attachments use the feedback-loop layout and are sampled rather than read as input
	// attachments (the feedback-loop-layout extension without rasterization-order access).
	bool UseFeedbackLoopLayout() const
	{
		return GetOptionalExtensions().vk_ext_attachment_feedback_loop_layout &&
			   !GetOptionalExtensions().vk_ext_rasterization_order_attachment_access;
	}
	// The Vulkan format of a texture format (DepthStencil depends on the stencil feature).
	VkFormat LookupNativeFormat(GSTexture::Format format) const;

	// --- Command frames ---------------------------------------------------------------------------

	bool HasCommandBuffers() const { return m_command_buffers.has_value(); }
	// The command buffer to record into: taking it marks the frame as holding work.
	VkCommandBuffer GetCurrentCommandBuffer()
	{
		m_command_buffers->MarkCommandsRecorded();
		return m_command_buffers->GetCurrentCommandBuffer();
	}
	VkCommandBuffer GetUploadCommandBuffer() { return m_command_buffers->GetUploadCommandBuffer(); }
	uint32_t GetCurrentFrameIndex() const { return m_command_buffers->GetCurrentFrameIndex(); }
	uint64_t GetCurrentFenceCounter() const { return m_command_buffers->GetCurrentFenceCounter(); }
	uint64_t GetCompletedFenceCounter() const { return m_command_buffers->GetCompletedFenceCounter(); }
	bool IsDeviceLost() const { return !m_command_buffers || m_command_buffers->IsDeviceLost(); }
	VkDescriptorPool GetGlobalDescriptorPool() const { return m_command_buffers->GetGlobalDescriptorPool(); }

	// Ends and submits the current frame; with a swap chain also presents its acquired image. The
	// caller activates the next frame.
	void SubmitCommandBuffer(VKSwapChain* present_swap_chain);
	// Makes frame `index` current (waiting for its last submission).
	void ActivateCommandBuffer(uint32_t index);
	// Submits the current frame, activates the next, resets the tracked draw state, binds the vertex
	// buffer again, then waits as asked. Nothing happens once the device is lost.
	void ExecuteCommandBuffer(CompletionWait wait_for_completion);
	// The same after ending the render pass: false submits only; true waits (spinning when
	// "HWSpinCPUForReadbacks" is on). The form with a reason logs it first.
	void ExecuteCommandBuffer(bool wait_for_completion);
	void ExecuteCommandBuffer(bool wait_for_completion, const char* reason, ...) __attribute__((format(printf, 3, 4)));
	// The flush used while the swap-chain pass is open: ends it, executes, and reopens it on the
	// current swap-chain image with a loading pass.
	void ExecuteCommandBufferDuringPresent(bool wait_for_completion, const char* reason, ...)
		__attribute__((format(printf, 3, 4)));
	// The flush of a read-back whose copy is in the current frame.
	void ExecuteCommandBufferForReadback();
	void WaitForSubmission(uint64_t counter) { m_command_buffers->WaitForSubmission(counter); }
	// Ends the current frame's pipeline-statistics query early (before the present's own work).
	void EndPipelineStatsQuery() { m_command_buffers->EndPipelineStatsQuery(); }
	void PollCompletions() { m_command_buffers->PollCompletions(); }
	void WaitDeviceIdle();

	void DeferBufferDestruction(VkBuffer buffer, VKAllocation* allocation)
	{
		m_command_buffers->DeferBufferDestruction(buffer, allocation);
	}
	void DeferImageDestruction(VkImage image, VKAllocation* allocation)
	{
		m_command_buffers->DeferImageDestruction(image, allocation);
	}
	void DeferFramebufferDestruction(VkFramebuffer framebuffer)
	{
		m_command_buffers->DeferFramebufferDestruction(framebuffer);
	}
	void DeferImageViewDestruction(VkImageView view) { m_command_buffers->DeferImageViewDestruction(view); }

	// --- Read-back spin (GSDeviceVKSpin.cpp) -----------------------------------------------------------

	// Submits the frame's work at the end of a frame that is not presented (no window, or no image
	// to present to) and activates the next frame; the read-back spin counts it as a presented frame.
	void SubmitFrameWithoutPresent();
	VKReadbackSpin& GetReadbackSpin() { return m_command_buffers->GetReadbackSpin(); }

	// --- Stream buffers and shared objects ----------------------------------------------------------

	VKStreamBuffer& GetVertexStreamBuffer() { return *m_vertex_stream_buffer; }
	VKStreamBuffer& GetIndexStreamBuffer() { return *m_index_stream_buffer; }
	VKStreamBuffer& GetTextureUploadBuffer() { return *m_texture_stream_buffer; }

	VkSampler GetPointSampler() const { return m_point_sampler; }
	VkSampler GetLinearSampler() const { return m_linear_sampler; }
	bool IsPresenting() const { return m_is_presenting; }
	void SetPresenting(bool presenting) { m_is_presenting = presenting; }

	// Depth format of the device's depth targets: D32 float with S8 when a stencil buffer is used.
	VkFormat GetDepthFormat() const
	{
		return m_features.stencil_buffer ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT;
	}

	// --- Render passes ---------------------------------------------------------------------------

	// The cached render pass of the key made from these arguments, created on a miss; null when
	// creation failed (nothing is cached then).
	VkRenderPass LookupRenderPass(VkFormat color_format, VkFormat depth_format, VkAttachmentLoadOp color_load_op,
		VkAttachmentStoreOp color_store_op, VkAttachmentLoadOp depth_load_op, VkAttachmentStoreOp depth_store_op,
		VkAttachmentLoadOp stencil_load_op, VkAttachmentStoreOp stencil_store_op, bool color_feedback_loop = false,
		bool depth_sampling = false);
	VkRenderPass LookupRenderPass(uint32_t key);
	// The pass compatible with `render_pass` whose clear load operations became loads; the same pass
	// when there were none (or it is not from the cache).
	VkRenderPass GetLoadingRenderPass(VkRenderPass render_pass);

	// An entry of the TFX render-pass table (null for stencil mode 2 until looked up elsewhere).
	VkRenderPass GetTFXRenderPass(bool rt, bool ds, bool hdr, uint32_t stencil_mode, bool feedback,
		bool depth_sampling, VkAttachmentLoadOp rt_op, VkAttachmentLoadOp ds_op) const
	{
		return m_tfx_render_pass[rt][ds][hdr][stencil_mode][feedback][depth_sampling][LoadOpIndex(rt_op)]
								[LoadOpIndex(ds_op)];
	}
	static constexpr uint32_t LoadOpIndex(VkAttachmentLoadOp op)
	{
		return op == VK_ATTACHMENT_LOAD_OP_LOAD ? 0u : (op == VK_ATTACHMENT_LOAD_OP_CLEAR ? 1u : 2u);
	}

	VkRenderPass GetUtilityColorRenderPass(VkAttachmentLoadOp op) const
	{
		return op == VK_ATTACHMENT_LOAD_OP_LOAD ? m_utility_color_render_pass_load :
			   (op == VK_ATTACHMENT_LOAD_OP_CLEAR ? m_utility_color_render_pass_clear : m_utility_color_render_pass_discard);
	}
	VkRenderPass GetUtilityDepthRenderPass(VkAttachmentLoadOp op) const
	{
		return op == VK_ATTACHMENT_LOAD_OP_LOAD ? m_utility_depth_render_pass_load :
			   (op == VK_ATTACHMENT_LOAD_OP_CLEAR ? m_utility_depth_render_pass_clear : m_utility_depth_render_pass_discard);
	}
	VkRenderPass GetDATESetupRenderPass() const { return m_date_setup_render_pass; }
	VkRenderPass GetSwapChainRenderPass() const { return m_swap_chain_render_pass; }
	void SetSwapChainRenderPass(VkRenderPass render_pass) { m_swap_chain_render_pass = render_pass; }

	bool IsRenderPassOpen() const { return m_current_render_pass != VK_NULL_HANDLE; }
	const GSRect& GetCurrentRenderPassArea() const { return m_current_render_pass_area; }
	// Counted by BeginRenderPass since the last submission (read by the read-back spin).
	uint32_t GetRenderPassesSinceSubmit() const { return m_command_buffer_render_passes; }
	void ResetRenderPassesSinceSubmit() { m_command_buffer_render_passes = 0; }

	void EndRenderPass();
	void BeginRenderPass(VkRenderPass render_pass, const GSRect& rect);
	void BeginClearRenderPass(VkRenderPass render_pass, const GSRect& rect, const VkClearValue* cv, uint32_t cv_count);
	void BeginClearRenderPass(VkRenderPass render_pass, const GSRect& rect, uint32_t clear_color);
	void BeginClearRenderPass(VkRenderPass render_pass, const GSRect& rect, float depth, uint8_t stencil);

	// Binds colour and/or depth target (see FeedbackLoopFlags); without both, the framebuffer without
	// attachments of `fallback_size`. Keeps an open render pass on the same targets and flags.
	void OMSetRenderTargets(GSTexture* rt, GSTexture* ds, const GSRect& scissor,
		FeedbackLoopFlags feedback_loop = FeedbackLoopFlag_None, const GSSize& fallback_size = GSSize{});
	void BindRenderTargets(GSTextureVK* rt, GSTextureVK* ds, const GSRect& scissor, uint8_t feedback_loop,
		const GSSize& fallback_size);
	GSTextureVK* GetCurrentRenderTarget() const { return m_current_render_target; }
	GSTextureVK* GetCurrentDepthTarget() const { return m_current_depth_target; }

	// Begins the utility render pass on `dTex` (already bound): the load operation follows the
	// texture's state unless the draw covers the whole area and discarding is allowed.
	void BeginUtilityRenderPass(GSTextureVK* tex, const GSRect& area, const GSRect& draw_rect, bool allow_discard);

	// Records the dirty state of the utility pipeline layout; always true.
	bool ApplyUtilityDrawState();
	// Records the dirty state of the hardware-draw layout; false when the draw must be skipped.
	bool ApplyTFXDrawState(bool already_submitted = false);
	// Submits the frame and reopens the render pass on the same targets with loading operations.
	void SubmitAndResumeRenderPass(bool wait_for_completion, const char* reason);

	// Removes the texture from every tracked slot and ends the render pass when it is a current target.
	void UnbindTexture(GSTextureVK* tex);
	// The reset values after a switch to a new command buffer (everything dirty, no targets).
	void InvalidateCachedState();
	// Binds the vertex stream buffer at binding 0, offset 0, on the current command buffer.
	void BindVertexStreamBuffer();

	// --- State setters (compare, then store and mark) -----------------------------------------------

	void SetIndexBuffer(VkBuffer buffer)
	{
		if (m_index_buffer != buffer)
		{
			m_index_buffer = buffer;
			m_dirty_flags |= DIRTY_FLAG_INDEX_BUFFER;
		}
	}
	void SetBlendConstants(uint8_t color)
	{
		if (m_blend_constant_color != color)
		{
			m_blend_constant_color = color;
			m_dirty_flags |= DIRTY_FLAG_BLEND_CONSTANTS;
		}
	}
	void SetLineWidth(float width)
	{
		if (m_current_line_width != width)
		{
			m_current_line_width = width;
			m_dirty_flags |= DIRTY_FLAG_LINE_WIDTH;
		}
	}
	void SetPipeline(VkPipeline pipeline)
	{
		if (m_current_pipeline != pipeline)
		{
			m_current_pipeline = pipeline;
			m_dirty_flags |= DIRTY_FLAG_PIPELINE;
		}
	}
	void SetViewport(const VkViewport& viewport);
	void SetScissor(const GSRect& scissor);
	// Texture in a TFX slot (null: the null texture); it must already be in a readable layout.
	void SetTFXTexture(uint32_t slot, GSTextureVK* tex);
	void PSSetSampler(GSHWDrawConfig::SamplerSelector sel);
	void SetUtilityTexture(GSTexture* tex, VkSampler sampler);
	void SetUtilityPushConstants(const void* data, uint32_t size);
	void SetVSConstantBuffer(const GSHWDrawConfig::VSConstantBuffer& cb);
	void SetPSConstantBuffer(const GSHWDrawConfig::PSConstantBuffer& cb);
	void MarkDirty(uint32_t flags) { m_dirty_flags |= flags; }
	void ClearDirty(uint32_t flags) { m_dirty_flags &= ~flags; }

	GSTextureVK* GetTFXTexture(uint32_t slot) const { return m_tfx_textures[slot]; }

	// --- Vertex and index uploads ---------------------------------------------------------------------

	// Copies `count` vertices of `stride` bytes into the vertex stream buffer (aligned to a multiple
	// of the stride) and records them as m_vertex.
	void IASetVertexBuffer(const void* vertex, size_t stride, size_t count, size_t align_multiplier = 1);
	// Copies 16-bit indices into the index stream buffer, records them as m_index and binds the buffer.
	void UploadIndices(const void* index, uint32_t count);

	// --- Creation steps ---------------------------------------------------------------------------

	bool CreateDeviceAndSwapChain();
	bool CheckFeatures();
	bool CreateNullTexture();
	bool CreatePipelineLayouts();
	bool CreateRenderPasses();
	bool CreateBuffers();
	bool CreatePersistentDescriptorSets();
	bool InitDefaultState();
	bool InitSpinResources();
	void DestroySpinResources();
	bool CreateFSRPipelines();
	bool CreateMotionVectorPipelines();
	void DestroyUpscalerResources();
	void ReleaseDeviceObjects();
	bool CreateGlobalDescriptorPool();
	// Presents one black frame on the swap chain.
	void PresentBlankFrame();
	// Draws the UI layer into the open swap-chain pass.
	void RenderImGui();
	// Draws the open ImGui frame's draw data into the open pass of a `width` x `height` target.
	void RenderImGuiDrawData(float width, float height);

	// The debug-utils messenger callback of a debug device.
	static VKAPI_ATTR VkBool32 VKAPI_CALL DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
		VkDebugUtilsMessageTypeFlagsEXT message_type, const VkDebugUtilsMessengerCallbackDataEXT* callback_data,
		void* user_data);

	// --- Hardware-draw pipelines (GSDeviceVKTFX.cpp) ------------------------------------------------

	// Everything a hardware-draw pipeline depends on, as 32 plain bytes: equal bytes, same pipeline.
	struct PipelineSelector
	{
		GSHWDrawConfig::PSSelector ps = {};
		union
		{
			struct
			{
				uint32_t topology : 2; // GSHWDrawConfig::Topology
				uint32_t rt : 1; // a colour target is bound
				uint32_t ds : 1; // a depth target is bound
				uint32_t line_width : 1; // lines are widened by the hardware line width
				uint32_t feedback_loop_flags : 3; // FeedbackLoopFlags
				uint32_t _free : 24;
			};
			uint32_t key = 0;
		};
		GSHWDrawConfig::BlendState bs = {}; // its constant stays 0: the constant is dynamic state
		GSHWDrawConfig::VSSelector vs = {};
		GSHWDrawConfig::DepthStencilSelector dss = {};
		GSHWDrawConfig::ColorMaskSelector cms = {};
		uint8_t _pad[5] = {};

		bool operator==(const PipelineSelector& other) const;
	};
	struct PipelineSelectorHash
	{
		size_t operator()(const PipelineSelector& sel) const;
	};
	struct PSSelectorHash
	{
		size_t operator()(const GSHWDrawConfig::PSSelector& sel) const;
	};

	// Fills `sel` from a draw configuration for this device.
	void BuildPipelineSelector(const GSHWDrawConfig& config, PipelineSelector& sel) const;
	// The shader variants of a selector, compiled on first use; null results are remembered.
	VkShaderModule GetTFXVertexShader(GSHWDrawConfig::VSSelector sel);
	VkShaderModule GetTFXFragmentShader(const GSHWDrawConfig::PSSelector& sel);
	// A new pipeline for the selector, or null.
	VkPipeline CreateTFXPipeline(const PipelineSelector& p);
	// Forgets and destroys the shader variants of a selector pair (they are made again when next asked for).
	void ReleaseTFXShaders(GSHWDrawConfig::VSSelector vs, const GSHWDrawConfig::PSSelector& ps);
	// Destroys a module the shader cache made (null is ignored).
	void DestroyShaderModule(VkShaderModule module);
	// The pipeline of the selector from the map, made on a miss; a failed creation stays null.
	VkPipeline LookupTFXPipeline(const PipelineSelector& p);
	// Destroys every pipeline and shader variant made above (teardown).
	void DestroyTFXPipelines();

	// --- Hardware draws (GSDeviceVKRenderHW.cpp) -----------------------------------------------------

	void PrepareStencilDATE(GSTexture* rt, GSTexture* ds, GSHWDrawConfig::DATM datm, const GSRect& area);
	GSTexturePtr PreparePrimIDDATE(GSHWDrawConfig& config);
	void BindROVImages(GSTexture* color, GSTexture* depth, bool color_written, bool depth_written);
	// Uploads the draw's vertices and indices; false (logged) when the draw must be dropped.
	bool UploadHWDrawData(const GSHWDrawConfig& config);
	void DrawHWPrimitives(const GSHWDrawConfig& config, GSTextureVK* draw_rt, GSTextureVK* draw_ds, bool one_barrier,
		bool full_barrier);
	// Draws the current index range with the draw's expansion mode.
	void DrawIndexedPrimitive(const GSHWDrawConfig& config);
	// Draws `count` indices from `offset` into the current index range.
	void DrawIndexedPrimitive(const GSHWDrawConfig& config, uint32_t offset, uint32_t count);

private:
	// Draws one utility quad covering `rect` of a target of `size` with the current utility state.
	void DrawUtilityRect(const GSRect& rect, const GSSize& size);
	// Binds `tex` for sampling in a utility draw (pending clear applied, ShaderRead, stamped).
	void PrepareTextureForSampling(GSTextureVK* tex);
	// Resolves the colour-clip texture into `rt` over `area` and returns it to the pool.
	void ResolveColorClip(GSTextureVK* rt, GSTextureVK* ds, const GSRect& scissor, const GSRect& area,
		uint8_t feedback_loop, const GSSize& size);
	// The clear value of a render target (colour-clip targets take it scaled to their range).
	static VkClearValue GetColorClearValue(const GSTextureVK* tex, bool colclip);

	std::unordered_map<uint8_t, VkShaderModule> m_tfx_vertex_shaders;
	std::unordered_map<GSHWDrawConfig::PSSelector, VkShaderModule, PSSelectorHash> m_tfx_fragment_shaders;
	std::unordered_map<PipelineSelector, VkPipeline, PipelineSelectorHash> m_tfx_pipelines;
	PipelineSelector m_pipeline_selector;
	VKPipelineBatch* m_pipeline_batch = nullptr;

public:
	// --- utility pipelines and draws (begin) ---
public:
	// Pipeline steps of Create.
	bool CompileConvertPipelines();
	bool CompilePresentPipelines();
	bool CompileInterlacePipelines();
	bool CompileMergePipelines();
	bool CompilePostProcessingPipelines();
	bool CompileCASPipelines();
	bool CompileImGuiPipeline();
	// While Create runs the first five steps, the batch they queue their pipelines into (created
	// together when all five have queued theirs); null otherwise, when each step creates its own.
	VKPipelineBatch* GetPipelineBatch() const { return m_pipeline_batch; }
	// Destroys every pipeline and layout the steps above made (teardown).
	void DestroyUtilityPipelines();

	// The cached sampler of a selector (created on a miss; a failure caches and returns null).
	VkSampler GetSampler(GSHWDrawConfig::SamplerSelector sel);
	// The creation record GetSampler uses for a selector.
	static VkSamplerCreateInfo GetSamplerCreateInfo(GSHWDrawConfig::SamplerSelector sel);
	// Destroys every cached sampler (teardown).
	void DestroySamplers();

	void DoMultiStretchRects(const MultiStretchRect* rects, uint32_t num_rects, GSTextureVK* dTex,
		ShaderConvert shader);
	void StretchRectWithPipeline(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
		VkPipeline pipeline, bool linear, bool allow_discard);

	static constexpr uint32_t NUM_CONVERT_PIPELINES = 72;
	static constexpr uint32_t NO_CONVERT_PIPELINE = 255;
	// The convert word pipeline `index` was built for; the pipeline of a convert word (only the
	// mask's low four bits count, and only for COPY and RTA_CORRECTION), NO_CONVERT_PIPELINE when
	// none exists; the target format of a conversion with a colour destination.
	static uint32_t GetConvertPipelineWord(uint32_t index);
	static uint32_t GetConvertPipelineIndex(uint32_t convert);
	static GSTexture::Format GetConvertRenderTargetFormat(ShaderConvert shader);
	VkPipeline GetConvertPipeline(uint32_t index) const { return m_convert[index]; }
	VkPipeline GetColorClipPipeline(uint32_t resolve, uint32_t index) const { return m_colclip_setup_pipelines[resolve][index]; }
	VkRenderPass GetPrimIDRenderPass(bool depth, bool clear) const { return m_date_image_setup_render_passes[depth][clear]; }
	VkPipeline GetPrimIDPipeline(bool depth, uint32_t variant) const { return m_date_image_setup_pipelines[depth][variant]; }
	// Draws the open ImGui frame over a colour target of the swap chain's format, as the present pass
	// draws it over the window (for a device without a window).
	void RenderImGuiToTarget(GSTexture* target);

private:
	std::array<VkPipeline, NUM_CONVERT_PIPELINES> m_convert{};
	std::array<std::array<VkPipeline, 4>, 2> m_colclip_setup_pipelines{};
	std::array<std::array<VkRenderPass, 2>, 2> m_date_image_setup_render_passes{};
	std::array<std::array<VkPipeline, 4>, 2> m_date_image_setup_pipelines{};
	std::array<VkPipeline, static_cast<size_t>(DisplayShader::Count)> m_present{};
	std::array<VkPipeline, 5> m_interlace{};
	std::array<VkPipeline, 2> m_merge{};
	VkPipeline m_fxaa_pipeline = VK_NULL_HANDLE;
	VkPipeline m_shadeboost_pipeline = VK_NULL_HANDLE;
	VkDescriptorSetLayout m_cas_ds_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_cas_pipeline_layout = VK_NULL_HANDLE;
	std::array<VkPipeline, 2> m_cas_pipelines{};
	VkPipeline m_imgui_pipeline = VK_NULL_HANDLE;
	std::unordered_map<uint8_t, VkSampler> m_samplers;
	// Push constants of the next utility quad. They are pushed after its vertices are uploaded,
	// since a full vertex buffer moves recording to a new command buffer.
	std::array<uint8_t, UTILITY_PUSH_CONSTANTS_SIZE> m_quad_push_constants{};
	uint32_t m_quad_push_constants_size = 0;

public:
	void SetQuadPushConstants(const void* data, uint32_t size);
	// Uploads one quad for a target of `size`, pushes the pending constants, applies the state, draws.
	void DrawUtilityQuad(const GSRectF& sRect, const GSRectF& dRect, const GSSize& size);
	// --- utility pipelines and draws (end) ---

public:
	// --- upscaler (begin): FSR 1 in GSDeviceVKUpscale.cpp, DLSS through NGX in GSDeviceVKDLSS.cpp,
	// motion vectors in GSDeviceVKMotion.cpp ---
	static constexpr uint32_t FSR_PUSH_CONSTANTS_SIZE = 64;
	static constexpr uint32_t MOTION_PUSH_CONSTANTS_SIZE = 64;
	static constexpr uint32_t NUM_MOTION_PASSES = 6;
	using FSRConstants = std::array<uint32_t, FSR_PUSH_CONSTANTS_SIZE / sizeof(uint32_t)>;

	// The sizes of the motion estimation for a source rectangle of w x h: the half and quarter sizes
	// (each side at least 1).
	struct MotionSizes
	{
		int width, height, half_width, half_height, quarter_width, quarter_height;
	};
	static MotionSizes GetMotionSizes(int width, int height);
	// The upscale pass's constants for a source rectangle of a texture of `tex_size` scaled to `out`.
	static FSRConstants MakeEASUConstants(const GSRect& src_rect, const GSSize& tex_size, const GSSize& out);
	// The sharpening pass's constant for a sharpness of 0 to 1 (clamped): 2^(-2 (1 - s)).
	static float GetRCASSharpness(float sharpness);
	// The one-time line of the first upscale pass of the process is written again next time.
	static void ForgetUpscalePassLog();

	// 0 nothing done, 1 FSR, 2 DLSS.
	int DoQelUpscale(GSTexture* sTex, const GSRect& sRect, GSTexture* dTex, int mode, float sharpness) override;
	// Brings NGX up once per device; later calls return the first outcome.
	bool InitDLSS();
	bool EvaluateDLSS(GSTexture* sTex, const GSRect& sRect, GSTexture* dTex);
	// Estimates the motion of the source rectangle against the previous call's; true when the history
	// was valid on entry (the motion-vector texture then holds an estimate).
	bool GenerateDLSSMotionVectors(VkCommandBuffer cmd, GSTexture* sTex, const GSRect& sRect);
	void DispatchMotionPass(uint32_t pass, GSTextureVK* in0, GSTextureVK* in1, GSTextureVK* in2, GSTextureVK* out,
		int x_offset, int y_offset, int width, int height);

	bool HasFSRPipelines() const { return m_fsr_easu_pipeline != VK_NULL_HANDLE && m_fsr_rcas_pipeline != VK_NULL_HANDLE; }

	// The motion work textures: half-size A and B, quarter-size A and B, quarter motion, half
	// motion, bias mask.
	enum MotionTexture : uint32_t
	{
		MOTION_HALF_A = 0,
		MOTION_HALF_B,
		MOTION_QUARTER_A,
		MOTION_QUARTER_B,
		MOTION_QUARTER_VECTORS,
		MOTION_HALF_VECTORS,
		MOTION_BIAS_MASK,
		NUM_MOTION_TEXTURES
	};

private:
	// `tex` reused when it has the size, else replaced by a new texture from CreateSurface (one
	// level); false when none can be made. `recreated` tells whether it was replaced.
	bool EnsureUpscalerTexture(std::unique_ptr<GSTexture>& tex, GSTexture::Type type, GSTexture::Format format,
		int width, int height, bool* recreated = nullptr);
	void ShutdownDLSS();

	VkDescriptorSetLayout m_fsr_ds_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_fsr_pipeline_layout = VK_NULL_HANDLE;
	VkPipeline m_fsr_easu_pipeline = VK_NULL_HANDLE;
	VkPipeline m_fsr_rcas_pipeline = VK_NULL_HANDLE;
	std::unique_ptr<GSTexture> m_fsr_intermediate;

	VkDescriptorSetLayout m_motion_ds_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_motion_pipeline_layout = VK_NULL_HANDLE;
	std::array<VkPipeline, NUM_MOTION_PASSES> m_motion_pipelines{};
	std::array<std::unique_ptr<GSTexture>, NUM_MOTION_TEXTURES> m_motion_textures;
	uint32_t m_motion_frame = 0;
	bool m_motion_history_valid = false;
	std::array<float, 2> m_motion_params = {1.0f, 0.0f}; // the pair of floats the next pass receives

	bool m_dlss_attempted = false;
	bool m_dlss_available = false;
	bool m_dlss_init_result = false;
	NVSDK_NGX_Parameter* m_ngx_parameters = nullptr;
	NVSDK_NGX_Handle* m_dlss_feature = nullptr;
	std::array<uint32_t, 4> m_dlss_feature_size{};
	// The last creation for m_dlss_feature_size failed: those sizes are not tried again.
	bool m_dlss_feature_failed = false;
	std::unique_ptr<GSTexture> m_dlss_zero_depth;
	std::unique_ptr<GSTexture> m_dlss_motion_vectors;
	int m_dlss_logged_depth = -1; // last depth choice logged: -1 none, 0 none used, 1 game depth
	int m_dlss_previous_depth = -1; // the previous evaluation's depth choice, -1 unset
	// --- upscaler (end) ---

private:
	// Creates a render pass for `key` and caches it; null (logged) on failure.
	VkRenderPass CreateCachedRenderPass(uint32_t key);
	// A framebuffer without attachments on the no-attachment pass; null on failure.
	VkFramebuffer CreateFramebufferWithoutAttachments(uint32_t width, uint32_t height);
	// Moves the bound targets to their attachment layouts (no render pass open).
	void TransitionTargetsForDraw(GSTextureVK* rt, GSTextureVK* ds, uint8_t feedback_loop);
	// Settles pending clears of the bound targets inside the open render pass.
	void SettleClearsInRenderPass(GSTextureVK* rt, GSTextureVK* ds);
	bool UploadUniformBlocks(bool already_submitted);
	// Index buffer, pipeline, viewport, scissor, blend constants and line width, for the dirty bits given.
	void ApplyFixedFunctionState(VkCommandBuffer cmd, uint32_t flags);
	void DestroyRenderPasses();

	VKContext m_context;
	std::optional<VKCommandBuffers> m_command_buffers;
	VkPhysicalDeviceProperties m_device_properties = {};
	uint32_t m_max_framebuffer_width = 0;
	uint32_t m_max_framebuffer_height = 0;
	bool m_debug_device = false;
	bool m_library_loaded = false;
	bool m_shader_cache_created = false;

	std::unique_ptr<VKSwapChain> m_swap_chain;
	bool m_resize_requested = false;
	bool m_is_presenting = false;

	// Render passes: the cache by key, the TFX table and the fixed passes (all owned by the cache).
	std::map<uint32_t, VkRenderPass> m_render_pass_cache;
	VkRenderPass m_tfx_render_pass[2][2][NUM_TFX_RT_FORMATS][NUM_TFX_STENCIL_MODES][2][2][NUM_TFX_LOAD_OPS]
								  [NUM_TFX_LOAD_OPS] = {};
	VkRenderPass m_utility_color_render_pass_load = VK_NULL_HANDLE;
	VkRenderPass m_utility_color_render_pass_clear = VK_NULL_HANDLE;
	VkRenderPass m_utility_color_render_pass_discard = VK_NULL_HANDLE;
	VkRenderPass m_utility_depth_render_pass_load = VK_NULL_HANDLE;
	VkRenderPass m_utility_depth_render_pass_clear = VK_NULL_HANDLE;
	VkRenderPass m_utility_depth_render_pass_discard = VK_NULL_HANDLE;
	VkRenderPass m_date_setup_render_pass = VK_NULL_HANDLE;
	VkRenderPass m_swap_chain_render_pass = VK_NULL_HANDLE;

	// Layouts and the persistent uniform set.
	VkDescriptorSetLayout m_utility_ds_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_utility_pipeline_layout = VK_NULL_HANDLE;
	VkDescriptorSetLayout m_tfx_ubo_ds_layout = VK_NULL_HANDLE;
	VkDescriptorSetLayout m_tfx_texture_ds_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_tfx_pipeline_layout = VK_NULL_HANDLE;
	VkDescriptorSet m_tfx_ubo_descriptor_set = VK_NULL_HANDLE;

	// Stream buffers and the sprite-expansion index buffer.
	std::optional<VKStreamBuffer> m_vertex_stream_buffer;
	std::optional<VKStreamBuffer> m_index_stream_buffer;
	std::optional<VKStreamBuffer> m_expand_storage_buffer;
	std::optional<VKStreamBuffer> m_vertex_uniform_stream_buffer;
	std::optional<VKStreamBuffer> m_fragment_uniform_stream_buffer;
	std::optional<VKStreamBuffer> m_texture_stream_buffer;
	VkBuffer m_expand_index_buffer = VK_NULL_HANDLE;
	VKAllocation* m_expand_index_buffer_allocation = nullptr;

	std::unique_ptr<GSTextureVK> m_null_texture;
	VkFramebuffer m_framebuffer_without_attachments = VK_NULL_HANDLE;
	std::string m_tfx_source;
	VkSampler m_point_sampler = VK_NULL_HANDLE;
	VkSampler m_linear_sampler = VK_NULL_HANDLE;

	// Tracked draw state.
	GSTextureVK* m_current_render_target = nullptr;
	GSTextureVK* m_current_depth_target = nullptr;
	uint8_t m_current_framebuffer_feedback_loop = FeedbackLoopFlag_None;
	VkFramebuffer m_current_framebuffer = VK_NULL_HANDLE;
	// The area the current framebuffer covers (the smaller of its attachments, or the fallback size
	// without any): render passes and the scissor stay inside it.
	GSRect m_current_framebuffer_rect = {};
	VkRenderPass m_current_render_pass = VK_NULL_HANDLE;
	GSRect m_current_render_pass_area = {};
	uint32_t m_command_buffer_render_passes = 0;

	GSRect m_scissor = {};
	VkViewport m_viewport = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
	float m_current_line_width = 1.0f;
	uint8_t m_blend_constant_color = 0;
	VkPipeline m_current_pipeline = VK_NULL_HANDLE;
	VkBuffer m_index_buffer = VK_NULL_HANDLE;
	PipelineLayoutKind m_current_pipeline_layout = PipelineLayoutKind::None;

	std::array<GSTextureVK*, NUM_TFX_TEXTURES> m_tfx_textures{};
	VkSampler m_tfx_sampler = VK_NULL_HANDLE;
	GSHWDrawConfig::SamplerSelector m_tfx_sampler_sel = {};
	GSTextureVK* m_utility_texture = nullptr;
	VkSampler m_utility_sampler = VK_NULL_HANDLE;

	GSHWDrawConfig::VSConstantBuffer m_vs_cb_cache = {};
	GSHWDrawConfig::PSConstantBuffer m_ps_cb_cache = {};
	std::array<uint32_t, 2> m_tfx_dynamic_offsets = {};
	std::array<uint32_t, 4> m_vs_push_constants = {};
	uint32_t m_dirty_flags = ALL_DIRTY_STATE;
};

static_assert(sizeof(GSDeviceVK::PipelineSelector) == 32);
static_assert(offsetof(GSDeviceVK::PipelineSelector, key) == 16 && offsetof(GSDeviceVK::PipelineSelector, bs) == 20 &&
			  offsetof(GSDeviceVK::PipelineSelector, vs) == 24 && offsetof(GSDeviceVK::PipelineSelector, dss) == 25 &&
			  offsetof(GSDeviceVK::PipelineSelector, cms) == 26);

// The hash of a pipeline selector, over its bytes in a fixed order of fields.
uint64_t HashPipelineSelector(const GSDeviceVK::PipelineSelector& sel);
// Whether a pass with this pixel selector (and texture hazard) reads the colour target it draws to.
bool ShaderReadsFramebuffer(const GSHWDrawConfig::PSSelector& ps, GSHWDrawConfig::TexHazard tex_hazard);


/*
 * Wraps Vulkan images as textures and host-visible buffers as read-back targets, and records the
 * barriers, clears, uploads, mipmap blits and copies they need. A texture tracks one layout for
 * all its levels; work on a single level moves that level away and back. A clear is held as a
 * state until something needs the pixels. Uploads pass through a shared stream buffer, or through
 * a buffer of their own when large. A read-back is recorded by CopyFromTexture, completed by Flush
 * and then read through Map.
 */
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"
#include "core/GS/Renderers/Vulkan/VKStreamBuffer.h"

#include <algorithm>
#include <cstring>

namespace
{
	// Barrier access and stage of a layout: `src` when leaving it, `dst` when entering it.
	struct LayoutAccess
	{
		// The two halves differ for Preinitialized: leaving it has to make host writes available,
		// while entering it has nothing to protect.
		VkAccessFlags src_access;
		VkPipelineStageFlags src_stage;
		VkAccessFlags dst_access;
		VkPipelineStageFlags dst_stage;
	};

	constexpr uint32_t AlignUp(uint32_t value, uint32_t alignment)
	{
		// Works for alignments that are not powers of two, and an alignment of 0 means none. 100
		// aligned to 64 gives 163 / 64 = 2 units, so 128.
		return alignment ? ((value + alignment - 1) / alignment) * alignment : value;
	}

	// Supplies both ends of a barrier; TransitionSubresourcesToLayout takes the src half of the
	// old layout and the dst half of the new one. Layouts that share one Vulkan layout, such as
	// CopySelf and ShaderReadWrite, are still told apart here by stage and access.
	LayoutAccess GetLayoutAccess(GSTextureVK::Layout layout, bool depth, bool feedback_loop_layout)
	{
		using Layout = GSTextureVK::Layout;
		constexpr VkAccessFlags color_rw = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
		constexpr VkAccessFlags depth_rw =
			VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
		constexpr VkPipelineStageFlags depth_tests =
			VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;

		auto same = [](VkAccessFlags access, VkPipelineStageFlags stage) {
			return LayoutAccess{access, stage, access, stage};
		};

		switch (layout)
		{
			case Layout::Undefined:
				// Has no access bits, as the contents of an undefined image are thrown away and
				// need not be made available.
				return same(0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
			case Layout::Preinitialized:
				return {VK_ACCESS_HOST_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
			case Layout::ColorAttachment:
				return same(color_rw, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
			case Layout::DepthStencilAttachment:
				return same(depth_rw, depth_tests);
			case Layout::ShaderRead:
				return same(VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
			case Layout::ClearTarget:
			// Clears and copies both write in the transfer stage, so they need the same barrier.
			case Layout::CopyDestination:
				return same(VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
			case Layout::CopySource:
				return same(VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
			case Layout::CopySelf:
				return same(VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
			case Layout::Present:
				// Entering also widens the source stage to all commands (see the barrier).
				return same(0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
			case Layout::FeedbackLoop:
			{
				VkAccessFlags access = depth ? depth_rw : color_rw;
				// Must agree with the usage flag chosen in Create: a sampled read with the
				// feedback-loop layout, an input-attachment read without it.
				access |= feedback_loop_layout ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
				const VkPipelineStageFlags stage =
					(depth ? depth_tests : static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT)) |
												   VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
				return same(access, stage);
			}
			case Layout::ShaderReadWrite:
				return same(VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
			case Layout::ComputeReadWrite:
				return same(VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
			case Layout::General:
			default:
				return {0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
		}
	}

	// A rectangle that is not empty and lies inside a width x height level.
	bool IsRectInside(const GSRect& r, int width, int height)
	{
		// The right and bottom edges are exclusive, so (0, 0, 64, 64) fits a 64x64 level. Empty
		// and inverted rectangles fail.
		return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= width &&
			   r.bottom <= height;
	}
} // namespace

// --- GSTextureVK -------------------------------------------------------------------------------

GSTextureVK::GSTextureVK(Type type, Format format, int width, int height, int levels, VkImage image,
	VKAllocation* allocation, VkImageView view, VkFormat vk_format)
	: m_image(image)
	, m_allocation(allocation)
	, m_view(view)
	, m_vk_format(vk_format)
{
	m_type = type;
	m_format = format;
	m_size.width = width;
	m_size.height = height;
	m_mipmap_levels = levels;
}

GSTextureVK::~GSTextureVK()
{
	// Deferred, because submitted frames may still use the image.
	Destroy(true);
}

namespace
{
	VkImageView CreateTextureView(VkDevice device, VkImage image, GSTexture::Type type, GSTexture::Format format,
		VkFormat vk_format, int levels)
	{
		VkImageViewCreateInfo vci = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
		vci.image = image;
		vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
		vci.format = vk_format;
		if (format == GSTexture::Format::UNorm8)
		{
			// Single-channel textures read their one value in every channel.
			vci.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R,
				VK_COMPONENT_SWIZZLE_R};
		}
		else
		{
			vci.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
				VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
		}
		// The type is a set of bits, so depth is tested as a bit and not by equality.
		const bool depth = (static_cast<uint8_t>(type) & static_cast<uint8_t>(GSTexture::Type::DepthStencil)) != 0;
		// The view spans every mip level and the single array layer.
		vci.subresourceRange = {
			static_cast<VkImageAspectFlags>(depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT), 0,
			static_cast<uint32_t>(levels), 0, 1};

		VkImageView view = VK_NULL_HANDLE;
		const VkResult res = vkCreateImageView(device, &vci, nullptr, &view);
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("Create", res, "vkCreateImageView failed: ");
			return VK_NULL_HANDLE;
		}
		return view;
	}
} // namespace

std::unique_ptr<GSTextureVK> GSTextureVK::Create(Type type, Format format, int width, int height, int levels)
{
	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	// Zero or negative sizes would turn into huge unsigned extents below.
	if (!dev || width <= 0 || height <= 0 || levels <= 0)
		return {};

	const VkFormat vk_format = dev->LookupNativeFormat(format);

	VkImageCreateInfo ici = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	ici.imageType = VK_IMAGE_TYPE_2D;
	ici.format = vk_format;
	ici.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
	ici.mipLevels = static_cast<uint32_t>(levels);
	ici.arrayLayers = 1;
	ici.samples = VK_SAMPLE_COUNT_1_BIT;
	ici.tiling = VK_IMAGE_TILING_OPTIMAL;
	ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	// Any texture may be uploaded to, cleared, copied from and sampled, so these usages don't
	// depend on the type.
	ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;

	const auto has = [type](Type bit) { return (static_cast<uint8_t>(type) & static_cast<uint8_t>(bit)) != 0; };
	if (has(Type::RenderTarget))
		ici.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
	if (has(Type::Feedback))
	{
		// Without the feedback-loop layout, shaders read the attachment as an input attachment,
		// and GetVkLayout then uses the general layout for it.
		ici.usage |= dev->UseFeedbackLoopLayout() ? VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT :
												  VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
	}
	if (has(Type::DepthStencil))
		ici.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
	if (has(Type::RWTexture))
		ici.usage |= VK_IMAGE_USAGE_STORAGE_BIT;

	VKAllocationCreateInfo aci;
	aci.usage = VKMemoryUsage::GPUOnly;
	aci.required_flags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	aci.within_budget = true;
	// Large attachments get memory of their own, which drivers handle better.
	aci.dedicated = (has(Type::RenderTarget) || has(Type::DepthStencil)) && width > 511 && height > 447;

	VKMemoryAllocator& allocator = dev->GetAllocator();
	VkImage image = VK_NULL_HANDLE;
	VKAllocation* allocation = nullptr;
	VkResult res = allocator.CreateImage(ici, aci, &image, &allocation);
	// Dedicated memory is a preference and not a need: the threshold starts at 512x448, and if the
	// request fails the image is tried once more in shared memory.
	if (res != VK_SUCCESS && aci.dedicated)
	{
		aci.dedicated = false;
		res = allocator.CreateImage(ici, aci, &image, &allocation);
	}
	if (res == VK_ERROR_OUT_OF_DEVICE_MEMORY)
	{
		// Only a warning, since GSDeviceVK::CreateSurface frees memory and tries again after a
		// null result.
		Console::VerboseWarning("Failed to allocate device memory for %ux%u texture", static_cast<unsigned>(width),
			static_cast<unsigned>(height));
		return {};
	}
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("Create", res, "vmaCreateImage failed: ");
		return {};
	}

	const VkImageView view = CreateTextureView(dev->GetDevice(), image, type, format, vk_format, levels);
	if (view == VK_NULL_HANDLE)
	{
		// No command has used the image yet, so it can be destroyed at once.
		allocator.DestroyImage(image, allocation);
		return {};
	}

	return std::unique_ptr<GSTextureVK>(
		new GSTextureVK(type, format, width, height, levels, image, allocation, view, vk_format));
}

// Wraps an image that belongs to someone else. The allocation stays null, which tells Destroy to
// release the view and framebuffers but not the image. On failure nothing is kept.
std::unique_ptr<GSTextureVK> GSTextureVK::Adopt(VkImage image, Type type, Format format, int width, int height,
	int levels, VkFormat vk_format)
{
	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	if (!dev || image == VK_NULL_HANDLE)
		return {};

	const VkImageView view = CreateTextureView(dev->GetDevice(), image, type, format, vk_format, levels);
	if (view == VK_NULL_HANDLE)
		return {};

	return std::unique_ptr<GSTextureVK>(
		new GSTextureVK(type, format, width, height, levels, image, nullptr, view, vk_format));
}

// Releases the framebuffers first, then the view, then the image, so that no object outlives what
// it refers to. The handles are cleared on the way, so the destructor finds nothing left to free
// after an explicit call.
void GSTextureVK::Destroy(bool defer)
{
	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	if (!dev)
	{
		// Nothing can be released without the device; it has already been torn down with it.
		m_framebuffers.clear();
		m_view = VK_NULL_HANDLE;
		m_image = VK_NULL_HANDLE;
		m_allocation = nullptr;
		return;
	}

	// Comes first, so that the device's tracked bindings no longer point to a texture about to go.
	dev->UnbindTexture(this);

	// Without command frames (a device being torn down) nothing can be queued: release at once.
	if (!dev->HasCommandBuffers())
		defer = false;

	if (IsRenderTargetOrDepthStencil())
	{
		for (const FramebufferEntry& fb : m_framebuffers)
		{
			if (fb.other)
			{
				// A framebuffer of two textures is listed in both. Our entry is removed from the
				// partner's list, or the partner would later free the same framebuffer again and
				// keep a pointer to this dead texture.
				std::vector<FramebufferEntry>& list = fb.other->m_framebuffers;
				// Finds one entry at a time. When the pair shares several framebuffers with
				// different flags, each turn of the outer loop removes another, until none is
				// left.
				const auto it = std::find_if(list.begin(), list.end(),
					[this](const FramebufferEntry& e) { return e.other == this; });
				if (it != list.end())
					list.erase(it);
			}

			if (defer)
				dev->DeferFramebufferDestruction(fb.framebuffer);
			else
				vkDestroyFramebuffer(dev->GetDevice(), fb.framebuffer, nullptr);
		}
	}
	m_framebuffers.clear();

	if (m_view != VK_NULL_HANDLE)
	{
		if (defer)
			dev->DeferImageViewDestruction(m_view);
		else
			vkDestroyImageView(dev->GetDevice(), m_view, nullptr);
		m_view = VK_NULL_HANDLE;
	}

	// Null for an adopted image, which is left to its owner.
	if (m_allocation)
	{
		if (defer)
			dev->DeferImageDestruction(m_image, m_allocation);
		else
			dev->GetAllocator().DestroyImage(m_image, m_allocation);
		m_allocation = nullptr;
	}
	m_image = VK_NULL_HANDLE;
}

void* GSTextureVK::GetNativeHandle() const
{
	// The handle is the wrapper object, not the VkImage. The cast is needed because the method is
	// const and the return type is not.
	return const_cast<GSTextureVK*>(this);
}

VkImageLayout GSTextureVK::GetVkLayout(Layout layout)
{
	switch (layout)
	{
		case Layout::Undefined:
			return VK_IMAGE_LAYOUT_UNDEFINED;
		case Layout::Preinitialized:
			return VK_IMAGE_LAYOUT_PREINITIALIZED;
		case Layout::ColorAttachment:
			return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
		case Layout::DepthStencilAttachment:
			return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
		case Layout::ShaderRead:
			return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
		// Both names give TRANSFER_DST_OPTIMAL, the constant that CommitClear and
		// CopyFromStagingBuffer pass to their commands.
		case Layout::ClearTarget:
		case Layout::CopyDestination:
			return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
		case Layout::CopySource:
			return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
		case Layout::Present:
			return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
		case Layout::FeedbackLoop:
		{
			const GSDeviceVK* const dev = GSDeviceVK::GetInstance();
			// Depends on the device, so this must give the same answer as the usage chosen when
			// the image was created.
			return (dev && dev->UseFeedbackLoopLayout()) ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT :
														  VK_IMAGE_LAYOUT_GENERAL;
		}
		// These need reading and writing in one layout, which the general layout permits.
		case Layout::CopySelf:
		case Layout::ShaderReadWrite:
		case Layout::ComputeReadWrite:
		case Layout::General:
		default:
			return VK_IMAGE_LAYOUT_GENERAL;
	}
}

VkImageLayout GSTextureVK::GetVkLayout() const
{
	return GetVkLayout(m_layout);
}

VkImageAspectFlags GSTextureVK::GetBarrierAspect() const
{
	if (!IsDepthStencil())
		return VK_IMAGE_ASPECT_COLOR_BIT;
	// When the depth format also has stencil, a barrier has to name both aspects, even though the
	// clears and copies here touch depth alone.
	const GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	return (dev && dev->Features().stencil_buffer) ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT) :
													 VK_IMAGE_ASPECT_DEPTH_BIT;
}

void GSTextureVK::TransitionToLayout(Layout layout)
{
	TransitionToLayout(GSDeviceVK::GetInstance()->GetCurrentCommandBuffer(), layout);
}

void GSTextureVK::TransitionToLayout(VkCommandBuffer cmd, Layout layout)
{
	// m_layout stands for all levels at once. Code that moves a single level must put it back, or
	// this test would skip a barrier that is needed.
	if (m_layout == layout)
		return;
	TransitionSubresourcesToLayout(cmd, 0, m_mipmap_levels, m_layout, layout);
	m_layout = layout;
}

// Records a barrier for some levels and leaves m_layout alone; the caller either restores the old
// layout or updates the member itself.
void GSTextureVK::TransitionSubresourcesToLayout(VkCommandBuffer cmd, int base_level, int level_count,
	Layout old_layout, Layout new_layout)
{
	// A storage image written by fragment shaders goes through the attachment layout first, so that
	// the rasterizer-ordered writes are complete before anything else touches it.
	if (old_layout == Layout::ShaderReadWrite && new_layout != Layout::ColorAttachment &&
		new_layout != Layout::ShaderReadWrite)
	{
		// The recursion goes one step deep, since the condition above excludes ColorAttachment as
		// the new layout. The remaining barrier then starts from there.
		TransitionSubresourcesToLayout(cmd, base_level, level_count, Layout::ShaderReadWrite, Layout::ColorAttachment);
		old_layout = Layout::ColorAttachment;
	}

	const GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	const bool feedback_loop_layout = dev && dev->UseFeedbackLoopLayout();
	const bool depth = IsDepthStencil();
	const LayoutAccess from = GetLayoutAccess(old_layout, depth, feedback_loop_layout);
	const LayoutAccess to = GetLayoutAccess(new_layout, depth, feedback_loop_layout);

	VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
	barrier.srcAccessMask = from.src_access;
	barrier.dstAccessMask = to.dst_access;
	barrier.oldLayout = GetVkLayout(old_layout);
	barrier.newLayout = GetVkLayout(new_layout);
	// The image stays with one queue family, so no ownership is handed over.
	barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.image = m_image;
	barrier.subresourceRange = {GetBarrierAspect(), static_cast<uint32_t>(base_level),
		static_cast<uint32_t>(level_count), 0, 1};

	VkPipelineStageFlags src_stage = from.src_stage;
	VkPipelineStageFlags dst_stage = to.dst_stage;
	if (new_layout == Layout::Present)
	{
		// Presentation is not a pipeline stage, so the barrier waits for all earlier commands and
		// has nothing later in the pipeline to hold back.
		src_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
		dst_stage = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
	}

	vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);

	// A transition split in two above is counted once: the nested call sees ShaderReadWrite, while
	// old_layout has become ColorAttachment by the time the outer call gets here.
	if (IsRenderTargetOrDepthStencil() &&
		(old_layout == Layout::ShaderReadWrite || new_layout == Layout::ShaderReadWrite))
	{
		g_perfmon.Put(GSPerfMon::Barriers, 1);
		g_perfmon.Put(GSPerfMon::BarriersROV, 1);
	}
}

void GSTextureVK::CommitClear()
{
	// Does nothing without a pending clear, so callers may use it freely before touching the
	// pixels.
	if (m_state != State::Cleared)
		return;

	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	// The image clear commands are not allowed inside a render pass. The command buffer is fetched
	// after the pass has ended.
	dev->EndRenderPass();
	CommitClear(dev->GetCurrentCommandBuffer());
}

// Doesn't test the state itself: callers check for Cleared first, and must have ended any render
// pass on this command buffer.
void GSTextureVK::CommitClear(VkCommandBuffer cmd)
{
	if (!IsRenderTargetOrDepthStencil())
	{
		GSR_FAIL("Illegal texture type for clear.");
		return;
	}

	// The texture stays in this layout afterwards, so whoever uses it next makes the transition to
	// the layout it needs.
	TransitionToLayout(cmd, Layout::ClearTarget);

	if (IsDepthStencil())
	{
		const VkClearDepthStencilValue cv = {GetClearDepth(), 0u};
		// Clears the first mip level only, and only the depth aspect.
		const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
		vkCmdClearDepthStencilImage(cmd, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &cv, 1, &range);
	}
	else
	{
		VkClearColorValue cv = {};
		if (m_format == Format::DepthColor)
		{
			// Depth held in a colour format sits in the red channel; the other three stay 0.
			cv.float32[0] = GetClearDepth();
		}
		else
		{
			// The lowest byte is red: 0xFF000080 gives 128 / 255 = 0.502 for red, 0 for green and
			// blue, and 1 for alpha.
			const uint32_t c = GetClearColor();
			for (int i = 0; i < 4; i++)
				cv.float32[i] = static_cast<float>((c >> (8 * i)) & 0xFF) * (1.0f / 255.0f);
		}
		const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
		vkCmdClearColorImage(cmd, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &cv, 1, &range);
	}

	// Marks the contents as real, so the clear isn't recorded a second time.
	m_state = State::Dirty;
}

// Chooses where an upload is recorded. Callers must reserve their upload space first, because that
// may submit the current command buffer and would leave this one stale.
VkCommandBuffer GSTextureVK::GetCommandBufferForUpdate()
{
	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	// A texture no draw of this frame has used yet can be written before all of them.
	if (m_type == Type::Texture && m_use_fence_counter != dev->GetCurrentFenceCounter())
		return dev->GetUploadCommandBuffer();

	// Other textures must see the upload in order with the draws already recorded, so it goes into
	// the main command buffer, outside any pass.
	dev->EndRenderPass();
	return dev->GetCurrentCommandBuffer();
}

uint32_t GSTextureVK::CalcAlignedUploadPitch(uint32_t width) const
{
	// The pitch is a whole number of rows' worth of texels or blocks, rounded up to what the
	// device wants for buffer copies. Map and Unmap both rely on getting the same result for the
	// same width.
	return AlignUp(CalcUploadPitch(width), GSDeviceVK::GetInstance()->GetBufferCopyRowPitchAlignment());
}

void GSTextureVK::CopyTextureDataForUpload(void* dst, const void* data, uint32_t pitch, uint32_t upload_pitch,
	uint32_t height) const
{
	const uint32_t block = GetCompressedBlockSize();
	// Compressed formats store rows of blocks: a height of 10 with 4-line blocks gives (10 + 3) /
	// 4 = 3 rows.
	const uint32_t rows = (height + block - 1) / block;
	uint8_t* out = static_cast<uint8_t*>(dst);
	const uint8_t* in = static_cast<const uint8_t*>(data);
	// With equal pitches the rows lie alike on both sides, and a single copy does for all of them.
	if (pitch == upload_pitch)
	{
		std::memcpy(out, in, static_cast<size_t>(pitch) * rows);
		return;
	}

	// Copies the shorter pitch, so that neither the source row nor the destination row is overrun.
	const uint32_t copy = std::min(pitch, upload_pitch);
	for (uint32_t row = 0; row < rows; row++)
	{
		std::memcpy(out, in, copy);
		out += upload_pitch;
		in += pitch;
	}
}

// Makes a buffer for one large upload, fills it and queues its destruction. The caller has only to
// record the copy in the current frame. A null handle means that nothing was allocated.
VkBuffer GSTextureVK::AllocateUploadStagingBuffer(const void* data, uint32_t pitch, uint32_t upload_pitch,
	uint32_t height)
{
	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	// Height is in pixels, so for compressed formats this is more than the rows of blocks need.
	const VkDeviceSize size = static_cast<VkDeviceSize>(upload_pitch) * height;

	VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	bci.size = size;
	bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
	bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

	VKAllocationCreateInfo aci;
	aci.usage = VKMemoryUsage::CPUToGPU;
	aci.mapped = true;

	VKMemoryAllocator& allocator = dev->GetAllocator();
	VkBuffer buffer = VK_NULL_HANDLE;
	VKAllocation* allocation = nullptr;
	const VkResult res = allocator.CreateBuffer(bci, aci, &buffer, &allocation);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult(
			"AllocateUploadStagingBuffer", res, "(AllocateUploadStagingBuffer) vmaCreateBuffer() failed: ");
		return VK_NULL_HANDLE;
	}

	// The buffer dies with the current frame, which records the copy out of it.
	dev->DeferBufferDestruction(buffer, allocation);

	// Writing after the destruction was queued is fine, since that can't happen before the current
	// frame has finished.
	CopyTextureDataForUpload(allocation->mapped, data, pitch, upload_pitch, height);
	// Makes the writes reach the GPU also where the mapped memory is not coherent.
	allocator.Flush(allocation, 0, size);
	return buffer;
}

// Makes room in the shared stream buffer without committing it. It may submit the current frame,
// so command buffers fetched before the call must not be used after it.
bool GSTextureVK::ReserveUploadSpace(uint32_t size)
{
	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	VKStreamBuffer& sbuffer = dev->GetTextureUploadBuffer();
	const uint32_t alignment = dev->GetBufferCopyOffsetAlignment();
	if (sbuffer.ReserveMemory(size, alignment))
		return true;

	// Between BeginPresent and EndPresent the swap-chain pass is open, so a separate variant of
	// the submission is used.
	if (dev->IsPresenting())
		dev->ExecuteCommandBufferDuringPresent(false, "While waiting for %u bytes in texture upload buffer", size);
	else
		dev->ExecuteCommandBuffer(false, "While waiting for %u bytes in texture upload buffer", size);

	// The submission may have freed space; a second failure is left to the caller to report.
	return sbuffer.ReserveMemory(size, alignment);
}

void GSTextureVK::CopyFromStagingBuffer(VkCommandBuffer cmd, int level, const GSRect& rect, VkBuffer buffer,
	uint32_t buffer_offset, uint32_t row_length)
{
	const Layout old_layout = m_layout;
	// Moves just the level being written. The others keep the layout recorded in m_layout.
	if (old_layout != Layout::CopyDestination)
		TransitionSubresourcesToLayout(cmd, level, 1, old_layout, Layout::CopyDestination);

	const uint32_t block = GetCompressedBlockSize();
	const uint32_t width = static_cast<uint32_t>(rect.Width());
	const uint32_t height = static_cast<uint32_t>(rect.Height());

	VkBufferImageCopy bic = {};
	bic.bufferOffset = buffer_offset;
	// Given in texels, not bytes, as Vulkan expects.
	bic.bufferRowLength = row_length;
	// Has to be a multiple of the block height: 10 lines of a format with 4-line blocks are stored
	// as 12.
	bic.bufferImageHeight = AlignUp(height, block);
	bic.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<uint32_t>(level), 0, 1};
	bic.imageOffset = {rect.left, rect.top, 0};
	bic.imageExtent = {width, height, 1};
	vkCmdCopyBufferToImage(cmd, buffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &bic);

	// Puts the level back so that all levels agree with m_layout again. This is why
	// UpdateFromBuffer first moves a new texture out of the undefined layout, which no barrier may
	// return to.
	if (old_layout != Layout::CopyDestination)
		TransitionSubresourcesToLayout(cmd, level, 1, Layout::CopyDestination, old_layout);
}

// Records the copy and settles the state around it. The texture ends up readable by shaders,
// whatever layout it came from.
void GSTextureVK::UpdateFromBuffer(VkCommandBuffer cmd, int level, const GSRect& rect, VkBuffer buffer,
	uint32_t buffer_offset, uint32_t row_length)
{
	// A new texture leaves the undefined layout on its first write, all levels at once.
	if (m_layout == Layout::Undefined)
		TransitionToLayout(cmd, Layout::CopyDestination);

	if (IsRenderTarget())
	{
		if (rect == GetRect())
		{
			// Every pixel is written: a pending clear is pointless.
			m_state = State::Dirty;
		}
		else if (m_state == State::Cleared)
		{
			// The pixels outside the rectangle must hold the clear value.
			CommitClear(cmd);
		}
	}

	// After a committed clear the level goes from the clear layout to the copy layout and back,
	// and the transition below then makes the whole texture readable.
	CopyFromStagingBuffer(cmd, level, rect, buffer, buffer_offset, row_length);

	if (m_layout != Layout::ShaderRead)
		TransitionToLayout(cmd, Layout::ShaderRead);

	// New base pixels make the smaller levels out of date; writing a smaller level directly
	// doesn't set the flag.
	if (m_type == Type::Texture && level == 0)
		m_needs_mipmaps_generated = true;
}

// Copies the caller's pixels at once, so data may be freed on return. Returns false, with nothing
// recorded, for a bad level, rectangle or pitch, or when no upload memory can be had.
bool GSTextureVK::Update(const GSRect& rect, const void* data, int pitch, int level)
{
	if (level < 0 || level >= m_mipmap_levels)
		return false;

	// Each level halves the size but stays at least 1: level 1 of 100x60 is 50x30, and level 6 is
	// 1x1.
	const int level_width = std::max(m_size.width >> level, 1);
	const int level_height = std::max(m_size.height >> level, 1);
	// A pitch smaller than one row of the rectangle would make the rows overlap, so it is refused.
	if (!IsRectInside(rect, level_width, level_height) || !data || pitch <= 0 ||
		static_cast<uint32_t>(pitch) < CalcUploadPitch(static_cast<uint32_t>(rect.Width())))
	{
		return false;
	}

	g_perfmon.Put(GSPerfMon::TextureUploads, 1);

	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	const uint32_t height = static_cast<uint32_t>(rect.Height());
	// Aligned from the caller's own pitch and not from the width, so that data with a suitable
	// pitch can be copied in one go.
	const uint32_t upload_pitch = AlignUp(static_cast<uint32_t>(pitch), dev->GetBufferCopyRowPitchAlignment());
	const size_t size = CalcUploadSize(height, upload_pitch);

	VKStreamBuffer& sbuffer = dev->GetTextureUploadBuffer();
	VkBuffer buffer;
	uint32_t buffer_offset;
	// A request above half the stream buffer would crowd out the others or never fit, so it gets a
	// buffer of its own.
	if (size > sbuffer.GetCurrentSize() / 2)
	{
		buffer = AllocateUploadStagingBuffer(data, static_cast<uint32_t>(pitch), upload_pitch, height);
		if (buffer == VK_NULL_HANDLE)
			return false;
		buffer_offset = 0;
	}
	else
	{
		const uint32_t size32 = static_cast<uint32_t>(size);
		if (!ReserveUploadSpace(size32))
		{
			Console::Error("Failed to reserve texture upload memory (%u bytes).", size32);
			return false;
		}

		buffer = sbuffer.GetBuffer();
		// Read after the reservation, which can move the position, and before the commit, which
		// advances it.
		buffer_offset = sbuffer.GetCurrentOffset();
		CopyTextureDataForUpload(sbuffer.GetCurrentHostPointer(), data, static_cast<uint32_t>(pitch), upload_pitch,
			height);
		sbuffer.Commit(size32);
	}

	// Fetched last, because the reservation above may have submitted the previous command buffer.
	const VkCommandBuffer cmd = GetCommandBufferForUpdate();
	UpdateFromBuffer(cmd, level, rect, buffer, buffer_offset, CalcUploadRowLengthFromPitch(upload_pitch));
	return true;
}

// Lets the caller write pixels straight into the stream buffer. The space is reserved but not
// committed until Unmap, so no other upload may use that buffer in between. False tells the caller
// to use Update instead.
bool GSTextureVK::Map(void** data, int* pitch, const GSRect* rect, int level)
{
	if (level < 0 || level >= m_mipmap_levels || IsCompressedFormat())
		return false;

	const int level_width = std::max(m_size.width >> level, 1);
	const int level_height = std::max(m_size.height >> level, 1);
	// Without a rectangle the whole level is mapped.
	const GSRect area = rect ? *rect : GSRect{0, 0, level_width, level_height};
	if (!IsRectInside(area, level_width, level_height))
		return false;

	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	const uint32_t map_pitch = CalcAlignedUploadPitch(static_cast<uint32_t>(area.Width()));
	const size_t size = CalcUploadSize(static_cast<uint32_t>(area.Height()), map_pitch);

	VKStreamBuffer& sbuffer = dev->GetTextureUploadBuffer();
	// Large areas are refused, since Map has no separate staging buffer to fall back on.
	if (size >= sbuffer.GetCurrentSize() / 2)
		return false;

	if (!ReserveUploadSpace(static_cast<uint32_t>(size)))
	{
		GSR_FAIL("Failed to reserve texture upload memory");
		return false;
	}

	// Remembered for Unmap, which works out the pitch and size again from them.
	m_map_area = area;
	m_map_level = level;
	*data = sbuffer.GetCurrentHostPointer();
	*pitch = static_cast<int>(map_pitch);
	return true;
}

void GSTextureVK::Unmap()
{
	// An unmapped texture holds the largest int as its level, which is above any real one.
	if (m_map_level >= m_mipmap_levels)
	{
		GSR_FAIL("Texture is not mapped");
		return;
	}

	g_perfmon.Put(GSPerfMon::TextureUploads, 1);

	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	// The same width gives the same pitch that Map handed out, so the rows are found where the
	// caller wrote them.
	const uint32_t map_pitch = CalcAlignedUploadPitch(static_cast<uint32_t>(m_map_area.Width()));
	const uint32_t size = static_cast<uint32_t>(CalcUploadSize(static_cast<uint32_t>(m_map_area.Height()), map_pitch));

	VKStreamBuffer& sbuffer = dev->GetTextureUploadBuffer();
	// Still the position Map returned, as nothing was committed since; it has to be read before
	// the commit moves it on.
	const uint32_t offset = sbuffer.GetCurrentOffset();
	sbuffer.Commit(size);

	const int level = m_map_level;
	// Back to the unmapped marker, so a second Unmap is caught. The level was saved in a local
	// just before.
	m_map_level = std::numeric_limits<int>::max();

	const VkCommandBuffer cmd = GetCommandBufferForUpdate();
	UpdateFromBuffer(cmd, level, m_map_area, sbuffer.GetBuffer(), offset, CalcUploadRowLengthFromPitch(map_pitch));
}

void GSTextureVK::GenerateMipmap()
{
	const VkCommandBuffer cmd = GetCommandBufferForUpdate();

	if (m_layout == Layout::Undefined)
		TransitionToLayout(cmd, Layout::CopySource);

	// Each level is made from the one above it, so the order matters: 8x4 gives 4x2, then 2x1,
	// then 1x1.
	for (int dst_level = 1; dst_level < m_mipmap_levels; dst_level++)
	{
		const int src_level = dst_level - 1;
		const int src_width = std::max(m_size.width >> src_level, 1);
		const int src_height = std::max(m_size.height >> src_level, 1);
		const int dst_width = std::max(m_size.width >> dst_level, 1);
		const int dst_height = std::max(m_size.height >> dst_level, 1);

		// Source and destination are levels of one image and need different layouts, so each is
		// moved on its own and put back after the blit.
		TransitionSubresourcesToLayout(cmd, src_level, 1, m_layout, Layout::CopySource);
		TransitionSubresourcesToLayout(cmd, dst_level, 1, m_layout, Layout::CopyDestination);

		VkImageBlit blit = {};
		blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<uint32_t>(src_level), 0, 1};
		blit.srcOffsets[0] = {0, 0, 0};
		blit.srcOffsets[1] = {src_width, src_height, 1};
		blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<uint32_t>(dst_level), 0, 1};
		blit.dstOffsets[0] = {0, 0, 0};
		blit.dstOffsets[1] = {dst_width, dst_height, 1};
		vkCmdBlitImage(cmd, m_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
			1, &blit, VK_FILTER_LINEAR);

		// Returns the level just written to the common layout. The barrier also completes the
		// write before the next turn reads that level.
		TransitionSubresourcesToLayout(cmd, src_level, 1, Layout::CopySource, m_layout);
		TransitionSubresourcesToLayout(cmd, dst_level, 1, Layout::CopyDestination, m_layout);
	}
}

// Returns the framebuffer for this texture, alone or together with another, and creates it on
// first use. The textures own it and the caller must not destroy it; a null handle means failure.
VkFramebuffer GSTextureVK::GetLinkedFramebuffer(GSTextureVK* other, bool feedback_loop, bool depth_sampling)
{
	if (!IsRenderTargetOrDepthStencil())
	{
		GSR_FAIL("Texture is a render target");
		return VK_NULL_HANDLE;
	}

	// The two flags are part of the key because they change the render pass the framebuffer has to
	// be compatible with.
	for (const FramebufferEntry& fb : m_framebuffers)
	{
		if (fb.other == other && fb.feedback_loop == feedback_loop && fb.depth_sampling == depth_sampling)
			return fb.framebuffer;
	}

	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	const VkFormat color_format = IsDepthStencil() ? VK_FORMAT_UNDEFINED : m_vk_format;
	const VkFormat depth_format =
		IsDepthStencil() ? m_vk_format : (other ? other->m_vk_format : VK_FORMAT_UNDEFINED);
	// The load and store operations play no part in render pass compatibility, so the framebuffer
	// also serves passes that clear or discard.
	const VkRenderPass rp = dev->LookupRenderPass(color_format, depth_format, VK_ATTACHMENT_LOAD_OP_LOAD,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
		VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, feedback_loop, depth_sampling);
	if (rp == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;

	VKFramebufferBuilder fbb;
	fbb.AddAttachment(m_view);
	if (other)
		fbb.AddAttachment(other->m_view);
	// A framebuffer may be no larger than any of its attachments: with another texture of another
	// size it takes the part both cover.
	const GSSize size = other ? GSSize{std::min(m_size.width, other->m_size.width),
									std::min(m_size.height, other->m_size.height)} :
								m_size;
	// A 640x448 target with a 1024x256 partner gives 640x256.
	fbb.SetSize(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height), 1);
	fbb.SetRenderPass(rp);
	const VkFramebuffer fb = fbb.Create(dev->GetDevice());
	if (fb == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;

	m_framebuffers.push_back({depth_sampling, feedback_loop, fb, other});
	// Listed in both textures, so that whichever is destroyed first frees the framebuffer and
	// removes it from the other.
	if (other)
		other->m_framebuffers.push_back({depth_sampling, feedback_loop, fb, this});
	return fb;
}

// --- GSDownloadTextureVK -----------------------------------------------------------------------

GSDownloadTextureVK::GSDownloadTextureVK(uint32_t width, uint32_t height, GSTexture::Format format,
	VKAllocation* allocation, VkBuffer buffer, uint32_t buffer_size, const uint8_t* mapped)
	: GSDownloadTexture(width, height, format)
	, m_allocation(allocation)
	, m_buffer(buffer)
	, m_buffer_size(buffer_size)
	, m_mapped(mapped)
{
	// The buffer stays mapped for its whole life.
	m_map_pointer = mapped;
}

GSDownloadTextureVK::~GSDownloadTextureVK()
{
	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	if (!dev)
		return;

	// A recorded copy may still write to the buffer, so its release waits for the frames unless
	// the device no longer has any.
	if (dev->HasCommandBuffers())
		dev->DeferBufferDestruction(m_buffer, m_allocation);
	else
		dev->GetAllocator().DestroyBuffer(m_buffer, m_allocation);
}

std::unique_ptr<GSDownloadTextureVK> GSDownloadTextureVK::Create(
	uint32_t width, uint32_t height, GSTexture::Format format)
{
	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	if (!dev)
		return {};

	const size_t size = GSDownloadTexture::GetBufferSize(width, height, format, dev->GetBufferCopyRowPitchAlignment());
	// Offsets and ranges are kept in 32 bits, so a larger buffer couldn't be addressed.
	if (size == 0 || size > UINT32_MAX)
	{
		Console::Error("VK: No read-back buffer can hold a %ux%u texture", width, height);
		return {};
	}

	VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	bci.size = size;
	bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
	bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

	VKAllocationCreateInfo aci;
	aci.usage = VKMemoryUsage::GPUToCPU;
	// The CPU reads this memory, which is slow when uncached. Cached memory may not be coherent,
	// which is why Map invalidates it.
	aci.preferred_flags = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
	aci.mapped = true;

	VkBuffer buffer = VK_NULL_HANDLE;
	VKAllocation* allocation = nullptr;
	const VkResult res = dev->GetAllocator().CreateBuffer(bci, aci, &buffer, &allocation);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("Create", res, "vmaCreateBuffer() failed: ");
		return {};
	}

	return std::unique_ptr<GSDownloadTextureVK>(new GSDownloadTextureVK(width, height, format, allocation, buffer,
		static_cast<uint32_t>(size), static_cast<const uint8_t*>(allocation->mapped)));
}

// Gives the byte range that a rectangle takes up in the buffer, or false if it is empty or reaches
// past the end. The result depends on m_current_pitch, so the pitch has to be set first.
bool GSDownloadTextureVK::GetRectRange(const GSRect& rc, uint32_t* begin, uint32_t* end) const
{
	if (rc.left < 0 || rc.top < 0 || rc.right <= rc.left || rc.bottom <= rc.top)
		return false;

	const TransferSize ts = GetTransferSize(rc);
	// From the first row's first byte to the last row's last byte; rows are the current pitch apart.
	const uint64_t first = ts.offset;
	// Three rows 256 bytes apart with 100 bytes each, starting at 0, end at 2 * 256 + 100 = 612.
	// The sum is 64-bit, so it can't wrap before the size test.
	const uint64_t last = first + static_cast<uint64_t>(ts.rows - 1) * m_current_pitch + ts.row_length;
	if (ts.rows == 0 || ts.row_length == 0 || last > m_buffer_size)
		return false;

	*begin = static_cast<uint32_t>(first);
	*end = static_cast<uint32_t>(last);
	return true;
}

// Records a copy of one rectangle into the buffer and notes the frame it belongs to. The pixels
// may be read after Flush and then Map. The two rectangles must have the same size.
void GSDownloadTextureVK::CopyFromTexture(
	const GSRect& drc, GSTexture* stex, const GSRect& src, uint32_t src_level, bool use_transfer_pitch)
{
	GSTextureVK* const tex = static_cast<GSTextureVK*>(stex);
	GSDeviceVK* const dev = GSDeviceVK::GetInstance();

	// The new pitch is needed for the checks below. If they fail the old one is put back, so that
	// earlier contents can still be found.
	const uint32_t previous_pitch = m_current_pitch;
	// With a transfer pitch the rows are packed to the width of the copy; otherwise they keep the
	// spacing of the full width.
	m_current_pitch = GetTransferPitch(use_transfer_pitch ? static_cast<uint32_t>(std::max(drc.Width(), 0)) : m_width,
		dev->GetBufferCopyRowPitchAlignment());

	uint32_t copy_begin, copy_end;
	const int level_width = std::max(tex->GetWidth() >> src_level, 1);
	const int level_height = std::max(tex->GetHeight() >> src_level, 1);
	if (src_level >= static_cast<uint32_t>(tex->GetMipmapLevels()) || !IsRectInside(src, level_width, level_height) ||
		src.Width() != drc.Width() || src.Height() != drc.Height() || !GetRectRange(drc, &copy_begin, &copy_end))
	{
		// The copy would read outside the texture or write outside the buffer.
		m_current_pitch = previous_pitch;
		Console::Error("VK: Read-back of %dx%d from level %u does not fit (texture %dx%d, buffer %ux%u)",
			src.Width(), src.Height(), src_level, tex->GetWidth(), tex->GetHeight(), m_width, m_height);
		return;
	}

	const TransferSize ts = GetTransferSize(drc);
	g_perfmon.Put(GSPerfMon::Readbacks, 1);

	// Copies and clears are not allowed inside a pass. It is ended here for both, since the
	// CommitClear that takes a command buffer doesn't do so.
	dev->EndRenderPass();
	const VkCommandBuffer cmd = dev->GetCurrentCommandBuffer();
	if (tex->GetState() == GSTexture::State::Cleared)
		tex->CommitClear(cmd);

	using Layout = GSTextureVK::Layout;
	// Read after the clear, which may just have changed it.
	const Layout old_layout = tex->GetLayout();
	// Normally only the level read is moved and later restored. An undefined texture is moved as a
	// whole and stays in the copy layout, as there is no way back; one already in that layout
	// needs no barrier.
	const bool per_level = old_layout != Layout::CopySource && old_layout != Layout::Undefined;
	if (old_layout == Layout::Undefined)
		tex->TransitionToLayout(cmd, Layout::CopySource);
	else if (per_level)
		tex->TransitionSubresourcesToLayout(cmd, static_cast<int>(src_level), 1, old_layout, Layout::CopySource);

	VkBufferImageCopy bic = {};
	bic.bufferOffset = ts.offset;
	bic.bufferRowLength = GSTexture::CalcUploadRowLengthFromPitch(m_format, m_current_pitch);
	// Zero means that the rows follow directly, as many as the copied height.
	bic.bufferImageHeight = 0;
	bic.imageSubresource = {
		static_cast<VkImageAspectFlags>(tex->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT),
		src_level, 0, 1};
	bic.imageOffset = {src.left, src.top, 0};
	bic.imageExtent = {static_cast<uint32_t>(src.Width()), static_cast<uint32_t>(src.Height()), 1};
	vkCmdCopyImageToBuffer(cmd, tex->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_buffer, 1, &bic);

	// Make every row the copy wrote visible to the host, not just the first row's length.
	VkBufferMemoryBarrier barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
	barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
	barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
	barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.buffer = m_buffer;
	// Limited to the bytes from GetRectRange, which run from the first row's start to the last
	// row's end.
	barrier.offset = copy_begin;
	barrier.size = copy_end - copy_begin;
	vkCmdPipelineBarrier(
		cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &barrier, 0, nullptr);

	if (per_level)
		tex->TransitionSubresourcesToLayout(cmd, static_cast<int>(src_level), 1, Layout::CopySource, old_layout);

	// Everything written since the last Map must be invalidated before the host reads it.
	if (m_needs_invalidate)
	{
		// Several copies may be queued before one Map, so the ranges are joined: 0 to 100 and 256
		// to 612 become 0 to 612.
		m_invalidate_begin = std::min(m_invalidate_begin, copy_begin);
		m_invalidate_end = std::max(m_invalidate_end, copy_end);
	}
	else
	{
		m_invalidate_begin = copy_begin;
		m_invalidate_end = copy_end;
	}

	// Tells Flush which frame to wait for. Frames finish in order, so the latest copy covers the
	// earlier ones too.
	m_copy_fence_counter = dev->GetCurrentFenceCounter();
	m_needs_invalidate = true;
	m_needs_flush = true;
}

// Makes the copied bytes visible to the CPU. It does not wait for the GPU, so Flush has to come
// first.
bool GSDownloadTextureVK::Map(const GSRect& read_rc)
{
	if (m_needs_invalidate)
	{
		// Cover what the CPU is about to read and everything the queued copies wrote.
		uint32_t begin = m_invalidate_begin;
		uint32_t end = m_invalidate_end;
		uint32_t read_begin, read_end;
		// A rectangle that doesn't fit the buffer only fails to widen the range; the copied bytes
		// are still invalidated.
		if (GetRectRange(read_rc, &read_begin, &read_end))
		{
			begin = std::min(begin, read_begin);
			end = std::max(end, read_end);
		}
		GSDeviceVK::GetInstance()->GetAllocator().Invalidate(m_allocation, begin, end - begin);
		m_needs_invalidate = false;
	}

	m_map_pointer = m_mapped;
	return true;
}

void GSDownloadTextureVK::Unmap()
{
	// The buffer stays mapped for its whole life.
}

// Waits until the latest copy has finished, as cheaply as its frame allows: not at all, for a
// submitted frame, or by submitting the current one.
void GSDownloadTextureVK::Flush()
{
	if (!m_needs_flush)
		return;
	m_needs_flush = false;

	GSDeviceVK* const dev = GSDeviceVK::GetInstance();
	// The frame with the copy has already completed, so there is nothing to wait for.
	if (dev->GetCompletedFenceCounter() >= m_copy_fence_counter)
		return;

	if (m_copy_fence_counter != dev->GetCurrentFenceCounter())
	{
		// The copy's frame has been submitted: wait for it alone.
		dev->WaitForSubmission(m_copy_fence_counter);
		return;
	}

	// The copy is still in the frame being recorded.
	if (dev->IsRenderPassOpen())
		dev->EndRenderPass();
	// The copy can't finish until its commands are submitted, so the frame is cut short here.
	dev->ExecuteCommandBufferForReadback();
}

// GSTextureVK: a device texture on a Vulkan image with its memory and one view of all levels. It
// remembers the layout the image is in at the current point of recording, so that every use
// records exactly the barrier it needs; uploads go through the texture upload stream buffer (or a
// private staging buffer when too large), lazy clears are applied when the texture is next used,
// and the framebuffers that render into it are cached on it. Swap-chain images are wrapped without
// owning their memory.
// GSDownloadTextureVK: a read-back buffer in host-readable memory that a texture rectangle is
// copied into on the GPU; Flush waits for the copy.
#pragma once

#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

struct VKAllocation;

class GSTextureVK final : public GSTexture
{
public:
	// The layouts the image moves between. Each maps to a Vulkan layout and to the access and stage
	// of the barriers that leave or enter it.
	enum class Layout : uint32_t
	{
		Undefined = 0,
		Preinitialized = 1,
		ColorAttachment = 2,
		DepthStencilAttachment = 3,
		ShaderRead = 4,
		ClearTarget = 5,
		CopySource = 6,
		CopyDestination = 7,
		CopySelf = 8,
		Present = 9,
		FeedbackLoop = 10,
		ShaderReadWrite = 11, // storage image of rasterizer-ordered fragment shaders
		ComputeReadWrite = 12,
		General = 13,
		Count
	};

	~GSTextureVK() override;

	// A new texture of the device, or null (logged) when the image, its memory or its view cannot
	// be made.
	static std::unique_ptr<GSTextureVK> Create(Type type, Format format, int width, int height, int levels);

	// Wraps an image the texture does not own (swap-chain images); null when the view cannot be made.
	static std::unique_ptr<GSTextureVK> Adopt(VkImage image, Type type, Format format, int width, int height,
		int levels, VkFormat vk_format);

	// Unbinds the texture from the device and releases its framebuffers, view and (when owned) image
	// and memory, after the current frame has completed when `defer` is set, else at once.
	void Destroy(bool defer);

	void* GetNativeHandle() const override;
	bool Update(const GSRect& rect, const void* data, int pitch, int level = 0) override;
	bool Map(void** data, int* pitch, const GSRect* rect = nullptr, int level = 0) override;
	void Unmap() override;
	void GenerateMipmap() override;
	bool IsReadWriteState() const override { return m_layout == Layout::ShaderReadWrite; }

	VkImage GetImage() const { return m_image; }
	VkImageView GetView() const { return m_view; }
	VkFormat GetVkFormat() const { return m_vk_format; }

	Layout GetLayout() const { return m_layout; }
	// The Vulkan layout of the current layout.
	VkImageLayout GetVkLayout() const;
	static VkImageLayout GetVkLayout(Layout layout);

	// Records the fence counter of the last command frame that bound the texture for drawing or
	// sampling.
	void SetUseFenceCounter(uint64_t counter) { m_use_fence_counter = counter; }

	// Moves all levels from the current layout to `layout` (nothing when equal) and remembers it; the
	// form without a command buffer records on the device's current one.
	void TransitionToLayout(Layout layout);
	void TransitionToLayout(VkCommandBuffer cmd, Layout layout);
	// Records one image barrier over levels [base_level, base_level + level_count) from `old_layout`
	// to `new_layout`. Does not change the remembered layout.
	void TransitionSubresourcesToLayout(VkCommandBuffer cmd, int base_level, int level_count, Layout old_layout,
		Layout new_layout);
	// Sets the remembered layout without recording anything (images whose contents are not needed).
	void ForceLayout(Layout layout) { m_layout = layout; }

	// Applies the stored clear value on `cmd` (render targets and depth-stencils only); the state
	// becomes Dirty. The form without a command buffer does it only when a clear is pending, ending
	// the device's render pass first.
	void CommitClear(VkCommandBuffer cmd);
	void CommitClear();

	// The framebuffer rendering into this texture (a render target or depth-stencil) together with
	// `other` (or alone), created on first use and cached on both textures; null on failure.
	VkFramebuffer GetLinkedFramebuffer(GSTextureVK* other, bool feedback_loop, bool depth_sampling);
	VkFramebuffer GetOwnFramebuffer(bool feedback_loop) { return GetLinkedFramebuffer(nullptr, feedback_loop, false); }

private:
	// A framebuffer that renders into this texture, possibly together with one other texture.
	struct FramebufferEntry
	{
		bool depth_sampling = false;
		bool feedback_loop = false;
		VkFramebuffer framebuffer = VK_NULL_HANDLE;
		GSTextureVK* other = nullptr;
	};

	GSTextureVK(Type type, Format format, int width, int height, int levels, VkImage image,
		VKAllocation* allocation, VkImageView view, VkFormat vk_format);

	// The command buffer an upload or mip-map build records on: the upload command buffer for a
	// plain texture not yet used in the current frame, else the draw command buffer after the render
	// pass has been ended.
	VkCommandBuffer GetCommandBufferForUpdate();
	// A private host-visible buffer holding `height` rows of `upload_pitch` bytes copied from `data`;
	// its destruction is queued on the current frame at once. Null (logged) on failure.
	VkBuffer AllocateUploadStagingBuffer(const void* data, uint32_t pitch, uint32_t upload_pitch, uint32_t height);
	// Copies `height` pixel rows of `data` into the upload buffer at `dst` (block rows for compressed
	// formats).
	void CopyTextureDataForUpload(void* dst, const void* data, uint32_t pitch, uint32_t upload_pitch,
		uint32_t height) const;
	// Reserves `size` bytes in the texture upload stream buffer, submitting the current frame once
	// when it is full. False when there is still no room.
	bool ReserveUploadSpace(uint32_t size);
	// Records the copy from the buffer into the level and the layout changes around it (steps shared
	// by Update and Unmap).
	void UpdateFromBuffer(VkCommandBuffer cmd, int level, const GSRect& rect, VkBuffer buffer,
		uint32_t buffer_offset, uint32_t row_length);
	void CopyFromStagingBuffer(VkCommandBuffer cmd, int level, const GSRect& rect, VkBuffer buffer,
		uint32_t buffer_offset, uint32_t row_length);
	// Pitch of an upload of `width` pixels, rounded up to the device's row-pitch alignment.
	uint32_t CalcAlignedUploadPitch(uint32_t width) const;
	// The aspect of barriers: colour, or depth (plus stencil when the device has a stencil buffer).
	VkImageAspectFlags GetBarrierAspect() const;

	VkImage m_image = VK_NULL_HANDLE;
	VKAllocation* m_allocation = nullptr; // null for adopted images
	VkImageView m_view = VK_NULL_HANDLE;
	VkFormat m_vk_format = VK_FORMAT_UNDEFINED;
	Layout m_layout = Layout::Undefined;
	uint64_t m_use_fence_counter = 0;

	int m_map_level = std::numeric_limits<int>::max();
	GSRect m_map_area = {};

	std::vector<FramebufferEntry> m_framebuffers;
};

class GSDownloadTextureVK final : public GSDownloadTexture
{
public:
	~GSDownloadTextureVK() override;

	// A read-back buffer for a width x height texture of `format`; null (logged) on failure.
	static std::unique_ptr<GSDownloadTextureVK> Create(uint32_t width, uint32_t height, GSTexture::Format format);

	void CopyFromTexture(const GSRect& drc, GSTexture* stex, const GSRect& src, uint32_t src_level,
		bool use_transfer_pitch = true) override;
	bool Map(const GSRect& read_rc) override;
	void Unmap() override;
	void Flush() override;

	VkBuffer GetBuffer() const { return m_buffer; }
	uint32_t GetBufferSize() const { return m_buffer_size; }
	bool NeedsInvalidate() const { return m_needs_invalidate; }

private:
	GSDownloadTextureVK(uint32_t width, uint32_t height, GSTexture::Format format, VKAllocation* allocation,
		VkBuffer buffer, uint32_t buffer_size, const uint8_t* mapped);

	// The bytes of the buffer that a rectangle covers at the current pitch: from the start of its
	// first row to the end of its last row. False when that range is empty or leaves the buffer.
	bool GetRectRange(const GSRect& rc, uint32_t* begin, uint32_t* end) const;

	VKAllocation* m_allocation = nullptr;
	VkBuffer m_buffer = VK_NULL_HANDLE;
	uint64_t m_copy_fence_counter = 0;
	uint32_t m_buffer_size = 0;
	bool m_needs_invalidate = false;
	// Bytes written by the copies queued since the last invalidation, [begin, end).
	uint32_t m_invalidate_begin = 0;
	uint32_t m_invalidate_end = 0;
	const uint8_t* m_mapped = nullptr; // the buffer's persistent mapping
};

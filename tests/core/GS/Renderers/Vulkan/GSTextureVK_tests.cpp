// Textures and read-back buffers on the software driver, checked by the validation layer where it is
// installed: exact upload and read-back round trips, lazy clears, mip levels, framebuffer links,
// refused updates, maps and copies, and the range a read-back makes visible to the host.

#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/VKStreamBuffer.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/core/GS/Renderers/Vulkan/VKLoaderOverrides.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using Format = GSTexture::Format;
using Type = GSTexture::Type;
using Layout = GSTextureVK::Layout;

namespace
{
	// --- Hooks that count (and record) what the texture code records, then pass the call on. ---

	PFN_vkCmdCopyBufferToImage s_real_copy_buffer_to_image = nullptr;
	int s_copies_to_image = 0;
	VKAPI_ATTR void VKAPI_CALL CountCopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, VkImage image,
		VkImageLayout layout, uint32_t count, const VkBufferImageCopy* regions)
	{
		s_copies_to_image++;
		s_real_copy_buffer_to_image(cmd, buffer, image, layout, count, regions);
	}

	PFN_vkCmdClearColorImage s_real_clear_color_image = nullptr;
	int s_color_image_clears = 0;
	VKAPI_ATTR void VKAPI_CALL CountClearColorImage(VkCommandBuffer cmd, VkImage image, VkImageLayout layout,
		const VkClearColorValue* color, uint32_t count, const VkImageSubresourceRange* ranges)
	{
		s_color_image_clears++;
		s_real_clear_color_image(cmd, image, layout, color, count, ranges);
	}

	PFN_vkCmdPipelineBarrier s_real_pipeline_barrier = nullptr;
	std::vector<VkBufferMemoryBarrier> s_buffer_barriers;
	VKAPI_ATTR void VKAPI_CALL RecordPipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags src,
		VkPipelineStageFlags dst, VkDependencyFlags flags, uint32_t num_memory, const VkMemoryBarrier* memory,
		uint32_t num_buffer, const VkBufferMemoryBarrier* buffer, uint32_t num_image, const VkImageMemoryBarrier* image)
	{
		s_buffer_barriers.insert(s_buffer_barriers.end(), buffer, buffer + num_buffer);
		s_real_pipeline_barrier(cmd, src, dst, flags, num_memory, memory, num_buffer, buffer, num_image, image);
	}

	PFN_vkCmdBeginRenderPass s_real_begin_render_pass = nullptr;
	std::vector<std::vector<VkClearValue>> s_render_pass_clears;
	VKAPI_ATTR void VKAPI_CALL RecordBeginRenderPass(
		VkCommandBuffer cmd, const VkRenderPassBeginInfo* info, VkSubpassContents contents)
	{
		s_render_pass_clears.emplace_back(info->pClearValues, info->pClearValues + info->clearValueCount);
		s_real_begin_render_pass(cmd, info, contents);
	}

	PFN_vkCreateFramebuffer s_real_create_framebuffer = nullptr;
	int s_created_framebuffers = 0;
	VKAPI_ATTR VkResult VKAPI_CALL CountCreateFramebuffer(
		VkDevice device, const VkFramebufferCreateInfo* info, const VkAllocationCallbacks* alloc, VkFramebuffer* out)
	{
		s_created_framebuffers++;
		return s_real_create_framebuffer(device, info, alloc, out);
	}

	PFN_vkDestroyFramebuffer s_real_destroy_framebuffer = nullptr;
	std::vector<VkFramebuffer> s_destroyed_framebuffers;
	VKAPI_ATTR void VKAPI_CALL RecordDestroyFramebuffer(
		VkDevice device, VkFramebuffer framebuffer, const VkAllocationCallbacks* alloc)
	{
		s_destroyed_framebuffers.push_back(framebuffer);
		s_real_destroy_framebuffer(device, framebuffer, alloc);
	}

	// Bytes that vary with position and seed, so that any misplaced row or column shows.
	std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
	{
		std::vector<uint8_t> data(size);
		uint32_t x = seed * 2654435761u + 12345u;
		for (uint8_t& b : data)
		{
			x = x * 1103515245u + 12345u;
			b = static_cast<uint8_t>(x >> 16);
		}
		return data;
	}

	// A CPU model of one level: rows of blocks (pixels, or 4x4 blocks for compressed formats).
	struct Image
	{
		Format format;
		uint32_t bytes; // per pixel or block
		uint32_t block; // 1 or 4
		uint32_t cols;
		uint32_t rows;
		std::vector<uint8_t> data;

		Image(Format f, int width, int height)
			: format(f)
			, bytes(GSTexture::GetCompressedBytesPerBlock(f))
			, block(GSTexture::GetCompressedBlockSize(f))
			, cols((static_cast<uint32_t>(width) + block - 1) / block)
			, rows((static_cast<uint32_t>(height) + block - 1) / block)
			, data(static_cast<size_t>(cols) * rows * bytes, 0)
		{
		}

		uint32_t RowBytes() const { return cols * bytes; }

		// Writes `src` (rows `pitch` apart) into the rectangle (in pixels, block-aligned).
		void Write(const GSRect& r, const uint8_t* src, size_t pitch)
		{
			const uint32_t c0 = static_cast<uint32_t>(r.left) / block;
			const uint32_t r0 = static_cast<uint32_t>(r.top) / block;
			const uint32_t nc = (static_cast<uint32_t>(r.Width()) + block - 1) / block;
			const uint32_t nr = (static_cast<uint32_t>(r.Height()) + block - 1) / block;
			for (uint32_t y = 0; y < nr; y++)
				std::memcpy(&data[(static_cast<size_t>(r0 + y) * cols + c0) * bytes], src + y * pitch, nc * bytes);
		}

		void Fill(uint32_t rgba)
		{
			for (size_t i = 0; i + 4 <= data.size(); i += 4)
				std::memcpy(&data[i], &rgba, 4);
		}
	};

	std::string FormatName(Format f)
	{
		static const char* const names[] = {"Invalid", "Color", "ColorHQ", "ColorHDR", "ColorClip", "DepthStencil",
			"DepthColor", "UNorm8", "UInt16", "UInt32", "PrimID", "BC1", "BC2", "BC3", "BC7"};
		return names[static_cast<size_t>(f)];
	}

	// The checks of both fixtures below, on the device the fixture holds.
	class GSTextureVKTestBase : public ::testing::Test
	{
	protected:
		virtual GSDeviceVK& Dev() = 0;

		bool Supports(Format format, VkFormatFeatureFlags features)
		{
			VkFormatProperties props = {};
			vkGetPhysicalDeviceFormatProperties(Dev().GetPhysicalDevice(), Dev().LookupNativeFormat(format), &props);
			return (props.optimalTilingFeatures & features) == features;
		}

		// Reads the level back through a read-back buffer of the level's size and compares it with
		// the model, row by row.
		void ExpectLevelEquals(GSTextureVK* tex, int level, const Image& expected)
		{
			const int w = std::max(tex->GetWidth() >> level, 1);
			const int h = std::max(tex->GetHeight() >> level, 1);
			std::unique_ptr<GSDownloadTexture> dl = Dev().CreateDownloadTexture(w, h, tex->GetFormat());
			ASSERT_TRUE(dl);
			const GSRect rc{0, 0, w, h};
			dl->CopyFromTexture(rc, tex, rc, static_cast<uint32_t>(level), true);
			dl->Flush();
			ASSERT_TRUE(dl->Map(rc));
			for (uint32_t y = 0; y < expected.rows; y++)
			{
				const uint8_t* row = dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch();
				ASSERT_EQ(0, std::memcmp(row, &expected.data[static_cast<size_t>(y) * expected.RowBytes()],
								 expected.RowBytes()))
					<< FormatName(expected.format) << " level " << level << " row " << y;
			}
			dl->Unmap();
		}

		std::unique_ptr<GSTextureVK> MakeTexture(Type type, Format format, int w, int h, int levels = 1)
		{
			std::unique_ptr<GSTextureVK> tex = GSTextureVK::Create(type, format, w, h, levels);
			EXPECT_TRUE(tex) << FormatName(format);
			return tex;
		}
	};

	// One surfaceless device for the suite on the software driver (bringing a device up under the
	// validation layer costs more than most tests here), checked by the validation layer where it is
	// installed: it must have found nothing by the end of each test, nor when the device is destroyed
	// after the last one. Between tests the device finishes the work submitted and forgets its bound
	// state; the settings and folders are restored after the suite.
	class GSTextureVKTest : public GSTextureVKTestBase
	{
	protected:
		static void SetUpTestSuite()
		{
			s_create_failed = false;
			s_skip_reason = s_setup.Start({.cache_folder = "gsr_vktex_cache", .shared_cache = true});
			if (!s_skip_reason.empty())
				return;
			if (!VKTest::CreateGSDevice(&s_device, s_setup.DeviceOptions()))
			{
				s_create_errors = VKTest::ReportedErrors();
				s_create_failed = true;
				VKTest::DestroyGSDevice(&s_device);
			}
		}

		static void TearDownTestSuite()
		{
			const bool had_device = static_cast<bool>(s_device);
			VKTest::DestroyGSDevice(&s_device);
			if (had_device && s_setup.Validation())
			{
				EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors when the device was destroyed";
			}
			s_setup.Stop();
		}

		void SetUp() override
		{
			if (!s_skip_reason.empty())
				GTEST_SKIP() << s_skip_reason;
			if (s_create_failed)
				FAIL() << "Create failed:\n" << s_create_errors;
			ASSERT_NE(s_device, nullptr);
			TestDeviceHost::ResetDebugErrorCount();
		}

		void TearDown() override
		{
			if (!s_device)
				return;
			s_device->EndRenderPass();
			s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			s_device->InvalidateCachedState();
			s_device->PurgePool();
			if (s_setup.Validation())
			{
				EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors";
			}
		}

		GSDeviceVK& Dev() override { return *s_device; }

		static inline VKTest::GSDeviceVKSetup s_setup;
		static inline std::unique_ptr<GSDeviceVK> s_device;
		static inline bool s_create_failed = false;
		static inline std::string s_create_errors;
		static inline std::string s_skip_reason;
	};

	// A device of its own per test, for the tests that count on the upload stream buffer being empty
	// at the start (as it is on a new device), checked by the validation layer as above.
	class GSTextureVKFreshDeviceTest : public GSTextureVKTestBase
	{
	protected:
		void SetUp() override
		{
			const std::string missing = m_setup.Start({.cache_folder = "gsr_vktex_cache", .shared_cache = true});
			if (!missing.empty())
				GTEST_SKIP() << missing;
			if (!VKTest::CreateGSDevice(&m_device, m_setup.DeviceOptions()))
				FAIL() << "Create failed:\n" << VKTest::ReportedErrors();
		}

		void TearDown() override
		{
			const bool had_device = static_cast<bool>(m_device);
			VKTest::DestroyGSDevice(&m_device);
			if (had_device && m_setup.Validation())
			{
				EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors";
			}
			m_setup.Stop();
		}

		GSDeviceVK& Dev() override { return *m_device; }

		VKTest::GSDeviceVKSetup m_setup;
		std::unique_ptr<GSDeviceVK> m_device;
	};

	// Memory as many GPUs offer it: the software driver's host-coherent memory offered once more,
	// cached and not coherent, which read-backs prefer (its blocks come from the first type). The
	// CPU then has to invalidate what it reads, and the ranges reach the driver.
	PFN_vkGetPhysicalDeviceMemoryProperties s_real_memory_properties = nullptr;
	PFN_vkGetBufferMemoryRequirements s_real_buffer_requirements = nullptr;
	PFN_vkAllocateMemory s_real_allocate_memory = nullptr;
	PFN_vkInvalidateMappedMemoryRanges s_real_invalidate = nullptr;
	uint32_t s_non_coherent_type = 0;
	std::vector<VkMappedMemoryRange> s_invalidated_ranges;

	VKAPI_ATTR void VKAPI_CALL NonCoherentMemoryProperties(VkPhysicalDevice pd, VkPhysicalDeviceMemoryProperties* mp)
	{
		s_real_memory_properties(pd, mp);
		const VkMemoryType first = mp->memoryTypes[0];
		for (uint32_t i = 0; i < mp->memoryTypeCount; i++)
			mp->memoryTypes[i].propertyFlags &= ~VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
		s_non_coherent_type = mp->memoryTypeCount++;
		mp->memoryTypes[s_non_coherent_type] = {
			(first.propertyFlags | VK_MEMORY_PROPERTY_HOST_CACHED_BIT) & ~VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
			first.heapIndex};
	}
	VKAPI_ATTR void VKAPI_CALL NonCoherentBufferRequirements(VkDevice device, VkBuffer buffer, VkMemoryRequirements* req)
	{
		s_real_buffer_requirements(device, buffer, req);
		if (req->memoryTypeBits & 1u)
			req->memoryTypeBits |= 1u << s_non_coherent_type;
	}
	VKAPI_ATTR VkResult VKAPI_CALL NonCoherentAllocateMemory(
		VkDevice device, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks* alloc, VkDeviceMemory* memory)
	{
		VkMemoryAllocateInfo real = *info;
		if (real.memoryTypeIndex == s_non_coherent_type)
			real.memoryTypeIndex = 0;
		return s_real_allocate_memory(device, &real, alloc, memory);
	}
	VKAPI_ATTR VkResult VKAPI_CALL RecordInvalidate(VkDevice device, uint32_t count, const VkMappedMemoryRange* ranges)
	{
		s_invalidated_ranges.insert(s_invalidated_ranges.end(), ranges, ranges + count);
		return s_real_invalidate(device, count, ranges);
	}

	class GSTextureVKNonCoherentReadBackTest : public GSTextureVKFreshDeviceTest
	{
	protected:
		void SetUp() override
		{
			const VKTest::ScopedLoaderOverrides overrides({
				VKTest::Override("vkGetPhysicalDeviceMemoryProperties", &NonCoherentMemoryProperties, &s_real_memory_properties),
				VKTest::Override("vkGetBufferMemoryRequirements", &NonCoherentBufferRequirements, &s_real_buffer_requirements),
				VKTest::Override("vkAllocateMemory", &NonCoherentAllocateMemory, &s_real_allocate_memory),
			});
			GSTextureVKFreshDeviceTest::SetUp();
		}
	};
} // namespace

// Every colour format survives upload and read-back bit for bit, whichever way the pixels go up
// (tight rows, padded rows copied row by row, a mapped write) and however they come back (the
// whole level at the transfer pitch, a rectangle at the buffer's own pitch).
TEST_F(GSTextureVKTest, UploadReadBackRoundTripsEveryColorFormat)
{
	const Format formats[] = {Format::Color, Format::ColorHQ, Format::ColorHDR, Format::ColorClip,
		Format::DepthColor, Format::UNorm8, Format::UInt16, Format::UInt32, Format::PrimID, Format::BC1, Format::BC2,
		Format::BC3, Format::BC7};

	int tested = 0;
	for (const Format format : formats)
	{
		SCOPED_TRACE(FormatName(format));
		if (!Supports(format, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT |
								  VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
		{
			continue;
		}
		tested++;

		const bool compressed = GSTexture::IsCompressedFormat(format);
		// Odd sizes for plain formats; whole blocks, with a partial last block, for compressed ones.
		const int w = compressed ? 20 : 13;
		const int h = compressed ? 14 : 7;
		std::unique_ptr<GSTextureVK> tex = MakeTexture(Type::Texture, format, w, h);
		ASSERT_TRUE(tex);
		Image image(format, w, h);

		// 1. The whole level at the tight pitch.
		const uint32_t tight = image.RowBytes();
		const std::vector<uint8_t> all = Pattern(static_cast<size_t>(tight) * image.rows, 1);
		ASSERT_TRUE(tex->Update(tex->GetRect(), all.data(), static_cast<int>(tight)));
		image.Write(tex->GetRect(), all.data(), tight);
		EXPECT_EQ(tex->GetLayout(), Layout::ShaderRead);

		// 2. A rectangle from rows with an odd amount of padding (row-by-row copy).
		const GSRect sub = compressed ? GSRect{4, 4, 12, 12} : GSRect{3, 2, 10, 6};
		const uint32_t sub_row = (static_cast<uint32_t>(sub.Width()) + image.block - 1) / image.block * image.bytes;
		const uint32_t padded = sub_row + 13;
		const uint32_t sub_rows = (static_cast<uint32_t>(sub.Height()) + image.block - 1) / image.block;
		const std::vector<uint8_t> part = Pattern(static_cast<size_t>(padded) * sub_rows, 2);
		ASSERT_TRUE(tex->Update(sub, part.data(), static_cast<int>(padded)));
		image.Write(sub, part.data(), padded);

		// 3. A mapped write (compressed textures cannot be mapped).
		if (!compressed)
		{
			const GSRect mrc{1, 4, 6, 7};
			void* ptr = nullptr;
			int map_pitch = 0;
			ASSERT_TRUE(tex->Map(&ptr, &map_pitch, &mrc));
			ASSERT_GE(static_cast<uint32_t>(map_pitch), static_cast<uint32_t>(mrc.Width()) * image.bytes);
			const std::vector<uint8_t> mapped = Pattern(static_cast<size_t>(map_pitch) * mrc.Height(), 3);
			std::memcpy(ptr, mapped.data(), mapped.size());
			tex->Unmap();
			image.Write(mrc, mapped.data(), static_cast<size_t>(map_pitch));
		}

		ExpectLevelEquals(tex.get(), 0, image);

		// A rectangle read into the same place of a buffer as wide as the texture.
		std::unique_ptr<GSDownloadTexture> dl = Dev().CreateDownloadTexture(w, h, format);
		ASSERT_TRUE(dl);
		dl->CopyFromTexture(sub, tex.get(), sub, 0, false);
		dl->Flush();
		ASSERT_TRUE(dl->Map(sub));
		const GSDownloadTexture::TransferSize ts = dl->GetTransferSize(sub);
		for (uint32_t y = 0; y < ts.rows; y++)
		{
			const size_t model = (static_cast<size_t>(sub.top) / image.block + y) * image.RowBytes() +
								 static_cast<size_t>(sub.left) / image.block * image.bytes;
			EXPECT_EQ(0, std::memcmp(dl->GetMapPointer() + ts.offset + y * dl->GetMapPitch(), &image.data[model],
							 ts.row_length))
				<< "row " << y;
		}
	}
	// The plain formats are core Vulkan; only the compressed ones may be missing.
	EXPECT_GE(tested, 9);
}

// Render targets and textures already used in this frame upload on the draw command buffer; the
// result must be the same.
TEST_F(GSTextureVKTest, RenderTargetUploadRoundTrips)
{
	std::unique_ptr<GSTextureVK> rt = MakeTexture(Type::RenderTarget, Format::Color, 16, 9);
	ASSERT_TRUE(rt);
	Image image(Format::Color, 16, 9);
	const std::vector<uint8_t> data = Pattern(image.data.size(), 7);
	ASSERT_TRUE(rt->Update(rt->GetRect(), data.data(), 64));
	image.Write(rt->GetRect(), data.data(), 64);
	ExpectLevelEquals(rt.get(), 0, image);

	std::unique_ptr<GSTextureVK> tex = MakeTexture(Type::Texture, Format::Color, 16, 9);
	tex->SetUseFenceCounter(Dev().GetCurrentFenceCounter());
	ASSERT_TRUE(tex->Update(tex->GetRect(), data.data(), 64));
	ExpectLevelEquals(tex.get(), 0, image);
}

// Uploads larger than half the upload stream buffer go through a private staging buffer; exactly
// half still goes through the stream buffer, which a mapped write of that size refuses.
TEST_F(GSTextureVKFreshDeviceTest, LargeUploadsAndTheHalfBufferLimit)
{
	VKStreamBuffer& sbuffer = Dev().GetTextureUploadBuffer();
	const uint32_t half = sbuffer.GetCurrentSize() / 2;
	const int w = 4096;
	const int half_rows = static_cast<int>(half / (w * 4));

	std::unique_ptr<GSTextureVK> tex = MakeTexture(Type::Texture, Format::Color, w, half_rows + 4);
	ASSERT_TRUE(tex);
	Image image(Format::Color, w, half_rows + 4);

	// Exactly half: Map refuses, Update takes the stream buffer.
	const GSRect half_rc{0, 0, w, half_rows};
	void* ptr = nullptr;
	int pitch = 0;
	EXPECT_FALSE(tex->Map(&ptr, &pitch, &half_rc));
	const std::vector<uint8_t> first = Pattern(static_cast<size_t>(half), 11);
	const uint32_t before = sbuffer.GetCurrentOffset();
	ASSERT_TRUE(tex->Update(half_rc, first.data(), w * 4));
	EXPECT_NE(sbuffer.GetCurrentOffset(), before);
	image.Write(half_rc, first.data(), static_cast<size_t>(w) * 4);

	// The whole texture is more than half: staging buffer, stream buffer untouched.
	const std::vector<uint8_t> all = Pattern(image.data.size(), 12);
	const uint32_t stream_offset = sbuffer.GetCurrentOffset();
	ASSERT_TRUE(tex->Update(tex->GetRect(), all.data(), w * 4));
	EXPECT_EQ(sbuffer.GetCurrentOffset(), stream_offset);
	image.Write(tex->GetRect(), all.data(), static_cast<size_t>(w) * 4);

	ExpectLevelEquals(tex.get(), 0, image);
}

// Updating a level the texture does not have, a rectangle outside the level, or mapping a
// compressed texture fails without recording or reserving anything and leaves the pixels alone.
TEST_F(GSTextureVKTest, InvalidUpdatesAndMapsFailCleanly)
{
	std::unique_ptr<GSTextureVK> tex = MakeTexture(Type::Texture, Format::Color, 8, 8, 2);
	ASSERT_TRUE(tex);
	Image image(Format::Color, 8, 8);
	const std::vector<uint8_t> data = Pattern(image.data.size(), 21);
	ASSERT_TRUE(tex->Update(tex->GetRect(), data.data(), 32));
	image.Write(tex->GetRect(), data.data(), 32);

	s_real_copy_buffer_to_image = vkCmdCopyBufferToImage;
	s_copies_to_image = 0;
	{
		VKTest::ScopedVulkanHook<PFN_vkCmdCopyBufferToImage> hook(vkCmdCopyBufferToImage, CountCopyBufferToImage);
		VKStreamBuffer& sbuffer = Dev().GetTextureUploadBuffer();
		const uint32_t offset = sbuffer.GetCurrentOffset();
		const double uploads = g_perfmon.GetTotal(GSPerfMon::TextureUploads);
		const std::vector<uint8_t> junk(1024, 0xEE);

		const struct
		{
			GSRect rect;
			int level;
		} updates[] = {
			{{0, 0, 8, 8}, 2}, // one past the last level
			{{0, 0, 1, 1}, 7},
			{{0, 0, 8, 8}, -1},
			{{0, 0, 8, 8}, 1}, // level 1 is 4x4
			{{4, 4, 9, 8}, 0}, // past the right edge
			{{2, 2, 2, 6}, 0}, // empty
		};
		for (const auto& u : updates)
		{
			EXPECT_FALSE(tex->Update(u.rect, junk.data(), 64, u.level)) << "level " << u.level;
		}

		void* ptr = nullptr;
		int pitch = 0;
		EXPECT_FALSE(tex->Map(&ptr, &pitch, nullptr, 2));
		EXPECT_FALSE(tex->Map(&ptr, &pitch, nullptr, -1));
		{
			// A refused map leaves nothing to unmap: the unmap is refused too and uploads nothing.
			TestLogCapture log;
			tex->Unmap();
			EXPECT_TRUE(log.Contains("Texture is not mapped"));
		}

		const Format compressed[] = {Format::BC1, Format::BC2, Format::BC3, Format::BC7};
		for (const Format f : compressed)
		{
			if (!Supports(f, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
				continue;
			std::unique_ptr<GSTextureVK> bc = MakeTexture(Type::Texture, f, 16, 16);
			ASSERT_TRUE(bc);
			EXPECT_FALSE(bc->Map(&ptr, &pitch)) << FormatName(f);
		}

		EXPECT_EQ(s_copies_to_image, 0);
		EXPECT_EQ(sbuffer.GetCurrentOffset(), offset);
		EXPECT_EQ(g_perfmon.GetTotal(GSPerfMon::TextureUploads), uploads);
	}
	ExpectLevelEquals(tex.get(), 0, image);
}

// The read-back barrier and the invalidation before a read cover every row the copy wrote, not
// just the length of one row.
TEST_F(GSTextureVKNonCoherentReadBackTest, ReadBackBarrierAndInvalidationCoverEveryRow)
{
	std::unique_ptr<GSTextureVK> tex = MakeTexture(Type::Texture, Format::Color, 32, 32);
	ASSERT_TRUE(tex);
	Image image(Format::Color, 32, 32);
	const std::vector<uint8_t> data = Pattern(image.data.size(), 31);
	ASSERT_TRUE(tex->Update(tex->GetRect(), data.data(), 128));

	std::unique_ptr<GSDownloadTexture> base = Dev().CreateDownloadTexture(32, 32, Format::Color);
	GSDownloadTextureVK* dl = static_cast<GSDownloadTextureVK*>(base.get());
	ASSERT_TRUE(dl);

	const GSRect rc{2, 3, 10, 29};
	s_real_pipeline_barrier = vkCmdPipelineBarrier;
	s_buffer_barriers.clear();
	{
		VKTest::ScopedVulkanHook<PFN_vkCmdPipelineBarrier> hook(vkCmdPipelineBarrier, RecordPipelineBarrier);
		dl->CopyFromTexture(rc, tex.get(), rc, 0, false);
	}
	const GSDownloadTexture::TransferSize ts = dl->GetTransferSize(rc);
	const uint64_t first = ts.offset;
	const uint64_t last = first + static_cast<uint64_t>(ts.rows - 1) * dl->GetMapPitch() + ts.row_length;

	ASSERT_EQ(s_buffer_barriers.size(), 1u);
	const VkBufferMemoryBarrier& b = s_buffer_barriers[0];
	EXPECT_EQ(b.buffer, dl->GetBuffer());
	EXPECT_EQ(b.srcAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));
	EXPECT_EQ(b.dstAccessMask, static_cast<VkAccessFlags>(VK_ACCESS_HOST_READ_BIT));
	EXPECT_LE(b.offset, first);
	EXPECT_GE(b.offset + b.size, last);
	EXPECT_LE(b.offset + b.size, dl->GetBufferSize());

	EXPECT_TRUE(dl->NeedsInvalidate());
	dl->Flush();
	// Mapped for a single pixel, the buffer is invalidated over everything the copy wrote.
	s_real_invalidate = vkInvalidateMappedMemoryRanges;
	s_invalidated_ranges.clear();
	{
		VKTest::ScopedVulkanHook<PFN_vkInvalidateMappedMemoryRanges> hook(vkInvalidateMappedMemoryRanges, RecordInvalidate);
		ASSERT_TRUE(dl->Map(GSRect{rc.left, rc.top, rc.left + 1, rc.top + 1}));
	}
	EXPECT_FALSE(dl->NeedsInvalidate());
	ASSERT_EQ(s_invalidated_ranges.size(), 1u);
	const VkMappedMemoryRange& inv = s_invalidated_ranges[0];
	EXPECT_LE(inv.offset, first);
	if (inv.size != VK_WHOLE_SIZE)
	{
		EXPECT_GE(inv.offset + inv.size, last);
	}
	for (uint32_t y = 0; y < ts.rows; y++)
	{
		const size_t model = (static_cast<size_t>(rc.top) + y) * 128 + static_cast<size_t>(rc.left) * 4;
		EXPECT_EQ(0, std::memcmp(dl->GetMapPointer() + ts.offset + y * dl->GetMapPitch(), &data[model], ts.row_length));
	}
}

// A copy that would read outside the texture or write outside the buffer is refused, and so is
// a read-back buffer of no size.
TEST_F(GSTextureVKTest, ReadBackOutsideTheBufferIsRefused)
{
	std::unique_ptr<GSTextureVK> tex = MakeTexture(Type::Texture, Format::Color, 32, 32);
	ASSERT_TRUE(tex);
	std::unique_ptr<GSDownloadTexture> dl = Dev().CreateDownloadTexture(16, 16, Format::Color);
	ASSERT_TRUE(dl);

	TestLogCapture log;
	dl->CopyFromTexture(GSRect{0, 0, 32, 32}, tex.get(), GSRect{0, 0, 32, 32}, 0, true); // bigger than the buffer
	EXPECT_FALSE(dl->NeedsFlush());
	dl->CopyFromTexture(GSRect{0, 0, 8, 8}, tex.get(), GSRect{28, 28, 36, 36}, 0, true); // outside the texture
	EXPECT_FALSE(dl->NeedsFlush());
	dl->CopyFromTexture(GSRect{0, 0, 8, 8}, tex.get(), GSRect{0, 0, 8, 8}, 1, true); // no level 1
	EXPECT_FALSE(dl->NeedsFlush());
	EXPECT_TRUE(log.Contains("does not fit"));

	// No buffer for an empty texture.
	EXPECT_FALSE(Dev().CreateDownloadTexture(0, 16, Format::Color));
}

// A pending clear becomes the load operation of the next render pass on the target, with no
// separate clear command; a read-back of a cleared texture applies the clear first.
TEST_F(GSTextureVKTest, LazyClearRidesTheNextRenderPass)
{
	std::unique_ptr<GSTextureVK> rt = MakeTexture(Type::RenderTarget, Format::Color, 16, 16);
	ASSERT_TRUE(rt);
	const uint32_t color = 0x80FF4020u;
	Dev().ClearRenderTarget(rt.get(), color);
	EXPECT_EQ(rt->GetState(), GSTexture::State::Cleared);

	s_real_clear_color_image = vkCmdClearColorImage;
	s_real_begin_render_pass = vkCmdBeginRenderPass;
	s_color_image_clears = 0;
	s_render_pass_clears.clear();
	{
		VKTest::ScopedVulkanHook<PFN_vkCmdClearColorImage> clear_hook(vkCmdClearColorImage, CountClearColorImage);
		VKTest::ScopedVulkanHook<PFN_vkCmdBeginRenderPass> rp_hook(vkCmdBeginRenderPass, RecordBeginRenderPass);
		const GSRect area = rt->GetRect();
		Dev().OMSetRenderTargets(rt.get(), nullptr, area);
		Dev().BeginUtilityRenderPass(rt.get(), area, area, false);
		Dev().EndRenderPass();
	}
	EXPECT_EQ(s_color_image_clears, 0);
	ASSERT_EQ(s_render_pass_clears.size(), 1u);
	ASSERT_EQ(s_render_pass_clears[0].size(), 1u);
	EXPECT_FLOAT_EQ(s_render_pass_clears[0][0].color.float32[0], 0x20 / 255.0f);
	EXPECT_FLOAT_EQ(s_render_pass_clears[0][0].color.float32[3], 0x80 / 255.0f);
	EXPECT_EQ(rt->GetState(), GSTexture::State::Dirty);

	Image image(Format::Color, 16, 16);
	image.Fill(color);
	ExpectLevelEquals(rt.get(), 0, image);

	// Read back straight after a clear: the clear is committed on the way.
	std::unique_ptr<GSTextureVK> rt2 = MakeTexture(Type::RenderTarget, Format::Color, 16, 16);
	ASSERT_TRUE(rt2);
	Dev().ClearRenderTarget(rt2.get(), 0x11223344u);
	image.Fill(0x11223344u);
	ExpectLevelEquals(rt2.get(), 0, image);
	EXPECT_EQ(rt2->GetState(), GSTexture::State::Dirty);
}

// Uploads into a render target: a whole-texture upload drops a pending clear, a partial one
// applies it first, and a partial upload into a target without a pending clear keeps its pixels.
TEST_F(GSTextureVKTest, RenderTargetUploadsAndPendingClears)
{
	const GSRect part{4, 4, 12, 10};
	const std::vector<uint8_t> whole = Pattern(16 * 16 * 4, 41);
	const std::vector<uint8_t> patch = Pattern(8 * 6 * 4, 42);

	// Whole: no clear command, the pixels are the upload.
	{
		std::unique_ptr<GSTextureVK> rt = MakeTexture(Type::RenderTarget, Format::Color, 16, 16);
		ASSERT_TRUE(rt);
		Dev().ClearRenderTarget(rt.get(), 0xFF0000FFu);
		s_real_clear_color_image = vkCmdClearColorImage;
		s_color_image_clears = 0;
		{
			VKTest::ScopedVulkanHook<PFN_vkCmdClearColorImage> hook(vkCmdClearColorImage, CountClearColorImage);
			ASSERT_TRUE(rt->Update(rt->GetRect(), whole.data(), 64));
		}
		EXPECT_EQ(s_color_image_clears, 0);
		EXPECT_EQ(rt->GetState(), GSTexture::State::Dirty);
		Image image(Format::Color, 16, 16);
		image.Write(rt->GetRect(), whole.data(), 64);
		ExpectLevelEquals(rt.get(), 0, image);
	}

	// Partial into a cleared target: clear colour around the rectangle.
	{
		std::unique_ptr<GSTextureVK> rt = MakeTexture(Type::RenderTarget, Format::Color, 16, 16);
		ASSERT_TRUE(rt);
		Dev().ClearRenderTarget(rt.get(), 0xFF00FF00u);
		ASSERT_TRUE(rt->Update(part, patch.data(), 32));
		EXPECT_EQ(rt->GetState(), GSTexture::State::Dirty);
		Image image(Format::Color, 16, 16);
		image.Fill(0xFF00FF00u);
		image.Write(part, patch.data(), 32);
		ExpectLevelEquals(rt.get(), 0, image);
	}

	// Partial into a target holding pixels: they stay (the stale clear value is not applied).
	{
		std::unique_ptr<GSTextureVK> rt = MakeTexture(Type::RenderTarget, Format::Color, 16, 16);
		ASSERT_TRUE(rt);
		rt->SetClearColor(0xFFFFFFFFu);
		ASSERT_TRUE(rt->Update(rt->GetRect(), whole.data(), 64));
		ASSERT_TRUE(rt->Update(part, patch.data(), 32));
		Image image(Format::Color, 16, 16);
		image.Write(rt->GetRect(), whole.data(), 64);
		image.Write(part, patch.data(), 32);
		ExpectLevelEquals(rt.get(), 0, image);
	}
}

// Levels: an upload to one level moves every level out of the undefined layout, other levels
// can be written and read on their own, and the mip chain is built from level 0.
TEST_F(GSTextureVKTest, MipLevelsUploadAndGenerate)
{
	std::unique_ptr<GSTextureVK> tex = MakeTexture(Type::Texture, Format::Color, 8, 8, 4);
	ASSERT_TRUE(tex);
	EXPECT_EQ(tex->GetLayout(), Layout::Undefined);

	// Level 1 alone first.
	Image l1(Format::Color, 4, 4);
	const std::vector<uint8_t> d1 = Pattern(l1.data.size(), 51);
	tex->SetNeedsMipmapsGenerated(false);
	ASSERT_TRUE(tex->Update(GSRect{0, 0, 4, 4}, d1.data(), 16, 1));
	EXPECT_EQ(tex->GetLayout(), Layout::ShaderRead);
	// An upload to level 1 asks for no generation: the level stays as uploaded.
	tex->GenerateMipmapsIfNeeded();
	l1.Write(GSRect{0, 0, 4, 4}, d1.data(), 16);
	ExpectLevelEquals(tex.get(), 1, l1);

	// A uniform level 0 blits down to the same colour on every level.
	Image l0(Format::Color, 8, 8);
	l0.Fill(0xFF336699u);
	ASSERT_TRUE(tex->Update(tex->GetRect(), l0.data.data(), 32));
	tex->GenerateMipmapsIfNeeded();
	EXPECT_EQ(tex->GetLayout(), Layout::ShaderRead);
	for (int level = 0; level < 4; level++)
	{
		Image expected(Format::Color, std::max(8 >> level, 1), std::max(8 >> level, 1));
		expected.Fill(0xFF336699u);
		ExpectLevelEquals(tex.get(), level, expected);
	}
}

// Framebuffers are cached per (other texture, flags) and shared by both textures; destroying one
// texture removes the shared entry from the other.
TEST_F(GSTextureVKTest, LinkedFramebuffersAreSharedAndUnlinked)
{
	std::unique_ptr<GSTextureVK> rt = MakeTexture(Type::RenderTarget, Format::Color, 32, 32);
	std::unique_ptr<GSTextureVK> ds = MakeTexture(Type::DepthStencil, Format::DepthStencil, 32, 32);
	ASSERT_TRUE(rt && ds);

	// What earlier work left for its frames to destroy goes first.
	Dev().ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
	s_real_create_framebuffer = vkCreateFramebuffer;
	s_real_destroy_framebuffer = vkDestroyFramebuffer;
	s_created_framebuffers = 0;
	s_destroyed_framebuffers.clear();
	VKTest::ScopedVulkanHook<PFN_vkCreateFramebuffer> create_hook(vkCreateFramebuffer, CountCreateFramebuffer);
	VKTest::ScopedVulkanHook<PFN_vkDestroyFramebuffer> destroy_hook(vkDestroyFramebuffer, RecordDestroyFramebuffer);

	const VkFramebuffer shared = rt->GetLinkedFramebuffer(ds.get(), false, false);
	ASSERT_NE(shared, VK_NULL_HANDLE);
	EXPECT_EQ(rt->GetLinkedFramebuffer(ds.get(), false, false), shared);
	const VkFramebuffer own = rt->GetOwnFramebuffer(false);
	ASSERT_NE(own, VK_NULL_HANDLE);
	EXPECT_NE(own, shared);
	// Both are cached on the render target, the shared one on the depth-stencil too (linked with the
	// render target): asked again, nothing new is made.
	EXPECT_EQ(rt->GetOwnFramebuffer(false), own);
	EXPECT_EQ(ds->GetLinkedFramebuffer(rt.get(), false, false), shared);
	EXPECT_EQ(s_created_framebuffers, 2);

	// The render target takes both its framebuffers with it, once the frame has completed.
	const auto destroyed = [](VkFramebuffer fb) {
		return std::count(s_destroyed_framebuffers.begin(), s_destroyed_framebuffers.end(), fb);
	};
	rt.reset();
	Dev().ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
	EXPECT_EQ(destroyed(shared), 1);
	EXPECT_EQ(destroyed(own), 1);

	// The depth-stencil no longer holds the shared one, nor anything else: its own end destroys no
	// framebuffer.
	ds.reset();
	Dev().ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
	EXPECT_EQ(s_destroyed_framebuffers.size(), 2u);
}

// Flush of a copy still in the frame being recorded submits that frame; a copy in a submitted
// frame is waited for without another submission.
TEST_F(GSTextureVKTest, FlushSubmitsOrWaitsForTheCopy)
{
	std::unique_ptr<GSTextureVK> tex = MakeTexture(Type::Texture, Format::Color, 8, 8);
	ASSERT_TRUE(tex);
	const std::vector<uint8_t> data = Pattern(8 * 8 * 4, 61);
	ASSERT_TRUE(tex->Update(tex->GetRect(), data.data(), 32));
	std::unique_ptr<GSDownloadTexture> base = Dev().CreateDownloadTexture(8, 8, Format::Color);
	GSDownloadTextureVK* dl = static_cast<GSDownloadTextureVK*>(base.get());
	ASSERT_TRUE(dl);
	const GSRect rc{0, 0, 8, 8};

	const uint64_t frame = Dev().GetCurrentFenceCounter();
	dl->CopyFromTexture(rc, tex.get(), rc, 0, true);
	EXPECT_TRUE(dl->NeedsFlush());
	dl->Flush();
	EXPECT_FALSE(dl->NeedsFlush());
	EXPECT_GT(Dev().GetCurrentFenceCounter(), frame);
	EXPECT_GE(Dev().GetCompletedFenceCounter(), frame);

	const uint64_t frame2 = Dev().GetCurrentFenceCounter();
	dl->CopyFromTexture(rc, tex.get(), rc, 0, true);
	Dev().ExecuteCommandBuffer(false);
	const uint64_t after_submit = Dev().GetCurrentFenceCounter();
	dl->Flush();
	EXPECT_EQ(Dev().GetCurrentFenceCounter(), after_submit);
	EXPECT_GE(Dev().GetCompletedFenceCounter(), frame2);
	ASSERT_TRUE(dl->Map(rc));
	EXPECT_EQ(0, std::memcmp(dl->GetMapPointer(), data.data(), 32));
}

// Pending clears of depth targets and of float colour targets are applied with the right values
// when the texture is read back (depth through the depth aspect).
TEST_F(GSTextureVKTest, DepthAndFloatClearsReadBack)
{
	std::unique_ptr<GSTextureVK> ds = MakeTexture(Type::DepthStencil, Format::DepthStencil, 8, 4);
	std::unique_ptr<GSTextureVK> dc = MakeTexture(Type::RenderTarget, Format::DepthColor, 8, 4);
	ASSERT_TRUE(ds && dc);
	Dev().ClearDepth(ds.get(), 0.25f);
	Dev().ClearRenderTarget(dc.get(), 0);
	dc->SetClearDepth(0.75f);

	const struct
	{
		GSTextureVK* tex;
		float value;
	} cases[] = {{ds.get(), 0.25f}, {dc.get(), 0.75f}};
	for (const auto& c : cases)
	{
		Image image(c.tex->GetFormat(), 8, 4);
		for (size_t i = 0; i < image.data.size(); i += 4)
			std::memcpy(&image.data[i], &c.value, 4);
		ExpectLevelEquals(c.tex, 0, image);
		EXPECT_EQ(c.tex->GetState(), GSTexture::State::Dirty);
	}
}

// When the upload stream buffer is full, the frame is submitted once (the reason is logged) and
// the upload goes on; nothing is lost.
TEST_F(GSTextureVKFreshDeviceTest, FullUploadBufferSubmitsAndRetries)
{
	VKStreamBuffer& sbuffer = Dev().GetTextureUploadBuffer();
	const int w = 4096;
	const int h = static_cast<int>(sbuffer.GetCurrentSize() / 2 / (w * 4)) - 64; // just under half
	const uint32_t bytes = static_cast<uint32_t>(w) * 4 * static_cast<uint32_t>(h);

	std::vector<std::unique_ptr<GSTextureVK>> textures;
	std::vector<std::vector<uint8_t>> contents;
	TestLogCapture log;
	const uint64_t frame = Dev().GetCurrentFenceCounter();
	for (uint32_t i = 0; i < 3; i++)
	{
		textures.push_back(MakeTexture(Type::Texture, Format::Color, w, h));
		ASSERT_TRUE(textures.back());
		contents.push_back(Pattern(bytes, 70 + i));
		ASSERT_TRUE(textures.back()->Update(textures.back()->GetRect(), contents.back().data(), w * 4));
	}

	// Two fit in one frame; the third needed the first frame submitted.
	EXPECT_EQ(Dev().GetCurrentFenceCounter(), frame + 1);
	EXPECT_TRUE(log.Contains(
		"VK: Executing command buffer due to 'While waiting for " + std::to_string(bytes) + " bytes in texture upload buffer'"))
		<< log.Text();

	for (uint32_t i = 0; i < 3; i++)
	{
		Image image(Format::Color, w, h);
		image.Write(textures[i]->GetRect(), contents[i].data(), static_cast<size_t>(w) * 4);
		ExpectLevelEquals(textures[i].get(), 0, image);
	}
}

// A single-channel texture is sampled with its one value in every channel.
TEST_F(GSTextureVKTest, SingleChannelTextureSamplesRedEverywhere)
{
	std::unique_ptr<GSTextureVK> src = MakeTexture(Type::Texture, Format::UNorm8, 4, 4);
	const GSTexturePtr dst = Dev().CreateRenderTarget(4, 4, Format::Color, false);
	ASSERT_TRUE(src && dst);
	std::vector<uint8_t> data(16);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = static_cast<uint8_t>(0x10 * i + 3);
	ASSERT_TRUE(src->Update(src->GetRect(), data.data(), 4));

	Dev().StretchRectFullSource(src.get(), dst.get(), GSRectF{0.0f, 0.0f, 4.0f, 4.0f},
		GSConvert::Make(ShaderConvert::COPY, 0xF, false), false);

	Image image(Format::Color, 4, 4);
	for (size_t i = 0; i < data.size(); i++)
		std::memset(&image.data[i * 4], data[i], 4);
	ExpectLevelEquals(static_cast<GSTextureVK*>(dst.get()), 0, image);
}

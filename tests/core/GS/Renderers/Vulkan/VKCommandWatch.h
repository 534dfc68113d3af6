// The state commands a device records, seen where they reach the driver: while a VKCommandWatch
// lives, the bound pipelines, index buffers, descriptor sets, push descriptors and constants, the
// fixed-function state, the render passes begun, and the render passes and images created are
// logged (and then passed on). Install it once the device is created: creating a device loads the
// entry points again.
#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

namespace VKTest
{
	// One descriptor written by a push: its binding, type and what it points at.
	struct WatchedDescriptor
	{
		uint32_t binding = 0;
		// VK_DESCRIPTOR_TYPE_MAX_ENUM names no real descriptor type, so an entry that was never
		// filled in can't pass for one read from a write.
		VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
		// View, sampler and layout keep these defaults when the write carries no pImageInfo, so a
		// null view here doesn't prove that a null image was pushed.
		VkImageView view = VK_NULL_HANDLE;
		VkSampler sampler = VK_NULL_HANDLE;
		VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
	};

	// One push descriptor call: the layout and set number it targets, with its writes in the order
	// the caller gave them.
	struct WatchedPush
	{
		VkPipelineLayout layout = VK_NULL_HANDLE;
		uint32_t set = 0;
		std::vector<WatchedDescriptor> writes;

		// The write of the given binding, or nullptr.
		const WatchedDescriptor* Binding(uint32_t binding) const
		{
			// If a call names a binding twice, the first write is returned. The pointer leads into
			// the writes vector, so it dangles once that vector changes or the log is cleared.
			for (const WatchedDescriptor& w : writes)
			{
				if (w.binding == binding)
					return &w;
			}
			return nullptr;
		}
	};

	// The size and format asked for in one image creation. Mip levels, layers and usage are not
	// kept, so images that differ only in those compare equal.
	struct WatchedImage
	{
		uint32_t width = 0, height = 0;
		VkFormat format = VK_FORMAT_UNDEFINED;

		bool operator==(const WatchedImage&) const = default;
	};
	// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
	// WatchedImage. A 640 by 448 image in VK_FORMAT_R8G8B8A8_UNORM prints as "640x448 format 37".
	inline void PrintTo(const WatchedImage& image, std::ostream* os)
	{
		*os << image.width << "x" << image.height << " format " << static_cast<int>(image.format);
	}

	// One descriptor set bind call. sets[i] goes to set number first_set + i, so first_set 1 with
	// two sets fills set numbers 1 and 2.
	struct WatchedSetBind
	{
		VkPipelineLayout layout = VK_NULL_HANDLE;
		uint32_t first_set = 0;
		std::vector<VkDescriptorSet> sets;
		std::vector<uint32_t> dynamic_offsets;
	};

	// What was recorded since the watch began (or since Clear).
	struct WatchedCommands
	{
		// Each list keeps the call order within its own kind. Neither the order between kinds nor
		// the command buffer is recorded.
		std::vector<VkPipeline> pipelines;
		std::vector<VkBuffer> index_buffers;
		// Scissors and viewports get one entry per rectangle, not per call: a call with a count of
		// 2 adds two.
		std::vector<VkRect2D> scissors;
		std::vector<VkViewport> viewports;
		std::vector<std::array<float, 4>> blend_constants;
		std::vector<float> line_widths;
		std::vector<WatchedSetBind> set_binds;
		std::vector<WatchedPush> pushes;
		std::vector<VkPipelineLayout> push_constants; // the layout of each push
		// Render passes and framebuffers are appended together, so the same index in both lists
		// belongs to the same begin.
		std::vector<VkRenderPass> begun_render_passes;
		std::vector<VkFramebuffer> begun_framebuffers;
		uint32_t render_passes_created = 0; // calls that reached the driver
		std::vector<WatchedImage> images_created;

		// Whether any state command at all was recorded (render passes aside).
		bool AnyState() const
		{
			return !pipelines.empty() || !index_buffers.empty() || !scissors.empty() || !viewports.empty() ||
				   !blend_constants.empty() || !line_widths.empty() || !set_binds.empty() || !pushes.empty() ||
				   !push_constants.empty();
		}
	};

	// Swaps the global Vulkan entry points for logging hooks and puts them back when destroyed.
	// The saved pointers and the log are static, so only one watch may live at a time: a second
	// would save the first one's hooks as the real functions, and each hook would then call itself
	// without end.
	class VKCommandWatch
	{
	public:
		VKCommandWatch()
		{
			// The real pointers must be saved before any is replaced below. The list is positional
			// and follows the member order of Slots.
			Real() = Slots{vkCmdBindPipeline, vkCmdBindIndexBuffer, vkCmdSetScissor, vkCmdSetViewport,
				vkCmdSetBlendConstants, vkCmdSetLineWidth, vkCmdBindDescriptorSets, vkCmdPushConstants,
				vkCmdPushDescriptorSetKHR, vkCmdBeginRenderPass, vkCreateRenderPass, vkCreateImage};
			// The static log still holds what an earlier watch recorded, so it is emptied here.
			Log() = {};
			vkCmdBindPipeline = &BindPipeline;
			vkCmdBindIndexBuffer = &BindIndexBuffer;
			vkCmdSetScissor = &SetScissor;
			vkCmdSetViewport = &SetViewport;
			vkCmdSetBlendConstants = &SetBlendConstants;
			vkCmdSetLineWidth = &SetLineWidth;
			vkCmdBindDescriptorSets = &BindDescriptorSets;
			vkCmdPushConstants = &PushConstants;
			// This entry point comes from an extension and may be null. It then stays null, so
			// null checks elsewhere still work and the hook never forwards to nothing.
			if (Real().push_descriptor_set)
				vkCmdPushDescriptorSetKHR = &PushDescriptorSet;
			vkCmdBeginRenderPass = &BeginRenderPass;
			vkCreateRenderPass = &CreateRenderPass;
			vkCreateImage = &CreateImage;
		}

		~VKCommandWatch()
		{
			// Writes back the pointers saved at construction. If the entry points were loaded
			// again in the meantime, this would bring back the older ones, so the watch has to end
			// first.
			const Slots& r = Real();
			vkCmdBindPipeline = r.bind_pipeline;
			vkCmdBindIndexBuffer = r.bind_index_buffer;
			vkCmdSetScissor = r.set_scissor;
			vkCmdSetViewport = r.set_viewport;
			vkCmdSetBlendConstants = r.set_blend_constants;
			vkCmdSetLineWidth = r.set_line_width;
			vkCmdBindDescriptorSets = r.bind_descriptor_sets;
			vkCmdPushConstants = r.push_constants;
			vkCmdPushDescriptorSetKHR = r.push_descriptor_set;
			vkCmdBeginRenderPass = r.begin_render_pass;
			vkCreateRenderPass = r.create_render_pass;
			vkCreateImage = r.create_image;
		}

		// A copy's destructor would take the hooks out while the original still lives.
		VKCommandWatch(const VKCommandWatch&) = delete;
		VKCommandWatch& operator=(const VKCommandWatch&) = delete;

		// The reference is to the live log: later commands show up through it and Clear empties
		// it. Copy it to keep a snapshot.
		const WatchedCommands& Seen() const { return Log(); }
		void Clear() { Log() = {}; }

	private:
		struct Slots
		{
			PFN_vkCmdBindPipeline bind_pipeline;
			PFN_vkCmdBindIndexBuffer bind_index_buffer;
			PFN_vkCmdSetScissor set_scissor;
			PFN_vkCmdSetViewport set_viewport;
			PFN_vkCmdSetBlendConstants set_blend_constants;
			PFN_vkCmdSetLineWidth set_line_width;
			PFN_vkCmdBindDescriptorSets bind_descriptor_sets;
			PFN_vkCmdPushConstants push_constants;
			PFN_vkCmdPushDescriptorSetKHR push_descriptor_set;
			PFN_vkCmdBeginRenderPass begin_render_pass;
			PFN_vkCreateRenderPass create_render_pass;
			PFN_vkCreateImage create_image;
		};

		// The Vulkan functions take no user pointer, so the hooks can't reach a watch object and
		// find their state through statics instead.
		static Slots& Real()
		{
			static Slots s_real;
			return s_real;
		}
		// Nothing guards the log, so commands must come from one thread at a time while a watch
		// lives.
		static WatchedCommands& Log()
		{
			static WatchedCommands s_log;
			return s_log;
		}

		// Like the other hooks, it must match the signature and calling convention of the entry
		// point it replaces, and it forwards the arguments unchanged. The bind point isn't logged,
		// so graphics and compute pipelines would share one list.
		static void VKAPI_CALL BindPipeline(VkCommandBuffer cmd, VkPipelineBindPoint bp, VkPipeline pipeline)
		{
			Log().pipelines.push_back(pipeline);
			Real().bind_pipeline(cmd, bp, pipeline);
		}
		static void VKAPI_CALL BindIndexBuffer(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, VkIndexType type)
		{
			Log().index_buffers.push_back(buffer);
			Real().bind_index_buffer(cmd, buffer, offset, type);
		}
		static void VKAPI_CALL SetScissor(VkCommandBuffer cmd, uint32_t first, uint32_t count, const VkRect2D* rects)
		{
			Log().scissors.insert(Log().scissors.end(), rects, rects + count);
			Real().set_scissor(cmd, first, count, rects);
		}
		static void VKAPI_CALL SetViewport(VkCommandBuffer cmd, uint32_t first, uint32_t count, const VkViewport* vps)
		{
			Log().viewports.insert(Log().viewports.end(), vps, vps + count);
			Real().set_viewport(cmd, first, count, vps);
		}
		static void VKAPI_CALL SetBlendConstants(VkCommandBuffer cmd, const float constants[4])
		{
			Log().blend_constants.push_back({constants[0], constants[1], constants[2], constants[3]});
			Real().set_blend_constants(cmd, constants);
		}
		static void VKAPI_CALL SetLineWidth(VkCommandBuffer cmd, float width)
		{
			Log().line_widths.push_back(width);
			Real().set_line_width(cmd, width);
		}
		// The handles and offsets are copied, as the caller's arrays need only last for the call.
		// A null offsets pointer with a count of 0 gives an empty list.
		static void VKAPI_CALL BindDescriptorSets(VkCommandBuffer cmd, VkPipelineBindPoint bp, VkPipelineLayout layout,
			uint32_t first, uint32_t count, const VkDescriptorSet* sets, uint32_t dynamic_count, const uint32_t* offsets)
		{
			Log().set_binds.push_back(WatchedSetBind{layout, first, std::vector<VkDescriptorSet>(sets, sets + count),
				std::vector<uint32_t>(offsets, offsets + dynamic_count)});
			Real().bind_descriptor_sets(cmd, bp, layout, first, count, sets, dynamic_count, offsets);
		}
		static void VKAPI_CALL PushConstants(VkCommandBuffer cmd, VkPipelineLayout layout, VkShaderStageFlags stages,
			uint32_t offset, uint32_t size, const void* values)
		{
			Log().push_constants.push_back(layout);
			Real().push_constants(cmd, layout, stages, offset, size, values);
		}
		static void VKAPI_CALL PushDescriptorSet(VkCommandBuffer cmd, VkPipelineBindPoint bp, VkPipelineLayout layout,
			uint32_t set, uint32_t count, const VkWriteDescriptorSet* writes)
		{
			WatchedPush push{layout, set, {}};
			for (uint32_t i = 0; i < count; i++)
			{
				WatchedDescriptor d;
				d.binding = writes[i].dstBinding;
				d.type = writes[i].descriptorType;
				// Only the first image info of a write is read, so a write with a descriptorCount
				// above 1 logs just its first element.
				if (writes[i].pImageInfo)
				{
					d.view = writes[i].pImageInfo->imageView;
					d.sampler = writes[i].pImageInfo->sampler;
					d.layout = writes[i].pImageInfo->imageLayout;
				}
				push.writes.push_back(d);
			}
			Log().pushes.push_back(std::move(push));
			Real().push_descriptor_set(cmd, bp, layout, set, count, writes);
		}
		static void VKAPI_CALL BeginRenderPass(VkCommandBuffer cmd, const VkRenderPassBeginInfo* bi, VkSubpassContents c)
		{
			Log().begun_render_passes.push_back(bi->renderPass);
			Log().begun_framebuffers.push_back(bi->framebuffer);
			Real().begin_render_pass(cmd, bi, c);
		}
		static VkResult VKAPI_CALL CreateRenderPass(
			VkDevice device, const VkRenderPassCreateInfo* ci, const VkAllocationCallbacks* alloc, VkRenderPass* out)
		{
			// Counted before the driver answers, so a creation that fails counts too. The same
			// goes for the images logged below.
			Log().render_passes_created++;
			return Real().create_render_pass(device, ci, alloc, out);
		}
		static VkResult VKAPI_CALL CreateImage(
			VkDevice device, const VkImageCreateInfo* ci, const VkAllocationCallbacks* alloc, VkImage* out)
		{
			Log().images_created.push_back(WatchedImage{ci->extent.width, ci->extent.height, ci->format});
			return Real().create_image(device, ci, alloc, out);
		}
	};
} // namespace VKTest

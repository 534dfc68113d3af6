/*
 * Checks the Vulkan builders in three ways. Most tests need no device: they pass small integers
 * cast to handles, then read the create-info records back through the builder's getter and compare
 * them. Descriptor writes are checked as they reach the driver, by hooking vkUpdateDescriptorSets
 * and copying what it is given into a shared list. One fixture test builds real objects and
 * destroys them in dependency order. The last test swaps the driver's global create functions for
 * failing ones, so it has to put them back before it ends.
 */
#include "core/GS/Renderers/Vulkan/VKBuilders.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestDevice.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
	// Typed as the flags type, so that comparisons with colorWriteMask are between equal types.
	constexpr VkColorComponentFlags COLOR_WRITE_RGBA =
		VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

	// Hand-assembled SPIR-V 1.0: a vertex shader writing a fixed position, a fragment shader writing
	// white to location 0 and an empty compute shader with one boolean specialisation constant (id 0).
	const uint32_t VERTEX_SPIRV[] = {
0x07230203, 0x00010300, 0x00070000, 0x0000000c, 0x00000000, 0x00020011, 0x00000001, 0x0003000e,
0x00000000, 0x00000001, 0x0006000f, 0x00000000, 0x00000001, 0x6e69616d, 0x00000000, 0x00000002,
0x00040047, 0x00000002, 0x0000000b, 0x00000000, 0x00020013, 0x00000003, 0x00030021, 0x00000004,
0x00000003, 0x00030016, 0x00000005, 0x00000020, 0x00040017, 0x00000006, 0x00000005, 0x00000004,
0x00040020, 0x00000007, 0x00000003, 0x00000006, 0x0004003b, 0x00000007, 0x00000002, 0x00000003,
0x0004002b, 0x00000005, 0x00000008, 0x00000000, 0x0004002b, 0x00000005, 0x00000009, 0x3f800000,
0x0007002c, 0x00000006, 0x0000000a, 0x00000008, 0x00000008, 0x00000008, 0x00000009, 0x00050036,
0x00000003, 0x00000001, 0x00000000, 0x00000004, 0x000200f8, 0x0000000b, 0x0003003e, 0x00000002,
0x0000000a, 0x000100fd, 0x00010038
	};
	const uint32_t FRAGMENT_SPIRV[] = {
0x07230203, 0x00010300, 0x00070000, 0x0000000b, 0x00000000, 0x00020011, 0x00000001, 0x0003000e,
0x00000000, 0x00000001, 0x0006000f, 0x00000004, 0x00000001, 0x6e69616d, 0x00000000, 0x00000002,
0x00030010, 0x00000001, 0x00000007, 0x00040047, 0x00000002, 0x0000001e, 0x00000000, 0x00020013,
0x00000003, 0x00030021, 0x00000004, 0x00000003, 0x00030016, 0x00000005, 0x00000020, 0x00040017,
0x00000006, 0x00000005, 0x00000004, 0x00040020, 0x00000007, 0x00000003, 0x00000006, 0x0004003b,
0x00000007, 0x00000002, 0x00000003, 0x0004002b, 0x00000005, 0x00000008, 0x3f800000, 0x0007002c,
0x00000006, 0x00000009, 0x00000008, 0x00000008, 0x00000008, 0x00000008, 0x00050036, 0x00000003,
0x00000001, 0x00000000, 0x00000004, 0x000200f8, 0x0000000a, 0x0003003e, 0x00000002, 0x00000009,
0x000100fd, 0x00010038
	};
	const uint32_t COMPUTE_SPIRV[] = {
0x07230203, 0x00010300, 0x00070000, 0x00000007, 0x00000000, 0x00020011, 0x00000001, 0x0003000e,
0x00000000, 0x00000001, 0x0005000f, 0x00000005, 0x00000001, 0x6e69616d, 0x00000000, 0x00060010,
0x00000001, 0x00000011, 0x00000001, 0x00000001, 0x00000001, 0x00040047, 0x00000002, 0x00000001,
0x00000000, 0x00020013, 0x00000003, 0x00020014, 0x00000004, 0x00030021, 0x00000005, 0x00000003,
0x00030031, 0x00000004, 0x00000002, 0x00050036, 0x00000003, 0x00000001, 0x00000000, 0x00000005,
0x000200f8, 0x00000006, 0x000100fd, 0x00010038
	};

	// The structure of type `T` (by its sType `type`) chained after `head`, and how often one is.
	template <typename T>
	const T* FindInChain(const void* head, VkStructureType type, int* count)
	{
		*count = 0;
		// Stays null when nothing matches, and then count is 0.
		const T* found = nullptr;
		// The walk starts at the structure after the head, so the head itself is never counted and
		// must not be null. Extensible Vulkan structures begin with sType and pNext, which is what
		// lets the base type step through a mixed chain.
		for (const VkBaseInStructure* s = static_cast<const VkBaseInStructure*>(head)->pNext; s; s = s->pNext)
		{
			if (s->sType == type)
			{
				(*count)++;
				// With duplicates the last match is returned, so the pointer alone would hide a
				// record linked twice. Callers that care have to check count as well.
				found = reinterpret_cast<const T*>(s);
			}
		}
		return found;
	}

	// A descriptor write as the driver received it, with copies of its info records.
	struct ReceivedWrite
	{
		// Once Update has returned, use these pointers as addresses to compare only. The builder
		// may refill the records behind them, so contents are read from the copies below.
		VkWriteDescriptorSet write; // its info pointers as passed
		// Empty when the write carried no image info, otherwise descriptorCount entries long.
		std::vector<VkDescriptorImageInfo> images;
		std::vector<VkDescriptorBufferInfo> buffers;
	};
	// One entry per driver call, each holding that call's writes in order. It sits at namespace
	// scope because the hooked function has a fixed C signature with no room for a context
	// pointer.
	std::vector<std::vector<ReceivedWrite>> s_descriptor_updates;
	// UpdateAndReceive sets this before each hooked call, so a value from an earlier test does not
	// carry over.
	PFN_vkUpdateDescriptorSets s_real_update_descriptor_sets = nullptr; // null: nothing is passed on

	// Stands in for the driver function, so its signature and calling convention have to match the
	// Vulkan prototype exactly.
	VKAPI_ATTR void VKAPI_CALL ReceiveUpdateDescriptorSets(VkDevice device, uint32_t write_count,
		const VkWriteDescriptorSet* writes, uint32_t copy_count, const VkCopyDescriptorSet* copies)
	{
		// The entry is made before the writes are looked at, so a call with zero writes still
		// counts as a call.
		std::vector<ReceivedWrite>& update = s_descriptor_updates.emplace_back();
		for (uint32_t i = 0; i < write_count; i++)
		{
			ReceivedWrite& w = update.emplace_back();
			// A shallow copy: the info pointers inside still point at the caller's records.
			w.write = writes[i];
			// The records are copied during the call, because the driver interface only promises
			// them for that long. A write with descriptorCount 1 gives a vector of one entry.
			if (writes[i].pImageInfo)
				w.images.assign(writes[i].pImageInfo, writes[i].pImageInfo + writes[i].descriptorCount);
			if (writes[i].pBufferInfo)
				w.buffers.assign(writes[i].pBufferInfo, writes[i].pBufferInfo + writes[i].descriptorCount);
		}
		// Forwarded with the original arguments, copies included, so that with a real device the
		// descriptor set is truly written.
		if (s_real_update_descriptor_sets)
			s_real_update_descriptor_sets(device, write_count, writes, copy_count, copies);
	}

	// The writes `dwb` hands to the driver on Update (without a device: nothing is passed on).
	std::vector<ReceivedWrite> UpdateAndReceive(VKDescriptorWriteBuilder& dwb, VkDevice device, bool clear)
	{
		// The real function has to be fetched before the hook goes in. Fetched afterwards, the
		// pointer would name the receiver itself and forwarding would recurse without end.
		s_real_update_descriptor_sets = (device != VK_NULL_HANDLE) ? vkUpdateDescriptorSets : nullptr;
		// Drops what an earlier use recorded, so that the size check below counts this Update
		// alone.
		s_descriptor_updates.clear();
		{
			// The inner block limits the hook to this one Update, so later descriptor updates go
			// to the driver directly.
			VKTest::ScopedVulkanHook<PFN_vkUpdateDescriptorSets> hook(vkUpdateDescriptorSets, ReceiveUpdateDescriptorSets);
			dwb.Update(device, clear);
		}
		// All pending writes are expected in one driver call, not one call per write.
		EXPECT_EQ(s_descriptor_updates.size(), 1u);
		// EXPECT_EQ does not stop the function, so the case of no call at all must be handled here
		// before indexing. The result is a copy, which the clear of the next use leaves alone.
		return s_descriptor_updates.empty() ? std::vector<ReceivedWrite>() : s_descriptor_updates[0];
	}

	// The template type and the sType have to name the same structure, since the cast in
	// FindInChain is not checked by anything else.
	const VkPipelineRasterizationLineStateCreateInfoEXT* LineStateIn(const void* head, int* count)
	{
		return FindInChain<VkPipelineRasterizationLineStateCreateInfoEXT>(
			head, VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT, count);
	}

	// As FindInChain resets count first, one counter can serve this and LineStateIn in turn.
	const VkPipelineRasterizationProvokingVertexStateCreateInfoEXT* ProvokingVertexIn(const void* head, int* count)
	{
		return FindInChain<VkPipelineRasterizationProvokingVertexStateCreateInfoEXT>(
			head, VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT, count);
	}

	// Fixture that owns the Vulkan objects a test registers in its members. A failed ASSERT leaves
	// the test body early, and TearDown still destroys what was registered up to then. Objects
	// held only in a test's local variables are that test's own to destroy.
	class VKBuildersDeviceTest : public VKTestDevice
	{
	protected:
		void TearDown() override
		{
			// GoogleTest runs TearDown even when SetUp failed or skipped, so there may be no
			// device to call with.
			if (m_device != VK_NULL_HANDLE)
			{
				// Objects go before the ones they were made from: pipelines before layout and
				// render pass, the framebuffer before its render pass, the pipeline layout before
				// the set layouts. A null handle in a list does no harm, as Vulkan's destroy calls
				// ignore it.
				for (VkPipeline p : m_pipelines)
					vkDestroyPipeline(m_device, p, nullptr);
				for (VkShaderModule m : m_modules)
					vkDestroyShaderModule(m_device, m, nullptr);
				if (m_framebuffer)
					vkDestroyFramebuffer(m_device, m_framebuffer, nullptr);
				if (m_render_pass)
					vkDestroyRenderPass(m_device, m_render_pass, nullptr);
				if (m_pipeline_layout)
					vkDestroyPipelineLayout(m_device, m_pipeline_layout, nullptr);
				for (VkDescriptorSetLayout l : m_set_layouts)
					vkDestroyDescriptorSetLayout(m_device, l, nullptr);
				if (m_sampler)
					vkDestroySampler(m_device, m_sampler, nullptr);
			}
			// The base class comes last because the destroy calls above still need the device.
			VKTestDevice::TearDown();
		}

		// Takes the array by reference so that its length survives. As a plain pointer, sizeof
		// would give the size of the pointer and not of the shader.
		template <size_t N>
		VkShaderModule MakeModule(const uint32_t (&code)[N])
		{
			VkShaderModuleCreateInfo ci = {};
			ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
			// The size is in bytes, not words: the 44 words of COMPUTE_SPIRV give 176.
			ci.codeSize = sizeof(code);
			ci.pCode = code;
			VkShaderModule m = VK_NULL_HANDLE;
			EXPECT_EQ(vkCreateShaderModule(m_device, &ci, nullptr, &m), VK_SUCCESS);
			// Registered even if creation failed, in which case the handle is null. The
			// expectation above only records the failure, so the caller has to check HasFailure
			// before using the module.
			m_modules.push_back(m);
			return m;
		}

		// One RGBA8 colour attachment, one subpass.
		VkRenderPass MakeRenderPass()
		{
			VkAttachmentDescription att = {};
			att.format = VK_FORMAT_R8G8B8A8_UNORM;
			att.samples = VK_SAMPLE_COUNT_1_BIT;
			// Clearing on load fits the undefined initial layout below, which discards whatever
			// the image held.
			att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
			att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
			att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
			att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
			att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
			att.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
			// Index 0 refers to the single attachment above. The create info points at these
			// locals, so they all have to live until the create call.
			VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
			VkSubpassDescription sub = {};
			sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
			sub.colorAttachmentCount = 1;
			sub.pColorAttachments = &ref;
			VkRenderPassCreateInfo ci = {};
			ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
			ci.attachmentCount = 1;
			ci.pAttachments = &att;
			ci.subpassCount = 1;
			ci.pSubpasses = &sub;
			// Written straight into the member so that TearDown finds it. The member holds one
			// render pass, so call this once per test: a second call would overwrite the first
			// handle.
			EXPECT_EQ(vkCreateRenderPass(m_device, &ci, nullptr, &m_render_pass), VK_SUCCESS);
			return m_render_pass;
		}

		// Handles are added by the tests after a successful Create, and TearDown empties the
		// device of them.
		std::vector<VkPipeline> m_pipelines;
		std::vector<VkShaderModule> m_modules;
		std::vector<VkDescriptorSetLayout> m_set_layouts;
		VkPipelineLayout m_pipeline_layout = VK_NULL_HANDLE;
		VkRenderPass m_render_pass = VK_NULL_HANDLE;
		// A test that destroys the framebuffer itself has to set this back to null, or TearDown
		// would destroy it a second time.
		VkFramebuffer m_framebuffer = VK_NULL_HANDLE;
		VkSampler m_sampler = VK_NULL_HANDLE;
	};
} // namespace

// The loop body runs twice on one builder. Round 0 checks what the constructor left, then sets
// every kind of state and clears it. Round 1 repeats the same checks on what Clear left.
TEST(VKBuildersTest, GraphicsDefaultsAfterConstructionAndClear)
{
	VKGraphicsPipelineBuilder gpb;
	for (int round = 0; round < 2; round++)
	{
		// Labels failures with the round: 0 points at the constructor, 1 at Clear.
		SCOPED_TRACE(round);
		const VkGraphicsPipelineCreateInfo& ci = gpb.GetCreateInfo();
		EXPECT_EQ(ci.sType, VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
		EXPECT_EQ(ci.stageCount, 0u);
		EXPECT_EQ(ci.pTessellationState, nullptr);
		EXPECT_EQ(ci.pDynamicState, nullptr);
		EXPECT_EQ(ci.layout, VK_NULL_HANDLE);
		EXPECT_EQ(ci.renderPass, VK_NULL_HANDLE);
		EXPECT_EQ(ci.subpass, 0u);
		EXPECT_EQ(ci.basePipelineHandle, VK_NULL_HANDLE);

		// ASSERT and not EXPECT before each dereference, so that a missing record ends the test
		// instead of crashing the whole run.
		ASSERT_NE(ci.pVertexInputState, nullptr);
		EXPECT_EQ(ci.pVertexInputState->vertexBindingDescriptionCount, 0u);
		EXPECT_EQ(ci.pVertexInputState->vertexAttributeDescriptionCount, 0u);

		ASSERT_NE(ci.pInputAssemblyState, nullptr);
		EXPECT_EQ(ci.pInputAssemblyState->topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
		EXPECT_EQ(ci.pInputAssemblyState->primitiveRestartEnable, VK_FALSE);

		ASSERT_NE(ci.pRasterizationState, nullptr);
		const VkPipelineRasterizationStateCreateInfo& rs = *ci.pRasterizationState;
		// In round 1 this shows that Clear unlinks the line rasterization and provoking vertex
		// records chained in round 0.
		EXPECT_EQ(rs.pNext, nullptr);
		EXPECT_EQ(rs.polygonMode, VK_POLYGON_MODE_FILL);
		EXPECT_EQ(rs.cullMode, VK_CULL_MODE_NONE);
		EXPECT_EQ(rs.frontFace, VK_FRONT_FACE_CLOCKWISE);
		EXPECT_EQ(rs.depthClampEnable, VK_FALSE);
		EXPECT_EQ(rs.depthBiasEnable, VK_FALSE);
		EXPECT_EQ(rs.lineWidth, 1.0f);

		ASSERT_NE(ci.pDepthStencilState, nullptr);
		const VkPipelineDepthStencilStateCreateInfo& ds = *ci.pDepthStencilState;
		EXPECT_EQ(ds.depthTestEnable, VK_FALSE);
		EXPECT_EQ(ds.depthWriteEnable, VK_FALSE);
		EXPECT_EQ(ds.depthCompareOp, VK_COMPARE_OP_ALWAYS);
		EXPECT_EQ(ds.depthBoundsTestEnable, VK_FALSE);
		EXPECT_EQ(ds.stencilTestEnable, VK_FALSE);
		const VkStencilOpState zero = {};
		// The structure is seven 4-byte fields without padding, so comparing bytes is the same as
		// comparing fields. In round 1 it also catches leftovers such as the compare mask of 0xFF
		// set below.
		EXPECT_EQ(std::memcmp(&ds.front, &zero, sizeof(zero)), 0);
		EXPECT_EQ(std::memcmp(&ds.back, &zero, sizeof(zero)), 0);

		ASSERT_NE(ci.pColorBlendState, nullptr);
		const VkPipelineColorBlendStateCreateInfo& bs = *ci.pColorBlendState;
		EXPECT_EQ(bs.flags, 0u);
		EXPECT_EQ(bs.logicOpEnable, VK_FALSE);
		// Round 0 raises the count to two by setting attachment 1, so in round 1 this shows it
		// falling back to one.
		ASSERT_EQ(bs.attachmentCount, 1u);
		const VkPipelineColorBlendAttachmentState& a0 = bs.pAttachments[0];
		EXPECT_EQ(a0.blendEnable, VK_FALSE);
		EXPECT_EQ(a0.srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
		EXPECT_EQ(a0.dstColorBlendFactor, VK_BLEND_FACTOR_ZERO);
		EXPECT_EQ(a0.colorBlendOp, VK_BLEND_OP_ADD);
		EXPECT_EQ(a0.srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
		EXPECT_EQ(a0.dstAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
		EXPECT_EQ(a0.alphaBlendOp, VK_BLEND_OP_ADD);
		EXPECT_EQ(a0.colorWriteMask, COLOR_WRITE_RGBA);
		for (float c : bs.blendConstants)
			EXPECT_EQ(c, 0.0f);

		ASSERT_NE(ci.pViewportState, nullptr);
		ASSERT_EQ(ci.pViewportState->viewportCount, 1u);
		// The static viewport needs a width above zero to be valid. BuildsRealObjects relies on
		// this when it creates a pipeline from the defaults without dynamic viewport state.
		const VkViewport& vp = ci.pViewportState->pViewports[0];
		EXPECT_EQ(vp.x, 0.0f);
		EXPECT_EQ(vp.y, 0.0f);
		EXPECT_EQ(vp.width, 1.0f);
		EXPECT_EQ(vp.height, 1.0f);
		EXPECT_EQ(vp.minDepth, 0.0f);
		EXPECT_EQ(vp.maxDepth, 1.0f);
		ASSERT_EQ(ci.pViewportState->scissorCount, 1u);
		EXPECT_EQ(ci.pViewportState->pScissors[0].extent.width, 1u);
		EXPECT_EQ(ci.pViewportState->pScissors[0].extent.height, 1u);

		ASSERT_NE(ci.pMultisampleState, nullptr);
		EXPECT_EQ(ci.pMultisampleState->rasterizationSamples, VK_SAMPLE_COUNT_1_BIT);
		EXPECT_EQ(ci.pMultisampleState->sampleShadingEnable, VK_FALSE);
		EXPECT_EQ(ci.pMultisampleState->alphaToCoverageEnable, VK_FALSE);

		// Fill everything, then Clear must bring back the same defaults.
		gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, reinterpret_cast<VkShaderModule>(uintptr_t{1}), "main");
		gpb.AddVertexBuffer(0, 16);
		gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, 0);
		gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, true);
		gpb.SetRasterizationState(VK_POLYGON_MODE_LINE, VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE);
		gpb.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
		gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
		gpb.SetDepthState(true, true, VK_COMPARE_OP_GREATER);
		// Fields other than zero, so that stencil state which survives Clear fails the byte
		// comparison in the next round.
		VkStencilOpState so = {};
		so.passOp = VK_STENCIL_OP_REPLACE;
		so.compareMask = 0xFF;
		gpb.SetStencilState(true, so, so);
		gpb.SetBlendAttachment(1, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
			VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
		gpb.AddBlendFlags(1);
		gpb.SetDynamicViewportAndScissorState();
		gpb.SetPipelineLayout(reinterpret_cast<VkPipelineLayout>(uintptr_t{2}));
		// Subpass 1 differs from the default of 0, so the subpass check can notice if Clear leaves
		// it.
		gpb.SetRenderPass(reinterpret_cast<VkRenderPass>(uintptr_t{3}), 1);
		gpb.Clear();
	}
}

// One builder is carried through all the steps, so later checks build on earlier state. Moving or
// removing a step can change what the following ones see.
TEST(VKBuildersTest, GraphicsBuilderOperationsFillTheRecords)
{
	VKGraphicsPipelineBuilder gpb;
	// This reference is kept for the whole test: the setters change the builder's records in place
	// and the changes show through it.
	const VkGraphicsPipelineCreateInfo& ci = gpb.GetCreateInfo();
	// Distinct values, so that a module landing in the wrong slot is noticed.
	const auto m1 = reinterpret_cast<VkShaderModule>(uintptr_t{1});
	const auto m2 = reinterpret_cast<VkShaderModule>(uintptr_t{2});
	const auto m3 = reinterpret_cast<VkShaderModule>(uintptr_t{3});

	// A stage added twice is replaced, keeping its slot.
	gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, m1, "vs_a");
	gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, m2, "ps");
	gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, m3, "vs_b");
	// Three calls but two stages: vertex takes slot 0, fragment slot 1, and the second vertex call
	// overwrites slot 0 with m3 and its new entry name. Appending would give three stages, two of
	// them vertex.
	ASSERT_EQ(ci.stageCount, 2u);
	EXPECT_EQ(ci.pStages[0].stage, VK_SHADER_STAGE_VERTEX_BIT);
	EXPECT_EQ(ci.pStages[0].module, m3);
	EXPECT_STREQ(ci.pStages[0].pName, "vs_b");
	EXPECT_EQ(ci.pStages[1].module, m2);

	// Blend attachment 1 on a fresh builder: two attachments, the first still the default.
	gpb.SetBlendAttachment(1, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
		VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_SUBTRACT, VK_COLOR_COMPONENT_R_BIT);
	// Setting index 1 raises the count from the default one to two, so attachment 0 becomes part
	// of the pipeline without having been set and must hold usable defaults.
	ASSERT_EQ(ci.pColorBlendState->attachmentCount, 2u);
	EXPECT_EQ(ci.pColorBlendState->pAttachments[0].blendEnable, VK_FALSE);
	EXPECT_EQ(ci.pColorBlendState->pAttachments[0].colorWriteMask, COLOR_WRITE_RGBA);
	EXPECT_EQ(ci.pColorBlendState->pAttachments[1].blendEnable, VK_TRUE);
	EXPECT_EQ(ci.pColorBlendState->pAttachments[1].alphaBlendOp, VK_BLEND_OP_SUBTRACT);
	EXPECT_EQ(ci.pColorBlendState->pAttachments[1].colorWriteMask, VK_COLOR_COMPONENT_R_BIT);
	// Setting attachment 0 does not shrink the count.
	gpb.SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
		VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
	EXPECT_EQ(ci.pColorBlendState->attachmentCount, 2u);
	gpb.SetColorWriteMask(0, VK_COLOR_COMPONENT_A_BIT);
	EXPECT_EQ(ci.pColorBlendState->pAttachments[0].colorWriteMask, VK_COLOR_COMPONENT_A_BIT);
	gpb.AddBlendFlags(1);
	gpb.AddBlendFlags(2);
	// Flags accumulate: 1 and then 2 reads as 3, where replacing them would leave 2.
	EXPECT_EQ(ci.pColorBlendState->flags, 3u);
	gpb.ClearBlendAttachments();
	// Goes down to none, unlike the builder's default of one attachment. SetNoBlendingState below
	// brings that one back.
	EXPECT_EQ(ci.pColorBlendState->attachmentCount, 0u);
	gpb.SetNoBlendingState();
	ASSERT_EQ(ci.pColorBlendState->attachmentCount, 1u);
	EXPECT_EQ(ci.pColorBlendState->pAttachments[0].colorWriteMask, COLOR_WRITE_RGBA);
	// Reads past the attachment count on purpose. The slot still exists in the builder, and its
	// earlier red-only mask must be gone, so that raising the count again does not bring back old
	// state.
	EXPECT_EQ(ci.pColorBlendState->pAttachments[1].colorWriteMask, 0u);

	// Line rasterization and provoking vertex are chained once each, however often they are set.
	gpb.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT);
	gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT);
	// The second pair of calls has to change the values in the records already linked. Linking a
	// record again could tie the chain into a loop, which FindInChain would never leave.
	gpb.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
	gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
	int count = 0;
	const VkPipelineRasterizationLineStateCreateInfoEXT* line = LineStateIn(ci.pRasterizationState, &count);
	ASSERT_NE(line, nullptr);
	// The pointer found above would look right with a duplicate too, so the count is what shows
	// that the record is linked once.
	EXPECT_EQ(count, 1);
	const VkPipelineRasterizationProvokingVertexStateCreateInfoEXT* provoking =
		ProvokingVertexIn(ci.pRasterizationState, &count);
	ASSERT_NE(provoking, nullptr);
	EXPECT_EQ(count, 1);
	EXPECT_EQ(line->lineRasterizationMode, VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
	EXPECT_EQ(line->stippledLineEnable, VK_FALSE);
	EXPECT_EQ(provoking->provokingVertexMode, VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);

	// Dynamic state is linked by its first entry.
	EXPECT_EQ(ci.pDynamicState, nullptr);
	gpb.SetDynamicViewportAndScissorState();
	gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
	ASSERT_NE(ci.pDynamicState, nullptr);
	// Two entries from the viewport and scissor call plus the line width, in the order they were
	// added.
	ASSERT_EQ(ci.pDynamicState->dynamicStateCount, 3u);
	EXPECT_EQ(ci.pDynamicState->pDynamicStates[0], VK_DYNAMIC_STATE_VIEWPORT);
	EXPECT_EQ(ci.pDynamicState->pDynamicStates[1], VK_DYNAMIC_STATE_SCISSOR);
	EXPECT_EQ(ci.pDynamicState->pDynamicStates[2], VK_DYNAMIC_STATE_LINE_WIDTH);

	// Vertex input appends in order.
	gpb.AddVertexBuffer(0, 20);
	gpb.AddVertexBuffer(1, 8, VK_VERTEX_INPUT_RATE_INSTANCE);
	gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, 0);
	// The 4-byte colour at offset 16 ends exactly at the 20-byte stride of binding 0.
	gpb.AddVertexAttribute(1, 0, VK_FORMAT_R8G8B8A8_UNORM, 16);
	ASSERT_EQ(ci.pVertexInputState->vertexBindingDescriptionCount, 2u);
	EXPECT_EQ(ci.pVertexInputState->pVertexBindingDescriptions[1].stride, 8u);
	EXPECT_EQ(ci.pVertexInputState->pVertexBindingDescriptions[1].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
	ASSERT_EQ(ci.pVertexInputState->vertexAttributeDescriptionCount, 2u);
	EXPECT_EQ(ci.pVertexInputState->pVertexAttributeDescriptions[1].offset, 16u);
	EXPECT_EQ(ci.pVertexInputState->pVertexAttributeDescriptions[1].format, VK_FORMAT_R8G8B8A8_UNORM);

	// Depth and stencil.
	VkStencilOpState so = {};
	so.failOp = VK_STENCIL_OP_KEEP;
	so.passOp = VK_STENCIL_OP_REPLACE;
	so.compareOp = VK_COMPARE_OP_EQUAL;
	so.writeMask = 1;
	gpb.SetDepthState(true, false, VK_COMPARE_OP_GREATER_OR_EQUAL);
	// The same state goes to both faces. The checks read one field from the front and another from
	// the back, so each side is seen to be filled.
	gpb.SetStencilState(true, so, so);
	EXPECT_EQ(ci.pDepthStencilState->depthTestEnable, VK_TRUE);
	EXPECT_EQ(ci.pDepthStencilState->depthWriteEnable, VK_FALSE);
	EXPECT_EQ(ci.pDepthStencilState->depthCompareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
	EXPECT_EQ(ci.pDepthStencilState->front.passOp, VK_STENCIL_OP_REPLACE);
	EXPECT_EQ(ci.pDepthStencilState->back.writeMask, 1u);
	gpb.SetNoStencilState();
	EXPECT_EQ(ci.pDepthStencilState->stencilTestEnable, VK_FALSE);
	// Turning stencil off also zeroes the operations: the replace set above is back to 0, which is
	// keep.
	EXPECT_EQ(ci.pDepthStencilState->front.passOp, 0);
	gpb.SetNoDepthTestState();
	EXPECT_EQ(ci.pDepthStencilState->depthTestEnable, VK_FALSE);
	// Not only the enable is reset: the comparison returns from greater-or-equal to always.
	EXPECT_EQ(ci.pDepthStencilState->depthCompareOp, VK_COMPARE_OP_ALWAYS);

	gpb.SetRasterizationState(VK_POLYGON_MODE_LINE, VK_CULL_MODE_FRONT_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE);
	EXPECT_EQ(ci.pRasterizationState->cullMode, static_cast<VkCullModeFlags>(VK_CULL_MODE_FRONT_BIT));
	gpb.SetNoCullRasterizationState();
	// The call is named for culling but restores the polygon mode and the front face as well, both
	// changed just above.
	EXPECT_EQ(ci.pRasterizationState->polygonMode, VK_POLYGON_MODE_FILL);
	EXPECT_EQ(ci.pRasterizationState->cullMode, static_cast<VkCullModeFlags>(VK_CULL_MODE_NONE));
	EXPECT_EQ(ci.pRasterizationState->frontFace, VK_FRONT_FACE_CLOCKWISE);
}

namespace
{
	// Every record a pipeline description can reach: stages, vertex input, blending on two
	// attachments, dynamic state, and both extension records chained to the rasterization state.
	void FillEverything(VKGraphicsPipelineBuilder& gpb)
	{
		// The values set here are the ones ExpectEverything looks for, so change the two together.
		// The handles 7 to 10 all differ, so a mix-up between fields shows.
		gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, reinterpret_cast<VkShaderModule>(uintptr_t{7}), "vs");
		gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, reinterpret_cast<VkShaderModule>(uintptr_t{8}), "ps");
		gpb.AddVertexBuffer(0, 20);
		// Location 2 is stored at index 0, so a copy that confused the location with the index
		// would be noticed.
		gpb.AddVertexAttribute(2, 0, VK_FORMAT_R8G8B8A8_UNORM, 16);
		gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_LINE_LIST);
		gpb.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
		gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
		gpb.SetDepthState(true, true, VK_COMPARE_OP_LESS);
		// Only attachment 1 is set, which makes the count two. Its green-only mask tells it from
		// the default attachment 0.
		gpb.SetBlendAttachment(1, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
			VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_G_BIT);
		gpb.SetDynamicViewportAndScissorState();
		gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
		gpb.SetPipelineLayout(reinterpret_cast<VkPipelineLayout>(uintptr_t{9}));
		gpb.SetRenderPass(reinterpret_cast<VkRenderPass>(uintptr_t{10}), 0);
	}

	// Reads the description through its pointers, checking each lies inside `owner`.
	void ExpectEverything(const VKGraphicsPipelineBuilder& gpb)
	{
		// The object's own address range, from its start up to but not including start plus
		// sizeof. A member-by-member copy would keep pointers to the original and fall outside it.
		// The check also requires the records to be stored in the builder itself: arrays moved to
		// the heap would fail it.
		const uintptr_t begin = reinterpret_cast<uintptr_t>(&gpb);
		const auto inside = [begin](const void* p) {
			const uintptr_t a = reinterpret_cast<uintptr_t>(p);
			return a >= begin && a < begin + sizeof(VKGraphicsPipelineBuilder);
		};
		const VkGraphicsPipelineCreateInfo& ci = gpb.GetCreateInfo();
		// Covers the top-level records and the arrays they point to, since fixing only the outer
		// pointers would leave the inner ones on the original. The list dereferences the dynamic
		// state, so it needs a builder filled by FillEverything.
		for (const void* p : {static_cast<const void*>(ci.pStages), static_cast<const void*>(ci.pVertexInputState),
				 static_cast<const void*>(ci.pInputAssemblyState), static_cast<const void*>(ci.pViewportState),
				 static_cast<const void*>(ci.pRasterizationState), static_cast<const void*>(ci.pMultisampleState),
				 static_cast<const void*>(ci.pDepthStencilState), static_cast<const void*>(ci.pColorBlendState),
				 static_cast<const void*>(ci.pDynamicState), static_cast<const void*>(ci.pVertexInputState->pVertexBindingDescriptions),
				 static_cast<const void*>(ci.pVertexInputState->pVertexAttributeDescriptions),
				 static_cast<const void*>(ci.pColorBlendState->pAttachments), static_cast<const void*>(ci.pDynamicState->pDynamicStates),
				 static_cast<const void*>(ci.pViewportState->pViewports), static_cast<const void*>(ci.pViewportState->pScissors)})
			EXPECT_TRUE(inside(p)) << p;
		int count = 0;
		const VkPipelineRasterizationLineStateCreateInfoEXT* line = LineStateIn(ci.pRasterizationState, &count);
		// An ASSERT here returns from this helper only, and the calling test goes on. It also
		// requires the helper to return void.
		ASSERT_NE(line, nullptr);
		EXPECT_TRUE(inside(line));
		const VkPipelineRasterizationProvokingVertexStateCreateInfoEXT* provoking =
			ProvokingVertexIn(ci.pRasterizationState, &count);
		ASSERT_NE(provoking, nullptr);
		EXPECT_TRUE(inside(provoking));
		// Walks every link, so that any other record in the chain is held to the same rule as the
		// two looked up above.
		for (const VkBaseInStructure* s = static_cast<const VkBaseInStructure*>(ci.pRasterizationState->pNext); s; s = s->pNext)
			EXPECT_TRUE(inside(s));

		ASSERT_EQ(ci.stageCount, 2u);
		EXPECT_EQ(ci.pStages[1].module, reinterpret_cast<VkShaderModule>(uintptr_t{8}));
		// Compared by content and left out of the address checks, because the name is a string
		// literal that lives outside the builder.
		EXPECT_STREQ(ci.pStages[1].pName, "ps");
		EXPECT_EQ(ci.pVertexInputState->pVertexBindingDescriptions[0].stride, 20u);
		EXPECT_EQ(ci.pVertexInputState->pVertexAttributeDescriptions[0].location, 2u);
		EXPECT_EQ(ci.pInputAssemblyState->topology, VK_PRIMITIVE_TOPOLOGY_LINE_LIST);
		EXPECT_EQ(line->lineRasterizationMode, VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
		EXPECT_EQ(provoking->provokingVertexMode, VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
		EXPECT_EQ(ci.pDepthStencilState->depthCompareOp, VK_COMPARE_OP_LESS);
		ASSERT_EQ(ci.pColorBlendState->attachmentCount, 2u);
		EXPECT_EQ(ci.pColorBlendState->pAttachments[1].colorWriteMask, VK_COLOR_COMPONENT_G_BIT);
		ASSERT_EQ(ci.pDynamicState->dynamicStateCount, 3u);
		EXPECT_EQ(ci.pDynamicState->pDynamicStates[2], VK_DYNAMIC_STATE_LINE_WIDTH);
		EXPECT_EQ(ci.pViewportState->viewportCount, 1u);
		EXPECT_EQ(ci.layout, reinterpret_cast<VkPipelineLayout>(uintptr_t{9}));
		EXPECT_EQ(ci.renderPass, reinterpret_cast<VkRenderPass>(uintptr_t{10}));
	}
} // namespace

// A copy, made or assigned, reads the same through records of its own: the original can change or go.
TEST(VKBuildersTest, CopyDescribesThePipelineThroughItsOwnRecords)
{
	// Held on the heap so that it can be destroyed before its copies are read.
	auto original = std::make_unique<VKGraphicsPipelineBuilder>();
	FillEverything(*original);

	const VKGraphicsPipelineBuilder copied(*original);
	VKGraphicsPipelineBuilder assigned;
	// The target starts with other contents, so assignment must replace and not merge. Merged, it
	// would have three stages instead of two, and four dynamic states instead of three.
	assigned.AddShaderStage(VK_SHADER_STAGE_COMPUTE_BIT, reinterpret_cast<VkShaderModule>(uintptr_t{1}));
	assigned.AddDynamicState(VK_DYNAMIC_STATE_DEPTH_BIAS);
	assigned = *original;

	// The original is emptied and changed before it is freed. A copy still sharing its records
	// would then show wrong values even if the freed memory happened to stay readable.
	original->Clear();
	original->SetNoBlendingState();
	original.reset();

	{
		SCOPED_TRACE("copied");
		ExpectEverything(copied);
	}
	{
		SCOPED_TRACE("assigned");
		ExpectEverything(assigned);
	}

	// A builder without the optional records copies without them.
	const VKGraphicsPipelineBuilder plain;
	// Null pointers have to stay null in the copy. Redirecting them unconditionally would link an
	// empty dynamic state or an extension record that was never asked for.
	const VKGraphicsPipelineBuilder plain_copy(plain);
	EXPECT_EQ(plain_copy.GetCreateInfo().pDynamicState, nullptr);
	EXPECT_EQ(plain_copy.GetCreateInfo().pRasterizationState->pNext, nullptr);
	EXPECT_EQ(plain_copy.GetCreateInfo().stageCount, 0u);
}

// Takes the remaining builders one after another without a device. The handles are made-up
// integers that are only stored and compared, and the descriptor writes go to the receiver, which
// passes nothing on.
TEST(VKBuildersTest, LayoutComputeWriteAndFramebufferRecords)
{
	VKDescriptorSetLayoutBuilder dslb;
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_VERTEX_BIT);
	dslb.AddBinding(3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, VK_SHADER_STAGE_FRAGMENT_BIT);
	dslb.SetPushDescriptor();
	{
		const VkDescriptorSetLayoutCreateInfo& ci = dslb.GetCreateInfo();
		EXPECT_EQ(ci.flags, static_cast<VkDescriptorSetLayoutCreateFlags>(VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR));
		ASSERT_EQ(ci.bindingCount, 2u);
		// Bindings are appended in call order, so binding number 3 sits at index 1.
		EXPECT_EQ(ci.pBindings[1].binding, 3u);
		EXPECT_EQ(ci.pBindings[1].descriptorType, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
		EXPECT_EQ(ci.pBindings[1].descriptorCount, 2u);
		EXPECT_EQ(ci.pBindings[1].stageFlags, static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_FRAGMENT_BIT));
		EXPECT_EQ(ci.pBindings[1].pImmutableSamplers, nullptr);
	}

	VKPipelineLayoutBuilder plb;
	const auto s0 = reinterpret_cast<VkDescriptorSetLayout>(uintptr_t{10});
	const auto s1 = reinterpret_cast<VkDescriptorSetLayout>(uintptr_t{11});
	plb.AddDescriptorSet(s0);
	plb.AddDescriptorSet(s1);
	plb.AddPushConstants(VK_SHADER_STAGE_COMPUTE_BIT, 0, 32);
	{
		const VkPipelineLayoutCreateInfo& ci = plb.GetCreateInfo();
		ASSERT_EQ(ci.setLayoutCount, 2u);
		EXPECT_EQ(ci.pSetLayouts[0], s0);
		EXPECT_EQ(ci.pSetLayouts[1], s1);
		ASSERT_EQ(ci.pushConstantRangeCount, 1u);
		EXPECT_EQ(ci.pPushConstantRanges[0].size, 32u);
		plb.Clear();
		// The reference was taken before Clear and still reads the new counts, so Clear resets the
		// record in place.
		EXPECT_EQ(ci.setLayoutCount, 0u);
		EXPECT_EQ(ci.pushConstantRangeCount, 0u);
	}

	// Specialisation: each constant has its own 4-byte word at id x 4; the info is linked once.
	VKComputePipelineBuilder cpb;
	// Null until the first constant is set, so a shader without constants gets no specialisation
	// info.
	EXPECT_EQ(cpb.GetCreateInfo().stage.pSpecializationInfo, nullptr);
	cpb.SetShader(reinterpret_cast<VkShaderModule>(uintptr_t{5}), "main");
	// Id 2 is set before id 0 to separate two orders: the map entries follow the calls, while the
	// data offsets follow the ids.
	cpb.SetSpecializationBool(2, true);
	cpb.SetSpecializationBool(0, false);
	{
		const VkComputePipelineCreateInfo& ci = cpb.GetCreateInfo();
		EXPECT_EQ(ci.stage.stage, VK_SHADER_STAGE_COMPUTE_BIT);
		// The builder's own info.
		ASSERT_NE(ci.stage.pSpecializationInfo, nullptr);
		const uintptr_t at = reinterpret_cast<uintptr_t>(ci.stage.pSpecializationInfo);
		// The pointer must lie wholly inside the builder, or the info could be gone by the time
		// the pipeline is created.
		EXPECT_GE(at, reinterpret_cast<uintptr_t>(&cpb));
		EXPECT_LE(at + sizeof(VkSpecializationInfo), reinterpret_cast<uintptr_t>(&cpb) + sizeof(cpb));
		const VkSpecializationInfo& si = *ci.stage.pSpecializationInfo;
		ASSERT_EQ(si.mapEntryCount, 2u);
		EXPECT_EQ(si.pMapEntries[0].constantID, 2u);
		// Id 2 times 4 bytes is offset 8. The entry is first in the list only because it was set
		// first.
		EXPECT_EQ(si.pMapEntries[0].offset, 8u);
		EXPECT_EQ(si.pMapEntries[0].size, 4u);
		EXPECT_EQ(si.pMapEntries[1].constantID, 0u);
		EXPECT_EQ(si.pMapEntries[1].offset, 0u);
		// Four words of data, although the highest id used would need only 12 bytes. Words without
		// a map entry are not given to the shader.
		ASSERT_EQ(si.dataSize, 16u);
		const uint32_t* words = static_cast<const uint32_t*>(si.pData);
		// Word 0 holds the false set for id 0 and word 2 the true set for id 2, stored as full
		// 32-bit values as Vulkan booleans are.
		EXPECT_EQ(words[0], 0u);
		EXPECT_EQ(words[2], 1u);
		cpb.Clear();
		EXPECT_EQ(ci.stage.pSpecializationInfo, nullptr);
		EXPECT_EQ(ci.stage.module, VK_NULL_HANDLE);
	}

	// Descriptor writes: one descriptor at element 0 each, info records in order.
	VKDescriptorWriteBuilder dwb;
	const auto set = reinterpret_cast<VkDescriptorSet>(uintptr_t{20});
	const auto view = reinterpret_cast<VkImageView>(uintptr_t{21});
	const auto sampler = reinterpret_cast<VkSampler>(uintptr_t{22});
	const auto buffer = reinterpret_cast<VkBuffer>(uintptr_t{23});
	// No layout is passed, so this also checks the default, which the table below expects to be
	// shader-read-only.
	dwb.AddCombinedImageSamplerWrite(set, 0, view, sampler);
	// The last argument picks the descriptor type: false gives a sampled image, true in the next
	// call a storage image.
	dwb.AddImageWrite(set, 1, view, VK_IMAGE_LAYOUT_GENERAL, false);
	dwb.AddImageWrite(set, 2, view, VK_IMAGE_LAYOUT_GENERAL, true);
	dwb.AddStorageImageWrite(set, 3, view);
	dwb.AddInputAttachmentWrite(set, 4, view);
	dwb.AddBufferWrite(set, 5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, buffer, 64, 128);
	// Covers the five image writes, in the order they were added. The buffer write is the sixth
	// and is checked separately, as it fills the other kind of info record.
	const struct
	{
		uint32_t binding;
		VkDescriptorType type;
		bool has_sampler;
		VkImageLayout layout;
	} expected[] = {
		{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, true, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
		{1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, false, VK_IMAGE_LAYOUT_GENERAL},
		{2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, false, VK_IMAGE_LAYOUT_GENERAL},
		{3, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, false, VK_IMAGE_LAYOUT_GENERAL},
		{4, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, false, VK_IMAGE_LAYOUT_GENERAL},
	};
	ASSERT_EQ(dwb.GetWriteCount(), 6u);
	// Each write reaches the driver with an info record of its own.
	const std::vector<ReceivedWrite> received = UpdateAndReceive(dwb, VK_NULL_HANDLE, false);
	// Guards the indexing below, since UpdateAndReceive returns an empty list when the driver was
	// never called.
	ASSERT_EQ(received.size(), 6u);
	for (uint32_t i = 0; i < 5; i++)
	{
		SCOPED_TRACE(i);
		const VkWriteDescriptorSet& w = received[i].write;
		EXPECT_EQ(w.sType, VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
		EXPECT_EQ(w.dstSet, set);
		EXPECT_EQ(w.dstBinding, expected[i].binding);
		EXPECT_EQ(w.descriptorType, expected[i].type);
		EXPECT_EQ(w.descriptorCount, 1u);
		EXPECT_EQ(w.dstArrayElement, 0u);
		// A write carries one kind of info, and the pointer for the other kind has to stay null.
		EXPECT_EQ(w.pBufferInfo, nullptr);
		ASSERT_EQ(received[i].images.size(), 1u);
		EXPECT_EQ(received[i].images[0].imageView, view);
		// Only the combined write has a sampler. In the others the field must be null and not left
		// over from the record before.
		EXPECT_EQ(received[i].images[0].sampler, expected[i].has_sampler ? sampler : VK_NULL_HANDLE);
		EXPECT_EQ(received[i].images[0].imageLayout, expected[i].layout);
	}
	const VkWriteDescriptorSet& bw = received[5].write;
	EXPECT_EQ(bw.descriptorType, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
	EXPECT_EQ(bw.pImageInfo, nullptr);
	ASSERT_EQ(received[5].buffers.size(), 1u);
	EXPECT_EQ(received[5].buffers[0].buffer, buffer);
	EXPECT_EQ(received[5].buffers[0].offset, 64u);
	EXPECT_EQ(received[5].buffers[0].range, 128u);
	dwb.Clear();
	EXPECT_EQ(dwb.GetWriteCount(), 0u);
	// A cleared builder starts its info records over.
	dwb.AddImageWrite(set, 7, view);
	dwb.AddBufferWrite(set, 8, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, buffer, 0, 16);
	const std::vector<ReceivedWrite> after_clear = UpdateAndReceive(dwb, VK_NULL_HANDLE, true);
	ASSERT_EQ(after_clear.size(), 2u);
	// Compares addresses and not contents: after Clear the first image write takes the same record
	// as the first one before it, and the buffer write likewise. BuildsRealObjects shows the
	// contrast, where clearing through Update does not give the records back.
	EXPECT_EQ(after_clear[0].write.pImageInfo, received[0].write.pImageInfo);
	EXPECT_EQ(after_clear[1].write.pBufferInfo, received[5].write.pBufferInfo);
	EXPECT_EQ(after_clear[0].write.dstBinding, 7u);
	EXPECT_EQ(after_clear[1].buffers[0].range, 16u);

	VKFramebufferBuilder fbb;
	fbb.AddAttachment(view);
	fbb.AddAttachment(reinterpret_cast<VkImageView>(uintptr_t{30}));
	fbb.SetSize(640, 480, 1);
	fbb.SetRenderPass(reinterpret_cast<VkRenderPass>(uintptr_t{31}));
	{
		const VkFramebufferCreateInfo& ci = fbb.GetCreateInfo();
		ASSERT_EQ(ci.attachmentCount, 2u);
		EXPECT_EQ(ci.pAttachments[0], view);
		EXPECT_EQ(ci.width, 640u);
		EXPECT_EQ(ci.height, 480u);
		EXPECT_EQ(ci.layers, 1u);
		// Clear acts on the record behind ci, so the checks below see the count and render pass
		// reset without asking for the record again.
		fbb.Clear();
		EXPECT_EQ(ci.attachmentCount, 0u);
		EXPECT_EQ(ci.renderPass, VK_NULL_HANDLE);
	}
}

// Runs the builders against a real device, each object being made from the ones before it. Besides
// a valid handle, it checks that a successful Create empties the builder by default, so that it
// can be used again at once.
TEST_F(VKBuildersDeviceTest, BuildsRealObjects)
{
	// Descriptor set layouts: one plain, one push-descriptor (the device requires push descriptors).
	VKDescriptorSetLayoutBuilder dslb;
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
	dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	const VkDescriptorSetLayout plain = dslb.Create(m_device);
	ASSERT_NE(plain, VK_NULL_HANDLE);
	m_set_layouts.push_back(plain);
	EXPECT_EQ(dslb.GetCreateInfo().bindingCount, 0u); // emptied for reuse
	// Binding 0 was also used in the first layout. Had Create not emptied the builder, the second
	// layout would contain that binding twice.
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	dslb.SetPushDescriptor();
	const VkDescriptorSetLayout push = dslb.Create(m_device);
	ASSERT_NE(push, VK_NULL_HANDLE);
	m_set_layouts.push_back(push);

	VKPipelineLayoutBuilder plb;
	plb.AddDescriptorSet(plain);
	plb.AddDescriptorSet(push);
	plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16);
	m_pipeline_layout = plb.Create(m_device);
	ASSERT_NE(m_pipeline_layout, VK_NULL_HANDLE);
	EXPECT_EQ(plb.GetCreateInfo().setLayoutCount, 0u);

	VkSamplerCreateInfo sci = {};
	sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
	sci.magFilter = VK_FILTER_LINEAR;
	sci.minFilter = VK_FILTER_LINEAR;
	sci.maxLod = VK_LOD_CLAMP_NONE;
	ASSERT_EQ(vkCreateSampler(m_device, &sci, nullptr, &m_sampler), VK_SUCCESS);

	ASSERT_NE(MakeRenderPass(), VK_NULL_HANDLE);
	const VkShaderModule vs = MakeModule(VERTEX_SPIRV);
	const VkShaderModule fs = MakeModule(FRAGMENT_SPIRV);
	const VkShaderModule cs = MakeModule(COMPUTE_SPIRV);
	// MakeModule only records a failure and goes on, so this is the point where a missing module
	// stops the test, before a pipeline is built from it.
	ASSERT_FALSE(HasFailure());

	// The defaults alone, with stages, layout and render pass, make a valid pipeline.
	VKGraphicsPipelineBuilder gpb;
	gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs, "main");
	gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main");
	gpb.SetPipelineLayout(m_pipeline_layout);
	gpb.SetRenderPass(m_render_pass, 0);
	const VkPipeline p1 = gpb.Create(m_device, VK_NULL_HANDLE, false);
	ASSERT_NE(p1, VK_NULL_HANDLE);
	m_pipelines.push_back(p1);
	EXPECT_EQ(gpb.GetCreateInfo().stageCount, 2u); // kept without clear

	// Changed and created again, this time cleared afterwards.
	gpb.SetDynamicViewportAndScissorState();
	gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
		VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
	gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
	// Stages, layout and render pass are still those of the first pipeline, because that Create
	// was told not to clear. Only the changed state had to be set again. This call leaves the
	// clear argument out, and the checks below show that clearing is the default.
	const VkPipeline p2 = gpb.Create(m_device);
	ASSERT_NE(p2, VK_NULL_HANDLE);
	m_pipelines.push_back(p2);
	EXPECT_EQ(gpb.GetCreateInfo().stageCount, 0u);
	EXPECT_EQ(gpb.GetCreateInfo().pDynamicState, nullptr);

	VKComputePipelineBuilder cpb;
	cpb.SetShader(cs, "main");
	cpb.SetPipelineLayout(m_pipeline_layout);
	// Id 0 is the one constant the compute shader declares.
	cpb.SetSpecializationBool(0, true);
	const VkPipeline p3 = cpb.Create(m_device);
	ASSERT_NE(p3, VK_NULL_HANDLE);
	m_pipelines.push_back(p3);

	// A framebuffer over a real image view.
	VkImageCreateInfo ici = {};
	ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
	ici.imageType = VK_IMAGE_TYPE_2D;
	// Has to be the format of the render pass attachment, or the framebuffer would not be
	// compatible with it.
	ici.format = VK_FORMAT_R8G8B8A8_UNORM;
	ici.extent = {8, 8, 1};
	ici.mipLevels = 1;
	ici.arrayLayers = 1;
	ici.samples = VK_SAMPLE_COUNT_1_BIT;
	ici.tiling = VK_IMAGE_TILING_OPTIMAL;
	ici.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
	VkImage image = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateImage(m_device, &ici, nullptr, &image), VK_SUCCESS);
	VkMemoryRequirements req;
	vkGetImageMemoryRequirements(m_device, image, &req);
	VkPhysicalDeviceMemoryProperties mp;
	vkGetPhysicalDeviceMemoryProperties(m_context->GetPhysicalDevice(), &mp);
	// Takes the lowest memory type the image allows: each set bit of the mask permits one type, so
	// a mask of binary 1100 gives type 2. Any permitted type will do because the memory is never
	// mapped, and the loop ends because Vulkan sets at least one bit.
	uint32_t type = 0;
	while (!(req.memoryTypeBits & (1u << type)))
		type++;
	VkMemoryAllocateInfo mai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, type};
	VkDeviceMemory memory = VK_NULL_HANDLE;
	ASSERT_EQ(vkAllocateMemory(m_device, &mai, nullptr, &memory), VK_SUCCESS);
	// The image needs its memory before a view can be made of it.
	ASSERT_EQ(vkBindImageMemory(m_device, image, memory, 0), VK_SUCCESS);
	VkImageViewCreateInfo vci = {};
	vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
	vci.image = image;
	vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
	vci.format = ici.format;
	vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	VkImageView view = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateImageView(m_device, &vci, nullptr, &view), VK_SUCCESS);

	VKFramebufferBuilder fbb;
	fbb.AddAttachment(view);
	fbb.SetSize(8, 8, 1);
	fbb.SetRenderPass(m_render_pass);
	// Kept in the member so that TearDown destroys it if a later ASSERT ends the test early. Its 8
	// by 8 size may not exceed that of the image.
	m_framebuffer = fbb.Create(m_device);
	EXPECT_NE(m_framebuffer, VK_NULL_HANDLE);
	EXPECT_EQ(fbb.GetCreateInfo().attachmentCount, 0u);

	// Descriptor writes into a real set.
	VkDescriptorPoolSize ps[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
	// Room for one set with one descriptor of each type, exactly what the plain layout asks for.
	VkDescriptorPoolCreateInfo dpci = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 2, ps};
	VkDescriptorPool pool = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateDescriptorPool(m_device, &dpci, nullptr, &pool), VK_SUCCESS);
	// The set is made from the plain layout, since Vulkan does not allow allocating sets from a
	// push-descriptor layout.
	VkDescriptorSetAllocateInfo dsai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1, &plain};
	VkDescriptorSet set = VK_NULL_HANDLE;
	ASSERT_EQ(vkAllocateDescriptorSets(m_device, &dsai, &set), VK_SUCCESS);
	VkBufferCreateInfo bci = {};
	bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
	bci.size = 256;
	bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
	VkBuffer buffer = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateBuffer(m_device, &bci, nullptr, &buffer), VK_SUCCESS);
	VkMemoryRequirements breq;
	vkGetBufferMemoryRequirements(m_device, buffer, &breq);
	// The variable still holds the image's memory type, so the search has to start again from 0
	// for the buffer.
	type = 0;
	while (!(breq.memoryTypeBits & (1u << type)))
		type++;
	VkMemoryAllocateInfo bmai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, breq.size, type};
	VkDeviceMemory bmemory = VK_NULL_HANDLE;
	ASSERT_EQ(vkAllocateMemory(m_device, &bmai, nullptr, &bmemory), VK_SUCCESS);
	// The buffer must have memory bound before a descriptor that refers to it is written.
	ASSERT_EQ(vkBindBufferMemory(m_device, buffer, bmemory, 0), VK_SUCCESS);

	VKDescriptorWriteBuilder dwb;
	dwb.AddBufferWrite(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, buffer, 0, 256);
	dwb.AddCombinedImageSamplerWrite(set, 1, view, m_sampler, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
	// With a real device the receiver records the writes and also passes them on, so the driver
	// sees them too. Types and bindings have to agree with the plain layout the set was made from.
	const std::vector<ReceivedWrite> received = UpdateAndReceive(dwb, m_device, true);
	ASSERT_EQ(received.size(), 2u);
	ASSERT_EQ(received[0].buffers.size(), 1u);
	EXPECT_EQ(received[0].buffers[0].buffer, buffer);
	ASSERT_EQ(received[1].images.size(), 1u);
	EXPECT_EQ(received[1].images[0].sampler, m_sampler);
	// Clearing after Update empties the writes only; the info records stay taken until Clear, so
	// that a write added next gets a record of its own.
	EXPECT_EQ(dwb.GetWriteCount(), 0u);
	dwb.AddBufferWrite(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, buffer, 0, 128);
	const std::vector<ReceivedWrite> next = UpdateAndReceive(dwb, m_device, true);
	ASSERT_EQ(next.size(), 1u);
	// Compares addresses again: the new write must not share the record of the one sent before it.
	// This is the opposite of the result after a full Clear, where the first record is used again.
	EXPECT_NE(next[0].write.pBufferInfo, received[0].write.pBufferInfo);
	EXPECT_EQ(next[0].buffers[0].range, 128u);

	// Destroying the pool frees the set allocated from it. After that each user goes before what
	// it uses: buffer before its memory, then framebuffer, view, image and the image's memory.
	vkDestroyDescriptorPool(m_device, pool, nullptr);
	vkDestroyBuffer(m_device, buffer, nullptr);
	vkFreeMemory(m_device, bmemory, nullptr);
	vkDestroyFramebuffer(m_device, m_framebuffer, nullptr);
	// Set to null so that TearDown does not destroy the framebuffer again.
	m_framebuffer = VK_NULL_HANDLE;
	vkDestroyImageView(m_device, view, nullptr);
	vkDestroyImage(m_device, image, nullptr);
	vkFreeMemory(m_device, memory, nullptr);
}

namespace
{
	// Stand-ins for the driver's create calls that always fail with out-of-memory.
	VKAPI_ATTR VkResult VKAPI_CALL FailDescriptorSetLayout(VkDevice, const VkDescriptorSetLayoutCreateInfo*,
		const VkAllocationCallbacks*, VkDescriptorSetLayout*)
	{
		// Leaves the output handle untouched, as the other failing functions do, so the null
		// handle the test expects has to come from the builder.
		return VK_ERROR_OUT_OF_HOST_MEMORY;
	}
	VKAPI_ATTR VkResult VKAPI_CALL FailPipelineLayout(
		VkDevice, const VkPipelineLayoutCreateInfo*, const VkAllocationCallbacks*, VkPipelineLayout*)
	{
		return VK_ERROR_OUT_OF_HOST_MEMORY;
	}
	VKAPI_ATTR VkResult VKAPI_CALL FailGraphicsPipelines(VkDevice, VkPipelineCache, uint32_t,
		const VkGraphicsPipelineCreateInfo*, const VkAllocationCallbacks*, VkPipeline*)
	{
		// The pipeline functions fail with a different code from the others, -2 instead of -1, so
		// the log check shows that the actual result is reported.
		return VK_ERROR_OUT_OF_DEVICE_MEMORY;
	}
	VKAPI_ATTR VkResult VKAPI_CALL FailComputePipelines(VkDevice, VkPipelineCache, uint32_t,
		const VkComputePipelineCreateInfo*, const VkAllocationCallbacks*, VkPipeline*)
	{
		return VK_ERROR_OUT_OF_DEVICE_MEMORY;
	}
	VKAPI_ATTR VkResult VKAPI_CALL FailFramebuffer(
		VkDevice, const VkFramebufferCreateInfo*, const VkAllocationCallbacks*, VkFramebuffer*)
	{
		return VK_ERROR_OUT_OF_HOST_MEMORY;
	}
} // namespace

// A failed Create must return null, log the function and error code, and leave the builder filled
// even when asked to clear. Between replacing the global functions and restoring them only EXPECT
// is used: an ASSERT would return early and leave the failing functions in place for later tests.
TEST(VKBuildersTest, FailedCreateReportsReturnsNullAndKeepsTheBuilderFilled)
{
	// Each function pointer replaced below is saved here and restored further down. A new one
	// needs a line in all three places.
	const auto saved_dsl = vkCreateDescriptorSetLayout;
	const auto saved_pl = vkCreatePipelineLayout;
	const auto saved_gp = vkCreateGraphicsPipelines;
	const auto saved_cp = vkCreateComputePipelines;
	const auto saved_fb = vkCreateFramebuffer;
	vkCreateDescriptorSetLayout = &FailDescriptorSetLayout;
	vkCreatePipelineLayout = &FailPipelineLayout;
	vkCreateGraphicsPipelines = &FailGraphicsPipelines;
	vkCreateComputePipelines = &FailComputePipelines;
	vkCreateFramebuffer = &FailFramebuffer;
	// Made-up handles suffice, because the failing functions never look at their arguments.
	const auto device = reinterpret_cast<VkDevice>(uintptr_t{0x40});
	const auto module = reinterpret_cast<VkShaderModule>(uintptr_t{0x41});

	// Capturing has to begin before the first Create, as the messages are looked up only after the
	// last one.
	TestLogCapture log;

	VKDescriptorSetLayoutBuilder dslb;
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	EXPECT_EQ(dslb.Create(device), VK_NULL_HANDLE);
	// Create was called without a clear argument, which empties the builder on success. After a
	// failure the binding is still there.
	EXPECT_EQ(dslb.GetCreateInfo().bindingCount, 1u);

	VKPipelineLayoutBuilder plb;
	plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT, 0, 4);
	EXPECT_EQ(plb.Create(device), VK_NULL_HANDLE);
	EXPECT_EQ(plb.GetCreateInfo().pushConstantRangeCount, 1u);

	VKGraphicsPipelineBuilder gpb;
	gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, module, "main");
	gpb.SetDynamicViewportAndScissorState();
	// Clearing is asked for explicitly here, and the stage and dynamic state must survive all the
	// same.
	EXPECT_EQ(gpb.Create(device, VK_NULL_HANDLE, true), VK_NULL_HANDLE);
	EXPECT_EQ(gpb.GetCreateInfo().stageCount, 1u);
	EXPECT_NE(gpb.GetCreateInfo().pDynamicState, nullptr);

	VKComputePipelineBuilder cpb;
	cpb.SetShader(module, "main");
	cpb.SetSpecializationBool(1, true);
	EXPECT_EQ(cpb.Create(device, VK_NULL_HANDLE, true), VK_NULL_HANDLE);
	EXPECT_EQ(cpb.GetCreateInfo().stage.module, module);
	// The specialisation info must still be linked as well, so the pipeline description stays
	// complete for another attempt.
	EXPECT_NE(cpb.GetCreateInfo().stage.pSpecializationInfo, nullptr);

	VKFramebufferBuilder fbb;
	fbb.AddAttachment(reinterpret_cast<VkImageView>(uintptr_t{0x42}));
	EXPECT_EQ(fbb.Create(device, true), VK_NULL_HANDLE);
	EXPECT_EQ(fbb.GetCreateInfo().attachmentCount, 1u);

	// Restored before the log is checked, so that the outcome of those checks cannot affect later
	// tests.
	vkCreateDescriptorSetLayout = saved_dsl;
	vkCreatePipelineLayout = saved_pl;
	vkCreateGraphicsPipelines = saved_gp;
	vkCreateComputePipelines = saved_cp;
	vkCreateFramebuffer = saved_fb;

	// The text is matched exactly, including the two spaces after the colon, so a change to the
	// wording of the log message has to be repeated in all five lines.
	EXPECT_TRUE(log.Contains("(Create) vkCreateDescriptorSetLayout() failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)"));
	EXPECT_TRUE(log.Contains("(Create) vkCreatePipelineLayout() failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)"));
	EXPECT_TRUE(log.Contains("(Create) vkCreateGraphicsPipelines() failed:  (-2: VK_ERROR_OUT_OF_DEVICE_MEMORY)"));
	EXPECT_TRUE(log.Contains("(Create) vkCreateComputePipelines() failed:  (-2: VK_ERROR_OUT_OF_DEVICE_MEMORY)"));
	EXPECT_TRUE(log.Contains("(Create) vkCreateFramebuffer() failed:  (-1: VK_ERROR_OUT_OF_HOST_MEMORY)"));
}

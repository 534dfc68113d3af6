// VKBuilders: small stack builders that fill a Vulkan create-info record in place, keep the arrays it
// points to inside themselves and create the object. They never allocate; the fixed capacities
// below are the callers' limits and are not checked. The records point into the builder itself, so
// a builder must not be copied or moved while filled.
#pragma once

#include "core/GS/Renderers/Vulkan/VKLoader.h"

#include <array>
#include <cstdint>

// Declaring the copy operations, even as deleted, also keeps the compiler from generating move
// operations, so this builder can be neither copied nor moved. Pass it by reference.
class VKDescriptorSetLayoutBuilder
{
public:
	static constexpr uint32_t MAX_BINDINGS = 16;

	VKDescriptorSetLayoutBuilder();
	VKDescriptorSetLayoutBuilder(const VKDescriptorSetLayoutBuilder&) = delete;
	VKDescriptorSetLayoutBuilder& operator=(const VKDescriptorSetLayoutBuilder&) = delete;

	void Clear();
	void AddBinding(uint32_t binding, VkDescriptorType dtype, uint32_t dcount, VkShaderStageFlags stages);
	// A push descriptor layout has no sets allocated from a pool. Its descriptors are recorded
	// straight into a command buffer, which is what VKDescriptorWriteBuilder::PushUpdate is for.
	// Vulkan allows one such set layout in a pipeline layout.
	void SetPushDescriptor();
	VkDescriptorSetLayout Create(VkDevice device);

	// The reference is to the builder's own record, so it shows later changes and dies with the
	// builder. The same holds for the other builders' GetCreateInfo().
	const VkDescriptorSetLayoutCreateInfo& GetCreateInfo() const { return m_ci; }

private:
	VkDescriptorSetLayoutCreateInfo m_ci{};
	std::array<VkDescriptorSetLayoutBinding, MAX_BINDINGS> m_bindings{};
};

class VKPipelineLayoutBuilder
{
public:
	static constexpr uint32_t MAX_SETS = 8;
	// With room for a single range, stages that share push constants have to be named together in
	// one stage mask rather than added one by one.
	static constexpr uint32_t MAX_PUSH_CONSTANTS = 1;

	VKPipelineLayoutBuilder();
	VKPipelineLayoutBuilder(const VKPipelineLayoutBuilder&) = delete;
	VKPipelineLayoutBuilder& operator=(const VKPipelineLayoutBuilder&) = delete;

	void Clear();
	// Vulkan numbers descriptor sets by their place in the layout array, so the order of these
	// calls matters to the shaders: the first layout is set 0, the second set 1.
	void AddDescriptorSet(VkDescriptorSetLayout layout);
	// Vulkan wants both offset and size in multiples of four bytes, for example offset 0 and size
	// 16 for one vec4.
	void AddPushConstants(VkShaderStageFlags stages, uint32_t offset, uint32_t size);
	VkPipelineLayout Create(VkDevice device);

	const VkPipelineLayoutCreateInfo& GetCreateInfo() const { return m_ci; }

private:
	VkPipelineLayoutCreateInfo m_ci{};
	std::array<VkDescriptorSetLayout, MAX_SETS> m_sets{};
	std::array<VkPushConstantRange, MAX_PUSH_CONSTANTS> m_push_constants{};
};

class VKGraphicsPipelineBuilder
{
public:
	// Three stages cover vertex, geometry and fragment, but a tessellating pipeline with vertex,
	// control, evaluation and fragment would need four.
	static constexpr uint32_t MAX_SHADER_STAGES = 3;
	static constexpr uint32_t MAX_VERTEX_BUFFERS = 8;
	static constexpr uint32_t MAX_VERTEX_ATTRIBUTES = 16;
	static constexpr uint32_t MAX_ATTACHMENTS = 2;
	static constexpr uint32_t MAX_DYNAMIC_STATE = 8;

	VKGraphicsPipelineBuilder();
	// A copy describes the same pipeline through its own records: the pointers between the records
	// (stages, states, attachments, extension chain) point into the copy.
	VKGraphicsPipelineBuilder(const VKGraphicsPipelineBuilder& other);
	// A memberwise assignment would leave this builder's m_ci pointing at the stage and state
	// records of `other`, and dangling once `other` is gone. A new record that is pointed to from
	// another one must be handled here and in the copy constructor.
	VKGraphicsPipelineBuilder& operator=(const VKGraphicsPipelineBuilder& other);

	void Clear();

	// The builder has no storage for the name, only the pointer in the stage record, so the string
	// must stay alive until Create(), as must the module. A string literal such as the default
	// meets this.
	void AddShaderStage(VkShaderStageFlagBits stage, VkShaderModule module, const char* entry_point = "main");

	void AddVertexBuffer(uint32_t binding, uint32_t stride, VkVertexInputRate input_rate = VK_VERTEX_INPUT_RATE_VERTEX);
	// The binding must be one described through AddVertexBuffer(). The offset counts bytes from
	// the start of a vertex in that buffer.
	void AddVertexAttribute(uint32_t location, uint32_t binding, VkFormat format, uint32_t offset);

	void SetPrimitiveTopology(VkPrimitiveTopology topology, bool enable_primitive_restart = false);

	void SetRasterizationState(VkPolygonMode polygon_mode, VkCullModeFlags cull_mode, VkFrontFace front_face);
	void SetNoCullRasterizationState();
	// The line and provoking vertex modes come from device extensions, so use them only on a
	// device created with the matching extension and feature.
	void SetLineRasterizationMode(VkLineRasterizationModeEXT mode);
	void SetProvokingVertex(VkProvokingVertexModeEXT mode);

	void SetDepthState(bool depth_test, bool depth_write, VkCompareOp compare_op);
	void SetNoDepthTestState();
	void SetStencilState(bool stencil_test, const VkStencilOpState& front, const VkStencilOpState& back);
	void SetNoStencilState();

	// Attachments are numbered from 0, so with MAX_ATTACHMENTS at 2 the valid indices are 0 and 1.
	void SetBlendAttachment(uint32_t attachment, bool blend_enable, VkBlendFactor src_factor, VkBlendFactor dst_factor,
		VkBlendOp op, VkBlendFactor alpha_src_factor, VkBlendFactor alpha_dst_factor, VkBlendOp alpha_op,
		VkColorComponentFlags write_mask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
										   VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT);
	void SetColorWriteMask(uint32_t attachment, VkColorComponentFlags write_mask);
	void AddBlendFlags(VkPipelineColorBlendStateCreateFlags flags);
	void ClearBlendAttachments();
	void SetNoBlendingState();

	// A state listed here is ignored in the pipeline and must be set by a command before drawing.
	void AddDynamicState(VkDynamicState state);
	void SetDynamicViewportAndScissorState();

	void SetPipelineLayout(VkPipelineLayout layout);
	void SetRenderPass(VkRenderPass render_pass, uint32_t subpass);

	// `result`, when given, receives what the driver returned.
	VkPipeline Create(VkDevice device, VkPipelineCache pipeline_cache = VK_NULL_HANDLE, bool clear = true,
		VkResult* result = nullptr);

	// The records as they stand, for inspection.
	const VkGraphicsPipelineCreateInfo& GetCreateInfo() const { return m_ci; }

private:
	// This is the root record. Vulkan reaches the stages and states below through its pointers, so
	// they must keep their addresses until the pipeline is created.
	VkGraphicsPipelineCreateInfo m_ci{};
	std::array<VkPipelineShaderStageCreateInfo, MAX_SHADER_STAGES> m_shader_stages{};

	VkPipelineVertexInputStateCreateInfo m_vertex_input_state{};
	std::array<VkVertexInputBindingDescription, MAX_VERTEX_BUFFERS> m_vertex_buffers{};
	std::array<VkVertexInputAttributeDescription, MAX_VERTEX_ATTRIBUTES> m_vertex_attributes{};

	VkPipelineInputAssemblyStateCreateInfo m_input_assembly{};

	VkPipelineRasterizationStateCreateInfo m_rasterization_state{};
	VkPipelineDepthStencilStateCreateInfo m_depth_state{};

	VkPipelineColorBlendStateCreateInfo m_blend_state{};
	std::array<VkPipelineColorBlendAttachmentState, MAX_ATTACHMENTS> m_blend_attachments{};

	// Vulkan still needs the viewport and scissor counts from this record when their values are
	// dynamic.
	VkPipelineViewportStateCreateInfo m_viewport_state{};
	VkViewport m_viewport{};
	VkRect2D m_scissor{};

	VkPipelineDynamicStateCreateInfo m_dynamic_state{};
	std::array<VkDynamicState, MAX_DYNAMIC_STATE> m_dynamic_state_values{};

	VkPipelineMultisampleStateCreateInfo m_multisample_state{};

	// Both extension records belong in the pNext chain of m_rasterization_state. Vulkan does not
	// accept them on the root record.
	VkPipelineRasterizationProvokingVertexStateCreateInfoEXT m_provoking_vertex{};
	VkPipelineRasterizationLineStateCreateInfoEXT m_line_rasterization_state{};
};

class VKComputePipelineBuilder
{
public:
	// Four bytes is the size of a VkBool32 and of one element of m_smap_constants, so the element
	// at index 2 starts at byte 8 and the full array takes 16 bytes.
	static constexpr uint32_t SPECIALIZATION_CONSTANT_SIZE = 4;
	static constexpr uint32_t MAX_SPECIALIZATION_CONSTANTS = 4;

	VKComputePipelineBuilder();
	// A copy describes the same pipeline with its own specialization data.
	VKComputePipelineBuilder(const VKComputePipelineBuilder& other);
	VKComputePipelineBuilder& operator=(const VKComputePipelineBuilder& other);

	void Clear();
	void SetShader(VkShaderModule module, const char* entry_point = "main");
	void SetPipelineLayout(VkPipelineLayout layout);
	void SetSpecializationBool(uint32_t index, bool value);
	// `result`, when given, receives what the driver returned.
	VkPipeline Create(VkDevice device, VkPipelineCache pipeline_cache = VK_NULL_HANDLE, bool clear = true,
		VkResult* result = nullptr);

	const VkComputePipelineCreateInfo& GetCreateInfo() const { return m_ci; }

private:
	VkComputePipelineCreateInfo m_ci{};
	// The shader stage inside m_ci refers to this record, which in turn refers to the two arrays
	// below. This chain is why copying needs code of its own.
	VkSpecializationInfo m_si{};
	std::array<VkSpecializationMapEntry, MAX_SPECIALIZATION_CONSTANTS> m_smap_entries{};
	std::array<uint32_t, MAX_SPECIALIZATION_CONSTANTS> m_smap_constants{};
};

// Each write record points to an image, buffer or view entry held in a separate array with its own
// limit. The limits add up, 8 + 4 + 4 = 16, so a batch of image writes is full after 8 even though
// MAX_WRITES is 16.
class VKDescriptorWriteBuilder
{
public:
	static constexpr uint32_t MAX_WRITES = 16;
	static constexpr uint32_t MAX_IMAGE_INFOS = 8;
	static constexpr uint32_t MAX_BUFFER_INFOS = 4;
	static constexpr uint32_t MAX_VIEWS = 4;

	VKDescriptorWriteBuilder();
	VKDescriptorWriteBuilder(const VKDescriptorWriteBuilder&) = delete;
	VKDescriptorWriteBuilder& operator=(const VKDescriptorWriteBuilder&) = delete;

	void Clear();

	void AddCombinedImageSamplerWrite(VkDescriptorSet set, uint32_t binding, VkImageView view, VkSampler sampler,
		VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
	void AddImageWrite(VkDescriptorSet set, uint32_t binding, VkImageView view,
		VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, bool storage = false);
	// Storage images are accessed in the general layout, hence a default that differs from the one
	// for sampled images.
	void AddStorageImageWrite(VkDescriptorSet set, uint32_t binding, VkImageView view,
		VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL);
	void AddInputAttachmentWrite(VkDescriptorSet set, uint32_t binding, VkImageView view,
		VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL);
	void AddBufferWrite(VkDescriptorSet set, uint32_t binding, VkDescriptorType dtype, VkBuffer buffer,
		VkDeviceSize offset, VkDeviceSize range);

	// A set updated this way must normally not be in use by a command buffer that is still pending
	// on the GPU.
	void Update(VkDevice device, bool clear = true);
	// The update is recorded in the command buffer and so takes effect in order with its draws or
	// dispatches. The layout's set `set` must have been built with the push descriptor flag.
	void PushUpdate(VkCommandBuffer cmdbuf, VkPipelineBindPoint bind_point, VkPipelineLayout layout, uint32_t set,
		bool clear = true);

	uint32_t GetWriteCount() const { return m_num_writes; }

private:
	void AddImageInfoWrite(VkDescriptorSet set, uint32_t binding, VkDescriptorType dtype, VkImageView view,
		VkSampler sampler, VkImageLayout layout);

	std::array<VkWriteDescriptorSet, MAX_WRITES> m_writes{};
	uint32_t m_num_writes = 0;

	std::array<VkDescriptorImageInfo, MAX_IMAGE_INFOS> m_image_infos{};
	uint32_t m_num_image_infos = 0;
	std::array<VkDescriptorBufferInfo, MAX_BUFFER_INFOS> m_buffer_infos{};
	uint32_t m_num_buffer_infos = 0;
	std::array<VkBufferView, MAX_VIEWS> m_views{};
	uint32_t m_num_views = 0;
};

class VKFramebufferBuilder
{
public:
	static constexpr uint32_t MAX_ATTACHMENTS = 2;

	VKFramebufferBuilder();
	VKFramebufferBuilder(const VKFramebufferBuilder&) = delete;
	VKFramebufferBuilder& operator=(const VKFramebufferBuilder&) = delete;

	void Clear();
	// Vulkan matches views to the render pass attachments by position, so add them in the render
	// pass's order.
	void AddAttachment(VkImageView image);
	void SetSize(uint32_t width, uint32_t height, uint32_t layers);
	void SetRenderPass(VkRenderPass render_pass);
	VkFramebuffer Create(VkDevice device, bool clear = true);

	const VkFramebufferCreateInfo& GetCreateInfo() const { return m_ci; }

private:
	VkFramebufferCreateInfo m_ci{};
	std::array<VkImageView, MAX_ATTACHMENTS> m_images{};
};

// VKBuilders: create-info builders for descriptor-set layouts, pipeline layouts, pipelines,
// descriptor writes and framebuffers.

#include "core/GS/Renderers/Vulkan/VKBuilders.h"

#include "common/Timer.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"

#include <type_traits>

namespace
{
	// The steps every pipeline shares: the driver's create call (`create`, named `call` in the
	// report) timed with the shader compiles, a failure reported and answered with null, the builder
	// cleared on success when asked.
	template <typename Builder, typename CreateCall>
	VkPipeline CreatePipelineWith(Builder& builder, bool clear, VkResult* result, const char* call, CreateCall create)
	{
		// The clock starts before the driver call and is read after both outcomes, so the time of
		// a failed create is recorded as well.
		Timer stopwatch;

		VkPipeline pipeline = VK_NULL_HANDLE;
		const VkResult res = create(&pipeline);
		// `result` is optional. It receives the raw code, so a caller can tell the reasons for a
		// null pipeline apart.
		if (result)
			*result = res;
		// Anything but VK_SUCCESS counts as failure, including Vulkan's positive status codes. In
		// that case the builder keeps its state even when `clear` is set, so the caller can change
		// it and try again.
		if (res != VK_SUCCESS)
		{
			Vulkan::ReportResult("Create", res, "%s failed: ", call);
			pipeline = VK_NULL_HANDLE;
		}
		else if (clear)
		{
			builder.Clear();
		}

		GSShaderCompileStats::RecordShaderCompileTime(stopwatch);
		return pipeline;
	}
} // namespace

VKDescriptorSetLayoutBuilder::VKDescriptorSetLayoutBuilder()
{
	Clear();
}

// Zeroing m_ci also resets the binding count and the flags, so a push-descriptor layout has to ask
// for its flag again after each Clear or successful Create.
void VKDescriptorSetLayoutBuilder::Clear()
{
	m_ci = {};
	m_ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
	m_bindings = {};
}

void VKDescriptorSetLayoutBuilder::AddBinding(
	uint32_t binding, VkDescriptorType dtype, uint32_t dcount, VkShaderStageFlags stages)
{
	// bindingCount doubles as the write position. The slot is independent of the `binding` number,
	// so numbers may have gaps: bindings 0 and 4 take slots 0 and 1. Between two Clears, no more
	// bindings may be added than m_bindings has room for.
	VkDescriptorSetLayoutBinding& b = m_bindings[m_ci.bindingCount];
	b.binding = binding;
	b.descriptorType = dtype;
	b.descriptorCount = dcount;
	b.stageFlags = stages;
	b.pImmutableSamplers = nullptr;

	// Set on each add because Clear leaves the pointer null. A layout without bindings is created
	// with a count of zero and a null pointer, which Vulkan accepts.
	m_ci.pBindings = m_bindings.data();
	m_ci.bindingCount++;
}

// Sets of such a layout are not allocated from a pool; their descriptors are recorded into the
// command buffer, as VKDescriptorWriteBuilder::PushUpdate does.
void VKDescriptorSetLayoutBuilder::SetPushDescriptor()
{
	m_ci.flags |= VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
}

// On success the builder is emptied and can describe the next layout. On failure the bindings stay
// in place, so a further AddBinding adds to them unless Clear is called first.
VkDescriptorSetLayout VKDescriptorSetLayoutBuilder::Create(VkDevice device)
{
	VkDescriptorSetLayout layout = VK_NULL_HANDLE;
	const VkResult res = vkCreateDescriptorSetLayout(device, &m_ci, nullptr, &layout);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("Create", res, "vkCreateDescriptorSetLayout() failed: ");
		return VK_NULL_HANDLE;
	}

	Clear();
	return layout;
}

VKPipelineLayoutBuilder::VKPipelineLayoutBuilder()
{
	Clear();
}

void VKPipelineLayoutBuilder::Clear()
{
	m_ci = {};
	m_ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
	m_sets = {};
	m_push_constants = {};
}

// The order of the calls gives the set numbers the shaders see: the first layout added is set 0,
// the second set 1.
void VKPipelineLayoutBuilder::AddDescriptorSet(VkDescriptorSetLayout layout)
{
	m_sets[m_ci.setLayoutCount] = layout;
	m_ci.setLayoutCount++;
	m_ci.pSetLayouts = m_sets.data();
}

// `offset` and `size` are in bytes and Vulkan wants both to be multiples of four. A shader stage
// may appear in just one range of a layout, so stages that share constants belong in one call with
// their flags combined.
void VKPipelineLayoutBuilder::AddPushConstants(VkShaderStageFlags stages, uint32_t offset, uint32_t size)
{
	VkPushConstantRange& r = m_push_constants[m_ci.pushConstantRangeCount];
	r.stageFlags = stages;
	r.offset = offset;
	r.size = size;
	m_ci.pushConstantRangeCount++;
	m_ci.pPushConstantRanges = m_push_constants.data();
}

// Follows the same rule as the descriptor-set layout: emptied after success, unchanged after
// failure. The set layouts are borrowed handles, which this builder does not destroy.
VkPipelineLayout VKPipelineLayoutBuilder::Create(VkDevice device)
{
	VkPipelineLayout layout = VK_NULL_HANDLE;
	const VkResult res = vkCreatePipelineLayout(device, &m_ci, nullptr, &layout);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("Create", res, "vkCreatePipelineLayout() failed: ");
		return VK_NULL_HANDLE;
	}

	Clear();
	return layout;
}

VKGraphicsPipelineBuilder::VKGraphicsPipelineBuilder()
{
	Clear();
}

VKGraphicsPipelineBuilder::VKGraphicsPipelineBuilder(const VKGraphicsPipelineBuilder& other)
{
	*this = other;
}

// The create info points at structures and arrays stored inside the builder itself, so a plain
// member copy would leave this builder reading the other one's state, or freed memory once that
// one is gone. Members are copied first, then each internal pointer is moved over. A new member
// that is pointed to from inside the builder needs its own rebase line here.
VKGraphicsPipelineBuilder& VKGraphicsPipelineBuilder::operator=(const VKGraphicsPipelineBuilder& other)
{
	if (this == &other)
		return *this;

	m_ci = other.m_ci;
	m_shader_stages = other.m_shader_stages;
	m_vertex_input_state = other.m_vertex_input_state;
	m_vertex_buffers = other.m_vertex_buffers;
	m_vertex_attributes = other.m_vertex_attributes;
	m_input_assembly = other.m_input_assembly;
	m_rasterization_state = other.m_rasterization_state;
	m_depth_state = other.m_depth_state;
	m_blend_state = other.m_blend_state;
	m_blend_attachments = other.m_blend_attachments;
	m_viewport_state = other.m_viewport_state;
	m_viewport = other.m_viewport;
	m_scissor = other.m_scissor;
	m_dynamic_state = other.m_dynamic_state;
	m_dynamic_state_values = other.m_dynamic_state_values;
	m_multisample_state = other.m_multisample_state;
	m_provoking_vertex = other.m_provoking_vertex;
	m_line_rasterization_state = other.m_line_rasterization_state;

	// A pointer into the other builder moves to the same place in this one; pointers elsewhere (entry
	// point names, specialisation data of the caller) stay as they are.
	const uintptr_t from = reinterpret_cast<uintptr_t>(&other);
	const uintptr_t to = reinterpret_cast<uintptr_t>(this);
	// Keeps a pointer's distance from the start of the object. With the other builder at 0x1000
	// and this one at 0x5000, a pointer to 0x1040 becomes 0x5040. Null lies outside the range and
	// stays null, so states that were not linked remain unlinked.
	auto rebase = [from, to](auto& ptr) {
		const uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
		if (p >= from && p < from + sizeof(VKGraphicsPipelineBuilder))
			ptr = reinterpret_cast<std::remove_reference_t<decltype(ptr)>>(p - from + to);
	};
	rebase(m_ci.pNext);
	rebase(m_ci.pStages);
	rebase(m_ci.pVertexInputState);
	rebase(m_ci.pInputAssemblyState);
	rebase(m_ci.pTessellationState);
	rebase(m_ci.pViewportState);
	rebase(m_ci.pRasterizationState);
	rebase(m_ci.pMultisampleState);
	rebase(m_ci.pDepthStencilState);
	rebase(m_ci.pColorBlendState);
	rebase(m_ci.pDynamicState);
	// Visits the unused slots too; their pNext is null after Clear and is left alone.
	for (VkPipelineShaderStageCreateInfo& stage : m_shader_stages)
		rebase(stage.pNext);
	rebase(m_vertex_input_state.pVertexBindingDescriptions);
	rebase(m_vertex_input_state.pVertexAttributeDescriptions);
	// The rasterization state heads a chain that can run through the provoking-vertex and line
	// structures, so their own pNext fields are moved below as well. Missing one link would lead
	// the chain back into the other builder.
	rebase(m_rasterization_state.pNext);
	rebase(m_blend_state.pAttachments);
	rebase(m_viewport_state.pViewports);
	rebase(m_viewport_state.pScissors);
	rebase(m_dynamic_state.pDynamicStates);
	rebase(m_multisample_state.pNext);
	rebase(m_multisample_state.pSampleMask);
	rebase(m_provoking_vertex.pNext);
	rebase(m_line_rasterization_state.pNext);
	return *this;
}

// Runs in two steps: each structure is zeroed, given its type and, where a pipeline needs it by
// default, linked to m_ci; then the setters fill in the defaults. The setters write into those
// structures, so they have to come second. Shader stages and the pipeline layout have no default
// and must be supplied before Create.
void VKGraphicsPipelineBuilder::Clear()
{
	m_ci = {};
	m_ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
	m_shader_stages = {};

	m_vertex_input_state = {};
	m_vertex_input_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
	m_ci.pVertexInputState = &m_vertex_input_state;
	m_vertex_buffers = {};
	m_vertex_attributes = {};

	m_input_assembly = {};
	m_input_assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
	m_ci.pInputAssemblyState = &m_input_assembly;

	m_rasterization_state = {};
	m_rasterization_state.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
	// Zeroing would leave a width of 0. Vulkan demands 1.0 unless the wide-lines feature is
	// enabled.
	m_rasterization_state.lineWidth = 1.0f;
	m_ci.pRasterizationState = &m_rasterization_state;

	m_depth_state = {};
	m_depth_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
	m_ci.pDepthStencilState = &m_depth_state;

	m_blend_state = {};
	m_blend_state.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
	m_blend_attachments = {};
	m_ci.pColorBlendState = &m_blend_state;

	m_viewport_state = {};
	m_viewport_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
	m_viewport = {};
	m_scissor = {};
	m_ci.pViewportState = &m_viewport_state;

	// Not linked to m_ci here: pDynamicState stays null, meaning a fully static pipeline, until
	// the first AddDynamicState.
	m_dynamic_state = {};
	m_dynamic_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
	m_dynamic_state_values = {};

	m_multisample_state = {};
	m_multisample_state.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
	m_ci.pMultisampleState = &m_multisample_state;

	// Prepared but left out of the chain, as is the line state below. SetProvokingVertex and
	// SetLineRasterizationMode put them in, so a pipeline that asks for neither does not mention
	// the extensions.
	m_provoking_vertex = {};
	m_provoking_vertex.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT;

	m_line_rasterization_state = {};
	m_line_rasterization_state.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT;

	// Defaults: triangle list, fill with no culling, no depth or stencil, one opaque RGBA attachment,
	// one sample, a static 1x1 viewport and scissor.
	SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
	SetNoCullRasterizationState();
	// Covers depth; stencil is already off because m_depth_state was zeroed above.
	SetNoDepthTestState();
	SetNoBlendingState();

	m_viewport = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
	// The counts matter even when viewport and scissor become dynamic: Vulkan then ignores the
	// static rectangles but still takes the number of them from here.
	m_viewport_state.viewportCount = 1;
	m_viewport_state.pViewports = &m_viewport;
	m_scissor = {{0, 0}, {1, 1}};
	m_viewport_state.scissorCount = 1;
	m_viewport_state.pScissors = &m_scissor;

	m_multisample_state.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
	m_multisample_state.sampleShadingEnable = VK_FALSE;
	m_multisample_state.alphaToCoverageEnable = VK_FALSE;
}

// A stage that is already present is replaced, not added twice, so a builder can be reused with
// another shader. After vertex and fragment, a second vertex call overwrites slot 0 and the count
// stays at 2. The entry point name is kept as a pointer and must stay valid until Create has run.
void VKGraphicsPipelineBuilder::AddShaderStage(VkShaderStageFlagBits stage, VkShaderModule module, const char* entry_point)
{
	uint32_t index = 0;
	// The search stops at stageCount, so slots beyond it are not compared.
	while (index < m_ci.stageCount && m_shader_stages[index].stage != stage)
		index++;
	if (index == m_ci.stageCount)
		m_ci.stageCount++;

	VkPipelineShaderStageCreateInfo& s = m_shader_stages[index];
	// Clearing the slot also drops the pNext chain and specialisation data of a stage being
	// replaced.
	s = {};
	s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
	s.stage = stage;
	s.module = module;
	s.pName = entry_point;
	m_ci.pStages = m_shader_stages.data();
}

// `binding` is the number that AddVertexAttribute and the vertex buffer bind calls refer to; it
// need not equal the slot used here. `stride` is the distance in bytes between consecutive
// elements.
void VKGraphicsPipelineBuilder::AddVertexBuffer(uint32_t binding, uint32_t stride, VkVertexInputRate input_rate)
{
	VkVertexInputBindingDescription& b = m_vertex_buffers[m_vertex_input_state.vertexBindingDescriptionCount];
	b.binding = binding;
	b.stride = stride;
	b.inputRate = input_rate;
	m_vertex_input_state.vertexBindingDescriptionCount++;
	m_vertex_input_state.pVertexBindingDescriptions = m_vertex_buffers.data();
}

// `offset` counts bytes from the start of an element in the buffer given by `binding`, which must
// also be described through AddVertexBuffer.
void VKGraphicsPipelineBuilder::AddVertexAttribute(uint32_t location, uint32_t binding, VkFormat format, uint32_t offset)
{
	VkVertexInputAttributeDescription& a = m_vertex_attributes[m_vertex_input_state.vertexAttributeDescriptionCount];
	a.location = location;
	a.binding = binding;
	a.format = format;
	a.offset = offset;
	m_vertex_input_state.vertexAttributeDescriptionCount++;
	m_vertex_input_state.pVertexAttributeDescriptions = m_vertex_attributes.data();
}

// Without the list-restart feature, Vulkan permits primitive restart for strip and fan topologies
// but not for lists.
void VKGraphicsPipelineBuilder::SetPrimitiveTopology(VkPrimitiveTopology topology, bool enable_primitive_restart)
{
	m_input_assembly.topology = topology;
	m_input_assembly.primitiveRestartEnable = enable_primitive_restart ? VK_TRUE : VK_FALSE;
}

// Changes these three fields alone; the line width and any chained extension structure are kept.
void VKGraphicsPipelineBuilder::SetRasterizationState(
	VkPolygonMode polygon_mode, VkCullModeFlags cull_mode, VkFrontFace front_face)
{
	m_rasterization_state.polygonMode = polygon_mode;
	m_rasterization_state.cullMode = cull_mode;
	m_rasterization_state.frontFace = front_face;
}

void VKGraphicsPipelineBuilder::SetNoCullRasterizationState()
{
	// With culling off, the winding given here discards nothing.
	SetRasterizationState(VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE);
}

void VKGraphicsPipelineBuilder::SetLineRasterizationMode(VkLineRasterizationModeEXT mode)
{
	// The chain stores the address of a member of this builder, which is why copying has to rebase
	// it. Clear drops the link by zeroing the rasterization state.
	Vulkan::AppendToChain(&m_rasterization_state, &m_line_rasterization_state);
	m_line_rasterization_state.lineRasterizationMode = mode;
}

void VKGraphicsPipelineBuilder::SetProvokingVertex(VkProvokingVertexModeEXT mode)
{
	Vulkan::AppendToChain(&m_rasterization_state, &m_provoking_vertex);
	m_provoking_vertex.provokingVertexMode = mode;
}

// Leaves the stencil fields alone, so depth and stencil can be set in either order. Vulkan also
// performs no depth writes while the depth test is off: to write depth unconditionally, enable the
// test with VK_COMPARE_OP_ALWAYS.
void VKGraphicsPipelineBuilder::SetDepthState(bool depth_test, bool depth_write, VkCompareOp compare_op)
{
	m_depth_state.depthTestEnable = depth_test ? VK_TRUE : VK_FALSE;
	m_depth_state.depthWriteEnable = depth_write ? VK_TRUE : VK_FALSE;
	m_depth_state.depthCompareOp = compare_op;
}

void VKGraphicsPipelineBuilder::SetNoDepthTestState()
{
	SetDepthState(false, false, VK_COMPARE_OP_ALWAYS);
}

void VKGraphicsPipelineBuilder::SetStencilState(bool stencil_test, const VkStencilOpState& front, const VkStencilOpState& back)
{
	m_depth_state.stencilTestEnable = stencil_test ? VK_TRUE : VK_FALSE;
	m_depth_state.front = front;
	m_depth_state.back = back;
}

void VKGraphicsPipelineBuilder::SetNoStencilState()
{
	m_depth_state.stencilTestEnable = VK_FALSE;
	m_depth_state.front = {};
	m_depth_state.back = {};
}

// Sets all fields of one attachment, write mask included, so a SetColorWriteMask for it has to
// come afterwards.
void VKGraphicsPipelineBuilder::SetBlendAttachment(uint32_t attachment, bool blend_enable, VkBlendFactor src_factor,
	VkBlendFactor dst_factor, VkBlendOp op, VkBlendFactor alpha_src_factor, VkBlendFactor alpha_dst_factor,
	VkBlendOp alpha_op, VkColorComponentFlags write_mask)
{
	VkPipelineColorBlendAttachmentState& bs = m_blend_attachments[attachment];
	bs.blendEnable = blend_enable ? VK_TRUE : VK_FALSE;
	bs.srcColorBlendFactor = src_factor;
	bs.dstColorBlendFactor = dst_factor;
	bs.colorBlendOp = op;
	bs.srcAlphaBlendFactor = alpha_src_factor;
	bs.dstAlphaBlendFactor = alpha_dst_factor;
	bs.alphaBlendOp = alpha_op;
	bs.colorWriteMask = write_mask;

	// The count grows to cover the highest index used and does not shrink. Setting attachment 2
	// when the count is 1 makes it 3; attachment 1 then keeps whatever its slot holds, which after
	// ClearBlendAttachments is a zero write mask, so nothing is written to it.
	if (attachment >= m_blend_state.attachmentCount)
	{
		m_blend_state.attachmentCount = attachment + 1;
		m_blend_state.pAttachments = m_blend_attachments.data();
	}
}

// Does not raise the attachment count: the mask takes effect once SetBlendAttachment has covered
// that index, and that call overwrites the mask if it comes later.
void VKGraphicsPipelineBuilder::SetColorWriteMask(uint32_t attachment, VkColorComponentFlags write_mask)
{
	m_blend_attachments[attachment].colorWriteMask = write_mask;
}

void VKGraphicsPipelineBuilder::AddBlendFlags(VkPipelineColorBlendStateCreateFlags flags)
{
	m_blend_state.flags |= flags;
}

// Afterwards the pipeline has no colour attachments, as a depth-only pass needs. Flags from
// AddBlendFlags survive this.
void VKGraphicsPipelineBuilder::ClearBlendAttachments()
{
	m_blend_attachments = {};
	m_blend_state.attachmentCount = 0;
}

// Ends with exactly one attachment, whatever was set before. For more render targets, call
// SetBlendAttachment for the others afterwards.
void VKGraphicsPipelineBuilder::SetNoBlendingState()
{
	ClearBlendAttachments();
	SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
		VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
		VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT);
}

// Each state may be listed once per pipeline under Vulkan's rules, and repeats are not filtered
// out here. A state listed here has to be set on the command buffer before drawing.
void VKGraphicsPipelineBuilder::AddDynamicState(VkDynamicState state)
{
	m_dynamic_state_values[m_dynamic_state.dynamicStateCount] = state;
	m_dynamic_state.dynamicStateCount++;
	m_dynamic_state.pDynamicStates = m_dynamic_state_values.data();
	m_ci.pDynamicState = &m_dynamic_state;
}

void VKGraphicsPipelineBuilder::SetDynamicViewportAndScissorState()
{
	AddDynamicState(VK_DYNAMIC_STATE_VIEWPORT);
	AddDynamicState(VK_DYNAMIC_STATE_SCISSOR);
}

void VKGraphicsPipelineBuilder::SetPipelineLayout(VkPipelineLayout layout)
{
	m_ci.layout = layout;
}

void VKGraphicsPipelineBuilder::SetRenderPass(VkRenderPass render_pass, uint32_t subpass)
{
	m_ci.renderPass = render_pass;
	m_ci.subpass = subpass;
}

// On failure returns null and leaves the builder as it was. With `clear` false, a successful
// create keeps the state too, which suits a series of pipelines that differ in a few settings.
VkPipeline VKGraphicsPipelineBuilder::Create(VkDevice device, VkPipelineCache pipeline_cache, bool clear, VkResult* result)
{
	return CreatePipelineWith(*this, clear, result, "vkCreateGraphicsPipelines()", [&](VkPipeline* pipeline) {
		return vkCreateGraphicsPipelines(device, pipeline_cache, 1, &m_ci, nullptr, pipeline);
	});
}

VKComputePipelineBuilder::VKComputePipelineBuilder()
{
	Clear();
}

VKComputePipelineBuilder::VKComputePipelineBuilder(const VKComputePipelineBuilder& other)
{
	*this = other;
}

// After the member copy m_si still points at the other builder's entries and constants, so both
// pointers and the link from the stage are set to this builder's own arrays. Without
// specialisation constants the link is null and stays so.
VKComputePipelineBuilder& VKComputePipelineBuilder::operator=(const VKComputePipelineBuilder& other)
{
	m_ci = other.m_ci;
	m_si = other.m_si;
	m_smap_entries = other.m_smap_entries;
	m_smap_constants = other.m_smap_constants;
	if (other.m_ci.stage.pSpecializationInfo)
	{
		m_si.pMapEntries = m_smap_entries.data();
		m_si.pData = m_smap_constants.data();
		m_ci.stage.pSpecializationInfo = &m_si;
	}
	return *this;
}

// Zeroing m_ci makes pSpecializationInfo null, the sign by which SetSpecializationBool knows that
// it has to link the arrays again.
void VKComputePipelineBuilder::Clear()
{
	m_ci = {};
	m_ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
	m_ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
	m_si = {};
	m_smap_entries = {};
	m_smap_constants = {};
}

void VKComputePipelineBuilder::SetShader(VkShaderModule module, const char* entry_point)
{
	m_ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
	m_ci.stage.module = module;
	m_ci.stage.pName = entry_point;
}

void VKComputePipelineBuilder::SetPipelineLayout(VkPipelineLayout layout)
{
	m_ci.layout = layout;
}

// `index` is both the constant ID in the shader and the slot of its value, while map entries are
// packed in call order. Setting constants 5 and then 2 fills entries 0 and 1, with values in slots
// 5 and 2. Constants left unset have no entry and keep the shader's default. Vulkan wants each ID
// mapped once, so set each constant once between two Clears.
void VKComputePipelineBuilder::SetSpecializationBool(uint32_t index, bool value)
{
	// Vulkan reads a boolean constant as a 32-bit VkBool32, hence the widening.
	const uint32_t u32_value = value ? 1 : 0;
	VkSpecializationMapEntry& entry = m_smap_entries[m_si.mapEntryCount];
	entry.constantID = index;
	entry.offset = index * SPECIALIZATION_CONSTANT_SIZE;
	entry.size = SPECIALIZATION_CONSTANT_SIZE;
	m_smap_constants[index] = u32_value;
	m_si.mapEntryCount++;

	if (!m_ci.stage.pSpecializationInfo)
	{
		m_si.pMapEntries = m_smap_entries.data();
		m_si.pData = m_smap_constants.data();
		// The size spans the whole array, not just the slots in use, so later calls need not
		// update it.
		m_si.dataSize = sizeof(m_smap_constants);
		m_ci.stage.pSpecializationInfo = &m_si;
	}
}

VkPipeline VKComputePipelineBuilder::Create(VkDevice device, VkPipelineCache pipeline_cache, bool clear, VkResult* result)
{
	return CreatePipelineWith(*this, clear, result, "vkCreateComputePipelines()", [&](VkPipeline* pipeline) {
		return vkCreateComputePipelines(device, pipeline_cache, 1, &m_ci, nullptr, pipeline);
	});
}

VKDescriptorWriteBuilder::VKDescriptorWriteBuilder()
{
	Clear();
}

void VKDescriptorWriteBuilder::Clear()
{
	m_writes = {};
	m_num_writes = 0;
	m_image_infos = {};
	m_num_image_infos = 0;
	m_buffer_infos = {};
	m_num_buffer_infos = 0;
	m_views = {};
	m_num_views = 0;
}

// Shared by all the image writes. The descriptor write holds the address of its image info inside
// this builder, so the builder has to stay in place, with its infos unchanged, until Update or
// PushUpdate has handed the writes to Vulkan.
void VKDescriptorWriteBuilder::AddImageInfoWrite(VkDescriptorSet set, uint32_t binding, VkDescriptorType dtype,
	VkImageView view, VkSampler sampler, VkImageLayout layout)
{
	VkDescriptorImageInfo& ii = m_image_infos[m_num_image_infos++];
	ii.imageView = view;
	// This must be the layout the image is in when the shader accesses it; nothing here records a
	// transition.
	ii.imageLayout = layout;
	ii.sampler = sampler;

	VkWriteDescriptorSet& dw = m_writes[m_num_writes++];
	dw = {};
	dw.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
	dw.dstSet = set;
	dw.dstBinding = binding;
	dw.dstArrayElement = 0;
	dw.descriptorCount = 1;
	dw.descriptorType = dtype;
	dw.pImageInfo = &ii;
}

void VKDescriptorWriteBuilder::AddCombinedImageSamplerWrite(
	VkDescriptorSet set, uint32_t binding, VkImageView view, VkSampler sampler, VkImageLayout layout)
{
	AddImageInfoWrite(set, binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, view, sampler, layout);
}

void VKDescriptorWriteBuilder::AddImageWrite(
	VkDescriptorSet set, uint32_t binding, VkImageView view, VkImageLayout layout, bool storage)
{
	// Neither descriptor type carries a sampler, so that handle is null. A shader that samples the
	// image needs a separate sampler descriptor.
	AddImageInfoWrite(set, binding, storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
		view, VK_NULL_HANDLE, layout);
}

void VKDescriptorWriteBuilder::AddStorageImageWrite(
	VkDescriptorSet set, uint32_t binding, VkImageView view, VkImageLayout layout)
{
	AddImageInfoWrite(set, binding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, view, VK_NULL_HANDLE, layout);
}

// For shaders that read an attachment of the render pass they are drawing in, at the current
// pixel.
void VKDescriptorWriteBuilder::AddInputAttachmentWrite(
	VkDescriptorSet set, uint32_t binding, VkImageView view, VkImageLayout layout)
{
	AddImageInfoWrite(set, binding, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, view, VK_NULL_HANDLE, layout);
}

// Suits uniform and storage buffers, including their dynamic variants. Texel buffers are described
// by a buffer view, which this write leaves null. `offset` has to respect the device's alignment
// for the descriptor type.
void VKDescriptorWriteBuilder::AddBufferWrite(VkDescriptorSet set, uint32_t binding, VkDescriptorType dtype,
	VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range)
{
	VkDescriptorBufferInfo& bi = m_buffer_infos[m_num_buffer_infos++];
	bi.buffer = buffer;
	bi.offset = offset;
	bi.range = range;

	VkWriteDescriptorSet& dw = m_writes[m_num_writes++];
	dw = {};
	dw.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
	dw.dstSet = set;
	dw.dstBinding = binding;
	dw.dstArrayElement = 0;
	dw.descriptorCount = 1;
	dw.descriptorType = dtype;
	dw.pBufferInfo = &bi;
}

void VKDescriptorWriteBuilder::Update(VkDevice device, bool clear)
{
	vkUpdateDescriptorSets(device, m_num_writes, m_writes.data(), 0, nullptr);
	if (clear)
		m_num_writes = 0;
}

// Records the descriptors into `cmdbuf` for set number `set` of `layout`, whose set layout must
// have been built with SetPushDescriptor. Vulkan ignores the destination set of each write here,
// so the writes may be added with a null set.
void VKDescriptorWriteBuilder::PushUpdate(
	VkCommandBuffer cmdbuf, VkPipelineBindPoint bind_point, VkPipelineLayout layout, uint32_t set, bool clear)
{
	vkCmdPushDescriptorSetKHR(cmdbuf, bind_point, layout, set, m_num_writes, m_writes.data());
	if (clear)
		m_num_writes = 0;
}

VKFramebufferBuilder::VKFramebufferBuilder()
{
	Clear();
}

void VKFramebufferBuilder::Clear()
{
	m_ci = {};
	m_ci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
	m_images = {};
}

// The order of the calls must match the attachment order of the render pass: the first view added
// is attachment 0.
void VKFramebufferBuilder::AddAttachment(VkImageView image)
{
	m_images[m_ci.attachmentCount] = image;
	m_ci.attachmentCount++;
	m_ci.pAttachments = m_images.data();
}

// Clear leaves all three at zero, which Vulkan does not accept, so this has to be called before
// each Create that follows a Clear. No attachment may be smaller than this size.
void VKFramebufferBuilder::SetSize(uint32_t width, uint32_t height, uint32_t layers)
{
	m_ci.width = width;
	m_ci.height = height;
	m_ci.layers = layers;
}

void VKFramebufferBuilder::SetRenderPass(VkRenderPass render_pass)
{
	m_ci.renderPass = render_pass;
}

// The framebuffer can be used with any render pass compatible with the one set here. After a
// failure the attachments remain in the builder even when `clear` is set.
VkFramebuffer VKFramebufferBuilder::Create(VkDevice device, bool clear)
{
	VkFramebuffer fb = VK_NULL_HANDLE;
	const VkResult res = vkCreateFramebuffer(device, &m_ci, nullptr, &fb);
	if (res != VK_SUCCESS)
	{
		Vulkan::ReportResult("Create", res, "vkCreateFramebuffer() failed: ");
		return VK_NULL_HANDLE;
	}

	if (clear)
		Clear();
	return fb;
}

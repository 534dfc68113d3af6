// The pipelines of GSDeviceVK that are not hardware draws: conversions (with the colour-clip and
// primitive-ID pipelines), present, interlace, merge, FXAA, shade boost, CAS and the UI layer. They
// are all built once during Create and destroyed with the device.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKPipelineBatch.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"
#include "core/GS/Renderers/Vulkan/VKSwapChain.h"

#include "common/Console.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

namespace
{
	// Owns a shader module of the shader cache until the pipelines built from it exist.
	class ScopedShaderModule
	{
	public:
		// Takes over the module, which may be null after a failed compile; callers test the object
		// before using Get().
		explicit ScopedShaderModule(VkShaderModule module)
			: m_module(module)
		{
		}
		~ScopedShaderModule() { g_vulkan_shader_cache->DestroyShaderModule(m_module); }
		// Two copies would destroy the same module twice.
		ScopedShaderModule(const ScopedShaderModule&) = delete;
		ScopedShaderModule& operator=(const ScopedShaderModule&) = delete;

		VkShaderModule Get() const { return m_module; }
		explicit operator bool() const { return m_module != VK_NULL_HANDLE; }

	private:
		VkShaderModule m_module;
	};

	constexpr VkColorComponentFlags ALL_CHANNELS =
		VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

	// The batch a step queues its pipelines into: the device's, while Create gathers the steps'
	// pipelines, or else one of the step's own, run when the step finishes.
	class StepBatch
	{
	public:
		// The choice between the shared and the own batch is made once, here, so Get() and
		// Finish() agree for the whole step.
		explicit StepBatch(const GSDeviceVK* dev)
			: m_shared(dev->GetPipelineBatch())
		{
			if (!m_shared)
				m_own.emplace(dev->GetDevice(), g_vulkan_shader_cache->GetPipelineCache(true), dev->GetHost().GetPipelineThreadLimit());
		}

		// Exactly one of the two batches exists, so the dereference is valid. A reference to the
		// own batch must not outlive this object.
		VKPipelineBatch& Get() { return m_shared ? *m_shared : *m_own; }

		// Creates the step's own pipelines; queued ones are the gathering caller's to create.
		bool Finish() { return m_shared || m_own->Run(); }

	private:
		// Borrowed from the device and not run here; null means that the step runs alone.
		VKPipelineBatch* m_shared;
		std::optional<VKPipelineBatch> m_own;
	};

} // namespace

// --- Conversion table -------------------------------------------------------------------------------

namespace
{
	constexpr uint32_t NUM_CONVERT_WORDS = GSDeviceVK::NUM_CONVERT_PIPELINES;
	// COPY and RTA_CORRECTION with each colour mask come last in the list.
	constexpr uint32_t COPY_BASE = 40;
	// The 16 masks of COPY fill 40 to 55, so RTA_CORRECTION starts at 56 and ends at 71.
	constexpr uint32_t RTA_CORRECTION_BASE = 56;
	// [4 x shader + (depth-destination bit | filtered bit << 1)]
	constexpr uint32_t LOOKUP_SIZE = 4 * static_cast<uint32_t>(ShaderConvert::Count);

	// In the packed word, GetConvertPipelineIndex finds the shader in the low eight bits, the
	// channel mask from bit 8, the depth flag at bit 16 and the filter flag at bit 17.
	constexpr uint32_t W(ShaderConvert shader, uint32_t mask = 0xF, bool depth = false, bool filtered = false)
	{
		return GSConvert::Make(shader, mask, depth, filtered);
	}

	// The position of a word here is its pipeline's index in m_convert. Since this runs at compile
	// time, a list too long for the array stops the build.
	constexpr std::array<uint32_t, NUM_CONVERT_WORDS> MakeConvertWords()
	{
		std::array<uint32_t, NUM_CONVERT_WORDS> words{};
		size_t i = 0;
		words[i++] = W(ShaderConvert::DEPTH_COPY);
		words[i++] = W(ShaderConvert::DEPTH_COPY, 0xF, true);
		for (ShaderConvert s : {ShaderConvert::RGB5A1_TO_16_BITS, ShaderConvert::DATM_1, ShaderConvert::DATM_0,
				 ShaderConvert::DATM_1_RTA_CORRECTION, ShaderConvert::DATM_0_RTA_CORRECTION, ShaderConvert::COLCLIP_INIT,
				 ShaderConvert::COLCLIP_RESOLVE, ShaderConvert::RTA_DECORRECTION, ShaderConvert::TRANSPARENCY_FILTER,
				 ShaderConvert::DEPTH32_TO_16_BITS, ShaderConvert::DEPTH32_TO_32_BITS, ShaderConvert::DEPTH32_TO_RGBA8})
			words[i++] = W(s);
		// Mask 0x7 leaves out alpha, so the target keeps the alpha it had.
		words[i++] = W(ShaderConvert::DEPTH32_TO_RGB8, 0x7);
		words[i++] = W(ShaderConvert::DEPTH16_TO_RGB5A1);
		for (ShaderConvert s : {ShaderConvert::RGBA8_TO_DEPTH32, ShaderConvert::RGBA8_TO_DEPTH24,
				 ShaderConvert::RGBA8_TO_DEPTH16, ShaderConvert::RGB5A1_TO_DEPTH16})
		{
			// These four exist for each combination of colour or depth target and plain or
			// filtered reading. A conversion listed with fewer words has no pipeline for the
			// missing variants.
			words[i++] = W(s, 0xF, false, false);
			words[i++] = W(s, 0xF, true, false);
			words[i++] = W(s, 0xF, false, true);
			words[i++] = W(s, 0xF, true, true);
		}
		words[i++] = W(ShaderConvert::DEPTH32_TO_DEPTH24);
		words[i++] = W(ShaderConvert::DEPTH32_TO_DEPTH24, 0xF, true);
		for (ShaderConvert s : {ShaderConvert::DOWNSAMPLE_COPY, ShaderConvert::RGBA_TO_8I, ShaderConvert::RGB5A1_TO_8I,
				 ShaderConvert::CLUT_4, ShaderConvert::CLUT_8, ShaderConvert::YUV})
			words[i++] = W(s);
		// The masks run in ascending order, which lets GetConvertPipelineIndex add the mask to the
		// base instead of searching.
		for (uint32_t mask = 0; mask < 16; mask++)
			words[i++] = W(ShaderConvert::COPY, mask);
		for (uint32_t mask = 0; mask < 16; mask++)
			words[i++] = W(ShaderConvert::RTA_CORRECTION, mask);
		return words;
	}

	constexpr std::array<uint32_t, NUM_CONVERT_WORDS> s_convert_words = MakeConvertWords();
	// These tie the two hand-written bases to the real list: adding a conversion ahead of COPY
	// shifts the entries and breaks the build until the bases are corrected.
	static_assert(s_convert_words[COPY_BASE] == W(ShaderConvert::COPY, 0));
	static_assert(s_convert_words[COPY_BASE - 1] == W(ShaderConvert::YUV));
	static_assert(s_convert_words[RTA_CORRECTION_BASE] == W(ShaderConvert::RTA_CORRECTION, 0));

	// Turns the word list around, from shader and variant to index. Entries are bytes, so
	// NO_CONVERT_PIPELINE has to fit into one to come back unchanged from the table.
	constexpr std::array<uint8_t, LOOKUP_SIZE> MakeConvertLookup()
	{
		std::array<uint8_t, LOOKUP_SIZE> lookup{};
		for (uint8_t& v : lookup)
			v = static_cast<uint8_t>(GSDeviceVK::NO_CONVERT_PIPELINE);
		// COPY and RTA_CORRECTION are found by their masks, not through the table.
		for (uint32_t i = 0; i < COPY_BASE; i++)
		{
			const uint32_t word = s_convert_words[i];
			// For a shader numbered 5 that writes depth without filtering, the slot is 4 * 5 + 1 =
			// 21. The mask is not part of the key, so these conversions are found whatever mask
			// the caller asks for.
			lookup[4 * (word & 0xFFu) + ((word >> 16) & 3u)] = static_cast<uint8_t>(i);
		}
		return lookup;
	}

	constexpr std::array<uint8_t, LOOKUP_SIZE> s_convert_lookup = MakeConvertLookup();

	// These conversions write stencil instead of colour, which decides both the shader switches
	// and the pipeline state in CompileConvertPipelines.
	bool IsDATMShader(ShaderConvert shader)
	{
		return shader == ShaderConvert::DATM_1 || shader == ShaderConvert::DATM_0 ||
			   shader == ShaderConvert::DATM_1_RTA_CORRECTION || shader == ShaderConvert::DATM_0_RTA_CORRECTION;
	}

	// The HAS_* switches of convert.glsl for one conversion pipeline.
	std::string GetConvertFragmentDefines(uint32_t convert)
	{
		const ShaderConvert shader = GSConvert::Shader(convert);
		// Must agree with the UInt16 and UInt32 cases of GetConvertRenderTargetFormat, because a
		// fragment output has to have the same numeric type as its attachment.
		const bool integer_output = shader == ShaderConvert::RGB5A1_TO_16_BITS ||
									shader == ShaderConvert::DEPTH32_TO_16_BITS ||
									shader == ShaderConvert::DEPTH32_TO_32_BITS;
		const bool float32_input =
			shader == ShaderConvert::DEPTH_COPY || shader == ShaderConvert::DEPTH32_TO_16_BITS ||
			shader == ShaderConvert::DEPTH32_TO_32_BITS || shader == ShaderConvert::DEPTH32_TO_RGBA8 ||
			shader == ShaderConvert::DEPTH32_TO_RGB8 || shader == ShaderConvert::DEPTH16_TO_RGB5A1 ||
			shader == ShaderConvert::DEPTH32_TO_DEPTH24;
		// The range test depends on the enumerator order: a shader inserted between these two ends
		// would count as having float output too.
		const bool float32_output =
			shader == ShaderConvert::DEPTH_COPY ||
			(shader >= ShaderConvert::RGBA8_TO_DEPTH32 && shader <= ShaderConvert::DEPTH32_TO_DEPTH24);

		// Each switch is always defined, as 0 or 1. The result goes in front of the shader text,
		// so the switches are known before any line that tests them.
		std::string defines;
		defines += fmt::format("#define HAS_BILN {}\n", GSConvert::IsFiltered(convert) ? 1 : 0);
		defines += fmt::format("#define HAS_STENCIL_OUTPUT {}\n", IsDATMShader(shader) ? 1 : 0);
		defines += fmt::format("#define HAS_INTEGER_OUTPUT {}\n", integer_output ? 1 : 0);
		defines += fmt::format("#define HAS_DEPTH_OUTPUT {}\n", GSConvert::IsDepthTarget(convert) ? 1 : 0);
		defines += fmt::format("#define HAS_FLOAT32_INPUT {}\n", float32_input ? 1 : 0);
		defines += fmt::format("#define HAS_FLOAT32_OUTPUT {}\n", float32_output ? 1 : 0);
		return defines;
	}
} // namespace

uint32_t GSDeviceVK::GetConvertPipelineWord(uint32_t index)
{
	// The reverse of GetConvertPipelineIndex; an index past the end gives 0 instead of reading
	// outside the table.
	return (index < NUM_CONVERT_PIPELINES) ? s_convert_words[index] : 0u;
}

uint32_t GSDeviceVK::GetConvertPipelineIndex(uint32_t convert)
{
	// COPY with mask 0x3 gives 40 + 3 = 43, and RTA_CORRECTION with mask 0xF gives 56 + 15 = 71.
	// Other conversions go through the lookup table.
	const uint32_t shader = convert & 0xFFu;
	const uint32_t variant = (convert >> 16) & 3u;
	// Only the low four bits of the mask name channels; higher bits must not move the index.
	const uint32_t mask = (convert >> 8) & 0xFu;
	// A depth or filtered COPY does not match here and falls through to the table, where its slot
	// still holds NO_CONVERT_PIPELINE.
	if (variant == 0 && shader == static_cast<uint32_t>(ShaderConvert::COPY))
		return COPY_BASE + mask;
	if (variant == 0 && shader == static_cast<uint32_t>(ShaderConvert::RTA_CORRECTION))
		return RTA_CORRECTION_BASE + mask;
	// Eight bits can hold numbers beyond the last shader, so this test must come before the table
	// is read.
	if (shader >= static_cast<uint32_t>(ShaderConvert::Count))
		return NO_CONVERT_PIPELINE;
	return s_convert_lookup[4 * shader + variant];
}

GSTexture::Format GSDeviceVK::GetConvertRenderTargetFormat(ShaderConvert shader)
{
	// Conversions that produce depth get a float colour format here. Their depth-target variants
	// do not use this result, as CompileConvertPipelines builds those on the real depth format.
	switch (shader)
	{
		case ShaderConvert::DEPTH_COPY:
		case ShaderConvert::RGBA8_TO_DEPTH32:
		case ShaderConvert::RGBA8_TO_DEPTH24:
		case ShaderConvert::RGBA8_TO_DEPTH16:
		case ShaderConvert::RGB5A1_TO_DEPTH16:
		case ShaderConvert::DEPTH32_TO_DEPTH24:
			return GSTexture::Format::DepthColor;
		case ShaderConvert::RGB5A1_TO_16_BITS:
		case ShaderConvert::DEPTH32_TO_16_BITS:
			return GSTexture::Format::UInt16;
		case ShaderConvert::DEPTH32_TO_32_BITS:
			return GSTexture::Format::UInt32;
		case ShaderConvert::COLCLIP_INIT:
			return GSTexture::Format::ColorClip;
		default:
			return GSTexture::Format::Color;
	}
}

// --- Common state -----------------------------------------------------------------------------------

// The state every quad-drawing utility pipeline starts from: 32-byte vertices (position, texture
// coordinate), triangle strips, the utility layout, dynamic viewport/scissor/blend constants/line
// width, no blending, depth and stencil off.
static void SetUtilityPipelineState(VKGraphicsPipelineBuilder& gpb, VkPipelineLayout layout, bool provoking_last)
{
	// Callers reuse one builder in a loop, so whatever the last pipeline set, such as stencil
	// writes or a narrow colour mask, has to go first.
	gpb.Clear();
	// Position takes bytes 0 to 15 and the texture coordinate bytes 16 to 23. The last 8 bytes are
	// stepped over but not read.
	gpb.AddVertexBuffer(0, 32, VK_VERTEX_INPUT_RATE_VERTEX);
	gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0);
	gpb.AddVertexAttribute(1, 0, VK_FORMAT_R32G32_SFLOAT, 16);
	gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, false);
	gpb.SetPipelineLayout(layout);
	gpb.SetDynamicViewportAndScissorState();
	gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
	gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
	gpb.SetRasterizationState(VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE);
	if (provoking_last)
		gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
	// These are defaults. Callers that need blending, depth or stencil must set them after this
	// function, or they are overwritten here.
	gpb.SetNoBlendingState();
	gpb.SetNoDepthTestState();
	gpb.SetNoStencilState();
}

// --- Conversion pipelines ---------------------------------------------------------------------------

bool GSDeviceVK::CompileConvertPipelines()
{
	// Walks the word table and queues one pipeline per entry into the slot of the same index, then
	// adds the colour-clip and primitive-ID variants that share the same vertex shader.
	const std::optional<std::string> source = ReadShaderOrReport("shaders/vulkan/convert.glsl");
	if (!source)
		return false;

	StepBatch step(this);
	VKPipelineBatch& batch = step.Get();
	const VkShaderModule vs = g_vulkan_shader_cache->BuildVertexShaderModule(*source);
	// The batch has to hold the module, not this function: with the device's batch the pipelines
	// are created only after the function has returned.
	batch.KeepModule(vs);
	if (!vs)
		return false;

	const VkFormat depth_format = GetDepthFormat();
	const bool provoking_last = m_features.provoking_vertex_last;
	VKGraphicsPipelineBuilder gpb;

	for (uint32_t i = 0; i < NUM_CONVERT_PIPELINES; i++)
	{
		const uint32_t word = GetConvertPipelineWord(i);
		const ShaderConvert shader = GSConvert::Shader(word);
		const bool depth_output = GSConvert::IsDepthTarget(word);
		const bool datm = IsDATMShader(shader);

		SetUtilityPipelineState(gpb, m_utility_pipeline_layout, provoking_last);

		VkRenderPass render_pass;
		if (datm)
		{
			// The result is a stencil mark and no colour, hence the separate pass and the removal
			// of the blend attachments.
			render_pass = GetDATESetupRenderPass();
			gpb.ClearBlendAttachments();
			// The comparison always passes, so each fragment the shader does not discard sets the
			// lowest stencil bit. The write mask of 1 protects the other bits: 0x80 becomes 0x81.
			VkStencilOpState sos = {};
			sos.failOp = VK_STENCIL_OP_KEEP;
			sos.passOp = VK_STENCIL_OP_REPLACE;
			sos.depthFailOp = VK_STENCIL_OP_KEEP;
			sos.compareOp = VK_COMPARE_OP_ALWAYS;
			sos.compareMask = 1;
			sos.writeMask = 1;
			sos.reference = 1;
			gpb.SetStencilState(true, sos, sos);
		}
		else if (depth_output)
		{
			// Depth is loaded, not discarded, because a conversion may cover only part of the
			// target and the rest must survive.
			render_pass = LookupRenderPass(VK_FORMAT_UNDEFINED, depth_format, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
				VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
				VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE);
			gpb.ClearBlendAttachments();
			// Vulkan writes depth only while the depth test is enabled, so the test is on with a
			// comparison that always passes.
			gpb.SetDepthState(true, true, VK_COMPARE_OP_ALWAYS);
		}
		else
		{
			// Load and store operations do not count for render pass compatibility, so the
			// pipeline also works in a pass of the same formats that loads or clears its target.
			render_pass = LookupRenderPass(LookupNativeFormat(GetConvertRenderTargetFormat(shader)),
				VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE,
				VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
				VK_ATTACHMENT_STORE_OP_DONT_CARE);
			// The mask bits have the values of Vulkan's component flags, red 1 to alpha 8, so no
			// translation is needed. Mask 0 gives a pipeline that writes no channel.
			gpb.SetColorWriteMask(0, GSConvert::Mask(word) & ALL_CHANNELS);
		}
		if (render_pass == VK_NULL_HANDLE)
			return false;
		gpb.SetRenderPass(render_pass, 0);

		// The fragment shader is compiled for each word, since the switches differ between the
		// depth and filter variants of one conversion.
		const std::string ps_source = GetConvertFragmentDefines(word) + *source;
		const VkShaderModule ps = g_vulkan_shader_cache->BuildFragmentShaderModule(ps_source, GetShaderConvertName(shader));
		batch.KeepModule(ps);
		if (!ps)
			return false;

		gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs);
		gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps);

		batch.Add(gpb, &m_convert[i]);

		// The colour-clip conversions also run inside hardware-draw render passes, with and without a
		// depth attachment and colour feedback.
		if (shader == ShaderConvert::COLCLIP_INIT || shader == ShaderConvert::COLCLIP_RESOLVE)
		{
			// The first index is 0 for init and 1 for resolve. The second is ds * 2 + feedback, so
			// a pass with depth but no feedback uses slot 2.
			const bool resolve = (shader == ShaderConvert::COLCLIP_RESOLVE);
			for (uint32_t ds = 0; ds < 2; ds++)
			{
				for (uint32_t feedback = 0; feedback < 2; feedback++)
				{
					const VkRenderPass tfx_pass = GetTFXRenderPass(true, ds != 0, !resolve, 0, feedback != 0, false,
						VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
					if (tfx_pass == VK_NULL_HANDLE)
						return false;
					// Only the render pass changes; the builder still holds the shaders and state
					// of the conversion queued just above.
					gpb.SetRenderPass(tfx_pass, 0);
					batch.Add(gpb, &m_colclip_setup_pipelines[resolve ? 1 : 0][ds * 2 + feedback]);
				}
			}
		}
	}

	// Primitive-ID images of the destination-alpha emulation: an R32 float target, without or with
	// the depth target (loaded or cleared).
	const VkFormat primid_format = LookupNativeFormat(GSTexture::Format::PrimID);
	const VkRenderPass primid_no_depth = LookupRenderPass(primid_format, VK_FORMAT_UNDEFINED,
		VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
		VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE);
	const VkRenderPass primid_depth_load = LookupRenderPass(primid_format, depth_format,
		VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE);
	const VkRenderPass primid_depth_clear = LookupRenderPass(primid_format, depth_format,
		VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_CLEAR,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE);
	if (!primid_no_depth || !primid_depth_load || !primid_depth_clear)
		return false;
	// The first index says whether there is a depth target, the second whether it is cleared.
	// Without depth there is nothing to clear, so both entries hold the same pass.
	m_date_image_setup_render_passes[0][0] = primid_no_depth;
	m_date_image_setup_render_passes[0][1] = primid_no_depth;
	m_date_image_setup_render_passes[1][0] = primid_depth_load;
	m_date_image_setup_render_passes[1][1] = primid_depth_clear;

	for (uint32_t variant = 0; variant < 4; variant++)
	{
		const std::string entry = fmt::format("ps_primid_image_init_{}", variant);
		const VkShaderModule ps = g_vulkan_shader_cache->BuildFragmentShaderModule(*source, entry.c_str());
		batch.KeepModule(ps);
		if (!ps)
			return false;

		for (uint32_t ds = 0; ds < 2; ds++)
		{
			SetUtilityPipelineState(gpb, m_utility_pipeline_layout, provoking_last);
			// The target has a single channel, so only red is written.
			gpb.SetColorWriteMask(0, VK_COLOR_COMPONENT_R_BIT);
			// The loading pass serves for the clearing one as well: they differ only in a load
			// operation, which leaves them compatible, so one pipeline per depth choice is enough.
			gpb.SetRenderPass(m_date_image_setup_render_passes[ds][0], 0);
			gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs);
			gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps);
			batch.Add(gpb, &m_date_image_setup_pipelines[ds][variant]);
		}
	}

	// When the batch is shared, true means only that everything is queued. The handles in
	// m_convert and the other arrays can be used after the gathering caller has run the batch.
	return step.Finish();
}

// --- Present pipelines ------------------------------------------------------------------------------

bool GSDeviceVK::CompilePresentPipelines()
{
	// Without a swap chain (surfaceless) the present target is an RGBA8 texture.
	VkFormat format = m_swap_chain ? m_swap_chain->GetImageFormat() : VK_FORMAT_UNDEFINED;
	// Also catches a swap chain that reports an undefined format.
	if (format == VK_FORMAT_UNDEFINED)
		format = VK_FORMAT_R8G8B8A8_UNORM;
	const VkRenderPass render_pass = LookupRenderPass(format, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_LOAD,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
		VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE);
	if (render_pass == VK_NULL_HANDLE)
		return false;
	// CompileImGuiPipeline reads this pass back, so the present step has to come before it.
	SetSwapChainRenderPass(render_pass);

	const std::optional<std::string> source = ReadShaderOrReport("shaders/vulkan/present.glsl");
	if (!source)
		return false;

	StepBatch step(this);
	VKPipelineBatch& batch = step.Get();
	const VkShaderModule vs = g_vulkan_shader_cache->BuildVertexShaderModule(*source);
	batch.KeepModule(vs);
	if (!vs)
		return false;

	VKGraphicsPipelineBuilder gpb;
	// The enumerator value picks both the entry point name and the slot in m_present, so drawing
	// code can index the array with a DisplayShader directly.
	for (uint32_t i = 0; i < static_cast<uint32_t>(DisplayShader::Count); i++)
	{
		const VkShaderModule ps =
			g_vulkan_shader_cache->BuildFragmentShaderModule(*source, GetDisplayShaderName(static_cast<DisplayShader>(i)));
		batch.KeepModule(ps);
		if (!ps)
			return false;

		SetUtilityPipelineState(gpb, m_utility_pipeline_layout, m_features.provoking_vertex_last);
		gpb.SetRenderPass(render_pass, 0);
		gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs);
		gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps);
		batch.Add(gpb, &m_present[i]);
	}

	return step.Finish();
}

// --- Display-chain pipelines ------------------------------------------------------------------------

// Builds `count` pipelines from the fragment entry points "ps_main0", "ps_main1", ... of one file on
// the RGBA8 loading pass, optionally blending source over destination by source alpha.
static bool CompileNumberedDisplayPipelines(GSDeviceVK* dev, const char* name, VkPipeline* pipelines,
	uint32_t count, bool blend, VkPipelineLayout layout, VkRenderPass render_pass, bool provoking_last)
{
	// The pipelines array needs room for count handles and must stay in place until the batch has
	// run, because the addresses of its elements are queued.
	const std::optional<std::string> source = dev->ReadShaderOrReport(name);
	if (!source)
		return false;

	StepBatch step(dev);
	VKPipelineBatch& batch = step.Get();
	const VkShaderModule vs = g_vulkan_shader_cache->BuildVertexShaderModule(*source);
	batch.KeepModule(vs);
	if (!vs)
		return false;

	VKGraphicsPipelineBuilder gpb;
	for (uint32_t i = 0; i < count; i++)
	{
		// The number in the entry point is also the array index, so reordering the functions in
		// the shader file changes which pipeline does what.
		const std::string entry = fmt::format("ps_main{}", i);
		const VkShaderModule ps = g_vulkan_shader_cache->BuildFragmentShaderModule(*source, entry.c_str());
		batch.KeepModule(ps);
		if (!ps)
			return false;

		SetUtilityPipelineState(gpb, layout, provoking_last);
		gpb.SetRenderPass(render_pass, 0);
		if (blend)
		{
			// With a source alpha of 0.25 the colour becomes a quarter source and three quarters
			// destination. Alpha is not mixed: the source value of 0.25 replaces the old one.
			gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
				VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, ALL_CHANNELS);
		}
		gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs);
		gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps);
		batch.Add(gpb, &pipelines[i]);
	}
	return step.Finish();
}

bool GSDeviceVK::CompileInterlacePipelines()
{
	// Drawn without blending, so the shader's output replaces the covered pixels while the pass
	// loads and keeps the others. The size of m_interlace fixes how many entry points the file
	// must supply.
	const VkRenderPass render_pass = GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD);
	if (render_pass == VK_NULL_HANDLE)
		return false;
	return CompileNumberedDisplayPipelines(this, "shaders/vulkan/interlace.glsl", m_interlace.data(),
		static_cast<uint32_t>(m_interlace.size()), false, m_utility_pipeline_layout, render_pass,
		m_features.provoking_vertex_last);
}

bool GSDeviceVK::CompileMergePipelines()
{
	// Differs from the interlace step in its blending: the alpha coming out of the merge shader
	// decides how much of the picture already in the target shows through.
	const VkRenderPass render_pass = GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD);
	if (render_pass == VK_NULL_HANDLE)
		return false;
	return CompileNumberedDisplayPipelines(this, "shaders/vulkan/merge.glsl", m_merge.data(),
		static_cast<uint32_t>(m_merge.size()), true, m_utility_pipeline_layout, render_pass,
		m_features.provoking_vertex_last);
}

bool GSDeviceVK::CompilePostProcessingPipelines()
{
	// FXAA and shade boost share this pass and one batch. If either fails, the method returns
	// before Finish, so a batch of its own is not run.
	const VkRenderPass render_pass = GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD);
	if (render_pass == VK_NULL_HANDLE)
		return false;

	VKGraphicsPipelineBuilder gpb;
	StepBatch step(this);
	VKPipelineBatch& batch = step.Get();

	{
		// Only the fragment stage comes from the FXAA file; the vertex stage is borrowed from the
		// conversion shader, whose vertex layout is the common one.
		const std::optional<std::string> vs_source = ReadShaderOrReport("shaders/vulkan/convert.glsl");
		if (!vs_source)
			return false;
		const std::optional<std::string> fxaa_source = ReadShaderOrReport("shaders/common/fxaa.fx");
		if (!fxaa_source)
			return false;

		const VkShaderModule vs = g_vulkan_shader_cache->BuildVertexShaderModule(*vs_source);
		batch.KeepModule(vs);
		if (!vs)
			return false;
		// The define must stand in front of the text so that it is already set when the
		// preprocessor reaches the file's platform checks.
		const std::string ps_source = "#define FXAA_GLSL_VK 1\n" + *fxaa_source;
		const VkShaderModule ps = g_vulkan_shader_cache->BuildFragmentShaderModule(ps_source, "ps_main");
		batch.KeepModule(ps);
		if (!ps)
			return false;

		SetUtilityPipelineState(gpb, m_utility_pipeline_layout, m_features.provoking_vertex_last);
		gpb.SetRenderPass(render_pass, 0);
		gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs);
		gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps);
		batch.Add(gpb, &m_fxaa_pipeline);
	}

	{
		// Unlike FXAA, both stages come from this one file, under the default entry points of the
		// two build functions.
		const std::optional<std::string> source = ReadShaderOrReport("shaders/vulkan/shadeboost.glsl");
		if (!source)
			return false;

		const VkShaderModule vs = g_vulkan_shader_cache->BuildVertexShaderModule(*source);
		batch.KeepModule(vs);
		if (!vs)
			return false;
		const VkShaderModule ps = g_vulkan_shader_cache->BuildFragmentShaderModule(*source);
		batch.KeepModule(ps);
		if (!ps)
			return false;

		SetUtilityPipelineState(gpb, m_utility_pipeline_layout, m_features.provoking_vertex_last);
		gpb.SetRenderPass(render_pass, 0);
		gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs);
		gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps);
		batch.Add(gpb, &m_shadeboost_pipeline);
	}

	return step.Finish();
}

// --- CAS --------------------------------------------------------------------------------------------

bool GSDeviceVK::CompileCASPipelines()
{
	// Builds its own layouts because this is a compute step: the utility layout used by the quad
	// pipelines does not fit it.
	const VkDevice device = GetDevice();

	VKDescriptorSetLayoutBuilder dslb;
	dslb.SetPushDescriptor();
	// A sampled image without a sampler, so the shader can only fetch texels by coordinate and not
	// filter them.
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT);
	dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT);
	m_cas_ds_layout = dslb.Create(device);
	if (m_cas_ds_layout == VK_NULL_HANDLE)
		return false;

	VKPipelineLayoutBuilder plb;
	plb.AddDescriptorSet(m_cas_ds_layout);
	plb.AddPushConstants(VK_SHADER_STAGE_COMPUTE_BIT, 0, NUM_CAS_CONSTANTS * sizeof(uint32_t));
	m_cas_pipeline_layout = plb.Create(device);
	if (m_cas_pipeline_layout == VK_NULL_HANDLE)
		return false;

	// Not const, because GetCASShaderSource receives a pointer to the string and works on it in
	// place before it is compiled.
	std::optional<std::string> source = ReadShaderSource("shaders/vulkan/cas.glsl");
	if (!source || !GSDevice::GetCASShaderSource(&*source))
		return false;

	// The file carries its own version line and entry point; it is compiled as it stands.
	const ScopedShaderModule cs(g_vulkan_shader_cache->GetComputeShaderModule(*source));
	if (!cs)
		return false;

	// The variants are created side by side.
	VKPipelineBatch batch(device, g_vulkan_shader_cache->GetPipelineCache(true), GetHost().GetPipelineThreadLimit());
	// This batch is local, not the device's, because the module is destroyed when the function
	// returns; the pipelines must exist by then.
	VKComputePipelineBuilder cpb;
	for (uint32_t i = 0; i < static_cast<uint32_t>(m_cas_pipelines.size()); i++)
	{
		cpb.SetPipelineLayout(m_cas_pipeline_layout);
		cpb.SetShader(cs.Get(), "main");
		// The variants share one module and differ in this constant: false for index 0, true
		// otherwise. The driver resolves it while creating the pipeline, so the shader is compiled
		// to SPIR-V once.
		cpb.SetSpecializationBool(0, i != 0);
		batch.Add(cpb, &m_cas_pipelines[i]);
		cpb.Clear();
	}
	if (!batch.Run())
		return false;

	// Set last, so the feature is not announced by this method unless the layouts and all the
	// variants were created.
	m_features.cas_sharpening = true;
	return true;
}

// --- UI layer ---------------------------------------------------------------------------------------

bool GSDeviceVK::CompileImGuiPipeline()
{
	const std::optional<std::string> source = ReadShaderSource("shaders/vulkan/imgui.glsl");
	if (!source)
	{
		Console::Error("VK: Failed to read imgui.glsl");
		return false;
	}

	// The scoped modules are released on every way out, including the early returns. That is fine
	// because the pipeline is created directly below and not queued in a batch.
	const ScopedShaderModule vs(g_vulkan_shader_cache->BuildVertexShaderModule(*source, "vs_main"));
	if (!vs)
	{
		Console::Error("VK: Failed to compile ImGui vertex shader");
		return false;
	}
	const ScopedShaderModule ps(g_vulkan_shader_cache->BuildFragmentShaderModule(*source, "ps_main"));
	if (!ps)
	{
		Console::Error("VK: Failed to compile ImGui pixel shader");
		return false;
	}

	VKGraphicsPipelineBuilder gpb;
	gpb.SetPipelineLayout(m_utility_pipeline_layout);
	// The swap chain pass must already be set by CompilePresentPipelines, since the UI is drawn
	// into the same target.
	gpb.SetRenderPass(GetSwapChainRenderPass(), 0);
	// This is the vertex layout of Dear ImGui: two floats of position, two of texture coordinate
	// and a packed colour, 8 + 8 + 4 = 20 bytes. It differs from the 32-byte quads, so the state
	// is set by hand.
	gpb.AddVertexBuffer(0, 20, VK_VERTEX_INPUT_RATE_VERTEX);
	gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, 0);
	gpb.AddVertexAttribute(1, 0, VK_FORMAT_R32G32_SFLOAT, 8);
	// Normalised bytes reach the shader as floats, 255 as 1.0.
	gpb.AddVertexAttribute(2, 0, VK_FORMAT_R8G8B8A8_UNORM, 16);
	gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
	gpb.SetNoCullRasterizationState();
	gpb.SetNoDepthTestState();
	// Colour is mixed by source alpha, as in the merge step, while the alpha written is the
	// source's own.
	gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
		VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, ALL_CHANNELS);
	gpb.SetDynamicViewportAndScissorState();
	gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
	gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
	if (m_features.provoking_vertex_last)
		gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
	gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs.Get());
	gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, ps.Get());

	m_imgui_pipeline = g_vulkan_shader_cache->CreatePipeline(gpb);
	if (m_imgui_pipeline == VK_NULL_HANDLE)
	{
		Console::Error("VK: Failed to compile ImGui pipeline");
		return false;
	}
	return true;
}

// --- Teardown ---------------------------------------------------------------------------------------

void GSDeviceVK::DestroyUtilityPipelines()
{
	// Works on a device whose creation stopped halfway, since null handles are skipped, and a
	// second call finds nothing left to destroy. The GPU must be done with the pipelines before
	// this runs.
	const VkDevice device = GetDevice();
	// Takes the handle by reference so that the member itself is cleared, not a copy.
	auto destroy = [device](VkPipeline& pipeline) {
		if (pipeline != VK_NULL_HANDLE)
			vkDestroyPipeline(device, pipeline, nullptr);
		pipeline = VK_NULL_HANDLE;
	};

	for (VkPipeline& p : m_convert)
		destroy(p);
	for (auto& arr : m_colclip_setup_pipelines)
		for (VkPipeline& p : arr)
			destroy(p);
	for (auto& arr : m_date_image_setup_pipelines)
		for (VkPipeline& p : arr)
			destroy(p);
	// The primitive-ID passes belong to the render-pass cache.
	for (auto& arr : m_date_image_setup_render_passes)
		arr.fill(VK_NULL_HANDLE);
	for (VkPipeline& p : m_present)
		destroy(p);
	for (VkPipeline& p : m_interlace)
		destroy(p);
	for (VkPipeline& p : m_merge)
		destroy(p);
	destroy(m_fxaa_pipeline);
	destroy(m_shadeboost_pipeline);
	for (VkPipeline& p : m_cas_pipelines)
		destroy(p);
	destroy(m_imgui_pipeline);

	// Only the layouts made by CompileCASPipelines are destroyed here. The utility layout used by
	// the other pipelines is left alone.
	if (m_cas_pipeline_layout != VK_NULL_HANDLE)
		vkDestroyPipelineLayout(device, m_cas_pipeline_layout, nullptr);
	m_cas_pipeline_layout = VK_NULL_HANDLE;
	if (m_cas_ds_layout != VK_NULL_HANDLE)
		vkDestroyDescriptorSetLayout(device, m_cas_ds_layout, nullptr);
	m_cas_ds_layout = VK_NULL_HANDLE;
}

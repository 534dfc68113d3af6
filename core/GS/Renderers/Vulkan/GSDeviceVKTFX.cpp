// GSDeviceVK: hardware-draw (TFX) pipelines. A draw configuration is condensed into a 32-byte
// pipeline selector; the shader variants and pipelines it names are made on first use and kept for
// the device's lifetime, failures included, so that nothing is compiled or created twice.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVKTFXMacros.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include <bit>
#include <cstring>

namespace
{
	constexpr uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
	constexpr uint64_t FNV_PRIME = 0x100000001B3ull;
	constexpr uint64_t GOLDEN = 0x9E3779B9ull;

	// FNV-1a: each byte is XORed in before the multiply, so the result depends on byte order as
	// well as byte values. The product wraps modulo 2^64 as unsigned arithmetic does, and a count
	// of zero returns FNV_OFFSET.
	uint64_t Fnv1a(const uint8_t* bytes, size_t count)
	{
		uint64_t h = FNV_OFFSET;
		for (size_t i = 0; i < count; i++)
		{
			h ^= bytes[i];
			h *= FNV_PRIME;
		}
		return h;
	}

	// The shifts of h make this order-dependent: combining the same values in another sequence
	// gives another hash, so equal bytes in two different fields do not cancel out.
	uint64_t Combine(uint64_t h, uint64_t v)
	{
		return h ^ (v + GOLDEN + (h << 6) + (h >> 2));
	}

	// Indexed directly by the factor fields of the draw's blend state, so the order of the entries
	// is the encoding: factor 14 is ONE and factor 15 is ZERO. Moving an entry changes every
	// blended pipeline.
	constexpr VkBlendFactor BLEND_FACTORS[16] = {
		VK_BLEND_FACTOR_SRC_COLOR,
		VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
		VK_BLEND_FACTOR_DST_COLOR,
		VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
		VK_BLEND_FACTOR_SRC1_COLOR,
		VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
		VK_BLEND_FACTOR_SRC_ALPHA,
		VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
		VK_BLEND_FACTOR_DST_ALPHA,
		VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
		VK_BLEND_FACTOR_SRC1_ALPHA,
		VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
		VK_BLEND_FACTOR_CONSTANT_COLOR,
		VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
		VK_BLEND_FACTOR_ONE,
		VK_BLEND_FACTOR_ZERO,
	};

	constexpr VkBlendOp BLEND_OPS[3] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT};

	// Indexed by the two-bit depth test of the selector: 0 never, 1 always, 2 greater or equal, 3
	// greater. A larger depth value wins.
	constexpr VkCompareOp DEPTH_COMPARE[4] = {
		VK_COMPARE_OP_NEVER, VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_GREATER};
} // namespace

// --- Selector ------------------------------------------------------------------------------------------

bool GSDeviceVK::PipelineSelector::operator==(const PipelineSelector& other) const
{
	// The comparison is bytewise, so unused bits count too. Two selectors that mean the same state
	// must agree in every byte, or the map holds two pipelines for them.
	return std::memcmp(this, &other, sizeof(PipelineSelector)) == 0;
}

size_t GSDeviceVK::PipelineSelectorHash::operator()(const PipelineSelector& sel) const
{
	return static_cast<size_t>(HashPipelineSelector(sel));
}

size_t GSDeviceVK::PSSelectorHash::operator()(const GSHWDrawConfig::PSSelector& sel) const
{
	// The cast compiles only if the selector is trivially copyable and exactly as large as the
	// array. All of its bytes enter the hash, so a new selector field is covered without a change
	// here.
	const auto bytes = std::bit_cast<std::array<uint8_t, sizeof(GSHWDrawConfig::PSSelector)>>(sel);
	return static_cast<size_t>(Fnv1a(bytes.data(), bytes.size()));
}

// Hashes the selector in pieces by byte offset and folds them together in a fixed order. Bytes 0
// to 26 take part; selectors that differ only from byte 27 on share a hash and are told apart by
// operator==. A change to the struct's layout moves fields between these pieces.
uint64_t HashPipelineSelector(const GSDeviceVK::PipelineSelector& sel)
{
	uint8_t b[sizeof(GSDeviceVK::PipelineSelector)];
	std::memcpy(b, &sel, sizeof(b));
	uint64_t h = Fnv1a(&b[24], 1) + GOLDEN;
	h = Combine(h, Fnv1a(&b[8], 8));
	h = Combine(h, Fnv1a(&b[0], 8));
	h = Combine(h, Fnv1a(&b[25], 1));
	h = Combine(h, Fnv1a(&b[26], 1));
	h = Combine(h, Fnv1a(&b[20], 4));
	h = Combine(h, Fnv1a(&b[16], 4));
	return h;
}

bool ShaderReadsFramebuffer(const GSHWDrawConfig::PSSelector& ps, GSHWDrawConfig::TexHazard tex_hazard)
{
	using C = GSHWDrawConfig;
	// With A, B and D all the source colour the blend is (Cs - Cs) * C + Cs = Cs, so even a
	// destination alpha in C is not needed. The first condition rules out just that case;
	// otherwise a destination colour in A, B or D, or destination alpha in C, means a read.
	const bool blend_reads_target =
		(ps.blend_a != C::PS_BLEND_CS || ps.blend_b != C::PS_BLEND_CS || ps.blend_d != C::PS_BLEND_CS) &&
		(ps.blend_a == C::PS_BLEND_CD || ps.blend_b == C::PS_BLEND_CD || ps.blend_d == C::PS_BLEND_CD ||
			ps.blend_c == C::PS_BLEND_AD);
	// A masked alpha with destination alpha in C counts as a read even when the blend itself
	// cancels out. The `date` test is a range: it takes PS_DATE_BARRIER_DATM0 and every mode
	// numbered above it, so the order of those enumerators matters.
	return blend_reads_target || (ps.blend_c == C::PS_BLEND_AD && ps.a_masked) || ps.fbmask || ps.tex_is_fb ||
		   ps.afail == C::PS_AFAIL_ZB_ONLY || ps.afail == C::PS_AFAIL_RGB_ONLY ||
		   ps.afail == C::PS_AFAIL_RGB_ONLY_SW_Z || ps.date >= C::PS_DATE_BARRIER_DATM0 ||
		   tex_hazard == C::TexHazard::RT;
}

void GSDeviceVK::BuildPipelineSelector(const GSHWDrawConfig& config, PipelineSelector& sel) const
{
	using C = GSHWDrawConfig;
	// Starting from a fresh selector gives the fields that the ROV branches below skip their
	// default values, instead of leftovers from the caller's previous draw that would split the
	// pipeline key.
	sel = PipelineSelector();
	sel.vs = config.vs;
	sel.ps = config.ps;

	// With a rasterizer-ordered view, the shader handles that target itself. The matching
	// attachment, fixed-function test or blend is then dropped from the key.
	const bool rov_depth = config.ps.rov_depth != C::PS_ROV_NONE;
	const bool rov_color = config.ps.rov_color != 0;

	if (rov_depth)
		sel.dss.ztst = C::PS_ZTST_ALWAYS; // always passes, writes nothing, no stencil
	else
		sel.dss = config.depth;

	if (!rov_color)
		sel.bs = config.blend;
	// The blend constant is dynamic state in CreateTFXPipeline. Clearing it here lets draws that
	// differ only in the constant share one pipeline.
	sel.bs.constant = 0;
	sel.cms.wrgba = rov_color ? 0xF : config.colormask.wrgba;

	// The mask keeps the value within the four-entry topology table that CreateTFXPipeline indexes
	// with it.
	sel.topology = static_cast<uint32_t>(config.topology) & 3u;
	sel.rt = (config.rt && !rov_color) ? 1 : 0;
	sel.ds = (config.ds && !rov_depth) ? 1 : 0;
	sel.line_width = config.line_expand ? 1 : 0;

	uint32_t feedback = FeedbackLoopFlag_None;
	// The renderer clears both barrier flags for a device with framebuffer fetch, whose reads of the
	// colour target need no barrier; its shader still reads the target through the feedback loop.
	if (m_features.framebuffer_fetch && sel.rt && ShaderReadsFramebuffer(config.ps, config.tex_hazard))
		feedback |= FeedbackLoopFlag_ReadAndWriteRT;
	// Without texture barriers, or when the draw asks for none, this block adds no feedback flag.
	// Colour and depth are judged separately, so a draw can get both.
	if (m_features.texture_barrier && (config.require_one_barrier || config.require_full_barrier))
	{
		if (ShaderReadsFramebuffer(config.ps, config.tex_hazard))
			feedback |= FeedbackLoopFlag_ReadAndWriteRT;
		// A depth test done in the shader, an alpha-fail mode that keeps depth from being written,
		// or sampling the depth target makes the shader work with depth that the same draw may
		// write.
		if (config.ps.ztst == C::PS_ZTST_GEQUAL || config.ps.ztst == C::PS_ZTST_GREATER ||
			config.ps.afail == C::PS_AFAIL_FB_ONLY || config.ps.afail == C::PS_AFAIL_RGB_ONLY_SW_Z ||
			config.ps.aa1 == C::PS_AA1_TRIANGLE_SW_Z || config.tex_hazard == C::TexHazard::DEPTH)
		{
			feedback |= FeedbackLoopFlag_ReadAndWriteDS;
		}
	}
	// Sampling the bound depth buffer without the read-write loop above needs only the read-only
	// flag, so the two depth flags are never set together.
	if (sel.ds && !(feedback & FeedbackLoopFlag_ReadAndWriteDS) && config.tex && config.tex == config.ds)
		feedback |= FeedbackLoopFlag_ReadDS;
	sel.feedback_loop_flags = feedback;

	// Vulkan needs the vertex shader to write a point size when points are drawn. This overrides
	// the value copied from config.vs and so selects a different vertex shader variant.
	if (config.topology == C::Topology::Point)
		sel.vs.point_size = 1;
}

// --- Shader variants ------------------------------------------------------------------------------------

VkShaderModule GSDeviceVK::GetTFXVertexShader(GSHWDrawConfig::VSSelector sel)
{
	// The test is for the entry, not for a valid handle: a stored null is returned at once and the
	// compile is not tried again.
	const auto it = m_tfx_vertex_shaders.find(sel.Key());
	if (it != m_tfx_vertex_shaders.end())
		return it->second;

	// The defines must come before the source, because the preprocessor only applies them to the
	// text that follows. g_vulkan_shader_cache should exist by the first request, since a null
	// stored here stays until ReleaseTFXShaders or DestroyTFXPipelines removes it.
	std::string source = GetTFXVertexShaderMacros(sel, m_features.provoking_vertex_last);
	source.append(m_tfx_source);
	const VkShaderModule mod = g_vulkan_shader_cache ? g_vulkan_shader_cache->BuildVertexShaderModule(source) :
													   VK_NULL_HANDLE;
	m_tfx_vertex_shaders.emplace(sel.Key(), mod);
	return mod;
}

VkShaderModule GSDeviceVK::GetTFXFragmentShader(const GSHWDrawConfig::PSSelector& sel)
{
	const auto it = m_tfx_fragment_shaders.find(sel);
	if (it != m_tfx_fragment_shaders.end())
		return it->second;

	std::string source = GetTFXFragmentShaderMacros(sel);
	source.append(m_tfx_source);
	const VkShaderModule mod = g_vulkan_shader_cache ? g_vulkan_shader_cache->BuildFragmentShaderModule(source) :
													   VK_NULL_HANDLE;
	m_tfx_fragment_shaders.emplace(sel, mod);
	return mod;
}

// --- Pipelines ------------------------------------------------------------------------------------------

VkPipeline GSDeviceVK::LookupTFXPipeline(const PipelineSelector& p)
{
	const auto it = m_tfx_pipelines.find(p);
	if (it != m_tfx_pipelines.end())
		return it->second;

	// The result is stored under the selector as it was passed in, null included.
	// CreateTFXPipeline may adjust copies of the shader and blend state, but the key stays as
	// BuildPipelineSelector made it.
	const VkPipeline pipeline = CreateTFXPipeline(p);
	m_tfx_pipelines.emplace(p, pipeline);
	return pipeline;
}

VkPipeline GSDeviceVK::CreateTFXPipeline(const PipelineSelector& p)
{
	using C = GSHWDrawConfig;

	// A blend that cannot change what the colour mask lets through is left off, and the shader then
	// has no second output to write.
	GSHWDrawConfig::PSSelector pps = p.ps;
	// Only local copies change, not the key. Selectors that differ just in an ineffective blend
	// get separate pipelines but share one fragment shader, because the shader is looked up with
	// the adjusted copy.
	GSHWDrawConfig::BlendState pbs = p.bs;
	if (!p.bs.IsEffective(p.cms))
	{
		pps.no_color1 = 1;
		pbs = {};
	}

	const VkShaderModule vs = GetTFXVertexShader(p.vs);
	const VkShaderModule fs = GetTFXFragmentShader(pps);
	if (vs == VK_NULL_HANDLE || fs == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;

	VKGraphicsPipelineBuilder gpb;
	if (m_features.provoking_vertex_last)
		gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
	gpb.SetPipelineLayout(m_tfx_pipeline_layout);

	const bool primid_init =
		p.ps.date == C::PS_DATE_PRIMID_INIT_DATM0 || p.ps.date == C::PS_DATE_PRIMID_INIT_DATM1;
	VkRenderPass render_pass;
	if (primid_init)
	{
		render_pass = GetPrimIDRenderPass(p.ds != 0, false);
	}
	else
	{
		// The pass has to be compatible with the one the draw is recorded in, so attachments and
		// feedback loops come from the same selector bits. Vulkan ignores load operations when it
		// judges compatibility, so LOAD here does not tie the pipeline to passes that load.
		render_pass = GetTFXRenderPass(p.rt != 0, p.ds != 0, p.ps.colclip_hw != 0, p.dss.date ? 1u : 0u,
			(p.feedback_loop_flags & FeedbackLoopFlag_ReadAndWriteRT) != 0,
			(p.feedback_loop_flags & (FeedbackLoopFlag_ReadDS | FeedbackLoopFlag_ReadAndWriteDS)) != 0,
			p.rt ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
			p.ds ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE);
	}
	if (render_pass == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;
	gpb.SetRenderPass(render_pass, 0);

	// The selector's topology is two bits wide, so the fourth entry keeps the value 3 in range and
	// treats it as points.
	static constexpr VkPrimitiveTopology topologies[4] = {VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
		VK_PRIMITIVE_TOPOLOGY_LINE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_POINT_LIST};
	gpb.SetPrimitiveTopology(topologies[p.topology], false);
	gpb.SetRasterizationState(VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE);
	if (GetOptionalExtensions().vk_ext_line_rasterization &&
		p.topology == static_cast<uint32_t>(C::Topology::Line))
	{
		gpb.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
	}

	// Viewport, scissor, blend constants and line width are not baked in. They must be set on the
	// command buffer before a draw uses this pipeline.
	gpb.SetDynamicViewportAndScissorState();
	gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
	gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);

	gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs, "main");
	gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main");

	// With any vertex expansion the pipeline declares no vertex input at all, so the vertex shader
	// has to get its data another way.
	if (p.vs.expand == static_cast<uint8_t>(C::VSExpand::None))
	{
		// The 32-byte vertex of the GS: ST, RGBA, Q, XY, Z, UV, FOG.
		gpb.AddVertexBuffer(0, 32, VK_VERTEX_INPUT_RATE_VERTEX);
		// Locations must match the shader's inputs, and the offsets leave no gaps: 8 bytes of ST,
		// then six 4-byte fields from offset 8 to 28, which fills the 32-byte stride.
		gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, 0);
		gpb.AddVertexAttribute(1, 0, VK_FORMAT_R8G8B8A8_UINT, 8);
		gpb.AddVertexAttribute(2, 0, VK_FORMAT_R32_SFLOAT, 12);
		gpb.AddVertexAttribute(3, 0, VK_FORMAT_R16G16_UINT, 16);
		gpb.AddVertexAttribute(4, 0, VK_FORMAT_R32_UINT, 20);
		gpb.AddVertexAttribute(5, 0, VK_FORMAT_R16G16_UINT, 24);
		gpb.AddVertexAttribute(6, 0, VK_FORMAT_R8G8B8A8_UNORM, 28);
	}

	// Vulkan writes no depth while the depth test is disabled. The test therefore stays on for
	// ALWAYS with writes and goes off only when nothing is tested or written.
	const bool depth_test = !(p.dss.ztst == C::PS_ZTST_ALWAYS && !p.dss.zwe);
	gpb.SetDepthState(depth_test, p.dss.zwe != 0, DEPTH_COMPARE[p.dss.ztst]);
	if (p.dss.date)
	{
		// A fragment passes where stencil bit 0 is 1. With date_one a passing fragment sets it to
		// 0, so a second fragment on that pixel compares 0 with 1 and fails: one fragment per
		// pixel gets through. Without it the bit is kept and any number may pass.
		VkStencilOpState sos = {};
		sos.failOp = VK_STENCIL_OP_KEEP;
		sos.passOp = p.dss.date_one ? VK_STENCIL_OP_ZERO : VK_STENCIL_OP_KEEP;
		sos.depthFailOp = VK_STENCIL_OP_KEEP;
		sos.compareOp = VK_COMPARE_OP_EQUAL;
		sos.compareMask = 1;
		sos.writeMask = 1;
		sos.reference = 1;
		gpb.SetStencilState(true, sos, sos);
	}
	else
	{
		gpb.SetNoStencilState();
	}

	const VkColorComponentFlags write_mask = p.cms.wrgba & 0xFu;
	// MIN ignores the blend factors, and only red is written, so the draw's own blend and colour
	// mask play no part in this case.
	if (primid_init)
	{
		// The primitive-ID image keeps the lowest primitive index that fails the test.
		gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_MIN,
			VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT);
	}
	else if (pbs.enable)
	{
		// An op of 3 has no entry in BLEND_OPS and falls back to ADD. Alpha is always added,
		// whatever the colour op.
		gpb.SetBlendAttachment(0, true, BLEND_FACTORS[pbs.src_factor], BLEND_FACTORS[pbs.dst_factor],
			BLEND_OPS[pbs.op < 3 ? pbs.op : 0], BLEND_FACTORS[pbs.src_factor_alpha],
			BLEND_FACTORS[pbs.dst_factor_alpha], VK_BLEND_OP_ADD, write_mask);
	}
	else
	{
		gpb.SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
			VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, write_mask);
	}

	// Under framebuffer fetch no barrier separates overlapping primitives. This flag makes their
	// reads and writes of the colour attachment follow rasterization order instead.
	if (m_features.framebuffer_fetch && (p.feedback_loop_flags & FeedbackLoopFlag_ReadAndWriteRT))
		gpb.AddBlendFlags(VK_PIPELINE_COLOR_BLEND_STATE_CREATE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_BIT_EXT);

	if (!g_vulkan_shader_cache)
		return gpb.Create(GetDevice(), VK_NULL_HANDLE, true);

	// A stored shader the driver cannot build this pipeline from is dropped: both stages are then
	// got again (the dropped one compiled) and the pipeline is tried once more.
	const auto reload = [this, &gpb, &p, &pps]() {
		// The old entries must go first, or the two lookups below would return the same modules
		// again. The key is pps, not p.ps, because the fragment shader was stored under the
		// adjusted selector.
		ReleaseTFXShaders(p.vs, pps);
		const VkShaderModule new_vs = GetTFXVertexShader(p.vs);
		const VkShaderModule new_fs = GetTFXFragmentShader(pps);
		gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, new_vs, "main");
		gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, new_fs, "main");
		return new_vs != VK_NULL_HANDLE && new_fs != VK_NULL_HANDLE;
	};
	return g_vulkan_shader_cache->CreatePipeline(gpb, reload, true);
}

// Pipelines already built from these modules keep working, since Vulkan needs a module only while
// a pipeline is being created. The next request for either variant builds it anew.
void GSDeviceVK::ReleaseTFXShaders(GSHWDrawConfig::VSSelector vs, const GSHWDrawConfig::PSSelector& ps)
{
	if (const auto it = m_tfx_vertex_shaders.find(vs.Key()); it != m_tfx_vertex_shaders.end())
	{
		DestroyShaderModule(it->second);
		m_tfx_vertex_shaders.erase(it);
	}
	if (const auto it = m_tfx_fragment_shaders.find(ps); it != m_tfx_fragment_shaders.end())
	{
		DestroyShaderModule(it->second);
		m_tfx_fragment_shaders.erase(it);
	}
}

void GSDeviceVK::DestroyShaderModule(VkShaderModule module)
{
	if (g_vulkan_shader_cache)
		g_vulkan_shader_cache->DestroyShaderModule(module);
	else if (module != VK_NULL_HANDLE)
		vkDestroyShaderModule(GetDevice(), module, nullptr);
}

// The GPU must have finished with these pipelines before this runs. Each map is emptied after its
// handles are destroyed, so a second call finds nothing to free.
void GSDeviceVK::DestroyTFXPipelines()
{
	const VkDevice dev = GetDevice();
	for (const auto& [sel, pipeline] : m_tfx_pipelines)
	{
		if (pipeline != VK_NULL_HANDLE)
			vkDestroyPipeline(dev, pipeline, nullptr);
	}
	m_tfx_pipelines.clear();
	for (const auto& [sel, mod] : m_tfx_vertex_shaders)
		DestroyShaderModule(mod);
	m_tfx_vertex_shaders.clear();
	for (const auto& [sel, mod] : m_tfx_fragment_shaders)
		DestroyShaderModule(mod);
	m_tfx_fragment_shaders.clear();
	// The remembered binding may name a pipeline destroyed above. Without the reset, a later
	// handle with the same value could be taken for one already bound.
	m_current_pipeline = VK_NULL_HANDLE;
}

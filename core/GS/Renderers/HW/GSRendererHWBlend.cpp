// The hardware renderer: the GS blend ((A - B) * C >> 7) + D on the device. Each equation has a row
// in the blend table telling how the fixed-function blend can do it; the emulation then chooses
// between the hardware blend, the shader (reading the target), a one/one mix of both, an
// accumulation, a second blend pass, and a colour-clip texture for wrapping colours.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "core/GS/GSLocalMemory.h"

#include <array>
#include <cstdint>

namespace
{
using DC = GSHWDrawConfig;
using Row = GSRendererHW::BlendRow;

constexpr uint8_t ADD = DC::OP_ADD;
constexpr uint8_t SUB = DC::OP_SUBTRACT;
constexpr uint8_t REV = DC::OP_REV_SUBTRACT;
constexpr uint8_t ONE = DC::CONST_ONE;
constexpr uint8_t ZERO = DC::CONST_ZERO;
constexpr uint8_t CD = DC::DST_COLOR;
constexpr uint8_t CS1 = DC::SRC1_COLOR;
constexpr uint8_t ICS1 = DC::INV_SRC1_COLOR;
constexpr uint8_t AD = DC::DST_ALPHA;
constexpr uint8_t IAD = DC::INV_DST_ALPHA;
constexpr uint8_t CF = DC::CONST_COLOR;
constexpr uint8_t ICF = DC::INV_CONST_COLOR;

// A = B: the colour term vanishes and only D remains.
#define SAME_AB {0x4000, ADD, ONE, ZERO}, {0x0001, ADD, ZERO, ONE}, {0x4000, ADD, ZERO, ZERO}

// A row's place is A * 27 + B * 9 + C * 3 + D with each operand 0 to 2, so the order of the
// entries is part of the data. The standard blend (Cs - Cd) * As + Cd has A 0, B 1, C 0, D 1 and
// lands on entry 10, whose factors are SRC1_COLOR and INV_SRC1_COLOR. The SAME_AB groups repeat
// because C has no effect when A equals B.
constexpr std::array<Row, 81> s_blend_table = {{
	// A = Cs, B = Cs
	SAME_AB, SAME_AB, SAME_AB,
	// A = Cs, B = Cd
	{0x8800, SUB, ONE, CS1}, {0x0400, ADD, CS1, ICS1}, {0x0400, SUB, CS1, CS1},
	{0x8000, SUB, ONE, AD}, {0x0000, ADD, AD, IAD}, {0x0020, SUB, AD, AD},
	{0x8800, SUB, ONE, CF}, {0x0400, ADD, CF, ICF}, {0x0400, SUB, CF, CF},
	// A = Cs, B = 0
	{0x4000, ADD, ONE, ZERO}, {0x2000, ADD, CS1, ONE}, {0x4000, ADD, CS1, ZERO},
	{0x8100, ADD, ONE, ZERO}, {0x0008, ADD, AD, ONE}, {0x0008, ADD, AD, ZERO},
	{0x4000, ADD, ONE, ZERO}, {0x2000, ADD, CF, ONE}, {0x4000, ADD, CF, ZERO},
	// A = Cd, B = Cs
	{0x1000, ADD, ICS1, CS1}, {0x8400, REV, CS1, ONE}, {0x0400, REV, CS1, CS1},
	{0x0000, ADD, IAD, AD}, {0x8000, REV, AD, ONE}, {0x0020, REV, AD, AD},
	{0x1000, ADD, ICF, CF}, {0x8400, REV, CF, ONE}, {0x0400, REV, CF, CF},
	// A = Cd, B = Cd
	SAME_AB, SAME_AB, SAME_AB,
	// A = Cd, B = 0
	{0x0010, ADD, ONE, CS1}, {0x0002, ADD, CD, CS1}, {0x0004, ADD, CD, CS1},
	{0x0040, ADD, ONE, AD}, {0x0002, ADD, CD, AD}, {0x0020, ADD, ZERO, AD},
	{0x0010, ADD, ONE, CF}, {0x0002, ADD, CD, CF}, {0x0004, ADD, CD, CF},
	// A = 0, B = Cs
	{0x4000, ADD, ICS1, ZERO}, {0x2000, REV, CS1, ONE}, {0x4000, REV, CS1, ZERO},
	{0x0200, ADD, IAD, ZERO}, {0x0008, REV, AD, ONE}, {0x0000, REV, AD, ZERO},
	{0x4000, ADD, ICF, ZERO}, {0x2000, REV, CF, ONE}, {0x4000, REV, CF, ZERO},
	// A = 0, B = Cd
	{0x0010, SUB, ONE, CS1}, {0x0000, ADD, ZERO, ICS1}, {0x0000, SUB, ZERO, CS1},
	{0x0040, SUB, ONE, AD}, {0x0080, ADD, ZERO, IAD}, {0x0000, SUB, ZERO, AD},
	{0x0010, SUB, ONE, CF}, {0x0000, ADD, ZERO, ICF}, {0x0000, SUB, ZERO, CF},
	// A = 0, B = 0
	SAME_AB, SAME_AB, SAME_AB,
}};

#undef SAME_AB

// A factor of this kind takes its value from the shader's second output, so each state built below
// must clear the matching no_color1 when this holds. Colour and alpha factors both count.
bool UsesSecondOutput(uint32_t factor)
{
	return factor == DC::SRC1_COLOR || factor == DC::INV_SRC1_COLOR || factor == DC::SRC1_ALPHA ||
		   factor == DC::INV_SRC1_ALPHA;
}

// The same conditions as ShaderTestsDepth in the alpha test code; a selector value added to one
// belongs in the other too. EmulateBlending uses it to give up its blend-unit shortcuts when the
// device has no depth feedback.
bool ShaderTestsDepthForBlend(const DC::PSSelector& ps)
{
	return ps.ztst == DC::PS_ZTST_GEQUAL || ps.ztst == DC::PS_ZTST_GREATER ||
		   ps.afail == DC::PS_AFAIL_FB_ONLY || ps.afail == DC::PS_AFAIL_RGB_ONLY_SW_Z ||
		   ps.aa1 == DC::PS_AA1_TRIANGLE_SW_Z;
}

// Enables the state and starts from a zeroed one, so a field not passed in stays zero. The
// constant is handed over as the raw 0 to 255 factor, where 128 stands for one.
DC::BlendState MakeBlend(bool constant, uint32_t op, uint32_t src, uint32_t dst, uint32_t src_alpha,
	uint32_t dst_alpha, uint32_t constant_value)
{
	DC::BlendState b{};
	b.enable = true;
	b.constant_enable = constant;
	b.op = op;
	b.src_factor = src;
	b.dst_factor = dst;
	b.src_factor_alpha = src_alpha;
	b.dst_factor_alpha = dst_alpha;
	b.constant = constant_value;
	return b;
}
} // namespace

// An index past the table gives row 0, which writes the source colour unblended, instead of
// reading out of bounds.
const GSRendererHW::BlendRow& GSRendererHW::GetBlendRow(uint32_t index)
{
	return s_blend_table[index < s_blend_table.size() ? index : 0];
}

// Works in order from the registers to a folded equation, a table row, a path (blend unit, mix,
// accumulation or full shader) and then the device state. Each exit assigns config.blend anew, so
// EmulateAlphaTestSecondPass, which copies config.ps and edits the alpha factors of the blend, has
// to run after it. new_scale_rt_alpha is both read and set: it tells whether the target's alpha is
// in its scaled form after this draw.
void GSRendererHW::EmulateBlending(int rt_alpha_min, int rt_alpha_max, DestinationAlphaPlan& plan,
	GSTextureCache::Target* rt, bool can_scale_rt_alpha, bool& new_scale_rt_alpha)
{
	GSHWDrawConfig& config = m_draw_config;
	const GSDevice::FeatureSupport& features = g_render_device->Features();
	const KorvuConfig::GSOptions& options = GetOptions();
	const uint32_t level = options.accurate_blending_unit;
	const GIFRegALPHA& ALPHA = m_context->ALPHA;
	const bool pabe_on = m_draw_env.PABE.PABE != 0;
	const bool clamp = m_draw_env.COLCLAMP.CLAMP != 0;
	const bool barrier_capable = features.texture_barrier || features.framebuffer_copy;
	const bool no_overlap = m_prim_overlap == PRIM_OVERLAP_NO;
	const uint32_t fpsm = m_working_regs.FRAME.PSM;
	const GSLocalMemory::PSMInfo& fmt = GSLocalMemory::s_psmInfo[fpsm & 63];

	if (!m_vt.m_alpha.valid)
		CalcAlphaMinMax(0, 500);
	const int amin = m_vt.m_alpha.min;
	const int amax = m_vt.m_alpha.max;

	// 1. PABE: pixels whose source alpha has bit 7 clear are not blended.
	const uint32_t alpha_byte = static_cast<uint32_t>(ALPHA.A | (ALPHA.B << 2) | (ALPHA.C << 4) | (ALPHA.D << 6));
	// Below 128 bit 7 is clear on all pixels, so none blends. 0x44 is A 0, B 1, C 0, D 1, that is
	// (Cs - Cd) * As + Cd: a pixel with alpha 128 blends to exactly Cs and the rest are left as
	// Cs, so blending changes nothing there either.
	if (pabe_on && (amax < 128 || (amax == 128 && alpha_byte == 0x44)))
	{
		config.blend = {};
		return;
	}

	// 2. Blending off, or everything it could change is masked.
	const uint32_t mask_test = fmt.bpp == 16 ? 0xFF070707u : 0xFF000000u;
	// Alpha bits are counted as masked because the blend only changes colour. A 16-bit frame also
	// drops the low three bits of each channel, so FBMSK 0x00F8F8F8 already leaves nothing to
	// blend there, while a 32-bit frame would still write those low bits. Coverage alpha needs the
	// blend even when ABE is off.
	if ((!m_prim->ABE || (mask_test | m_working_regs.FRAME.FBMSK) == 0xFFFFFFFFu) && !IsCoverageAlpha())
	{
		config.blend = {};
		return;
	}

	// 3. The equation, with constant operands folded.
	uint32_t AFIX = ALPHA.FIX;
	// The registers' fourth encoding is folded so that each operand stays within 0 to 2. A 3 left
	// in A would give an index of at least 81, and GetBlendRow would answer with row 0.
	uint32_t A = ALPHA.A, B = ALPHA.B, C = ALPHA.C, D = ALPHA.D;
	if (A == 3)
		A = DC::PS_BLEND_ZERO;
	if (B == 3)
		B = DC::PS_BLEND_ZERO;
	if (C == 3)
		C = DC::PS_BLEND_AF;
	if (D == 3)
		D = DC::PS_BLEND_ZERO;

	const GIFRegTEX0& TEX0 = m_working_regs.TEX0;
	const bool tme = m_prim->TME != 0;
	const bool fog_colour = m_prim->FGE && (m_draw_env.FOGCOL.U64 & 0xFFFFFFu) != 0;
	const bool vertex_rgb = m_vt.m_max.c[0] != 0 || m_vt.m_max.c[1] != 0 || m_vt.m_max.c[2] != 0;
	// Tells whether the source colour can be anything but black. Modulating by a black vertex
	// colour gives black whatever the texture holds; decal ignores the vertex colour, and the
	// remaining functions can add vertex alpha, so those count as non-zero.
	const bool cs_nonzero = (tme && TEX0.TFX == TFX_DECAL) || fog_colour || vertex_rgb ||
							(tme && TEX0.TFX != TFX_MODULATE && m_vt.m_max.c[3] != 0);
	if (!cs_nonzero)
	{
		// With black Cs, (Cs - Cd) * As + Cd becomes (0 - Cd) * As + Cd, whose row only multiplies
		// the destination by INV_SRC1_COLOR. It can then qualify for the cheaper in-range cases
		// below.
		if (A == DC::PS_BLEND_CS)
			A = DC::PS_BLEND_ZERO;
		if (B == DC::PS_BLEND_CS)
			B = DC::PS_BLEND_ZERO;
		if (D == DC::PS_BLEND_CS)
			D = DC::PS_BLEND_ZERO;
	}
	if (C == DC::PS_BLEND_AS && amin == amax)
	{
		// One alpha value for the whole draw works as the fixed factor: a range of 64 to 64
		// becomes AFIX 64, and the blend constant replaces the shader's second output.
		C = DC::PS_BLEND_AF;
		AFIX = static_cast<uint32_t>(amin);
	}
	if (C == DC::PS_BLEND_AD && rt_alpha_min == rt_alpha_max)
	{
		// Folding a uniform target alpha removes the need to read it per pixel, along with the
		// scaling question that comes with destination alpha.
		C = DC::PS_BLEND_AF;
		AFIX = static_cast<uint32_t>(rt_alpha_min);
	}
	else if (C == DC::PS_BLEND_AD && fmt.formatClass == 1)
	{
		// A 24-bit frame reads alpha as 128.
		C = DC::PS_BLEND_AF;
		AFIX = 128;
	}

	// 4. Predicates and simplification.
	const bool c_as = C == DC::PS_BLEND_AS, c_ad = C == DC::PS_BLEND_AD, c_af = C == DC::PS_BLEND_AF;
	const bool alpha_c0_zero = c_as && amax == 0;
	const bool alpha_one = (c_as && amin == 128 && amax == 128) || (c_af && AFIX == 128);
	// The equation shifts by 7, so 128 is a factor of one and 255 is almost two, beyond what a
	// blend factor can carry. The "min_one" and "c2_high" forms mean the factor exceeds one on all
	// pixels; "max_one" means it may on some. Destination alpha is kept out of the combined forms
	// because its range comes from the target.
	const bool alpha_c0_high_min_one = c_as && amin > 128;
	const bool alpha_c0_high_max_one = c_as && amax > 128;
	const bool alpha_c1_high_min_one = c_ad && rt_alpha_min > 128;
	const bool alpha_c2_high_one = c_af && AFIX > 128;
	const bool alpha_high_one = alpha_c0_high_min_one || alpha_c2_high_one;
	const bool alpha_high_max_one = alpha_c0_high_max_one || alpha_c2_high_one;
	const bool alpha_le_one = (c_as && amax <= 128) || (c_af && AFIX <= 128);
	const bool alpha_c1_le_one = c_ad && rt_alpha_max <= 128;

	if (A == B)
	{
		// The product is zero, so C is cleared as well and the index reduces to D, one of the
		// first three rows.
		A = B = C = 0;
	}
	else if (B == D && alpha_one)
	{
		// (A - B) * 1 + B is simply A, so the draw becomes a plain copy of A.
		D = A;
		A = B = C = 0;
	}
	else if (alpha_c0_zero || (c_af && AFIX == 0))
	{
		// A zero factor removes the product; equal A and B select a row that depends on D alone.
		A = B = DC::PS_BLEND_CS;
	}
	else if (A == DC::PS_BLEND_ZERO && clamp &&
			 (D == DC::PS_BLEND_ZERO || (B == D && (alpha_c1_high_min_one || alpha_high_one))))
	{
		// The result cannot be above zero, and clamping makes it black. With B and D both 100 and
		// a factor of 192, the value is 100 - 150 = -50, which clamps to 0. When colours wrap, -50
		// would keep its low bits, hence the clamp condition.
		A = B = C = 0;
		D = DC::PS_BLEND_ZERO;
	}
	// These hold the folded equation and factor, which may differ from the ALPHA register. Later
	// changes to the local AFIX do not reach them.
	m_blend_equation = static_cast<uint8_t>(A | (B << 2) | (C << 4) | (D << 6));
	m_blend_fix = static_cast<uint8_t>(AFIX);

	config.ps.blend_a = A;
	config.ps.blend_b = B;
	config.ps.blend_c = C;
	config.ps.blend_d = D;

	// 5. Alpha not written while C reads it: the shader masks it and blends with As in its place.
	uint32_t lookup_c = C;
	if (C == DC::PS_BLEND_AD && !(config.colormask.wrgba & 8) &&
		!(level == 0 && clamp && !config.require_one_barrier))
	{
		// C itself stays Ad, so the destination-alpha predicates still hold; only the row lookup
		// uses As. That picks a row with SRC1 factors, which the shader can fill with the alpha it
		// read, instead of DST_ALPHA ones.
		config.ps.a_masked = 1;
		config.require_one_barrier = true;
		lookup_c = DC::PS_BLEND_AS;
	}

	// 6. The row.
	const BlendRow& row = GetBlendRow(A * 27 + B * 9 + lookup_c * 3 + D);
	const uint32_t F = row.flags;
	const bool dither = config.ps.dither != 0;

	// 7. Whether the result stays within range without clipping.
	const bool pabe_partial = pabe_on && amin < 128;
	bool cd_only_in_range = false;
	bool blend_in_range = false;
	if (!pabe_partial)
	{
		// Destination alpha counts as fitting only when it is held in scaled form, since otherwise
		// the blend unit would not read 128 as one.
		const bool fits = alpha_le_one || (alpha_c1_le_one && new_scale_rt_alpha);
		// With a factor between zero and one, Cd * C and Cd * (1 - C) cannot rise above Cd or fall
		// below zero, so neither clamping nor wrapping can matter.
		const bool cd_times_c = A == DC::PS_BLEND_CD && B == DC::PS_BLEND_ZERO && D == DC::PS_BLEND_ZERO;
		const bool cd_times_inv_c = A == DC::PS_BLEND_ZERO && B == DC::PS_BLEND_CD && D == DC::PS_BLEND_CD;
		cd_only_in_range = (cd_times_c || cd_times_inv_c) && fits;
		const bool standard = A == DC::PS_BLEND_CS && B == DC::PS_BLEND_CD && D == DC::PS_BLEND_CD;
		// A weighted average of two bytes stays between them: Cs 200, Cd 100 and a factor of 64
		// give 100 * 64 / 128 + 100 = 150. Such a draw needs no colour-clip texture.
		blend_in_range = ((F & BLEND_ACCU_INV) || standard) && fits;
	}

	// 8. Candidates.
	bool mix_ok = (F & BLEND_MIX) || (alpha_one && D != A && row.dst != ZERO);
	const bool accu_one = (F & BLEND_ACCU_ONE) && (B != D || !alpha_high_one);
	// An accumulation depends on the blend unit clamping its sum, so it is not a candidate when
	// colours wrap.
	bool accu_candidate = (accu_one || (F & (BLEND_ACCU_DOUBLE | BLEND_ACCU_INV))) && clamp;
	bool hw_half_d = false, hw_one_minus = false, hw_inv = false, special_path = false;
	if (level >= 1 && no_overlap && !features.texture_barrier)
	{
		// Reading the target costs a copy per draw: prefer tricks done by the blend unit alone.
		hw_half_d = accu_one && clamp && alpha_high_max_one && D == DC::PS_BLEND_ZERO;
		hw_one_minus = (F & BLEND_ACCU_ONE) && clamp && B == D && !dither && alpha_high_one;
		hw_inv = clamp && (F & BLEND_ACCU_INV) && alpha_high_one && !dither;
		if (hw_half_d || hw_one_minus || hw_inv)
			accu_candidate = false;
		special_path = clamp;
	}
	// True when the shader already reads the target for another reason, so blending there adds
	// little. With a single barrier this holds only if primitives do not overlap or the draw is a
	// target-as-texture or shuffle draw; otherwise later primitives would blend with colours from
	// before the draw.
	bool dest_read;
	if (barrier_capable && config.require_full_barrier)
		dest_read = true;
	else if (config.require_one_barrier)
		dest_read = no_overlap || config.ps.tex_is_fb ? true : config.ps.shuffle != 0;
	else
		dest_read = config.ps.shuffle != 0 || (no_overlap && config.tex && config.tex == config.rt);

	// 9. Whether the shader must blend.
	const bool pass_candidate = special_path && (hw_half_d || hw_one_minus || hw_inv || (F & 0x03F8));
	// The additions below apply only where a target read can be correct: with barriers, or with no
	// overlap, when a copy taken before the draw is still current for each pixel.
	bool needs_shader = dest_read;
	if (barrier_capable || no_overlap)
	{
		if ((F & BLEND_SHADER_ONLY) ||
			((config.require_one_barrier || config.ps.a_masked) && (no_overlap || features.framebuffer_fetch)))
		{
			needs_shader = true;
		}
		else if (pass_candidate || (F & BLEND_HW_SRC_ALPHA))
		{
			needs_shader |= c_ad && no_overlap && !pass_candidate && !new_scale_rt_alpha;
		}
		else
		{
			// A factor above one exceeds the unit's range, but at this point it forces the shader
			// only for draws without overlap. Overlapping ones are left to the accuracy level.
			const bool x = alpha_high_max_one && no_overlap;
			if (!c_ad || !no_overlap || x)
				needs_shader |= x;
			else
				needs_shader |= !new_scale_rt_alpha;
		}
	}

	// 10. Accuracy level.
	bool level_wants_shader = false;
	// Each step widens what goes to the shader: levels 0 to 2 ask for nothing here, 3 adds
	// destination alpha above 128 or not scalable and a fixed factor above 128, 4 adds source
	// alpha that may exceed 128, and anything higher takes all equations.
	switch (level)
	{
		case 0:
		case 1:
		case 2:
			break;
		case 3:
			level_wants_shader = (c_ad && (rt_alpha_max > 128 || !(new_scale_rt_alpha || can_scale_rt_alpha))) ||
								 (A != B && alpha_c2_high_one);
			break;
		case 4:
			level_wants_shader = (c_ad && (rt_alpha_max > 128 || !(new_scale_rt_alpha || can_scale_rt_alpha))) ||
								 (A != B && alpha_c2_high_one) || (A != B && alpha_c0_high_max_one);
			break;
		default:
			level_wants_shader = true;
			mix_ok = mix_ok && (!barrier_capable || fmt.bpp == 32);
			break;
	}
	// Sprites in fewer than 100 batches are blended in the shader from level 2 on, as the number
	// of barriers stays limited. Without a colour target the scale is taken as one.
	if (level >= 2 && barrier_capable && m_vt.m_prim_class == GS_SPRITE_CLASS && !level_wants_shader)
		level_wants_shader = GetBatchCount(rt ? rt->m_scale : 1.0f) < 100;
	const bool shader_by_level = level_wants_shader && (barrier_capable || no_overlap);

	// 11. Which path.
	bool keep_dest, accumulate, shader_path;
	if (level >= 1)
	{
		// Dither can push a result out of range after the blend. A draw that already reads the
		// target is excluded too, because step 13 turns the shader off for in-range blends.
		const bool clip_free = !dither && !dest_read;
		// With PABE splitting the draw, the pixels it leaves unblended take the source colour: the
		// equation is no no-op there, and the blend unit alone cannot tell the pixels apart.
		keep_dest = (F & BLEND_KEEP_DEST) && !dither && !pabe_partial;
		cd_only_in_range = cd_only_in_range && clip_free;
		blend_in_range = blend_in_range && clip_free;
		// A 16-bit frame keeps the top five bits of each blended channel, cut from the GS result: the
		// blend unit would round the sum and keep eight bits, so the shader blends and cuts.
		const bool cut_in_shader = fmt.bpp == 16 && (barrier_capable || no_overlap);
		// Keeps the answer from before a target read or a 16-bit cut disables mixing. Without it
		// such a draw could fall through to the blend unit instead of the full shader blend.
		const bool mix_before = mix_ok;
		mix_ok = mix_ok && !dest_read && !cut_in_shader;
		const bool sw = needs_shader || shader_by_level || (F & BLEND_NO_DEST) || mix_before || pabe_partial ||
						cut_in_shader;
		// shader_path covers mixes, accumulations and full shader blends alike; step 17 tells them
		// apart by mix_ok first and accumulate second. An accumulation is taken only when nothing
		// else asks for the shader.
		accumulate = accu_candidate && !sw;
		shader_path = sw || accumulate;
	}
	else
	{
		keep_dest = (F & BLEND_KEEP_DEST) != 0;
		accumulate = accu_candidate;
		// No blending for accuracy here: only an equation the blend unit cannot do at all, or a
		// masked alpha, goes to the shader.
		shader_path = (F & (BLEND_NO_DEST | BLEND_SHADER_ONLY)) || config.ps.a_masked || accumulate;
	}

	// 12. Cases where only the full shader blend will do.
	if ((features.framebuffer_fetch && (config.require_one_barrier || config.require_full_barrier)) ||
		(ShaderTestsDepthForBlend(config.ps) && !features.depth_feedback) || options.UseDebugBlend)
	{
		shader_path = true;
		// The in-range flags are cleared as well, or step 13 would set shader_path back to false
		// for wrapping colours.
		keep_dest = accumulate = mix_ok = cd_only_in_range = blend_in_range = false;
	}

	// 13. Colour clipping when colours wrap.
	if (!clamp)
	{
		// Wrapping needs help because a plain 8-bit target clamps: 200 + 100 = 300 should become
		// 44 but would be stored as 255. An in-range or unchanged colour cannot show the
		// difference.
		const bool clip_not_needed = keep_dest || cd_only_in_range || blend_in_range;
		const bool continues = NextDrawContinuesColourClip();
		GSTexture* clip_tex = g_render_device->GetColorClipTexture();
		bool done = false;
		if (clip_tex && rt && rt->m_texture)
		{
			// Earlier draws' colours are still in the clip texture, so this draw goes on with it
			// even if its own blend needs no wrapping. It is resolved here unless the next draw
			// continues the sequence.
			if (clip_tex->GetSize() == rt->m_texture->GetSize())
			{
				if (clip_not_needed)
				{
					shader_path = false;
				}
				else if (mix_ok)
				{
					// The final sum of a mix is made by the blend unit, after the shader, so the
					// shader cannot wrap it. colclip is for a result the shader holds whole;
					// colclip_hw leaves the wrap to the clip texture.
					config.ps.colclip_hw = 1;
					shader_path = true;
				}
				else if (shader_path)
				{
					config.ps.colclip = 1;
				}
				else
				{
					config.ps.colclip_hw = 1;
				}
				config.colclip_mode = continues ? DC::ColClipMode::None : DC::ColClipMode::ResolveOnly;
				done = true;
			}
			else
			{
				// Left by a draw on a target of another size: put it back before it is forgotten.
				const GSRect& area = config.colclip_update_area;
				const GSSize csz = clip_tex->GetSize();
				const float cw = static_cast<float>(csz.width), ch = static_cast<float>(csz.height);
				// The source rectangle is in fractions of the clip texture and the destination in
				// pixels, so the same area is copied back although the two sizes differ.
				const GSRectF src{static_cast<float>(area.left) / cw, static_cast<float>(area.top) / ch,
					static_cast<float>(area.right) / cw, static_cast<float>(area.bottom) / ch};
				const GSRectF dst{static_cast<float>(area.left), static_cast<float>(area.top),
					static_cast<float>(area.right), static_cast<float>(area.bottom)};
				g_render_device->StretchRectRegion(clip_tex, src, rt->m_texture, dst,
					static_cast<uint32_t>(ShaderConvert::COLCLIP_RESOLVE) | (0xFu << 8), false);
				// Has to follow the copy, or the colours held there would be lost. done stays
				// false, so the draw then chooses its mode as if there had been no clip texture.
				g_render_device->SetColorClipTexture(nullptr);
			}
		}
		if (!done)
		{
			if (clip_not_needed)
			{
				shader_path = false;
				config.colclip_mode = DC::ColClipMode::None;
			}
			else if (features.framebuffer_fetch || no_overlap || (F & BLEND_NO_DEST))
			{
				// The shader can compute and wrap the whole result itself, which spares a
				// conversion and a resolve. Mixing and accumulating are dropped because they leave
				// part of the sum to the unit.
				config.ps.colclip = 1;
				shader_path = true;
				accumulate = mix_ok = false;
				config.colclip_mode = DC::ColClipMode::None;
			}
			else if (mix_ok)
			{
				config.ps.colclip_hw = 1;
				shader_path = true;
				config.colclip_mode =
					continues ? DC::ColClipMode::ConvertOnly : DC::ColClipMode::ConvertAndResolve;
			}
			else if (shader_path)
			{
				config.ps.colclip = 1;
				config.colclip_mode = DC::ColClipMode::None;
			}
			else
			{
				config.ps.colclip_hw = 1;
				config.colclip_mode =
					continues ? DC::ColClipMode::ConvertOnly : DC::ColClipMode::ConvertAndResolve;
			}
		}
		config.colclip_frame = m_working_regs.FRAME;
	}

	// 14. PABE with pixels on both sides of bit 7.
	if (pabe_partial && shader_path)
	{
		// A mix can apply the test per pixel by putting the destination factor in the second
		// output. A reverse subtract cannot: dropping Cd would leave minus the source, not the
		// source colour an unblended pixel needs.
		if (mix_ok && row.op != REV)
		{
			config.ps.pabe = 1;
		}
		else if (!barrier_capable && !no_overlap)
		{
			// The target could only be read from a copy made before the draw, which primitives that
			// overlap would make wrong: a mix or an accumulation keeps the hardware blend, without PABE.
			config.ps.pabe = !mix_ok && !accumulate;
		}
		else
		{
			config.ps.pabe = 1;
			if (config.ps.colclip_hw)
			{
				// A full shader blend wraps its own result, so the clip texture is no longer used.
				// If one exists, its colours must return to the target before the shader reads
				// them.
				config.ps.colclip_hw = 0;
				config.ps.colclip = 1;
				config.colclip_mode = g_render_device->GetColorClipTexture() ? DC::ColClipMode::EarlyResolve :
																			   DC::ColClipMode::None;
			}
			accumulate = mix_ok = false;
		}
	}

	// 15. The blend leaves the colour as it is.
	if (keep_dest)
	{
		config.blend = {};
		config.ps.blend_a = config.ps.blend_b = config.ps.blend_c = config.ps.blend_d = 0;
		// Only the alpha bit of the write mask survives: the colour would be written back
		// unchanged.
		config.colormask.wrgba &= 8;
		if (can_scale_rt_alpha && (config.colormask.wrgba & 8) && !new_scale_rt_alpha && rt)
		{
			// Old alpha can be taken as scaled without converting it only if this draw replaces it
			// throughout the valid area. One skipped pixel would leave two scales in the same
			// target.
			new_scale_rt_alpha = Contains(m_draw_rect, rt->m_valid) && m_primitive_covers_without_gaps == 3 &&
								 !plan.DATE && m_working_regs.TEST.AFAIL == AFAIL_FB_ONLY && DepthTestAlwaysPasses();
		}
		return;
	}

	// The shader's equation becomes (Cs - Cs) * C + Cs, the plain source colour, and the row's
	// operation and factors do the blending. blend_c keeps its value, so the shader still knows
	// which alpha to supply as a factor.
	if (!shader_path)
	{
		// 16. The blend unit does it.
		config.ps.blend_a = config.ps.blend_b = config.ps.blend_d = DC::PS_BLEND_CS;
		uint32_t op = row.op, src = row.src, dst = row.dst;
		// An 8-bit target returns alpha 128 as 128 / 255, about a half, where the equation means
		// one. The doubling modes and second passes below make up for this.
		bool ad_uncorrected = c_ad && !new_scale_rt_alpha && !can_scale_rt_alpha;

		if (can_scale_rt_alpha && !config.ps.a_masked && c_ad && !(F & BLEND_SHADER_ONLY) && rt)
		{
			const GIFRegTEST& TEST = m_working_regs.TEST;
			// A failing FB_ONLY pixel still writes the frame in full, and RGB_ONLY spares alpha
			// only in a 32-bit format, so neither leaves old alpha behind in these cases.
			const bool test_cannot_fail = !TEST.ATE || TEST.ATST == ATST_ALWAYS || TEST.AFAIL == AFAIL_FB_ONLY ||
										  (TEST.AFAIL == AFAIL_RGB_ONLY && fmt.transferBpp != 32);
			const bool overwrites = Contains(m_draw_rect, rt->m_valid) && m_primitive_covers_without_gaps == 3 &&
									!plan.DATE_PRIMID && !plan.DATE_BARRIER && test_cannot_fail &&
									DepthTestAlwaysPasses();
			if (!overwrites)
			{
				// Converts the alpha already stored, which is needless when the draw overwrites it
				// all. config.rt is then taken from the target again so that it names the texture
				// now in use.
				rt->ScaleRTAlpha();
				config.rt = rt->m_texture;
			}
			new_scale_rt_alpha = true;
			config.ps.rta_correction = rt->m_rt_alpha_scale;
			ad_uncorrected = false;
		}

		DC::BlendMultiPass& mp = config.blend_multi_pass;
		// The second pass writes the draw's alpha as it is. A negative blend_hw leaves the pass's
		// shader mode untouched.
		auto second = [&](uint32_t sop, uint32_t ssrc, uint32_t sdst, int blend_hw) {
			mp.blend = MakeBlend(false, sop, ssrc, sdst, ONE, ZERO, 0);
			mp.enable = true;
			if (blend_hw >= 0)
				mp.blend_hw = static_cast<uint8_t>(blend_hw);
		};
		// The first matching branch wins, so the order sets the priority. Where a factor exceeds
		// one or Ad reads as half, the second pass brings in the source or the target again: Cs *
		// Ad applied twice at about 0.5 gives the full Cs for an alpha of 128.
		if (special_path)
		{
			if (hw_half_d)
			{
				// The first pass takes the plain difference of the colours with both factors one.
				// The second multiplies what is stored by the sum of the shader's output and its
				// factor, which can exceed one: 192 needs 1.5.
				mp.blend = MakeBlend(c_af, ADD, CD, c_af ? CF : CS1, ONE, ZERO, AFIX);
				mp.enable = true;
				mp.blend_hw = DC::PS_BLEND_HW_SRC_ALPHA_DST_FACTOR;
				src = ONE;
				dst = ONE;
			}
			else if (hw_one_minus)
			{
				// (Cs - Cd) * C + Cd equals Cs * C - Cd * (C - 1). For C above one both weights
				// are positive, at 192 they are 1.5 and 0.5, so a subtraction can express it.
				config.ps.blend_hw = DC::PS_BLEND_HW_SRC_INV_DST_BLEND_HALF;
				op = SUB;
				src = ONE;
				dst = CS1;
				second(row.op, CD, ONE, DC::PS_BLEND_HW_SRC_ONE_DST_FACTOR);
			}
			else if (hw_inv)
			{
				// The mirrored case: Cs * (1 - C) + Cd * C is Cd * C - Cs * (C - 1), hence the
				// reverse subtract.
				config.ps.blend_hw = DC::PS_BLEND_HW_INV_SRC_DST_BLEND_HALF;
				op = REV;
				src = ONE;
				dst = CS1;
				second(row.op, CD, ONE, DC::PS_BLEND_HW_SRC_ONE_DST_FACTOR);
			}
			else if ((alpha_high_max_one || ad_uncorrected) && (F & BLEND_HW_SRC_ONE))
			{
				config.ps.blend_hw = DC::PS_BLEND_HW_SRC_HALF_ONE_DST_FACTOR;
				dst = c_ad ? AD : CS1;
				second(row.op, row.src, ONE, DC::PS_BLEND_HW_SRC_ONE_DST_FACTOR);
			}
			else if ((F & BLEND_HW_SRC_DOUBLE) && ad_uncorrected)
			{
				second(row.op, row.src, ONE, -1);
			}
			else if ((F & BLEND_PASS_ALPHA) && alpha_high_max_one)
			{
				config.ps.blend_hw = DC::PS_BLEND_HW_SRC_ALPHA_DST_FACTOR;
				const uint32_t prev_dither = config.ps.dither;
				// Dither is moved to the second pass; added in the first it would be carried into
				// the next multiplication.
				config.ps.dither = 0;
				op = ADD;
				src = CD;
				dst = c_af ? CF : CS1;
				second(row.op, row.src, ONE, -1);
				mp.dither = static_cast<uint8_t>((prev_dither * options.dithering_ps2) & 3);
			}
			else if ((F & BLEND_PASS_ADD_CD) && ad_uncorrected)
			{
				second(ADD, CD, ONE, DC::PS_BLEND_HW_SRC_ONE_DST_FACTOR);
			}
			else if ((F & BLEND_PASS_HALF_AF) && ad_uncorrected)
			{
				C = DC::PS_BLEND_AF;
				config.ps.blend_c = C;
				// 64 / 128 halves the source. C is changed with it so that the constant is enabled
				// below and the factor is this 64, not the register's value.
				AFIX = 64;
				src = CF;
				second(ADD, CD, ONE, DC::PS_BLEND_HW_SRC_ONE_DST_FACTOR);
			}
			else if ((F & BLEND_PASS_SUB_AD) && ad_uncorrected)
			{
				config.ps.blend_hw = DC::PS_BLEND_HW_SRC_HALF_ONE_DST_FACTOR;
				op = SUB;
				src = CD;
				dst = AD;
				second(ADD, CD, ONE, DC::PS_BLEND_HW_SRC_ONE_DST_FACTOR);
			}
			else if (F & BLEND_PASS_DOUBLE_AD)
			{
				second(row.op, AD, ONE, DC::PS_BLEND_HW_SRC_DOUBLE);
			}
			else if ((F & BLEND_PASS_REVSUB_AD) && ad_uncorrected)
			{
				second(REV, AD, ONE, -1);
			}
			// The second pass exports its second output only when one of its own factors reads it,
			// independently of the first pass.
			mp.no_color1 = !(mp.enable && (UsesSecondOutput(mp.blend.src_factor) || UsesSecondOutput(mp.blend.dst_factor)));
		}

		if (!mp.enable && (F & BLEND_HW_SRC_ONE))
			config.ps.blend_hw = DC::PS_BLEND_HW_SRC_ONE_DST_FACTOR;
		else if (F & BLEND_HW_SRC_ALPHA)
			config.ps.blend_hw = DC::PS_BLEND_HW_SRC_ALPHA_DST_FACTOR;
		else if (!mp.enable && ad_uncorrected && (F & BLEND_HW_SRC_DOUBLE))
			config.ps.blend_hw = DC::PS_BLEND_HW_SRC_DOUBLE;

		const uint32_t hw = config.ps.blend_hw;
		const bool c_is_af = C == DC::PS_BLEND_AF;
		if (c_is_af &&
			(hw == DC::PS_BLEND_HW_SRC_ALPHA_DST_FACTOR || hw == DC::PS_BLEND_HW_SRC_HALF_ONE_DST_FACTOR ||
				hw == DC::PS_BLEND_HW_SRC_INV_DST_BLEND_HALF || hw == DC::PS_BLEND_HW_INV_SRC_DST_BLEND_HALF ||
				mp.blend_hw == DC::PS_BLEND_HW_SRC_ALPHA_DST_FACTOR))
		{
			// The shader takes the fixed factor with 128 as 1.0, so AFIX 192 becomes 1.5. It is
			// needed in these modes because the shader itself scales by the factor, not just the
			// blend unit.
			config.cb_ps.TA_MaxDepth_Af[3] = static_cast<float>(AFIX) / 128.0f;
		}

		// With two passes the first keeps the target's alpha and the second writes the new one.
		// Otherwise a second pass using DST_ALPHA would blend with alpha this draw had just
		// stored.
		config.blend = MakeBlend(c_is_af, op, src, dst, mp.enable ? ZERO : ONE, mp.enable ? ONE : ZERO, AFIX);
		if (UsesSecondOutput(src) || UsesSecondOutput(dst))
			config.ps.no_color1 = 0;
		// The shader's output is subtracted here, so rounding it down would round the final colour
		// up; the flag reverses the direction.
		if (op == REV)
			config.ps.round_inv = 1;
		return;
	}

	// 17. The shader does all or part of it.
	if (c_af)
		config.cb_ps.TA_MaxDepth_Af[3] = static_cast<float>(AFIX) / 128.0f;

	if (mix_ok)
	{
		uint32_t op = row.op;
		uint32_t dst = ONE;
		uint32_t a = config.ps.blend_a, b = config.ps.blend_b, d = config.ps.blend_d;
		// The blend unit supplies Cd in a mix, so it is removed from the shader's equation;
		// leaving it in would count it twice.
		if (a == DC::PS_BLEND_CD)
			a = DC::PS_BLEND_ZERO;
		if (b == DC::PS_BLEND_CD)
			b = DC::PS_BLEND_ZERO;
		if (d == DC::PS_BLEND_CD)
			d = DC::PS_BLEND_ZERO;
		if (a == DC::PS_BLEND_ZERO)
		{
			a = d;
			d = DC::PS_BLEND_ZERO;
		}
		if (op == REV)
		{
			// The unit subtracts, so the shader must give a positive amount: for Cd - Cs * C it
			// computes (Cs - 0) * C. With the clip texture the signed value (0 - Cs) * C is added
			// instead.
			if (config.ps.colclip_hw)
			{
				op = ADD;
			}
			else
			{
				a = b;
				b = DC::PS_BLEND_ZERO;
			}
		}
		else if (config.ps.pabe)
		{
			// The second output replaces the factor of one so that pixels PABE leaves unblended
			// can drop the destination.
			dst = CS1;
		}
		config.ps.blend_a = a;
		config.ps.blend_b = b;
		config.ps.blend_d = d;
		if (config.ps.pabe)
			config.ps.no_color1 = 0;
		if (op == REV)
			config.ps.round_inv = 1;
		config.blend = MakeBlend(false, op, ONE, dst, ONE, ZERO, 0);
	}
	else if (accumulate)
	{
		if (dither)
		{
			const bool cs_cd = (A == DC::PS_BLEND_CS && B == DC::PS_BLEND_CD) ||
							   (A == DC::PS_BLEND_CD && B == DC::PS_BLEND_CS);
			// Dither survives an accumulation only for a difference of Cs and Cd, with
			// dither_adjust set to fit it to the split sum.
			config.ps.dither = cs_cd ? DC::PS_DITHER_STANDARD : DC::PS_DITHER_NONE;
			config.ps.dither_adjust = cs_cd;
		}
		uint32_t op = row.op;
		uint32_t dst = row.dst;
		if (accu_one)
		{
			if (B == D && (alpha_c0_high_min_one || alpha_c1_high_min_one || alpha_c2_high_one))
			{
				config.ps.blend_hw = DC::PS_BLEND_HW_SRC_ONE_DST_FACTOR;
				dst = CS1;
				op = SUB;
			}
			else if (A == D)
			{
				config.ps.blend_hw = DC::PS_BLEND_HW_SRC_ALPHA_DST_FACTOR;
			}
			// The shader gives only Cs * C and the unit adds the weighted destination. For (Cs -
			// Cd) * As + Cd with alpha 64 that is half of Cs plus Cd times INV_SRC1_COLOR, the
			// other half.
			config.ps.blend_a = DC::PS_BLEND_CS;
			config.ps.blend_b = DC::PS_BLEND_ZERO;
			config.ps.blend_d = DC::PS_BLEND_ZERO;
		}
		else if (F & BLEND_ACCU_DOUBLE)
		{
			// Emits Cs * C + Cs, a source weight of up to almost three, and leaves the destination
			// times C to the unit.
			config.ps.blend_a = DC::PS_BLEND_CS;
			config.ps.blend_b = DC::PS_BLEND_ZERO;
			config.ps.blend_d = DC::PS_BLEND_CS;
			config.ps.blend_hw = DC::PS_BLEND_HW_SRC_DOUBLE;
			dst = CS1;
		}
		else if (F & BLEND_ACCU_INV)
		{
			// Emits (0 - Cs) * C + Cs, which is Cs * (1 - C); the row's destination factor brings
			// in Cd * C.
			config.ps.blend_a = DC::PS_BLEND_ZERO;
			config.ps.blend_b = DC::PS_BLEND_CS;
			config.ps.blend_d = DC::PS_BLEND_CS;
		}
		if (UsesSecondOutput(dst))
			config.ps.no_color1 = 0;
		config.blend = MakeBlend(c_af, op, ONE, dst, ONE, ZERO, AFIX);
		config.ps.blend_mix = op == REV ? 2 : 1;
		if (op == REV)
			config.ps.round_inv = 1;
	}
	else
	{
		// The shader writes the finished colour, so the unit is off. An equation that uses Cd asks
		// for a full barrier where barriers exist, letting overlapping primitives see each other's
		// results; without them it can only ask for the single one. An equation without Cd needs a
		// read only for masked alpha.
		config.blend = {};
		if (config.ps.a_masked && (F & BLEND_NO_DEST))
			config.require_one_barrier = true;
		else if (!(F & BLEND_NO_DEST))
			(barrier_capable ? config.require_full_barrier : config.require_one_barrier) = true;
	}

	// 18. A full barrier serves the destination-alpha test as well as primitive IDs would.
	if (plan.DATE_PRIMID && config.require_full_barrier &&
		(features.texture_barrier || (features.framebuffer_copy && m_prim_overlap != PRIM_OVERLAP_NO)))
	{
		// Only the shader paths get this far, since the earlier exits return before it. The two
		// methods are exclusive, so one flag is cleared as the other is set.
		plan.DATE_PRIMID = false;
		plan.DATE_BARRIER = true;
	}

	// As stood in for Ad only to choose the row; the shader has to use the alpha it reads from the
	// target.
	if (config.ps.a_masked)
		config.ps.blend_c = DC::PS_BLEND_AD;
}

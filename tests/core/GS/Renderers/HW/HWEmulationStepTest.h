// Fixture of the tests of the hardware draw's emulation steps: the early-draw fixture with the
// recording device's capability flags set as the software Vulkan driver reports them, or with
// framebuffer fetch, texture barriers or both kinds of target read turned off, and vertices of any
// primitive sent one by one.
#pragma once

#include "HWEarlyDrawTest.h"

#include <initializer_list>

namespace HWStepFeatures
{
// The software Vulkan driver: texture barriers, a stencil buffer, geometry shaders (primitive IDs),
// the provoking-vertex extension, vertex-stage expansion, and wide points and lines.
inline GSDevice::FeatureSupport Lavapipe()
{
	GSDevice::FeatureSupport f;
	f.vs_expand = true;
	f.primitive_id = true;
	f.texture_barrier = true;
	f.provoking_vertex_last = true;
	f.point_expand = true;
	f.line_expand = true;
	f.prefer_new_textures = true;
	f.stencil_buffer = true;
	f.test_and_sample_depth = true;
	f.depth_feedback = true;
	f.line_aa = true;
	f.max_texture_size = 8192;
	return f;
}

// The same with framebuffer fetch, which takes the stencil buffer's place.
inline GSDevice::FeatureSupport LavapipeWithFetch()
{
	GSDevice::FeatureSupport f = Lavapipe();
	f.framebuffer_fetch = true;
	f.stencil_buffer = false;
	return f;
}

// Texture barriers turned off ("OverrideTextureBarriers" 0): no depth feedback, no line AA either.
inline GSDevice::FeatureSupport LavapipeWithoutBarriers()
{
	GSDevice::FeatureSupport f = Lavapipe();
	f.texture_barrier = false;
	f.depth_feedback = false;
	f.line_aa = false;
	return f;
}

// A device that reads its target only through copies.
inline GSDevice::FeatureSupport FramebufferCopyOnly()
{
	GSDevice::FeatureSupport f = LavapipeWithoutBarriers();
	f.framebuffer_copy = true;
	return f;
}
} // namespace HWStepFeatures

class HWEmulationStepTest : public HWEarlyDrawTest
{
protected:
	void SetUp() override
	{
		device.m_features = HWStepFeatures::Lavapipe();
		HWEarlyDrawTest::SetUp();
		gs->coverage_alpha_supported = false;
	}

	// A new renderer that, like the real one, draws coverage alpha only when asked to.
	void Fresh()
	{
		Reopen();
		gs->coverage_alpha_supported = false;
	}

	void SetFeatures(const GSDevice::FeatureSupport& f) { device.m_features = f; }

	struct Vtx
	{
		int x, y;
		uint32_t z = 0;
		uint32_t rgba = 0x80808080u;
		int u = 0, v = 0; // 1/16 texel
	};

	// Vertices of the PRIM already written, each with its own colour and UV.
	void SendVertices(std::initializer_list<Vtx> vertices)
	{
		for (const Vtx& v : vertices)
		{
			WriteRegs({{GIF_A_D_REG_RGBAQ, v.rgba | (uint64_t{0x3F800000} << 32)},
				{GIF_A_D_REG_UV, static_cast<uint64_t>(v.u) | (static_cast<uint64_t>(v.v) << 16)},
				{GIF_A_D_REG_XYZ2, XYZ2Value(static_cast<uint32_t>(v.x * 16), static_cast<uint32_t>(v.y * 16), v.z)}});
		}
	}

	// A 32-bit frame at page 0, 640 pixels wide, and a depth buffer at 0x100 of `zpsm`.
	void SetBuffers(uint32_t fbmsk = 0, uint32_t zpsm = PSMZ32, bool zmsk = true, uint32_t fpsm = PSMCT32)
	{
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, fpsm, fbmsk)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(0x100, zpsm, zmsk)}});
	}
};

// The destination-alpha test: the shortcuts by the target's known alpha, the method chosen for
// each set of device capabilities, the selectors it sets with the fallbacks of a failed stencil
// buffer, and the barrier bookkeeping of draws that read their target.

#include "HWEmulationStepTest.h"

#include "tests/TestLogCapture.h"

#include <string>

namespace destination_alpha_tests
{
using Plan = GSRendererHW::DestinationAlphaPlan;
using Mode = GSHWDrawConfig::DestinationAlphaMode;

class GSRendererHWDestinationAlphaTest : public HWEmulationStepTest
{
protected:
	// `triangles` flat triangles with alpha 0 to 255 under a destination-alpha test of DATM.
	void QueueTriangles(int triangles, bool datm, uint32_t fbmsk = 0)
	{
		SetBuffers(fbmsk);
		WriteRegs({{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, false, 0, true) | (uint64_t{datm} << 15)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_TRIANGLELIST)}});
		for (int i = 0; i < triangles; i++)
			SendVertices({{i, 0, 0, Rgba(1, 1, 1, 0)}, {i + 8, 0, 0, Rgba(1, 1, 1, 255)}, {i, 8, 0, Rgba(1, 1, 1, 9)}});
	}

	// Replaces the alpha range the target was made with. The range is what the shortcuts go by;
	// the pixels themselves are not set here.
	GSTextureCache::Target* TargetWithAlpha(int lo, int hi)
	{
		GSTextureCache::Target* rt = MakeTarget(PSMCT32, 0, 10, 640, 448);
		rt->m_alpha_min = lo;
		rt->m_alpha_max = hi;
		return rt;
	}
};

// DATM 0 passes target alpha 0 to 127 and DATM 1 passes 128 to 255. If the known range lies wholly
// on the failing side the draw can be skipped; if wholly on the passing side the test can go,
// unless the draw could change bit 7 under its own later triangles.
TEST_F(GSRendererHWDestinationAlphaTest, TheTargetsKnownAlphaDropsTheTestOrTheDraw)
{
	struct Case
	{
		const char* name;
		bool datm;
		int lo, hi; // target alpha range
		GSPrimOverlap overlap;
		uint32_t fbmsk;
		int draw_lo, draw_hi; // the draw's source alpha
		// A skipped draw still has DATE set, so a caller has to look at the returned value and not
		// only at the plan.
		bool want_date, want_skip;
	};
	// Take a target of 0 to 127 under DATM 0: a source alpha of 200 puts a pixel on the failing
	// side, so a later overlapping triangle must be tested against it. With at most 127 that can't
	// happen. Masking 0x80000000 has the same effect, as the draw then can't touch bit 7.
	const Case cases[] = {
		{"DATM 0, target below 128, no overlap", false, 0, 127, PRIM_OVERLAP_NO, 0, 0, 255, false, false},
		{"DATM 0, target below 128, alpha bit 7 masked", false, 0, 127, PRIM_OVERLAP_YES, 0x80000000u, 0, 255, false,
			false},
		{"DATM 0, target above 127", false, 128, 255, PRIM_OVERLAP_YES, 0, 0, 255, true, true},
		{"DATM 0, target mixed", false, 0, 255, PRIM_OVERLAP_YES, 0, 0, 255, true, false},
		// All pass now, but the draw may set bit 7 of pixels it overlaps later.
		{"DATM 0, overlapping draw sets bit 7", false, 0, 127, PRIM_OVERLAP_YES, 0, 0, 200, true, false},
		{"DATM 0, overlapping draw keeps bit 7 clear", false, 0, 127, PRIM_OVERLAP_YES, 0, 0, 127, false, false},
		{"DATM 1, target below 128", true, 0, 127, PRIM_OVERLAP_YES, 0, 0, 255, true, true},
		{"DATM 1, target above 127, no overlap", true, 128, 255, PRIM_OVERLAP_NO, 0, 0, 255, false, false},
		{"DATM 1, overlapping draw clears bit 7", true, 128, 255, PRIM_OVERLAP_YES, 0, 0, 255, true, false},
		{"DATM 1, overlapping draw keeps bit 7 set", true, 128, 255, PRIM_OVERLAP_YES, 0, 128, 255, false, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		QueueTriangles(1, c.datm, c.fbmsk);
		GSTextureCache::Target* rt = TargetWithAlpha(c.lo, c.hi);
		FlushWith([&] {
			gs->m_prim_overlap = c.overlap;
			// The queued vertices are alike in all rows, so the row's source alpha replaces the
			// traced range.
			gs->m_vt.m_alpha = GSVertexTrace::AlphaRange{c.draw_lo, c.draw_hi, c.draw_lo, c.draw_hi, true};
			Plan plan;
			plan.DATE = true;
			EXPECT_EQ(gs->ResolveDestinationAlphaByRange(plan, rt), c.want_skip);
			EXPECT_EQ(plan.DATE, c.want_date);
		});
	}
}

// Checks which way of testing is picked from the device features, the triangle count, the overlap
// and whether the draw can change bit 7.
TEST_F(GSRendererHWDestinationAlphaTest, TheMethodFollowsTheDeviceCapabilities)
{
	auto no_primid = HWStepFeatures::LavapipeWithoutBarriers();
	no_primid.primitive_id = false;
	auto nothing = no_primid;
	nothing.stencil_buffer = false;
	// The expected outcome. Both BARRIER values set DATE_BARRIER and differ in the barrier asked
	// for; STENCIL is the plain test, with DATE set and none of the three method flags.
	enum Want
	{
		BARRIER_FULL,
		BARRIER_ONE,
		PRIMID,
		ONE,
		STENCIL,
	};
	struct Case
	{
		const char* name;
		GSDevice::FeatureSupport features;
		int triangles;
		GSPrimOverlap overlap;
		bool alpha_written;
		bool datm;
		int draw_lo, draw_hi;
		Want want;
	};
	// A draw that doesn't write alpha can't change the outcome for its later triangles, so one
	// barrier is enough, or the plain stencil without barriers. ONE fits exactly when a passing
	// pixel then fails: under DATM 1 a draw with alpha 0 to 127 clears bit 7, so only the first
	// triangle at a pixel may draw. Without barriers and primitive IDs ONE is also taken for the
	// mixed range 0 to 255.
	const Case cases[] = {
		{"lavapipe, many triangles", HWStepFeatures::Lavapipe(), 10, PRIM_OVERLAP_YES, true, false, 0, 255, PRIMID},
		{"lavapipe, few triangles", HWStepFeatures::Lavapipe(), 2, PRIM_OVERLAP_YES, true, false, 0, 255, BARRIER_FULL},
		{"lavapipe, no overlap", HWStepFeatures::Lavapipe(), 10, PRIM_OVERLAP_NO, true, false, 0, 255, BARRIER_FULL},
		{"lavapipe, alpha not written", HWStepFeatures::Lavapipe(), 10, PRIM_OVERLAP_YES, false, false, 0, 255,
			BARRIER_ONE},
		// The draw writes the failing side of bit 7 itself: each pixel once through the stencil.
		{"lavapipe, DATM 1 draw below 128", HWStepFeatures::Lavapipe(), 10, PRIM_OVERLAP_YES, true, true, 0, 127, ONE},
		{"lavapipe, DATM 0 draw above 127", HWStepFeatures::Lavapipe(), 10, PRIM_OVERLAP_YES, true, false, 128, 255, ONE},
		{"framebuffer fetch", HWStepFeatures::LavapipeWithFetch(), 2, PRIM_OVERLAP_YES, true, false, 0, 255, BARRIER_FULL},
		{"no texture barriers", HWStepFeatures::LavapipeWithoutBarriers(), 2, PRIM_OVERLAP_YES, true, false, 0, 255,
			PRIMID},
		{"no barriers, no primitive ID", no_primid, 2, PRIM_OVERLAP_YES, true, false, 0, 255, ONE},
		{"nothing but the draw", nothing, 2, PRIM_OVERLAP_YES, true, false, 0, 255, STENCIL},
		{"no barriers, alpha not written", HWStepFeatures::LavapipeWithoutBarriers(), 10, PRIM_OVERLAP_YES, false, false,
			0, 255, STENCIL},
		{"framebuffer copy only, many triangles", HWStepFeatures::FramebufferCopyOnly(), 10, PRIM_OVERLAP_YES, true,
			false, 0, 255, PRIMID},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		SetFeatures(c.features);
		Fresh();
		QueueTriangles(c.triangles, c.datm, c.alpha_written ? 0 : 0xFF000000u);
		GSTextureCache::Target* rt = TargetWithAlpha(0, 255);
		FlushWith([&] {
			gs->m_prim_overlap = c.overlap;
			gs->m_vt.m_alpha = GSVertexTrace::AlphaRange{c.draw_lo, c.draw_hi, c.draw_lo, c.draw_hi, true};
			// Bit 3 is the alpha channel. This must agree with the frame mask passed to
			// QueueTriangles above, as both describe the same draw.
			gs->m_draw_config.colormask.wrgba = c.alpha_written ? 0xF : 0x7;
			Plan plan;
			plan.DATE = true;
			// The call narrows these to the alpha that can pass. Starting from the full range, one
			// bound has to move in either case: `hi` to 127 for DATM 0 or `lo` to 128 for DATM 1.
			int lo = 0, hi = 255;
			gs->ChooseDestinationAlphaMethod(plan, rt, lo, hi);
			const GSHWDrawConfig& cfg = gs->m_draw_config;
			EXPECT_TRUE(plan.DATE);
			EXPECT_EQ(plan.DATE_BARRIER, c.want == BARRIER_FULL || c.want == BARRIER_ONE);
			EXPECT_EQ(cfg.require_full_barrier, c.want == BARRIER_FULL);
			EXPECT_EQ(cfg.require_one_barrier, c.want == BARRIER_ONE);
			EXPECT_EQ(plan.DATE_PRIMID, c.want == PRIMID);
			EXPECT_EQ(plan.DATE_ONE, c.want == ONE);
			// The blend assumes the passing side of bit 7.
			EXPECT_EQ(lo, c.datm ? 128 : 0);
			EXPECT_EQ(hi, c.datm ? 255 : 127);
		});
	}
}

// Checks the translation of a finished plan into shader and depth-stencil selectors, with a depth
// buffer bound so that a stencil is at hand.
TEST_F(GSRendererHWDestinationAlphaTest, ThePlanBecomesSelectors)
{
	struct Case
	{
		const char* name;
		// The initialisers follow the order DATE, DATE_BARRIER, DATE_PRIMID, DATE_ONE, so
		// Plan{true, false, true} is primitive ID tracking and Plan{true} the plain stencil.
		Plan plan;
		bool datm;
		bool rta;
		uint32_t scanmsk;
		Mode want_mode;
		uint32_t want_ps_date;
		bool want_ds_date, want_ds_date_one, want_one_barrier;
		GSHWDrawConfig::DATM want_datm;
	};
	const Case cases[] = {
		{"off", Plan{false}, false, false, 0, Mode::Off, 0, false, false, false, GSHWDrawConfig::DATM::DATM0},
		{"full", Plan{true, true}, true, false, 0, Mode::Full, GSHWDrawConfig::PS_DATE_BARRIER_DATM1, false, false, false,
			GSHWDrawConfig::DATM::DATM1},
		// With texture barriers a stencil-one draw is also checked in the shader.
		{"stencil one", Plan{true, false, false, true}, false, true, 0, Mode::StencilOne,
			GSHWDrawConfig::PS_DATE_BARRIER_DATM0, true, true, true, GSHWDrawConfig::DATM::DATM0_RTA_CORRECTION},
		{"primitive ID", Plan{true, false, true}, true, false, 0, Mode::PrimIDTracking,
			GSHWDrawConfig::PS_DATE_PRIMID_INIT_DATM1, false, false, false, GSHWDrawConfig::DATM::DATM1},
		// Scan masking never uses primitive IDs: the stencil takes over.
		{"primitive ID under scan masking", Plan{true, false, true}, true, false, 2, Mode::Stencil, 0, true, false, false,
			GSHWDrawConfig::DATM::DATM1},
		{"stencil", Plan{true}, false, false, 0, Mode::Stencil, 0, true, false, false, GSHWDrawConfig::DATM::DATM0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Fresh();
		QueueTriangles(1, c.datm);
		// The configuration holds raw pointers to these textures, so they are owned outside the
		// callback and outlive the flush.
		GSTexturePtr rt_tex = device.CreateRenderTarget(64, 64, GSTexture::Format::Color);
		GSTexturePtr ds_tex = device.CreateDepthStencil(64, 64);
		FlushWith([&] {
			GSHWDrawConfig& cfg = gs->m_draw_config;
			cfg.rt = rt_tex.get();
			cfg.ds = ds_tex.get();
			cfg.colormask.wrgba = 0xF;
			cfg.ps.scanmsk = c.scanmsk;
			// A working copy, because the step can change the plan, as the fallback test below
			// shows.
			Plan plan = c.plan;
			GSTexturePtr temp;
			gs->ApplyDestinationAlpha(plan, c.rta, temp);
			EXPECT_EQ(cfg.destination_alpha, c.want_mode);
			EXPECT_EQ(cfg.ps.date, c.want_ps_date);
			EXPECT_EQ(cfg.depth.date, c.want_ds_date);
			EXPECT_EQ(cfg.depth.date_one, c.want_ds_date_one);
			EXPECT_EQ(cfg.require_one_barrier, c.want_one_barrier);
			// With the test off, nothing depends on datm, so its value isn't checked.
			if (c.plan.DATE)
			{
				EXPECT_EQ(cfg.datm, c.want_datm);
			}
			EXPECT_FALSE(temp) << "a bound depth buffer carries the stencil";
		});
	}
}

// The stencil needs a depth-stencil texture of the colour target's size. The uneven 96 x 80 would
// show width and height swapped.
TEST_F(GSRendererHWDestinationAlphaTest, AStencilWithoutDepthBufferGetsATemporaryOne)
{
	QueueTriangles(1, false);
	GSTexturePtr rt_tex = device.CreateRenderTarget(96, 80, GSTexture::Format::Color);
	FlushWith([&] {
		GSHWDrawConfig& cfg = gs->m_draw_config;
		cfg.rt = rt_tex.get();
		cfg.colormask.wrgba = 0xF;
		Plan plan{true};
		// Receives ownership of the temporary buffer, while cfg.ds is only a raw pointer to it. It
		// has to stay alive for as long as the configuration is in use.
		GSTexturePtr temp;
		gs->ApplyDestinationAlpha(plan, false, temp);
		ASSERT_TRUE(temp);
		EXPECT_EQ(cfg.ds, temp.get());
		EXPECT_EQ(temp->GetSize(), (GSSize{96, 80}));
		EXPECT_EQ(cfg.destination_alpha, Mode::Stencil);
		EXPECT_TRUE(cfg.depth.date);
	});
}

// When the temporary stencil buffer can't be made, the next method is the shader test if a barrier
// is needed anyway, then primitive IDs, and otherwise no test at all. The plan must be rewritten
// to match, since DATE_ONE would otherwise still ask for the missing stencil.
TEST_F(GSRendererHWDestinationAlphaTest, AFailedStencilBufferFallsBack)
{
	auto no_primid = HWStepFeatures::LavapipeWithoutBarriers();
	no_primid.primitive_id = false;
	struct Case
	{
		const char* name;
		GSDevice::FeatureSupport features;
		bool one_barrier;
		Mode want_mode;
		Plan want_plan;
		const char* want_line;
	};
	const Case cases[] = {
		{"barrier already needed", HWStepFeatures::Lavapipe(), true, Mode::Full, Plan{true, true, false, false},
			"HW: Depth buffer creation failed for Stencil Date. Fallback to Full.\n"},
		{"primitive IDs", HWStepFeatures::LavapipeWithoutBarriers(), false, Mode::PrimIDTracking,
			Plan{true, false, true, false}, "HW: Depth buffer creation failed for Stencil Date. Fallback to PrimIDTracking.\n"},
		{"nothing left", no_primid, false, Mode::Off, Plan{false, false, false, false},
			"HW: Depth buffer creation failed for Stencil Date.\n"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		SetFeatures(c.features);
		Fresh();
		QueueTriangles(1, false);
		GSTexturePtr rt_tex = device.CreateRenderTarget(64, 64, GSTexture::Format::Color);
		// Opened for each case, so the single-message check below counts only this case's output.
		TestLogCapture log(Console::LogLevel::Verbose);
		FlushWith([&] {
			GSHWDrawConfig& cfg = gs->m_draw_config;
			cfg.rt = rt_tex.get();
			cfg.colormask.wrgba = 0xF;
			cfg.require_one_barrier = c.one_barrier;
			Plan plan{true, false, false, true};
			GSTexturePtr temp;
			// Failures are switched on around this one call: the colour target above had to
			// succeed, and so must anything created after it. The large count covers repeated
			// attempts.
			device.fail_creates = 100;
			gs->ApplyDestinationAlpha(plan, false, temp);
			device.fail_creates = 0;
			EXPECT_FALSE(temp);
			EXPECT_EQ(cfg.ds, nullptr);
			EXPECT_EQ(cfg.destination_alpha, c.want_mode);
			EXPECT_EQ(plan.DATE, c.want_plan.DATE);
			EXPECT_EQ(plan.DATE_BARRIER, c.want_plan.DATE_BARRIER);
			EXPECT_EQ(plan.DATE_PRIMID, c.want_plan.DATE_PRIMID);
			EXPECT_EQ(plan.DATE_ONE, c.want_plan.DATE_ONE);
		});
		const std::string text = log.Text();
		EXPECT_NE(text.find(c.want_line), std::string::npos) << text;
		// The first and last occurrence are the same only if the text appears once; the check
		// above has already ruled out that it is absent.
		EXPECT_EQ(text.find("Stencil Date"), text.rfind("Stencil Date")) << "one message";
	}
}

// Earlier steps only ask for barriers. This step fits the request to the device and the overlap,
// and splits the draw into batches where a full barrier remains.
TEST_F(GSRendererHWDestinationAlphaTest, BarriersAreFinalisedForTheDevice)
{
	struct Case
	{
		const char* name;
		GSDevice::FeatureSupport features;
		bool one, full;
		GSPrimOverlap overlap;
		bool shader_depth;
		bool want_one, want_full, want_batches;
	};
	// Framebuffer fetch drops both requests unless the shader tests depth. A device without
	// barriers keeps at most the single request. Without overlap no pixel is read after this draw
	// wrote it, so a full barrier shrinks to one. Batches are expected only where the full barrier
	// stays.
	const Case cases[] = {
		{"framebuffer fetch needs none", HWStepFeatures::LavapipeWithFetch(), true, true, PRIM_OVERLAP_YES, false, false,
			false, false},
		{"framebuffer fetch, shader depth test", HWStepFeatures::LavapipeWithFetch(), false, true, PRIM_OVERLAP_YES, true,
			false, true, true},
		{"no barriers at all", HWStepFeatures::LavapipeWithoutBarriers(), true, true, PRIM_OVERLAP_YES, false, true, false,
			false},
		{"full barrier without overlap", HWStepFeatures::Lavapipe(), false, true, PRIM_OVERLAP_NO, false, true, false,
			false},
		{"full barrier in batches", HWStepFeatures::Lavapipe(), false, true, PRIM_OVERLAP_YES, false, false, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		SetFeatures(c.features);
		Fresh();
		QueueTriangles(3, false);
		FlushWith([&] {
			gs->m_prim_overlap = c.overlap;
			GSHWDrawConfig& cfg = gs->m_draw_config;
			cfg.require_one_barrier = c.one;
			cfg.require_full_barrier = c.full;
			// This AA1 mode is the one in which the shader tests depth itself.
			if (c.shader_depth)
				cfg.ps.aa1 = GSHWDrawConfig::PS_AA1_TRIANGLE_SW_Z;
			gs->FinalizeBarriers(nullptr);
			EXPECT_EQ(cfg.require_one_barrier, c.want_one);
			EXPECT_EQ(cfg.require_full_barrier, c.want_full);
			EXPECT_EQ(cfg.batch_prim_counts != nullptr, c.want_batches);
			if (c.want_batches)
			{
				// The configuration points at the renderer's own lists and doesn't copy them, so
				// they must stay unchanged until the draw is sent.
				EXPECT_EQ(cfg.batch_prim_counts, &gs->m_drawlist);
				EXPECT_FALSE(gs->m_drawlist.empty());
				EXPECT_EQ(cfg.batch_bboxes, &gs->m_drawlist_bbox);
			}
		});
	}
}

// A draw whose texture is also its colour or depth target reads what it may be writing. The check
// classes this as a hazard and asks for barriers, or returns false when the combination can't be
// drawn.
TEST_F(GSRendererHWDestinationAlphaTest, ADrawSamplingItsOwnTargetGetsItsHazard)
{
	struct Case
	{
		const char* name;
		GSDevice::FeatureSupport features;
		bool sample_depth;
		bool depth_written;
		bool single_barrier;
		bool want_ok;
		GSHWDrawConfig::TexHazard want_hazard;
		bool want_one, want_full;
	};
	using H = GSHWDrawConfig::TexHazard;
	auto no_sampled_depth = HWStepFeatures::Lavapipe();
	no_sampled_depth.test_and_sample_depth = false;
	// Overlapping triangles need a full barrier unless the caller says one suffices; without
	// barrier support the request is for one. Depth that is only read is no hazard if the device
	// can test and sample it together. If depth is also written the check fails and sets neither
	// hazard nor barriers.
	const Case cases[] = {
		{"colour target, overlapping", HWStepFeatures::Lavapipe(), false, false, false, true, H::RT, false, true},
		{"colour target, one barrier suffices", HWStepFeatures::Lavapipe(), false, false, true, true, H::RT, true, false},
		{"colour target, no barriers", HWStepFeatures::LavapipeWithoutBarriers(), false, false, false, true, H::RT, true,
			false},
		{"depth target, read only", HWStepFeatures::Lavapipe(), true, false, false, true, H::NONE, false, false},
		{"depth target, written", HWStepFeatures::Lavapipe(), true, true, false, false, H::NONE, false, false},
		{"depth target, device cannot test and sample", no_sampled_depth, true, false, false, true, H::DEPTH, false, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		SetFeatures(c.features);
		Fresh();
		SetBuffers(0, PSMZ32, !c.depth_written);
		WriteRegs({{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_GEQUAL)},
			{GIF_A_D_REG_PRIM, PrimReg(GS_TRIANGLELIST)}});
		// Two triangles, the second 4 pixels to the right of the first, so they overlap as the
		// PRIM_OVERLAP_YES set below claims.
		SendVertices({{0, 0, 1}, {8, 0, 1}, {0, 8, 1}, {4, 0, 1}, {12, 0, 1}, {4, 8, 1}});
		GSTexturePtr rt_tex = device.CreateRenderTarget(64, 64, GSTexture::Format::Color);
		GSTexturePtr ds_tex = device.CreateDepthStencil(64, 64);
		FlushWith([&] {
			gs->m_prim_overlap = PRIM_OVERLAP_YES;
			GSHWDrawConfig& cfg = gs->m_draw_config;
			cfg.rt = rt_tex.get();
			cfg.ds = ds_tex.get();
			// Using the same texture object as cfg.rt or cfg.ds is what makes the draw sample its
			// own target.
			cfg.tex = c.sample_depth ? ds_tex.get() : rt_tex.get();
			EXPECT_EQ(gs->CheckTargetSampling(c.single_barrier), c.want_ok);
			EXPECT_EQ(cfg.tex_hazard, c.want_hazard);
			EXPECT_EQ(cfg.require_one_barrier, c.want_one);
			EXPECT_EQ(cfg.require_full_barrier, c.want_full);
		});
	}
}
} // namespace destination_alpha_tests

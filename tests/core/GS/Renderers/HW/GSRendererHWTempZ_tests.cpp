// The temporary depth buffer of draws whose colour and depth targets lie at different page offsets.

#include "HWLookupTest.h"

#include "tests/TestLogCapture.h"

namespace
{
class GSRendererHWTempZTest : public HWLookupTest
{
protected:
	// Colour at page 0, depth register at page `zbp` (0x100: block 0x2000), both of width 10; a 64 x 32
	// depth-tested sprite.
	void QueueDepthDraw(uint32_t zbp = 0x100)
	{
		WriteRegs({{GIF_A_D_REG_FRAME_1, FrameReg(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, ZbufReg(zbp, PSMZ32, false)},
			{GIF_A_D_REG_TEST_1, TestReg(false, 0, 0, 0, true, ZTST_GEQUAL)}, {GIF_A_D_REG_PRIM, PrimReg(GS_SPRITE)}});
		SendSprites({{0, 0}, {64, 32}}, Rgba(1, 2, 3, 4), 0x100);
	}

	// Runs the temporary-depth step for targets rt and ds in the flush of the queued draw.
	void RunTempZ(GSTextureCache::Target* rt, GSTextureCache::Target* ds)
	{
		FlushWith([&] {
			gs->m_temp_z_active = false;
			gs->SetDrawRectFromTrace();
			GSRendererHW::DrawWork w;
			GSRendererHW::LookupWork l;
			l.rt = rt;
			l.ds = ds;
			l.target_size = GSSize{640, 448};
			gs->DrawTemporaryDepth(w, l);
		});
	}
};

TEST_F(GSRendererHWTempZTest, OffsetDepthTargetGetsAnAlignedTemporaryBuffer)
{
	GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 448);
	// Found one page before the register: pd = 1, pc = 0.
	GSTextureCache::Target* ds = MakeLooseTarget(PSMZ32, 0x2000 - 32, 10, 640, 448);

	QueueDepthDraw();
	RunTempZ(rt, ds);
	EXPECT_TRUE(gs->m_temp_z_active);
	GSTexture* tmp = gs->m_texture_cache->GetTemporaryZ();
	ASSERT_NE(tmp, nullptr);
	EXPECT_EQ(tmp->GetSize(), (GSSize{640, 448}));
	GSTextureCache::TempZInfo info = gs->m_texture_cache->GetTemporaryZInfo();
	EXPECT_EQ(info.ZBP, 0x2000u - 32);
	EXPECT_EQ(info.offset, 1u);
	EXPECT_EQ(info.rt_offset, 0u);
	ASSERT_FALSE(device.stretches.empty());
	EXPECT_EQ(device.stretches.back().src, ds->m_texture) << "the depth is copied in";
	EXPECT_EQ(device.stretches.back().dst, tmp);
	// The register's first page lies one page (64 pixels) into the depth target.
	EXPECT_FLOAT_EQ(device.stretches.back().src_rect.left, 64.0f / 640.0f);

	// The next draw at the same offsets reuses it and copies nothing.
	device.stretches.clear();
	QueueDepthDraw();
	RunTempZ(rt, ds);
	EXPECT_TRUE(gs->m_temp_z_active);
	EXPECT_EQ(gs->m_texture_cache->GetTemporaryZ(), tmp);
	EXPECT_TRUE(device.stretches.empty());

	// An area drawn into the depth target meanwhile is copied in before a GEQUAL draw.
	info.rect = GSRect{64, 0, 96, 16}; // depth-target pixels under the draw
	gs->m_texture_cache->SetTemporaryZInfo(info);
	QueueDepthDraw();
	RunTempZ(rt, ds);
	ASSERT_EQ(device.stretches.size(), 1u);
	EXPECT_EQ(device.stretches[0].src, ds->m_texture);
	EXPECT_EQ(device.stretches[0].dst, tmp);
	EXPECT_EQ(device.stretches[0].dst_rect, (GSRectF{0.0f, 0.0f, 32.0f, 16.0f})) << "moved to the colour alignment";
	EXPECT_TRUE(gs->m_texture_cache->GetTemporaryZInfo().rect.IsEmpty());

	// A draw at another offset copies the run's depth back first and starts afresh.
	device.stretches.clear();
	gs->m_temp_z_dirty = true;
	ds->UpdateDrawn(GSRect{0, 0, 128, 32}, true);
	QueueDepthDraw(0x101); // one page further on: pd = 2
	RunTempZ(rt, ds);
	ASSERT_GE(device.stretches.size(), 1u);
	EXPECT_EQ(device.stretches[0].src, tmp) << "copied back";
	EXPECT_EQ(device.stretches[0].dst, ds->m_texture);
	EXPECT_FALSE(gs->m_temp_z_dirty);
	EXPECT_EQ(gs->m_texture_cache->GetTemporaryZInfo().offset, 2u);
	EXPECT_NE(gs->m_texture_cache->GetTemporaryZ(), nullptr);
}

TEST_F(GSRendererHWTempZTest, AlignedTargetsNeedNoTemporaryBuffer)
{
	GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 448);
	GSTextureCache::Target* ds = MakeLooseTarget(PSMZ32, 0x2000, 10, 640, 448);
	QueueDepthDraw();
	RunTempZ(rt, ds);
	EXPECT_FALSE(gs->m_temp_z_active);
	EXPECT_EQ(gs->m_texture_cache->GetTemporaryZ(), nullptr);
}

TEST_F(GSRendererHWTempZTest, PoolFailureLeavesTheDrawOnTheDepthTarget)
{
	GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 448);
	GSTextureCache::Target* ds = MakeLooseTarget(PSMZ32, 0x2000 - 32, 10, 640, 448);
	TestLogCapture log(Console::LogLevel::Verbose);
	device.fail_creates = 2; // the pool purges itself and tries once more
	QueueDepthDraw();
	RunTempZ(rt, ds);
	EXPECT_FALSE(gs->m_temp_z_active);
	EXPECT_EQ(gs->m_texture_cache->GetTemporaryZ(), nullptr);
	EXPECT_NE(log.Text().find("HW: Temporary depth buffer creation failed."), std::string::npos);
}

TEST_F(GSRendererHWTempZTest, AfterTheDrawPendingAreaOrCopyBack)
{
	GSTextureCache::Target* rt = MakeLooseTarget(PSMCT32, 0, 10, 640, 448);
	GSTextureCache::Target* ds = MakeLooseTarget(PSMZ32, 0x2000 - 32, 10, 640, 448);
	QueueDepthDraw();
	RunTempZ(rt, ds);
	ASSERT_TRUE(gs->m_temp_z_active);

	// Drawn into the temporary buffer while the next draw keeps the buffers: it only gets dirty.
	QueueDepthDraw();
	device.stretches.clear();
	FlushWith([&] {
		gs->m_temp_z_active = true;
		gs->SetDrawRectFromTrace();
		gs->FinishTemporaryDepth(rt, ds, true);
	});
	EXPECT_TRUE(gs->m_temp_z_dirty);
	EXPECT_TRUE(device.stretches.empty());
	EXPECT_EQ(ds->m_valid, (GSRect{0, 0, 640, 448}));

	// The next draw uses another depth buffer: the run's area goes back into the depth target.
	ds->UpdateDrawn(GSRect{64, 0, 128, 32}, true);
	QueueDepthDraw();
	FlushWith(
		[&] {
			gs->m_env.CTXT[0].ZBUF.ZBP = 0x180;
			gs->m_temp_z_active = true;
			gs->SetDrawRectFromTrace();
			gs->FinishTemporaryDepth(rt, ds, true);
		},
		GSFlushReason::CONTEXTCHANGE);
	ASSERT_EQ(device.stretches.size(), 1u);
	EXPECT_EQ(device.stretches[0].dst, ds->m_texture);
	EXPECT_FALSE(gs->m_temp_z_dirty);

	// Drawn on the depth target directly: the temporary buffer misses that area from now on.
	QueueDepthDraw();
	FlushWith([&] {
		gs->m_temp_z_active = false;
		gs->SetDrawRectFromTrace();
		gs->FinishTemporaryDepth(rt, ds, true);
	});
	EXPECT_EQ(gs->m_texture_cache->GetTemporaryZInfo().rect, (GSRect{0, 0, 64, 32}));
}
}

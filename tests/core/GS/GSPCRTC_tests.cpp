// PCRTC displays: output resolution, display and frame-buffer offsets with anti-blur, wrapping,
// frame-buffer sizes and offsets removed for the renderers.

#include "core/GS/GSPCRTC.h"

#include "core/Config.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRegs.h"

#include <gtest/gtest.h>

namespace
{
	// An enabled circuit showing a display x height picture read from (fbx, fby).
	GSPCRTCDisplays::Circuit MakeCircuit(int32_t width, int32_t height, int32_t fbx = 0, int32_t fby = 0)
	{
		GSPCRTCDisplays::Circuit c;
		c.enabled = true;
		c.fbw = 10;
		c.display_rect = GSRect{0, 0, width, height};
		c.fb_rect = GSRect{0, 0, width, height};
		c.magnification = GSPCRTCPoint{4, 1};
		c.fb_offset = GSPCRTCPoint{fbx, fby};
		return c;
	}
} // namespace

TEST(GSPCRTC, Resolution)
{
	struct Case
	{
		const char* name;
		int32_t video_mode;
		uint32_t interlaced;
		bool field_offset;
		bool offsets;
		bool overscan;
		uint8_t deinterlace_mode;
		bool c0;
		bool c1;
		GSPCRTCSize expected;
	};
	const Case cases[] = {
		{"ntsc progressive", 0, 0, false, true, false, 0, true, false, {640, 224}},
		{"ntsc interlaced", 0, 1, false, true, false, 0, true, false, {640, 448}},
		{"ntsc interlaced overscan", 0, 1, false, true, true, 0, true, false, {711, 480}},
		{"field toggle", 0, 0, true, true, false, 0, true, false, {640, 448}},
		{"deinterlace none doubles", 1, 0, false, true, false, 1, true, false, {640, 512}},
		{"720p", 4, 0, false, true, false, 0, true, false, {1280, 720}},
		// Without offsets the displayed size limits the resolution.
		{"circuit 2 only", 0, 1, false, false, false, 0, false, true, {512, 448}},
		{"circuit 1 only", 0, 1, false, false, false, 0, true, false, {640, 400}},
		{"both: union", 0, 1, false, false, false, 0, true, true, {640, 448}},
	};
	for (const Case& c : cases)
	{
		KorvuConfig::GSOptions options;
		options.pcrtc_offsets = c.offsets;
		options.pcrtc_overscan = c.overscan;
		options.deinterlace_mode = c.deinterlace_mode;
		GSPCRTCDisplays pcrtc;
		pcrtc.video_mode = c.video_mode;
		pcrtc.interlaced = c.interlaced;
		pcrtc.field_offset = c.field_offset;
		pcrtc.circuits[0] = MakeCircuit(640, 400);
		pcrtc.circuits[0].enabled = c.c0;
		pcrtc.circuits[1] = MakeCircuit(512, 448);
		pcrtc.circuits[1].enabled = c.c1;
		EXPECT_EQ(pcrtc.GetResolution(options), c.expected) << c.name;
	}
}

TEST(GSPCRTC, DisplayOffsetWithoutPcrtcOffsets)
{
	// NTSC interlaced: the picture starts on line 50 (25 << 1).
	struct Case
	{
		const char* name;
		bool c1_enabled;
		int32_t dx0, dy0, dx1, dy1;
		bool antiblur;
		bool scanmask;
		GSRect rect0;
		GSRect rect1;
	};
	const Case cases[] = {
		{"on the first line", false, 642, 50, 0, 0, true, false, {0, 0, 640, 448}, {}},
		{"odd start moves one line", false, 642, 51, 0, 0, true, false, {0, 1, 640, 449}, {}},
		{"late start stays put", false, 642, 80, 0, 0, true, false, {0, 0, 640, 448}, {}},
		{"early start moves up", false, 642, 47, 0, 0, true, false, {0, -3, 640, 445}, {}},
		// Circuit 2 twenty lines and 16 clocks (4 pixels) further: moved by both.
		{"far circuit", true, 642, 50, 658, 70, true, false, {0, 0, 640, 448}, {4, 20, 644, 468}},
		// Two lines apart with anti-blur: lined up, and a 3-pixel x step is ignored.
		{"anti-blur", true, 642, 50, 654, 52, true, false, {0, 0, 640, 448}, {0, 0, 640, 448}},
		{"no anti-blur", true, 642, 50, 654, 52, false, false, {0, 0, 640, 448}, {3, 2, 643, 450}},
	};
	KorvuConfig::GSOptions options;
	for (const Case& c : cases)
	{
		options.pcrtc_antiblur = c.antiblur;
		GSPCRTCDisplays pcrtc;
		pcrtc.video_mode = 0;
		pcrtc.interlaced = 1;
		pcrtc.circuits[0] = MakeCircuit(640, 448);
		pcrtc.circuits[0].display_offset = GSPCRTCPoint{c.dx0, c.dy0};
		pcrtc.circuits[1] = MakeCircuit(640, 448);
		pcrtc.circuits[1].enabled = c.c1_enabled;
		pcrtc.circuits[1].display_offset = GSPCRTCPoint{c.dx1, c.dy1};
		pcrtc.CalculateDisplayOffset(c.scanmask, options);
		EXPECT_EQ(pcrtc.circuits[0].display_rect, c.rect0) << c.name;
		if (c.c1_enabled)
		{
			EXPECT_EQ(pcrtc.circuits[1].display_rect, c.rect1) << c.name;
		}
	}
}

TEST(GSPCRTC, DisplayOffsetWithPcrtcOffsets)
{
	KorvuConfig::GSOptions options;
	options.pcrtc_offsets = true;
	GSPCRTCDisplays pcrtc;
	pcrtc.video_mode = 0;
	pcrtc.circuits[0] = MakeCircuit(640, 224);
	pcrtc.circuits[0].display_offset = GSPCRTCPoint{642 + 40, 25 + 10};
	pcrtc.circuits[1] = MakeCircuit(640, 224);
	pcrtc.circuits[1].display_offset = GSPCRTCPoint{642 + 48, 25 + 12};
	pcrtc.CalculateDisplayOffset(false, options);
	// Each moves by its position from the mode's start; anti-blur pulls the 2-pixel x step and
	// the 2-line y step (lined up before the move) together.
	EXPECT_EQ(pcrtc.circuits[0].display_rect, (GSRect{10, 10, 650, 234}));
	EXPECT_EQ(pcrtc.circuits[1].display_rect, (GSRect{10, 10, 650, 234}));
}

TEST(GSPCRTC, FramebufferOffsetAntiBlurAndWrap)
{
	KorvuConfig::GSOptions options;
	GSPCRTCDisplays pcrtc;
	pcrtc.circuits[0] = MakeCircuit(640, 448, 100, 0);
	pcrtc.circuits[1] = MakeCircuit(640, 448, 101, 1);
	pcrtc.CheckSameSource();
	ASSERT_TRUE(pcrtc.IsSameSource());
	pcrtc.CalculateFramebufferOffset(false, 0, 0, options);
	EXPECT_EQ(pcrtc.circuits[0].fb_offset.x, 100);
	EXPECT_EQ(pcrtc.circuits[1].fb_offset.x, 100);
	EXPECT_EQ(pcrtc.circuits[0].fb_rect, (GSRect{100, 0, 740, 448}));
	// Neither DBY changed and circuit 1 is not above circuit 0: circuit 0 is the reference.
	EXPECT_EQ(pcrtc.circuits[1].fb_rect, (GSRect{100, 0, 740, 448}));

	// Without anti-blur, or with the scan mask, the offsets stay.
	for (int variant = 0; variant < 2; variant++)
	{
		options.pcrtc_antiblur = variant != 0;
		GSPCRTCDisplays p;
		p.circuits[0] = MakeCircuit(640, 448, 100, 0);
		p.circuits[1] = MakeCircuit(640, 448, 101, 1);
		p.CheckSameSource();
		p.CalculateFramebufferOffset(variant != 0, 0, 0, options);
		EXPECT_EQ(p.circuits[1].fb_rect, (GSRect{101, 1, 741, 449})) << variant;
	}

	// A frame buffer running past 2048 wraps to the left.
	GSPCRTCDisplays wrap;
	wrap.circuits[0] = MakeCircuit(640, 448, 2000, 0);
	wrap.CalculateFramebufferOffset(false, 0, 0, options);
	EXPECT_EQ(wrap.circuits[0].fb_offset.x, -48);
}

TEST(GSPCRTC, FrameWrapsAndFramebufferSize)
{
	KorvuConfig::GSOptions options;
	GSPCRTCDisplays pcrtc;
	pcrtc.video_mode = 0;
	pcrtc.circuits[0] = MakeCircuit(500, 224);
	pcrtc.circuits[0].fb_rect = GSRect{1800, 0, 2300, 224};
	pcrtc.circuits[1] = MakeCircuit(640, 224);
	pcrtc.circuits[1].enabled = false;
	EXPECT_TRUE(pcrtc.FrameWraps());
	EXPECT_EQ(pcrtc.GetFramebufferSize(0, options, true).width, 500);
	EXPECT_EQ(pcrtc.GetFramebufferSize(0, options, true).height, 224);
	EXPECT_EQ(pcrtc.GetFramebufferRect(-1), (GSRect{0, 0, 2300, 224}));

	pcrtc.circuits[0].fb_rect = GSRect{0, 0, 640, 224};
	EXPECT_FALSE(pcrtc.FrameWraps());
	// Both: the union, grown by the larger offset on the hardware renderer.
	pcrtc.circuits[1].fb_offset = GSPCRTCPoint{16, 8};
	EXPECT_EQ(pcrtc.GetFramebufferSize(-1, options, false), (GSPCRTCSize{640, 224}));
	EXPECT_EQ(pcrtc.GetFramebufferSize(-1, options, true), (GSPCRTCSize{656, 232}));
}

TEST(GSPCRTC, FramebufferBitDepth)
{
	GSPCRTCDisplays pcrtc;
	pcrtc.circuits[1].enabled = true;
	pcrtc.circuits[1].psm = PSMCT16;
	EXPECT_EQ(pcrtc.GetFramebufferBitDepth(), 16);
	pcrtc.circuits[1].enabled = false;
	EXPECT_EQ(pcrtc.GetFramebufferBitDepth(), 32);
	pcrtc.circuits[0].enabled = true;
	pcrtc.circuits[0].psm = PSMCT24;
	EXPECT_EQ(pcrtc.GetFramebufferBitDepth(), 32);
}

TEST(GSPCRTC, RemoveFramebufferOffset)
{
	// Software renderer: down to the block grid of the format.
	GSPCRTCDisplays sw;
	sw.circuits[0].psm = PSMCT32;
	sw.circuits[0].fb_rect = GSRect{70, 35, 710, 515};
	sw.RemoveFramebufferOffset(0, false);
	EXPECT_EQ(sw.circuits[0].fb_rect, (GSRect{6, 3, 646, 483}));

	GSPCRTCDisplays both;
	both.circuits[0].fb_rect = GSRect{70, 35, 710, 515};
	both.circuits[1].fb_rect = GSRect{20, 40, 660, 520};
	both.circuits[1].psm = PSMCT32;
	both.RemoveFramebufferOffset(-1, false);
	EXPECT_EQ(both.circuits[0].fb_rect, (GSRect{54, 3, 694, 483}));
	EXPECT_EQ(both.circuits[1].fb_rect, (GSRect{4, 8, 644, 488}));

	// Hardware renderer: only a wrapped rectangle moves, into the display.
	GSPCRTCDisplays hw;
	hw.circuits[0].fb_rect = GSRect{1800, 0, 2300, 224};
	hw.circuits[0].display_rect = GSRect{0, 0, 500, 224};
	hw.RemoveFramebufferOffset(0, true);
	EXPECT_EQ(hw.circuits[0].fb_rect, (GSRect{0, 0, 252, 224}));
	EXPECT_EQ(hw.circuits[0].display_rect, (GSRect{248, 0, 748, 224}));
	hw.circuits[0].fb_rect = GSRect{1800, 0, 2300, 224};
	hw.RemoveFramebufferOffset(-1, true);
	EXPECT_EQ(hw.circuits[0].fb_rect, (GSRect{1800, 0, 2300, 224}));
}

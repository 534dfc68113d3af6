// Video mode and display set-up: the mode and refresh rate that SMODE1/SMODE2 select, and the
// per-circuit sizes decoded from DISPLAY and DISPFB, through the GS state and the register copy.

#include "core/GS/GSVideoMode.h"

#include "common/Console.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/GSStateTestRenderer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace
{
	// CMOD starts at bit 13 and LC at bit 3, so SMODE1(2, 4) is 0x4000 | 0x20 = 0x4020. Neither
	// argument is masked, so one that is too wide runs into the bits above its field.
	constexpr uint64_t SMODE1(uint32_t cmod, uint32_t lc)
	{
		return (static_cast<uint64_t>(cmod) << 13) | (static_cast<uint64_t>(lc) << 3);
	}

	// The size fields hold one less than the size. DW 2559 with MAGH 3 means 2560 / 4 = 640
	// pixels, and DH 223 with MAGV 0 means 224 lines.
	constexpr uint64_t DISPLAY(uint32_t dx, uint32_t dy, uint32_t magh, uint32_t magv, uint32_t dw, uint32_t dh)
	{
		return static_cast<uint64_t>(dx) | (static_cast<uint64_t>(dy) << 12) | (static_cast<uint64_t>(magh) << 23) |
			   (static_cast<uint64_t>(magv) << 27) | (static_cast<uint64_t>(dw) << 32) | (static_cast<uint64_t>(dh) << 44);
	}

	constexpr uint64_t DISPFB(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t dbx, uint32_t dby)
	{
		return static_cast<uint64_t>(fbp) | (static_cast<uint64_t>(fbw) << 9) | (static_cast<uint64_t>(psm) << 15) |
			   (static_cast<uint64_t>(dbx) << 32) | (static_cast<uint64_t>(dby) << 43);
	}

	// A file that can't be opened gives an empty string, so a missing log reads the same as one
	// without messages.
	std::string ReadLog(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}
} // namespace

TEST(GSVideoMode, ModeAndRefreshRateFromSMODE)
{
	struct Case
	{
		uint64_t smode1;
		uint64_t smode2;
		GSVideoMode mode;
		float rate; // 0: unknown, reported
	};
	// With LC 32 or 22 and CMOD 0, bit 0 of SMODE2 picks the mode: LC 22 is 720p when it is clear
	// and 1080i when it is set. With CMOD 2 the bit makes no difference. VESA is a recognised mode
	// but has no rate here, so it is reported like the unknown one.
	const Case cases[] = {
		{SMODE1(2, 4), 0, GSVideoMode::NTSC, 59.94f},
		{SMODE1(2, 4), 1, GSVideoMode::NTSC, 59.94f},
		{SMODE1(3, 4), 1, GSVideoMode::PAL, 50.0f},
		{SMODE1(1, 4), 0, GSVideoMode::Unknown, 0.0f},
		{SMODE1(0, 32), 0, GSVideoMode::SDTV_480P, 59.94f},
		{SMODE1(0, 32), 1, GSVideoMode::VESA, 0.0f},
		{SMODE1(0, 22), 0, GSVideoMode::HDTV_720P, 60.0f},
		{SMODE1(0, 22), 1, GSVideoMode::HDTV_1080I, 60.0f},
		{SMODE1(0, 2), 0, GSVideoMode::VESA, 0.0f},
		{0, 0, GSVideoMode::VESA, 0.0f}, // cleared registers
	};

	TestTempDir dir;
	ASSERT_TRUE(dir.IsValid());
	for (const Case& c : cases)
	{
		const std::string log = dir.File("mode.log");
		ASSERT_TRUE(Console::SetFileOutputLevel(Console::LogLevel::Info, log));
		EXPECT_EQ(GSGetVideoMode(c.smode1, c.smode2), c.mode) << std::hex << c.smode1 << " " << c.smode2;
		EXPECT_FLOAT_EQ(GSGetTvRefreshRate(c.smode1, c.smode2), c.rate) << std::hex << c.smode1 << " " << c.smode2;
		// Output to the file ends before it is read, and the file is removed after each case, so a
		// message from one case can't count for the next.
		Console::SetFileOutputLevel(Console::LogLevel::None, {});
		const bool reported = ReadLog(log).find("GS: Unknown video mode. Please report: ") != std::string::npos;
		EXPECT_EQ(reported, c.rate == 0.0f) << std::hex << c.smode1 << " " << c.smode2;
		std::remove(log.c_str());
	}
}

// The renderer works on the fixture's own register block through a plain pointer. Members are
// destroyed in reverse order, so gs, declared last, goes before the registers it points to.
class GSDisplaySetUpTest : public ::testing::Test
{
protected:
	// Also called by hand to start a new case inside a test. It clears the registers and replaces
	// the renderer but leaves the options as they are, so a looping test has to set each option it
	// varies.
	void SetUp() override
	{
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		gs = std::make_unique<GSRecordingRenderer>(options);
		gs->m_regs = &regs;
	}

	// Changes the register block only; the circuits keep their old values until the next update
	// call.
	void Set(size_t offset, uint64_t value) { GSDisplayRegs::Write(regs, offset, value); }

	KorvuConfig::GSOptions options;
	GSPrivRegSet regs;
	std::unique_ptr<GSRecordingRenderer> gs;
};

// Each case sets up circuit 1 alone and compares the area read from the frame buffer with the area
// covered on screen. The two differ when lines are halved or doubled, or when offsets are on.
TEST_F(GSDisplaySetUpTest, CircuitSizesFromDISPLAYAndDISPFB)
{
	struct Case
	{
		const char* name;
		uint64_t smode2;
		bool offsets; // "pcrtc_offsets"
		bool field_toggle; // SYNCV bit 0
		uint8_t deinterlace_mode;
		uint64_t display;
		GSRect fb_rect;
		GSRect display_rect;
	};
	// With offsets on, MAGH 7 and MAGV 1 shrink only the frame buffer area, to 2560 / 8 = 320 by
	// 448 / 2 = 224, while the screen area stays 640 x 448. SMODE2 3 halves the 448 lines read,
	// but SMODE2 1 does not. The field toggle doubles 224 screen lines to 448 unless deinterlace
	// mode 1 is chosen.
	const Case cases[] = {
		{"ntsc progressive", 0, false, false, 0, DISPLAY(0, 0, 3, 0, 2559, 223), {0, 0, 640, 224}, {0, 0, 640, 224}},
		{"half width", 0, false, false, 0, DISPLAY(0, 0, 7, 0, 2559, 223), {0, 0, 320, 224}, {0, 0, 320, 224}},
		{"offsets keep dh", 0, true, false, 0, DISPLAY(0, 0, 7, 1, 2559, 447), {0, 0, 320, 224}, {0, 0, 640, 448}},
		{"interlaced field", 3, false, false, 0, DISPLAY(0, 0, 3, 0, 2559, 447), {0, 0, 640, 224}, {0, 0, 640, 448}},
		{"interlaced frame", 1, false, false, 0, DISPLAY(0, 0, 3, 0, 2559, 447), {0, 0, 640, 448}, {0, 0, 640, 448}},
		{"field toggle doubles", 0, false, true, 0, DISPLAY(0, 0, 3, 0, 2559, 223), {0, 0, 640, 224}, {0, 0, 640, 448}},
		{"field toggle, no deinterlace", 0, false, true, 1, DISPLAY(0, 0, 3, 0, 2559, 223), {0, 0, 640, 224},
			{0, 0, 640, 224}},
	};
	for (const Case& c : cases)
	{
		SetUp();
		options.pcrtc_offsets = c.offsets;
		options.deinterlace_mode = c.deinterlace_mode;
		Set(GSDisplayRegs::SMODE1, SMODE1(2, 4));
		Set(GSDisplayRegs::SMODE2, c.smode2);
		Set(GSDisplayRegs::SYNCV, c.field_toggle ? 1 : 0);
		// Bit 0 of PMODE turns on circuit 1, which is circuits[0]; bit 1 is for circuit 2 and
		// stays clear here.
		Set(GSDisplayRegs::PMODE, 1);
		Set(GSDisplayRegs::DISPLAY1, c.display);
		Set(GSDisplayRegs::DISPFB1, DISPFB(0x40, 10, 0, 5, 7));
		gs->UpdateDisplays();

		const GSPCRTCDisplays::Circuit& c0 = gs->m_pcrtc.circuits[0];
		EXPECT_EQ(gs->m_pcrtc.video_mode, 0) << c.name;
		EXPECT_TRUE(c0.enabled) << c.name;
		EXPECT_FALSE(gs->m_pcrtc.circuits[1].enabled) << c.name;
		EXPECT_EQ(c0.fb_rect, c.fb_rect) << c.name;
		EXPECT_EQ(c0.display_rect, c.display_rect) << c.name;
		EXPECT_EQ(c0.fbp, 0x40) << c.name;
		EXPECT_EQ(c0.fbw, 10) << c.name;
		// UpdateDisplays only records DBX and DBY here, which is why the expected fb_rect of every
		// case still starts at (0, 0).
		EXPECT_EQ((GSPCRTCPoint{5, 7}), c0.fb_offset) << c.name;
		// This follows the SYNCV toggle and not SMODE2: the case with SMODE2 3 expects false.
		EXPECT_EQ(gs->IsFieldFrameMode(), c.field_toggle) << c.name;
	}
}

// PMODE asks for both circuits, but the second has DW, DH and FBW 0. It must come out disabled and
// still store its DISPFB fields, because the next update copies them into previous_dispfb.
TEST_F(GSDisplaySetUpTest, EmptyCircuitIsDisabledButTakesTheNewFrameBuffer)
{
	Set(GSDisplayRegs::SMODE1, SMODE1(2, 4));
	Set(GSDisplayRegs::PMODE, 3);
	Set(GSDisplayRegs::DISPLAY1, DISPLAY(0, 0, 3, 0, 2559, 223));
	Set(GSDisplayRegs::DISPFB1, DISPFB(0x20, 10, 2, 3, 4));
	Set(GSDisplayRegs::DISPLAY2, DISPLAY(100, 50, 0, 0, 0, 0));
	Set(GSDisplayRegs::DISPFB2, DISPFB(0x31, 0, 2, 9, 11));
	gs->UpdateDisplays();

	// A reference to the live circuit, so the checks after the second update see the new values.
	const GSPCRTCDisplays::Circuit& c1 = gs->m_pcrtc.circuits[1];
	EXPECT_TRUE(gs->m_pcrtc.circuits[0].enabled);
	EXPECT_FALSE(c1.enabled);
	EXPECT_EQ(c1.fbp, 0x31);
	EXPECT_EQ(c1.psm, 2);
	EXPECT_EQ(c1.dbx, 9);
	EXPECT_EQ(c1.dby, 11);

	// The next refill remembers the previous frame buffer in register form.
	Set(GSDisplayRegs::DISPFB2, DISPFB(0x32, 10, 0, 0, 0));
	Set(GSDisplayRegs::DISPLAY2, DISPLAY(0, 0, 3, 0, 2559, 223));
	gs->UpdateDisplays();
	EXPECT_EQ(c1.previous_dispfb, DISPFB(0x31, 0, 2, 9, 11));
	EXPECT_TRUE(c1.enabled);
}

TEST_F(GSDisplaySetUpTest, UnknownVideoModeUsesNtscTiming)
{
	// CMOD 1 is no mode the tables know: the mode stays unknown, the sizes use NTSC's divider.
	Set(GSDisplayRegs::SMODE1, SMODE1(1, 4));
	Set(GSDisplayRegs::PMODE, 1);
	Set(GSDisplayRegs::DISPLAY1, DISPLAY(642, 50, 3, 0, 2559, 223));
	Set(GSDisplayRegs::DISPFB1, DISPFB(0, 10, 0, 0, 0));
	gs->UpdateDisplays();
	EXPECT_EQ(gs->GetVideoMode(), 0);
	// The two numberings differ: in m_pcrtc, 0 is NTSC and -1 is unknown, while GetVideoMode gives
	// 0 for the unknown mode.
	EXPECT_EQ(gs->m_pcrtc.video_mode, -1);
	EXPECT_EQ(gs->m_pcrtc.circuits[0].display_rect, (GSRect{0, 0, 640, 224}));

	// Mode numbers from anywhere never index past the tables.
	for (int32_t mode : {-1, 6, 7, 200, -100})
	{
		// A copy for each number, so that no calculation starts from the results of the one
		// before. Numbers below zero and too large must all give what -1 gives: divider 3, width
		// 711 and a 640 x 224 picture.
		GSPCRTCDisplays pcrtc = gs->m_pcrtc;
		pcrtc.video_mode = mode;
		pcrtc.CheckSameSource();
		pcrtc.CalculateDisplayOffset(false, options);
		pcrtc.CalculateFramebufferOffset(false, 0, 0, options);
		EXPECT_EQ(pcrtc.GetResolution(options), (GSPCRTCSize{640, 224})) << mode;
		EXPECT_EQ(GSPCRTCDisplays::GetClockDivider(mode), 3) << mode;
		EXPECT_EQ(GSPCRTCDisplays::GetModeRow(mode, true).width, 711) << mode;
	}
}

// The update has to check the pointer before reading any register, and then leave both circuits
// and the field mode off.
TEST_F(GSDisplaySetUpTest, NoRegisterCopyLeavesEverythingOff)
{
	gs->m_regs = nullptr;
	gs->UpdateDisplays();
	EXPECT_FALSE(gs->m_pcrtc.circuits[0].enabled);
	EXPECT_FALSE(gs->m_pcrtc.circuits[1].enabled);
	EXPECT_FALSE(gs->IsFieldFrameMode());
}

// Unlike UpdateDisplays, this update also moves the rectangles by their offsets.
TEST_F(GSDisplaySetUpTest, VSyncRefreshAppliesOffsets)
{
	// Both circuits on one frame buffer, a pixel apart: anti-blur reads both from the same column;
	// circuit 2 starts 20 lines lower on the screen.
	Set(GSDisplayRegs::SMODE1, SMODE1(2, 4));
	Set(GSDisplayRegs::SMODE2, 1);
	Set(GSDisplayRegs::PMODE, 3);
	Set(GSDisplayRegs::DISPLAY1, DISPLAY(642, 50, 3, 0, 2559, 447));
	Set(GSDisplayRegs::DISPLAY2, DISPLAY(642, 70, 3, 0, 2559, 447));
	Set(GSDisplayRegs::DISPFB1, DISPFB(0, 10, 0, 100, 0));
	Set(GSDisplayRegs::DISPFB2, DISPFB(0, 10, 0, 101, 0));
	gs->UpdateVSyncDisplays();

	const GSPCRTCDisplays& p = gs->m_pcrtc;
	EXPECT_TRUE(p.IsSameSource());
	EXPECT_EQ(p.circuits[0].fb_rect, (GSRect{100, 0, 740, 448}));
	// DBX is 101 for this circuit, so without anti-blur the area would run from 101 to 741.
	EXPECT_EQ(p.circuits[1].fb_rect, (GSRect{100, 0, 740, 448}));
	EXPECT_EQ(p.circuits[0].display_rect, (GSRect{0, 0, 640, 448}));
	EXPECT_EQ(p.circuits[1].display_rect, (GSRect{0, 20, 640, 468}));
	EXPECT_EQ(p.GetResolution(options), (GSPCRTCSize{640, 448}));
}

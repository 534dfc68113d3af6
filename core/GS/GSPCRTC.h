// GSPCRTCDisplays: the GS video output as the renderers see it: the video mode, the interlace and
// field flags, and per read circuit where its picture lies on the output and which part of the
// frame buffer it shows. Refilled from the privileged registers at every vsync. GS thread only.
#pragma once

#include "core/GSOptions.h"
#include "core/GS/GSRect.h"

#include <cstdint>

struct GSPCRTCPoint
{
	int32_t x = 0;
	int32_t y = 0;
	constexpr bool operator==(const GSPCRTCPoint& other) const = default;
};

struct GSPCRTCSize
{
	int32_t width = 0;
	int32_t height = 0;
	constexpr bool operator==(const GSPCRTCSize& other) const = default;
};

struct GSPCRTCDisplays
{
	// One row of the video-mode tables: visible size, horizontal start (mode clocks), first line.
	struct ModeRow
	{
		int32_t width;
		int32_t height;
		int32_t x;
		int32_t y;
	};

	struct Circuit
	{
		bool enabled = false;
		int32_t fbp = 0;
		int32_t fbw = 0;
		int32_t psm = 0;
		int32_t dby = 0;
		int32_t dbx = 0;
		uint64_t previous_dispfb = 0;
		GSPCRTCPoint previous_display_offset;
		GSPCRTCPoint display_offset;
		GSRect display_rect;
		GSPCRTCPoint magnification;
		GSPCRTCPoint previous_fb_offset;
		GSPCRTCPoint fb_offset;
		GSRect fb_rect;
	};

	int32_t video_mode = 0; // -1 unknown, 0 NTSC, 1 PAL, 2 VESA, 3 SDTV 480P, 4 HDTV 720P, 5 HDTV 1080I
	uint32_t interlaced = 0;
	uint32_t frame_mode = 0;
	bool same_source = false;
	bool field_offset = false;
	Circuit circuits[2];

	// The table rows of a mode. A mode without a row (unknown, or any number from a stream) uses
	// NTSC timing, so the circuits still land somewhere sensible.
	static ModeRow GetModeRow(int32_t video_mode, bool overscan);
	static int32_t GetClockDivider(int32_t video_mode);

	// Stores the mode number (GSVideoMode) minus 1.
	void SetVideoMode(int32_t mode_number) { video_mode = mode_number - 1; }
	// The flags from PMODE, SMODE2 and the field-offset flag.
	void SetDisplayFlags(uint64_t PMODE, uint64_t SMODE2, bool field_offset_flag);
	// Circuit `i` (0 or 1) from its DISPLAY and DISPFB values.
	void SetDisplayCircuit(int i, uint64_t DISPLAY, uint64_t DISPFB, const GSOptions& options);

	void CheckSameSource();
	void CalculateDisplayOffset(bool scanmask, const GSOptions& options);
	void CalculateFramebufferOffset(bool scanmask, uint64_t DISPFB1, uint64_t DISPFB2,
		const GSOptions& options);

	GSPCRTCSize GetResolution(const GSOptions& options) const;
	// fb_rect of circuit 0 or 1; for -1 the union of both.
	GSRect GetFramebufferRect(int i) const;
	// How much of the frame buffer circuit 0, 1 or both (-1) read, with the 2048 wrap folded in.
	GSPCRTCSize GetFramebufferSize(int i, const GSOptions& options, bool hardware_renderer) const;
	bool IsSameSource() const { return same_source; }
	bool FrameWraps() const;
	int32_t GetFramebufferBitDepth() const;
	// Moves circuit i's (or for -1 both circuits') frame-buffer rectangle to the origin.
	void RemoveFramebufferOffset(int i, bool hardware_renderer);
};

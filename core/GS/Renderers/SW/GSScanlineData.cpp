#include "core/GS/Renderers/SW/GSScanlineData.h"

namespace
{
	constexpr uint32_t ALL = 0xFFFFFFFFu;
} // namespace

const GSScanlineConstants g_scanline_constants = {
	{
		{0, 0, 0, 0},
		{ALL, 0, 0, 0},
		{ALL, ALL, 0, 0},
		{ALL, ALL, ALL, 0},
		{0, ALL, ALL, ALL},
		{0, 0, ALL, ALL},
		{0, 0, 0, ALL},
		{0, 0, 0, 0},
	},
	{
		{4.0f, 4.0f, 4.0f, 4.0f},
		{0.0f, 1.0f, 2.0f, 3.0f},
		{-1.0f, 0.0f, 1.0f, 2.0f},
		{-2.0f, -1.0f, 0.0f, 1.0f},
		{-3.0f, -2.0f, -1.0f, 0.0f},
	},
	{
		{0.204446f, 0.204446f, 0.204446f, 0.204446f},
		{-1.04913056f, -1.04913056f, -1.04913056f, -1.04913056f},
		{2.28330278f, 2.28330278f, 2.28330278f, 2.28330278f},
		{1.0f, 1.0f, 1.0f, 1.0f},
	},
	{0x8000, 0x8000, 0x8000, 0x8000},
	{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
	{1, 1, 1, 1, 1, 1, 1, 1},
	{0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u},
	{0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000},
	{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
	{16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16},
	// Pixels p and p + 1 of a half hold (left, right) texels at bytes 0-7 and 8-15: the pairs come
	// out as R B of pixel p, R B of p + 1, G A of p, G A of p + 1.
	{0, 4, 2, 6, 8, 12, 10, 14, 1, 5, 3, 7, 9, 13, 11, 15, 0, 4, 2, 6, 8, 12, 10, 14, 1, 5, 3, 7, 9, 13, 11, 15},
	// The low 16 bits of 32-bit lanes 0 and 1 in that order.
	{0, 1, 0, 1, 4, 5, 4, 5, 0, 1, 0, 1, 4, 5, 4, 5, 0, 1, 0, 1, 4, 5, 4, 5, 0, 1, 0, 1, 4, 5, 4, 5},
	{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
};

__attribute__((noinline)) void GSCallSetupPrim(GSSetupPrimFunction f, const GSVertexSW* vertices, const uint16_t* index,
	const GSVertexSW& dscan, GSScanlineLocalData& local)
{
	f(vertices, index, dscan, local);
}

__attribute__((noinline)) void GSCallDrawScanline(
	GSDrawScanlineFunction f, int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
{
	f(pixels, left, top, scan, local);
}

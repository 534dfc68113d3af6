/*
 * Checks the parts of the device layer that need no GPU: name tables, conversion words, choice of
 * shader, rectangle and mip arithmetic, present timing, shader source loading, window hand-over,
 * UI textures and sharpening constants. The pure functions are driven from tables of inputs and
 * expected results. The rest runs on a GSTestDevice, whose stretches list holds one entry per
 * stretch with its rectangles, convert word and filter flag, so a test clears the list, makes a
 * call and then inspects what reached it. Textures come from the device's pool through the
 * fixture, and fail_creates and fail_map force the failure paths. The window tests talk to the
 * host hooks through the globals in GSDeviceTestSupport, which outlive a single test and therefore
 * have to be reset.
 */
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/Common/GSDeviceTestSupport.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"

#include "common/HostSys.h"
#include "core/EmuFolders.h"

#include <gtest/gtest.h>

#include <bit>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

using Format = GSTexture::Format;
using Type = GSTexture::Type;
using State = GSTexture::State;
using GSDeviceTestSupport::LogCapture;

namespace
{
	// Holds a device, a scope for it and the textures a test has asked for. Members are destroyed
	// in reverse order of declaration, so the textures go first, then the scope, then the device;
	// reordering the fields would let textures outlive the device whose pool takes them back.
	class GSDeviceTest : public ::testing::Test
	{
	protected:
		// A texture from the pool, held by the test until it ends.
		GSTestTexture* Tex(Format format, Type type = Type::RenderTarget, int width = 16, int height = 16)
		{
			// The handle stays in m_held and the caller gets only the raw pointer, so tests must
			// not delete it. Growth of the vector moves handles and leaves the textures where they
			// are, which keeps earlier pointers valid.
			m_held.push_back(m_device.FetchSurface(type, width, height, 1, format, false, false));
			return static_cast<GSTestTexture*>(m_held.back().get());
		}

		GSTestDevice m_device;
		GSTestDeviceScope m_scope{m_device};
		std::vector<GSTexturePtr> m_held; // given back before the scope ends

	};
} // namespace

TEST(GSDeviceNamesTest, RenderAPINames)
{
	// The position in the array is the numeric enum value, so renumbering RenderAPI fails here.
	// Values 6 and 7 both have to give the fallback name.
	const char* const expected[] = {"None", "D3D11", "Metal", "D3D12", "Vulkan", "OpenGL", "Unknown", "Unknown"};
	for (int i = 0; i < 8; i++)
		EXPECT_STREQ(GetRenderAPIName(static_cast<RenderAPI>(i)), expected[i]) << i;
}

TEST(GSDeviceNamesTest, ShaderConvertNames)
{
	// Pins the numeric value of each shader along with its names. Different shaders may share an
	// entry point: 12 and 13 both use ps_convert_depth32_32bits, 14 and 15 both use
	// ps_convert_depth32_rgba8. The values 28, one past the last shader, and 255, the low byte of
	// ShaderConvert::None, have no shader and give the fallback entry name.
	struct Case
	{
		int value;
		const char* macro;
		const char* entry;
	} cases[] = {
		{0, "COPY", "ps_copy"},
		{1, "DEPTH_COPY", "ps_depth_copy"},
		{2, "RGB5A1_TO_16_BITS", "ps_convert_rgb5a1_16bits"},
		{3, "DATM_1", "ps_datm1"},
		{4, "DATM_0", "ps_datm0"},
		{5, "DATM_1_RTA_CORRECTION", "ps_datm1_rta_correction"},
		{6, "DATM_0_RTA_CORRECTION", "ps_datm0_rta_correction"},
		{7, "COLCLIP_INIT", "ps_colclip_init"},
		{8, "COLCLIP_RESOLVE", "ps_colclip_resolve"},
		{9, "RTA_CORRECTION", "ps_rta_correction"},
		{10, "RTA_DECORRECTION", "ps_rta_decorrection"},
		{11, "TRANSPARENCY_FILTER", "ps_filter_transparency"},
		{12, "DEPTH32_TO_16_BITS", "ps_convert_depth32_32bits"},
		{13, "DEPTH32_TO_32_BITS", "ps_convert_depth32_32bits"},
		{14, "DEPTH32_TO_RGBA8", "ps_convert_depth32_rgba8"},
		{15, "DEPTH32_TO_RGB8", "ps_convert_depth32_rgba8"},
		{16, "DEPTH16_TO_RGB5A1", "ps_convert_depth16_rgb5a1"},
		{17, "RGBA8_TO_DEPTH32", "ps_convert_rgba8_depth32"},
		{18, "RGBA8_TO_DEPTH24", "ps_convert_rgba8_depth24"},
		{19, "RGBA8_TO_DEPTH16", "ps_convert_rgba8_depth16"},
		{20, "RGB5A1_TO_DEPTH16", "ps_convert_rgb5a1_depth16"},
		{21, "DEPTH32_TO_DEPTH24", "ps_convert_depth32_depth24"},
		{22, "DOWNSAMPLE_COPY", "ps_downsample_copy"},
		{23, "RGBA_TO_8I", "ps_convert_rgba_8i"},
		{24, "RGB5A1_TO_8I", "ps_convert_rgb5a1_8i"},
		{25, "CLUT_4", "ps_convert_clut_4"},
		{26, "CLUT_8", "ps_convert_clut_8"},
		{27, "YUV", "ps_yuv"},
		{28, "", "ShaderConvertUnknownShader"},
		{255, "", "ShaderConvertUnknownShader"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.value);
		EXPECT_STREQ(GetShaderConvertMacroName(static_cast<ShaderConvert>(c.value)), c.macro);
		EXPECT_STREQ(GetShaderConvertName(static_cast<ShaderConvert>(c.value)), c.entry);
	}
}

TEST(GSDeviceNamesTest, DisplayShaderNames)
{
	// Indexed by the enum value. The ninth string is for value 8, one past the last shader, which
	// must give the fallback and not read beyond a table.
	const char* const expected[] = {"ps_copy", "ps_filter_scanlines", "ps_filter_diagonal", "ps_filter_triangular",
		"ps_filter_complex", "ps_filter_lottes", "ps_4x_rgss", "ps_automagical_supersampling",
		"DisplayShaderUnknownShader"};
	for (int i = 0; i < 9; i++)
		EXPECT_STREQ(GetDisplayShaderName(static_cast<DisplayShader>(i)), expected[i]) << i;
}

TEST(GSDeviceConvertTest, ConvertWordPacksItsFields)
{
	// The shader sits in bits 0 to 7, the channel mask in bits 8 to 11, the depth target flag in
	// bit 16 and the filter flag in bit 17. Here that is 0x12 + 0xA00 + 0x10000 + 0x20000 =
	// 0x30A12.
	const uint32_t word = GSConvert::Make(ShaderConvert::RGBA8_TO_DEPTH24, 0xA, true, true);
	EXPECT_EQ(word, 18u | (0xAu << 8) | (1u << 16) | (1u << 17));
	EXPECT_EQ(GSConvert::Shader(word), ShaderConvert::RGBA8_TO_DEPTH24);
	EXPECT_EQ(GSConvert::Mask(word), 0xAu);
	EXPECT_TRUE(GSConvert::IsDepthTarget(word));
	EXPECT_TRUE(GSConvert::IsFiltered(word));
	// Without further arguments the mask is all four channels and both flags are clear, so None
	// gives 0xFFF and not zero.
	EXPECT_EQ(GSConvert::Make(ShaderConvert::None), 0xFFu | 0xF00u);
}

TEST(GSDeviceConvertTest, SimpleConversionBetweenFormats)
{
	// DepthColor holds depth in a colour format: it picks the depth shaders like DepthStencil, but
	// the depth target flag is set only for a DepthStencil destination. A pair with no conversion
	// gives None with the flag clear, even when the destination is DepthStencil, as the last row
	// shows.
	struct Case
	{
		Format src, dst;
		ShaderConvert shader;
		bool depth_target;
	} cases[] = {
		{Format::DepthStencil, Format::DepthStencil, ShaderConvert::DEPTH_COPY, true},
		{Format::DepthColor, Format::DepthColor, ShaderConvert::DEPTH_COPY, false},
		{Format::DepthStencil, Format::Color, ShaderConvert::DEPTH32_TO_RGBA8, false},
		{Format::Color, Format::DepthStencil, ShaderConvert::RGBA8_TO_DEPTH32, true},
		{Format::Color, Format::DepthColor, ShaderConvert::RGBA8_TO_DEPTH32, false},
		{Format::Color, Format::Color, ShaderConvert::COPY, false},
		{Format::Color, Format::ColorHDR, ShaderConvert::None, false},
		{Format::UNorm8, Format::DepthStencil, ShaderConvert::None, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << static_cast<int>(c.src) << " -> " << static_cast<int>(c.dst));
		EXPECT_EQ(GSDevice::GetSimpleConvert(c.src, c.dst), GSConvert::Make(c.shader, 0xF, c.depth_target));
	}
}

// The format pair picks the group of shaders and the bit counts pick one within it. Colour to
// DepthStencil at 16 bits, for example, takes RGB5A1_TO_DEPTH16 from a 16-bit source and
// RGBA8_TO_DEPTH16 from a 32-bit one. Colour to colour ignores the bit counts.
TEST_F(GSDeviceTest, ConvertStretchRectChoosesTheShaderFromFormatsAndDepths)
{
	struct Case
	{
		Format src, dst;
		int src_bits, conv_bits;
		ShaderConvert shader;
		// All channels except for DEPTH32_TO_RGB8, where 7 leaves the destination's alpha alone.
		uint32_t mask;
		bool depth_target;
		// Colour to depth drops the request: there the four channels together encode one depth
		// value, and filtering them one by one would give depths unrelated to the neighbours.
		bool linear; // the caller asks for filtering; this is what reaches the stretch
	} cases[] = {
		{Format::DepthStencil, Format::DepthStencil, 32, 32, ShaderConvert::DEPTH_COPY, 15, true, true},
		{Format::DepthColor, Format::DepthStencil, 32, 24, ShaderConvert::DEPTH32_TO_DEPTH24, 15, true, true},
		{Format::DepthStencil, Format::DepthColor, 32, 16, ShaderConvert::None, 15, false, true},
		{Format::DepthStencil, Format::Color, 32, 16, ShaderConvert::DEPTH16_TO_RGB5A1, 15, false, true},
		{Format::DepthStencil, Format::Color, 32, 24, ShaderConvert::DEPTH32_TO_RGB8, 7, false, true},
		{Format::DepthColor, Format::Color, 32, 32, ShaderConvert::DEPTH32_TO_RGBA8, 15, false, true},
		{Format::DepthColor, Format::Color, 32, 8, ShaderConvert::None, 15, false, true},
		{Format::Color, Format::DepthStencil, 16, 16, ShaderConvert::RGB5A1_TO_DEPTH16, 15, true, false},
		{Format::Color, Format::DepthStencil, 32, 16, ShaderConvert::RGBA8_TO_DEPTH16, 15, true, false},
		{Format::Color, Format::DepthColor, 32, 24, ShaderConvert::RGBA8_TO_DEPTH24, 15, false, false},
		{Format::Color, Format::DepthStencil, 32, 32, ShaderConvert::RGBA8_TO_DEPTH32, 15, true, false},
		{Format::Color, Format::Color, 16, 24, ShaderConvert::COPY, 15, false, true},
		{Format::ColorHQ, Format::Color, 32, 32, ShaderConvert::None, 15, false, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << static_cast<int>(c.src) << " -> " << static_cast<int>(c.dst) << " at "
										<< c.conv_bits);
		GSTexture* src = Tex(c.src);
		GSTexture* dst = Tex(c.dst);
		// The list keeps growing across cases, and the size check below expects just this case's
		// call.
		m_device.stretches.clear();
		m_device.ConvertStretchRect(src, GSRectF{0, 0, 0.5f, 0.5f}, dst, GSRectF{0, 0, 8, 8}, true, c.src_bits, c.conv_bits);
		// An unsupported pair still arrives as one stretch carrying ShaderConvert::None; the base
		// function does not filter it out.
		ASSERT_EQ(m_device.stretches.size(), 1u);
		EXPECT_EQ(m_device.stretches[0].convert, GSConvert::Make(c.shader, c.mask, c.depth_target));
		EXPECT_EQ(m_device.stretches[0].linear, c.linear);
		EXPECT_EQ(m_device.stretches[0].src_rect, (GSRectF{0, 0, 0.5f, 0.5f}));
	}
}

// The caller's channels become mask bits red 1, green 2, blue 4 and alpha 8, so red with blue
// gives 5. They count for COPY only: the depth conversions in the table keep their own masks, 7
// for DEPTH32_TO_RGB8 and 15 for RGBA8_TO_DEPTH32, although the caller asked for alpha alone.
TEST_F(GSDeviceTest, MaskedConversionUsesTheCallersChannelsAndNeverFilters)
{
	struct Case
	{
		Format src, dst;
		int conv_bits;
		bool r, g, b, a;
		ShaderConvert shader;
		uint32_t mask;
	} cases[] = {
		{Format::Color, Format::Color, 32, false, false, false, true, ShaderConvert::COPY, 8},
		{Format::Color, Format::Color, 32, true, false, true, false, ShaderConvert::COPY, 5},
		{Format::DepthStencil, Format::Color, 24, false, false, false, true, ShaderConvert::DEPTH32_TO_RGB8, 7},
		{Format::Color, Format::DepthStencil, 32, false, false, false, true, ShaderConvert::RGBA8_TO_DEPTH32, 15},
	};
	for (const Case& c : cases)
	{
		GSTexture* src = Tex(c.src);
		GSTexture* dst = Tex(c.dst);
		m_device.stretches.clear();
		m_device.ConvertStretchRectMasked(src, GSRectF{0, 0, 1, 1}, dst, GSRectF{0, 0, 16, 16}, c.r, c.g, c.b, c.a, 32,
			c.conv_bits);
		ASSERT_EQ(m_device.stretches.size(), 1u);
		EXPECT_EQ(GSConvert::Shader(m_device.stretches[0].convert), c.shader);
		EXPECT_EQ(GSConvert::Mask(m_device.stretches[0].convert), c.mask);
		EXPECT_FALSE(m_device.stretches[0].linear);
	}
}

// Source rectangles are in normalised coordinates and destination rectangles in pixels, so a full
// source is (0, 0)-(1, 1) whatever its size, while a full destination needs the texture's size.
TEST_F(GSDeviceTest, StretchConveniencesFillInTheirRectangles)
{
	GSTexture* src = Tex(Format::Color, Type::RenderTarget, 64, 32);
	GSTexture* dst = Tex(Format::Color, Type::RenderTarget, 128, 96);
	const uint32_t word = GSConvert::Make(ShaderConvert::TRANSPARENCY_FILTER, 3);

	m_device.StretchRectFullSource(src, dst, GSRectF{1, 2, 3, 4}, word, true);
	m_device.StretchRectRegion(src, GSRectF{0.25f, 0, 1, 1}, dst, GSRectF{5, 6, 7, 8}, word, false);
	// Fills in both rectangles. The source is 64 x 32 and the target 128 x 96, so mixing up the
	// two sizes would show in the destination rectangle checked below.
	m_device.ConvertStretchRectFull(src, dst, false, 32, 32);
	m_device.ConvertStretchRectFullSource(src, dst, GSRectF{0, 0, 10, 10}, true, 32, 32);

	ASSERT_EQ(m_device.stretches.size(), 4u);
	EXPECT_EQ(m_device.stretches[0].src_rect, (GSRectF{0, 0, 1, 1}));
	EXPECT_EQ(m_device.stretches[0].dst_rect, (GSRectF{1, 2, 3, 4}));
	EXPECT_EQ(m_device.stretches[0].convert, word);
	EXPECT_TRUE(m_device.stretches[0].linear);
	EXPECT_EQ(m_device.stretches[1].src_rect, (GSRectF{0.25f, 0, 1, 1}));
	EXPECT_EQ(m_device.stretches[2].src_rect, (GSRectF{0, 0, 1, 1}));
	EXPECT_EQ(m_device.stretches[2].dst_rect, (GSRectF{0, 0, 128, 96}));
	EXPECT_EQ(m_device.stretches[2].convert, GSConvert::Make(ShaderConvert::COPY));
	EXPECT_TRUE(m_device.stretches[3].linear);
}

// Drawing several rectangles falls back to one stretch per entry, in order. Each convert word is
// rebuilt from the request's shader and the entry's own settings, so the word passed in does not
// reach the stretch unchanged.
TEST_F(GSDeviceTest, MultiStretchRectsChooseMaskAndFilterPerEntry)
{
	GSTexture* a = Tex(Format::Color);
	GSTexture* b = Tex(Format::Color);
	GSTexture* dst = Tex(Format::DepthStencil, Type::DepthStencil);
	// The entries differ in source, filter flag and mask, so a value taken from the wrong entry or
	// from the request shows up.
	const GSDevice::MultiStretchRect rects[] = {
		{GSRectF{0, 0, 1, 1}, GSRectF{0, 0, 8, 8}, a, true, 0x3},
		{GSRectF{0, 0, 0.5f, 1}, GSRectF{8, 0, 16, 8}, b, false, 0x8},
	};

	struct Case
	{
		// The request. Its mask bits are deliberately unlike the result in several rows:
		// RGBA8_TO_DEPTH16 is asked for with mask 1 and drawn with 15.
		uint32_t convert;
		uint32_t expected[2];
	} cases[] = {
		// The entry's own mask for COPY and RTA_CORRECTION; the mask bits of the request are dropped.
		{GSConvert::Make(ShaderConvert::COPY, 0xF), {GSConvert::Make(ShaderConvert::COPY, 0x3),
														GSConvert::Make(ShaderConvert::COPY, 0x8)}},
		{GSConvert::Make(ShaderConvert::RTA_CORRECTION, 0x1), {GSConvert::Make(ShaderConvert::RTA_CORRECTION, 0x3),
																  GSConvert::Make(ShaderConvert::RTA_CORRECTION, 0x8)}},
		{GSConvert::Make(ShaderConvert::DEPTH32_TO_RGB8, 0xF), {GSConvert::Make(ShaderConvert::DEPTH32_TO_RGB8, 7),
																   GSConvert::Make(ShaderConvert::DEPTH32_TO_RGB8, 7)}},
		// Colour to depth: bit 16 kept, bit 17 follows each entry's filter flag.
		{GSConvert::Make(ShaderConvert::RGBA8_TO_DEPTH16, 0x1, true, true),
			{GSConvert::Make(ShaderConvert::RGBA8_TO_DEPTH16, 15, true, true),
				GSConvert::Make(ShaderConvert::RGBA8_TO_DEPTH16, 15, true, false)}},
		{GSConvert::Make(ShaderConvert::DEPTH_COPY, 0x2, false, true), {GSConvert::Make(ShaderConvert::DEPTH_COPY, 15),
																		   GSConvert::Make(ShaderConvert::DEPTH_COPY, 15)}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(static_cast<int>(GSConvert::Shader(c.convert)));
		m_device.stretches.clear();
		m_device.DrawMultiStretchRects(rects, 2, dst, c.convert);
		ASSERT_EQ(m_device.stretches.size(), 2u);
		for (int i = 0; i < 2; i++)
		{
			EXPECT_EQ(m_device.stretches[i].convert, c.expected[i]) << i;
			EXPECT_EQ(m_device.stretches[i].src, rects[i].src);
			EXPECT_EQ(m_device.stretches[i].dst, dst);
			EXPECT_EQ(m_device.stretches[i].dst_rect, rects[i].dst_rect);
			// The filter flag also travels as the stretch's own argument. It has to match the
			// entry even for shaders whose word carries no filter bit, such as COPY.
			EXPECT_EQ(m_device.stretches[i].linear, rects[i].linear);
		}
	}

	m_device.stretches.clear();
	// A count of zero must draw nothing, even though the array itself has entries.
	m_device.DrawMultiStretchRects(rects, 0, dst, 0);
	EXPECT_TRUE(m_device.stretches.empty());
}

// The float copy target is as large as the source, and the copied area keeps its position in it.
// Only the source side is normalised: (20, 10)-(100, 50) in a 200 x 100 texture becomes (0.1,
// 0.1)-(0.5, 0.5).
TEST_F(GSDeviceTest, CopyToFloatTargetStretchesTheRectangleIntoAPooledTarget)
{
	GSTexture* src = Tex(Format::Color, Type::RenderTarget, 200, 100);
	m_device.CopyToFloatTarget(src, GSRect{20, 10, 100, 50});

	GSTexture* target = m_device.GetFloatCopyTarget();
	ASSERT_NE(target, nullptr);
	EXPECT_EQ(target->GetType(), Type::RenderTarget | Type::Feedback);
	EXPECT_EQ(target->GetFormat(), Format::DepthColor);
	EXPECT_EQ(target->GetSize(), (GSSize{200, 100}));
	EXPECT_EQ(target->GetState(), State::Invalidated);
	ASSERT_EQ(m_device.stretches.size(), 1u);
	EXPECT_EQ(m_device.stretches[0].src_rect, (GSRectF{0.1f, 0.1f, 0.5f, 0.5f}));
	EXPECT_EQ(m_device.stretches[0].dst_rect, (GSRectF{20, 10, 100, 50}));
	// The target is DepthColor, a colour format, so the word has no depth target flag although the
	// shader produces depth.
	EXPECT_EQ(m_device.stretches[0].convert, GSConvert::Make(ShaderConvert::RGBA8_TO_DEPTH32));
	EXPECT_FALSE(m_device.stretches[0].linear);

	// A second copy without handing the first back does not lose it.
	m_device.CopyToFloatTarget(src, GSRect{0, 0, 10, 10});
	EXPECT_EQ(m_device.GetFloatCopyTarget(), target); // the same texture, back from the pool
	// Gives the target back to the pool and empties the field, so a pointer from
	// GetFloatCopyTarget must not be used after this.
	m_device.RecycleFloatCopyTarget();
	EXPECT_EQ(m_device.GetFloatCopyTarget(), nullptr);
	// The source and the one float target. A third texture would mean that the second copy had
	// created a new target instead of reusing the first.
	EXPECT_EQ(m_device.LiveTextures(), 2);

	// No target to be had: the field stays empty and nothing is drawn.
	m_device.PurgePool();
	m_device.stretches.clear();
	GSTexture* other = Tex(Format::Color);
	// Set only after the source has been fetched, which must still succeed. With the pool purged,
	// the copy has to create its target and so runs into the failure.
	m_device.fail_creates = 2;
	m_device.CopyToFloatTarget(other, GSRect{0, 0, 4, 4});
	EXPECT_EQ(m_device.GetFloatCopyTarget(), nullptr);
	EXPECT_TRUE(m_device.stretches.empty());
}

// Clearing only records a state and a value on the texture. ProcessClearsForCopy returns true when
// those records alone settle a copy and false when pixels really have to be moved, so a wrong true
// would lose a copy.
TEST_F(GSDeviceTest, LazyClearsAndCopiesOfClearedTextures)
{
	GSTexture* src = Tex(Format::Color);
	GSTexture* dst = Tex(Format::Color);
	m_device.ClearRenderTarget(src, 0xFF00FF00);
	EXPECT_EQ(src->GetState(), State::Cleared);
	EXPECT_EQ(src->GetClearColor(), 0xFF00FF00u);
	m_device.InvalidateRenderTarget(dst);
	EXPECT_EQ(dst->GetState(), State::Invalidated);

	// A partial copy onto a destination that is not cleared with the same value needs the copy.
	EXPECT_FALSE(GSDevice::ProcessClearsForCopy(src, dst, false));
	// The clear value alone is not enough: it stays on a texture that has been drawn to since, so
	// the state has to be Cleared as well.
	dst->SetState(State::Dirty);
	dst->SetClearColor(0xFF00FF00);
	EXPECT_FALSE(GSDevice::ProcessClearsForCopy(src, dst, false));
	m_device.ClearRenderTarget(dst, 0xFF00FF01);
	EXPECT_FALSE(GSDevice::ProcessClearsForCopy(src, dst, false));
	m_device.ClearRenderTarget(dst, 0xFF00FF00);
	// Source and destination are both cleared to the same value, so even a partial copy would
	// change nothing and can be dropped.
	EXPECT_TRUE(GSDevice::ProcessClearsForCopy(src, dst, false));

	// A whole copy hands the clear over.
	dst->SetState(State::Dirty);
	// A whole copy replaces everything in the destination, so its former contents do not matter
	// and it simply takes over the source's clear.
	EXPECT_TRUE(GSDevice::ProcessClearsForCopy(src, dst, true));
	EXPECT_EQ(dst->GetState(), State::Cleared);
	EXPECT_EQ(dst->GetClearColor(), 0xFF00FF00u);

	// A source with contents is never handled here.
	src->SetState(State::Dirty);
	EXPECT_FALSE(GSDevice::ProcessClearsForCopy(src, dst, true));

	// Depth values compare as floats: 0.0 and -0.0 are the same depth.
	GSTexture* ds_src = Tex(Format::DepthStencil, Type::DepthStencil);
	GSTexture* ds_dst = Tex(Format::DepthStencil, Type::DepthStencil);
	m_device.ClearDepth(ds_src, 0.0f);
	m_device.ClearDepth(ds_dst, -0.0f);
	EXPECT_TRUE(GSDevice::ProcessClearsForCopy(ds_src, ds_dst, false));
	// The same pair of values on colour textures: -0.0f has the bits 0x80000000 and 0.0f has none
	// set. Colours compare as integers, so these two differ.
	m_device.ClearRenderTarget(dst, std::bit_cast<uint32_t>(-0.0f));
	m_device.ClearRenderTarget(src, 0);
	EXPECT_FALSE(GSDevice::ProcessClearsForCopy(src, dst, false));
}

// The format is width, x, height, @ and refresh rate. Spaces around the separators and text after
// the rate are optional, but a leading space, a missing number or separator, a sign or an infinite
// rate is refused. Sizes must fit 32 bits: 4294967295 is accepted, 4294967296 is not.
TEST(GSDeviceFullscreenTest, ParsesModeStrings)
{
	struct Case
	{
		const char* text;
		bool ok;
		uint32_t width, height;
		float refresh;
	} cases[] = {
		{"1920 x 1080 @ 59.94 Hz", true, 1920, 1080, 59.94f},
		{"1920x1080@60", true, 1920, 1080, 60.0f},
		{"640 x 480 @ 75.000000 Hz", true, 640, 480, 75.0f},
		{"4294967295 x 1 @ 1", true, 4294967295u, 1, 1.0f},
		{"", false, 0, 0, 0},
		{"1920 x 1080", false, 0, 0, 0},
		{"1920 x 1080 60", false, 0, 0, 0},
		{"1920 1080 @ 60", false, 0, 0, 0},
		{"x 1080 @ 60", false, 0, 0, 0},
		{" 1920 x 1080 @ 60", false, 0, 0, 0},
		{"1920 x @ 60", false, 0, 0, 0},
		{"1920 x 1080 @ Hz", false, 0, 0, 0},
		{"4294967296 x 1080 @ 60", false, 0, 0, 0},
		{"1920 x 99999999999 @ 60", false, 0, 0, 0},
		{"-1 x 1080 @ 60", false, 0, 0, 0},
		{"1920 x 1080 @ inf", false, 0, 0, 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		// Non-zero starting values show that a failed parse sets all three outputs to zero instead
		// of leaving them as they were or half filled.
		uint32_t width = 123, height = 456;
		float refresh = 7.0f;
		EXPECT_EQ(GSDevice::ParseFullscreenMode(c.text, &width, &height, &refresh), c.ok);
		EXPECT_EQ(width, c.width);
		EXPECT_EQ(height, c.height);
		EXPECT_FLOAT_EQ(refresh, c.refresh);
	}
}

TEST(GSDeviceFullscreenTest, ReadsTheOptionAndFormatsModes)
{
	GSTestDevice device;
	GSOptions options;
	device.SetOptions(options);
	uint32_t width = 1, height = 1;
	float refresh = 1.0f;
	EXPECT_FALSE(device.GetRequestedFullscreenMode(&width, &height, &refresh));
	EXPECT_EQ(width, 0u);
	EXPECT_EQ(refresh, 0.0f);

	// The device is not handed the options again, yet the new mode is seen below: it reads the
	// caller's object and not a copy, so the object has to stay alive while the device uses it.
	options.FullscreenMode = GSDevice::GetFullscreenModeString(2560, 1440, 143.98f);
	EXPECT_TRUE(device.GetRequestedFullscreenMode(&width, &height, &refresh));
	EXPECT_EQ(width, 2560u);
	EXPECT_EQ(height, 1440u);
	EXPECT_FLOAT_EQ(refresh, 143.98f);

	// The rate is printed with six decimals, and the float nearest to 59.94 is slightly below it.
	// The text still parses back to the same rate.
	EXPECT_EQ(GSDevice::GetFullscreenModeString(1920, 1080, 59.94f), "1920 x 1080 @ 59.939999 Hz");
}

// The area is widened outwards to multiples of 4: (5, 7)-(101, 99) becomes (4, 4)-(104, 100). An
// area covering nearly all of the texture is replaced by the whole of it. The limit lies between
// the 94.9% and 96% rows.
TEST(GSDeviceUtilityTest, RTCopyArea)
{
	const GSRect tex{0, 0, 640, 448};
	struct Case
	{
		GSRect area;
		GSRect expected;
	} cases[] = {
		{{0, 0, 640, 430}, tex}, // 96% of the texture
		{{5, 7, 101, 99}, {4, 4, 104, 100}},
		{{0, 0, 640, 425}, {0, 0, 640, 428}}, // 94.9%
		{{-3, 630, 50, 700}, {0, 628, 52, 448}}, // clamped into the texture
		{{10, 10, 10, 20}, {10, 10, 10, 20}}, // empty: unchanged
		{{10, 30, 20, 20}, {10, 30, 20, 20}},
	};
	for (const Case& c : cases)
	{
		const GSRect r = GSDevice::GetRTCopyArea(tex, c.area);
		EXPECT_EQ(r, c.expected) << c.area.left << "," << c.area.top << "," << c.area.right << "," << c.area.bottom
								 << " -> " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
	}
}

// The larger side decides: its number of binary digits, at least 1 and at most 7. For example 16 x
// 4 gives 5, 63 x 2 gives 6 and 64 x 64 gives 7, while 1024 x 512 would reach 11 and is capped.
// Zero or negative sides do not break the count: -5 x 2 goes by the 2.
TEST(GSDeviceUtilityTest, MipmapLevelsForSize)
{
	struct Case
	{
		int width, height, levels;
	} cases[] = {{1024, 512, 7}, {16, 4, 5}, {1, 1, 1}, {0, 0, 1}, {64, 64, 7}, {63, 2, 6}, {3, 1, 2}, {-5, 2, 2}};
	for (const Case& c : cases)
		EXPECT_EQ(GSDevice::GetMipmapLevelsForSize(c.width, c.height), c.levels) << c.width << "x" << c.height;
}

TEST(GSDeviceUtilityTest, ExpansionIndexBufferDrawsEveryQuadAsTwoTriangles)
{
	// 16383 quads of 6 indices make 98298, at 2 bytes each. The last quad ends at vertex 65531;
	// one more would need index 65535, which is the primitive restart value for 16-bit indices.
	EXPECT_EQ(GSDevice::EXPAND_BUFFER_INDICES, 98298u);
	EXPECT_EQ(GSDevice::EXPAND_BUFFER_SIZE, 196596u);

	// One element more than the generator may write, filled with a marker to catch an overrun.
	std::vector<uint16_t> buffer(GSDevice::EXPAND_BUFFER_INDICES + 1, 0xABCD);
	GSDevice::GenerateExpansionIndexBuffer(buffer.data());
	// A quad starting at vertex b gives the triangles b, b+1, b+2 and b+1, b+2, b+3, and b moves
	// on by 4.
	EXPECT_EQ(std::vector<uint16_t>(buffer.begin(), buffer.begin() + 12),
		(std::vector<uint16_t>{0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7}));
	// Leaves out the marker at the very end. The last quad starts at 4 * 16382 = 65528.
	EXPECT_EQ(std::vector<uint16_t>(buffer.end() - 7, buffer.end() - 1),
		(std::vector<uint16_t>{65528, 65529, 65530, 65529, 65530, 65531}));
	EXPECT_EQ(buffer.back(), 0xABCD); // nothing written past the end
}

TEST_F(GSDeviceTest, PresentThrottlingAppliesOnlyToAllowedFIFO)
{
	// A refresh so slow that a second present always comes within one period.
	m_device.m_window_info.surface_refresh_rate = 0.001f;

	struct Case
	{
		GSVSyncMode mode;
		bool allow;
	} never[] = {
		{GSVSyncMode::Disabled, true},
		{GSVSyncMode::Mailbox, true},
		{GSVSyncMode::FIFO, false},
	};
	for (const Case& c : never)
	{
		ASSERT_TRUE(m_device.Create(c.mode, c.allow, nullptr));
		// An arbitrary stamp that must survive both calls: when throttling does not apply, the
		// function neither reads the clock into it nor skips a frame.
		m_device.m_last_present_time = 12345;
		EXPECT_FALSE(m_device.ShouldSkipPresentingFrame());
		EXPECT_FALSE(m_device.ShouldSkipPresentingFrame());
		EXPECT_EQ(m_device.m_last_present_time, 12345u);
	}

	ASSERT_TRUE(m_device.Create(GSVSyncMode::FIFO, true, nullptr));
	EXPECT_EQ(m_device.GetVSyncMode(), GSVSyncMode::FIFO);
	EXPECT_TRUE(m_device.IsPresentThrottleAllowed());
	// At 0.001 Hz one period lasts 1000 seconds.
	const uint64_t period = HostSys::GetTickFrequency() * 1000;
	const uint64_t before = HostSys::GetTickCount();
	// On a machine that started recently this may wrap below zero. The arithmetic is unsigned, so
	// the distance from the current time still comes out as two periods.
	m_device.m_last_present_time = before - 2 * period;
	EXPECT_FALSE(m_device.ShouldSkipPresentingFrame()); // two periods after the last present
	const uint64_t presented = m_device.m_last_present_time;
	EXPECT_GE(presented, before);
	EXPECT_TRUE(m_device.ShouldSkipPresentingFrame()); // within one period
	// A skipped frame leaves the stamp alone. Moving it would push the next allowed present
	// further away with each attempt, and a fast caller might never present.
	EXPECT_EQ(m_device.m_last_present_time, presented);
}

// ThrottlePresentation sleeps until the scheduled time, so the test needs a tiny period, and both
// starting points are too far off to be kept as a schedule.
TEST_F(GSDeviceTest, ThrottlePresentationSchedulesOnePeriodAhead)
{
	// A refresh rate so high that the sleeps are a few ticks.
	m_device.m_window_info.surface_refresh_rate = 1.0e6f;
	const uint64_t period = HostSys::GetTickFrequency() / 1000000;

	// Far behind: the schedule restarts from now.
	m_device.m_last_present_time = 0;
	// Read before the call, so the new schedule, the time inside the call plus one period, cannot
	// lie below before + period.
	const uint64_t before = HostSys::GetTickCount();
	m_device.ThrottlePresentation();
	const uint64_t first = m_device.m_last_present_time;
	EXPECT_GE(first, before + period);

	// Far ahead (more than two periods): also from now, not from the stale time.
	m_device.m_last_present_time = HostSys::GetTickCount() + HostSys::GetTickFrequency() * 3600;
	m_device.ThrottlePresentation();
	// One second of slack against a stale time an hour ahead. If the old schedule had been kept,
	// the call would also have slept for that hour.
	EXPECT_LT(m_device.m_last_present_time, HostSys::GetTickCount() + HostSys::GetTickFrequency());
}

TEST(GSDeviceShaderSourceTest, ReadsFromTheResourcesFolder)
{
	TestTempDir dir("gs_device_resources");
	// The resources folder is a process-wide setting, so it is put back at the end for the tests
	// that follow.
	const std::string saved = EmuFolders::Resources;
	EmuFolders::Resources = dir.Path().string();
	std::filesystem::create_directories(dir.Path() / "shaders" / "vulkan");
	{
		std::ofstream out(dir.Path() / "shaders" / "vulkan" / "tfx.glsl", std::ios::binary);
		out << "#version 450\nvoid main() {}\n";
	}

	// A device reads below its host's resources folder.
	GSTestDevice device;
	const std::optional<std::string> text = device.ReadShaderSource("shaders/vulkan/tfx.glsl");
	ASSERT_TRUE(text.has_value());
	EXPECT_EQ(*text, "#version 450\nvoid main() {}\n");
	EXPECT_FALSE(device.ReadShaderSource("shaders/vulkan/missing.glsl").has_value());
	// A folder exists but cannot be read as a file, and must give no value just like a missing
	// path.
	EXPECT_FALSE(device.ReadShaderSource("shaders/vulkan").has_value());
	// The static form takes the resources folder as an argument and does not depend on the setting
	// changed above.
	EXPECT_EQ(GSDevice::ReadShaderSource(dir.Path().string(), "shaders/vulkan/tfx.glsl"), text);

	EmuFolders::Resources = saved;
}

// A quoted include is replaced by the file's text when that file lies in the folder of the
// including shader, and this repeats for includes inside it. Any other line is copied as it
// stands, so whatever was not inlined stays visible to the caller.
TEST(GSDeviceShaderSourceTest, IncludesOfTheSameFolderAreInlined)
{
	TestTempDir dir("gs_device_includes");
	const std::string resources = dir.Path().string();
	const std::filesystem::path vulkan = dir.Path() / "shaders" / "vulkan";
	std::filesystem::create_directories(vulkan);
	std::filesystem::create_directories(dir.Path() / "shaders" / "common");
	const auto write = [](const std::filesystem::path& path, const char* text) {
		std::ofstream out(path, std::ios::binary);
		out << text;
	};
	// The inliner has to end the inserted text with a newline itself, or the next line of
	// main.glsl would be joined to the closing brace. The nested include also shows that inlined
	// text is searched again.
	write(vulkan / "stage.h", "// stage\n#include \"inner.h\"\nvoid main() {}"); // no newline at the end
	write(vulkan / "inner.h", "int inner;\n");
	write(vulkan / "self.h", "#include \"self.h\"\n");
	write(dir.Path() / "shaders" / "common" / "other.h", "int other;\n");
	write(vulkan / "main.glsl",
		"#version 450\n"
		"  #include \"stage.h\"\n"
		"#include \"other.h\"\n" // another folder's file: left for the caller
		"#include \"missing.h\"\n"
		"#include <stage.h>\n"
		"x #include \"stage.h\"\n"
		"end\n");

	const std::optional<std::string> text = GSDevice::ReadShaderSource(resources, "shaders/vulkan/main.glsl");
	ASSERT_TRUE(text.has_value());
	// The indented include is replaced together with its leading spaces. The form in angle
	// brackets and the line with text before the directive are not taken for includes, although
	// stage.h exists.
	EXPECT_EQ(*text, "#version 450\n"
					 "// stage\nint inner;\nvoid main() {}\n"
					 "#include \"other.h\"\n"
					 "#include \"missing.h\"\n"
					 "#include <stage.h>\n"
					 "x #include \"stage.h\"\n"
					 "end\n");

	// A file including itself ends after a few rounds instead of recursing without end.
	const std::optional<std::string> self = GSDevice::ReadShaderSource(resources, "shaders/vulkan/self.h");
	ASSERT_TRUE(self.has_value());
	// Each round replaces the single line by the same line, so when the rounds run out one
	// unresolved directive is left.
	EXPECT_EQ(*self, "#include \"self.h\"\n");
}

TEST_F(GSDeviceTest, AcquireWindowTakesTheHostsWindowOrReportsTheFailure)
{
	// The recorded errors are global and may hold entries from an earlier test, which would upset
	// the counts below.
	GSDeviceTestSupport::g_reported_errors.clear();
	WindowInfo wi;
	wi.type = WindowInfo::Type::X11;
	wi.surface_width = 800;
	wi.surface_height = 600;
	wi.surface_refresh_rate = 75.0f;
	GSDeviceTestSupport::g_window = wi;
	EXPECT_TRUE(m_device.UpdateWindow());
	EXPECT_EQ(m_device.GetWindowInfo().type, WindowInfo::Type::X11);
	EXPECT_EQ(m_device.GetWindowWidth(), 800);
	EXPECT_EQ(m_device.GetWindowHeight(), 600);
	EXPECT_TRUE(GSDeviceTestSupport::g_reported_errors.empty());

	LogCapture log;
	// An empty window makes the host hook report that it has none, which is the failure path.
	GSDeviceTestSupport::g_window.reset();
	EXPECT_FALSE(m_device.AcquireWindow());
	EXPECT_EQ(m_device.GetWindowWidth(), 800); // the old window is kept
	EXPECT_TRUE(log.Contains("Failed to acquire render window.")) << log.Text();
	// The failure goes two ways: a line in the log and exactly one message to the user through the
	// host.
	ASSERT_EQ(GSDeviceTestSupport::g_reported_errors.size(), 1u);
	EXPECT_EQ(GSDeviceTestSupport::g_reported_errors[0].first, "Error");
	EXPECT_EQ(GSDeviceTestSupport::g_reported_errors[0].second,
		"Failed to acquire render window. The log may have more information.");
	GSDeviceTestSupport::g_reported_errors.clear();
}

TEST_F(GSDeviceTest, BaseBodiesOfTheOptionalOperations)
{
	EXPECT_EQ(m_device.GetName(), "Unknown");
	EXPECT_EQ(m_device.DoQelUpscale(nullptr, GSRect{}, nullptr, 2, 0.5f), 0);

	LogCapture log;
	// Keeps a failed assertion from asking on the terminal, where a run started by hand would stop
	// and wait for an answer.
	GSDeviceTestSupport::NoTerminalInput no_tty;
	m_device.DoStretchRect(nullptr, GSRectF{}, GSRectF{}, DisplayShader::COPY, false);
	EXPECT_TRUE(log.Contains("DoStretchRect")) << log.Text();
	EXPECT_TRUE(log.Contains(": Not implemented")) << log.Text();

	EXPECT_FALSE(m_device.IsOpenGLAPI());
	m_device.render_api = RenderAPI::OpenGL;
	EXPECT_TRUE(m_device.IsOpenGLAPI());

	// The device under test is the process's device.
	EXPECT_EQ(g_render_device, &m_device);
}

// Takes a record through its life: WantCreate, OK, WantUpdates, OK, WantDestroy, Destroyed. The
// owner of the record sets the wish, and UpdateImGuiTextures carries it out and writes back the
// resulting status.
TEST_F(GSDeviceTest, UITexturesAreCreatedUploadedAndDestroyedAsAsked)
{
	// 4 x 3 RGBA pixels, byte i = i.
	std::vector<uint8_t> pixels(4 * 3 * 4);
	for (size_t i = 0; i < pixels.size(); i++)
		pixels[i] = static_cast<uint8_t>(i);

	GSImGuiTexture font;
	font.status = GSImGuiTexture::Status::WantCreate;
	font.width = 4;
	font.height = 3;
	font.pixels = pixels.data();
	GSImGuiTexture idle; // already destroyed: skipped
	// The null entry is to be skipped and is not an end marker: the next test passes an array
	// without one.
	GSImGuiTexture* records[] = {&font, &idle, nullptr};

	m_device.UpdateImGuiTextures(records);
	ASSERT_EQ(font.status, GSImGuiTexture::Status::OK);
	auto* tex = static_cast<GSTestTexture*>(font.texture.get());
	ASSERT_NE(tex, nullptr);
	EXPECT_EQ(font.tex_id, tex->GetNativeHandle());
	EXPECT_EQ(tex->GetSize(), (GSSize{4, 3}));
	EXPECT_EQ(tex->GetFormat(), Format::Color);
	EXPECT_EQ(tex->Pixels(), pixels);
	// The creation upload went through Map. The next step makes mapping fail to reach the other
	// path.
	EXPECT_EQ(tex->unmap_calls, 1);
	EXPECT_EQ(idle.texture, nullptr);

	// An update of (1, 1)-(3, 3) that cannot be mapped goes row by row.
	std::fill(tex->Pixels().begin(), tex->Pixels().end(), 0);
	tex->fail_map = true;
	font.status = GSImGuiTexture::Status::WantUpdates;
	font.update_rect = GSRect{1, 1, 3, 3};
	m_device.UpdateImGuiTextures(records);
	EXPECT_EQ(font.status, GSImGuiTexture::Status::OK);
	// One Update call for each of the rows 1 and 2.
	EXPECT_EQ(tex->update_calls, 2);
	for (int y = 0; y < 3; y++)
	{
		for (int x = 0; x < 4; x++)
		{
			const bool updated = x >= 1 && x < 3 && y >= 1;
			// Byte offset of the pixel's first channel. Inside the updated area these bytes run
			// from 20 to 40, so none can be mistaken for the cleared 0.
			const size_t at = (static_cast<size_t>(y) * 4 + x) * 4;
			EXPECT_EQ(tex->Pixels()[at], updated ? pixels[at] : 0) << x << "," << y;
		}
	}

	// An update reaching outside the record reads only the record's pixels.
	font.status = GSImGuiTexture::Status::WantUpdates;
	font.update_rect = GSRect{2, 2, 50, 50};
	m_device.UpdateImGuiTextures(records);
	// The rectangle is cut to the 4 x 3 record, leaving (2, 2)-(4, 3). That is a single row, hence
	// one more call.
	EXPECT_EQ(tex->update_calls, 3);

	font.status = GSImGuiTexture::Status::WantDestroy;
	m_device.UpdateImGuiTextures(records);
	EXPECT_EQ(font.status, GSImGuiTexture::Status::Destroyed);
	EXPECT_EQ(font.texture, nullptr);
	EXPECT_EQ(font.tex_id, nullptr);
	// Destroying the record hands the texture to the pool and does not free it, so its 48 bytes
	// still count.
	EXPECT_EQ(m_device.GetPoolMemoryUsage(), 4u * 3 * 4); // back in the pool
}

TEST_F(GSDeviceTest, UITexturesThatCannotBeCreatedAreRetriedNextFrame)
{
	std::vector<uint8_t> pixels(2 * 2 * 4, 7);
	GSImGuiTexture rec;
	rec.status = GSImGuiTexture::Status::WantCreate;
	rec.width = 2;
	rec.height = 2;
	rec.pixels = pixels.data();
	GSImGuiTexture* records[] = {&rec};

	{
		LogCapture log;
		GSDeviceTestSupport::NoTerminalInput no_tty;
		m_device.fail_creates = 2;
		m_device.UpdateImGuiTextures(records);
		EXPECT_TRUE(log.Contains("Failed to create ImGui texture")) << log.Text();
		// The record keeps asking, which is all the retry needs: the next update finds the same
		// status and tries again.
		EXPECT_EQ(rec.status, GSImGuiTexture::Status::WantCreate);
		EXPECT_EQ(rec.texture, nullptr);
	}

	m_device.UpdateImGuiTextures(records);
	EXPECT_EQ(rec.status, GSImGuiTexture::Status::OK);
	ASSERT_NE(rec.texture, nullptr);

	// Shutting the UI down gives back what is still held.
	GSImGuiTexture never_created;
	GSImGuiTexture* all[] = {&rec, &never_created};
	// Accepts records that never had a texture as well as those that still hold one.
	m_device.ReleaseImGuiTextures(all);
	EXPECT_EQ(rec.status, GSImGuiTexture::Status::Destroyed);
	EXPECT_EQ(rec.texture, nullptr);
	EXPECT_EQ(m_device.GetPoolMemoryUsage(), 16u);
}

// The target is the source enlarged by the smallest whole factor that covers the requested size.
// For 640 x 448 to 1920 x 1080 the width needs 3 and the height 2.41, so k = 3 gives 1920 x 1344,
// taller than asked. A source already larger than the size is brought down to exactly that size.
TEST_F(GSDeviceTest, DisplayTargetGrowsByWholeFactorsAndShrinksToTheSize)
{
	struct Case
	{
		int src_w, src_h, width, height;
		float expected_w, expected_h;
	};
	const Case cases[] = {
		{640, 448, 1920, 1080, 1920.0f, 1344.0f}, // k = 3 covers both
		{2560, 1440, 1920, 1080, 1920.0f, 1080.0f}, // larger: exactly the size
		{640, 448, 640, 448, 640.0f, 448.0f},
	};
	for (const Case& c : cases)
	{
		GSTexture* const src = Tex(Format::Color, Type::RenderTarget, c.src_w, c.src_h);
		m_device.m_current_texture = src;
		m_device.stretches.clear();
		m_device.ResizeDisplayTarget(c.width, c.height);
		ASSERT_EQ(m_device.stretches.size(), 1u) << c.src_w;
		const auto& s = m_device.stretches[0];
		EXPECT_EQ(s.dst_rect, (GSRectF{0.0f, 0.0f, c.expected_w, c.expected_h})) << c.src_w;
		EXPECT_FALSE(s.linear) << c.src_w; // the present filters, not this step
		EXPECT_EQ(m_device.GetCurrent(), s.dst);
		EXPECT_NE(s.dst, src);
		// ResizeDisplayTarget has made its new target the current texture. Resetting it lets the
		// next case, and the end of the test, start without one.
		m_device.m_current_texture = nullptr;
	}
}

// The constants are 32-bit words holding mixed types: floats stored by their bits in 0 to 4 and 6,
// a half float in 5 and plain integers for the source offset in 8 and 9. Each check has to read a
// word back as the right type.
TEST(GSDeviceCASTest, ConstantsForScaleSharpnessAndOffset)
{
	// 640x448 from (8, 4) sharpened up to 1280x896 at sharpness 50: scale 0.5, bias -0.25,
	// peak -1 / lerp(8, 5, 0.5) = -1 / 6.5.
	const GSDevice::CASConstants c = GSDevice::MakeCASConstants(GSRect{8, 4, 648, 452}, 1280, 896, 50);
	EXPECT_EQ(std::bit_cast<float>(c[0]), 0.5f);
	EXPECT_EQ(std::bit_cast<float>(c[1]), 0.5f);
	// The bias lines up pixel centres: 0.5 * scale - 0.5 = 0.5 * 0.5 - 0.5 = -0.25.
	EXPECT_EQ(std::bit_cast<float>(c[2]), -0.25f);
	EXPECT_EQ(std::bit_cast<float>(c[3]), -0.25f);
	EXPECT_FLOAT_EQ(std::bit_cast<float>(c[4]), -1.0f / 6.5f);
	EXPECT_EQ(c[5], GSDevice::FloatToHalf(-1.0f / 6.5f));
	// Eight times the horizontal scale: 8 * 640 / 1280 = 4.
	EXPECT_EQ(std::bit_cast<float>(c[6]), 4.0f);
	EXPECT_EQ(c[7], 0u);
	EXPECT_EQ(c[8], 8u);
	EXPECT_EQ(c[9], 4u);
	EXPECT_EQ(c[10], 0u);
	EXPECT_EQ(c[11], 0u);
	// Sharpness above 100 counts as 100: -1/5.
	EXPECT_FLOAT_EQ(std::bit_cast<float>(GSDevice::MakeCASConstants(GSRect{0, 0, 4, 4}, 4, 4, 200)[4]), -0.2f);
}

// Covers the ends of the 16-bit range: 65504 is the largest finite half and 1e6 becomes infinity,
// while 1e-10 is too small even for a subnormal and becomes zero. In between, -0.2 is -1.6 * 2^-3;
// its fraction 0.6 * 1024 = 614.4 rounds to 614, or 0x266, which with sign and exponent gives
// 0xB266.
TEST(GSDeviceCASTest, HalfFloatConversion)
{
	struct Case
	{
		float value;
		uint16_t half;
	};
	const Case cases[] = {
		{0.0f, 0x0000}, {1.0f, 0x3C00}, {-2.0f, 0xC000}, {0.5f, 0x3800}, {65504.0f, 0x7BFF}, {1e6f, 0x7C00},
		{-0.2f, 0xB266}, // rounded to nearest
		{5.9604645e-8f, 0x0001}, // smallest subnormal
		{1e-10f, 0x0000},
	};
	for (const Case& c : cases)
		EXPECT_EQ(GSDevice::FloatToHalf(c.value), c.half) << c.value;
}

// Replacement image loaders: PNG (converted to 8-bit RGBA) and DDS (8-bit RGBA layouts, or BC1, BC2,
// BC3 and BC7 blocks with their mip levels), the PNG writer of the texture dumps, and the alpha
// range of a loaded image.

#include "core/GS/Renderers/HW/GSTextureReplacements.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/StringUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/GSTextureBCDecoders.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace
{
	// ---- PNG ----

	[[noreturn]] void OnPngError(png_structp png, png_const_charp)
	{
		// Control goes back to the last setjmp on this png struct, which then returns 1. libpng
		// requires that an error handler never return, so each helper that makes failing calls
		// sets its own jump point first.
		png_longjmp(png, 1);
	}

	// Warnings are dropped here instead of going to libpng's default output, and decoding carries
	// on after them.
	void OnPngWarning(png_structp, png_const_charp)
	{
	}

	// Reads the header and asks libpng for 8-bit RGBA whatever the file holds: palettes and grey
	// expanded, 16-bit channels reduced, transparency chunks turned into alpha, interlaced passes
	// combined; images without alpha get 0x80. Only plain data lives between setjmp and longjmp.
	// The most texels a replacement may have (8192 x 8192, 256 MiB as RGBA), whatever the device takes.
	constexpr uint64_t MAX_PNG_TEXELS = uint64_t{8192} * 8192;

	// Deflate turns one byte of input into at most 1032 bytes of output: a file smaller than its
	// image's pixel bytes divided by that cannot hold the image, whatever its header says.
	constexpr uint64_t MAX_DEFLATE_RATIO = 1032;

	// Keeps a broken file apart from a refused one: LoadPngReplacement logs a warning only for
	// TooLarge, as that is the case that comes with a reason text.
	enum class PngHeaderResult : uint8_t
	{
		Ok,
		Unreadable,
		TooLarge, // *reason says why
	};

	// Judges the header's claim in three steps: each side, the texel count, then the pixel bytes
	// against the file's length. With a side limit of 32767, a 10000x10000 image passes the first
	// test but fails the second, since 100000000 is more than 67108864. *reason is written only
	// when the result is TooLarge.
	PngHeaderResult CheckPngSize(png_uint_32 width, png_uint_32 height, int bit_depth, int color_type,
		png_uint_32 max_size, uint64_t file_size, std::string* reason)
	{
		if (width > max_size || height > max_size)
		{
			*reason = fmt::format("{}x{} is larger than the {} texels a side the device takes", width, height, max_size);
			return PngHeaderResult::TooLarge;
		}
		if (static_cast<uint64_t>(width) * height > MAX_PNG_TEXELS)
		{
			*reason = fmt::format("{}x{} is more than the {} texels a replacement may have", width, height, MAX_PNG_TEXELS);
			return PngHeaderResult::TooLarge;
		}
		// Channels as stored in the file, not as decoded: a palette image holds one index per
		// texel, and its bit depth is that of the index.
		const int channels = (color_type == PNG_COLOR_TYPE_PALETTE) ? 1 :
							 (color_type & PNG_COLOR_MASK_COLOR) ? ((color_type & PNG_COLOR_MASK_ALPHA) ? 4 : 3) :
																   ((color_type & PNG_COLOR_MASK_ALPHA) ? 2 : 1);
		const uint64_t row_bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(channels * bit_depth);
		// Rows are rounded up to whole bytes, so 9 texels of 1-bit grey take 2 bytes. Filter bytes
		// are left out, which keeps this a lower bound. For 4096x4096 in 8-bit RGBA it is 67108864
		// bytes, so a file below 65028 bytes is refused.
		const uint64_t pixel_bytes = static_cast<uint64_t>(height) * ((row_bits + 7) / 8);
		if (pixel_bytes > file_size * MAX_DEFLATE_RATIO)
		{
			*reason = fmt::format("{}x{} needs at least {} bytes of data, the file has {}", width, height,
				(pixel_bytes + MAX_DEFLATE_RATIO - 1) / MAX_DEFLATE_RATIO, file_size);
			return PngHeaderResult::TooLarge;
		}
		return PngHeaderResult::Ok;
	}

	// Leaves the png struct ready for ReadPngRows when it returns Ok. The order matters: the
	// header is read, its claims are checked, the transforms are requested, and only then does
	// png_read_update_info work out the resulting row layout.
	PngHeaderResult ReadPngHeader(png_structp png, png_infop info, std::FILE* fp, uint64_t file_size,
		png_uint_32 max_size, png_uint_32* width, png_uint_32* height, std::string* reason)
	{
		// An error in any libpng call below lands here with a non-zero value and ends the function
		// as Unreadable.
		if (setjmp(png_jmpbuf(png)))
			return PngHeaderResult::Unreadable;
		png_init_io(png, fp);
		png_read_info(png, info);
		int bit_depth = 0, color_type = 0, interlace = 0;
		if (png_get_IHDR(png, info, width, height, &bit_depth, &color_type, &interlace, nullptr, nullptr) == 0 ||
			*width == 0 || *height == 0)
		{
			return PngHeaderResult::Unreadable;
		}
		// The image is checked against the data before any memory is given to it.
		const PngHeaderResult size_result = CheckPngSize(*width, *height, bit_depth, color_type, max_size, file_size, reason);
		if (size_result != PngHeaderResult::Ok)
			return size_result;
		// Looks at the file's own alpha channel and at a tRNS chunk, because png_set_expand turns
		// the latter into alpha. Only an image with neither needs the filler as its fourth byte.
		const bool has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
		png_set_expand(png);
		png_set_strip_16(png);
		// Palette types carry the colour bit too, so this covers only grey and grey with alpha.
		if ((color_type & PNG_COLOR_MASK_COLOR) == 0)
			png_set_gray_to_rgb(png);
		if (!has_alpha)
			png_set_filler(png, 0x80, PNG_FILLER_AFTER);
		png_set_interlace_handling(png);
		png_read_update_info(png, info);
		// The caller allocates exactly width * 4 bytes per row. If the transforms did not lead to
		// that layout, libpng would write rows of another size into that buffer, so the image is
		// turned down here.
		return (png_get_rowbytes(png, info) == static_cast<size_t>(*width) * 4 && png_get_bit_depth(png, info) == 8) ?
				   PngHeaderResult::Ok :
				   PngHeaderResult::Unreadable;
	}

	// Needs a jump point of its own: the one set in ReadPngHeader died when that function
	// returned, and jumping to it would be undefined. An error in the chunks after the pixels also
	// fails the load, even though the rows are already filled.
	bool ReadPngRows(png_structp png, png_bytepp rows)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;
		png_read_image(png, rows);
		png_read_end(png, nullptr);
		return true;
	}

	// Writes the rows from top to bottom, stepping by pitch, so the source may have padding after
	// width * 4 bytes. Any libpng error, including a failed write, comes back through setjmp as
	// false; the caller cleans up the structs and the file.
	bool EncodePng(png_structp png, png_infop info, std::FILE* fp, uint32_t width, uint32_t height,
		const uint8_t* pixels, uint32_t pitch, int level)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;
		png_init_io(png, fp);
		png_set_compression_level(png, level);
		png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
			PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);
		png_set_swap(png);
		for (uint32_t y = 0; y < height; y++)
			png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * pitch));
		png_write_end(png, nullptr);
		return true;
	}

	// ---- DDS ----

	constexpr uint32_t DDS_MAGIC = 0x20534444; // "DDS "
	constexpr uint32_t DDSD_PITCH = 0x8;
	constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
	constexpr uint32_t DDSD_LINEARSIZE = 0x80000;
	constexpr uint32_t DDSD_DEPTH = 0x800000;
	constexpr uint32_t DDPF_FOURCC = 0x4;

	// Puts the first character in the lowest byte, the same order in which Le32 reads the file, so
	// both can be compared directly: 'D','X','T','1' gives 0x31545844. The casts to uint8_t stop a
	// negative char from spreading its sign bits.
	constexpr uint32_t FourCC(char a, char b, char c, char d)
	{
		return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
			   (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
	}

	// What ConvertLevel must do to bring an uncompressed level to R, G, B, A byte order. Block
	// formats keep None, as only the uncompressed branch of ParseDdsHeader sets anything else.
	enum class DdsConversion : uint8_t
	{
		None,
		SwapRB, // B, G, R, A -> R, G, B, A
		SwapRBOpaque, // B, G, R, X -> R, G, B, 0xff
		SetAlpha80, // R, G, B, X -> R, G, B, 0x80
		ExpandBGR24, // B, G, R -> R, G, B, 0xff
	};

	// Result of ParseDdsHeader, and all that the level reader needs. Sizes are counted in blocks;
	// uncompressed formats use blocks of one texel, so the same arithmetic serves both kinds.
	struct DdsLayout
	{
		uint32_t block_size = 1;
		uint32_t bytes_per_block = 4;
		uint32_t width = 0;
		uint32_t height = 0;
		// Includes the base level, so 1 means there are no further mips.
		uint32_t mip_count = 1;
		GSTexture::Format format = GSTexture::Format::Color;
		// 4 bytes of magic plus the 124-byte header; the extended header adds 20 and makes it 148.
		uint32_t data_offset = 128;
		// Bytes from one row of blocks to the next in the file, before any conversion. It applies
		// to level 0 only.
		uint32_t base_pitch = 0;
		uint64_t base_size = 0;
		DdsConversion conversion = DdsConversion::None;
	};

	// Builds the value byte by byte, so it depends neither on the alignment of p nor on the byte
	// order of the host.
	uint32_t Le32(const uint8_t* p)
	{
		return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
			   (static_cast<uint32_t>(p[3]) << 24);
	}

	// Rounds up, so 10 texels in blocks of 4 take 3 blocks, and never gives less than 1.
	uint32_t Blocks(uint32_t texels, uint32_t block_size)
	{
		return std::max(1u, (texels + block_size - 1) / block_size);
	}

	// Rewrites a level just read from the file. The 24-bit case needs a larger buffer, so it
	// replaces both the data and *pitch; the other cases work in place on 4-byte texels and keep
	// the pitch, along with any padding in the rows.
	void ConvertLevel(const DdsLayout& layout, uint32_t width, uint32_t height, std::vector<uint8_t>* data, uint32_t* pitch)
	{
		if (layout.conversion == DdsConversion::None)
			return;
		if (layout.conversion == DdsConversion::ExpandBGR24)
		{
			std::vector<uint8_t> out(static_cast<size_t>(width) * 4 * height);
			for (uint32_t y = 0; y < height; y++)
			{
				// The source steps by the file's pitch, which may include padding, while the
				// output is packed tightly at width * 4.
				const uint8_t* src = data->data() + static_cast<size_t>(y) * *pitch;
				uint8_t* dst = out.data() + static_cast<size_t>(y) * width * 4;
				for (uint32_t x = 0; x < width; x++, src += 3, dst += 4)
				{
					dst[0] = src[2];
					dst[1] = src[1];
					dst[2] = src[0];
					dst[3] = 0xff;
				}
			}
			*data = std::move(out);
			*pitch = width * 4;
			return;
		}
		for (uint32_t y = 0; y < height; y++)
		{
			uint8_t* p = data->data() + static_cast<size_t>(y) * *pitch;
			for (uint32_t x = 0; x < width; x++, p += 4)
			{
				switch (layout.conversion)
				{
					case DdsConversion::SwapRB:
						std::swap(p[0], p[2]);
						break;
					case DdsConversion::SwapRBOpaque:
						std::swap(p[0], p[2]);
						p[3] = 0xff;
						break;
					case DdsConversion::SetAlpha80:
						p[3] = 0x80;
						break;
					default:
						break;
				}
			}
		}
	}

	// Reads one level at the file's position. `remaining` is what the file still holds past it: a
	// level longer than that is refused before anything is allocated.
	bool ReadDdsLevel(std::FILE* fp, const std::string& path, uint32_t level, const DdsLayout& layout, uint32_t width,
		uint32_t height, std::vector<uint8_t>* data, uint32_t* pitch, uint64_t size, uint64_t* remaining)
	{
		// Only the base level must be a whole number of blocks. Smaller mips may not be: an 8x8
		// texture has a 2x2 level, which still takes one full 4x4 block.
		if (level == 0 && layout.block_size > 1 && ((width % layout.block_size) != 0 || (height % layout.block_size) != 0))
		{
			Console::Error("Invalid dimensions for DDS texture %s. For compressed textures of this format, the "
						   "width/height of the first mip level must be a multiple of %u.",
				path.c_str(), layout.block_size);
			return false;
		}
		if (size > *remaining)
			return false;
		// size counts bytes as stored in the file. The conversion therefore comes last, since it
		// can make data longer than size (3 bytes per texel become 4).
		data->resize(static_cast<size_t>(size));
		if (std::fread(data->data(), 1, data->size(), fp) != data->size())
			return false;
		*remaining -= size;
		ConvertLevel(layout, width, height, data, pitch);
		return true;
	}

	// Fills the layout from the header, or returns false for a format or size that is not
	// supported. It reads no pixels and does not position the file for them; the caller seeks to
	// data_offset.
	bool ParseDdsHeader(std::FILE* fp, DdsLayout* layout)
	{
		uint8_t magic[4];
		uint8_t header[124];
		if (std::fread(magic, 1, 4, fp) != 4 || Le32(magic) != DDS_MAGIC || std::fread(header, 1, 124, fp) != 124)
			return false;
		const uint32_t header_size = Le32(header + 0);
		const uint32_t flags = Le32(header + 4);
		const uint32_t height = Le32(header + 8);
		const uint32_t width = Le32(header + 12);
		const uint32_t pitch_or_size = Le32(header + 16);
		const uint32_t mip_map_count = Le32(header + 24);
		const uint8_t* pf = header + 72;
		// The limit of 32767 a side keeps the 32-bit row arithmetic below from overflowing: 32767
		// texels of 4 bytes are 131068 bytes. Volume textures are turned away by the depth flag.
		if (header_size < 124 || width < 1 || width > 32767 || height < 1 || height > 32767 || (flags & DDSD_DEPTH))
			return false;
		layout->width = width;
		layout->height = height;

		// The chain stops where the larger side reaches 1, whatever the header claims.
		uint32_t full_chain = 1;
		// Counts the levels down to 1 texel on the larger side: for 256x64, 256 >> 8 is 1 and 256
		// >> 9 is 0, which gives 9.
		while ((std::max(width, height) >> full_chain) != 0)
			full_chain++;
		// The count field is used only if its flag is set. A flagged count of 0 is taken as a full
		// chain, and a larger count is cut to it.
		if (flags & DDSD_MIPMAPCOUNT)
			layout->mip_count = mip_map_count == 0 ? full_chain : std::min(mip_map_count, full_chain);
		else
			layout->mip_count = 1;

		const GSDevice::FeatureSupport features = g_render_device ? g_render_device->Features() : GSDevice::FeatureSupport{};
		const uint32_t pf_flags = Le32(pf + 4);
		if (pf_flags & DDPF_FOURCC)
		{
			const uint32_t code = Le32(pf + 8);
			uint32_t dxgi = 0;
			layout->data_offset = 128;
			if (code == FourCC('D', 'X', '1', '0'))
			{
				// The extended header follows the first 128 bytes directly, so it has to be read
				// here while the file position is still right.
				uint8_t ext[20];
				if (std::fread(ext, 1, 20, fp) != 20 || Le32(ext + 4) != 3 || Le32(ext + 12) != 1)
					return false;
				dxgi = Le32(ext);
				layout->data_offset = 148;
			}
			layout->block_size = 4;
			// Clears the lowest bit of the fourth character, which makes '2' equal to '3' and '4'
			// equal to '5'. DXT2 is thus loaded as BC2 like DXT3, and DXT4 as BC3 like DXT5.
			const uint32_t masked = code & ~(1u << 24);
			if (code == FourCC('D', 'X', 'T', '1') || dxgi == 71)
			{
				layout->format = GSTexture::Format::BC1;
				layout->bytes_per_block = 8;
			}
			else if ((dxgi == 0 && masked == (FourCC('D', 'X', 'T', '3') & ~(1u << 24))) || dxgi == 74)
			{
				layout->format = GSTexture::Format::BC2;
				layout->bytes_per_block = 16;
			}
			else if ((dxgi == 0 && masked == (FourCC('D', 'X', 'T', '5') & ~(1u << 24))) || dxgi == 77)
			{
				layout->format = GSTexture::Format::BC3;
				layout->bytes_per_block = 16;
			}
			else if (dxgi == 98)
			{
				layout->format = GSTexture::Format::BC7;
				layout->bytes_per_block = 16;
			}
			else
			{
				return false;
			}
			// Blocks are handed on still compressed, so a format the device lacks makes the file
			// fail here. BC7 depends on one feature, the other three formats on another.
			if (layout->format == GSTexture::Format::BC7 ? !features.bptc_textures : !features.dxt_textures)
				return false;
		}
		else
		{
			struct Uncompressed
			{
				uint32_t flags, bits, r, g, b, a;
				DdsConversion conversion;
			};
			// The masks apply to a little-endian texel: a red mask of 0x00ff0000 is the third
			// byte, so the file holds B, G, R and red and blue must change places. A mask of
			// 0x000000ff means red already comes first.
			static constexpr Uncompressed layouts[] = {
				{0x41, 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000, DdsConversion::SwapRB},
				{0x40, 32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0, DdsConversion::SwapRBOpaque},
				{0x40, 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0, DdsConversion::SetAlpha80},
				{0x40, 24, 0x00ff0000, 0x0000ff00, 0x000000ff, 0, DdsConversion::ExpandBGR24},
				{0x41, 32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000, DdsConversion::None},
			};
			const Uncompressed* match = nullptr;
			for (const Uncompressed& l : layouts)
			{
				// Flags, bit count and all four masks must match exactly; a layout that differs in
				// any of them is refused rather than approximated.
				if (Le32(pf) == 32 && pf_flags == l.flags && Le32(pf + 8) == 0 && Le32(pf + 12) == l.bits &&
					Le32(pf + 16) == l.r && Le32(pf + 20) == l.g && Le32(pf + 24) == l.b && Le32(pf + 28) == l.a)
				{
					match = &l;
					break;
				}
			}
			if (!match)
				return false;
			layout->format = GSTexture::Format::Color;
			layout->block_size = 1;
			layout->bytes_per_block = match->bits / 8;
			layout->conversion = match->conversion;
			layout->data_offset = 128;
		}

		// A pitch from the header may pad rows, never cut them short.
		const uint32_t row_bytes = Blocks(width, layout->block_size) * layout->bytes_per_block;
		if ((flags & DDSD_PITCH) && (flags & DDSD_LINEARSIZE))
		{
			if (pitch_or_size < layout->bytes_per_block || pitch_or_size < row_bytes)
				return false;
			layout->base_pitch = pitch_or_size;
		}
		else
		{
			// Tightly packed rows: a 256-wide BC1 texture has 64 blocks of 8 bytes, which is 512
			// bytes per row of blocks.
			layout->base_pitch = row_bytes;
		}
		// Rows of blocks, not of texels: 256x256 in BC1 has 64 of them, or 32768 bytes.
		layout->base_size = static_cast<uint64_t>(Blocks(height, layout->block_size)) * layout->base_pitch;
		return true;
	}
} // namespace

// Picks the loader by the text after the last dot, ignoring case. Without a dot, or with nothing
// after it, the result is null, so callers must check before calling.
GSTextureReplacements::ReplacementLoader GSTextureReplacements::GetReplacementLoader(std::string_view filename)
{
	const size_t dot = filename.rfind('.');
	if (dot == std::string_view::npos)
		return nullptr;
	const std::string_view ext = filename.substr(dot + 1);
	struct Entry
	{
		std::string_view extension;
		ReplacementLoader loader;
	};
	static constexpr Entry loaders[] = {{"png", &LoadPngReplacement}, {"dds", &LoadDdsReplacement}};
	for (const Entry& e : loaders)
	{
		if (!ext.empty() && ext.size() <= e.extension.size() &&
			StringUtil::EqualNoCase(ext, e.extension.substr(0, ext.size())))
			return e.loader;
	}
	return nullptr;
}

// The bool parameter is ignored, as a PNG has no mip levels. When false is returned after the
// header was accepted, the image may hold partly decoded rows and should not be used.
bool GSTextureReplacements::LoadPngReplacement(const std::string& path, ReplacementImage* image, bool)
{
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
	if (!png)
		return false;
	png_infop info = png_create_info_struct(png);
	if (!info)
	{
		png_destroy_read_struct(&png, nullptr, nullptr);
		return false;
	}
	auto fp = FileSystem::OpenOwnedFile(path, "rb");
	bool ok = false;
	png_uint_32 width = 0, height = 0;
	// No texture can be larger than the device takes; a header claiming more is not trusted with
	// the memory it would need.
	const uint32_t max_texture = g_render_device ? g_render_device->GetMaxTextureSize() : 0;
	// Without a device, or if it reports 0, the limit falls back to 32767 texels a side.
	const png_uint_32 max_size = max_texture ? max_texture : 32767;
	std::string reason;
	// A file that did not open gets -1, so it takes the same path as an empty one: Unreadable,
	// with the png structs still freed below.
	const int64_t file_size = fp ? FileSystem::FileSize(fp.get()) : -1;
	const PngHeaderResult header = (file_size > 0) ?
		ReadPngHeader(png, info, fp.get(), static_cast<uint64_t>(file_size), max_size, &width, &height, &reason) :
		PngHeaderResult::Unreadable;
	if (header == PngHeaderResult::TooLarge)
		Console::Warning("Replacement texture %s is refused: %s.", path.c_str(), reason.c_str());
	if (header == PngHeaderResult::Ok)
	{
		image->width = width;
		image->height = height;
		image->format = GSTexture::Format::Color;
		image->pitch = width * 4;
		image->data.assign(static_cast<size_t>(height) * image->pitch, 0);
		image->mips.clear();
		std::vector<png_bytep> rows(height);
		// libpng writes straight into image->data through these pointers, so the vector must keep
		// its size until ReadPngRows is done.
		for (uint32_t y = 0; y < height; y++)
			rows[y] = image->data.data() + static_cast<size_t>(y) * image->pitch;
		ok = ReadPngRows(png, rows.data());
	}
	png_destroy_read_struct(&png, &info, nullptr);
	return ok;
}

// The base level decides success: if it cannot be read the load fails, while a problem in a later
// level only shortens the mip chain.
bool GSTextureReplacements::LoadDdsReplacement(const std::string& path, ReplacementImage* image, bool only_base_level)
{
	auto fp = FileSystem::OpenOwnedFile(path, "rb");
	if (!fp)
		return false;
	DdsLayout layout;
	if (!ParseDdsHeader(fp.get(), &layout))
		return false;
	const int64_t file_size = FileSystem::FileSize(fp.get());
	// A file that ends at or before the pixel offset has no image data and is refused. The seek is
	// what ReadDdsLevel relies on, as it reads from the current position onwards.
	if (file_size < 0 || layout.data_offset >= static_cast<uint64_t>(file_size) ||
		FileSystem::FSeek64(fp.get(), layout.data_offset, SEEK_SET) != 0)
	{
		return false;
	}
	uint64_t remaining = static_cast<uint64_t>(file_size) - layout.data_offset;

	image->format = layout.format;
	image->width = layout.width;
	image->height = layout.height;
	image->pitch = layout.base_pitch;
	image->mips.clear();
	if (!ReadDdsLevel(fp.get(), path, 0, layout, layout.width, layout.height, &image->data, &image->pitch,
			layout.base_size, &remaining))
	{
		return false;
	}
	if (only_base_level)
		return true;
	// Levels lie one after another in the file, so they must be read in order, each taking its
	// bytes off remaining.
	for (uint32_t i = 1; i < layout.mip_count; i++)
	{
		ReplacementMipLevel level;
		level.width = std::max(1u, layout.width >> i);
		// The shorter side reaches 0 before the longer one does: for 256x64 at level 7 the shifts
		// give 2 and 0, and the level is 2x1.
		level.height = std::max(1u, layout.height >> i);
		// The base pitch from the header is not reused; mip rows are taken as tightly packed.
		level.pitch = Blocks(level.width, layout.block_size) * layout.bytes_per_block;
		const uint64_t size = static_cast<uint64_t>(Blocks(level.height, layout.block_size)) * level.pitch;
		// A level that the file cannot supply ends the chain. The levels read so far are kept and
		// the load still succeeds.
		if (!ReadDdsLevel(fp.get(), path, i, layout, level.width, level.height, &level.data, &level.pitch, size, &remaining))
			break;
		image->mips.push_back(std::move(level));
	}
	return true;
}

// Returns the lowest and highest alpha of the base level; mips are not examined. An image without
// texels leaves the start values, {255, 0}, with the minimum above the maximum.
std::array<uint8_t, 2> GSTextureReplacements::MeasureAlphaRange(const ReplacementImage& image)
{
	uint32_t mn = 255, mx = 0;
	if (!GSTexture::IsCompressedFormat(image.format))
	{
		for (uint32_t y = 0; y < image.height; y++)
		{
			const uint8_t* row = image.data.data() + static_cast<size_t>(y) * image.pitch;
			for (uint32_t x = 0; x < image.width; x++)
			{
				mn = std::min<uint32_t>(mn, row[x * 4 + 3]);
				mx = std::max<uint32_t>(mx, row[x * 4 + 3]);
			}
		}
	}
	else
	{
		const uint32_t block_bytes = image.format == GSTexture::Format::BC1 ? 8 : 16;
		auto decode = image.format == GSTexture::Format::BC1 ? &DecodeBC1Block :
					  image.format == GSTexture::Format::BC2 ? &DecodeBC2Block :
					  image.format == GSTexture::Format::BC3 ? &DecodeBC3Block :
															   &DecodeBC7Block;
		// One decoded 4x4 block: 16 texels of 4 bytes, with rows 16 bytes apart.
		uint8_t texels[64];
		for (uint32_t by = 0; by < (image.height + 3) / 4; by++)
		{
			for (uint32_t bx = 0; bx < (image.width + 3) / 4; bx++)
			{
				const size_t offset = static_cast<size_t>(by) * image.pitch + static_cast<size_t>(bx) * block_bytes;
				// Ends this row of blocks when the next block would reach past the data, so the
				// decoder is never given a partial block.
				if (offset + block_bytes > image.data.size())
					break;
				decode(texels, 16, image.data.data() + offset);
				// All 16 texels count, including those of an edge block that lie outside the image
				// when a side is not a multiple of 4.
				for (int i = 0; i < 16; i++)
				{
					mn = std::min<uint32_t>(mn, texels[i * 4 + 3]);
					mx = std::max<uint32_t>(mx, texels[i * 4 + 3]);
				}
			}
		}
	}
	return {static_cast<uint8_t>(mn), static_cast<uint8_t>(mx)};
}

// Encodes into a temporary file beside the target and renames it once everything is written, so a
// failed dump does not leave a half-written PNG under the final name.
bool GSTextureReplacements::WriteRGBA8Png(
	const std::string& path, uint32_t width, uint32_t height, const uint8_t* pixels, uint32_t pitch)
{
	if (!pixels || width == 0 || height == 0)
		return false;
	// Caps the configured level at 9, the highest zlib takes; without a device the fast level 1 is
	// used.
	const int level = g_render_device ? std::min<int>(g_render_device->GetOptions().png_compression_level, 9) : 1;
	const std::string temp_path = path + ".tmp";
	auto fp = FileSystem::OpenOwnedFile(temp_path, "wb");
	if (!fp)
		return false;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	bool ok = false;
	if (png && info)
		ok = EncodePng(png, info, fp.get(), width, height, pixels, pitch, level);
	// Reached with either struct possibly null, hence the tests; libpng accepts null for both
	// arguments.
	png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
	// Buffered data may fail to reach the disk only now, for example when it is full, so a
	// successful encode alone is not enough.
	ok = ok && std::fflush(fp.get()) == 0 && !std::ferror(fp.get());
	// release() gives up ownership so that the file is not closed twice. fclose stands on the left
	// of && so that it runs even after a failure, and it has to come before the rename or the
	// deletion.
	ok = (std::fclose(fp.release()) == 0) && ok;
	if (ok)
		ok = FileSystem::RenamePath(temp_path, path);
	// Also covers a failed rename, so the temporary file is removed in that case too.
	if (!ok)
		FileSystem::DeleteFile(temp_path);
	return ok;
}

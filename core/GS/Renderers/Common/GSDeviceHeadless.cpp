// The headless CPU device: textures whose pixels live in host memory, and the copies, stretches and
// display passes done pixel by pixel. Sampling follows the GPU rules the other back ends rely on:
// a destination pixel is drawn when its centre lies inside the destination rectangle, texture
// coordinates are taken at that centre, nearest sampling picks the texel under the coordinate,
// bilinear sampling weighs the four texels around it, and coordinates outside the texture clamp to
// its edge.

#include "core/GS/Renderers/Common/GSDeviceHeadless.h"

#include "common/Console.h"
#include "core/GS/Renderers/Common/GSDisplayMerge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace
{
	// One texel as four channels. Colour formats hold 0..1, depth formats their depth in r, the
	// integer formats their value in r (a double keeps 32-bit values exact).
	struct Texel
	{
		double r = 0.0;
		double g = 0.0;
		double b = 0.0;
		double a = 0.0;
	};

	Texel Lerp(const Texel& x, const Texel& y, double t)
	{
		return Texel{x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
	}

	Texel FromRGBA8(uint32_t rgba)
	{
		return Texel{static_cast<double>(rgba & 0xFF) / 255.0, static_cast<double>((rgba >> 8) & 0xFF) / 255.0,
			static_cast<double>((rgba >> 16) & 0xFF) / 255.0, static_cast<double>(rgba >> 24) / 255.0};
	}

	uint32_t ToUNorm(double v, uint32_t max)
	{
		if (!(v > 0.0)) // also NaN
			return 0;
		if (v >= 1.0)
			return max;
		return static_cast<uint32_t>(std::lround(v * static_cast<double>(max)));
	}

	uint16_t FloatToHalf(float f)
	{
		const uint32_t x = std::bit_cast<uint32_t>(f);
		const uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000u);
		const uint32_t raw_exp = (x >> 23) & 0xFFu;
		uint32_t mant = x & 0x7FFFFFu;
		if (raw_exp == 0xFF)
			return static_cast<uint16_t>(sign | 0x7C00u | (mant ? 0x200u : 0u));
		const int exp = static_cast<int>(raw_exp) - 127 + 15;
		if (exp >= 31)
			return static_cast<uint16_t>(sign | 0x7C00u);
		if (exp <= 0)
		{
			if (exp < -10)
				return sign;
			mant |= 0x800000u;
			const int shift = 14 - exp;
			uint32_t half = mant >> shift;
			if ((mant >> (shift - 1)) & 1u)
				half++;
			return static_cast<uint16_t>(sign | half);
		}
		uint32_t half = (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
		if (mant & 0x1000u)
			half++; // a carry into the exponent is still the right rounding
		return static_cast<uint16_t>(sign | half);
	}

	double HalfToDouble(uint16_t h)
	{
		const double sign = (h & 0x8000u) ? -1.0 : 1.0;
		const int exp = (h >> 10) & 0x1F;
		const int mant = h & 0x3FF;
		if (exp == 0)
			return sign * std::ldexp(static_cast<double>(mant), -24);
		if (exp == 31)
			return mant ? std::nan("") : sign * HUGE_VAL;
		return sign * std::ldexp(static_cast<double>(mant + 1024), exp - 25);
	}

	class GSTextureHeadless final : public GSTexture
	{
	public:
		struct Level
		{
			int width = 0;
			int height = 0;
			uint32_t pitch = 0; // bytes per row (per row of blocks for the compressed formats)
			std::vector<uint8_t> data;
		};

		// Throws std::bad_alloc when the pixels cannot be allocated.
		GSTextureHeadless(Type type, int width, int height, int levels, Format format)
		{
			m_size = GSSize{width, height};
			m_mipmap_levels = levels;
			m_type = type;
			m_format = format;

			m_bpp = GetCompressedBytesPerBlock();
			m_levels.resize(static_cast<size_t>(std::max(levels, 1)));
			for (size_t i = 0; i < m_levels.size(); i++)
			{
				Level& level = m_levels[i];
				level.width = std::max(width >> i, 1);
				level.height = std::max(height >> i, 1);
				level.pitch = CalcUploadPitch(static_cast<uint32_t>(level.width));
				level.data.resize(CalcUploadSize(static_cast<uint32_t>(level.height), level.pitch));
			}
		}

		void* GetNativeHandle() const override { return const_cast<GSTextureHeadless*>(this); }

		bool Update(const GSRect& rect, const void* data, int pitch, int level) override
		{
			size_t offset = 0;
			uint32_t row_bytes = 0;
			uint32_t rows = 0;
			if (!data || !Locate(rect, level, &offset, &row_bytes, &rows) || pitch < 0 ||
				static_cast<uint32_t>(pitch) < row_bytes)
			{
				return false;
			}

			PrepareWrite(rect, level);
			Level& l = m_levels[static_cast<size_t>(level)];
			for (uint32_t y = 0; y < rows; y++)
			{
				std::memcpy(&l.data[offset + static_cast<size_t>(y) * l.pitch],
					static_cast<const uint8_t*>(data) + static_cast<size_t>(y) * static_cast<uint32_t>(pitch), row_bytes);
			}
			MarkWritten(level);
			return true;
		}

		bool Map(void** data, int* pitch, const GSRect* rect, int level) override
		{
			const GSRect r = rect ? *rect : GetLevelRect(level);
			size_t offset = 0;
			uint32_t row_bytes = 0;
			uint32_t rows = 0;
			if (!Locate(r, level, &offset, &row_bytes, &rows))
				return false;

			PrepareWrite(r, level);
			Level& l = m_levels[static_cast<size_t>(level)];
			*data = l.data.data() + offset;
			*pitch = static_cast<int>(l.pitch);
			m_mapped_level = level;
			return true;
		}

		void Unmap() override
		{
			if (m_mapped_level >= 0)
				MarkWritten(m_mapped_level);
			m_mapped_level = -1;
		}

		void GenerateMipmap() override
		{
			if (IsCompressedFormat())
				return;
			CommitClear();
			// Each level is the 2x2 average of the one above it (a single texel at odd edges).
			for (int i = 1; i < static_cast<int>(m_levels.size()); i++)
			{
				const Level& above = m_levels[static_cast<size_t>(i - 1)];
				const Level& level = m_levels[static_cast<size_t>(i)];
				for (int y = 0; y < level.height; y++)
				{
					for (int x = 0; x < level.width; x++)
					{
						const int x0 = std::min(x * 2, above.width - 1);
						const int x1 = std::min(x * 2 + 1, above.width - 1);
						const int y0 = std::min(y * 2, above.height - 1);
						const int y1 = std::min(y * 2 + 1, above.height - 1);
						const Texel top = Lerp(Load(x0, y0, i - 1), Load(x1, y0, i - 1), 0.5);
						const Texel bottom = Lerp(Load(x0, y1, i - 1), Load(x1, y1, i - 1), 0.5);
						Store(x, y, Lerp(top, bottom, 0.5), 0xF, i);
					}
				}
			}
		}

		// A copy of level 0 (contents and clear state), for passes that read the texture they write.
		std::unique_ptr<GSTextureHeadless> CloneLevel0() const
		{
			auto copy = std::make_unique<GSTextureHeadless>(m_type, GetWidth(), GetHeight(), 1, m_format);
			copy->m_levels[0].data = m_levels[0].data;
			copy->SetClearValue(GetClearValue());
			copy->SetState(GetState());
			return copy;
		}

		// Applies a pending clear to level 0; the texture is Dirty afterwards.
		void CommitClear()
		{
			if (GetState() == State::Cleared)
				Fill(GetRect(), ClearTexel());
			SetState(State::Dirty);
		}

		// The texel a pending clear stands for.
		Texel ClearTexel() const
		{
			if (IsDepthFormat())
				return Texel{static_cast<double>(GetClearDepth()), 0.0, 0.0, 0.0};
			return FromRGBA8(GetClearColor());
		}

		// Writes `value` into the level-0 rectangle (clipped to the texture).
		void Fill(const GSRect& rect, const Texel& value)
		{
			if (IsCompressedFormat())
			{
				std::fill(m_levels[0].data.begin(), m_levels[0].data.end(), 0);
				return;
			}
			const int left = std::max(rect.left, 0);
			const int top = std::max(rect.top, 0);
			const int right = std::min(rect.right, GetWidth());
			const int bottom = std::min(rect.bottom, GetHeight());
			if (left >= right || top >= bottom)
				return;

			// One texel is converted; its bytes are repeated along the first row (doubling the filled
			// part each step), and that row is copied down the others.
			Store(left, top, value, 0xF);
			Level& l = m_levels[0];
			const size_t bpp = GetCompressedBytesPerBlock();
			const size_t row_bytes = static_cast<size_t>(right - left) * bpp;
			uint8_t* const first = &l.data[static_cast<size_t>(top) * l.pitch + static_cast<size_t>(left) * bpp];
			for (size_t filled = bpp; filled < row_bytes;)
			{
				const size_t n = std::min(filled, row_bytes - filled);
				std::memcpy(first + filled, first, n);
				filled += n;
			}
			for (int y = top + 1; y < bottom; y++)
				std::memcpy(&l.data[static_cast<size_t>(y) * l.pitch + static_cast<size_t>(left) * bpp], first, row_bytes);
		}

		// Pixel (x, y) of level 0.
		uint8_t* PixelAt(int x, int y)
		{
			return &m_levels[0].data[static_cast<size_t>(y) * m_levels[0].pitch +
									 static_cast<size_t>(x) * GetCompressedBytesPerBlock()];
		}

		Texel Load(int x, int y, int level = 0) const
		{
			const Level& l = m_levels[static_cast<size_t>(level)];
			const uint8_t* p = l.data.data() + static_cast<size_t>(y) * l.pitch + static_cast<size_t>(x) * m_bpp;
			switch (m_format)
			{
				case Format::Color:
				{
					return Texel{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
				}
				case Format::ColorHQ:
				{
					uint32_t v;
					std::memcpy(&v, p, 4);
					return Texel{(v & 0x3FF) / 1023.0, ((v >> 10) & 0x3FF) / 1023.0, ((v >> 20) & 0x3FF) / 1023.0,
						(v >> 30) / 3.0};
				}
				case Format::ColorHDR:
				{
					uint16_t v[4];
					std::memcpy(v, p, 8);
					return Texel{HalfToDouble(v[0]), HalfToDouble(v[1]), HalfToDouble(v[2]), HalfToDouble(v[3])};
				}
				case Format::ColorClip:
				{
					uint16_t v[4];
					std::memcpy(v, p, 8);
					return Texel{v[0] / 65535.0, v[1] / 65535.0, v[2] / 65535.0, v[3] / 65535.0};
				}
				case Format::DepthStencil:
				case Format::DepthColor:
				case Format::PrimID:
				{
					float v;
					std::memcpy(&v, p, 4);
					return Texel{static_cast<double>(v), 0.0, 0.0, 1.0};
				}
				case Format::UNorm8:
					return Texel{p[0] / 255.0, 0.0, 0.0, 1.0};
				case Format::UInt16:
				{
					uint16_t v;
					std::memcpy(&v, p, 2);
					return Texel{static_cast<double>(v), 0.0, 0.0, 1.0};
				}
				case Format::UInt32:
				{
					uint32_t v;
					std::memcpy(&v, p, 4);
					return Texel{static_cast<double>(v), 0.0, 0.0, 1.0};
				}
				default:
					return Texel{};
			}
		}

		// Writes the channels of `mask` (1 red, 2 green, 4 blue, 8 alpha; one-channel formats
		// follow the red bit).
		void Store(int x, int y, const Texel& t, uint32_t mask, int level = 0)
		{
			Level& l = m_levels[static_cast<size_t>(level)];
			uint8_t* p = l.data.data() + static_cast<size_t>(y) * l.pitch + static_cast<size_t>(x) * m_bpp;
			const double channels[4] = {t.r, t.g, t.b, t.a};
			switch (m_format)
			{
				case Format::Color:
				{
					for (int c = 0; c < 4; c++)
					{
						if (mask & (1u << c))
							p[c] = static_cast<uint8_t>(ToUNorm(channels[c], 255));
					}
					break;
				}
				case Format::ColorHQ:
				{
					uint32_t v;
					std::memcpy(&v, p, 4);
					const uint32_t shifts[4] = {0, 10, 20, 30};
					const uint32_t maxes[4] = {1023, 1023, 1023, 3};
					for (int c = 0; c < 4; c++)
					{
						if (mask & (1u << c))
							v = (v & ~(maxes[c] << shifts[c])) | (ToUNorm(channels[c], maxes[c]) << shifts[c]);
					}
					std::memcpy(p, &v, 4);
					break;
				}
				case Format::ColorHDR:
				case Format::ColorClip:
				{
					uint16_t v[4];
					std::memcpy(v, p, 8);
					for (int c = 0; c < 4; c++)
					{
						if (!(mask & (1u << c)))
							continue;
						v[c] = (GetFormat() == Format::ColorHDR) ? FloatToHalf(static_cast<float>(channels[c])) :
																	 static_cast<uint16_t>(ToUNorm(channels[c], 65535));
					}
					std::memcpy(p, v, 8);
					break;
				}
				case Format::DepthStencil:
				case Format::DepthColor:
				case Format::PrimID:
				{
					if (mask & 1u)
					{
						const float v = static_cast<float>(t.r);
						std::memcpy(p, &v, 4);
					}
					break;
				}
				case Format::UNorm8:
				{
					if (mask & 1u)
						p[0] = static_cast<uint8_t>(ToUNorm(t.r, 255));
					break;
				}
				case Format::UInt16:
				{
					if (mask & 1u)
					{
						const uint16_t v = static_cast<uint16_t>(std::clamp(std::round(t.r), 0.0, 65535.0));
						std::memcpy(p, &v, 2);
					}
					break;
				}
				case Format::UInt32:
				{
					if (mask & 1u)
					{
						const uint32_t v = static_cast<uint32_t>(std::clamp(std::round(t.r), 0.0, 4294967295.0));
						std::memcpy(p, &v, 4);
					}
					break;
				}
				default:
					break;
			}
		}

		const Level& GetLevel(int level) const { return m_levels[static_cast<size_t>(level)]; }
		int GetLevelCount() const { return static_cast<int>(m_levels.size()); }

		GSRect GetLevelRect(int level) const
		{
			if (level < 0 || level >= GetLevelCount())
				return GSRect{};
			const Level& l = GetLevel(level);
			return GSRect{0, 0, l.width, l.height};
		}

		// Byte offset, row length and row count of a pixel rectangle of a level; false when the
		// rectangle is empty or leaves the level.
		bool Locate(const GSRect& rect, int level, size_t* offset, uint32_t* row_bytes, uint32_t* rows) const
		{
			if (level < 0 || level >= GetLevelCount())
				return false;
			const Level& l = GetLevel(level);
			if (rect.left < 0 || rect.top < 0 || rect.right > l.width || rect.bottom > l.height || rect.IsEmpty())
				return false;

			const uint32_t block = GetCompressedBlockSize();
			const uint32_t bytes = GetCompressedBytesPerBlock();
			const uint32_t left = static_cast<uint32_t>(rect.left) / block;
			const uint32_t top = static_cast<uint32_t>(rect.top) / block;
			const uint32_t right = (static_cast<uint32_t>(rect.right) + block - 1) / block;
			const uint32_t bottom = (static_cast<uint32_t>(rect.bottom) + block - 1) / block;
			*offset = static_cast<size_t>(top) * l.pitch + static_cast<size_t>(left) * bytes;
			*row_bytes = (right - left) * bytes;
			*rows = bottom - top;
			return true;
		}

	private:
		// Before a write into `rect`: a pending clear is applied unless the write covers all of level 0.
		void PrepareWrite(const GSRect& rect, int level)
		{
			if (GetState() == State::Cleared && !(level == 0 && rect == GetRect()))
				CommitClear();
		}

		void MarkWritten(int level)
		{
			SetState(State::Dirty);
			if (level == 0)
				SetNeedsMipmapsGenerated(true);
		}

		std::vector<Level> m_levels;
		uint32_t m_bpp = 0; // bytes per pixel (per block for the compressed formats)
		int m_mapped_level = -1;
	};

	GSTextureHeadless* AsHeadless(GSTexture* tex)
	{
		return dynamic_cast<GSTextureHeadless*>(tex);
	}

	class GSDownloadTextureHeadless final : public GSDownloadTexture
	{
	public:
		static constexpr uint32_t PITCH_ALIGNMENT = 32;

		// Throws std::bad_alloc when the buffer cannot be allocated.
		GSDownloadTextureHeadless(uint32_t width, uint32_t height, GSTexture::Format format)
			: GSDownloadTexture(width, height, format)
		{
			m_current_pitch = GetTransferPitch(width, PITCH_ALIGNMENT);
			m_buffer.resize(GetBufferSize(width, height, format, PITCH_ALIGNMENT));
		}

		void CopyFromTexture(const GSRect& drc, GSTexture* stex, const GSRect& src, uint32_t src_level,
			bool use_transfer_pitch) override
		{
			GSTextureHeadless* const tex = AsHeadless(stex);
			if (!tex || tex->GetFormat() != m_format || src.Width() != drc.Width() || src.Height() != drc.Height() ||
				drc.left < 0 || drc.top < 0 || static_cast<uint32_t>(drc.right) > m_width ||
				static_cast<uint32_t>(drc.bottom) > m_height || src_level > 0x7FFFFFFFu)
			{
				Console::Error("(GSDownloadTextureHeadless) Copy of a mismatched rectangle or texture refused.");
				return;
			}

			size_t src_offset = 0;
			uint32_t row_bytes = 0;
			uint32_t rows = 0;
			if (!tex->Locate(src, static_cast<int>(src_level), &src_offset, &row_bytes, &rows))
			{
				Console::Error("(GSDownloadTextureHeadless) Copy of a mismatched rectangle or texture refused.");
				return;
			}

			m_current_pitch = GetTransferPitch(use_transfer_pitch ? static_cast<uint32_t>(drc.Width()) : m_width,
				PITCH_ALIGNMENT);
			const TransferSize ts = GetTransferSize(drc);
			if (ts.offset + static_cast<size_t>(ts.rows - 1) * m_current_pitch + ts.row_length > m_buffer.size())
			{
				Console::Error("(GSDownloadTextureHeadless) Copy of a mismatched rectangle or texture refused.");
				return;
			}

			tex->CommitClear();
			const GSTextureHeadless::Level& level = tex->GetLevel(static_cast<int>(src_level));
			for (uint32_t y = 0; y < rows; y++)
			{
				std::memcpy(&m_buffer[ts.offset + static_cast<size_t>(y) * m_current_pitch],
					&level.data[src_offset + static_cast<size_t>(y) * level.pitch], row_bytes);
			}
			m_needs_flush = true;
		}

		bool Map(const GSRect& read_rc) override
		{
			m_map_pointer = m_buffer.data();
			return true;
		}

		void Unmap() override { m_map_pointer = nullptr; }
		void Flush() override { m_needs_flush = false; }

	private:
		std::vector<uint8_t> m_buffer;
	};

	// The destination pixels whose centres lie inside `r`, clipped to the texture.
	GSRect CoveredPixels(const GSRectF& r, const GSTexture& dst)
	{
		auto edge = [](float e, int limit) {
			const double v = std::ceil(static_cast<double>(e) - 0.5);
			if (!(v > 0.0)) // also NaN
				return 0;
			return (v >= limit) ? limit : static_cast<int>(v);
		};
		return GSRect{edge(r.left, dst.GetWidth()), edge(r.top, dst.GetHeight()), edge(r.right, dst.GetWidth()),
			edge(r.bottom, dst.GetHeight())};
	}

	// Calls fn(x, y, u, v) for every covered destination pixel with the normalised source coordinate
	// of its centre.
	template <typename Fn>
	void ForEachPixel(const GSTexture& dst, const GSRectF& sRect, const GSRectF& dRect, Fn&& fn)
	{
		const GSRect covered = CoveredPixels(dRect, dst);
		const double dw = static_cast<double>(dRect.right) - dRect.left;
		const double dh = static_cast<double>(dRect.bottom) - dRect.top;
		if (covered.IsEmpty() || !(dw > 0.0) || !(dh > 0.0))
			return;
		const double sw = static_cast<double>(sRect.right) - sRect.left;
		const double sh = static_cast<double>(sRect.bottom) - sRect.top;
		for (int y = covered.top; y < covered.bottom; y++)
		{
			const double v = sRect.top + ((y + 0.5) - dRect.top) / dh * sh;
			for (int x = covered.left; x < covered.right; x++)
			{
				const double u = sRect.left + ((x + 0.5) - dRect.left) / dw * sw;
				fn(x, y, u, v);
			}
		}
	}

	// A texel index clamped to the edge of an axis of `size` texels.
	int ClampIndex(double i, int size)
	{
		if (!(i > 0.0)) // also NaN
			return 0;
		return (i >= size - 1) ? (size - 1) : static_cast<int>(i);
	}

	// The texel of a normalised coordinate, clamped to the edge.
	Texel Sample(const GSTextureHeadless& tex, double u, double v, bool linear)
	{
		const int w = tex.GetWidth();
		const int h = tex.GetHeight();
		if (!linear)
			return tex.Load(ClampIndex(std::floor(u * w), w), ClampIndex(std::floor(v * h), h));

		const double fx = std::clamp(u * w - 0.5, -1.0, static_cast<double>(w));
		const double fy = std::clamp(v * h - 0.5, -1.0, static_cast<double>(h));
		const double x0 = std::floor(fx);
		const double y0 = std::floor(fy);
		const double ax = fx - x0;
		const double ay = fy - y0;
		const int ix0 = ClampIndex(x0, w);
		const int ix1 = ClampIndex(x0 + 1.0, w);
		const int iy0 = ClampIndex(y0, h);
		const int iy1 = ClampIndex(y0 + 1.0, h);
		const Texel top = Lerp(tex.Load(ix0, iy0), tex.Load(ix1, iy0), ax);
		const Texel bottom = Lerp(tex.Load(ix0, iy1), tex.Load(ix1, iy1), ax);
		return Lerp(top, bottom, ay);
	}

	// The conversion shaders this device runs; false for the others.
	bool RunConvertShader(ShaderConvert shader, Texel& t)
	{
		constexpr double two_pow_32 = 4294967296.0;
		switch (shader)
		{
			case ShaderConvert::COPY:
			case ShaderConvert::DEPTH_COPY:
				return true;

			case ShaderConvert::TRANSPARENCY_FILTER:
				// The picture as it is seen: opaque.
				t.a = 1.0;
				return true;

			case ShaderConvert::DEPTH32_TO_RGBA8:
			case ShaderConvert::DEPTH32_TO_RGB8:
			{
				const uint32_t d = static_cast<uint32_t>(std::clamp(t.r * two_pow_32, 0.0, two_pow_32 - 1.0));
				t = FromRGBA8(d);
				return true;
			}

			case ShaderConvert::RGBA8_TO_DEPTH32:
			case ShaderConvert::RGBA8_TO_DEPTH24:
			{
				const double alpha = (shader == ShaderConvert::RGBA8_TO_DEPTH32) ? ToUNorm(t.a, 255) * 16777216.0 : 0.0;
				const double d = ToUNorm(t.r, 255) + ToUNorm(t.g, 255) * 256.0 + ToUNorm(t.b, 255) * 65536.0 + alpha;
				t = Texel{d / two_pow_32, 0.0, 0.0, 1.0};
				return true;
			}

			default:
				return false;
		}
	}

	// When the quad puts every covered pixel centre on a texel centre, one to one, the texel offset
	// from destination to source; then both filters read exactly that texel. Positions within a
	// thousandth of a texel count as exact.
	bool FindTexelOffset(const GSTexture& src, const GSRectF& sRect, const GSRectF& dRect, const GSRect& covered,
		int* dx, int* dy)
	{
		constexpr double tolerance = 1e-3;
		const double sx0 = static_cast<double>(sRect.left) * src.GetWidth();
		const double sx1 = static_cast<double>(sRect.right) * src.GetWidth();
		const double sy0 = static_cast<double>(sRect.top) * src.GetHeight();
		const double sy1 = static_cast<double>(sRect.bottom) * src.GetHeight();
		const double ox = sx0 - dRect.left;
		const double oy = sy0 - dRect.top;
		if (std::abs((sx1 - sx0) - (static_cast<double>(dRect.right) - dRect.left)) > tolerance ||
			std::abs((sy1 - sy0) - (static_cast<double>(dRect.bottom) - dRect.top)) > tolerance ||
			std::abs(ox - std::round(ox)) > tolerance || std::abs(oy - std::round(oy)) > tolerance ||
			!(std::abs(ox) < 65536.0) || !(std::abs(oy) < 65536.0))
		{
			return false;
		}
		*dx = static_cast<int>(std::round(ox));
		*dy = static_cast<int>(std::round(oy));
		return covered.left + *dx >= 0 && covered.top + *dy >= 0 && covered.right + *dx <= src.GetWidth() &&
			   covered.bottom + *dy <= src.GetHeight();
	}

	// The plain colour copy (optionally made opaque) as whole texels, when the quad allows it;
	// false leaves the work to the general path.
	bool CopyAlignedColor(GSTextureHeadless& src, const GSRectF& sRect, GSTextureHeadless& dst, const GSRectF& dRect,
		uint32_t mask, bool opaque)
	{
		const GSRect covered = CoveredPixels(dRect, dst);
		int dx = 0;
		int dy = 0;
		if (&src == &dst || src.GetFormat() != GSTexture::Format::Color || dst.GetFormat() != GSTexture::Format::Color ||
			mask != 0xF || !FindTexelOffset(src, sRect, dRect, covered, &dx, &dy))
		{
			return false;
		}

		src.CommitClear();
		dst.CommitClear();
		for (int y = covered.top; y < covered.bottom; y++)
		{
			uint8_t* out = dst.PixelAt(covered.left, y);
			std::memcpy(out, src.PixelAt(covered.left + dx, y + dy), static_cast<size_t>(covered.Width()) * 4);
			if (opaque)
			{
				for (int x = 0; x < covered.Width(); x++)
					out[static_cast<size_t>(x) * 4 + 3] = 0xFF;
			}
		}
		dst.SetState(GSTexture::State::Dirty);
		dst.SetNeedsMipmapsGenerated(true);
		return true;
	}

	// The source texels one axis of a stretch reads for each destination pixel: the two texels and
	// the weight of the second (0 for nearest sampling). The same rules as Sample.
	struct AxisTap
	{
		int first = 0;
		int second = 0;
		double weight = 0.0;
	};

	std::vector<AxisTap> GetAxisTaps(int begin, int end, float d0, float d1, float s0, float s1, int size, bool linear)
	{
		std::vector<AxisTap> taps;
		taps.reserve(static_cast<size_t>(std::max(end - begin, 0)));
		const double d_size = static_cast<double>(d1) - d0;
		const double s_size = static_cast<double>(s1) - s0;
		for (int p = begin; p < end; p++)
		{
			const double coord = s0 + ((p + 0.5) - d0) / d_size * s_size;
			if (!linear)
			{
				const int i = ClampIndex(std::floor(coord * size), size);
				taps.push_back(AxisTap{i, i, 0.0});
				continue;
			}
			const double f = std::clamp(coord * size - 0.5, -1.0, static_cast<double>(size));
			const double i0 = std::floor(f);
			taps.push_back(AxisTap{ClampIndex(i0, size), ClampIndex(i0 + 1.0, size), f - i0});
		}
		return taps;
	}

	// The colour stretch of copies and screenshots, byte by byte: each channel of the destination
	// is the (bilinear) mix of the source bytes, under the channel mask, with alpha made opaque for
	// the transparency filter.
	void StretchColor(GSTextureHeadless& src, const GSRectF& sRect, GSTextureHeadless& dst, const GSRectF& dRect,
		uint32_t mask, bool linear, bool opaque)
	{
		const GSRect covered = CoveredPixels(dRect, dst);
		if (covered.IsEmpty() || !(dRect.right > dRect.left) || !(dRect.bottom > dRect.top))
			return;
		const std::vector<AxisTap> columns = GetAxisTaps(covered.left, covered.right, dRect.left, dRect.right,
			sRect.left, sRect.right, src.GetWidth(), linear);
		const std::vector<AxisTap> rows = GetAxisTaps(covered.top, covered.bottom, dRect.top, dRect.bottom, sRect.top,
			sRect.bottom, src.GetHeight(), linear);

		src.CommitClear();
		dst.CommitClear();
		for (int y = covered.top; y < covered.bottom; y++)
		{
			const AxisTap& row = rows[static_cast<size_t>(y - covered.top)];
			const uint8_t* top = src.PixelAt(0, row.first);
			const uint8_t* bottom = src.PixelAt(0, row.second);
			uint8_t* out = dst.PixelAt(covered.left, y);
			for (int x = covered.left; x < covered.right; x++, out += 4)
			{
				const AxisTap& column = columns[static_cast<size_t>(x - covered.left)];
				const uint8_t* p00 = top + static_cast<size_t>(column.first) * 4;
				const uint8_t* p01 = top + static_cast<size_t>(column.second) * 4;
				const uint8_t* p10 = bottom + static_cast<size_t>(column.first) * 4;
				const uint8_t* p11 = bottom + static_cast<size_t>(column.second) * 4;
				for (int c = 0; c < 4; c++)
				{
					if (!(mask & (1u << c)))
						continue;
					const double upper = p00[c] + (p01[c] - p00[c]) * column.weight;
					const double lower = p10[c] + (p11[c] - p10[c]) * column.weight;
					out[c] = static_cast<uint8_t>(std::lround(upper + (lower - upper) * row.weight));
				}
				if (opaque && (mask & 8u))
					out[3] = 0xFF;
			}
		}
		dst.SetState(GSTexture::State::Dirty);
		dst.SetNeedsMipmapsGenerated(true);
	}

	// Draws `src` over the pixels of `dst` covered by `dRect` through `shade(u, v, x, y, dst texel)`,
	// which returns whether to write the texel it fills in. A source that is also the destination is
	// read from a copy taken first.
	template <typename Shade>
	void Draw(GSTextureHeadless& src, const GSRectF& sRect, GSTextureHeadless& dst, const GSRectF& dRect, uint32_t mask,
		Shade&& shade)
	{
		std::unique_ptr<GSTextureHeadless> copy;
		if (&src == &dst)
			copy = src.CloneLevel0();
		GSTextureHeadless& from = copy ? *copy : src;
		from.CommitClear();
		dst.CommitClear();
		ForEachPixel(dst, sRect, dRect, [&](int x, int y, double u, double v) {
			Texel out = dst.Load(x, y);
			if (shade(from, u, v, x, y, out))
				dst.Store(x, y, out, mask);
		});
		dst.SetState(GSTexture::State::Dirty);
		dst.SetNeedsMipmapsGenerated(true);
	}

	// Draws `src` over the covered pixels of `dst` through `shade(sampled texel, dst texel)`. When
	// the quad maps texels to pixels one to one, the texels are read directly.
	template <typename Shade>
	void DrawSampled(GSTextureHeadless& src, const GSRectF& sRect, GSTextureHeadless& dst, const GSRectF& dRect,
		uint32_t mask, bool linear, Shade&& shade)
	{
		int dx = 0;
		int dy = 0;
		if (&src != &dst && FindTexelOffset(src, sRect, dRect, CoveredPixels(dRect, dst), &dx, &dy))
		{
			Draw(src, sRect, dst, dRect, mask, [&](const GSTextureHeadless& from, double, double, int x, int y, Texel& out) {
				shade(from.Load(x + dx, y + dy), out);
				return true;
			});
			return;
		}
		Draw(src, sRect, dst, dRect, mask, [&](const GSTextureHeadless& from, double u, double v, int, int, Texel& out) {
			shade(Sample(from, u, v, linear), out);
			return true;
		});
	}

	// The whole source texture in normalised coordinates.
	constexpr GSRectF FULL_UV{0.0f, 0.0f, 1.0f, 1.0f};

	GSRectF FullRect(const GSTexture& tex)
	{
		return GSRectF{0.0f, 0.0f, static_cast<float>(tex.GetWidth()), static_cast<float>(tex.GetHeight())};
	}
} // namespace

GSDeviceHeadless::GSDeviceHeadless()
{
	m_adapter_name = "Headless";
	m_features.max_texture_size = 8192;
}

GSDeviceHeadless::~GSDeviceHeadless() = default;

std::unique_ptr<GSTexture> GSDeviceHeadless::CreateSurface(GSTexture::Type type, int width, int height, int levels,
	GSTexture::Format format)
{
	if (width <= 0 || height <= 0)
		return nullptr;
	try
	{
		return std::make_unique<GSTextureHeadless>(type, width, height, levels, format);
	}
	catch (const std::bad_alloc&)
	{
		return nullptr;
	}
}

void GSDeviceHeadless::DoMerge(const std::array<GSTexture*, 3>& sTex, const std::array<GSRectF, 3>& sRect,
	GSTexture* dTex, const std::array<GSRectF, 3>& dRect, uint64_t PMODE, uint64_t EXTBUF, uint32_t bg_color,
	bool linear)
{
	GSTextureHeadless* const dst = AsHeadless(dTex);
	if (!dst)
		return;

	const GSDisplayMerge merge = GSDisplayMerge::Decode(sTex, PMODE, EXTBUF);

	// The background colour; its alpha byte is PMODE.ALP.
	const Texel bg = FromRGBA8(bg_color);

	// Circuit 2 is copied over the background; it only serves the write-back when the background
	// is selected, and then the background replaces it again.
	dst->SetState(GSTexture::State::Dirty);
	dst->Fill(dst->GetRect(), bg);
	bool drawn2 = false;
	GSTextureHeadless* const src2 = merge.circuit2 ? AsHeadless(sTex[1]) : nullptr;
	if (src2 && src2->GetState() != GSTexture::State::Invalidated)
	{
		const GSRectF& rect2 = dRect[merge.circuit2_rect];
		if (!CopyAlignedColor(*src2, sRect[1], *dst, rect2, 0xF, false))
			DrawSampled(*src2, sRect[1], *dst, rect2, 0xF, linear, [](const Texel& c, Texel& out) { out = c; });
		drawn2 = true;
	}
	// This device does not write the feedback (write-back) image of EXTBUF.
	if (merge.background_after_feedback || !drawn2)
		dst->Fill(dst->GetRect(), bg);

	// Circuit 1 is blended over with its own alpha (0x80 is opaque) or with PMODE.ALP.
	GSTextureHeadless* const src1 = merge.circuit1 ? AsHeadless(sTex[0]) : nullptr;
	if (src1 && src1->GetState() != GSTexture::State::Invalidated)
	{
		// At ALP 255 circuit 1 simply covers what lies below.
		if (merge.constant_alpha && (bg_color >> 24) == 0xFF &&
			CopyAlignedColor(*src1, sRect[0], *dst, dRect[0], 0xF, true))
		{
			return;
		}

		DrawSampled(*src1, sRect[0], *dst, dRect[0], 0xF, linear, [&](const Texel& c, Texel& out) {
			const double a = merge.constant_alpha ? bg.a : std::min(c.a * (255.0 / 128.0), 1.0);
			out = Texel{c.r * a + out.r * (1.0 - a), c.g * a + out.g * (1.0 - a), c.b * a + out.b * (1.0 - a), a};
		});
	}
}

void GSDeviceHeadless::DoInterlace(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	int shader, bool linear, const std::array<float, 4>& constants)
{
	GSTextureHeadless* const src = AsHeadless(sTex);
	GSTextureHeadless* const dst = AsHeadless(dTex);
	if (!src || !dst)
		return;

	const int index = static_cast<int>(constants[0]);
	const int field = index & 1;
	const double line = 1.0 / static_cast<double>(src->GetHeight()); // one source row in coordinates

	switch (shader)
	{
		case 0: // weave: only the rows of this field are written, the others keep the previous field
		case 3: // adaptive, first pass: this field's rows into the history
			Draw(*src, sRect, *dst, dRect, 0xF, [&](const GSTextureHeadless& from, double u, double v, int, int y, Texel& out) {
				if ((y & 1) != field)
					return false;
				out = Sample(from, u, v, linear);
				return true;
			});
			break;

		case 1: // bob: the field stretched over the whole frame
			DrawSampled(*src, sRect, *dst, dRect, 0xF, linear, [](const Texel& c, Texel& out) { out = c; });
			break;

		case 2: // blend: each row mixed with the rows above and below (1:2:1)
			Draw(*src, sRect, *dst, dRect, 0xF, [&](const GSTextureHeadless& from, double u, double v, int, int, Texel& out) {
				const Texel above = Sample(from, u, v - line, linear);
				const Texel middle = Sample(from, u, v, linear);
				const Texel below = Sample(from, u, v + line, linear);
				out = Lerp(Lerp(above, below, 0.5), middle, 0.5);
				return true;
			});
			break;

		case 4: // adaptive, second pass: the history (two frames on top of each other) to one frame
		{
			const int half = src->GetHeight() / 2;
			if (half <= 0)
				return;
			const int current = ((index >> 1) & 1) ? half : 0;
			const int previous = half - current;
			const double threshold = static_cast<double>(constants[3]);
			Draw(*src, sRect, *dst, dRect, 0xF, [&](const GSTextureHeadless& from, double u, double, int, int y, Texel& out) {
				const int x = ClampIndex(std::floor(u * from.GetWidth()), from.GetWidth());
				const int row = std::min(y, half - 1);
				const Texel here = from.Load(x, current + row);
				if ((y & 1) == field)
				{
					out = here;
					return true;
				}
				// A row of the other field: woven while the picture stands still, interpolated from
				// this field's rows where it moved.
				const Texel before = from.Load(x, previous + row);
				const double motion = std::max({std::abs(here.r - before.r), std::abs(here.g - before.g),
					std::abs(here.b - before.b)});
				if (motion > threshold)
				{
					const Texel up = from.Load(x, current + std::max(row - 1, 0));
					const Texel down = from.Load(x, current + std::min(row + 1, half - 1));
					out = Lerp(up, down, 0.5);
				}
				else
				{
					out = here;
				}
				return true;
			});
			break;
		}

		default:
			break;
	}
}

void GSDeviceHeadless::DoFXAA(GSTexture* sTex, GSTexture* dTex)
{
	// No anti-aliasing here: the frame passes unchanged.
	if (GSTextureHeadless* const dst = AsHeadless(dTex))
		StretchRect(sTex, FULL_UV, dTex, FullRect(*dst), GSConvert::Make(ShaderConvert::COPY), false);
}

void GSDeviceHeadless::DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const std::array<float, 4>& params)
{
	GSTextureHeadless* const src = AsHeadless(sTex);
	GSTextureHeadless* const dst = AsHeadless(dTex);
	if (!src || !dst)
		return;

	// Brightness scales the colour, saturation moves it away from its luminance, contrast away from
	// mid grey, and gamma bends the result; 1.0 everywhere leaves the colour as it is.
	const double brightness = params[0];
	const double contrast = params[1];
	const double saturation = params[2];
	const double gamma = params[3];
	auto boost = [&](double c, double luminance) {
		const double saturated = luminance + (c - luminance) * saturation;
		const double contrasted = 0.5 + (saturated - 0.5) * contrast;
		const double clamped = std::clamp(contrasted, 0.0, 1.0);
		return (gamma > 0.0) ? std::pow(clamped, 1.0 / gamma) : clamped;
	};
	DrawSampled(*src, FULL_UV, *dst, FullRect(*dst), 0xF, false, [&](const Texel& c, Texel& out) {
		const double r = c.r * brightness;
		const double g = c.g * brightness;
		const double b = c.b * brightness;
		const double luminance = r * 0.2125 + g * 0.7154 + b * 0.0721;
		out = Texel{boost(r, luminance), boost(g, luminance), boost(b, luminance), c.a};
	});
}

bool GSDeviceHeadless::DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const CASConstants& constants)
{
	return false;
}

void GSDeviceHeadless::StretchRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	uint32_t convert, bool linear)
{
	// Without a destination the stretch goes to the window, which this device does not draw.
	GSTextureHeadless* const src = AsHeadless(sTex);
	GSTextureHeadless* const dst = AsHeadless(dTex);
	if (!src || !dst)
		return;

	const ShaderConvert shader = GSConvert::Shader(convert);
	Texel probe;
	if (src->IsCompressedFormat() || dst->IsCompressedFormat() || !RunConvertShader(shader, probe))
	{
		const size_t index = static_cast<size_t>(shader);
		if (!m_unsupported_convert_reported[index])
		{
			m_unsupported_convert_reported[index] = true;
			Console::Warning("Headless device: conversion %s (%u) is not supported; the stretch is skipped.",
				GetShaderConvertMacroName(shader), static_cast<unsigned>(index));
		}
		return;
	}

	const uint32_t mask = GSConvert::Mask(convert) & 0xFu;
	if ((shader == ShaderConvert::COPY || shader == ShaderConvert::TRANSPARENCY_FILTER) && src != dst &&
		src->GetFormat() == GSTexture::Format::Color && dst->GetFormat() == GSTexture::Format::Color)
	{
		const bool opaque = shader == ShaderConvert::TRANSPARENCY_FILTER;
		if (!CopyAlignedColor(*src, sRect, *dst, dRect, mask, opaque))
			StretchColor(*src, sRect, *dst, dRect, mask, linear, opaque);
		return;
	}

	DrawSampled(*src, sRect, *dst, dRect, mask, linear, [shader](const Texel& c, Texel& out) {
		out = c;
		RunConvertShader(shader, out);
	});
}

bool GSDeviceHeadless::Create(GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error)
{
	if (!GSDevice::Create(vsync_mode, allow_present_throttle, error))
		return false;
	return AcquireWindow() || CreateFailed(error);
}

RenderAPI GSDeviceHeadless::GetRenderAPI() const
{
	return RenderAPI::None;
}

bool GSDeviceHeadless::HasSurface() const
{
	return false;
}

void GSDeviceHeadless::DestroySurface()
{
}

bool GSDeviceHeadless::UpdateWindow()
{
	return AcquireWindow();
}

void GSDeviceHeadless::ResizeWindow(int new_window_width, int new_window_height, float new_window_scale)
{
	m_window_info.surface_width = static_cast<uint32_t>(std::max(new_window_width, 0));
	m_window_info.surface_height = static_cast<uint32_t>(std::max(new_window_height, 0));
	m_window_info.surface_scale = new_window_scale;
}

bool GSDeviceHeadless::SupportsExclusiveFullscreen() const
{
	return false;
}

GSDevice::PresentResult GSDeviceHeadless::BeginPresent(bool frame_skip)
{
	// There is no swap chain to draw to.
	return PresentResult::FrameSkipped;
}

void GSDeviceHeadless::EndPresent()
{
}

void GSDeviceHeadless::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	m_vsync_mode = mode;
	m_allow_present_throttle = allow_present_throttle;
}

std::string GSDeviceHeadless::GetDriverInfo() const
{
	return "Headless device (no GPU)";
}

bool GSDeviceHeadless::SetGPUTimingEnabled(bool enabled)
{
	return false;
}

float GSDeviceHeadless::GetAndResetAccumulatedGPUTime()
{
	return 0.0f;
}

bool GSDeviceHeadless::SetPipelineStatsEnabled(bool enabled)
{
	return false;
}

GSDevice::PipelineStats GSDeviceHeadless::GetAndResetPipelineStats()
{
	return {};
}

void GSDeviceHeadless::PushDebugGroup(const char* format, ...)
{
}

void GSDeviceHeadless::PopDebugGroup()
{
}

void GSDeviceHeadless::InsertDebugMessage(int category, const char* format, ...)
{
}

std::unique_ptr<GSDownloadTexture> GSDeviceHeadless::CreateDownloadTexture(uint32_t width, uint32_t height,
	GSTexture::Format format)
{
	if (width == 0 || height == 0)
		return nullptr;
	try
	{
		return std::make_unique<GSDownloadTextureHeadless>(width, height, format);
	}
	catch (const std::bad_alloc&)
	{
		return nullptr;
	}
}

void GSDeviceHeadless::CopyRect(GSTexture* sTex, GSTexture* dTex, const GSRect& r, uint32_t destX, uint32_t destY)
{
	GSTextureHeadless* const src = AsHeadless(sTex);
	GSTextureHeadless* const dst = AsHeadless(dTex);
	if (!src || !dst || r.IsEmpty())
		return;
	if (src->IsCompressedFormat() || dst->IsCompressedFormat() ||
		src->GetCompressedBytesPerBlock() != dst->GetCompressedBytesPerBlock())
	{
		Console::Warning("Headless device: copy between formats %d and %d skipped.", static_cast<int>(src->GetFormat()),
			static_cast<int>(dst->GetFormat()));
		return;
	}

	// The part of the rectangle that lies inside both textures.
	int64_t left = r.left;
	int64_t top = r.top;
	int64_t dx = destX;
	int64_t dy = destY;
	if (left < 0)
	{
		dx -= left;
		left = 0;
	}
	if (top < 0)
	{
		dy -= top;
		top = 0;
	}
	const int64_t width = std::min<int64_t>({int64_t{r.right} - left, src->GetWidth() - left, dst->GetWidth() - dx});
	const int64_t height = std::min<int64_t>({int64_t{r.bottom} - top, src->GetHeight() - top, dst->GetHeight() - dy});
	if (width <= 0 || height <= 0)
		return;

	const GSRect dst_area{static_cast<int32_t>(dx), static_cast<int32_t>(dy), static_cast<int32_t>(dx + width),
		static_cast<int32_t>(dy + height)};
	const bool whole = (r == dst->GetRect());

	if (src->GetState() == GSTexture::State::Cleared)
	{
		if (dst->IsRenderTargetOrDepthStencil())
		{
			if (ProcessClearsForCopy(src, dst, whole))
				return;
			dst->CommitClear();
			dst->Fill(dst_area, src->ClearTexel());
			return;
		}
		src->CommitClear();
	}
	if (!whole)
		dst->CommitClear();

	// Rows go through a buffer so that a copy within one texture reads what was there before.
	const size_t bpp = src->GetCompressedBytesPerBlock();
	const size_t row_bytes = static_cast<size_t>(width) * bpp;
	const GSTextureHeadless::Level& from = src->GetLevel(0);
	std::vector<uint8_t> rows(row_bytes * static_cast<size_t>(height));
	for (int64_t y = 0; y < height; y++)
	{
		std::memcpy(&rows[static_cast<size_t>(y) * row_bytes],
			&from.data[static_cast<size_t>(top + y) * from.pitch + static_cast<size_t>(left) * bpp], row_bytes);
	}
	if (!dst->Update(dst_area, rows.data(), static_cast<int>(row_bytes), 0))
		Console::Warning("Headless device: copy into %dx%d texture failed.", dst->GetWidth(), dst->GetHeight());
}

void GSDeviceHeadless::PresentRect(GSTexture* sTex, const GSRectF& sRect, GSTexture* dTex, const GSRectF& dRect,
	DisplayShader shader, float shader_time, bool linear)
{
	// Into a texture the present is a plain stretch; without one it would go to the window, which
	// this device does not draw.
	if (dTex)
		StretchRect(sTex, sRect, dTex, dRect, GSConvert::Make(ShaderConvert::COPY), linear);
}

void GSDeviceHeadless::UpdateCLUTTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY,
	GSTexture* dTex, uint32_t dOffset, uint32_t dSize)
{
}

void GSDeviceHeadless::ConvertToIndexedTexture(GSTexture* sTex, float sScale, uint32_t offsetX, uint32_t offsetY,
	uint32_t SBW, uint32_t SPSM, GSTexture* dTex, uint32_t DBW, uint32_t DPSM)
{
}

void GSDeviceHeadless::FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, uint32_t downsample_factor,
	const std::array<int32_t, 2>& clamp_min, const GSRectF& dRect)
{
}

void GSDeviceHeadless::RenderHW(GSHWDrawConfig& config)
{
}

void GSDeviceHeadless::ClearSamplerCache()
{
}

// The camera's MPEG frame encoder: 16 x 16 macroblocks of intra-coded 4:2:0 blocks, quantiser
// scale code 8 with the default intra matrix, coded with the MPEG-1 DC size codes and the
// run/level table zero.

#include "core/USB/EyeToyIpuEncoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace usb_eyetoy
{
	namespace
	{
		// A code of up to 24 bits written as a text of '0' and '1' (spaces ignored).
		struct IpuEncCode
		{
			uint32_t bits = 0;
			uint8_t len = 0;
		};

		constexpr IpuEncCode IpuEncParse(const char* text)
		{
			IpuEncCode c;
			for (const char* p = text; *p; p++)
			{
				if (*p == ' ')
					continue;
				c.bits = (c.bits << 1) | (*p == '1' ? 1u : 0u);
				c.len++;
			}
			return c;
		}

		struct IpuEncRunLevel
		{
			uint8_t run;
			uint8_t level;
			const char* code; // without the sign bit
		};

		// Table zero of the coefficient codes, for coefficients after the intra DC.
		constexpr IpuEncRunLevel s_ipu_enc_run_levels[] = {
			{0, 1, "11"}, {1, 1, "011"}, {0, 2, "0100"}, {2, 1, "0101"}, {0, 3, "0010 1"}, {3, 1, "0011 1"},
			{4, 1, "0011 0"}, {1, 2, "0001 10"}, {5, 1, "0001 11"}, {6, 1, "0001 01"}, {7, 1, "0001 00"},
			{0, 4, "0000 110"}, {2, 2, "0000 100"}, {8, 1, "0000 111"}, {9, 1, "0000 101"}, {0, 5, "0010 0110"},
			{0, 6, "0010 0001"}, {1, 3, "0010 0101"}, {3, 2, "0010 0100"}, {10, 1, "0010 0111"},
			{11, 1, "0010 0011"}, {12, 1, "0010 0010"}, {13, 1, "0010 0000"}, {0, 7, "0000 0010 10"},
			{1, 4, "0000 0011 00"}, {2, 3, "0000 0010 11"}, {4, 2, "0000 0011 11"}, {5, 2, "0000 0010 01"},
			{14, 1, "0000 0011 10"}, {15, 1, "0000 0011 01"}, {16, 1, "0000 0010 00"},
			{0, 8, "0000 0001 1101"}, {0, 9, "0000 0001 1000"}, {0, 10, "0000 0001 0011"}, {0, 11, "0000 0001 0000"},
			{1, 5, "0000 0001 1011"}, {2, 4, "0000 0001 0100"}, {3, 3, "0000 0001 1100"}, {4, 3, "0000 0001 0010"},
			{6, 2, "0000 0001 1110"}, {7, 2, "0000 0001 0101"}, {8, 2, "0000 0001 0001"}, {17, 1, "0000 0001 1111"},
			{18, 1, "0000 0001 1010"}, {19, 1, "0000 0001 1001"}, {20, 1, "0000 0001 0111"},
			{21, 1, "0000 0001 0110"},
			{0, 12, "0000 0000 1101 0"}, {0, 13, "0000 0000 1100 1"}, {0, 14, "0000 0000 1100 0"},
			{0, 15, "0000 0000 1011 1"}, {1, 6, "0000 0000 1011 0"}, {1, 7, "0000 0000 1010 1"},
			{2, 5, "0000 0000 1010 0"}, {3, 4, "0000 0000 1001 1"}, {5, 3, "0000 0000 1001 0"},
			{9, 2, "0000 0000 1000 1"}, {10, 2, "0000 0000 1000 0"}, {22, 1, "0000 0000 1111 1"},
			{23, 1, "0000 0000 1111 0"}, {24, 1, "0000 0000 1110 1"}, {25, 1, "0000 0000 1110 0"},
			{26, 1, "0000 0000 1101 1"},
			{0, 16, "0000 0000 0111 11"}, {0, 17, "0000 0000 0111 10"}, {0, 18, "0000 0000 0111 01"},
			{0, 19, "0000 0000 0111 00"}, {0, 20, "0000 0000 0110 11"}, {0, 21, "0000 0000 0110 10"},
			{0, 22, "0000 0000 0110 01"}, {0, 23, "0000 0000 0110 00"}, {0, 24, "0000 0000 0101 11"},
			{0, 25, "0000 0000 0101 10"}, {0, 26, "0000 0000 0101 01"}, {0, 27, "0000 0000 0101 00"},
			{0, 28, "0000 0000 0100 11"}, {0, 29, "0000 0000 0100 10"}, {0, 30, "0000 0000 0100 01"},
			{0, 31, "0000 0000 0100 00"},
			{0, 32, "0000 0000 0011 000"}, {0, 33, "0000 0000 0010 111"}, {0, 34, "0000 0000 0010 110"},
			{0, 35, "0000 0000 0010 101"}, {0, 36, "0000 0000 0010 100"}, {0, 37, "0000 0000 0010 011"},
			{0, 38, "0000 0000 0010 010"}, {0, 39, "0000 0000 0010 001"}, {0, 40, "0000 0000 0010 000"},
			{1, 8, "0000 0000 0011 111"}, {1, 9, "0000 0000 0011 110"}, {1, 10, "0000 0000 0011 101"},
			{1, 11, "0000 0000 0011 100"}, {1, 12, "0000 0000 0011 011"}, {1, 13, "0000 0000 0011 010"},
			{1, 14, "0000 0000 0011 001"},
			{1, 15, "0000 0000 0001 0011"}, {1, 16, "0000 0000 0001 0010"}, {1, 17, "0000 0000 0001 0001"},
			{1, 18, "0000 0000 0001 0000"}, {6, 3, "0000 0000 0001 0100"}, {11, 2, "0000 0000 0001 1010"},
			{12, 2, "0000 0000 0001 1001"}, {13, 2, "0000 0000 0001 1000"}, {14, 2, "0000 0000 0001 0111"},
			{15, 2, "0000 0000 0001 0110"}, {16, 2, "0000 0000 0001 0101"}, {27, 1, "0000 0000 0001 1111"},
			{28, 1, "0000 0000 0001 1110"}, {29, 1, "0000 0000 0001 1101"}, {30, 1, "0000 0000 0001 1100"},
			{31, 1, "0000 0000 0001 1011"},
		};

		constexpr int IPU_ENC_MAX_RUN = 32;
		constexpr int IPU_ENC_MAX_LEVEL = 41;

		// Run (0-31) x level (1-40) to its code; length 0 where the table has none.
		using IpuEncCodeTable = std::array<std::array<IpuEncCode, IPU_ENC_MAX_LEVEL>, IPU_ENC_MAX_RUN>;

		constexpr IpuEncCodeTable IpuEncMakeCodeTable()
		{
			IpuEncCodeTable t{};
			for (const IpuEncRunLevel& e : s_ipu_enc_run_levels)
				t[e.run][e.level] = IpuEncParse(e.code);
			return t;
		}

		constexpr IpuEncCodeTable s_ipu_enc_codes = IpuEncMakeCodeTable();

		// dct_dc_size codes by size, luminance and chrominance.
		constexpr IpuEncCode s_ipu_enc_dc_luma[12] = {IpuEncParse("100"), IpuEncParse("00"), IpuEncParse("01"),
			IpuEncParse("101"), IpuEncParse("110"), IpuEncParse("1110"), IpuEncParse("1111 0"),
			IpuEncParse("1111 10"), IpuEncParse("1111 110"), IpuEncParse("1111 1110"), IpuEncParse("1111 1111 0"),
			IpuEncParse("1111 1111 1")};
		constexpr IpuEncCode s_ipu_enc_dc_chroma[12] = {IpuEncParse("00"), IpuEncParse("01"), IpuEncParse("10"),
			IpuEncParse("110"), IpuEncParse("1110"), IpuEncParse("1111 0"), IpuEncParse("1111 10"),
			IpuEncParse("1111 110"), IpuEncParse("1111 1110"), IpuEncParse("1111 1111 0"),
			IpuEncParse("1111 1111 10"), IpuEncParse("1111 1111 11")};

		// The default intra quantiser matrix, in natural order (row * 8 + column).
		constexpr uint8_t s_ipu_enc_intra_matrix[64] = {
			8, 16, 19, 22, 26, 27, 29, 34,
			16, 16, 22, 24, 27, 29, 34, 37,
			19, 22, 26, 27, 29, 34, 34, 38,
			22, 22, 26, 27, 29, 34, 37, 40,
			22, 26, 27, 29, 32, 35, 40, 48,
			26, 27, 29, 32, 35, 40, 48, 58,
			26, 27, 29, 34, 38, 46, 56, 69,
			27, 29, 35, 38, 46, 56, 69, 83,
		};

		// The zig-zag scan: scan position to natural position.
		constexpr uint8_t s_ipu_enc_zigzag[64] = {
			0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
			12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
			35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
			58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
		};

		// The quantiser scale code of the first macroblock; with the linear scale it makes a step of
		// exactly the matrix entry.
		constexpr uint32_t IPU_ENC_QUANTISER_CODE = 8;
		constexpr int IPU_ENC_DC_PREDICTOR_RESET = 128;

		// Factors applied to the scaled transform's output, in scan order: the transform's own
		// scaling (8 x s(row) x s(column), s(0) = 1, s(k) = sqrt(2) cos(k pi / 16)) and the quantiser
		// step folded together; the DC step is 8 on a transform that is 8 x the mean.
		struct IpuEncFactors
		{
			float scan[64];

			IpuEncFactors()
			{
				double s[8];
				s[0] = 1.0;
				for (int k = 1; k < 8; k++)
					s[k] = std::sqrt(2.0) * std::cos(k * std::numbers::pi / 16.0);
				for (int i = 0; i < 64; i++)
				{
					const int n = s_ipu_enc_zigzag[i];
					const double scale = 8.0 * s[n / 8] * s[n % 8];
					scan[i] = (n == 0) ? static_cast<float>(1.0 / 64.0) :
										 static_cast<float>(1.0 / (scale * s_ipu_enc_intra_matrix[n]));
				}
			}
		};

		const IpuEncFactors& IpuEncGetFactors()
		{
			static const IpuEncFactors factors;
			return factors;
		}

		// MSB-first bits into the caller's buffer; stops (and remembers it) at the end of the buffer.
		class IpuEncBitWriter
		{
		public:
			IpuEncBitWriter(uint8_t* out, size_t capacity, size_t pos)
				: m_out(out)
				, m_capacity(capacity)
				, m_pos(pos)
			{
			}

			void Put(uint32_t value, uint32_t bits)
			{
				for (uint32_t i = bits; i-- > 0;)
				{
					if (m_bit == 0)
					{
						if (m_pos >= m_capacity)
						{
							m_overflow = true;
							return;
						}
						m_out[m_pos] = 0;
					}
					if ((value >> i) & 1)
						m_out[m_pos] |= static_cast<uint8_t>(0x80u >> m_bit);
					if (++m_bit == 8)
					{
						m_bit = 0;
						m_pos++;
					}
				}
			}

			void Put(const IpuEncCode& code) { Put(code.bits, code.len); }

			// Completes a partial byte with zero bits.
			void Align()
			{
				if (m_bit != 0)
				{
					m_bit = 0;
					m_pos++;
				}
			}

			bool Overflow() const { return m_overflow; }
			size_t Position() const { return m_pos; }

		private:
			uint8_t* m_out;
			size_t m_capacity;
			size_t m_pos;
			uint32_t m_bit = 0;
			bool m_overflow = false;
		};

		// The floating-point scaled forward transform (Arai, Agui and Nakajima), in place, rows then
		// columns.
		void IpuEncForwardDct(float* d)
		{
			for (int pass = 0; pass < 2; pass++)
			{
				const int step = (pass == 0) ? 1 : 8;
				const int next = (pass == 0) ? 8 : 1;
				for (int line = 0; line < 8; line++)
				{
					float* p = d + line * next;
					const float t0 = p[0 * step] + p[7 * step];
					const float t7 = p[0 * step] - p[7 * step];
					const float t1 = p[1 * step] + p[6 * step];
					const float t6 = p[1 * step] - p[6 * step];
					const float t2 = p[2 * step] + p[5 * step];
					const float t5 = p[2 * step] - p[5 * step];
					const float t3 = p[3 * step] + p[4 * step];
					const float t4 = p[3 * step] - p[4 * step];

					// Even part.
					float t10 = t0 + t3;
					const float t13 = t0 - t3;
					float t11 = t1 + t2;
					float t12 = t1 - t2;
					p[0 * step] = t10 + t11;
					p[4 * step] = t10 - t11;
					const float z1 = (t12 + t13) * 0.707106781f;
					p[2 * step] = t13 + z1;
					p[6 * step] = t13 - z1;

					// Odd part.
					t10 = t4 + t5;
					t11 = t5 + t6;
					t12 = t6 + t7;
					const float z5 = (t10 - t12) * 0.382683433f;
					const float z2 = 0.541196100f * t10 + z5;
					const float z4 = 1.306562965f * t12 + z5;
					const float z3 = t11 * 0.707106781f;
					const float z11 = t7 + z3;
					const float z13 = t7 - z3;
					p[5 * step] = z13 + z2;
					p[3 * step] = z13 - z2;
					p[1 * step] = z11 + z4;
					p[7 * step] = z11 - z4;
				}
			}
		}

		// Nearest integer, halves away from zero.
		int IpuEncRound(float v)
		{
			return static_cast<int>(std::lround(v));
		}

		void IpuEncPutDc(IpuEncBitWriter& w, int diff, bool luma)
		{
			const int magnitude = std::abs(diff);
			int size = 0;
			while (size < 11 && (magnitude >> size) != 0)
				size++;
			w.Put(luma ? s_ipu_enc_dc_luma[size] : s_ipu_enc_dc_chroma[size]);
			if (size > 0)
			{
				// Negative differences in one's complement.
				const int bits = (diff >= 0) ? diff : diff + (1 << size) - 1;
				w.Put(static_cast<uint32_t>(bits), static_cast<uint32_t>(size));
			}
		}

		void IpuEncPutCoefficient(IpuEncBitWriter& w, int run, int level)
		{
			const int magnitude = std::abs(level);
			if (run < IPU_ENC_MAX_RUN && magnitude < IPU_ENC_MAX_LEVEL && s_ipu_enc_codes[run][magnitude].len != 0)
			{
				w.Put(s_ipu_enc_codes[run][magnitude]);
				w.Put(level < 0 ? 1u : 0u, 1);
				return;
			}
			w.Put(0x01, 6); // escape
			w.Put(static_cast<uint32_t>(run), 6);
			if (magnitude >= 128)
				w.Put(level < 0 ? 0x080u : 0u, 12);
			w.Put(static_cast<uint32_t>(level) & 0xFFF, 12);
		}

		// One 8 x 8 block: transform, quantise, and code its DC against the component's predictor
		// and its coefficients up to the last non-zero one.
		void IpuEncBlock(IpuEncBitWriter& w, float* samples, int* predictor, bool luma)
		{
			IpuEncForwardDct(samples);
			const IpuEncFactors& f = IpuEncGetFactors();
			int coefficients[64];
			for (int i = 0; i < 64; i++)
				coefficients[i] = IpuEncRound(samples[s_ipu_enc_zigzag[i]] * f.scan[i]);

			const int dc = std::clamp(coefficients[0], 0, 255);
			IpuEncPutDc(w, dc - *predictor, luma);
			*predictor = dc;

			int run = 0;
			for (int i = 1; i < 64; i++)
			{
				if (coefficients[i] == 0)
				{
					run++;
					continue;
				}
				IpuEncPutCoefficient(w, run, coefficients[i]);
				run = 0;
			}
			w.Put(0x2, 2); // end of block
		}

		void IpuEncPut16(uint8_t* p, uint32_t v)
		{
			p[0] = static_cast<uint8_t>(v);
			p[1] = static_cast<uint8_t>(v >> 8);
		}
	} // namespace

	bool EncodeIpuStream(uint8_t* out, size_t capacity, const uint8_t* pixels, int width, int height,
		IpuPixelLayout layout, bool mirror, bool flip, size_t* written)
	{
		*written = 0;
		if (capacity < IPU_STREAM_MIN_SIZE)
			return false;
		if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF)
			return false;

		std::memcpy(out, "ipum", 4);
		std::memset(out + 4, 0, 4);
		IpuEncPut16(out + 8, static_cast<uint32_t>(width));
		IpuEncPut16(out + 10, static_cast<uint32_t>(height));
		out[12] = 1;
		out[13] = out[14] = out[15] = 0;
		out[16] = 0;

		// Room for the closing start code is kept back from the macroblock data.
		IpuEncBitWriter w(out, capacity - 4, 17);
		const int mb_columns = (width + 15) / 16;
		const int mb_rows = (height + 15) / 16;
		const size_t stride = static_cast<size_t>(width) * 3;
		const int red = (layout == IpuPixelLayout::BGR) ? 2 : 0;
		const int blue = 2 - red;
		int predictors[3] = {IPU_ENC_DC_PREDICTOR_RESET, IPU_ENC_DC_PREDICTOR_RESET, IPU_ENC_DC_PREDICTOR_RESET};

		float y[16][16];
		float cb[16][16];
		float cr[16][16];
		for (int mby = 0; mby < mb_rows && !w.Overflow(); mby++)
		{
			for (int mbx = 0; mbx < mb_columns && !w.Overflow(); mbx++)
			{
				for (int py = 0; py < 16; py++)
				{
					int sy = std::min(mby * 16 + py, height - 1);
					if (flip)
						sy = height - 1 - sy;
					const uint8_t* row = pixels + static_cast<size_t>(sy) * stride;
					for (int px = 0; px < 16; px++)
					{
						int sx = std::min(mbx * 16 + px, width - 1);
						if (mirror)
							sx = width - 1 - sx;
						const uint8_t* pixel = row + static_cast<size_t>(sx) * 3;
						const float r = pixel[red];
						const float g = pixel[1];
						const float b = pixel[blue];
						// Studio-swing BT.601, as the IPU converts back: the colour differences B - Y
						// and R - Y are scaled to half the chroma range (by 1 / 1.772 and 1 / 1.402).
						y[py][px] = (0.299f * r + 0.587f * g + 0.114f * b) * (219.0f / 255.0f) + 16.0f;
						cb[py][px] = (-0.299f * r - 0.587f * g + 0.886f * b) * (224.0f / (255.0f * 1.772f)) + 128.0f;
						cr[py][px] = (0.701f * r - 0.587f * g - 0.114f * b) * (224.0f / (255.0f * 1.402f)) + 128.0f;
					}
				}

				if (mby == 0 && mbx == 0)
				{
					w.Put(0x1, 2); // intra with quantiser
					w.Put(IPU_ENC_QUANTISER_CODE, 5);
				}
				else
				{
					w.Put(0x1, 1); // address increment 1
					w.Put(0x1, 1); // intra
				}

				float block[64];
				for (int b = 0; b < 4; b++)
				{
					const int ox = (b & 1) * 8;
					const int oy = (b >> 1) * 8;
					for (int i = 0; i < 64; i++)
						block[i] = y[oy + i / 8][ox + i % 8];
					IpuEncBlock(w, block, &predictors[0], true);
				}
				for (int c = 0; c < 2; c++)
				{
					const float(&plane)[16][16] = (c == 0) ? cb : cr;
					for (int i = 0; i < 64; i++)
					{
						const int cy = (i / 8) * 2;
						const int cx = (i % 8) * 2;
						block[i] = (plane[cy][cx] + plane[cy][cx + 1] + plane[cy + 1][cx] + plane[cy + 1][cx + 1]) * 0.25f;
					}
					IpuEncBlock(w, block, &predictors[1 + c], false);
				}
			}
		}
		w.Align();
		if (w.Overflow() || w.Position() > capacity - 4)
			return false;

		const size_t pos = w.Position();
		out[pos + 0] = 0x00;
		out[pos + 1] = 0x00;
		out[pos + 2] = 0x01;
		out[pos + 3] = 0xB0;
		*written = pos + 4;
		return true;
	}
} // namespace usb_eyetoy

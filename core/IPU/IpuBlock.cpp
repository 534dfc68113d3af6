#include "core/IPU/IpuBlock.h"

#include "core/IPU/Ipu.h"
#include "core/IPU/IpuBits.h"
#include "core/IPU/IpuTables.h"

#include <algorithm>

namespace
{
	// pos3: 0 before the block's first code, 1 once its loop runs. pos4: the index of the next
	// coefficient. pos5: a code read whose sign or escape fields are still to come, as
	// kind << 16 | level (kind 1 an ordinary code, 2 an escape; the run is already in pos4).
	constexpr int32_t PENDING_CODE = 1;
	constexpr int32_t PENDING_ESCAPE = 2;

	int32_t& blockStarted() { return ipuCmd.pos[3]; }
	int32_t& nextIndex() { return ipuCmd.pos[4]; }
	int32_t& pendingCode() { return ipuCmd.pos[5]; }

	int32_t Saturate(int32_t v, int32_t lo, int32_t hi) { return std::clamp(v, lo, hi); }

	int32_t SignExtend(uint32_t v, uint32_t bits)
	{
		const uint32_t shift = 32 - bits;
		return static_cast<int32_t>(v << shift) >> shift;
	}

	IpuTables::DctTable IntraTable()
	{
		return (ipuDecoder.ivf && !ipuDecoder.mpeg1) ? IpuTables::DctTable::One : IpuTables::DctTable::Zero;
	}

	// The MPEG-1 escape level: 8 bits, or 16 when the low seven bits of the first eight are zero.
	int32_t Mpeg1EscapeLevel()
	{
		int32_t level = SignExtend(IpuBits::Get(8), 8);
		if ((level & 0x7F) == 0)
			level = 2 * level + static_cast<int32_t>(IpuBits::Get(8));
		return level;
	}

	// level x q x m in 64 bits: a quantiser scale from a saved state may be any 32-bit value.
	int64_t Product(int32_t level, int32_t q, int32_t m) { return int64_t{level} * q * m; }

	// Far beyond the saturation that follows, so the result is the same.
	int32_t Truncate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -(1 << 24), 1 << 24)); }

	int32_t IntraValue(int32_t pending, uint32_t i)
	{
		const int32_t q = ipuDecoder.quantizerScale;
		const int32_t m = ipuDecoder.iqm[i];
		int32_t v;
		if ((pending >> 16) == PENDING_CODE)
		{
			const int32_t level = pending & 0xFFFF;
			v = Truncate(Product(level, q, m) >> 4);
			if (ipuDecoder.mpeg1)
				v = (v - 1) | 1;
			if (IpuBits::Get(1))
				v = -v;
		}
		else if (!ipuDecoder.mpeg1)
		{
			const int32_t level = SignExtend(IpuBits::Get(12), 12);
			v = Truncate(Product(level, q, m) >> 4);
		}
		else
		{
			const int64_t x = Product(Mpeg1EscapeLevel(), q, m);
			v = Truncate(x >= 0 ? ((x >> 4) - 1) | 1 : (x >> 4) | 1);
		}
		return Saturate(v, -2048, 2047);
	}

	int32_t NonIntraValue(int32_t pending, uint32_t i)
	{
		const int32_t q = ipuDecoder.quantizerScale;
		const int32_t m = ipuDecoder.niqm[i];
		int32_t v;
		if ((pending >> 16) == PENDING_CODE)
		{
			const int32_t level = pending & 0xFFFF;
			v = Truncate(Product(2 * level + 1, q, m) >> 5);
			if (ipuDecoder.mpeg1)
				v = (v - 1) | 1;
			if (IpuBits::Get(1))
				v = -v;
		}
		else if (!ipuDecoder.mpeg1)
		{
			const int32_t level = SignExtend(IpuBits::Get(12), 12);
			v = Truncate(Product(2 * level + (level >= 0 ? 1 : -1), q, m) >> 5);
		}
		else
		{
			const int32_t level = Mpeg1EscapeLevel();
			const int64_t x = Product(2 * level + (level >= 0 ? 1 : -1), q, m);
			int64_t r = x / 32;
			if (x >= -31)
				r -= 1;
			v = Truncate(r | 1);
		}
		return Saturate(v, -2048, 2047);
	}

	// The coefficient loop shared by both block kinds, from pos4 on. False when the bits ran out.
	bool DecodeCoefficients(bool intra)
	{
		const uint8_t* scan = IpuTables::StorageScan(ipuDecoder.alternateScan);
		for (;;)
		{
			uint32_t i = static_cast<uint32_t>(nextIndex());
			if (pendingCode() == 0)
			{
				if (!IpuBits::Ensure(16))
					return false;
				const uint32_t peek = IpuBits::Peek32();
				const IpuTables::DctTable table = intra ? IntraTable() :
					(i == 0 ? IpuTables::DctTable::ZeroFirst : IpuTables::DctTable::Zero);
				const IpuVlcEntry e = IpuTables::Dct(table, peek);
				if (e.len == 0)
					return true; // an invalid code ends the block, nothing consumed
				IpuBits::Advance(e.len);
				if (e.a == IpuTables::DCT_END_OF_BLOCK)
					return true;
				uint32_t run;
				int32_t pending;
				if (e.a == IpuTables::DCT_ESCAPE)
				{
					run = IpuBits::Get(6);
					pending = PENDING_ESCAPE << 16;
				}
				else
				{
					run = static_cast<uint32_t>(e.a);
					pending = (PENDING_CODE << 16) | e.b;
				}
				i += run;
				if (i > 63)
					return true;
				nextIndex() = static_cast<int32_t>(i);
				pendingCode() = pending;
			}
			if (i > 63)
				return true;
			if (!IpuBits::Ensure(16))
				return false;
			const int32_t v = intra ? IntraValue(pendingCode(), i) : NonIntraValue(pendingCode(), i);
			ipuDecoder.dct[scan[i]] = static_cast<int16_t>(v);
			pendingCode() = 0;
			nextIndex() = static_cast<int32_t>(i + 1);
		}
	}

	void ResetBlockPosition()
	{
		blockStarted() = 0;
		nextIndex() = 0;
		pendingCode() = 0;
	}
} // namespace

bool ipuDecodeIntraBlock(uint32_t component, uint8_t* dest, uint32_t stride)
{
	if (blockStarted() == 0)
	{
		if (!IpuBits::Ensure(16))
			return false;
		uint32_t peek = IpuBits::Peek32();
		const IpuVlcEntry e = IpuTables::DcSize(component, peek);
		const uint32_t size = static_cast<uint32_t>(e.a);
		// The longest size codes with their difference bits pass the 16 bits made sure of.
		if (e.len + size > 16 && !IpuBits::Ensure(e.len + size))
			return false;
		IpuBits::Advance(e.len);
		int32_t diff = 0;
		if (size > 0)
		{
			const int32_t d = static_cast<int32_t>(IpuBits::Get(size));
			diff = (d >> (size - 1)) == 0 ? d - ((1 << size) - 1) : d;
		}
		uint16_t& predictor = ipuDecoder.dcPredictor[component];
		predictor = static_cast<uint16_t>(predictor + diff);
		ipuDecoder.dct[0] = static_cast<int16_t>(predictor << (3 - ipuDecoder.intraDcPrecision));
		blockStarted() = 1;
		nextIndex() = 1;
		pendingCode() = 0;
	}
	if (!DecodeCoefficients(true))
		return false;
	ResetBlockPosition();

	ipuInverseTransform(ipuDecoder.dct);
	for (uint32_t y = 0; y < 8; y++)
	{
		for (uint32_t x = 0; x < 8; x++)
		{
			// Clamped by comparison: a transform output may lie anywhere in the 16-bit range.
			dest[y * stride + x] = static_cast<uint8_t>(Saturate(ipuDecoder.dct[y * 8 + x], 0, 255));
		}
		std::fill_n(&ipuDecoder.dct[y * 8], 8, int16_t{0});
	}
	return true;
}

bool ipuDecodeNonIntraBlock(int16_t* dest, uint32_t stride)
{
	if (blockStarted() == 0)
	{
		blockStarted() = 1;
		nextIndex() = 0;
		pendingCode() = 0;
	}
	if (!DecodeCoefficients(false))
		return false;
	ResetBlockPosition();

	ipuInverseTransform(ipuDecoder.dct);
	for (uint32_t y = 0; y < 8; y++)
	{
		std::copy_n(&ipuDecoder.dct[y * 8], 8, &dest[y * stride]);
		std::fill_n(&ipuDecoder.dct[y * 8], 8, int16_t{0});
	}
	return true;
}

namespace
{
	// The butterflies of one pass over eight inputs in natural order. Products are formed in 64
	// bits and wrapped to 32, as the 32-bit lanes of the transform do.
	struct Butterfly
	{
		int32_t a[4];
		int32_t u[4];
	};

	int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

	Butterfly Butterflies(const int32_t X[8], int32_t rounding)
	{
		Butterfly r;
		const int32_t t0 = Wrap((int64_t{X[0]} << 11) + rounding + (int64_t{X[4]} << 11));
		const int32_t t1 = Wrap((int64_t{X[0]} << 11) + rounding - (int64_t{X[4]} << 11));
		const int32_t t2 = Wrap(1108 * (int64_t{X[2]} + X[6]) + 1568 * int64_t{X[2]});
		const int32_t t3 = Wrap(1108 * (int64_t{X[2]} + X[6]) - 3784 * int64_t{X[6]});
		r.a[0] = Wrap(int64_t{t0} + t2);
		r.a[1] = Wrap(int64_t{t1} + t3);
		r.a[2] = Wrap(int64_t{t1} - t3);
		r.a[3] = Wrap(int64_t{t0} - t2);
		r.u[0] = Wrap(565 * (int64_t{X[1]} + X[7]) + 2276 * int64_t{X[1]});
		r.u[1] = Wrap(565 * (int64_t{X[1]} + X[7]) - 3406 * int64_t{X[7]});
		r.u[2] = Wrap(2408 * (int64_t{X[3]} + X[5]) - 799 * int64_t{X[5]});
		r.u[3] = Wrap(2408 * (int64_t{X[3]} + X[5]) - 4017 * int64_t{X[3]});
		return r;
	}

	// Natural row or column n is stored at (n >> 1) | (n & 1) << 2.
	constexpr uint32_t STORED[8] = {0, 4, 1, 5, 2, 6, 3, 7};
} // namespace

void ipuInverseTransform(int16_t block[64])
{
	// Rows: stored columns in, natural columns out.
	for (uint32_t row = 0; row < 8; row++)
	{
		int16_t* c = &block[row * 8];
		if (!(c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]))
		{
			const int16_t dc = static_cast<int16_t>(static_cast<uint16_t>(c[0]) << 3);
			std::fill_n(c, 8, dc);
			continue;
		}
		int32_t X[8];
		for (uint32_t n = 0; n < 8; n++)
			X[n] = c[STORED[n]];
		const Butterfly f = Butterflies(X, 128);
		const int32_t b0 = Wrap(int64_t{f.u[0]} + f.u[2]);
		const int32_t b3 = Wrap(int64_t{f.u[1]} + f.u[3]);
		const int32_t d0 = Wrap(int64_t{f.u[0]} - f.u[2]);
		const int32_t d1 = Wrap(int64_t{f.u[1]} - f.u[3]);
		const int32_t b1 = Wrap(181 * (int64_t{d0} + d1)) >> 8;
		const int32_t b2 = Wrap(181 * (int64_t{d0} - d1)) >> 8;
		const int32_t b[4] = {b0, b1, b2, b3};
		for (uint32_t k = 0; k < 4; k++)
		{
			c[k] = static_cast<int16_t>(Wrap(int64_t{f.a[k]} + b[k]) >> 8);
			c[7 - k] = static_cast<int16_t>(Wrap(int64_t{f.a[k]} - b[k]) >> 8);
		}
	}

	// Columns: stored rows in, natural rows out.
	int16_t out[64];
	for (uint32_t col = 0; col < 8; col++)
	{
		int32_t Z[8];
		for (uint32_t n = 0; n < 8; n++)
			Z[n] = block[STORED[n] * 8 + col];
		const Butterfly f = Butterflies(Z, 65536);
		const int32_t b0 = Wrap(int64_t{f.u[0]} + f.u[2]);
		const int32_t b3 = Wrap(int64_t{f.u[1]} + f.u[3]);
		const int32_t d0 = Wrap(int64_t{f.u[0]} - f.u[2]) >> 8;
		const int32_t d1 = Wrap(int64_t{f.u[1]} - f.u[3]) >> 8;
		const int32_t b1 = Wrap(181 * (int64_t{d0} + d1));
		const int32_t b2 = Wrap(181 * (int64_t{d0} - d1));
		const int32_t b[4] = {b0, b1, b2, b3};
		for (uint32_t k = 0; k < 4; k++)
		{
			out[k * 8 + col] = static_cast<int16_t>(Saturate(Wrap(int64_t{f.a[k]} + b[k]) >> 17, -32768, 32767));
			out[(7 - k) * 8 + col] =
				static_cast<int16_t>(Saturate(Wrap(int64_t{f.a[k]} - b[k]) >> 17, -32768, 32767));
		}
	}
	std::copy_n(out, 64, block);
}

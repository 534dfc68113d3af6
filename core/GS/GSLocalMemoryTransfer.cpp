// Image transfers between the host and the local memory.
//
// Every format goes through one scheme, in both directions: a leading partial row and a trailing
// partial row pixel by pixel; in between, whole rows are split into edge columns (pixel by pixel)
// and an interior of whole block columns, written or read a block at a time. Rows at the top and
// bottom of the interior that do not fill a block band are merged into their blocks (read the block,
// replace the rows, write it back). Every path stores exactly what the pixel-by-pixel path would.

#include "core/GS/GSLocalMemory.h"

#include "core/GS/GSBlock.h"
#include "core/GS/GSBlockAVX2.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

namespace
{
	// --- Layouts ------------------------------------------------------------------------------

	struct Layout32
	{
		static constexpr int PAGE_SHIFT_X = 6, PAGE_SHIFT_Y = 5, BLOCK_PIXEL_SHIFT = 6, COLUMN_SELECT = 0;
		static constexpr int MEM_BITS = 32;
		static const int32_t* Rows() { return GSSwizzle::rowOffset32.data(); }
		static const int32_t* const* Columns() { return GSSwizzle::columnOffsets32; }
	};

	struct Layout16
	{
		static constexpr int PAGE_SHIFT_X = 6, PAGE_SHIFT_Y = 6, BLOCK_PIXEL_SHIFT = 7, COLUMN_SELECT = 0;
		static constexpr int MEM_BITS = 16;
		static const int32_t* Rows() { return GSSwizzle::rowOffset16.data(); }
		static const int32_t* const* Columns() { return GSSwizzle::columnOffsets16; }
	};

	struct Layout16S
	{
		static constexpr int PAGE_SHIFT_X = 6, PAGE_SHIFT_Y = 6, BLOCK_PIXEL_SHIFT = 7, COLUMN_SELECT = 0;
		static constexpr int MEM_BITS = 16;
		static const int32_t* Rows() { return GSSwizzle::rowOffset16S.data(); }
		static const int32_t* const* Columns() { return GSSwizzle::columnOffsets16S; }
	};

	struct Layout8
	{
		static constexpr int PAGE_SHIFT_X = 7, PAGE_SHIFT_Y = 6, BLOCK_PIXEL_SHIFT = 8, COLUMN_SELECT = 7;
		static constexpr int MEM_BITS = 8;
		static const int32_t* Rows() { return GSSwizzle::rowOffset8.data(); }
		static const int32_t* const* Columns() { return GSSwizzle::columnOffsets8; }
	};

	struct Layout4
	{
		static constexpr int PAGE_SHIFT_X = 7, PAGE_SHIFT_Y = 7, BLOCK_PIXEL_SHIFT = 9, COLUMN_SELECT = 7;
		static constexpr int MEM_BITS = 4;
		static const int32_t* Rows() { return GSSwizzle::rowOffset4.data(); }
		static const int32_t* const* Columns() { return GSSwizzle::columnOffsets4; }
	};

	// Pixel address of (0, y) of a buffer: the wrapped page-row base plus the row's in-page offset.
	template <class L>
	inline uint32_t RowAddress(int y, uint32_t bp, uint32_t bw)
	{
		const uint32_t pagesPerRow = bw >> (L::PAGE_SHIFT_X - 6);
		const uint32_t pageRow = static_cast<uint32_t>(y) >> L::PAGE_SHIFT_Y;
		const uint32_t base = ((bp + pageRow * pagesPerRow * 32) << L::BLOCK_PIXEL_SHIFT) &
							  ((1u << (L::BLOCK_PIXEL_SHIFT + 14)) - 1);
		return base + static_cast<uint32_t>(L::Rows()[y & ((1 << L::PAGE_SHIFT_Y) - 1)]);
	}

	template <class L>
	inline const int32_t* ColumnTable(int y)
	{
		return L::Columns()[y & L::COLUMN_SELECT];
	}

	// Byte address of a pixel address (nibbles for the 4-bit layout).
	template <class L>
	inline size_t ByteOffset(uint32_t addr)
	{
		if constexpr (L::MEM_BITS == 4)
			return addr >> 1;
		else
			return static_cast<size_t>(addr) * (L::MEM_BITS / 8);
	}

	// --- Host pixels ----------------------------------------------------------------------------

	template <int Bits>
	inline uint32_t HostLoad(const uint8_t* row, int64_t k)
	{
		if constexpr (Bits == 32)
		{
			uint32_t v;
			std::memcpy(&v, row + k * 4, 4);
			return v;
		}
		else if constexpr (Bits == 24)
		{
			const uint8_t* p = row + k * 3;
			return p[0] | p[1] << 8 | p[2] << 16;
		}
		else if constexpr (Bits == 16)
		{
			uint16_t v;
			std::memcpy(&v, row + k * 2, 2);
			return v;
		}
		else if constexpr (Bits == 8)
		{
			return row[k];
		}
		else
		{
			return (row[k >> 1] >> ((k & 1) << 2)) & 0x0F;
		}
	}

	// Stores host pixel k. 4-bit pixels must come in pairs starting at an even k: the even one sets
	// the whole byte, the odd one adds its high nibble.
	template <int Bits>
	inline void HostStore(uint8_t* row, int64_t k, uint32_t v)
	{
		if constexpr (Bits == 32)
		{
			std::memcpy(row + k * 4, &v, 4);
		}
		else if constexpr (Bits == 24)
		{
			uint8_t* p = row + k * 3;
			p[0] = static_cast<uint8_t>(v);
			p[1] = static_cast<uint8_t>(v >> 8);
			p[2] = static_cast<uint8_t>(v >> 16);
		}
		else if constexpr (Bits == 16)
		{
			const uint16_t h = static_cast<uint16_t>(v);
			std::memcpy(row + k * 2, &h, 2);
		}
		else if constexpr (Bits == 8)
		{
			row[k] = static_cast<uint8_t>(v);
		}
		else
		{
			if (k & 1)
				row[k >> 1] |= static_cast<uint8_t>(v << 4);
			else
				row[k >> 1] = static_cast<uint8_t>(v);
		}
	}

	// Bytes of host data holding `pixels` pixels (even for 4-bit).
	template <int Bits>
	constexpr int64_t HostBytes(int64_t pixels)
	{
		return pixels * Bits / 8;
	}

	// Whole pixels in `len` bytes of host data.
	template <int Bits>
	constexpr int64_t PixelCount(int64_t len)
	{
		return (Bits == 4) ? len * 2 : len / (Bits / 8);
	}

	// --- Formats --------------------------------------------------------------------------------

	inline uint32_t* Words(uint8_t* vm) { return reinterpret_cast<uint32_t*>(vm); }
	inline const uint32_t* Words(const uint8_t* vm) { return reinterpret_cast<const uint32_t*>(vm); }
	inline uint16_t* Halves(uint8_t* vm) { return reinterpret_cast<uint16_t*>(vm); }
	inline const uint16_t* Halves(const uint8_t* vm) { return reinterpret_cast<const uint16_t*>(vm); }

	struct FmtCT32
	{
		using L = Layout32;
		static constexpr uint32_t XOR = 0;
		static constexpr int HOST_BITS = 32, BW = 8, BH = 8;
		static void Store(uint8_t* vm, uint32_t a, uint32_t v) { Words(vm)[a] = v; }
		static uint32_t Load(const uint8_t* vm, uint32_t a) { return Words(vm)[a]; }
		static void WriteBlock(uint8_t* b, const uint8_t* s, int pitch) { GSBlock::WriteBlock32(b, s, pitch); }
		static void ReadBlock(const uint8_t* b, uint8_t* d, int pitch) { GSBlock::ReadBlock32(b, d, pitch); }
	};

	struct FmtZ32 : FmtCT32
	{
		static constexpr uint32_t XOR = 0x600;
	};

	// Formats that own only some bits of a 32-bit word: blocks are expanded to words with the value
	// in place and merged under the mask, or read as words and narrowed.
	template <int HostBits, uint32_t Mask, int Shift, uint32_t Xor>
	struct FmtPartial32
	{
		using L = Layout32;
		static constexpr uint32_t XOR = Xor;
		static constexpr int HOST_BITS = HostBits, BW = 8, BH = 8;
		static void Store(uint8_t* vm, uint32_t a, uint32_t v)
		{
			uint32_t& w = Words(vm)[a];
			w = (w & ~Mask) | ((v << Shift) & Mask);
		}
		static uint32_t Load(const uint8_t* vm, uint32_t a) { return (Words(vm)[a] & Mask) >> Shift; }
		static void WriteBlock(uint8_t* b, const uint8_t* s, int pitch)
		{
			alignas(16) uint32_t words[64];
			for (int y = 0; y < 8; y++, s += pitch)
			{
				for (int x = 0; x < 8; x++)
					words[y * 8 + x] = HostLoad<HostBits>(s, x) << Shift;
			}
			GSBlock::WriteBlock32Masked(b, reinterpret_cast<const uint8_t*>(words), 32, Mask);
		}
		static void ReadBlock(const uint8_t* b, uint8_t* d, int pitch)
		{
			alignas(16) uint32_t words[64];
			GSBlock::ReadBlock32(b, reinterpret_cast<uint8_t*>(words), 32);
			for (int y = 0; y < 8; y++, d += pitch)
			{
				for (int x = 0; x < 8; x++)
					HostStore<HostBits>(d, x, (words[y * 8 + x] & Mask) >> Shift);
			}
		}
	};

	using FmtCT24 = FmtPartial32<24, 0x00FFFFFF, 0, 0>;
	using FmtZ24 = FmtPartial32<24, 0x00FFFFFF, 0, 0x600>;
	using FmtT8H = FmtPartial32<8, 0xFF000000, 24, 0>;
	using FmtT4HL = FmtPartial32<4, 0x0F000000, 24, 0>;
	using FmtT4HH = FmtPartial32<4, 0xF0000000, 28, 0>;

	template <class Layout, uint32_t Xor>
	struct Fmt16
	{
		using L = Layout;
		static constexpr uint32_t XOR = Xor;
		static constexpr int HOST_BITS = 16, BW = 16, BH = 8;
		static void Store(uint8_t* vm, uint32_t a, uint32_t v) { Halves(vm)[a] = static_cast<uint16_t>(v); }
		static uint32_t Load(const uint8_t* vm, uint32_t a) { return Halves(vm)[a]; }
		static void WriteBlock(uint8_t* b, const uint8_t* s, int pitch) { GSBlock::WriteBlock16(b, s, pitch); }
		static void ReadBlock(const uint8_t* b, uint8_t* d, int pitch) { GSBlock::ReadBlock16(b, d, pitch); }
	};

	using FmtCT16 = Fmt16<Layout16, 0>;
	using FmtCT16S = Fmt16<Layout16S, 0>;
	using FmtZ16 = Fmt16<Layout16, 0xC00>;
	using FmtZ16S = Fmt16<Layout16S, 0xC00>;

	struct FmtT8
	{
		using L = Layout8;
		static constexpr uint32_t XOR = 0;
		static constexpr int HOST_BITS = 8, BW = 16, BH = 16;
		static void Store(uint8_t* vm, uint32_t a, uint32_t v) { vm[a] = static_cast<uint8_t>(v); }
		static uint32_t Load(const uint8_t* vm, uint32_t a) { return vm[a]; }
		static void WriteBlock(uint8_t* b, const uint8_t* s, int pitch) { GSBlock::WriteBlock8(b, s, pitch); }
		static void ReadBlock(const uint8_t* b, uint8_t* d, int pitch) { GSBlock::ReadBlock8(b, d, pitch); }
	};

	struct FmtT4
	{
		using L = Layout4;
		static constexpr uint32_t XOR = 0;
		static constexpr int HOST_BITS = 4, BW = 32, BH = 16;
		static void Store(uint8_t* vm, uint32_t a, uint32_t v)
		{
			uint8_t& b = vm[a >> 1];
			const int shift = (a & 1) << 2;
			b = static_cast<uint8_t>((b & ~(0x0F << shift)) | ((v & 0x0F) << shift));
		}
		static uint32_t Load(const uint8_t* vm, uint32_t a) { return (vm[a >> 1] >> ((a & 1) << 2)) & 0x0F; }
		static void WriteBlock(uint8_t* b, const uint8_t* s, int pitch) { GSBlock::WriteBlock4(b, s, pitch); }
		static void ReadBlock(const uint8_t* b, uint8_t* d, int pitch) { GSBlock::ReadBlock4(b, d, pitch); }
	};

	// The AVX2 block conversions of a format, where it has them.
	template <class F>
	struct Avx2Blocks
	{
		static constexpr bool WRITE = false, READ = false;
	};

#define GSR_TARGET_AVX2 __attribute__((target("avx2")))

	template <>
	struct Avx2Blocks<FmtT8>
	{
		static constexpr bool WRITE = true, READ = true, PAIRS = true;
		GSR_TARGET_AVX2 static void Write(uint8_t* b, const uint8_t* s, int pitch) { GSBlockAVX2::WriteBlock8(b, s, pitch); }
		GSR_TARGET_AVX2 static void Read(const uint8_t* b, uint8_t* d, int pitch) { GSBlockAVX2::ReadBlock8(b, d, pitch); }
		GSR_TARGET_AVX2 static void Write2(uint8_t* a, uint8_t* b, const uint8_t* s, int pitch) { GSBlockAVX2::WriteBlock8x2(a, b, s, pitch); }
		GSR_TARGET_AVX2 static void Read2(const uint8_t* a, const uint8_t* b, uint8_t* d, int pitch) { GSBlockAVX2::ReadBlock8x2(a, b, d, pitch); }
	};

	template <>
	struct Avx2Blocks<FmtT4>
	{
		static constexpr bool WRITE = true, READ = true, PAIRS = true;
		GSR_TARGET_AVX2 static void Write(uint8_t* b, const uint8_t* s, int pitch) { GSBlockAVX2::WriteBlock4(b, s, pitch); }
		GSR_TARGET_AVX2 static void Read(const uint8_t* b, uint8_t* d, int pitch) { GSBlockAVX2::ReadBlock4(b, d, pitch); }
		GSR_TARGET_AVX2 static void Write2(uint8_t* a, uint8_t* b, const uint8_t* s, int pitch) { GSBlockAVX2::WriteBlock4x2(a, b, s, pitch); }
		GSR_TARGET_AVX2 static void Read2(const uint8_t* a, const uint8_t* b, uint8_t* d, int pitch) { GSBlockAVX2::ReadBlock4x2(a, b, d, pitch); }
	};

	struct Avx2Blocks32
	{
		static constexpr bool WRITE = true, READ = true, PAIRS = false;
		GSR_TARGET_AVX2 static void Write(uint8_t* b, const uint8_t* s, int pitch) { GSBlockAVX2::WriteBlock32(b, s, pitch); }
		GSR_TARGET_AVX2 static void Read(const uint8_t* b, uint8_t* d, int pitch) { GSBlockAVX2::ReadBlock32(b, d, pitch); }
	};

	template <>
	struct Avx2Blocks<FmtCT32> : Avx2Blocks32
	{
	};

	template <>
	struct Avx2Blocks<FmtZ32> : Avx2Blocks32
	{
	};

	template <class Layout, uint32_t Xor>
	struct Avx2Blocks<Fmt16<Layout, Xor>>
	{
		static constexpr bool WRITE = true, READ = true, PAIRS = false;
		GSR_TARGET_AVX2 static void Write(uint8_t* b, const uint8_t* s, int pitch) { GSBlockAVX2::WriteBlock16(b, s, pitch); }
		GSR_TARGET_AVX2 static void Read(const uint8_t* b, uint8_t* d, int pitch) { GSBlockAVX2::ReadBlock16(b, d, pitch); }
	};

	// Set once the host is known to have AVX2 and the vector level asks for it.
	std::atomic<bool> s_transfer_avx2{false};

	// Bytes of one block row in host encoding.
	template <class F>
	constexpr int BLOCK_ROW_BYTES = F::BW * F::HOST_BITS / 8;

	template <class F>
	inline uint8_t* BlockPointer(uint8_t* vm, uint32_t rowAddr, const int32_t* cols, int x)
	{
		return vm + ByteOffset<typename F::L>((rowAddr + static_cast<uint32_t>(cols[x & 0x7FF])) ^ F::XOR);
	}

	// --- Transfer geometry ----------------------------------------------------------------------

	struct Rect
	{
		uint32_t bp; // base block
		uint32_t bw; // width in units of 64 pixels
		int sx; // first column of the rectangle
		int rw; // its width
	};

	// Moves pixels by position: host pixel k of the call goes to (or comes from) the k-th position
	// from (tx, ty) in raster order of the rectangle's columns.
	template <class F, bool Write, class Host>
	void TransferPixels(uint8_t* vm, int& tx, int& ty, Host host, int64_t len, const Rect& r)
	{
		using L = typename F::L;
		const int64_t count = PixelCount<F::HOST_BITS>(len);
		if (count <= 0)
			return;

		const int ex = r.sx + r.rw;
		int x = tx, y = ty;
		int64_t k = 0;
		while (k < count)
		{
			const int n = static_cast<int>(std::min<int64_t>(count - k, ex - x));
			const uint32_t row = RowAddress<L>(y, r.bp, r.bw);
			const int32_t* cols = ColumnTable<L>(y);
			for (int i = 0; i < n; i++)
			{
				const uint32_t addr = (row + static_cast<uint32_t>(cols[(x + i) & 0x7FF])) ^ F::XOR;
				if constexpr (Write)
					F::Store(vm, addr, HostLoad<F::HOST_BITS>(host, k + i));
				else
					HostStore<F::HOST_BITS>(host, k + i, F::Load(vm, addr));
			}
			k += n;
			x += n;
			if (x == ex)
			{
				x = r.sx;
				y++;
			}
		}
		tx = x;
		ty = y;
	}

	// Columns [x0, x1) of `rows` rows from y, pixel by pixel; host row i at host + i * pitch, whose
	// pixel k is column sx + k.
	template <class F, bool Write, class Host>
	void TransferColumns(uint8_t* vm, Host host, int pitch, int y, int rows, int x0, int x1, const Rect& r)
	{
		using L = typename F::L;
		for (int i = 0; i < rows; i++, host += pitch)
		{
			const uint32_t row = RowAddress<L>(y + i, r.bp, r.bw);
			const int32_t* cols = ColumnTable<L>(y + i);
			for (int x = x0; x < x1; x++)
			{
				const uint32_t addr = (row + static_cast<uint32_t>(cols[x & 0x7FF])) ^ F::XOR;
				if constexpr (Write)
					F::Store(vm, addr, HostLoad<F::HOST_BITS>(host, x - r.sx));
				else
					HostStore<F::HOST_BITS>(host, x - r.sx, F::Load(vm, addr));
			}
		}
	}

	// Rows [y, y + rows) of one block band (rows < BH), block columns [left, right).
	template <class F, bool Write, class Host>
	void TransferBand(uint8_t* vm, Host host, int pitch, int y, int rows, int left, int right, const Rect& r)
	{
		using L = typename F::L;
		constexpr int rowBytes = BLOCK_ROW_BYTES<F>;
		alignas(16) uint8_t block[256];

		const int y0 = y & ~(F::BH - 1);
		const int r0 = y - y0;
		const uint32_t row = RowAddress<L>(y0, r.bp, r.bw);
		const int32_t* cols = ColumnTable<L>(y0);
		for (int x = left; x < right; x += F::BW)
		{
			uint8_t* const blk = BlockPointer<F>(vm, row, cols, x);
			const size_t offset = static_cast<size_t>(HostBytes<F::HOST_BITS>(x - r.sx));
			F::ReadBlock(blk, block, rowBytes);
			for (int i = 0; i < rows; i++)
			{
				if constexpr (Write)
					std::memcpy(block + (r0 + i) * rowBytes, host + i * pitch + offset, rowBytes);
				else
					std::memcpy(host + i * pitch + offset, block + (r0 + i) * rowBytes, rowBytes);
			}
			if constexpr (Write)
				F::WriteBlock(blk, block, rowBytes);
		}
	}

	// Transfers whose whole block bands hold at least this many bytes prefetch the next band while
	// they move one. A band's host rows are 8 or 16 streams a page or more apart and its blocks lie
	// scattered over its pages; once the data comes from beyond the second-level cache, the
	// hardware prefetchers leave most of that latency exposed (the 16 MiB rows of bench_gs_swizzle
	// show it). Inside the caches the prefetches only cost, so smaller transfers, whose data may
	// well be cached, go without.
	constexpr int PREFETCH_MIN_BYTES = 1 << 20;

	// The next band of a block transfer, fetched a block's share at a time: its host rows (one
	// contiguous run of BH rows) spread evenly over the band's blocks, and the block below each
	// block.
	template <class F>
	class TransferNextBand
	{
	public:
		TransferNextBand(const uint8_t* bandHost, int pitch, int nextY, int left, int right, const Rect& r)
			: m_host(bandHost + static_cast<size_t>(pitch) * F::BH)
			, m_size(static_cast<size_t>(pitch) * F::BH)
			, m_row(RowAddress<typename F::L>(nextY, r.bp, r.bw))
			, m_cols(ColumnTable<typename F::L>(nextY))
		{
			const size_t blocks = static_cast<size_t>((right - left) / F::BW);
			m_chunk = ((m_size + blocks - 1) / blocks + 63) & ~size_t{63};
		}

		// Call once for each block of the current band, with its column.
		void Block(uint8_t* vm, int x)
		{
			const size_t end = std::min(m_cursor + m_chunk, m_size);
			for (size_t o = m_cursor; o < end; o += 64)
				__builtin_prefetch(m_host + o);
			m_cursor = end;
			const uint8_t* const blk = BlockPointer<F>(vm, m_row, m_cols, x);
			for (uint32_t o = 0; o < GSLocalMemory::BLOCK_SIZE; o += 64)
				__builtin_prefetch(blk + o);
		}

	private:
		const uint8_t* m_host;
		size_t m_size;
		size_t m_chunk = 0;
		size_t m_cursor = 0;
		uint32_t m_row;
		const int32_t* m_cols;
	};

	// Whole block bands: rows [y, y + rows), rows a multiple of BH and y block-aligned.
	template <class F, bool Write, bool Prefetch, class Host>
	void TransferBlocks(uint8_t* vm, Host host, int pitch, int y, int rows, int left, int right, const Rect& r)
	{
		using L = typename F::L;
		for (int band = 0; band < rows; band += F::BH, host += static_cast<size_t>(pitch) * F::BH)
		{
			const uint32_t row = RowAddress<L>(y + band, r.bp, r.bw);
			const int32_t* cols = ColumnTable<L>(y + band);
			auto hostPixel = host + HostBytes<F::HOST_BITS>(left - r.sx);
			const bool prefetch = Prefetch && band + F::BH < rows;
			TransferNextBand<F> next(host, pitch, y + band + F::BH, left, right, r);
			for (int x = left; x < right; x += F::BW, hostPixel += BLOCK_ROW_BYTES<F>)
			{
				if (prefetch)
					next.Block(vm, x);
				uint8_t* const blk = BlockPointer<F>(vm, row, cols, x);
				if constexpr (Write)
					F::WriteBlock(blk, hostPixel, pitch);
				else
					F::ReadBlock(blk, hostPixel, pitch);
			}
		}
	}

	// TransferBlocks with the format's AVX2 block conversions.
	template <class F, bool Write, bool Prefetch, class Host>
	GSR_TARGET_AVX2 void TransferBlocksAVX2(uint8_t* vm, Host host, int pitch, int y, int rows, int left, int right, const Rect& r)
	{
		using L = typename F::L;
		for (int band = 0; band < rows; band += F::BH, host += static_cast<size_t>(pitch) * F::BH)
		{
			const uint32_t row = RowAddress<L>(y + band, r.bp, r.bw);
			const int32_t* cols = ColumnTable<L>(y + band);
			auto hostPixel = host + HostBytes<F::HOST_BITS>(left - r.sx);
			int x = left;
			const bool prefetch = Prefetch && band + F::BH < rows;
			TransferNextBand<F> next(host, pitch, y + band + F::BH, left, right, r);
			if constexpr (Avx2Blocks<F>::PAIRS)
			{
				// Two blocks at a time, so that each host row is one 32-byte access.
				for (; x + 2 * F::BW <= right; x += 2 * F::BW, hostPixel += 2 * BLOCK_ROW_BYTES<F>)
				{
					if (prefetch)
					{
						next.Block(vm, x);
						next.Block(vm, x + F::BW);
					}
					uint8_t* const a = BlockPointer<F>(vm, row, cols, x);
					uint8_t* const b = BlockPointer<F>(vm, row, cols, x + F::BW);
					if constexpr (Write)
						Avx2Blocks<F>::Write2(a, b, hostPixel, pitch);
					else
						Avx2Blocks<F>::Read2(a, b, hostPixel, pitch);
				}
			}
			for (; x < right; x += F::BW, hostPixel += BLOCK_ROW_BYTES<F>)
			{
				if (prefetch)
					next.Block(vm, x);
				uint8_t* const blk = BlockPointer<F>(vm, row, cols, x);
				if constexpr (Write)
					Avx2Blocks<F>::Write(blk, hostPixel, pitch);
				else
					Avx2Blocks<F>::Read(blk, hostPixel, pitch);
			}
		}
	}

	// PSMT4 rectangles of odd width: the rows do not start on byte boundaries, so the data is one
	// nibble stream; writing stops at the rectangle's last row.
	void WriteOddWidth4(uint8_t* vm, int& tx, int& ty, const uint8_t* src, int len, const Rect& r, int endY)
	{
		if (len <= 0 || ty >= endY)
			return;

		const int ex = r.sx + r.rw;
		const int64_t count = static_cast<int64_t>(len) * 2;
		int x = tx, y = ty;
		uint32_t row = RowAddress<Layout4>(y, r.bp, r.bw);
		const int32_t* cols = ColumnTable<Layout4>(y);
		for (int64_t k = 0; k < count; k++)
		{
			FmtT4::Store(vm, row + static_cast<uint32_t>(cols[x & 0x7FF]), HostLoad<4>(src, k));
			if (++x == ex)
			{
				x = r.sx;
				if (++y >= endY)
					break;
				row = RowAddress<Layout4>(y, r.bp, r.bw);
				cols = ColumnTable<Layout4>(y);
			}
		}
		tx = x;
		ty = y;
	}

	// One call of an image transfer in either direction. `host` is the source (write) or the
	// destination (read) of `len` bytes.
	template <class F, bool Write, class Host>
	void Transfer(uint8_t* vm, int& tx, int& ty, Host host, int len, const Rect& r, int endY)
	{
		constexpr int bits = F::HOST_BITS;
		if (r.rw == 0 || len < 1 || tx < r.sx || tx >= r.sx + r.rw || ty < 0)
			return;
		len = std::min(len, GSLocalMemory::MAX_TRANSFER_BYTES);

		// Leading partial row.
		if (tx != r.sx)
		{
			const int rest = r.sx + r.rw - tx;
			const int n = std::min(static_cast<int>(bits == 4 ? rest / 2 : rest * (bits / 8)), len);
			TransferPixels<F, Write>(vm, tx, ty, host, n, r);
			host += n;
			len -= n;
			if (len <= 0)
				return;
		}

		if constexpr (bits == 4)
		{
			if (r.rw & 1)
			{
				if constexpr (Write && std::is_same_v<F, FmtT4>)
					WriteOddWidth4(vm, tx, ty, host, len, r, endY);
				else
					TransferPixels<F, Write>(vm, tx, ty, host, len, r);
				return;
			}
		}

		const int pitch = static_cast<int>(HostBytes<bits>(r.rw));
		const int rows = len / pitch;
		const int rest = len % pitch;
		const int left = (r.sx + F::BW - 1) & ~(F::BW - 1);
		const int right = (r.sx + r.rw) & ~(F::BW - 1);

		// A row left unfinished (4-bit data ending mid-byte), no whole block column, no whole row,
		// or 4-bit rows whose block columns start inside a byte: pixel by pixel.
		if (tx != r.sx || right - left < F::BW || rows == 0 || (bits == 4 && (r.sx & 1)))
		{
			TransferPixels<F, Write>(vm, tx, ty, host, len, r);
			return;
		}

		if (r.sx < left)
			TransferColumns<F, Write>(vm, host, pitch, ty, rows, r.sx, left, r);
		if (right < r.sx + r.rw)
			TransferColumns<F, Write>(vm, host, pitch, ty, rows, right, r.sx + r.rw, r);

		int y = ty;
		int h = rows;
		Host rowHost = host;

		const int top = std::min(F::BH - (y & (F::BH - 1)), h);
		if (top < F::BH)
		{
			TransferBand<F, Write>(vm, rowHost, pitch, y, top, left, right, r);
			y += top;
			h -= top;
			rowHost += static_cast<size_t>(pitch) * top;
		}

		const int middle = h & ~(F::BH - 1);
		if (middle > 0)
		{
			const bool prefetch = static_cast<int64_t>(pitch) * middle >= PREFETCH_MIN_BYTES;
			bool done = false;
			if constexpr (Write ? Avx2Blocks<F>::WRITE : Avx2Blocks<F>::READ)
			{
				if (s_transfer_avx2.load(std::memory_order_relaxed))
				{
					if (prefetch)
						TransferBlocksAVX2<F, Write, true>(vm, rowHost, pitch, y, middle, left, right, r);
					else
						TransferBlocksAVX2<F, Write, false>(vm, rowHost, pitch, y, middle, left, right, r);
					done = true;
				}
			}
			if (!done)
			{
				if (prefetch)
					TransferBlocks<F, Write, true>(vm, rowHost, pitch, y, middle, left, right, r);
				else
					TransferBlocks<F, Write, false>(vm, rowHost, pitch, y, middle, left, right, r);
			}
			y += middle;
			h -= middle;
			rowHost += static_cast<size_t>(pitch) * middle;
		}

		if (h > 0)
		{
			TransferBand<F, Write>(vm, rowHost, pitch, y, h, left, right, r);
			y += h;
		}

		ty = y;
		host += static_cast<size_t>(pitch) * rows;
		if (rest > 0)
			TransferPixels<F, Write>(vm, tx, ty, host, rest, r);
	}

	template <class F>
	void WriteImageT(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len,
		const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		const Rect r = {static_cast<uint32_t>(BITBLTBUF.DBP), static_cast<uint32_t>(BITBLTBUF.DBW),
			static_cast<int>(TRXPOS.DSAX), static_cast<int>(TRXREG.RRW)};
		Transfer<F, true>(mem.GetStorage(), tx, ty, src, len, r, static_cast<int>(TRXPOS.DSAY + TRXREG.RRH));
	}

	template <class F>
	void WritePixelsT(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len,
		const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		const Rect r = {static_cast<uint32_t>(BITBLTBUF.DBP), static_cast<uint32_t>(BITBLTBUF.DBW),
			static_cast<int>(TRXPOS.DSAX), static_cast<int>(TRXREG.RRW)};
		if (r.rw == 0 || len < 1 || tx < r.sx || tx >= r.sx + r.rw || ty < 0)
			return;
		TransferPixels<F, true>(mem.GetStorage(), tx, ty, src, std::min(len, GSLocalMemory::MAX_TRANSFER_BYTES), r);
	}

	template <class F>
	void ReadImageT(const GSLocalMemory& mem, int& tx, int& ty, uint8_t* dst, int len,
		const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
	{
		const Rect r = {static_cast<uint32_t>(BITBLTBUF.SBP), static_cast<uint32_t>(BITBLTBUF.SBW),
			static_cast<int>(TRXPOS.SSAX), static_cast<int>(TRXREG.RRW)};
		// Reading never changes the memory; the shared code only takes a plain pointer.
		uint8_t* const vm = const_cast<uint8_t*>(mem.GetStorage());
		Transfer<F, false>(vm, tx, ty, dst, len, r, 0);
	}
} // namespace

void GSLocalMemory::SetTransferVectorLevel(int vector_isa)
{
	s_transfer_avx2.store(vector_isa >= 2 && __builtin_cpu_supports("avx2"), std::memory_order_relaxed);
}

bool GSLocalMemory::IsTransferAVX2()
{
	return s_transfer_avx2.load(std::memory_order_relaxed);
}

void GSLocalMemory::WriteImage32(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtCT32>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImage24(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtCT24>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImage16(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtCT16>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImage16S(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtCT16S>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImage8(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtT8>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImage4(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtT4>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImage8H(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtT8H>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImage4HL(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtT4HL>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImage4HH(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtT4HH>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImageZ32(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtZ32>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImageZ24(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtZ24>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImageZ16(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtZ16>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImageZ16S(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len, const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	WriteImageT<FmtZ16S>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG);
}

void GSLocalMemory::WriteImagePixels(GSLocalMemory& mem, int& tx, int& ty, const uint8_t* src, int len,
	const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	switch (BITBLTBUF.DPSM)
	{
		case PSMCT24: WritePixelsT<FmtCT24>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMCT16: WritePixelsT<FmtCT16>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMCT16S: WritePixelsT<FmtCT16S>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMT8: WritePixelsT<FmtT8>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMT4: WritePixelsT<FmtT4>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMT8H: WritePixelsT<FmtT8H>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMT4HL: WritePixelsT<FmtT4HL>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMT4HH: WritePixelsT<FmtT4HH>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMZ32: WritePixelsT<FmtZ32>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMZ24: WritePixelsT<FmtZ24>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMZ16: WritePixelsT<FmtZ16>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMZ16S: WritePixelsT<FmtZ16S>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
		// PSMCT32, PSGPU24 and the undefined codes, whose rows write with WriteImage32.
		default: WritePixelsT<FmtCT32>(mem, tx, ty, src, len, BITBLTBUF, TRXPOS, TRXREG); break;
	}
}

void GSLocalMemory::ReadImage(const GSLocalMemory& mem, int& tx, int& ty, uint8_t* dst, int len,
	const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG)
{
	switch (BITBLTBUF.SPSM)
	{
		case PSMCT24: ReadImageT<FmtCT24>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMCT16: ReadImageT<FmtCT16>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMCT16S: ReadImageT<FmtCT16S>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMT8: ReadImageT<FmtT8>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMT4: ReadImageT<FmtT4>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMT8H: ReadImageT<FmtT8H>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMT4HL: ReadImageT<FmtT4HL>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMT4HH: ReadImageT<FmtT4HH>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMZ32: ReadImageT<FmtZ32>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMZ24: ReadImageT<FmtZ24>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMZ16: ReadImageT<FmtZ16>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		case PSMZ16S: ReadImageT<FmtZ16S>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
		default: ReadImageT<FmtCT32>(mem, tx, ty, dst, len, BITBLTBUF, TRXPOS, TRXREG); break;
	}
}

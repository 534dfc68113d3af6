// Local-to-local moves: a rectangle of local memory copied to another place, possibly in another
// buffer and format and overlapping its source. The copy order decides the result of an overlapping
// move, so it follows the GS: rows and columns run in the directions TRXPOS asks unless that would
// read pixels already overwritten, with a page-wise refinement for moves within one page row.

#include "core/GS/GSState.h"

#include <algorithm>

namespace
{
	struct MoveOrder
	{
		bool x_back; // columns right to left
		bool y_back; // rows bottom to top
	};

	// Direct access to the raw pixels; each is an address within the mirrored storage.
	struct Copy32
	{
		static void Copy(uint8_t* vm, uint32_t s, uint32_t d) { reinterpret_cast<uint32_t*>(vm)[d] = reinterpret_cast<uint32_t*>(vm)[s]; }
	};
	struct Copy24
	{
		static void Copy(uint8_t* vm, uint32_t s, uint32_t d)
		{
			uint32_t* w = reinterpret_cast<uint32_t*>(vm);
			w[d] = (w[d] & 0xFF000000u) | (w[s] & 0x00FFFFFFu);
		}
	};
	struct Copy16
	{
		static void Copy(uint8_t* vm, uint32_t s, uint32_t d) { reinterpret_cast<uint16_t*>(vm)[d] = reinterpret_cast<uint16_t*>(vm)[s]; }
	};
	struct Copy8
	{
		static void Copy(uint8_t* vm, uint32_t s, uint32_t d) { vm[d] = vm[s]; }
	};
	struct Copy4
	{
		static void Copy(uint8_t* vm, uint32_t s, uint32_t d)
		{
			const uint32_t v = (vm[s >> 1] >> ((s & 1) << 2)) & 0x0F;
			uint8_t& b = vm[d >> 1];
			const int shift = static_cast<int>((d & 1) << 2);
			b = static_cast<uint8_t>((b & ~(0x0F << shift)) | (v << shift));
		}
	};

	// Any other pair of formats: the source format's raw reader and the destination's raw writer.
	struct CopyPixels
	{
		GSLocalMemory* mem;
		GSLocalMemory::ReadPixelAtFn read;
		GSLocalMemory::WritePixelAtFn write;

		void operator()(uint32_t s, uint32_t d) const { write(*mem, d, read(*mem, s)); }
	};

	template <typename Fn>
	void CopyRect(const GSOffset& src, const GSOffset& dst, int sx, int sy, int dx, int dy, int w, int h,
		bool rows_back, bool cols_back, Fn&& copy)
	{
		const int step_y = rows_back ? -1 : 1;
		const int step_x = cols_back ? -1 : 1;
		int y0 = rows_back ? h - 1 : 0;
		for (int i = 0; i < h; i++, y0 += step_y)
		{
			int x0 = cols_back ? w - 1 : 0;
			for (int j = 0; j < w; j++, x0 += step_x)
				copy(src.PixelAddress(sx + x0, sy + y0), dst.PixelAddress(dx + x0, dy + y0));
		}
	}
} // namespace

void GSState::Move()
{
	s_transfer_n++;

	if (m_env.TRXDIR.XDIR == TRXDIR_DEACTIVATED)
		return;

	const GIFRegBITBLTBUF BITBLTBUF = m_env.BITBLTBUF;
	const GIFRegTRXPOS& TRXPOS = m_env.TRXPOS;
	const int w = static_cast<int>(m_env.TRXREG.RRW);
	const int h = static_cast<int>(m_env.TRXREG.RRH);
	const int sx = static_cast<int>(TRXPOS.SSAX);
	const int sy = static_cast<int>(TRXPOS.SSAY);
	const int dx = static_cast<int>(TRXPOS.DSAX);
	const int dy = static_cast<int>(TRXPOS.DSAY);

	const GSRect S{sx, sy, sx + w, sy + h};
	const GSRect D{dx, dy, dx + w, dy + h};

	InvalidateLocalMem(BITBLTBUF, S, false);
	InvalidateVideoMem(BITBLTBUF, D);

	const bool overlap = BITBLTBUF.SBP == BITBLTBUF.DBP && std::max(S.left, D.left) < std::min(S.right, D.right) &&
						 std::max(S.top, D.top) < std::min(S.bottom, D.bottom);

	MoveOrder order;
	order.x_back = TRXPOS.DIRX && !(overlap && dx <= sx);
	order.y_back = TRXPOS.DIRY && !(overlap && dy <= sy);

	// Forward rows of a move within its own page row: the GS copies page by page, so a destination
	// that starts inside the source's page row is copied from its far end.
	if (!order.x_back && overlap)
	{
		const uint32_t dpsm = static_cast<uint32_t>(BITBLTBUF.DPSM);
		const int pw = GSLocalMemory::s_psmInfo[dpsm].pageSize[0];
		const int ph = GSLocalMemory::s_psmInfo[dpsm].pageSize[1];
		const int sy0 = order.y_back ? sy + h - 1 : sy;
		const int dy0 = order.y_back ? dy + h - 1 : dy;
		const bool x_in_page = sx < dx && dx < (sx & ~(pw - 1)) + pw;
		if (sy0 < dy0 && dy0 < (sy0 & ~(ph - 1)) + ph)
		{
			order.y_back = true;
			order.x_back = x_in_page;
		}
		else if (x_in_page)
		{
			order.x_back = true;
		}
	}

	s_last_transfer_draw = s_n;
	RecordTransfer(BITBLTBUF, D, 1);

	if (w > 0 && h > 0)
	{
		const uint32_t spsm = static_cast<uint32_t>(BITBLTBUF.SPSM);
		const uint32_t dpsm = static_cast<uint32_t>(BITBLTBUF.DPSM);
		const GSOffset src = GSLocalMemory::GetOffset(static_cast<uint32_t>(BITBLTBUF.SBP), static_cast<uint32_t>(BITBLTBUF.SBW), spsm);
		const GSOffset dst = GSLocalMemory::GetOffset(static_cast<uint32_t>(BITBLTBUF.DBP), static_cast<uint32_t>(BITBLTBUF.DBW), dpsm);
		uint8_t* const vm = m_mem.GetStorage();

		const uint32_t sbpp = GSLocalMemory::s_psmInfo[spsm].transferBpp;
		const uint32_t dbpp = GSLocalMemory::s_psmInfo[dpsm].transferBpp;

		auto run = [&](auto&& copy) { CopyRect(src, dst, sx, sy, dx, dy, w, h, order.y_back, order.x_back, copy); };

		if (sbpp == dbpp && sbpp == 32)
			run([vm](uint32_t s, uint32_t d) { Copy32::Copy(vm, s, d); });
		else if (sbpp == dbpp && sbpp == 24)
			run([vm](uint32_t s, uint32_t d) { Copy24::Copy(vm, s, d); });
		else if (sbpp == dbpp && sbpp == 16)
			run([vm](uint32_t s, uint32_t d) { Copy16::Copy(vm, s, d); });
		else if (spsm == PSMT8 && dpsm == PSMT8)
			run([vm](uint32_t s, uint32_t d) { Copy8::Copy(vm, s, d); });
		else if (spsm == PSMT4 && dpsm == PSMT4)
			run([vm](uint32_t s, uint32_t d) { Copy4::Copy(vm, s, d); });
		else
			run(CopyPixels{&m_mem, GSLocalMemory::s_psmInfo[spsm].readPixelAt, GSLocalMemory::s_psmInfo[dpsm].writePixelAt});
	}

	m_env.TRXDIR.XDIR = TRXDIR_DEACTIVATED;
}

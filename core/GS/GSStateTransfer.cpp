// Image transfers of the GS state: host-to-local data is staged and written into local memory when
// something needs it, local-to-host data is read back once and handed out in pieces, and every
// transfer first flushes the queued draws it would overtake.

#include "core/GS/GSState.h"

#include "core/GS/GSRect.h"
#include "core/GS/GSUtil.h"

#include "core/GS/GSPerformanceCounters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
	constexpr int64_t MAX_TRANSFER = static_cast<int64_t>(GSTransferBuffer::BUFFER_SIZE);

	// Byte size of a w x h rectangle of the format's transfer pixels, cut at 4 MB.
	int32_t TransferBytes(int64_t w, int64_t h, uint32_t psm)
	{
		const int64_t bpp = GSLocalMemory::s_psmInfo[psm & 63].transferBpp;
		return static_cast<int32_t>(std::min((w * h * bpp + 7) / 8, MAX_TRANSFER));
	}

	// Bytes of `n` staged bytes that hold whole pixels; a started pixel stays staged until the rest of
	// its bytes arrives (only 24-bit data can end inside a pixel, the others come in whole words).
	int32_t WholePixelBytes(int32_t n, uint32_t psm)
	{
		const int32_t bpp = GSLocalMemory::s_psmInfo[psm & 63].transferBpp;
		if (bpp < 8)
			return n;
		const int32_t bytes = bpp / 8;
		return n - n % bytes;
	}


	// The bounds of the texels a queued draw's vertices reach, for the narrowed texture test.
	struct TexelBounds
	{
		int32_t min_s = INT32_MAX;
		int32_t max_s = INT32_MIN;
		int32_t min_t = INT32_MAX;
		int32_t max_t = INT32_MIN;
	};

	// Rounds half away from zero the way the texture test does, kept in a range the conversion can
	// represent (a vertex may carry any float).
	int32_t RoundTexel(float v)
	{
		if (std::isnan(v))
			return 0;
		const float r = v + std::copysign(0.49999997f, v);
		return static_cast<int32_t>(std::clamp(r, -1073741824.0f, 1073741824.0f));
	}
} // namespace

void GSState::RecordTransfer(const GIFRegBITBLTBUF& blit, const GSRect& rect, int32_t type)
{
	if (!m_draw_transfers.empty())
	{
		GSTransferRecord& last = m_draw_transfers.back();
		if (last.type == type && last.blit.DBP == blit.DBP)
		{
			last.rect = Union(last.rect, rect);
			last.draw = s_n;
			return;
		}
	}
	m_draw_transfers.push_back(GSTransferRecord{blit, s_n, rect, type});
}

void GSState::Write(const uint8_t* mem, int len)
{
	if (m_env.TRXDIR.XDIR == TRXDIR_DEACTIVATED)
		return;

	if (m_tr.total == 0)
		m_tr.total = TransferBytes(m_tr.w, m_tr.h, static_cast<uint32_t>(m_tr.blit.DPSM));

	// Data for a transfer without pixels, or beyond its end, writes nothing: it ends the transfer
	// without flushing queued draws it could not overtake.
	const int32_t n = std::min(len, m_tr.total - m_tr.end);
	if (n <= 0)
	{
		m_env.TRXDIR.XDIR = TRXDIR_DEACTIVATED;
		return;
	}

	// A flush in the check may write staged data; that never moves `end`, so n still holds.
	CheckWriteOverlap(true, false);

	if (m_tr.end == 0)
	{
		s_last_transfer_draw = s_n;
		RecordTransfer(m_tr.blit, m_tr.rect, 0);

		if (n >= m_tr.total)
		{
			// The whole transfer at once: written straight from the caller's data.
			InvalidateVideoMem(m_tr.blit, m_tr.rect);
			GSLocalMemory::s_psmInfo[m_tr.blit.DPSM].writeImage(m_mem, m_tr.tx, m_tr.ty, mem, m_tr.total, m_tr.blit,
				m_tr.pos, m_tr.reg);
			m_tr.start = m_tr.end = m_tr.total;
			g_perfmon.Put(GSPerfMon::Swizzle, n);
			s_transfer_n++;
			m_env.TRXDIR.XDIR = TRXDIR_DEACTIVATED;
			return;
		}
	}

	if (!m_tr.buff)
	{
		// Nothing can be staged without the buffer: the rest of the transfer is dropped.
		m_env.TRXDIR.XDIR = TRXDIR_DEACTIVATED;
		return;
	}

	std::memcpy(m_tr.buff + m_tr.end, mem, static_cast<size_t>(n));
	m_tr.end += n;

	if (m_tr.end >= m_tr.total)
		FlushWrite();
}

void GSState::FlushWrite()
{
	if (!m_tr.write || !m_tr.buff)
		return;

	const int32_t n = m_tr.end - m_tr.start;
	if (n <= 0)
		return;

	const GIFRegBITBLTBUF& BITBLTBUF = m_env.BITBLTBUF;
	const uint32_t psm = static_cast<uint32_t>(BITBLTBUF.DPSM);

	// A transfer cut mid-way writes its whole pixels; a started one waits for its remaining bytes.
	const int32_t count = (m_tr.end < m_tr.total) ? WholePixelBytes(n, psm) : n;
	if (count <= 0)
		return;

	GSRect r = m_tr.rect;
	if (m_tr.end < m_tr.total && GSIsHardwareRenderer())
	{
		// Only the rows the data reaches are invalidated.
		const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[m_tr.blit.DPSM];
		const uint32_t d = std::max<uint32_t>(info.transferBpp / 4, 1);
		const uint32_t pixels = (2u * static_cast<uint32_t>(n) + d - 1) / d;
		// 64-bit: a loaded save state may carry any rectangle.
		const int64_t rw = static_cast<int64_t>(r.right) - r.left;
		const int64_t area = (static_cast<int64_t>(r.bottom) - r.top) * rw;
		if (rw > 0 && static_cast<uint64_t>(area) > pixels)
		{
			const int64_t rows = (static_cast<int64_t>(pixels) + rw - 1) / rw;
			r.bottom = static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(r.top + rows, info.blockSize[1]),
				INT32_MIN, INT32_MAX));
			if (!m_draw_transfers.empty() && m_draw_transfers.back().blit.DBP == m_tr.blit.DBP)
				m_draw_transfers.back().rect = Union(m_draw_transfers.back().rect, r);
		}
	}

	InvalidateVideoMem(BITBLTBUF, r);

	GSLocalMemory::s_psmInfo[psm].writeImage(m_mem, m_tr.tx, m_tr.ty, m_tr.buff + m_tr.start, count, m_tr.blit,
		m_tr.pos, m_tr.reg);

	m_tr.start += count;
	g_perfmon.Put(GSPerfMon::Swizzle, count);
	s_transfer_n++;

	if (m_tr.start >= m_tr.total)
		m_env.TRXDIR.XDIR = TRXDIR_DEACTIVATED;
}

void GSState::InitReadFIFO(uint8_t* mem, int len)
{
	if (len <= 0 || m_tr.total != 0 || m_env.TRXDIR.XDIR == TRXDIR_DEACTIVATED)
		return;

	CheckWriteOverlap(false, true);

	const GIFRegBITBLTBUF& BITBLTBUF = m_env.BITBLTBUF;
	const GIFRegTRXPOS& TRXPOS = m_env.TRXPOS;
	const GIFRegTRXREG& TRXREG = m_env.TRXREG;

	if (m_tr.total == 0)
		m_tr.total = TransferBytes(TRXREG.RRW, TRXREG.RRH, static_cast<uint32_t>(BITBLTBUF.SPSM));

	if (m_tr.end >= m_tr.total || !m_tr.buff)
		return;

	const int32_t sx = static_cast<int32_t>(TRXPOS.SSAX);
	const int32_t sy = static_cast<int32_t>(TRXPOS.SSAY);
	const GSRect r{sx, sy, sx + static_cast<int32_t>(TRXREG.RRW), sy + static_cast<int32_t>(TRXREG.RRH)};

	// The renderer writes back what it holds newer than local memory before the first read.
	if (m_tr.tx == sx && m_tr.ty == sy)
		InvalidateLocalMem(BITBLTBUF, r, false);

	GSLocalMemory::s_readImage(m_mem, m_tr.tx, m_tr.ty, m_tr.buff, m_tr.total, BITBLTBUF, TRXPOS, TRXREG);

	if (m_options->SaveTransferImages && m_options->ShouldDump(static_cast<int>(s_n), static_cast<int>(g_perfmon.GetFrame())))
	{
		// Everything from the buffer's origin to the far corner of the read rectangle.
		const std::string path = GetDrawDumpPath("%05lld_read_%05x_%d_%s_%d_%d_%d_%d.bmp", static_cast<long long>(s_n),
			static_cast<uint32_t>(BITBLTBUF.SBP), static_cast<int>(BITBLTBUF.SBW), GSUtil::GetPSMName(BITBLTBUF.SPSM),
			r.left, r.top, r.right, r.bottom);
		m_mem.SaveRectToPng(path, BITBLTBUF.SBP, BITBLTBUF.SBW, BITBLTBUF.SPSM, r.right, r.bottom, 0, 0,
			m_options->png_compression_level, m_options->SaveAlpha);
	}
}

void GSState::Read(uint8_t* mem, int len)
{
	if (len <= 0 || m_tr.total == 0 || m_env.TRXDIR.XDIR == TRXDIR_DEACTIVATED || !m_tr.buff)
		return;

	CheckWriteOverlap(false, true);

	const int32_t n = std::min(len, m_tr.total - m_tr.end);
	if (n <= 0)
		return;

	std::memcpy(mem, m_tr.buff + m_tr.end, static_cast<size_t>(n));
	m_tr.end += n;

	if (m_tr.end >= m_tr.total)
		m_env.TRXDIR.XDIR = TRXDIR_DEACTIVATED;
}

void GSState::ReadFIFO(uint8_t* mem, int qwc)
{
	const int64_t bytes = std::clamp<int64_t>(static_cast<int64_t>(qwc) * 16, 0, INT_MAX);
	Read(mem, static_cast<int>(bytes));

	if (m_dump && qwc > 0)
		m_dump->ReadFIFO2(static_cast<uint32_t>(qwc));
}

void GSState::ReadLocalMemoryUnsync(uint8_t* mem, int qwc, GIFRegBITBLTBUF BITBLTBUF, GIFRegTRXPOS TRXPOS,
	GIFRegTRXREG TRXREG)
{
	struct AlignedFree
	{
		void operator()(uint8_t* p) const { std::free(p); }
	};
	std::unique_ptr<uint8_t, AlignedFree> buff(static_cast<uint8_t*>(std::aligned_alloc(32, GSTransferBuffer::BUFFER_SIZE)));
	if (!buff)
		return;

	GSTransferBuffer tr;
	tr.Init(static_cast<int32_t>(TRXPOS.SSAX), static_cast<int32_t>(TRXPOS.SSAY), BITBLTBUF, TRXPOS, TRXREG, false);

	const int32_t total = TransferBytes(TRXREG.RRW, TRXREG.RRH, static_cast<uint32_t>(BITBLTBUF.SPSM));
	const int64_t n = std::min<int64_t>(static_cast<int64_t>(qwc) * 16, total);
	if (n <= 0)
		return;

	GSLocalMemory::s_readImage(m_mem, tr.tx, tr.ty, buff.get(), total, BITBLTBUF, TRXPOS, TRXREG);
	std::memcpy(mem, buff.get(), static_cast<size_t>(n));
}

void GSState::CheckWriteOverlap(bool is_write, bool is_read)
{
	const GIFRegBITBLTBUF& BITBLTBUF = m_env.BITBLTBUF;
	const GIFRegTRXPOS& TRXPOS = m_env.TRXPOS;
	const GIFRegTRXREG& TRXREG = m_env.TRXREG;

	const uint32_t dbp = static_cast<uint32_t>(BITBLTBUF.DBP);
	const uint32_t dbw = static_cast<uint32_t>(BITBLTBUF.DBW);
	const uint32_t dpsm = static_cast<uint32_t>(BITBLTBUF.DPSM);
	const uint32_t sbp = static_cast<uint32_t>(BITBLTBUF.SBP);
	const uint32_t sbw = static_cast<uint32_t>(BITBLTBUF.SBW);
	const uint32_t spsm = static_cast<uint32_t>(BITBLTBUF.SPSM);
	const int32_t w = static_cast<int32_t>(TRXREG.RRW);
	const int32_t h = static_cast<int32_t>(TRXREG.RRH);
	const GSRect W{static_cast<int32_t>(TRXPOS.DSAX), static_cast<int32_t>(TRXPOS.DSAY),
		static_cast<int32_t>(TRXPOS.DSAX) + w, static_cast<int32_t>(TRXPOS.DSAY) + h};
	const GSRect R{static_cast<int32_t>(TRXPOS.SSAX), static_cast<int32_t>(TRXPOS.SSAY),
		static_cast<int32_t>(TRXPOS.SSAX) + w, static_cast<int32_t>(TRXPOS.SSAY) + h};

	const GSFlushReason frame_reason = !is_write ? GSFlushReason::DOWNLOADFIFO :
							   is_read           ? GSFlushReason::LOCALTOLOCALMOVE :
												   GSFlushReason::UPLOADDIRTYFRAME;
	const GSFlushReason depth_reason = !is_write ? GSFlushReason::DOWNLOADFIFO :
							   is_read           ? GSFlushReason::LOCALTOLOCALMOVE :
												   GSFlushReason::UPLOADDIRTYZBUF;

	// Destination against W, then source against R, each first by equal base.
	auto buffer_conflict = [&](uint32_t base, uint32_t bw, uint32_t psm, const GSRect& D) {
		if (is_write && (dbp == base || GSLocalMemory::HasOverlap(dbp, dbw, dpsm, W, base, bw, psm, D)))
			return true;
		return is_read && (sbp == base || GSLocalMemory::HasOverlap(sbp, sbw, spsm, R, base, bw, psm, D));
	};

	for (uint32_t j = 0; j < m_queued_draw_count; j++)
	{
		const GSQueuedDraw& slot = m_queued_draws[j];
		if (slot.index_buffer.tail == 0)
			continue;

		const bool current = (static_cast<int32_t>(j) == m_current_slot);
		const GSDrawingEnvironment& env = current ? m_draw_env : slot.env;
		int32_t ctxt = current ? m_draw_context_index : slot.context_index;
		if (ctxt < 0)
			ctxt = static_cast<int32_t>(env.PRIM.CTXT);
		const GSDrawingContext& cx = env.CTXT[ctxt & 1];
		const GIFRegPRIM& PRIM = env.PRIM;
		const GSRect& D = current ? m_draw_rect : slot.draw_rect;

		if (is_write && PRIM.TME)
		{
			const GIFRegTEX0& TEX0 = cx.TEX0;
			const GIFRegCLAMP& CLAMP = cx.CLAMP;
			auto range = [](uint32_t wm, uint32_t size_log2, uint32_t minv, uint32_t maxv, int32_t& lo, int32_t& hi) {
				switch (wm)
				{
					case CLAMP_REGION_CLAMP:
						lo = static_cast<int32_t>(minv);
						hi = static_cast<int32_t>(maxv);
						break;
					case CLAMP_REGION_REPEAT:
						lo = static_cast<int32_t>(maxv);
						hi = static_cast<int32_t>(minv | maxv);
						break;
					default:
						lo = 0;
						hi = 1 << size_log2;
						break;
				}
			};
			GSRect T;
			range(static_cast<uint32_t>(CLAMP.WMS), static_cast<uint32_t>(TEX0.TW), static_cast<uint32_t>(CLAMP.MINU),
				static_cast<uint32_t>(CLAMP.MAXU), T.left, T.right);
			range(static_cast<uint32_t>(CLAMP.WMT), static_cast<uint32_t>(TEX0.TH), static_cast<uint32_t>(CLAMP.MINV),
				static_cast<uint32_t>(CLAMP.MAXV), T.top, T.bottom);

			// A one-page-wide frame with a texture wider than its buffer: only the texels the vertices
			// reach are tested.
			if (cx.FRAME.FBW == 1 &&
				static_cast<uint32_t>(T.right - T.left) > static_cast<uint32_t>(TEX0.TBW) * 64)
			{
				TexelBounds b;
				const float tw = static_cast<float>(1u << TEX0.TW);
				const float th = static_cast<float>(1u << TEX0.TH);
				const bool fst = m_env.PRIM.FST;
				const GSVertex* vertices = slot.vertex_queue.buffer;
				const uint16_t* indices = slot.index_buffer.buffer;
				for (uint32_t k = 0; k < slot.index_buffer.tail; k++)
				{
					const GSVertex& v = vertices[indices[k]];
					int32_t s, t;
					if (fst)
					{
						s = v.U >> 4;
						t = v.V >> 4;
					}
					else
					{
						s = RoundTexel(std::min(v.S / v.Q, 1.0f) * tw);
						t = RoundTexel(std::min(v.T / v.Q, 1.0f) * th);
					}
					b.min_s = std::min(b.min_s, s);
					b.max_s = std::max(b.max_s, s);
					b.min_t = std::min(b.min_t, t);
					b.max_t = std::max(b.max_t, t);
				}
				T.left = std::clamp(T.left, b.min_s, std::max(b.min_s, b.max_s));
				T.right = std::clamp(T.right, b.min_s, std::max(b.min_s, b.max_s));
				T.top = std::clamp(T.top, b.min_t, std::max(b.min_t, b.max_t));
				T.bottom = std::clamp(T.bottom, b.min_t, std::max(b.min_t, b.max_t));
			}

			const uint32_t tpsm = static_cast<uint32_t>(TEX0.PSM);
			bool conflict = GSLocalMemory::HasOverlap(dbp, dbw, dpsm, W, static_cast<uint32_t>(TEX0.TBP0),
				static_cast<uint32_t>(TEX0.TBW), tpsm, T);

			const uint32_t mxl = static_cast<uint32_t>(cx.TEX1.MXL);
			const uint32_t mmin = static_cast<uint32_t>(cx.TEX1.MMIN);
			if (!conflict && mxl >= 1 && mxl <= 6 && mmin >= 2 && mmin <= 5)
			{
				for (uint32_t k = mxl; k >= 1 && !conflict; k--)
				{
					uint32_t tbp, tbw;
					switch (k)
					{
						case 1: tbp = cx.MIPTBP1.TBP1; tbw = cx.MIPTBP1.TBW1; break;
						case 2: tbp = cx.MIPTBP1.TBP2; tbw = cx.MIPTBP1.TBW2; break;
						case 3: tbp = cx.MIPTBP1.TBP3; tbw = cx.MIPTBP1.TBW3; break;
						case 4: tbp = cx.MIPTBP2.TBP4; tbw = cx.MIPTBP2.TBW4; break;
						case 5: tbp = cx.MIPTBP2.TBP5; tbw = cx.MIPTBP2.TBW5; break;
						default: tbp = cx.MIPTBP2.TBP6; tbw = cx.MIPTBP2.TBW6; break;
					}
					const int s = static_cast<int>(k);
					const GSRect Tk{T.left >> s, T.top >> s, T.right >> s, T.bottom >> s};
					conflict = GSLocalMemory::HasOverlap(dbp, dbw, dpsm, W, tbp, tbw, tpsm, Tk);
				}
			}

			if (conflict)
			{
				Flush(GSFlushReason::UPLOADDIRTYTEX);
				continue;
			}
		}

		const GIFRegTEST& TEST = cx.TEST;
		const bool alpha_discards_all = TEST.ATE && TEST.ATST == ATST_NEVER;

		const uint32_t frame_psm = static_cast<uint32_t>(cx.FRAME.PSM);
		const bool frame_counts =
			TEST.DATE ||
			(!(alpha_discards_all && (TEST.AFAIL == AFAIL_KEEP || TEST.AFAIL == AFAIL_ZB_ONLY)) &&
				(GSLocalMemory::s_psmInfo[frame_psm].colorMask & ~static_cast<uint32_t>(cx.FRAME.FBMSK)) != 0);
		if (frame_counts &&
			buffer_conflict(static_cast<uint32_t>(cx.FRAME.FBP) * 32, static_cast<uint32_t>(cx.FRAME.FBW), frame_psm, D))
		{
			Flush(frame_reason);
			continue;
		}

		const bool depth_test_writes = TEST.ZTE && (TEST.ZTST == ZTST_GEQUAL || TEST.ZTST == ZTST_GREATER);
		const bool depth_counts = (alpha_discards_all && TEST.AFAIL != AFAIL_ZB_ONLY) ?
									  depth_test_writes :
									  (depth_test_writes || cx.ZBUF.ZMSK == 0);
		if (depth_counts && buffer_conflict(static_cast<uint32_t>(cx.ZBUF.ZBP) * 32,
								static_cast<uint32_t>(cx.FRAME.FBW), static_cast<uint32_t>(cx.ZBUF.PSM), D))
		{
			Flush(depth_reason);
		}
	}

	if (is_write)
	{
		const uint32_t sb = GSLocalMemory::GetStartBlockAddress(dbp, dbw, dpsm, W);
		const uint32_t eb = GSLocalMemory::GetEndBlockAddress(dbp, dbw, dpsm, W);
		m_clut.InvalidateRange(sb, (eb & ~31u) + 32, false);
	}
}

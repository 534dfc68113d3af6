// Debugging dumps of the GS core: the registers and vertices a draw was made of, the image
// transfers since the previous draw and their pictures. A file that cannot be written fails the run
// (and stops it). Nothing here changes the GS state.
#include "core/GS/GSState.h"

#include "common/Error.h"
#include "common/Path.h"
#include "core/GS/GS.h"
#include "core/GS/GSUtil.h"

#include <fmt/format.h>

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>

namespace
{
	// A dump's text file. One that cannot be opened, written or closed fails the run with the
	// system's reason (GSReportDrawDumpFailure) when it is closed, and is removed.
	class DumpTextFile
	{
	public:
		// Members initialise in declaration order, so the name is copied first and errno is read
		// straight after fopen, before another call can overwrite it. A successful open stores 0,
		// which the destructor takes as no failure so far.
		DumpTextFile(const std::string& filename, const char* mode)
			: m_filename(filename)
			, m_fp(std::fopen(filename.c_str(), mode))
			, m_errno(m_fp ? 0 : errno)
		{
		}
		// All error reporting happens here, so a dump method can simply return when the open
		// failed: leaving its scope still runs this and reports the reason.
		~DumpTextFile()
		{
			// Starts from the open error. The checks below fill it only while it is still 0, so
			// the first failure is the one reported.
			int reason = m_errno;
			if (m_fp)
			{
				// The dump methods ignore the results of fprintf and fwrite. The stream's error
				// flag is sticky, so ferror still shows an earlier failed write, and fflush forces
				// buffered text out so that a full disk shows up here. EIO keeps the reason
				// nonzero when errno holds nothing.
				if ((std::fflush(m_fp) != 0 || std::ferror(m_fp)) && reason == 0)
					reason = errno ? errno : EIO;
				// fclose stands first in the condition so that it runs even when a reason is
				// already set. With the operands swapped, a failed write would leak the stream.
				if (std::fclose(m_fp) != 0 && reason == 0)
					reason = errno;
			}
			// The file is removed only if it was opened here, so a failed open leaves an existing
			// file of that name alone. In append mode the removal takes the whole file, including
			// what an earlier dump wrote to it.
			if (reason != 0)
			{
				// A file cut short says nothing true: it is not left behind.
				if (m_fp)
					std::remove(m_filename.c_str());
				Error error;
				error.SetErrno(fmt::format("'{}': ", m_filename), reason);
				GSReportDrawDumpFailure(error);
			}
		}
		// A copy would close the same stream twice. DumpTransferList therefore builds its object
		// in place inside the optional.
		DumpTextFile(const DumpTextFile&) = delete;
		DumpTextFile& operator=(const DumpTextFile&) = delete;

		// Tells only whether the open succeeded. A later write error stays unseen until
		// destruction.
		explicit operator bool() const { return m_fp != nullptr; }
		std::FILE* get() const { return m_fp; }

	private:
		// Kept for the removal and the error message, both of which come after the stream is
		// closed.
		std::string m_filename;
		// Must stay declared before m_errno, whose initialiser tests it.
		std::FILE* m_fp;
		int m_errno;
	};

	// Operand names of the blend formula (A - B) * C + D.
	const char* BlendColorName(uint32_t v)
	{
		// The mask keeps every value inside the table, and selector 3 prints as an empty operand.
		// The strings are literals, so the returned pointer stays valid.
		static constexpr const char* names[] = {"Cs", "Cd", "0", ""};
		return names[v & 3];
	}

	const char* BlendAlphaName(uint32_t v)
	{
		static constexpr const char* names[] = {"As", "Ad", "Af", ""};
		return names[v & 3];
	}

	const char* FlushReasonName(GSFlushReason reason)
	{
		// The enumerators are single bits and are matched exactly, so UNKNOWN and a value with
		// several bits combined both end in the default.
		switch (reason)
		{
			case GSFlushReason::RESET: return "RESET";
			case GSFlushReason::CONTEXTCHANGE: return "CONTEXT CHANGE";
			case GSFlushReason::CLUTCHANGE: return "CLUT CHANGE (RELOAD REQ)";
			case GSFlushReason::GSTRANSFER: return "GS TRANSFER";
			case GSFlushReason::UPLOADDIRTYTEX: return "GS UPLOAD OVERWRITES CURRENT TEXTURE OR CLUT";
			case GSFlushReason::UPLOADDIRTYFRAME: return "GS UPLOAD OVERWRITES CURRENT FRAME BUFFER";
			case GSFlushReason::UPLOADDIRTYZBUF: return "GS UPLOAD OVERWRITES CURRENT ZBUFFER";
			case GSFlushReason::LOCALTOLOCALMOVE: return "GS LOCAL TO LOCAL OVERWRITES CURRENT TEXTURE OR CLUT";
			case GSFlushReason::DOWNLOADFIFO: return "DOWNLOAD FIFO";
			case GSFlushReason::SAVESTATE: return "SAVESTATE";
			case GSFlushReason::LOADSTATE: return "LOAD SAVESTATE";
			case GSFlushReason::AUTOFLUSH: return "AUTOFLUSH OVERLAP DETECTED";
			case GSFlushReason::VSYNC: return "VSYNC";
			case GSFlushReason::GSREOPEN: return "GS REOPEN";
			case GSFlushReason::VERTEXCOUNT: return "VERTEX COUNT";
			default: return "UNKNOWN";
		}
	}

	// The class name, empty for the invalid class.
	const char* PrimClassName(uint32_t prim_class)
	{
		// The bound keeps an invalid class away from the name lookup; the heading in DumpVertices
		// then ends after its # sign.
		return prim_class < 4 ? GSUtil::GetPrimClassName(prim_class) : "";
	}

	// Hexadecimal with a 0x prefix; zero prints as a single 0.
	std::string Hex(uint64_t value)
	{
		// The # flag alone would print zero as 0x0, hence the separate case. For example, 42 gives
		// 0x2a.
		return value ? fmt::format("{:#x}", value) : std::string("0");
	}

	std::string Fixed(double value)
	{
		// Right-aligned in ten columns with four decimals: 1.5 becomes four spaces and 1.5000. A
		// longer number widens the column and is not cut.
		return fmt::format("{:10.4f}", value);
	}

	std::string General(double value)
	{
		// Four significant digits in fifteen columns, for values whose magnitude varies widely,
		// such as S, T and Q. Digits are lost here, which is why the vertex_stq section also
		// prints the raw bits.
		return fmt::format("{:15.4g}", value);
	}
} // namespace

// Writes the registers that both contexts share. It truncates the file, so it has to run before
// GSDrawingContext::Dump, which appends to the same path.
void GSDrawingEnvironment::Dump(const std::string& filename) const
{
	const DumpTextFile file(filename, "wt");
	if (!file)
		return;
	std::FILE* fp = file.get();

	// Arguments passed through an ellipsis are not converted to what the format expects, so each
	// field is cast to match its %u. Labels and arguments are paired by position only: adding or
	// moving one means changing both lists. Text after # is a remark in the YAML-like output.
	std::fprintf(fp, "PRIM:\n    PRIM: %u # %s\n    IIP: %u\n    TME: %u\n    FGE: %u\n    ABE: %u\n    AA1: %u\n    FST: %u\n    CTXT: %u\n    FIX: %u\n\n",
		static_cast<uint32_t>(PRIM.PRIM), GSUtil::GetPrimName(PRIM.PRIM), static_cast<uint32_t>(PRIM.IIP),
		static_cast<uint32_t>(PRIM.TME), static_cast<uint32_t>(PRIM.FGE), static_cast<uint32_t>(PRIM.ABE),
		static_cast<uint32_t>(PRIM.AA1), static_cast<uint32_t>(PRIM.FST), static_cast<uint32_t>(PRIM.CTXT),
		static_cast<uint32_t>(PRIM.FIX));
	std::fprintf(fp, "PRMODECONT:\n    AC: %u # %s\n\n", static_cast<uint32_t>(PRMODECONT.AC), GSUtil::GetACName(PRMODECONT.AC));
	std::fprintf(fp, "TEXCLUT:\n    CBW: %u\n    COU: %u\n    COV: %u\n\n", static_cast<uint32_t>(TEXCLUT.CBW),
		static_cast<uint32_t>(TEXCLUT.COU), static_cast<uint32_t>(TEXCLUT.COV));
	std::fprintf(fp, "SCANMSK:\n    MSK: %u # %s\n\n", static_cast<uint32_t>(SCANMSK.MSK), GSUtil::GetSCANMSKName(SCANMSK.MSK));
	std::fprintf(fp, "TEXA:\n    AEM: %u\n    TA0: %u\n    TA1: %u\n\n", static_cast<uint32_t>(TEXA.AEM),
		static_cast<uint32_t>(TEXA.TA0), static_cast<uint32_t>(TEXA.TA1));
	std::fprintf(fp, "FOGCOL:\n    FCG: %u\n    FCB: %u\n    FCR: %u\n\n", static_cast<uint32_t>(FOGCOL.FCG),
		static_cast<uint32_t>(FOGCOL.FCB), static_cast<uint32_t>(FOGCOL.FCR));
	// Printed with %d because dither offsets can be negative. The entries are not in matrix order,
	// so the labels and the arguments below have to be kept in step.
	std::fprintf(fp, "DIMX:\n    DM22: %d\n    DM23: %d\n    DM31: %d\n    DM02: %d\n    DM21: %d\n    DM12: %d\n    DM03: %d\n    DM01: %d\n    DM33: %d\n    DM30: %d\n    DM11: %d\n    DM10: %d\n    DM20: %d\n    DM32: %d\n    DM00: %d\n    DM13: %d\n\n",
		static_cast<int>(DIMX.DM22), static_cast<int>(DIMX.DM23), static_cast<int>(DIMX.DM31),
		static_cast<int>(DIMX.DM02), static_cast<int>(DIMX.DM21), static_cast<int>(DIMX.DM12),
		static_cast<int>(DIMX.DM03), static_cast<int>(DIMX.DM01), static_cast<int>(DIMX.DM33),
		static_cast<int>(DIMX.DM30), static_cast<int>(DIMX.DM11), static_cast<int>(DIMX.DM10),
		static_cast<int>(DIMX.DM20), static_cast<int>(DIMX.DM32), static_cast<int>(DIMX.DM00),
		static_cast<int>(DIMX.DM13));
	std::fprintf(fp, "DTHE:\n    DTHE: %u\n\n", static_cast<uint32_t>(DTHE.DTHE));
	std::fprintf(fp, "COLCLAMP:\n    CLAMP: %u\n\n", static_cast<uint32_t>(COLCLAMP.CLAMP));
	std::fprintf(fp, "PABE:\n    PABE: %u\n\n", static_cast<uint32_t>(PABE.PABE));
	std::fprintf(fp, "BITBLTBUF:\n    SBW: %u\n    SBP: 0x%x\n    SPSM: %u # %s\n    DBW: %u\n    DPSM: %u # %s\n    DBP: 0x%x\n\n",
		static_cast<uint32_t>(BITBLTBUF.SBW), static_cast<uint32_t>(BITBLTBUF.SBP),
		static_cast<uint32_t>(BITBLTBUF.SPSM), GSUtil::GetPSMName(BITBLTBUF.SPSM),
		static_cast<uint32_t>(BITBLTBUF.DBW), static_cast<uint32_t>(BITBLTBUF.DPSM),
		GSUtil::GetPSMName(BITBLTBUF.DPSM), static_cast<uint32_t>(BITBLTBUF.DBP));
	std::fprintf(fp, "TRXDIR:\n    XDIR: %u\n\n", static_cast<uint32_t>(TRXDIR.XDIR));
	std::fprintf(fp, "TRXPOS:\n    DIRY: %u\n    SSAY: %u\n    SSAX: %u\n    DIRX: %u\n    DSAX: %u\n    DSAY: %u\n\n",
		static_cast<uint32_t>(TRXPOS.DIRY), static_cast<uint32_t>(TRXPOS.SSAY), static_cast<uint32_t>(TRXPOS.SSAX),
		static_cast<uint32_t>(TRXPOS.DIRX), static_cast<uint32_t>(TRXPOS.DSAX), static_cast<uint32_t>(TRXPOS.DSAY));
	std::fprintf(fp, "TRXREG:\n    RRH: %u\n    RRW: %u\n\n", static_cast<uint32_t>(TRXREG.RRH), static_cast<uint32_t>(TRXREG.RRW));
}

// Appends the registers of one context to the file that GSDrawingEnvironment::Dump has just
// created. Called without that step, it would add to whatever file already has this name.
void GSDrawingContext::Dump(const std::string& filename) const
{
	const DumpTextFile file(filename, "at");
	if (!file)
		return;
	std::FILE* fp = file.get();

	// OFX is the low and OFY the high 32-bit half of the register, both in sixteenths of a pixel.
	// A low half of 27656 prints as 1728.5000.
	std::fprintf(fp, "XYOFFSET:\n    OFX: %.4f\n    OFY: %.4f\n\n", static_cast<uint32_t>(XYOFFSET.U64) / 16.0f,
		static_cast<uint32_t>(XYOFFSET.U64 >> 32) / 16.0f);
	std::fprintf(fp, "MIPTBP1:\n    TBP1: 0x%x\n    TBW1: %u\n    TBP2: 0x%x\n    TBW2: %u\n    TBP3: 0x%x\n    TBW3: %u\n\n",
		static_cast<uint32_t>(MIPTBP1.TBP1), static_cast<uint32_t>(MIPTBP1.TBW1), static_cast<uint32_t>(MIPTBP1.TBP2),
		static_cast<uint32_t>(MIPTBP1.TBW2), static_cast<uint32_t>(MIPTBP1.TBP3), static_cast<uint32_t>(MIPTBP1.TBW3));
	std::fprintf(fp, "MIPTBP2:\n    TBP4: 0x%x\n    TBW4: %u\n    TBP5: 0x%x\n    TBW5: %u\n    TBP6: 0x%x\n    TBW6: %u\n\n",
		static_cast<uint32_t>(MIPTBP2.TBP4), static_cast<uint32_t>(MIPTBP2.TBW4), static_cast<uint32_t>(MIPTBP2.TBP5),
		static_cast<uint32_t>(MIPTBP2.TBW5), static_cast<uint32_t>(MIPTBP2.TBP6), static_cast<uint32_t>(MIPTBP2.TBW6));
	// TW and TH are printed as stored, as exponents: a TW of 8 means a texture 256 texels wide.
	std::fprintf(fp, "TEX0:\n    TBP0: 0x%x\n    TBW: %u\n    PSM: 0x%x # %s\n    TW: %u\n    TH: %u\n    TCC: %u # %s\n    TFX: %u # %s\n    CBP: 0x%x\n    CPSM: 0x%x # %s\n    CSM: %u\n    CSA: %u\n    CLD: %u\n\n",
		static_cast<uint32_t>(TEX0.TBP0), static_cast<uint32_t>(TEX0.TBW), static_cast<uint32_t>(TEX0.PSM),
		GSUtil::GetPSMName(TEX0.PSM), static_cast<uint32_t>(TEX0.TW), static_cast<uint32_t>(TEX0.TH),
		static_cast<uint32_t>(TEX0.TCC), GSUtil::GetTCCName(TEX0.TCC), static_cast<uint32_t>(TEX0.TFX),
		GSUtil::GetTFXName(TEX0.TFX), static_cast<uint32_t>(TEX0.CBP), static_cast<uint32_t>(TEX0.CPSM),
		GSUtil::GetPSMName(TEX0.CPSM), static_cast<uint32_t>(TEX0.CSM), static_cast<uint32_t>(TEX0.CSA),
		static_cast<uint32_t>(TEX0.CLD));
	// K is signed with four fraction bits, so it goes through int before the division: a stored
	// -24 prints as -1.5000.
	std::fprintf(fp, "TEX1:\n    LCM: %u # %s\n    MXL: %u\n    MMAG: %u # %s\n    MMIN: %u # %s\n    MTBA: %u\n    L: %u\n    K: %.4f\n\n",
		static_cast<uint32_t>(TEX1.LCM), GSUtil::GetLCMName(TEX1.LCM), static_cast<uint32_t>(TEX1.MXL),
		static_cast<uint32_t>(TEX1.MMAG), GSUtil::GetMMAGName(TEX1.MMAG), static_cast<uint32_t>(TEX1.MMIN),
		GSUtil::GetMMINName(TEX1.MMIN), static_cast<uint32_t>(TEX1.MTBA), static_cast<uint32_t>(TEX1.L),
		static_cast<int>(TEX1.K) / 16.0f);
	std::fprintf(fp, "CLAMP:\n    WMS: %u # %s\n    WMT: %u # %s\n    MINU: %u\n    MAXU: %u\n    MINV: %u\n    MAXV: %u\n\n",
		static_cast<uint32_t>(CLAMP.WMS), GSUtil::GetWMName(CLAMP.WMS), static_cast<uint32_t>(CLAMP.WMT),
		GSUtil::GetWMName(CLAMP.WMT), static_cast<uint32_t>(CLAMP.MINU), static_cast<uint32_t>(CLAMP.MAXU),
		static_cast<uint32_t>(CLAMP.MINV), static_cast<uint32_t>(CLAMP.MAXV));
	std::fprintf(fp, "SCISSOR:\n    SCAX0: %u\n    SCAX1: %u\n    SCAY0: %u\n    SCAY1: %u\n\n",
		static_cast<uint32_t>(SCISSOR.SCAX0), static_cast<uint32_t>(SCISSOR.SCAX1), static_cast<uint32_t>(SCISSOR.SCAY0),
		static_cast<uint32_t>(SCISSOR.SCAY1));
	// Ends with a single newline, so that the blend formula printed next still belongs to this
	// block.
	std::fprintf(fp, "ALPHA:\n    A: %u\n    B: %u\n    C: %u\n    D: %u\n    FIX: %u\n", static_cast<uint32_t>(ALPHA.A),
		static_cast<uint32_t>(ALPHA.B), static_cast<uint32_t>(ALPHA.C), static_cast<uint32_t>(ALPHA.D),
		static_cast<uint32_t>(ALPHA.FIX));
	// Spells out the selectors: A 0, B 1, C 0, D 1 prints (Cs - Cd) * As + Cd.
	std::fprintf(fp, "    # => (%s - %s) * %s + %s\n\n", BlendColorName(ALPHA.A), BlendColorName(ALPHA.B),
		BlendAlphaName(ALPHA.C), BlendColorName(ALPHA.D));
	std::fprintf(fp, "TEST:\n    ATE: %u\n    ATST: %u # %s\n    AREF: %u\n    AFAIL: %u # %s\n    DATE: %u\n    DATM: %u # %s\n    ZTE: %u\n    ZTST: %u # %s\n\n",
		static_cast<uint32_t>(TEST.ATE), static_cast<uint32_t>(TEST.ATST), GSUtil::GetATSTName(TEST.ATST),
		static_cast<uint32_t>(TEST.AREF), static_cast<uint32_t>(TEST.AFAIL), GSUtil::GetAFAILName(TEST.AFAIL),
		static_cast<uint32_t>(TEST.DATE), static_cast<uint32_t>(TEST.DATM), GSUtil::GetDATMName(TEST.DATM),
		static_cast<uint32_t>(TEST.ZTE), static_cast<uint32_t>(TEST.ZTST), GSUtil::GetZTSTName(TEST.ZTST));
	std::fprintf(fp, "FBA:\n    FBA: %u\n\n", static_cast<uint32_t>(FBA.FBA));
	// FBP counts pages of 32 blocks, while TBP0, CBP and DBP count blocks. Scaling makes the
	// addresses directly comparable: an FBP of 0x46 prints as 0x8c0, the TBP0 of a texture that
	// starts at the same place. ZBP below is treated the same way.
	std::fprintf(fp, "FRAME:\n    FBP: 0x%x # (*32)\n    FBW: %u\n    PSM: 0x%x # %s\n    FBMSK: 0x%x\n\n",
		static_cast<uint32_t>(FRAME.FBP) * 32, static_cast<uint32_t>(FRAME.FBW), static_cast<uint32_t>(FRAME.PSM),
		GSUtil::GetPSMName(FRAME.PSM), static_cast<uint32_t>(FRAME.FBMSK));
	std::fprintf(fp, "ZBUF:\n    ZBP: 0x%x # (*32)\n    PSM: 0x%x # %s\n    ZMSK: %u\n\n", static_cast<uint32_t>(ZBUF.ZBP) * 32,
		static_cast<uint32_t>(ZBUF.PSM), GSUtil::GetPSMName(ZBUF.PSM), static_cast<uint32_t>(ZBUF.ZMSK));
}

// Formats twice: the first pass only measures, the second writes into a string of exactly the
// needed size, so a name has no length limit.
std::string GSState::GetDrawDumpPath(const char* format, ...) const
{
	std::va_list ap;
	va_start(ap, format);
	std::va_list ap2;
	// The measuring call uses up ap, so the second pass needs its own copy, taken before that
	// call.
	va_copy(ap2, ap);
	const int length = std::vsnprintf(nullptr, 0, format, ap);
	va_end(ap);
	std::string name;
	// A negative length means the formatting failed. The name then stays empty, as it does for an
	// empty result.
	if (length > 0)
	{
		// vsnprintf also writes a terminating null, so the string is one longer during the call
		// and trimmed afterwards. With draw 42, the vertex file name 00042_vertex.txt needs 17
		// bytes and ends up as 16 characters.
		name.resize(static_cast<size_t>(length) + 1);
		std::vsnprintf(name.data(), name.size(), format, ap2);
		name.resize(static_cast<size_t>(length));
	}
	va_end(ap2);

	// The renderer kind and the folder are looked up on each call, so a changed option applies
	// from the next file on.
	const std::string& dir = GSIsHardwareRenderer() ? m_options->HWDumpDirectory : m_options->SWDumpDirectory;
	return Path::Combine(dir, name);
}

// The files start with the same five-digit draw number, so a draw's files sort together. It reads
// the current draw's environment, context, slot and vertex trace, so these must still describe the
// draw being dumped.
void GSState::DumpDrawInfo(bool context, bool vertices, bool transfers)
{
	if (context)
	{
		const std::string path = GetDrawDumpPath("%05lld_context.txt", static_cast<long long>(s_n));
		// The order matters: this call creates the file and the context dump appends to it.
		// Reversed, the environment would wipe out the context.
		m_draw_env.Dump(path);
		m_context->Dump(path);
	}
	if (vertices)
		DumpVertices(GetDrawDumpPath("%05lld_vertex.txt", static_cast<long long>(s_n)));
	if (transfers)
		DumpTransferList(GetDrawDumpPath("%05lld_transfers.txt", static_cast<long long>(s_n)));
}

// Collects the whole text in memory and writes it with one call at the end. The vertices are
// listed by walking the indices, so a vertex shared by several primitives appears once for each
// use.
void GSState::DumpVertices(const std::string& filename)
{
	const DumpTextFile file(filename, "wt");
	if (!file)
		return;

	std::string out;
	auto line = [&out](std::string_view text) {
		out.append(text);
		out.push_back('\n');
	};

	const GIFRegPRIM& PRIM = *m_prim;
	const uint32_t prim_class = static_cast<uint32_t>(GSGetPrimClass(PRIM.PRIM));
	const char* class_name = PrimClassName(prim_class);
	// Indices per primitive, used only to place blank lines. Points and the invalid class count as
	// 1 and get none.
	const uint32_t per_prim = (prim_class == GS_TRIANGLE_CLASS) ? 3 :
		(prim_class == GS_LINE_CLASS || prim_class == GS_SPRITE_CLASS) ? 2 : 1;
	const uint32_t ofx = static_cast<uint32_t>(m_context->XYOFFSET.U64);
	const uint32_t ofy = static_cast<uint32_t>(m_context->XYOFFSET.U64 >> 32);
	// Texture size from its exponent, used to turn S/Q and T/Q into texels.
	const float tw = static_cast<float>(1u << m_context->TEX0.TW);
	const float th = static_cast<float>(1u << m_context->TEX0.TH);

	std::string reason = fmt::format("flush_reason: \"{}", FlushReasonName(m_flush_reason));
	// Pending dirty bits mean registers were written that differ from the draw's environment, so
	// such a change may have played a part in the flush. For CONTEXTCHANGE the remark would only
	// repeat the reason. The closing quote is added afterwards so that the remark falls inside it.
	if (m_flush_reason != GSFlushReason::CONTEXTCHANGE && m_dirty_flags != 0)
		reason += " AND POSSIBLE CONTEXT CHANGE";
	reason += '"';
	line(reason);
	line("");

	const GSVertex* vertices = m_vertex_queue->buffer;
	const uint16_t* indices = m_index_buffer->buffer;
	// The number of indices, not of stored vertices. Vertices of a primitive still being assembled
	// have no index yet and are not listed.
	const uint32_t count = m_index_buffer->tail;

	// Puts a blank line between primitives: for triangles before entries 3, 6 and so on, but not
	// before entry 0.
	auto separator = [&](uint32_t i) {
		if (per_prim > 1 && i > 0 && (i % per_prim) == 0)
			line("");
	};

	line(fmt::format("vertex: # {}", class_name));
	for (uint32_t i = 0; i < count; i++)
	{
		separator(i);
		const GSVertex& v = vertices[indices[i]];
		// The coordinate becomes a double before the unsigned offset is subtracted, so a vertex
		// left of or above the origin comes out negative instead of wrapping. With X 32752 and an
		// offset of 32768 the result is -16 / 16 = -1.0000.
		std::string text = fmt::format("  - {{X: {}, Y: {}, Z: {:10}", Fixed((static_cast<double>(v.X) - ofx) / 16.0),
			Fixed((static_cast<double>(v.Y) - ofy) / 16.0), v.Z);
		if (PRIM.TME)
		{
			// With FST the vertex holds texel coordinates in sixteenths. Otherwise they are
			// derived by perspective division: TW 8, S 0.5 and Q 2 give 256 * 0.5 / 2 = 64. A Q of
			// 0 shows up as inf or nan.
			if (PRIM.FST)
				text += fmt::format(", U: {}, V: {}", Fixed(v.U / 16.0), Fixed(v.V / 16.0));
			else
				text += fmt::format(", U: {}, V: {}", General(tw * v.S / v.Q), General(th * v.T / v.Q));
		}
		text += fmt::format(", R: {:3}, G: {:3}, B: {:3}, A: {:3}", v.R, v.G, v.B, v.A);
		if (PRIM.FGE)
			text += fmt::format(", F: {:3}", v.FOG);
		// The number is the position in the index list, not the vertex's own number. The
		// vertex_stq section uses the same numbering, so entries can be matched between the two.
		text += fmt::format("}} # {}", i);
		line(text);
	}
	line("");

	// S, T and Q matter only for textured draws without FST, so the section is left out for the
	// others.
	if (PRIM.TME && !PRIM.FST)
	{
		line(fmt::format("vertex_stq: # {}", class_name));
		for (uint32_t i = 0; i < count; i++)
		{
			separator(i);
			const GSVertex& v = vertices[indices[i]];
			// The bit patterns tell apart values that look equal after rounding to four digits,
			// and show the exact contents of a nan. The width of ten includes the 0x, leaving
			// eight digits: 1.0 prints as 0x3f800000.
			line(fmt::format("  - {{S: {}, T: {}, Q: {}, Si: {:#010x}, Ti: {:#010x}, Qi: {:#010x}}} # {}", General(v.S),
				General(v.T), General(v.Q), std::bit_cast<uint32_t>(v.S), std::bit_cast<uint32_t>(v.T),
				std::bit_cast<uint32_t>(v.Q), i));
		}
		line("");
	}

	// Pads labels to ten characters, the length of the longest ones such as min_rgba with its
	// colon and space, so that the values line up.
	auto label = [](std::string_view name) { return fmt::format("  {:<10}", name); };
	// These bounds come from the vertex trace and are not recomputed from the list above, so the
	// dump shows what the renderer worked with.
	const GSVertexTrace::Bound& mn = m_vt.m_min;
	const GSVertexTrace::Bound& mx = m_vt.m_max;
	line("vertex_trace:");
	for (const auto& [name, b] : {std::pair<const char*, const GSVertexTrace::Bound*>{"min_xyz: ", &mn}, {"max_xyz: ", &mx}})
	{
		// The position bound holds X, Y, Z and fog in that order; Z is printed as an integer, and
		// fog follows further down only when FGE is set.
		line(label(name) + fmt::format("{{X: {}, Y: {}, Z: {:10}}}", Fixed(b->p[0]), Fixed(b->p[1]),
			static_cast<uint32_t>(b->p[2])));
	}
	if (PRIM.TME)
	{
		if (PRIM.FST)
		{
			line(label("min_uv: ") + fmt::format("{{U: {}, V: {}}}", Fixed(mn.t[0]), Fixed(mn.t[1])));
			line(label("max_uv: ") + fmt::format("{{U: {}, V: {}}}", Fixed(mx.t[0]), Fixed(mx.t[1])));
		}
		else
		{
			line(label("min_uvq: ") + fmt::format("{{S: {}, T: {}, Q: {}}}", General(mn.t[0]), General(mn.t[1]), General(mn.t[2])));
			line(label("max_uvq: ") + fmt::format("{{S: {}, T: {}, Q: {}}}", General(mx.t[0]), General(mx.t[1]), General(mx.t[2])));
		}
	}
	line(label("min_rgba: ") + fmt::format("{{R: {:3}, G: {:3}, B: {:3}, A: {:3}}}", mn.c[0], mn.c[1], mn.c[2], mn.c[3]));
	line(label("max_rgba: ") + fmt::format("{{R: {:3}, G: {:3}, B: {:3}, A: {:3}}}", mx.c[0], mx.c[1], mx.c[2], mx.c[3]));
	if (PRIM.FGE)
	{
		line(label("min_f: ") + fmt::format("{{F: {:3}}}", static_cast<int>(mn.p[3])));
		line(label("max_f: ") + fmt::format("{{F: {:3}}}", static_cast<int>(mx.p[3])));
	}
	line("");

	const uint32_t eq = m_vt.m_eq;
	// Reduces a flag to 1 or 0 whatever its bit position in the mask.
	auto bit = [eq](uint32_t mask) { return (eq & mask) ? 1 : 0; };
	line(label("eq_xyz: ") + fmt::format("{{X: {}, Y: {}, Z: {}}}", bit(GSVertexTrace::EQ_X), bit(GSVertexTrace::EQ_Y),
		bit(GSVertexTrace::EQ_Z)));
	if (PRIM.TME)
	{
		// The same S and T flags serve both forms of texture coordinate; Q is added only where it
		// takes part.
		if (PRIM.FST)
			line(label("eq_uv: ") + fmt::format("{{U: {}, V: {}}}", bit(GSVertexTrace::EQ_S), bit(GSVertexTrace::EQ_T)));
		else
			line(label("eq_uvq: ") + fmt::format("{{U: {}, V: {}, Q: {}}}", bit(GSVertexTrace::EQ_S),
				bit(GSVertexTrace::EQ_T), bit(GSVertexTrace::EQ_Q)));
	}
	line(label("eq_rgba: ") + fmt::format("{{R: {}, G: {}, B: {}, A: {}}}", bit(GSVertexTrace::EQ_R),
		bit(GSVertexTrace::EQ_G), bit(GSVertexTrace::EQ_B), bit(GSVertexTrace::EQ_A)));
	if (PRIM.FGE)
		line(label("eq_f: ") + fmt::format("{{F: {}}}", bit(GSVertexTrace::EQ_F)));

	// The result needs no check here: a short write sets the stream's error flag, which the file's
	// destructor tests.
	std::fwrite(out.data(), 1, out.size(), file.get());
}

// Lists the transfers made between the previous draw and this one. The file is created at the
// first matching record, so a draw without transfers leaves no empty file.
void GSState::DumpTransferList(const std::string& filename)
{
	std::optional<DumpTextFile> file;
	bool first = true;
	for (const GSTransferRecord& t : m_draw_transfers)
	{
		// A record carries the draw number current when it was made or last widened. Anything
		// since the previous draw therefore has the number before the present one: when dumping
		// draw 12, records marked 11 match.
		if (t.draw != s_n - 1)
			continue;
		if (!file)
		{
			file.emplace(filename, "wt");
			// Returning here destroys the object, which reports the failure once, instead of
			// trying again for every further record.
			if (!*file)
				return;
		}

		std::string out;
		// Separates entries by a blank line without leaving one at the top or the end of the file.
		if (!first)
			out += '\n';
		first = false;

		out += "- type: ";
		out += (t.type == 0) ? "EE_to_GS" : (t.type == 3) ? "clear" : "GS_to_GS";
		out += "\n  BITBLTBUF: {";
		// Only a local-to-local move has its source in local memory, so the source fields are left
		// out for uploads and clears.
		if (t.type == 1)
			out += fmt::format("SBP: {}, SBW: {}, SPSM: {}, ", Hex(t.blit.SBP), static_cast<uint32_t>(t.blit.SBW), Hex(t.blit.SPSM));
		out += fmt::format("DBP: {}, DBW: {}, DPSM: {}}} # ", Hex(t.blit.DBP), static_cast<uint32_t>(t.blit.DBW), Hex(t.blit.DPSM));
		if (t.type == 1)
			out += fmt::format("{} -> ", GSUtil::GetPSMName(t.blit.SPSM));
		out += GSUtil::GetPSMName(t.blit.DPSM);
		out += fmt::format("\n  rect: [{}, {}, {}, {}]\n", t.rect.left, t.rect.top, t.rect.right, t.rect.bottom);
		// Each entry goes out at once, while the file stays open until the method returns; write
		// errors surface at that point.
		std::fwrite(out.data(), 1, out.size(), (*file).get());
	}
}

// Saves one picture of the destination rectangle for each record that DumpTransferList would list.
// Memory is read now, not when the transfer happened, so where two transfers overlap, both
// pictures show the later result.
void GSState::DumpTransferImages()
{
	// Counts matching records only, so picture 00 belongs to the first entry of the transfer list,
	// 01 to the second.
	int k = 0;
	for (const GSTransferRecord& t : m_draw_transfers)
	{
		if (t.draw != s_n - 1)
			continue;

		const GIFRegBITBLTBUF& b = t.blit;
		const GSRect& r = t.rect;
		std::string path;
		if (t.type == 0 || t.type == 3)
		{
			// The name carries destination address, width, format and rectangle, so a picture can
			// be matched to its list entry. The address has no 0x prefix here.
			path = GetDrawDumpPath("%05lld_transfer%02d_%s_%04x_%d_%s_%d_%d_%d_%d.png", static_cast<long long>(s_n), k,
				t.type == 0 ? "EE_to_GS" : "clear", static_cast<uint32_t>(b.DBP), static_cast<int>(b.DBW),
				GSUtil::GetPSMName(b.DPSM), r.left, r.top, r.right, r.bottom);
		}
		else
		{
			path = GetDrawDumpPath("%05lld_transfer%02d_GS_to_GS_%04x_%d_%s_%04x_%d_%s_%d_%d_%d_%d.bmp",
				static_cast<long long>(s_n), k, static_cast<uint32_t>(b.SBP), static_cast<int>(b.SBW),
				GSUtil::GetPSMName(b.SPSM), static_cast<uint32_t>(b.DBP), static_cast<int>(b.DBW),
				GSUtil::GetPSMName(b.DPSM), r.left, r.top, r.right, r.bottom);
		}
		// The destination is what gets saved for every type, also for moves, whose source appears
		// only in the name.
		SaveDrawDumpRect(path, b.DBP, b.DBW, b.DPSM, r.Width(), r.Height(), r.left, r.top);
		k++;
	}
}

void GSState::SaveDrawDumpRect(
	const std::string& path, uint32_t bp, uint32_t bw, uint32_t psm, int width, int height, int x, int y) const
{
	// Filled in by the save when it returns false, and read only in that case.
	Error error;
	if (!m_mem.SaveRectToPng(
			path, bp, bw, psm, width, height, x, y, m_options->png_compression_level, m_options->SaveAlpha, &error))
		GSReportDrawDumpFailure(error);
}

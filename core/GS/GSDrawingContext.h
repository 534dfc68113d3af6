// GSDrawingContext and GSDrawingEnvironment: the GS registers a draw depends on, per drawing
// context and for the whole environment, with the values derived from them.
//
// Whole environments are copied and compared as plain memory, so the types contain no padding and
// every field starts zeroed.
#pragma once

#include "core/GS/GSOffset.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSRegs.h"

#include <cstdint>
#include <string>
#include <type_traits>

class GSDrawingContext
{
public:
	GIFRegXYOFFSET XYOFFSET;
	GIFRegTEX0 TEX0;
	GIFRegTEX1 TEX1;
	GIFRegCLAMP CLAMP;
	GIFRegMIPTBP1 MIPTBP1;
	GIFRegMIPTBP2 MIPTBP2;
	GIFRegSCISSOR SCISSOR;
	GIFRegALPHA ALPHA;
	GIFRegTEST TEST;
	GIFRegFBA FBA;
	GIFRegFRAME FRAME;
	GIFRegZBUF ZBUF;

	struct
	{
		int32_t ex[4] = {}; // SCAX0, SCAY0, SCAX1 + 1, SCAY1 + 1: pixels, right and bottom exclusive
		int32_t in[4] = {}; // the same bounds in 1/16 pixel, widened by half a pixel
	} scissor;

	int32_t xyof[4] = {}; // the XYOFFSET word twice: OFX, OFY, OFX, OFY

	struct
	{
		GSOffset fb; // FRAME: block base FBP * 32, width FBW
		GSOffset zb; // ZBUF: block base ZBP * 32, width FBW of FRAME
		GSPixelOffset* fzb = nullptr; // shared frame/depth address table of the pair
	} offset;

	// Zeroes the twelve register words; whoever changes them derives the other values again.
	void Reset();

	// Derives scissor.ex, scissor.in and xyof from SCISSOR and XYOFFSET.
	void UpdateScissor();

	// Appends the context's registers as text to the file (nothing when it cannot be opened).
	void Dump(const std::string& filename) const;

	// TEX0 with TW and TH lowered to the smallest sizes that still cover the texel rectangle `st`
	// under the CLAMP modes (unchanged when `mipmap`). With `linear`, `st` is widened by half a texel.
	GIFRegTEX0 GetSizeFixedTEX0(const GSRectF& st, bool linear, bool mipmap) const;
};

class GSDrawingEnvironment
{
public:
	GIFRegPRIM PRIM; // the effective PRIM (attributes from PRIM or PRMODE as PRMODECONT.AC says)
	GIFRegPRMODECONT PRMODECONT;
	GIFRegTEXCLUT TEXCLUT;
	GIFRegSCANMSK SCANMSK;
	GIFRegTEXA TEXA;
	GIFRegFOGCOL FOGCOL;
	GIFRegDIMX DIMX;
	GIFRegDTHE DTHE;
	GIFRegCOLCLAMP COLCLAMP;
	GIFRegPABE PABE;
	GIFRegBITBLTBUF BITBLTBUF;
	GIFRegTRXDIR TRXDIR;
	GIFRegTRXPOS TRXPOS;
	GIFRegTRXREG TRXREG;
	GSDrawingContext CTXT[2];

	// Zeroes every register and derived value.
	void Reset() { *this = GSDrawingEnvironment(); }

	// Writes the environment's registers as text, replacing the file (nothing when it cannot be opened).
	void Dump(const std::string& filename) const;
};

static_assert(std::is_trivially_copyable_v<GSDrawingContext> && std::is_trivially_copyable_v<GSDrawingEnvironment>);
static_assert(sizeof(GSDrawingContext) == 12 * 8 + 32 + 16 + 2 * sizeof(GSOffset) + sizeof(void*),
	"GSDrawingContext must have no padding");
static_assert(sizeof(GSDrawingEnvironment) == 14 * 8 + 2 * sizeof(GSDrawingContext),
	"GSDrawingEnvironment must have no padding");

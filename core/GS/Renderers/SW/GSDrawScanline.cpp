/*
 * Turns a draw's selector into callable functions and manages how long generated code stays valid.
 * SelectFunctions looks keys up in two maps, whose sources reserve room in the shared code area,
 * emit, and commit just the bytes used. When the area has no room, null travels back up and
 * SelectFunctions returns false; ResetGeneratedCode then has to run before a retry. Since live
 * objects share the area, a generation number tells each one's maps when their pointers are stale.
 */
#include "core/GS/Renderers/SW/GSDrawScanline.h"

#include "core/GS/Renderers/SW/GSCodeArea.h"
#include "core/GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"
#include "core/GS/Renderers/SW/GSPlainScanlineSwitch.h"
#include "core/GS/Renderers/SW/GSSetupPrimCodeGenerator.h"
#include "core/GS/Renderers/SW/GSRasterizerData.h"

#include "common/Console.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <smmintrin.h>

namespace
{
	// GSDrawScanline objects alive; the first one made resets the code area.
	std::atomic<int> s_live_count{0};
} // namespace

GSSetupPrimFunction isa_native::GSGeneratedSetupPrimSource::CreateFunction(uint64_t key)
{
	using SetupMap = GSDrawScanline::SetupPrimMap;
	// This mutex is not recursive, so a map lookup that may create a function must not run while
	// the caller holds it.
	std::lock_guard<std::mutex> lock(GSCodeArea::GetLock());
	uint8_t* const code = GSCodeArea::Reserve(SetupMap::MAX_FUNCTION_SIZE);
	// Null is kept for lack of room, which a reset cures. A failed emission returns the plain
	// function instead, so it does not trigger a reset that would not help.
	if (!code)
		return nullptr;

	size_t size = 0;
	const GSSetupPrimFunction f = Generate(key, code, SetupMap::MAX_FUNCTION_SIZE, &size);
	GSCodeArea::Commit(size);
	return f;
}

GSSetupPrimFunction isa_native::GSGeneratedSetupPrimSource::Generate(uint64_t key, uint8_t* code, size_t max_size, size_t* size)
{
	*size = 0;
	// An error left over from an earlier emission would otherwise make this key look failed.
	GSNewCodeGenerator::ClearError();
	GSSetupPrimCodeGenerator cg(key, code, max_size);
	cg.Emit();
	if (GSNewCodeGenerator::HasError() || cg.GetSize() > max_size)
	{
		// Whatever was written stays uncommitted and is overwritten by the next function.
		Console::Error("GSSetupPrim: code for key %016" PRIx64 " failed (%s); using the plain function.", key,
			GSNewCodeGenerator::ErrorString());
		GSNewCodeGenerator::ClearError();
		return &GSDrawScanline::PlainSetupPrim;
	}
	*size = cg.GetSize();
	return reinterpret_cast<GSSetupPrimFunction>(code);
}

GSDrawScanlineFunction isa_native::GSGeneratedDrawScanlineSource::CreateFunction(uint64_t key)
{
	using ScanlineMap = GSDrawScanline::DrawScanlineMap;
	std::lock_guard<std::mutex> lock(GSCodeArea::GetLock());
	// Room is requested before the key is examined, so in a full area even a key served by the
	// plain function yields null.
	uint8_t* const code = GSCodeArea::Reserve(ScanlineMap::MAX_FUNCTION_SIZE);
	if (!code)
		return nullptr;

	size_t size = 0;
	const GSDrawScanlineFunction f = Generate(key, code, ScanlineMap::MAX_FUNCTION_SIZE, &size);
	GSCodeArea::Commit(size);
	return f;
}

GSDrawScanlineFunction isa_native::GSGeneratedDrawScanlineSource::Generate(
	uint64_t key, uint8_t* code, size_t max_size, size_t* size)
{
	*size = 0;
	if (GSDrawScanlineCodeGenerator::NeedsPlainFunction(GSScanlineSelector(key)))
	{
		// The switch keeps its list of every key the process drew, as it does for generated code.
		GSDrawScanline::ShouldUseCDrawScanline(key);
		return GSDrawScanline::PlainFunctionFor(key);
	}

	GSNewCodeGenerator::ClearError();
	GSDrawScanlineCodeGenerator cg(key, code, max_size);
	cg.EmitFunction();
	if (GSNewCodeGenerator::HasError() || cg.GetSize() > max_size)
	{
		// Whatever was written stays uncommitted and is overwritten by the next function.
		Console::Error("GSDrawScanline: code for key %016" PRIx64 " failed (%s); using the plain function.", key,
			GSNewCodeGenerator::ErrorString());
		GSNewCodeGenerator::ClearError();
		return GSDrawScanline::PlainFunctionFor(key);
	}
	*size = cg.GetSize();
	return reinterpret_cast<GSDrawScanlineFunction>(code);
}

isa_native::GSDrawScanline::GSDrawScanline()
{
	// Another live object may still hand out functions in the area: only the first one resets it.
	std::lock_guard<std::mutex> lock(GSCodeArea::GetLock());
	// fetch_add returns the old count, so 0 means no other object is alive. Counting under the
	// lock keeps a second constructor from reading the generation before this reset has raised it.
	if (s_live_count.fetch_add(1) == 0)
		GSCodeArea::Reset();
	m_setup_prim_map.SetGeneration(GSCodeArea::GetGeneration());
	m_draw_scanline_map.SetGeneration(GSCodeArea::GetGeneration());
}

isa_native::GSDrawScanline::~GSDrawScanline()
{
	{
		std::lock_guard<std::mutex> lock(GSCodeArea::GetLock());
		if (const size_t used = GSCodeArea::UsedBytes(); used > 0)
			Console::VerboseWriteLn("SW JIT generated %zu bytes of code", used);
	}
	s_live_count.fetch_sub(1);
}

// After a failure, pointers already stored in data may refer to code that the following reset
// discards, so a retry looks all of them up again.
bool isa_native::GSDrawScanline::SelectFunctions(GSRasterizerData& data)
{
	const GSScanlineSelector sel = data.global.sel;

	// Code made before another object reset the area is gone.
	m_setup_prim_map.DropIfStale(GSCodeArea::GetGeneration());
	m_draw_scanline_map.DropIfStale(GSCodeArea::GetGeneration());

	data.draw_scanline = m_draw_scanline_map[sel.key];
	if (!data.draw_scanline)
		return false;

	if (sel.aa1)
	{
		data.draw_edge = m_draw_scanline_map[sel.EdgeKey()];
		if (!data.draw_edge)
			return false;
	}
	else
	{
		// Cleared so that a reused data object does not keep an earlier draw's edge function.
		data.draw_edge = nullptr;
	}

	data.setup_prim = m_setup_prim_map[sel.SetupKey()];
	return data.setup_prim != nullptr;
}

void isa_native::GSDrawScanline::PrepareLocalData(const GSRasterizerData& data, GSScanlineLocalData& local)
{
	const GSScanlineGlobalData& global = data.global;
	// Just the address is stored, so data must outlive the scanlines drawn with this local data.
	local.gd = &global;

	// With one level for the whole draw the clamp values are worked out once here; otherwise the
	// scanline code derives them per pixel.
	if (global.sel.mmin && global.sel.lcm)
	{
		// The clamp values of the constant level: lanes 0-3 of t.minmax shifted by the level.
		const __m128i count = _mm_cvtsi32_si128(static_cast<int>(global.lod.i[0]));
		const __m128i shifted =
			_mm_srl_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(global.t.minmax)), count);
		// Repeats each word four times to match the packed coordinates, four u then four v. With
		// words 0, 0, 255, 127 and level 2, the shifted values are 0, 0, 63, 31, so the upper row
		// holds four 63s and four 31s.
		const __m128i lower = _mm_shuffle_epi8(shifted, _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3));
		const __m128i upper = _mm_shuffle_epi8(shifted, _mm_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7));
		_mm_store_si128(reinterpret_cast<__m128i*>(&local.temp.uv_minmax[0]), lower);
		_mm_store_si128(reinterpret_cast<__m128i*>(&local.temp.uv_minmax[1]), upper);
	}
}

void isa_native::GSDrawScanline::ResetGeneratedCode()
{
	Console::Warning("GS Software JIT cache overflow, resetting.");
	m_setup_prim_map.ResetGeneratedCode();
	m_draw_scanline_map.ResetGeneratedCode();
	std::lock_guard<std::mutex> lock(GSCodeArea::GetLock());
	GSCodeArea::Reset();
	// Taking the new number here keeps this object's next SelectFunctions from dropping its maps
	// again; other live objects still hold the old one and drop theirs.
	m_setup_prim_map.SetGeneration(GSCodeArea::GetGeneration());
	m_draw_scanline_map.SetGeneration(GSCodeArea::GetGeneration());
}

void isa_native::GSDrawScanline::PrintStatistics() const
{
	m_draw_scanline_map.PrintStatistics();
}

// EmitFunction asks this too and, when it is true, emits a mere jump to the plain function.
bool isa_native::GSDrawScanline::ShouldUseCDrawScanline(uint64_t key)
{
	GSPlainScanlineSwitch* const sw = GSPlainScanlineSwitch::GetProcessSwitch();
	return sw && sw->Query(key);
}

std::string isa_native::GSDrawScanline::SelectorToString(GSScanlineSelector sel)
{
	char buffer[1024];
	// Output beyond 1023 characters is cut but still terminated. The arguments must stay in the
	// order of the format, where aba, abb, abc and abd print as four unseparated numbers after
	// abe.
	std::snprintf(buffer, sizeof(buffer),
		"fpsm:%d zpsm:%d ztst:%d ztest:%d atst:%d afail:%d iip:%d rfb:%d fb:%d zb:%d zw:%d tfx:%d tcc:%d fst:%d "
		"ltf:%d tlu:%d wms:%d wmt:%d mmin:%d lcm:%d tw:%d fba:%d cclamp:%d date:%d datm:%d prim:%d abe:%d %d%d%d%d "
		"fge:%d dthe:%d notest:%d pabe:%d aa1:%d fwrite:%d ftest:%d zoverflow:%d zequal:%d zclamp:%d edge:%d",
		sel.fpsm, sel.zpsm, sel.ztst, sel.ztest, sel.atst, sel.afail, sel.iip, sel.rfb, sel.fb, sel.zb, sel.zwrite,
		sel.tfx, sel.tcc, sel.fst, sel.ltf, sel.tlu, sel.wms, sel.wmt, sel.mmin, sel.lcm, sel.tw, sel.fba,
		sel.colclamp, sel.date, sel.datm, sel.prim, sel.abe, sel.aba, sel.abb, sel.abc, sel.abd, sel.fge, sel.dthe,
		sel.notest, sel.pabe, sel.aa1, sel.fwrite, sel.ftest, sel.zoverflow, sel.zequal, sel.zclamp, sel.edge);
	return buffer;
}

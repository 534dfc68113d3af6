// GSSetupPrimCodeGenerator: emits the set-up function of one set-up key, which fills the thread's
// local data with the per-lane and per-group steps of depth, fog, texture coordinates and colour and
// with the values constant over a primitive. It computes exactly what GSDrawScanline::PlainSetupPrim
// computes for the same key.
#pragma once

#include "core/GS/Renderers/SW/GSNewCodeGenerator.h"
#include "core/GS/Renderers/SW/GSScanlineData.h"

namespace isa_native
{
	class GSSetupPrimCodeGenerator : public GSNewCodeGenerator
	{
	public:
		GSSetupPrimCodeGenerator(uint64_t key, void* code, size_t max_size);

		// Emits the whole function at the code position.
		void Emit();

	private:
		void EmitDepth();
		void EmitTexture();
		void EmitColor();

		// d = a * b (packed single); copies a into d first on the legacy encoding.
		void MulPS(const Xmm& d, const Xmm& a, const Operand& b);
		// The shift row of start lane i.
		Xmm Row(int i) const;

		GSScanlineSelector m_sel;
		struct
		{
			bool z, f, t, c;
		} m_enable;
		int m_lanes;
	};
} // namespace isa_native

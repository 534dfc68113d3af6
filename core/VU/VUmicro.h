// Vector-unit execution cores. A vector unit runs its micro programs through a core, an object of
// BaseVUmicroCPU: the interpreters (InterpVU0, InterpVU1) or the microVU recompilers. The VM picks
// one core per unit.
//
// Stand-in: only what the VM manager needs to pick and reset the cores exists; the cores have no
// run, step, start-address or clear operations, and the interpreters execute nothing.
#pragma once

#include <cstdint>

class BaseVUmicroCPU
{
public:
	explicit BaseVUmicroCPU(uint32_t vu_index)
		: m_vuIndex(vu_index)
	{
	}
	virtual ~BaseVUmicroCPU() = default;

	virtual const char* GetShortName() const = 0;
	virtual const char* GetLongName() const = 0;
	virtual void Shutdown() = 0;
	virtual void Reset() = 0;

	// 0 for VU0, 1 for VU1.
	const uint32_t m_vuIndex;
};

class InterpVU0 final : public BaseVUmicroCPU
{
public:
	InterpVU0();
	const char* GetShortName() const override { return "intVU0"; }
	const char* GetLongName() const override { return "VU0 Interpreter"; }
	void Shutdown() override {}
	void Reset() override;
};

class InterpVU1 final : public BaseVUmicroCPU
{
public:
	InterpVU1();
	const char* GetShortName() const override { return "intVU1"; }
	const char* GetLongName() const override { return "VU1 Interpreter"; }
	void Shutdown() override {}
	void Reset() override;
};

// The cores in use; null while none is installed.
extern BaseVUmicroCPU* vu0Provider;
extern BaseVUmicroCPU* vu1Provider;

// The VM's interpreter instances.
extern InterpVU0 vu0Interp;
extern InterpVU1 vu1Interp;

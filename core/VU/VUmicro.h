// Vector-unit execution cores. A vector unit runs its micro programs through a core, an object of
// BaseVUmicroCPU: the interpreters (InterpVU0, InterpVU1) or the microVU recompilers. The VM picks
// one core per unit; every core works on the unit's VURegisters record, so the interpreter objects
// keep no state of their own.
#pragma once

#include <cstdint>

struct VURegisters;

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
	// The byte address a program starts at (the interpreters run from TPC).
	virtual void SetStartPC(uint32_t address) = 0;
	// Runs the unit for a budget of unit cycles; the last pair may pass the budget.
	virtual void Execute(uint32_t cycles) = 0;
	// One instruction pair.
	virtual void Step() = 0;
	// Forgets translated code of a micro-memory range.
	virtual void Clear(uint32_t address, uint32_t size) = 0;
	virtual void ResumeXGKick() = 0;

	// Runs the unit, if it is running, for the EE cycles it is behind (at least 16), or for 16
	// cycles at the start of a program. Level with or ahead of the EE, it runs nothing.
	void RunBlock(bool start_up);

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
	void SetStartPC(uint32_t address) override;
	void Execute(uint32_t cycles) override;
	void Step() override;
	void Clear(uint32_t address, uint32_t size) override {}
	void ResumeXGKick() override {}
};

class InterpVU1 final : public BaseVUmicroCPU
{
public:
	InterpVU1();
	const char* GetShortName() const override { return "intVU1"; }
	const char* GetLongName() const override { return "VU1 Interpreter"; }
	void Shutdown() override {}
	void Reset() override;
	void SetStartPC(uint32_t address) override;
	void Execute(uint32_t cycles) override;
	void Step() override;
	void Clear(uint32_t address, uint32_t size) override {}
	void ResumeXGKick() override {}
};

// One instruction pair of VU0 or VU1 (the argument is always that unit's record).
void vu0ExecInstruction(VURegisters& vu);
void vu1ExecInstruction(VURegisters& vu);

// The cores in use; null while none is installed.
extern BaseVUmicroCPU* vu0Provider;
extern BaseVUmicroCPU* vu1Provider;

// The VM's interpreter instances.
extern InterpVU0 vu0Interp;
extern InterpVU1 vu1Interp;

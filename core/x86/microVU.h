// The microVU recompiler's vector-unit cores. Stand-in: they can be picked and reset, but translate
// and run nothing.
#pragma once

#include "core/VU/VUmicro.h"

class recMicroVU0 final : public BaseVUmicroCPU
{
public:
	recMicroVU0();
	const char* GetShortName() const override { return "mVU0"; }
	const char* GetLongName() const override { return "microVU0 Recompiler"; }
	void Shutdown() override {}
	void Reset() override {}
	void SetStartPC(uint32_t address) override {}
	void Execute(uint32_t cycles) override {}
	void Step() override {}
	void Clear(uint32_t address, uint32_t size) override {}
	void ResumeXGKick() override {}
};

class recMicroVU1 final : public BaseVUmicroCPU
{
public:
	recMicroVU1();
	const char* GetShortName() const override { return "mVU1"; }
	const char* GetLongName() const override { return "microVU1 Recompiler"; }
	// Both first wait for the VU1 thread (VU1's state is its own while it has work); the reset
	// also applies the events the thread raised.
	void Shutdown() override;
	void Reset() override;
	void SetStartPC(uint32_t address) override {}
	void Execute(uint32_t cycles) override {}
	void Step() override {}
	void Clear(uint32_t address, uint32_t size) override {}
	void ResumeXGKick() override {}
};

// The process-wide microVU cores.
extern recMicroVU0 microVU0Provider;
extern recMicroVU1 microVU1Provider;

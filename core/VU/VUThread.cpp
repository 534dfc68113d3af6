// The VU1 thread (see VUThread.h).

#include "core/VU/VUThread.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/GIF/GifUnit.h"
#include "core/EEBus.h"
#include "core/R5900.h"
#include "core/SaveStateBase.h"
#include "core/VU/VU.h"
#include "core/VU/VUmicro.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

// Carries VU1 work from the CPU thread to a worker through a ring of words. A producer method
// reserves room, writes the command word and payload at m_localWritePos, then publishes them by
// storing m_writePos; the worker runs each command and only then publishes m_readPos. Equal
// positions mean an empty ring, so the producer must never catch up with the reader from behind.
// Results come back as bits in mtvuGSEvents, which ExecuteVU applies before and after queueing a
// program. Each Run method must read its words in the order its producer wrote them.
VU_Thread mtvuThread;

namespace
{
	constexpr uint32_t VU1_RUNNING = 1u << 8;
	// Bits 8-15, VU1's half of VPU-STAT; updates through this mask leave the low byte as it was.
	constexpr uint32_t VU1_STAT_MASK = 0xFF00;
	constexpr uint32_t VU1_INTC_BIT = 7;

	// Each thread has its own copy, and only ExecuteRingBuffer sets one to true.
	thread_local bool t_onVU1Thread = false;

	constexpr int32_t WordsFor(uint32_t bytes)
	{
		// Rounds up to whole words: 30 bytes take (30 + 3) / 4 = 8.
		return static_cast<int32_t>((bytes + 3) / 4);
	}
} // namespace

bool vuIsVU1ThreadInUse()
{
	return EmuConfig.Cpu.Recompiler.EnableVU1 && EmuConfig.Speedhacks.vuThread;
}

VU_Thread::VU_Thread()
	: m_ring(new uint32_t[RING_SIZE])
{
}

VU_Thread::~VU_Thread()
{
	// The worker reads the ring until it is joined, so the ring can be freed only afterwards.
	Close();
	delete[] m_ring;
}

bool VU_Thread::IsCurrentThread()
{
	return t_onVU1Thread;
}

void VU_Thread::Open()
{
	if (m_thread)
		return;
	// Done before the thread starts, while nobody else reads the positions or the copies.
	Reset();
	m_work.Reset();
	m_stopRequested.store(false, std::memory_order_release);
	m_thread.SetStackSize(STACK_SIZE);
	m_thread.Start([this] { ExecuteRingBuffer(); });
}

void VU_Thread::Close()
{
	if (!m_thread)
		return;
	// Set before the post, because the worker looks at the flag as soon as it wakes. Commands it
	// has not begun to drain by then are not run.
	m_stopRequested.store(true, std::memory_order_release);
	m_work.PostWork();
	m_thread.Join();
}

void VU_Thread::ResetPositions()
{
	// Published and local positions must go to 0 together. The worker has to be idle, since
	// m_localReadPos is a plain variable that it also writes.
	m_writePos.exchange(0, std::memory_order_acq_rel);
	m_readPos.exchange(0, std::memory_order_acq_rel);
	m_localReadPos = 0;
	m_localWritePos = 0;
}

void VU_Thread::Reset()
{
	m_runCyclesIndex = 0;
	ResetPositions();
	std::memset(m_vif, 0, sizeof(m_vif));
	std::memset(m_vifRegs, 0, sizeof(m_vifRegs));
	m_threadVpuStat = 0;
	m_fbrst = 0;
	for (std::atomic<uint32_t>& run : m_runCycles)
		run.exchange(0, std::memory_order_acq_rel);
	mtvuGSEvents.flags.exchange(0, std::memory_order_acq_rel);
}

// --- Producer -----------------------------------------------------------------------------------

void VU_Thread::WaitForSpace(int32_t end)
{
	// Unread words lie from m_readPos up to the end of the lap when the reader is ahead of the
	// producer's position; the producer may not write into them, nor come closer than the margin.
	for (;;)
	{
		// With the producer at 100 and `end` at 4206, a reader at 500 makes it wait. A reader at
		// 50 is behind it, and one at 100 has read everything, so both let it go on.
		const int32_t read = m_readPos.load(std::memory_order_acquire);
		if (!(read > m_localWritePos && read <= end))
			return;
		m_work.PostWork();
		std::this_thread::yield();
	}
}

void VU_Thread::ReserveSpace(int32_t words)
{
	// Equality wraps too, so a command ends at RING_SIZE - 1 at the latest and the word at the
	// producer's position is still inside the ring for the Wrap command.
	if (m_localWritePos + words >= RING_SIZE)
	{
		WaitForSpace(m_localWritePos + 1 + FREE_MARGIN);
		// Word 0 must have been read before the producer moves there: with the reader still at
		// word 0 and commands unread, publishing position 0 would make the ring look empty and the
		// commands after it would be written over the unread ones.
		for (;;)
		{
			const int32_t read = m_readPos.load(std::memory_order_acquire);
			if (read != 0 || read == m_writePos.load(std::memory_order_relaxed))
				break;
			m_work.PostWork();
			std::this_thread::yield();
		}
		// The Wrap word goes in before position 0 is published: a reader at the old position then
		// sees unequal positions, reads this word and moves to 0 itself.
		m_ring[m_localWritePos] = static_cast<uint32_t>(VU_ThreadCommand::Wrap);
		m_localWritePos = 0;
		m_writePos.store(0, std::memory_order_release);
	}
	WaitForSpace(m_localWritePos + words + FREE_MARGIN);
}

void VU_Thread::Write(uint32_t word)
{
	m_ring[m_localWritePos++] = word;
}

// The payload is copied at the call, so the caller may change its buffer once the producer method
// returns.
void VU_Thread::WriteBytes(const void* data, uint32_t size)
{
	std::memcpy(&m_ring[m_localWritePos], data, size);
	const uint32_t tail = size & 3;
	// Zeroes the rest of the last word: 30 bytes leave a tail of 2, so 2 zero bytes follow.
	if (tail)
		std::memset(reinterpret_cast<uint8_t*>(&m_ring[m_localWritePos]) + size, 0, 4 - tail);
	m_localWritePos += WordsFor(size);
}

void VU_Thread::CommitCommand()
{
	// The release store pairs with the worker's acquire load, so a worker that sees the new
	// position also sees the words before it.
	m_writePos.store(m_localWritePos, std::memory_order_release);
	m_work.PostWork();
}

uint32_t VU_Thread::GetEstimate() const
{
	uint32_t sum = 0;
	for (const std::atomic<uint32_t>& run : m_runCycles)
		sum += run.load(std::memory_order_relaxed);
	// The mean of the last four runs: 8000, 4000, 0 and 0 give 3000. Means below 5 return the
	// floor, so the estimate is never 0.
	const uint32_t estimate = sum / 4;
	return estimate < 5 ? ESTIMATE_FLOOR : estimate;
}

void VU_Thread::ExecuteVU(uint32_t address, uint32_t top, uint32_t itop, uint32_t fbrst)
{
	ApplyGSEvents();
	// One command word and four operands, in the order RunExecute reads them.
	ReserveSpace(5);
	Write(static_cast<uint32_t>(VU_ThreadCommand::Execute));
	Write(address);
	Write(top);
	Write(itop);
	Write(fbrst);
	// Published without CommitCommand: a sleeping worker is woken by the post further down, after
	// the semaphore and the GIF unit have been told of the coming packet.
	m_writePos.store(m_localWritePos, std::memory_order_release);
	mtvuPacketSema.Expect();
	if (vuIsVU1ThreadInUse())
		gifUnit.TransferGSPacket(GIF_TRANS_MTVU, nullptr, 0, false);
	m_work.PostWork();

	const uint32_t estimate = GetEstimate();
	// The cap limits only this charge: an estimate of 5000 with a skip of 2 charges 3000 * 2 =
	// 6000 cycles, and a skip of 0 charges none. The interrupt below is scheduled with the
	// uncapped estimate.
	const uint64_t charge = static_cast<uint64_t>(std::min(estimate, ESTIMATE_CAP)) * EmuConfig.Speedhacks.EECycleSkip;
	cpuRegs.cycle += charge;
	VU0.cycle += charge;
	ApplyGSEvents();

	if (!EmuConfig.Speedhacks.vu1Instant)
	{
		VU0.VI[REG_VPU_STAT].UL |= VU1_RUNNING;
		eeBus().ScheduleInterrupt(VU_MTVU_BUSY, static_cast<int32_t>(estimate));
	}
}

void VU_Thread::QueueMemoryWrite(VU_ThreadCommand command, uint32_t address, const void* data, uint32_t size)
{
	// Never past the end of VU1's 16 KB memories: what would cross it continues at address 0.
	address &= MEMORY_SIZE - 1;
	// Of a larger upload only the first 16 KB are queued; a size of 0 queues nothing.
	size = std::min(size, MEMORY_SIZE);
	const uint8_t* bytes = static_cast<const uint8_t*>(data);
	while (size != 0)
	{
		// 0x20 bytes at 0x3FF0 become two commands: 0x10 bytes at 0x3FF0 and 0x10 at 0.
		const uint32_t part = std::min(size, MEMORY_SIZE - address);
		ReserveSpace(3 + WordsFor(part));
		Write(static_cast<uint32_t>(command));
		Write(address);
		Write(part);
		WriteBytes(bytes, part);
		CommitCommand();
		bytes += part;
		size -= part;
		address = 0;
	}
}

void VU_Thread::WriteMicroMem(uint32_t address, const void* data, uint32_t size)
{
	QueueMemoryWrite(VU_ThreadCommand::WriteMicroMem, address, data, size);
}

void VU_Thread::WriteDataMem(uint32_t address, const void* data, uint32_t size)
{
	QueueMemoryWrite(VU_ThreadCommand::WriteDataMem, address, data, size);
}

void VU_Thread::WriteVIRegs(const REG_VI* regs)
{
	ReserveSpace(1 + VI_PAYLOAD_WORDS);
	Write(static_cast<uint32_t>(VU_ThreadCommand::WriteVIRegs));
	WriteBytes(regs, VI_PAYLOAD_WORDS * 4);
	CommitCommand();
}

void VU_Thread::WriteVFRegs(const VECTOR* regs)
{
	ReserveSpace(1 + VF_PAYLOAD_WORDS);
	Write(static_cast<uint32_t>(VU_ThreadCommand::WriteVFRegs));
	WriteBytes(regs, VF_PAYLOAD_WORDS * 4);
	CommitCommand();
}

void VU_Thread::WriteCol(const uint32_t col[4])
{
	ReserveSpace(5);
	Write(static_cast<uint32_t>(VU_ThreadCommand::WriteCol));
	WriteBytes(col, 16);
	CommitCommand();
}

void VU_Thread::WriteRow(const uint32_t row[4])
{
	ReserveSpace(5);
	Write(static_cast<uint32_t>(VU_ThreadCommand::WriteRow));
	WriteBytes(row, 16);
	CommitCommand();
}

void VU_Thread::QueueVifUnpack(const void* vif_state, const uint32_t* vif_regs, const void* data, uint32_t size)
{
	// The 16 fixed words are the command, 8 of unpack state, 6 registers and the size.
	ReserveSpace(16 + WordsFor(size));
	Write(static_cast<uint32_t>(VU_ThreadCommand::VifUnpack));
	uint32_t state[8] = {};
	std::memcpy(state, static_cast<const uint8_t*>(vif_state) + VIF_UNPACK_STATE_OFFSET, VIF_UNPACK_STATE_BYTES);
	WriteBytes(state, sizeof(state));
	for (const uint32_t offset : {VifReg::CYCLE, VifReg::MODE, VifReg::NUM, VifReg::MASK, VifReg::ITOP, VifReg::TOP})
		Write(vif_regs[offset / 4]);
	Write(size);
	WriteBytes(data, size);
	CommitCommand();
}

bool VU_Thread::WaitUntilIdle()
{
	if (!m_thread)
		return true;
	if (!m_work.WaitForEmpty())
		return false;
	// The worker may report empty while it still finishes the last command it took from the ring
	// without a notification (it reads the ring until it is empty, then sleeps). The read position
	// it publishes after each command says when the ring is drained and orders its writes (VU memory)
	// before whatever the caller does next.
	while (m_readPos.load(std::memory_order_acquire) != m_writePos.load(std::memory_order_acquire))
		std::this_thread::yield();
	return true;
}

void VU_Thread::ApplyGSEvents()
{
	std::atomic<uint32_t>& events = mtvuGSEvents.flags;
	// A snapshot: each branch clears only its own bit, so an event raised meanwhile stays pending
	// for the next call.
	const uint32_t pending = events.load(std::memory_order_acquire);
	if (pending == 0)
		return;
	uint32_t& vpu_stat = VU0.VI[REG_VPU_STAT].UL;
	if (pending & EVENT_SIGNAL)
	{
		const uint64_t signal = mtvuGSEvents.signal.load(std::memory_order_acquire);
		events.fetch_and(~EVENT_SIGNAL, std::memory_order_acq_rel);
		gifUnit.ApplyMTVUSignal(static_cast<uint32_t>(signal), static_cast<uint32_t>(signal >> 32));
	}
	if (pending & EVENT_FINISH)
	{
		events.fetch_and(~EVENT_FINISH, std::memory_order_acq_rel);
		gifUnit.ApplyMTVUFinish();
	}
	if (pending & EVENT_LABEL)
	{
		// The bit falls before the value is taken, so a label bit set after this stays for the
		// next call; the exchange with 0 keeps this value from being applied twice.
		events.fetch_and(~EVENT_LABEL, std::memory_order_acq_rel);
		const uint64_t label = mtvuGSEvents.label.exchange(0, std::memory_order_acq_rel);
		gifUnit.ApplyMTVULabel(static_cast<uint32_t>(label), static_cast<uint32_t>(label >> 32));
	}
	if (pending & EVENT_PROGRAM_END)
	{
		events.fetch_and(~EVENT_PROGRAM_END, std::memory_order_acq_rel);
		// Without vu1Instant the running bit stays set here; ExecuteVU scheduled VU_MTVU_BUSY when
		// it set it.
		if (EmuConfig.Speedhacks.vu1Instant)
			vpu_stat &= ~VU1_STAT_MASK;
	}
	if (pending & EVENT_INTERRUPT_END)
	{
		events.fetch_and(~EVENT_INTERRUPT_END, std::memory_order_acq_rel);
		// Leaves bit 10 alone set in VU1's half. This comes after the program-end branch, which
		// would clear the bit again if both events were pending.
		vpu_stat = (vpu_stat & ~VU1_STAT_MASK) | 0x0400;
		eeBus().RaiseIntc(VU1_INTC_BIT);
	}
}

// --- VU1 thread ---------------------------------------------------------------------------------

uint32_t VU_Thread::Read()
{
	return m_ring[m_localReadPos++];
}

void VU_Thread::ReadBytes(void* dest, uint32_t size)
{
	std::memcpy(dest, &m_ring[m_localReadPos], size);
	m_localReadPos += WordsFor(size);
}

void VU_Thread::ExecuteRingBuffer()
{
	Threading::SetNameOfCurrentThread("MTVU");
	// Set before the first command runs, because VU1's code picks the VPU-STAT word to use through
	// IsCurrentThread.
	t_onVU1Thread = true;
	for (;;)
	{
		m_work.WaitForWork();
		if (m_stopRequested.load(std::memory_order_acquire))
		{
			m_work.Kill();
			break;
		}
		// Drains the ring without sleeping. The acquire load makes the payload behind the position
		// visible; the worker's own position needs no ordering.
		while (m_readPos.load(std::memory_order_relaxed) != m_writePos.load(std::memory_order_acquire))
		{
			const VU_ThreadCommand command = static_cast<VU_ThreadCommand>(Read());
			if (command == VU_ThreadCommand::Wrap)
			{
				m_localReadPos = 0;
				m_readPos.store(0, std::memory_order_release);
				continue;
			}
			RunCommand(command);
			// Published only after the command has run: handlers read their payload in place in
			// the ring, and WaitUntilIdle takes equal positions as proof that the work is done.
			m_readPos.store(m_localReadPos, std::memory_order_release);
		}
	}
	t_onVU1Thread = false;
}

void VU_Thread::RunCommand(VU_ThreadCommand command)
{
	switch (command)
	{
		case VU_ThreadCommand::Execute:
			RunExecute();
			break;
		case VU_ThreadCommand::WriteMicroMem:
		case VU_ThreadCommand::WriteDataMem:
		{
			const uint32_t address = Read() & (MEMORY_SIZE - 1);
			const uint32_t size = Read();
			const uint32_t copied = std::min(size, MEMORY_SIZE - address);
			if (command == VU_ThreadCommand::WriteMicroMem)
			{
				if (vu1Provider)
					vu1Provider->Clear(address, copied);
				std::memcpy(VU1.microMem + address, &m_ring[m_localReadPos], copied);
			}
			else
			{
				std::memcpy(VU1.dataMem + address, &m_ring[m_localReadPos], copied);
			}
			// Advances by the queued size, not the copied one, so that the next read lands on a
			// command word.
			m_localReadPos += WordsFor(size);
			break;
		}
		case VU_ThreadCommand::WriteVIRegs:
			ReadBytes(VU1.VI, VI_PAYLOAD_WORDS * 4);
			break;
		case VU_ThreadCommand::WriteVFRegs:
			ReadBytes(VU1.VF, VF_PAYLOAD_WORDS * 4);
			break;
		case VU_ThreadCommand::WriteCol:
			// COL lies at bytes 16-31 of the record and ROW at 0-15; the unpack state follows at
			// 32.
			ReadBytes(m_vif + 16, 16);
			break;
		case VU_ThreadCommand::WriteRow:
			ReadBytes(m_vif, 16);
			break;
		case VU_ThreadCommand::VifUnpack:
			RunVifUnpack();
			break;
		default:
			// Nothing else is ever written; a damaged word would lose the thread's place.
			Console::Error("MTVU: unknown ring command %u", static_cast<uint32_t>(command));
			break;
	}
}

void VU_Thread::RunExecute()
{
	const uint32_t address = Read();
	m_vifRegs[VifReg::TOP / 4] = Read();
	m_vifRegs[VifReg::ITOP / 4] = Read();
	m_fbrst = Read();

	VURegisters& vu = VU1;
	// Starts at 0 so that vu.cycle is this run's length when it is stored below.
	vu.cycle = 0;
	// 0xFFFFFFFF keeps the current TPC. Other addresses count 8-byte instructions and wrap at
	// 0x800: 0x810 becomes 0x10, byte 0x80.
	if (address != 0xFFFFFFFFu)
		vu.VI[REG_TPC].UL = address & 0x7FF;
	if (vu1Provider)
	{
		// The run starts here, on this thread: the CPU thread's VPU-STAT is not this thread's to
		// read or write.
		m_threadVpuStat = (m_threadVpuStat & ~VU1_STAT_MASK) | VU1_RUNNING;
		vu1Provider->SetStartPC(vu.VI[REG_TPC].UL * 8);
		vu1Provider->Execute(RUN_BUDGET);
	}
	// Both calls are made even without a provider, since ExecuteVU announced one packet for each
	// command.
	gifUnit.gifPath[0].PushMTVUPacket();
	mtvuPacketSema.Done();
	m_runCycles[m_runCyclesIndex].store(static_cast<uint32_t>(vu.cycle), std::memory_order_relaxed);
	m_runCyclesIndex = (m_runCyclesIndex + 1) & 3;
}

void VU_Thread::RunVifUnpack()
{
	ReadBytes(m_vif + VIF_UNPACK_STATE_OFFSET, VIF_UNPACK_STATE_BYTES);
	// Skips what is left of the 8 state words; 30 bytes already fill 8, so this adds 0.
	m_localReadPos += 8 - WordsFor(VIF_UNPACK_STATE_BYTES);
	for (const uint32_t offset : {VifReg::CYCLE, VifReg::MODE, VifReg::NUM, VifReg::MASK, VifReg::ITOP, VifReg::TOP})
		m_vifRegs[offset / 4] = Read();
	const uint32_t size = Read();
	// Points into the ring, so the handler may use the data only until it returns.
	const uint8_t* data = reinterpret_cast<const uint8_t*>(&m_ring[m_localReadPos]);
	const uint32_t cycle = m_vifRegs[VifReg::CYCLE / 4];
	const uint32_t cl = cycle & 0xFF;
	const uint32_t wl = (cycle >> 8) & 0xFF;
	// A WL of 0 counts as 256: (0 - 1) & 0xFF is 255, which is at least any CL. WL 4 with CL 1
	// fills (3 >= 1), WL 4 with CL 4 does not.
	const bool filling = ((wl - 1) & 0xFF) >= cl;
	if (const UnpackHandler handler = m_unpackHandler.load(std::memory_order_acquire))
		handler(data, filling);
	m_localReadPos += WordsFor(size);
}

// --- Save state ---------------------------------------------------------------------------------

bool vuThreadFreeze(SaveStateBase& state, const uint32_t vif1_row[4], const uint32_t vif1_col[4])
{
	VU_Thread& t = mtvuThread;
	if (!state.FreezeTag("MTVU"))
		return false;

	if (state.IsLoading())
	{
		// The register and VIF sections are loaded already: the thread's copies take them over.
		t.ResetPositions();
		t.WriteCol(vif1_col);
		t.WriteRow(vif1_row);
		// Memories and registers are copied back onto themselves through the ring; the micro
		// upload also makes the worker call the provider's Clear for that range.
		t.WriteMicroMem(0, VU1.microMem, VUMemorySize::VU1Micro);
		t.WriteDataMem(0, VU1.dataMem, VUMemorySize::VU1Data);
		t.WriteVIRegs(VU1.VI);
		t.WriteVFRegs(VU1.VF);
	}

	// The locals serve both directions: saving writes them out, loading replaces them.
	uint32_t runs[4];
	for (int i = 0; i < 4; i++)
		runs[i] = t.m_runCycles[i].load(std::memory_order_relaxed);
	uint32_t events = mtvuGSEvents.flags.load(std::memory_order_acquire);
	uint64_t signal = mtvuGSEvents.signal.load(std::memory_order_acquire);
	uint64_t label = mtvuGSEvents.label.load(std::memory_order_acquire);
	uint32_t index = t.m_runCyclesIndex;
	state.FreezeMem(runs, sizeof(runs));
	state.Freeze(events);
	state.Freeze(signal);
	state.Freeze(label);
	state.Freeze(index);
	// A section that failed to load leaves the counters and events untouched.
	if (state.IsLoading() && state.IsOkay())
	{
		for (int i = 0; i < 4; i++)
			t.m_runCycles[i].store(runs[i], std::memory_order_relaxed);
		mtvuGSEvents.flags.store(events, std::memory_order_release);
		mtvuGSEvents.signal.store(signal, std::memory_order_release);
		mtvuGSEvents.label.store(label, std::memory_order_release);
		// Keeps a loaded index inside the four-entry array.
		t.m_runCyclesIndex = index & 3;
	}
	return state.IsOkay();
}

// Freezing the machine into a save state and restoring it.

#include "core/VM/SaveState.h"

#include "common/Console.h"
#include "common/Error.h"
#include "core/Achievements/Achievements.h"
#include "core/CDVD/Cdvd.h"
#include "core/CDVD/PS1CdRom.h"
#include "core/Config.h"
#include "core/DebugTools/Breakpoints.h"
#include "core/Debugger/SymbolImporter.h"
#include "core/EE/bios/BiosImage.h"
#include "core/EE/interpreter/COP0.h"
#include "core/EE/counters/Counters.h"
#include "core/EE/interpreter/DataCache.h"
#include "core/EE/memory/Devices.h"
#include "core/EE/memory/Fastmem.h"
#include "core/EE/bios/FastBoot.h"
#include "core/EE/interpreter/R5900Syscall.h"
#include "core/EE/dma/SifDma.h"
#include "core/EE/dma/SprDma.h"
#include "core/EE/memory/vtlb.h"
#include "core/GS/GS.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/MTGS.h"
#include "core/GIF/GifDma.h"
#include "core/GIF/GifUnit.h"
#include "core/GS/Renderers/Base/GSRenderer.h"
#include "core/Host.h"
#include "core/EE/HwRegisters.h"
#include "core/IOP/IopCounters.h"
#include "core/IOP/IopHostFiles.h"
#include "core/IOP/IopMem.h"
#include "core/IOP/R3000A.h"
#include "core/IPU/Ipu.h"
#include "core/IPU/IpuDma.h"
#include "core/R5900.h"
#include "core/EE/R5900Events.h"
#include "core/SIO/MultitapProtocol.h"
#include "core/SIO/Pad.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/SPU2/Spu2.h"
#include "core/SaveStateBase.h"
#include "core/StateWrapper.h"
#include "core/SysMemory.h"
#include "core/USB/USBHost.h"
#include "core/VIF/VifState.h"
#include "core/VM/VMManager.h"
#include "core/VM/VMManagerInternal.h"
#include "core/VU/VU.h"
#include "core/VU/VUThread.h"
#include "core/x86/microVU.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

// Turns the machine into one byte buffer with a list of named slices, and loads such slices from
// an archive back into live memory. A save writes the firmware section and the internal sections
// as the first slice, then lets the table's entries append theirs; a load walks the same order.
// Many sections use one function for both directions, and the state or wrapper passed in decides
// whether bytes go out or come in. A load checks the archive first, waits for the VU1 and GS
// threads, then overwrites the machine, and from there on a failure resets the VM.
uint64_t BaseSavestateEntry::GetMaxSize() const
{
	return SaveStateArchive::MAX_VARIABLE_ENTRY_SIZE;
}

namespace
{
	// The name field takes this many bytes however short the name is. Another value would move the
	// sections behind it, and states already on disk would no longer line up.
	constexpr uint32_t BIOS_DESCRIPTION_SIZE = 256;

	// A fixed memory block, saved and loaded as it is.
	class MemorySavestateEntry : public BaseSavestateEntry
	{
	public:
		// Copies the file over the live block. A file shorter than the block still succeeds, and
		// the bytes it does not reach keep what they held before. With a 0x4000 block and a 0x3000
		// file, 0x3000 bytes are copied, the last 0x1000 stay as they were and a yellow line is
		// logged.
		[[nodiscard]] bool FreezeIn(const std::vector<uint8_t>* data) override
		{
			uint8_t* block = GetDataPtr();
			const uint32_t size = GetDataSize();
			// A missing file is accepted as long as the block exists; a missing block fails with
			// or without a file.
			if (!data || !block)
				return block != nullptr;
			const uint32_t got = static_cast<uint32_t>(std::min<size_t>(size, data->size()));
			// An empty file has no bytes to copy (and no buffer to copy them from).
			if (got > 0)
				std::memcpy(block, data->data(), got);
			if (got < size)
			{
				Console::WriteLnColor(Console::Color_Yellow,
					" '%s' is incomplete (expected 0x%x bytes, loading only 0x%x bytes)", GetFilename(), size, got);
			}
			return true;
		}

		[[nodiscard]] bool FreezeOut(SaveStateBase& writer) override
		{
			uint8_t* block = GetDataPtr();
			if (!block)
				return false;
			return writer.FreezeMem(block, GetDataSize());
		}

		bool IsRequired() const override { return true; }
		// The block size is the exact limit, so a file with even one byte more is refused by the
		// archive reader and does not reach FreezeIn().
		uint64_t GetMaxSize() const override { return GetDataSize(); }

		// Asked for again on each save and load, because the table of entries outlives any one
		// call while the block may not exist yet. Null makes both directions fail.
		virtual uint8_t* GetDataPtr() const = 0;
		virtual uint32_t GetDataSize() const = 0;
	};

	class SavestateEntry_EmotionMemory final : public MemorySavestateEntry
	{
	public:
		const char* GetFilename() const override { return "eeMemory.bin"; }
		uint8_t* GetDataPtr() const override
		{
			EEMemoryBlock* block = SysMemory::GetEEMemoryBlock();
			return block ? block->Main : nullptr;
		}
		// Taken at run time: a state saved with less EE memory fills only the front of this block,
		// and one saved with more is refused through GetMaxSize().
		uint32_t GetDataSize() const override { return SysMemory::GetEERAMSize(); }
	};

	class SavestateEntry_IopMemory final : public MemorySavestateEntry
	{
	public:
		const char* GetFilename() const override { return "iopMemory.bin"; }
		uint8_t* GetDataPtr() const override { return IOPmem; }
		uint32_t GetDataSize() const override { return SysMemory::GetIOPRAMSize(); }
	};

	class SavestateEntry_HwRegs final : public MemorySavestateEntry
	{
	public:
		const char* GetFilename() const override { return "eeHwRegs.bin"; }
		uint8_t* GetDataPtr() const override { return eeHw; }
		// This relies on eeHw being an array; for a pointer, sizeof would give the size of the
		// pointer.
		uint32_t GetDataSize() const override { return sizeof(eeHw); }
	};

	class SavestateEntry_IopHwRegs final : public MemorySavestateEntry
	{
	public:
		const char* GetFilename() const override { return "iopHwRegs.bin"; }
		uint8_t* GetDataPtr() const override { return IopHw::GetRegisterPage(); }
		uint32_t GetDataSize() const override { return 0x10000; }
	};

	class SavestateEntry_Scratchpad final : public MemorySavestateEntry
	{
	public:
		const char* GetFilename() const override { return "Scratchpad.bin"; }
		uint8_t* GetDataPtr() const override
		{
			EEMemoryBlock* block = SysMemory::GetEEMemoryBlock();
			return block ? block->Scratch : nullptr;
		}
		uint32_t GetDataSize() const override { return ConsoleMemorySize::Scratch; }
	};

	// VU data and micro memories.
	class SavestateEntry_VUMemory final : public MemorySavestateEntry
	{
	public:
		// The caller must pair the size with the memory that unit and micro select, as nothing
		// here compares them: unit 1 with micro true belongs with VUMemorySize::VU1Micro.
		SavestateEntry_VUMemory(const char* filename, uint32_t unit, bool micro, uint32_t size)
			: m_filename(filename)
			, m_unit(unit)
			, m_micro(micro)
			, m_size(size)
		{
		}
		const char* GetFilename() const override { return m_filename; }
		uint8_t* GetDataPtr() const override { return m_micro ? vuRegs[m_unit].microMem : vuRegs[m_unit].dataMem; }
		uint32_t GetDataSize() const override { return m_size; }

	private:
		// Not owned or copied, so the text must outlive the entry. CreateEntries() passes string
		// literals.
		const char* m_filename;
		uint32_t m_unit;
		bool m_micro;
		uint32_t m_size;
	};

	using ComponentFreezeFunction = int32_t (*)(uint32_t mode, GSFreezeData* data);

	// A component saved through its freeze function (mode 2 size, 1 save, 0 load; 0 on success).
	class ComponentSavestateEntry final : public BaseSavestateEntry
	{
	public:
		ComponentSavestateEntry(const char* filename, const char* name, ComponentFreezeFunction function)
			: m_filename(filename)
			, m_name(name)
			, m_function(function)
		{
		}

		const char* GetFilename() const override { return m_filename; }
		bool IsRequired() const override { return true; }

		// The component's own freeze size.
		uint64_t GetMaxSize() const override
		{
			// The size query carries a null buffer, so a component must answer mode 2 without
			// touching the data pointer. A failed or negative answer becomes a limit of 0, and any
			// file with content is then refused.
			GSFreezeData fd = {0, nullptr};
			if (m_function(2, &fd) != 0 || fd.size < 0)
				return 0;
			return static_cast<uint64_t>(fd.size);
		}

		// Takes exactly as many bytes as the component asks for now. If it asks for 800, a file of
		// 500 bytes fails before the component sees any of it, while one of 900 was already turned
		// away by the limit from GetMaxSize().
		[[nodiscard]] bool FreezeIn(const std::vector<uint8_t>* data) override
		{
			if (!data)
				return true;
			GSFreezeData fd = {0, nullptr};
			// A failed size query counts as size 0 here: nothing is copied, and the load call
			// below still decides the result.
			if (m_function(2, &fd) != 0 || fd.size < 0)
				fd.size = 0;
			Console::WriteLn("  Loading %s", m_name);
			// The file's bytes are const while the component gets a writable pointer, so it works
			// on a copy.
			std::vector<uint8_t> buffer(static_cast<size_t>(fd.size), 0);
			if (fd.size >= 1)
			{
				if (data->size() < buffer.size())
				{
					Console::ErrorFmt("* {}: Failed to decompress save data", m_name);
					return false;
				}
				std::memcpy(buffer.data(), data->data(), buffer.size());
			}
			fd.data = buffer.data();
			if (m_function(0, &fd) != 0)
			{
				Console::ErrorFmt("* {}: Failed to load freeze data", m_name);
				return false;
			}
			return true;
		}

		[[nodiscard]] bool FreezeOut(SaveStateBase& writer) override
		{
			GSFreezeData fd = {0, nullptr};
			if (m_function(2, &fd) != 0 || fd.size < 0)
			{
				Console::ErrorFmt("* {}: Failed to get freeze size", m_name);
				return false;
			}
			if (fd.size == 0)
				return true;
			// The component writes straight into the state's buffer. Room is made first and the
			// pointer fetched afterwards, since growing a buffer can move it. CommitBlock() runs
			// only after success, so bytes of a failed save are not counted.
			writer.PrepBlock(static_cast<size_t>(fd.size));
			if (writer.HasError())
				return false;
			Console::WriteLn("  Saving %s", m_name);
			fd.data = writer.GetBlockPtr();
			if (m_function(1, &fd) != 0)
			{
				Console::ErrorFmt("* {}: Failed to save freeze data", m_name);
				return false;
			}
			writer.CommitBlock(static_cast<size_t>(fd.size));
			return true;
		}

	private:
		const char* m_filename;
		const char* m_name;
		ComponentFreezeFunction m_function;
	};

	// A component whose state is variable in size, through a StateWrapper.
	class WrapperSavestateEntry final : public BaseSavestateEntry
	{
	public:
		WrapperSavestateEntry(const char* filename, bool required, bool (*function)(StateWrapper& sw))
			: m_filename(filename)
			, m_required(required)
			, m_function(function)
		{
		}

		const char* GetFilename() const override { return m_filename; }
		bool IsRequired() const override { return m_required; }

		[[nodiscard]] bool FreezeIn(const std::vector<uint8_t>* data) override
		{
			// Gives the stream a non-null address when the file is missing or empty. The length is
			// then 0, and the component's function decides whether it can live with that;
			// FreezeUSB() does while no controller exists.
			static const uint8_t empty = 0;
			const uint8_t* bytes = (data && !data->empty()) ? data->data() : &empty;
			const uint32_t size = data ? static_cast<uint32_t>(data->size()) : 0;
			StateWrapper::ReadOnlyMemoryStream stream(bytes, size);
			StateWrapper sw(&stream, StateWrapper::Mode::Read, SaveStateBase::VERSION);
			return m_function(sw);
		}

		[[nodiscard]] bool FreezeOut(SaveStateBase& writer) override
		{
			// The size is not known before the component has run, so its bytes gather in a growing
			// stream and go to the state as one block afterwards.
			StateWrapper::VectorMemoryStream stream(0x4000);
			StateWrapper sw(&stream, StateWrapper::Mode::Write, SaveStateBase::VERSION);
			const bool result = m_function(sw);
			const std::vector<uint8_t>& bytes = stream.GetBuffer();
			// A component that succeeds without writing a byte appends nothing. Its list entry
			// then has size 0, and SaveStateArchive::Write() leaves such an entry out of the
			// archive.
			if (result && !bytes.empty())
			{
				writer.PrepBlock(bytes.size());
				if (writer.HasError())
					return false;
				std::memcpy(writer.GetBlockPtr(), bytes.data(), bytes.size());
				writer.CommitBlock(bytes.size());
			}
			return result;
		}

	private:
		const char* m_filename;
		bool m_required;
		bool (*m_function)(StateWrapper& sw);
	};

	// The achievements client's progress, one opaque block; nothing while the module is inactive. A
	// state without it loads (the client then starts its progress over).
	class SaveStateEntry_Achievements final : public BaseSavestateEntry
	{
	public:
		const char* GetFilename() const override { return "Achievements.bin"; }
		bool IsRequired() const override { return false; }
		[[nodiscard]] bool FreezeIn(const std::vector<uint8_t>* data) override
		{
			if (!Achievements::IsActive())
				return true;
			// A missing file must still reach the client, as an empty span; skipping the call
			// would keep the progress made before the load.
			Achievements::LoadState(data ? std::span<const uint8_t>(*data) : std::span<const uint8_t>());
			return true;
		}
		[[nodiscard]] bool FreezeOut(SaveStateBase& writer) override
		{
			if (!Achievements::IsActive())
				return true;
			Achievements::SaveState(writer);
			return writer.IsOkay();
		}
	};

	// USB's archive file (the pads' are Pad::DoState's): nothing to hold while no controller exists.
	[[nodiscard]] bool FreezeUSB(StateWrapper& sw)
	{
		// Without a controller a load leaves the file's bytes unread and a save writes none, so
		// USB.bin is then absent from the archive. That is why its entry is registered as not
		// required.
		if (!USB::GetController())
			return !sw.HasError();
		return USB::DoState(sw);
	}

	// Fits MTGS::Freeze() to the signature of a component's freeze function. The result starts at
	// -1, so a request that does not fill it in counts as failed, as ComponentSavestateEntry
	// accepts only 0.
	int32_t FreezeGS(uint32_t mode, GSFreezeData* data)
	{
		MTGS::FreezeData record = {data, -1};
		// The mode numbers 0, 1 and 2 are cast as they are, so the values of FreezeAction must
		// keep matching them.
		MTGS::Freeze(static_cast<FreezeAction>(mode), record);
		return record.retval;
	}

	// The order is a rule: SaveState_LoadArchive() pairs entry i with present[i], which
	// LocateEntries() fills from row i of ENTRY_TABLE. An entry that is added, removed or moved
	// here needs the same change there, or a file would be judged present by another file's row.
	std::vector<std::unique_ptr<BaseSavestateEntry>> CreateEntries()
	{
		std::vector<std::unique_ptr<BaseSavestateEntry>> entries;
		entries.push_back(std::make_unique<SavestateEntry_EmotionMemory>());
		entries.push_back(std::make_unique<SavestateEntry_IopMemory>());
		entries.push_back(std::make_unique<SavestateEntry_HwRegs>());
		entries.push_back(std::make_unique<SavestateEntry_IopHwRegs>());
		entries.push_back(std::make_unique<SavestateEntry_Scratchpad>());
		entries.push_back(std::make_unique<SavestateEntry_VUMemory>("vu0Memory.bin", 0, false, VUMemorySize::VU0Data));
		entries.push_back(std::make_unique<SavestateEntry_VUMemory>("vu1Memory.bin", 1, false, VUMemorySize::VU1Data));
		entries.push_back(std::make_unique<SavestateEntry_VUMemory>("vu0MicroMem.bin", 0, true, VUMemorySize::VU0Micro));
		entries.push_back(std::make_unique<SavestateEntry_VUMemory>("vu1MicroMem.bin", 1, true, VUMemorySize::VU1Micro));
		entries.push_back(
			std::make_unique<ComponentSavestateEntry>("SPU2.bin", "SPU2", &SPU2::DoFreeze));
		entries.push_back(std::make_unique<WrapperSavestateEntry>("USB.bin", false, &FreezeUSB));
		entries.push_back(std::make_unique<WrapperSavestateEntry>("PAD.bin", true, &Pad::DoState));
		entries.push_back(std::make_unique<ComponentSavestateEntry>("GS.bin", "GS", &FreezeGS));
		entries.push_back(std::make_unique<SaveStateEntry_Achievements>());
		return entries;
	}

	// The controllers' block: one wrapper over the rest of the buffer.
	[[nodiscard]] bool FreezeControllers(SaveStateBase& state)
	{
		if (state.HasError())
			return false;
		if (state.IsSaving())
		{
			// The block is appended without its length. A load therefore offers the wrapper all
			// the bytes that remain and learns from the stream's position how many belonged to the
			// controllers.
			StateWrapper::VectorMemoryStream stream;
			StateWrapper sw(&stream, StateWrapper::Mode::Write, state.GetVersion());
			if (!SaveState_FreezeControllers(sw) || sw.HasError())
				return false;
			std::vector<uint8_t> bytes = stream.GetBuffer();
			return state.FreezeMem(bytes.data(), bytes.size());
		}

		std::vector<uint8_t>& buffer = state.GetBuffer();
		const size_t offset = state.GetPosition();
		StateWrapper::ReadOnlyMemoryStream stream(
			buffer.data() + offset, static_cast<uint32_t>(buffer.size() - offset));
		StateWrapper sw(&stream, StateWrapper::Mode::Read, state.GetVersion());
		const bool ok = SaveState_FreezeControllers(sw);
		const uint32_t used = stream.GetPosition();
		// The block must end before the buffer does, because the disc, Deci2, frame count and host
		// file sections follow it. With 5000 bytes in the buffer, an offset of 4000 and 1000 used,
		// nothing would be left for them and the load is refused.
		if (!ok || sw.HasError() || offset + used >= buffer.size())
		{
			state.SetError();
			return false;
		}
		// Moves the outer state past what the inner stream used; otherwise PS1CdRom::Freeze()
		// would start reading at the controllers' block again.
		state.CommitBlock(used);
		return true;
	}

	std::string TranslateSaveState(const char* text)
	{
		return Host::TranslateToString("SaveState", text);
	}
} // namespace

const std::vector<std::unique_ptr<BaseSavestateEntry>>& SaveState_GetEntries()
{
	// Built on the first call, and only once even if two threads arrive together. The entries hold
	// names, sizes and function pointers but nothing about a running save, so the same objects
	// serve all saves and loads.
	static const std::vector<std::unique_ptr<BaseSavestateEntry>> s_entries = CreateEntries();
	return s_entries;
}

bool SaveState_FreezeControllers(StateWrapper& sw)
{
	// A refused SIO0 section stops the load before SIO2 takes anything from it.
	bool ok = g_Sio0.DoState(sw);
	if (!ok && sw.IsReading())
		return false;
	// DoState() stands left of the && so that a save still writes the SIO2 section after SIO0
	// failed; the result stays false all the same.
	ok = g_Sio2.DoState(sw) && ok;
	// Both multitaps are read into copies and taken together: a refused section changes neither.
	std::array<MultitapProtocol, 2> multitaps = g_MultitapPorts;
	// Here ok comes first: after a failed SIO section the multitaps are not run.
	ok = ok && multitaps[0].DoState(sw) && multitaps[1].DoState(sw);
	if (ok && sw.IsReading())
		g_MultitapPorts = multitaps;
	return ok && !sw.HasError();
}

bool SaveStateBase::FreezeBios()
{
	if (!FreezeTag("BIOS"))
		return false;

	// The state works on local copies, so on a load the globals still describe the running BIOS
	// and can be compared with what the file says.
	uint32_t crc = biosChecksum;
	char description[BIOS_DESCRIPTION_SIZE] = {};
	// At most 255 characters are copied and the rest of the zeroed field stays zero, so a name of
	// 300 characters is cut to 255 and still ends in a terminator.
	std::strncpy(description, biosDescription.c_str(), sizeof(description) - 1);
	Freeze(crc);
	FreezeMem(description, sizeof(description));
	// Another BIOS only brings a warning, and the load goes on.
	if (IsLoading() && IsOkay() && crc != biosChecksum)
	{
		// These bytes came from the file and may lack a terminator, which the %s below depends on.
		description[sizeof(description) - 1] = '\0';
		Console::Error("\n  Warning: BIOS Version Mismatch, savestate may be unstable!");
		Console::Error("    Current BIOS:   %s (crc=0x%08x)\n    Savestate BIOS: %s (crc=0x%08x)\n",
			biosDescription.c_str(), biosChecksum, description, crc);
	}
	return IsOkay();
}

// Nothing but position links the bytes to their owners, so saving and loading must pass the same
// sections in the same order and sizes. A load writes into the live globals as it goes, and a
// failure halfway leaves a mix of old and new that the caller has to reset. Only
// SysMemory::Freeze() is handed the error object, so false can also come back without a message.
bool SaveStateBase::FreezeInternals(Error* error)
{
	if (VMManager::Internal::IsVU1ThreadInUse())
		Console::Warning("MTVU speedhack is enabled, saved states may not be stable");

	if (!VMManager::Internal::FreezeState(*this))
		return false;

	// Registers.
	if (!FreezeTag("cpuRegs"))
		return false;
	// The result is not tested on the spot: an error stays recorded in the state, and the checks
	// further down pick it up.
	FreezeMem(&cpuRegs, sizeof(cpuRegs));
	// The IOP's register file whole, GTE registers included: its layout is the section's.
	static_assert(sizeof(iopRegs) == 952);
	if (!FreezeMem(&iopRegs, sizeof(iopRegs)))
		return false;
	FreezeMem(&eeFpuRegs, sizeof(eeFpuRegs));
	// A load replaces the live TLB here, which is why SaveState_LoadArchive() copies the old one
	// beforehand.
	FreezeMem(eeTlb, sizeof(eeTlb));
	FreezeMem(&eeCachedTlbs, sizeof(eeCachedTlbs));
	// The flags travel as one byte each. A load takes them over only after the section was read
	// without error, and any value but 0 counts as true.
	uint8_t known1 = osdConfigKnown1 ? 1 : 0;
	uint8_t known2 = osdConfigKnown2 ? 1 : 0;
	Freeze(known1);
	Freeze(known2);
	if (!IsOkay())
		return false;
	if (IsLoading())
	{
		osdConfigKnown1 = (known1 != 0);
		osdConfigKnown2 = (known2 != 0);
	}

	// Timing.
	if (!FreezeTag("Cycles"))
		return false;
	Freeze(iopCycleBalance);
	Freeze(iopBalanceSyncCycle);
	Freeze(nextCounter);
	Freeze(nextCounterStart);
	// The IOP root counters' next event: its start, then its delta.
	Freeze(iopCounterNextStart);
	Freeze(iopCounterNextDelta);
	if (!IsOkay())
		return false;

	// The EE's units.
	if (!FreezeTag("EE-Subsystems"))
		return false;
	// The chain stops at the first section that fails. vuThreadFreeze() must come after the VIF1
	// section, because it is given vif1.MaskRow and vif1.MaskCol, which on a load hold the state's
	// values only once that section has been read.
	const bool ee_ok = CountersFreeze(*this) && SysMemory::Freeze(*this, error) && gsFreeze(*this) &&
					   vuMicroFreeze(*this) && mVUFreeze(*this) &&
					   vif0SaveStateSection(*this) && vif1SaveStateSection(*this) && SifFreeze(*this) &&
					   ipuSaveStateSection(*this) && ipuDmaSaveStateSection(*this) && gifUnit.Freeze(*this) &&
					   gifDmaSaveStateSection(*this) && sprFreeze(*this) &&
					   vuThreadFreeze(*this, vif1.MaskRow, vif1.MaskCol);
	if (!ee_ok)
	{
		// A section may return false without marking the state, so the error is set here for
		// callers that ask the state itself.
		SetError();
		return false;
	}

	// The IOP's units: the SIF area, then the root counters.
	if (!FreezeTag("IOP-Subsystems") || !iopMemFreezeSifArea(*this) || !IopCounters::FreezeState(*this))
		return false;

	if (!FreezeControllers(*this))
		return false;

	// The input recording places a loaded state by the VM's frame count.
	if (!PS1CdRom::Freeze(*this) || !cdvdFreeze(*this) || !Deci2Freeze(*this) || !FreezeTag("InputRecording") ||
		!Freeze(eeFrameCount) || !R3000A::ioman::FreezeHostHandles(*this))
	{
		SetError();
		return false;
	}
	return IsOkay();
}

// All bytes go into list->data, and the entries keep offsets instead of pointers, so the buffer
// may move while it grows. If the internals end at 5000 and eeMemory.bin adds 3000 bytes, its
// entry is offset 5000 with size 3000, and the next one starts at 8000. A failure drops the whole
// list.
std::unique_ptr<SaveStateEntryList> SaveState_FreezeToMemory(Error* error)
{
	auto list = std::make_unique<SaveStateEntryList>();
	memSavingState writer(list->data);

	if (!writer.FreezeBios())
	{
		Error::SetString(error, "FreezeBios() failed");
		return nullptr;
	}
	// A separate object shows whether the failing section left a message; if not, a fixed text is
	// used.
	Error internal_error;
	if (!writer.FreezeInternals(&internal_error))
	{
		if (internal_error.IsValid())
			Error::SetString(error, internal_error.GetDescription());
		else
			Error::SetString(error, "FreezeInternals() failed");
		return nullptr;
	}
	list->entries.push_back({SaveStateArchive::INTERNAL_FILENAME, 0, writer.GetPosition()});

	for (const std::unique_ptr<BaseSavestateEntry>& entry : SaveState_GetEntries())
	{
		const size_t start = writer.GetPosition();
		if (!entry->FreezeOut(writer) || writer.HasError())
		{
			Error::SetStringFmt(error, "FreezeOut() failed for {}.", entry->GetFilename());
			return nullptr;
		}
		list->entries.push_back({entry->GetFilename(), start, writer.GetPosition() - start});
	}
	return list;
}

std::unique_ptr<SaveStateScreenshot> SaveState_CaptureScreenshot()
{
	if (!MTGS::IsOpen())
		return nullptr;
	auto shot = std::make_unique<SaveStateScreenshot>();
	// The GS thread writes ok and shot through references into this frame, so neither may be read,
	// and the function may not return, before WaitGS() is done. Without a renderer ok stays false.
	bool ok = false;
	MTGS::RunOnGSThread([&shot, &ok]() {
		if (GSRenderer* renderer = GSGetRenderer())
			ok = renderer->SaveMemorySnapshot(640, 480, true, false, &shot->width, &shot->height, &shot->pixels);
	});
	MTGS::WaitGS(false);
	// An empty picture is dropped here because EncodePNG() refuses one, which would make the whole
	// archive fail; a state without a picture can still be written.
	if (!ok || shot->width == 0 || shot->height == 0)
		return nullptr;
	return shot;
}

bool SaveState_WriteArchive(std::unique_ptr<SaveStateEntryList> list, std::unique_ptr<SaveStateScreenshot> screenshot,
	const char* filename, Error* error)
{
	return SaveState_WriteArchive(std::move(list), std::move(screenshot), filename,
		SaveStateArchive::GetCompression(EmuConfig.SavestateCompressionType, EmuConfig.SavestateCompressionRatio), error);
}

bool SaveState_WriteArchive(std::unique_ptr<SaveStateEntryList> list, std::unique_ptr<SaveStateScreenshot> screenshot,
	const char* filename, const SaveStateArchive::Compression& compression, Error* error)
{
	Error write_error;
	if (SaveStateArchive::Write(std::move(list), std::move(screenshot), filename, compression, SaveStateBase::VERSION,
			&write_error))
		return true;
	Error::SetString(error, write_error.GetDescription());
	return false;
}

// Up to the definition of fail() nothing in the machine has changed and a plain return is enough.
// Every error path after it has to go through fail(), since memory and registers may by then come
// from two different states.
bool SaveState_LoadArchive(const char* filename, Error* error)
{
	SaveStateArchive::Reader reader;
	if (!reader.Open(filename, error) || !reader.CheckVersion(SaveStateBase::VERSION, error))
		return false;
	bool present[SaveStateArchive::ENTRY_COUNT];
	if (!reader.LocateEntries(present, error))
		return false;

	// There must be a machine to overwrite.
	if (!VMManager::HasValidVM() || !SysMemory::GetEEMemoryBlock())
	{
		Error::SetString(error, TranslateSaveState("Cannot load a save state without a running virtual machine."));
		return false;
	}

	// From here the machine is overwritten: a failure resets the VM.
	auto fail = [error](std::string message) {
		Error::SetString(error, message);
		VMManager::Reset();
		return false;
	};

	// A VU1 thread that ran earlier (switched off since, but still open) may have written VU
	// memory: it is waited for too, so its writes come before the ones of the load.
	if (VMManager::Internal::IsVU1ThreadInUse() || mtvuThread.IsOpen())
		mtvuThread.WaitUntilIdle();
	// The GS thread may still be busy with work from before the load, so it is waited for before
	// that state is replaced.
	MTGS::WaitGS(true, false, false);
	R5900TlbEntry old_tlb[R5900_TLB_ENTRIES];
	// Must happen before FreezeInternals() reads the state's entries into eeTlb;
	// cpuRemapTlbAfterLoad() is given the old ones at the end.
	std::memcpy(old_tlb, eeTlb, sizeof(old_tlb));
	vtlb_ResetCodePageProtection();
	VMManager::Internal::ResetCPUs();

	{
		// The surrounding braces free this buffer before the memory files are read, so they are
		// not held at the same time.
		std::optional<std::vector<uint8_t>> internal = reader.ReadEntry(SaveStateArchive::INTERNAL_FILENAME);
		bool ok = internal.has_value() && internal->size() <= INT32_MAX;
		Error internal_error;
		if (ok)
		{
			memLoadingState loader(*internal);
			// The same two calls in the same order as in SaveState_FreezeToMemory(), now with a
			// state that reads.
			ok = loader.FreezeBios() && loader.FreezeInternals(&internal_error);
		}
		if (!ok)
		{
			return fail(internal_error.IsValid() ? internal_error.GetDescription() :
												   std::string("Save state corruption in internal structures."));
		}
	}

	// The CPU reset and the internal structures queue work for the VU1 thread (its copies of VU1's
	// memory and registers): it is done before the memory entries overwrite the same memory.
	if (mtvuThread.IsOpen())
		mtvuThread.WaitUntilIdle();

	const std::vector<std::unique_ptr<BaseSavestateEntry>>& entries = SaveState_GetEntries();
	for (size_t i = 0; i < entries.size(); i++)
	{
		BaseSavestateEntry& entry = *entries[i];
		bool ok;
		if (!present[i])
		{
			// Only files the table marks as optional can be missing at this point. Their
			// components still get the call, so that each can settle on what having no data means.
			ok = entry.FreezeIn(nullptr);
		}
		else
		{
			// Only absence is forgiven: a file that is present but damaged or too large ends the
			// load, even an optional one.
			std::optional<std::vector<uint8_t>> data = reader.ReadEntry(entry.GetFilename(), entry.GetMaxSize());
			ok = data.has_value() && entry.FreezeIn(&*data);
		}
		if (!ok)
			return fail(fmt::format("Save state corruption in {}.", entry.GetFilename()));
	}

	// The steps from here on work from the loaded memory, registers and TLB, so they have to
	// follow the last entry.
	dcacheReset();
	// False does not fail the load; it only says that the list had to be rebuilt.
	if (!cpuRemapTlbAfterLoad(old_tlb))
		Console::Warning("(SaveState) The state's cached-TLB list was impossible; it was rebuilt from the TLB.");
	if (EmuConfig.Gamefixes.GoemonTlbHack)
		GoemonPreloadTlb();
	// The EE and IOP skip no breakpoint on the next resume.
	Breakpoints::SetSkipFirst(BREAKPOINT_EE, 0);
	Breakpoints::SetSkipFirst(BREAKPOINT_IOP, 0);
	UpdateVSyncRate(true);
	if (VMManager::Internal::HasBootedELF())
		R5900SymbolImporter.OnElfLoadedInMemory();
	return true;
}

bool SaveState_ReadScreenshot(const std::string& filename, uint32_t* width, uint32_t* height,
	std::vector<uint32_t>* pixels)
{
	return SaveStateArchive::ReadScreenshot(filename, width, height, pixels);
}

// The backup flag matters only together with a slot. The format text comes from a translation and
// is known only at run time, hence fmt::runtime, and a translation must keep the placeholders,
// slot first and message second. Slot 3 gives "Failed to load state from slot 3: " followed by the
// message.
void SaveState_ReportLoadErrorOSD(const std::string& message, std::optional<int32_t> slot, bool backup)
{
	std::string text;
	if (slot.has_value())
	{
		text = fmt::format(fmt::runtime(TranslateSaveState(
							   backup ? "Failed to load state from backup slot {}: {}" : "Failed to load state from slot {}: {}")),
			slot.value(), message);
	}
	else
	{
		text = fmt::format(fmt::runtime(TranslateSaveState("Failed to load state: {}")), message);
	}
	VMManager::Internal::AddKeyedOSDMessage("LoadState", std::move(text), 10.0f, 0xF071);
}

void SaveState_ReportSaveErrorOSD(const std::string& message, std::optional<int32_t> slot)
{
	std::string text;
	if (slot.has_value())
		text = fmt::format(fmt::runtime(TranslateSaveState("Failed to save state to slot {}: {}")), slot.value(), message);
	else
		text = fmt::format(fmt::runtime(TranslateSaveState("Failed to save state: {}")), message);
	VMManager::Internal::AddKeyedOSDMessage("SaveState", std::move(text), 10.0f, 0xF071);
}

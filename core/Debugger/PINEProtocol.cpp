/*
 * Turns a batch of request bytes into one reply, running the commands in order against guest
 * memory and the VM. ParseCommand takes one copy of the mutex-guarded function table, then for
 * each command checks opcode, VM and argument length before acting. Results are appended behind a
 * header that is filled in last, and the first failure replaces the whole reply with a bare
 * failure header. Memory commands act at once on the calling thread, while save and load states
 * are only queued for the CPU thread.
 */
#include "core/Debugger/PINEProtocol.h"

#include "common/Error.h"
#include "core/EE/memory/vtlb.h"
#include "core/HostHooks.h"

#include <fmt/format.h>

#include <cstring>
#include <mutex>

namespace
{
	// Guards the table below. It is held just long enough to copy the table in or out, so no table
	// entry is ever called under it.
	std::mutex s_pine_access_mutex;
	PINEServer::VMAccess::Table s_pine_access;

	// Goes through memcpy because arguments follow a one-byte opcode and so may sit at any
	// alignment. Bytes are taken in host order, which matches the wire format on a little-endian
	// host.
	template <typename T>
	T PINELoad(const uint8_t* p)
	{
		T value;
		std::memcpy(&value, p, sizeof(T));
		return value;
	}

	template <typename T>
	void PINEStore(uint8_t* p, T value)
	{
		std::memcpy(p, &value, sizeof(T));
	}

	// Bytes of arguments after each opcode; the opcodes above MsgStatus are not commands.
	constexpr uint32_t PINEArgumentBytes(uint8_t opcode)
	{
		switch (opcode)
		{
			case PINEServer::MsgRead8:
			case PINEServer::MsgRead16:
			case PINEServer::MsgRead32:
			case PINEServer::MsgRead64:
				// The guest address alone. The writes below add their value to these 4 bytes, so
				// MsgWrite16 has 4 + 2 = 6.
				return 4;
			case PINEServer::MsgWrite8:
				return 5;
			case PINEServer::MsgWrite16:
				return 6;
			case PINEServer::MsgWrite32:
				return 8;
			case PINEServer::MsgWrite64:
				return 12;
			case PINEServer::MsgSaveState:
			case PINEServer::MsgLoadState:
				return 1;
			default:
				return 0;
		}
	}

	constexpr bool PINENeedsValidVM(uint8_t opcode)
	{
		return opcode != PINEServer::MsgVersion && opcode != PINEServer::MsgStatus;
	}

	PINEServer::EmuStatus PINEStatusOf(VMState state)
	{
		switch (state)
		{
			case VMState::Running:
				return PINEServer::EmuStatus::Running;
			case VMState::Paused:
				return PINEServer::EmuStatus::Paused;
			default:
				// Every state other than running or paused is reported as shut down, transitional
				// ones included.
				return PINEServer::EmuStatus::Shutdown;
		}
	}

	// Rewrites just the header: results already appended stay in the buffer but lie outside the
	// returned size of 5. The reply must already hold at least those 5 bytes.
	PINEServer::IPCBuffer PINEFailure(std::vector<uint8_t>& reply)
	{
		PINEStore<uint32_t>(reply.data(), PINEServer::REPLY_HEADER_BYTES);
		reply[4] = PINEServer::IPC_FAIL;
		return {PINEServer::REPLY_HEADER_BYTES, reply.data()};
	}

	// Whether a result of `bytes` bytes still leaves the reply below the buffer's size.
	bool PINEHasRoom(uint32_t reply_length, uint32_t bytes)
	{
		// The comparison is strict, so the longest reply is 449999 bytes. The sum is 64-bit and
		// cannot wrap.
		return uint64_t{reply_length} + bytes < PINEServer::MAX_IPC_RETURN_SIZE;
	}

	// A text result: its length with the NUL, then the characters and the NUL.
	bool PINEAppendText(std::vector<uint8_t>& reply, uint32_t& reply_length, const std::string& text)
	{
		// Checked before the narrowing below, so that the length with its NUL fits 32 bits.
		if (text.size() >= PINEServer::MAX_IPC_RETURN_SIZE)
			return false;
		// "ABC" gives length 4 and takes 8 bytes of reply; an empty text gives length 1 and takes
		// 5.
		const uint32_t length = static_cast<uint32_t>(text.size()) + 1;
		if (!PINEHasRoom(reply_length, 4 + length))
			return false;
		PINEStore<uint32_t>(&reply[reply_length], length);
		std::memcpy(&reply[reply_length + 4], text.data(), text.size());
		reply[reply_length + 4 + text.size()] = 0;
		reply_length += 4 + length;
		return true;
	}

	template <typename T>
	bool PINEAppendValue(std::vector<uint8_t>& reply, uint32_t& reply_length, T value)
	{
		if (!PINEHasRoom(reply_length, sizeof(T)))
			return false;
		PINEStore<T>(&reply[reply_length], value);
		reply_length += sizeof(T);
		return true;
	}

	void PINEQueueSave(const PINEServer::VMAccess::Table& vm, int32_t slot)
	{
		// The function pointers are copied out because the queued call can run after the batch,
		// and its table, are gone.
		const auto save = vm.save_state_to_slot;
		const auto report = vm.report_save_error;
		if (!save)
			return;
		Host::RunOnCPUThread([save, report, slot]() {
			// A failed save reaches only this callback; the client's reply does not wait for it
			// and reports success regardless.
			save(slot, true, [report, slot](const std::string& message) {
				if (report)
					report(message, slot);
			});
		});
	}

	void PINEQueueLoad(const PINEServer::VMAccess::Table& vm, int32_t slot)
	{
		const auto load = vm.load_state_from_slot;
		const auto report = vm.report_load_error;
		if (!load)
			return;
		Host::RunOnCPUThread([load, report, slot]() {
			Error error;
			if (!load(slot, false, &error) && report)
				report(error.GetDescription(), slot, false);
		});
	}
} // namespace

void PINEServer::VMAccess::Install(const Table& table)
{
	std::unique_lock lock(s_pine_access_mutex);
	s_pine_access = table;
}

void PINEServer::VMAccess::Clear()
{
	std::unique_lock lock(s_pine_access_mutex);
	s_pine_access = Table();
}

PINEServer::VMAccess::Table PINEServer::VMAccess::Get()
{
	std::unique_lock lock(s_pine_access_mutex);
	return s_pine_access;
}

PINEServer::IPCBuffer PINEServer::ParseCommand(const uint8_t* payload, std::vector<uint8_t>& reply, uint32_t payload_size)
{
	if (reply.size() < MAX_IPC_RETURN_SIZE)
		reply.resize(MAX_IPC_RETURN_SIZE);

	// One copy serves the whole batch, so an Install or Clear in between cannot mix two tables.
	// Whether a VM is valid is still asked anew for each command that needs one.
	const VMAccess::Table vm = VMAccess::Get();
	const auto has_valid_vm = [&vm]() { return vm.has_valid_vm && vm.has_valid_vm(); };

	uint32_t reply_length = REPLY_HEADER_BYTES;
	uint32_t index = 0;
	while (index < payload_size)
	{
		const uint8_t opcode = payload[index++];
		// Relies on MsgStatus being the highest opcode; a command added after it would be rejected
		// here.
		if (opcode > MsgStatus)
			return PINEFailure(reply);
		if (PINENeedsValidVM(opcode) && !has_valid_vm())
			return PINEFailure(reply);
		const uint32_t argument_bytes = PINEArgumentBytes(opcode);
		// Must come before any argument is read. A MsgWrite8 in a 5-byte payload has index 1 after
		// its opcode, and 1 + 5 = 6 exceeds 5, so it fails.
		if (uint64_t{index} + argument_bytes > payload_size)
			return PINEFailure(reply);
		const uint8_t* args = payload + index;

		bool ok = true;
		switch (opcode)
		{
			case MsgRead8:
				ok = PINEAppendValue<uint8_t>(reply, reply_length, vtlb_ReadSafe8(PINELoad<uint32_t>(args)));
				break;
			case MsgRead16:
				ok = PINEAppendValue<uint16_t>(reply, reply_length, vtlb_ReadSafe16(PINELoad<uint32_t>(args)));
				break;
			case MsgRead32:
				ok = PINEAppendValue<uint32_t>(reply, reply_length, vtlb_ReadSafe32(PINELoad<uint32_t>(args)));
				break;
			case MsgRead64:
				ok = PINEAppendValue<uint64_t>(reply, reply_length, vtlb_ReadSafe64(PINELoad<uint32_t>(args)));
				break;
			// A write to a page that is not plain memory does nothing and still succeeds.
			case MsgWrite8:
			{
				// The value follows the 4-byte guest address.
				const uint8_t value = PINELoad<uint8_t>(args + 4);
				vtlb_WriteSafe8(PINELoad<uint32_t>(args), &value);
				break;
			}
			case MsgWrite16:
			{
				const uint16_t value = PINELoad<uint16_t>(args + 4);
				vtlb_WriteSafe16(PINELoad<uint32_t>(args), &value);
				break;
			}
			case MsgWrite32:
			{
				const uint32_t value = PINELoad<uint32_t>(args + 4);
				vtlb_WriteSafe32(PINELoad<uint32_t>(args), &value);
				break;
			}
			case MsgWrite64:
			{
				const uint64_t value = PINELoad<uint64_t>(args + 4);
				vtlb_WriteSafe64(PINELoad<uint32_t>(args), &value);
				break;
			}
			case MsgVersion:
				ok = PINEAppendText(reply, reply_length, fmt::format("KORVU {}", GSR_VERSION));
				break;
			case MsgSaveState:
			case MsgLoadState:
			{
				const uint8_t slot = args[0];
				if (slot < FIRST_SAVE_SLOT || slot > LAST_SAVE_SLOT)
					return PINEFailure(reply);
				if (opcode == MsgSaveState)
					PINEQueueSave(vm, slot);
				else
					PINEQueueLoad(vm, slot);
				break;
			}
			case MsgTitle:
				ok = PINEAppendText(reply, reply_length, vm.get_title ? vm.get_title(false) : std::string());
				break;
			case MsgID:
				ok = PINEAppendText(reply, reply_length, vm.get_disc_serial ? vm.get_disc_serial() : std::string());
				break;
			case MsgUUID:
				// Always eight hex digits or "00000000" without a table entry, so the result takes
				// 4 + 9 = 13 bytes.
				ok = PINEAppendText(reply, reply_length, fmt::format("{:08x}", vm.get_disc_crc ? vm.get_disc_crc() : 0u));
				break;
			case MsgGameVersion:
				ok = PINEAppendText(reply, reply_length, vm.get_disc_version ? vm.get_disc_version() : std::string());
				break;
			case MsgStatus:
			{
				const VMState state = vm.get_state ? vm.get_state() : VMState::Shutdown;
				ok = PINEAppendValue<uint32_t>(reply, reply_length, static_cast<uint32_t>(PINEStatusOf(state)));
				break;
			}
			default:
				ok = false;
				break;
		}
		if (!ok)
			return PINEFailure(reply);
		index += argument_bytes;
	}

	// The total is known only now. A single MsgRead32 gives 5 + 4 = 9. The returned pointer refers
	// to the caller's vector and holds until that is resized or reused.
	PINEStore<uint32_t>(reply.data(), reply_length);
	reply[4] = IPC_OK;
	return {reply_length, reply.data()};
}

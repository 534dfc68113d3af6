// PINEProtocol: the command interpreter of the PINE server. One request's payload (the commands
// after its size field) in, one reply out.
//
// Wire format, all integers little-endian at any alignment:
//   request: u32 total size (size field included), then commands back to back, each an opcode
//            byte and its arguments;
//   reply:   u32 total size (size field and status included), u8 status (0 success, 0xFF
//            failure), then on success each command's result in command order.
// A batch with any failing command (unknown opcode, no VM where one is needed, arguments cut by
// the end of the payload, no room left in the reply, a save-state slot outside 1-10) answers the
// five bytes 05 00 00 00 FF; the commands before it have taken effect.
//
// What the interpreter asks of the VM manager, which lies above this library, goes through
// PINEServer::VMAccess, a table the VM installs at start-up. While none is installed there is no
// VM: only the version and status commands succeed, and the status is "shut down".
#pragma once

#include "core/VMHooks.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Error;

namespace PINEServer
{
	// Largest request (size field included) and the reply buffer's size; a reply stays below it.
	constexpr uint32_t MAX_IPC_SIZE = 650000;
	constexpr uint32_t MAX_IPC_RETURN_SIZE = 450000;
	// Request size field, and the reply's size field with its status byte.
	constexpr uint32_t SIZE_FIELD_BYTES = 4;
	constexpr uint32_t REPLY_HEADER_BYTES = 5;

	enum IPCCommand : uint8_t
	{
		MsgRead8 = 0,
		MsgRead16 = 1,
		MsgRead32 = 2,
		MsgRead64 = 3,
		MsgWrite8 = 4,
		MsgWrite16 = 5,
		MsgWrite32 = 6,
		MsgWrite64 = 7,
		MsgVersion = 8,
		MsgSaveState = 9,
		MsgLoadState = 10,
		MsgTitle = 11,
		MsgID = 12,
		MsgUUID = 13,
		MsgGameVersion = 14,
		MsgStatus = 15,
	};

	enum IPCResult : uint8_t
	{
		IPC_OK = 0,
		IPC_FAIL = 0xFF,
	};

	// The value of MsgStatus.
	enum class EmuStatus : uint32_t
	{
		Running = 0,
		Paused = 1,
		Shutdown = 2,
	};

	// A reply: `size` bytes at `buffer` (the start of the reply buffer).
	struct IPCBuffer
	{
		uint32_t size = 0;
		uint8_t* buffer = nullptr;
	};

	namespace VMAccess
	{
		struct Table
		{
			bool (*has_valid_vm)() = nullptr;
			VMState (*get_state)() = nullptr;
			std::string (*get_title)(bool prefer_en) = nullptr;
			std::string (*get_disc_serial)() = nullptr;
			uint32_t (*get_disc_crc)() = nullptr;
			std::string (*get_disc_version)() = nullptr;
			// CPU thread only; the interpreter queues them there.
			void (*save_state_to_slot)(int32_t slot, bool save_on_thread, std::function<void(const std::string&)> callback) = nullptr;
			bool (*load_state_from_slot)(int32_t slot, bool backup, Error* error) = nullptr;
			void (*report_save_error)(const std::string& message, std::optional<int32_t> slot) = nullptr;
			void (*report_load_error)(const std::string& message, std::optional<int32_t> slot, bool backup) = nullptr;
		};

		// Replaces the whole table; any thread, also while the server runs (a batch works with the
		// table it found when it began). Entries left null answer as without a VM.
		void Install(const Table& table);
		// Back to no VM.
		void Clear();
		Table Get();
	} // namespace VMAccess

	// The save-state slots that MsgSaveState and MsgLoadState accept.
	constexpr uint8_t FIRST_SAVE_SLOT = 1;
	constexpr uint8_t LAST_SAVE_SLOT = 10;

	// Interprets one request's payload (`payload_size` bytes: the request less its size field) and
	// writes the reply into `reply` from offset 0; `reply` is grown to MAX_IPC_RETURN_SIZE bytes
	// when smaller. Save and load are queued on the CPU thread (Host::RunOnCPUThread) and not
	// waited for. Runs on the server thread.
	IPCBuffer ParseCommand(const uint8_t* payload, std::vector<uint8_t>& reply, uint32_t payload_size);
} // namespace PINEServer

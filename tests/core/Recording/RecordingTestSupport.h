// What the input recording's tests share: DualShock 2 pads on ports 1 and 2, inputs that change
// from frame to frame, a snapshot of what a controller record carries, and the VM the recording
// sees (its state, pauses and frame count).
#pragma once

#include "core/Recording/InputRecording.h"
#include "core/Recording/InputRecordingFile.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadDualshock2.h"
#include "core/TraceLog.h"
#include "core/VMHooks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace RecordingTest
{
	inline VMState g_vmState = VMState::Running;
	inline uint32_t g_vmFrame = 0;
	inline int g_pauses = 0;

	// The inputs of a pad that its controller record carries.
	struct PadSnapshot
	{
		uint32_t buttons;
		std::tuple<uint8_t, uint8_t> left;
		std::tuple<uint8_t, uint8_t> right;
		std::array<uint8_t, 14> pressures;

		bool operator==(const PadSnapshot&) const = default;
	};

	inline PadSnapshot Snapshot(uint32_t port)
	{
		const auto pad = Pad::GetPad(port);
		PadSnapshot snap;
		snap.buttons = pad->GetButtons() & 0xFFFF;
		snap.left = pad->GetRawLeftAnalog();
		snap.right = pad->GetRawRightAnalog();
		for (uint32_t i = 0; i < snap.pressures.size(); i++)
		{
			// Select and Start carry no pressure in the record.
			const bool plain = i == PadDualshock2::PAD_SELECT || i == PadDualshock2::PAD_START;
			snap.pressures[i] = plain ? 0 : pad->GetRawInput(i);
		}
		return snap;
	}

	// Host input on every button and both sticks of the pad at `port`, different for every `seed`:
	// buttons released, half and fully pressed, sticks pushed in all directions.
	inline void DriveLiveInput(uint32_t port, uint32_t seed)
	{
		const auto pad = Pad::GetPad(port);
		for (uint32_t bind = PadDualshock2::PAD_UP; bind <= PadDualshock2::PAD_R3; bind++)
		{
			const uint32_t level = (seed * 7 + bind * 3) % 5;
			pad->Set(bind, level / 4.0f);
		}
		for (uint32_t bind = PadDualshock2::PAD_L_UP; bind <= PadDualshock2::PAD_R_LEFT; bind++)
		{
			const uint32_t level = (seed * 5 + bind) % 4;
			pad->Set(bind, level == 3 ? 0.0f : level / 2.0f);
		}
	}

	inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	// A counter of the recording's header as the file holds it (32 bits, little-endian); 0xFFFFFFFF
	// when the file is too short.
	inline uint32_t FileCounter(const std::string& path, uint64_t offset)
	{
		const std::vector<uint8_t> bytes = ReadFileBytes(path);
		if (bytes.size() < offset + 4)
			return 0xFFFFFFFFu;
		return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
			   (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
	}

	// The total frame count and the undo count the recording at `path` holds.
	inline uint32_t FileTotalFrames(const std::string& path)
	{
		return FileCounter(path, InputRecordingFile::TOTAL_FRAMES_OFFSET);
	}
	inline uint32_t FileUndoCount(const std::string& path)
	{
		return FileCounter(path, InputRecordingFile::UNDO_COUNT_OFFSET);
	}

	// Pads on both ports, the VM hooks, and both recording logs on; all undone afterwards.
	class Fixture : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			g_vmState = VMState::Running;
			g_vmFrame = 0;
			g_pauses = 0;
			VMHooks::Table table;
			table.get_state = []() { return g_vmState; };
			VMHooks::Install(table);
			InputRecording::Hooks hooks;
			hooks.pause_vm = []() {
				g_pauses++;
				g_vmState = VMState::Paused;
			};
			hooks.get_vm_frame_count = []() { return g_vmFrame; };
			InputRecording::InstallHooks(hooks);
			Pad::CreateController(0, Pad::ControllerType::DualShock2, 0);
			Pad::CreateController(1, Pad::ControllerType::DualShock2, 0);
			TraceLog::InputRecording.SetEnabled(true);
		}

		void TearDown() override
		{
			g_vmState = VMState::Paused;
			InputRecording::stopNow();
			TraceLog::InputRecording.SetEnabled(false);
			TraceLog::Controller.SetEnabled(false);
			Pad::Shutdown();
			InputRecording::InstallHooks({});
			VMHooks::Clear();
		}
	};
} // namespace RecordingTest

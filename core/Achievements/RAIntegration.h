// The bridge to the achievements service's external integration library: ten optional entry
// points, each answering with a fixed default while its slot is empty. This program attaches no
// such library, so every slot stays empty and every call takes its default.
#pragma once

#include <cstdint>

namespace Achievements::RAIntegration
{
	// Service id of the game with this hash; 0 (unknown) by default.
	uint32_t IdentifyGameHash(const char* hash);
	void ActivateGame(uint32_t game_id);
	// Non-zero lets the caller leave the game; 1 by default.
	int ConfirmLeaveGame(bool quitting);
	void SetPaused(bool paused);
	// Bytes written, or with a null buffer the bytes needed; 0 by default.
	int CaptureState(uint8_t* buffer, int size);
	void RestoreState(const uint8_t* data);
	void OnReset();
	void DoFrame();
	// Non-zero while the library's hardcore mode is on; 0 by default.
	int IsHardcoreActive();
	void DisableHardcore(int flag);

	// Host callbacks for the library: pause or resume a valid VM.
	void RACallbackCausePause();
	void RACallbackCauseUnpause();
} // namespace Achievements::RAIntegration

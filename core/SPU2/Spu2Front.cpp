// The sound processor's front: open and reset, the host output stream with its volumes, mute and
// speed classes, and the output path from mixed samples to stream chunks and captures.

#include "core/SPU2/Spu2.h"
#include "core/SPU2/Spu2State.h"

#include "core/SPU2/AudioStream.h"

#include "common/Error.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/IOP/R3000A.h"

#include <algorithm>
#include <fmt/format.h>

namespace
{
	using namespace SPU2;

	SPU2::Hooks s_hooks;
	// Null before Open and after DestroyOutputStream, so most entry points test it first.
	std::unique_ptr<AudioStream> s_output_stream;
	bool s_ps1_mode = false;
	// One volume for a speed of exactly 1.0 and one for every other speed, slow motion included.
	// While unmuted, the stream's own volume is the current one and is read back before it is
	// replaced.
	uint32_t s_standard_volume = 100;
	uint32_t s_fast_forward_volume = 100;
	// While set, the stream's volume is 0 and the class volume keeps the value to return to.
	bool s_muted = false;
	bool s_audio_capture_active = false;

	float s_chunk[AudioStream::CHUNK_SIZE * 2];
	// Counts floats, not frames, so it advances by two for each stereo sample.
	uint32_t s_chunk_pos = 0;
	float s_dc_in[2] = {};
	float s_dc_out[2] = {};

	float TargetSpeed()
	{
		return s_hooks.get_target_speed ? s_hooks.get_target_speed() : 1.0f;
	}

	bool IsStandardSpeed()
	{
		return TargetSpeed() == 1.0f;
	}

	// Returns a reference so that callers can store into the class of the current speed as well as
	// read it.
	uint32_t& CurrentClassVolume()
	{
		return IsStandardSpeed() ? s_standard_volume : s_fast_forward_volume;
	}

	uint32_t EffectiveVolume()
	{
		return s_muted ? 0 : CurrentClassVolume();
	}

	float NominalTempo()
	{
		const bool adjusted = s_hooks.is_target_speed_adjusted_to_host && s_hooks.is_target_speed_adjusted_to_host();
		return adjusted ? TargetSpeed() : 1.0f;
	}

	bool IsAudioCaptureActive()
	{
		return s_audio_capture_active || (s_hooks.is_capturing_audio && s_hooks.is_capturing_audio());
	}

	bool StretchEnabled()
	{
		return EmuConfig.SPU2.SyncMode == KorvuConfig::SPU2Options::SPU2SyncMode::TimeStretch;
	}

	// Resetting the position drops a partly filled chunk, so samples from before a reset are not
	// mixed with new ones.
	void InstallRoutines()
	{
		Internal::tick_routine = &Internal::OutputTick;
		s_chunk_pos = 0;
	}

	// Memory, the two idle blocks, the DC filter, the IRQ status and both cores.
	void ResetMachine()
	{
		Internal::ClearMemory();
		s_dc_in[0] = s_dc_in[1] = s_dc_out[0] = s_dc_out[1] = 0.0f;
		g_state.Spdif[1] = 0;
		Internal::InitCore(0);
		Internal::InitCore(1);
	}
} // namespace

void SPU2::InstallHooks(const Hooks& hooks)
{
	s_hooks = hooks;
}

int SPU2::GetConsoleSampleRate()
{
	return s_ps1_mode ? 44100 : 48000;
}

bool SPU2::IsPS1Mode()
{
	return s_ps1_mode;
}

bool SPU2::Open()
{
	// Starting from the IOP's current cycle keeps the first catch-up from running through the time
	// before opening.
	g_state.LastCycle = iopRegs.cycle;
	InstallRoutines();
	s_ps1_mode = false;
	ResetMachine();
	return CreateOutputStream();
}

void SPU2::Reset(bool ps1_mode)
{
	InstallRoutines();
	s_ps1_mode = ps1_mode;
	// Entering PS1 mode keeps sound memory and both cores; the mode flag and the output rate are
	// what change.
	if (!ps1_mode)
		ResetMachine();
	// The stream belongs to an open processor (Open makes it); a rate change replaces it.
	if (!s_output_stream || s_output_stream->GetSampleRate() == static_cast<uint32_t>(GetConsoleSampleRate()))
		return;
	CreateOutputStream();
	// A running capture was started at the old rate and cannot continue at the new one.
	if (IsAudioCaptureActive() && s_hooks.end_capture)
		s_hooks.end_capture();
}

// Makes the stream or replaces the present one. The first stream takes volumes and mute from the
// settings; a replacement keeps those in use. It returns true even if the backend fails, since a
// null stream takes over.
bool SPU2::CreateOutputStream()
{
	const KorvuConfig::SPU2Options& options = EmuConfig.SPU2;
	if (!s_output_stream)
	{
		s_standard_volume = options.StandardVolume;
		s_fast_forward_volume = options.FastForwardVolume;
		s_muted = options.OutputMuted;
	}
	else
	{
		// A muted stream reports 0, which would overwrite the volume to restore.
		if (!s_muted)
			CurrentClassVolume() = s_output_stream->GetVolume();
		DestroyOutputStream();
	}

	Error error;
	s_output_stream = AudioStream::CreateStream(options.Backend, GetConsoleSampleRate(), options.StreamParameters,
		options.DriverName.c_str(), options.DeviceName.c_str(), StretchEnabled(), &error);
	if (!s_output_stream)
	{
		Host::ReportErrorAsync("Error",
			fmt::format("Failed to create or configure audio stream, falling back to null output. The error was:\n{}",
				error.GetDescription()));
		s_output_stream = AudioStream::CreateNullStream(GetConsoleSampleRate(), options.StreamParameters.BufferMS);
	}

	s_output_stream->SetVolume(EffectiveVolume());
	s_output_stream->SetNominalTempo(NominalTempo());
	s_output_stream->SetPaused(s_hooks.is_paused && s_hooks.is_paused());
	return true;
}

void SPU2::DestroyOutputStream()
{
	// Moving the pointer out first means s_output_stream is already null while the stream is being
	// destroyed.
	std::unique_ptr<AudioStream> stream = std::move(s_output_stream);
	stream.reset();
}

void SPU2::CheckForConfigChanges(const KorvuConfig& old_config)
{
	const KorvuConfig::SPU2Options& options = EmuConfig.SPU2;
	const KorvuConfig::SPU2Options& old = old_config.SPU2;

	// Acts on a change of the setting, so a mute made through SetOutputMuted survives unrelated
	// changes.
	if (options.OutputMuted != old.OutputMuted && s_output_stream)
	{
		if (options.OutputMuted && !s_muted)
		{
			CurrentClassVolume() = s_output_stream->GetVolume();
			s_muted = true;
			s_output_stream->SetVolume(0);
		}
		else if (!options.OutputMuted && s_muted)
		{
			s_muted = false;
			s_output_stream->SetVolume(CurrentClassVolume());
		}
	}

	const bool standard_changed = options.StandardVolume != old.StandardVolume;
	const bool fast_changed = options.FastForwardVolume != old.FastForwardVolume;
	if (standard_changed)
		s_standard_volume = options.StandardVolume;
	if (fast_changed)
		s_fast_forward_volume = options.FastForwardVolume;
	// New volumes must reach the stream before it may be replaced below, because
	// CreateOutputStream reads the volume back from the old one.
	if ((standard_changed || fast_changed) && s_output_stream)
		s_output_stream->SetVolume(EffectiveVolume());

	// A new stream picks up the stretch setting by itself, so the mode is changed separately just
	// when the stream stays.
	if (options.Backend != old.Backend || !options.StreamParameters.Equals(old.StreamParameters) ||
		options.DriverName != old.DriverName || options.DeviceName != old.DeviceName)
	{
		CreateOutputStream();
	}
	else if ((options.SyncMode == KorvuConfig::SPU2Options::SPU2SyncMode::TimeStretch) !=
				 (old.SyncMode == KorvuConfig::SPU2Options::SPU2SyncMode::TimeStretch) &&
			 s_output_stream)
	{
		s_output_stream->ChangeStretchMode(StretchEnabled() ? AudioStretchMode::Stretch : AudioStretchMode::Off);
	}
}

void SPU2::OnTargetSpeedChanged()
{
	if (!s_output_stream)
		return;
	// Without stretching, queued sound of the old speed is dropped, together with the partly
	// filled chunk.
	if (s_output_stream->GetStretchMode() == AudioStretchMode::Off)
	{
		s_output_stream->FlushBuffers();
		s_chunk_pos = 0;
	}
	s_output_stream->SetNominalTempo(NominalTempo());
	// The stream's volume is 0 now and must not be stored; unmuting picks the volume for the speed
	// of that moment.
	if (s_muted)
		return;
	if (!IsStandardSpeed())
	{
		s_standard_volume = s_output_stream->GetVolume();
		s_output_stream->SetVolume(s_fast_forward_volume);
	}
	else
	{
		s_fast_forward_volume = s_output_stream->GetVolume();
		s_output_stream->SetVolume(s_standard_volume);
	}
}

void SPU2::SetOutputPaused(bool paused)
{
	if (s_output_stream)
		s_output_stream->SetPaused(paused);
}

uint32_t SPU2::GetOutputVolume()
{
	return s_output_stream ? s_output_stream->GetVolume() : 0;
}

// While muted, the new volume is stored but the stream stays at 0 until it is unmuted.
void SPU2::SetOutputVolume(uint32_t volume)
{
	CurrentClassVolume() = volume;
	if (s_output_stream)
		s_output_stream->SetVolume(EffectiveVolume());
}

bool SPU2::SetOutputMuted(bool muted)
{
	if (!s_output_stream)
		return false;
	// A mute in the settings takes precedence and cannot be lifted here. A request for the state
	// already in force still returns true.
	if (!muted && EmuConfig.SPU2.OutputMuted)
		return false;
	if (!muted && s_muted)
	{
		s_muted = false;
		s_output_stream->SetVolume(CurrentClassVolume());
	}
	else if (muted && !s_muted)
	{
		CurrentClassVolume() = s_output_stream->GetVolume();
		s_muted = true;
		s_output_stream->SetVolume(0);
	}
	return true;
}

bool SPU2::IsOutputMuted()
{
	return s_muted;
}

void SPU2::SetAudioCaptureActive(bool active)
{
	s_audio_capture_active = active;
}

void SPU2::OutputSample(int32_t left, int32_t right)
{
	const int32_t in[2] = {left, right};
	for (uint32_t ch = 0; ch < 2; ch++)
	{
		const float x = static_cast<float>(std::clamp(in[ch], -32768, 32767)) / 32767.0f;
		// A high-pass filter that removes a constant offset: a steady input of 0.5 gives 0.5,
		// 0.4975, 0.4950 and so on towards zero. Each channel keeps its last input and output
		// across chunks.
		const float y = x - s_dc_in[ch] + 0.995f * s_dc_out[ch];
		s_dc_in[ch] = x;
		s_dc_out[ch] = y;
		s_chunk[s_chunk_pos + ch] = y;
	}
	s_chunk_pos += 2;
	if (s_chunk_pos < std::size(s_chunk))
		return;
	s_chunk_pos = 0;
	if (s_output_stream)
		s_output_stream->PushChunk(s_chunk);
	// The capture gets the filtered chunk; volume and mute are set on the stream and are not
	// applied to the samples here.
	if (IsAudioCaptureActive() && s_hooks.deliver_audio_packet)
		s_hooks.deliver_audio_packet(s_chunk);
}

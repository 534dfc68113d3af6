// Record and replay mode of the input recording.

#include "core/Recording/InputRecordingControls.h"

#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/Recording/InputRecording.h"
#include "core/VMHooks.h"

void InputRecordingControls::setRecordMode(bool deferred)
{
	switchMode(false, deferred);
}

void InputRecordingControls::setReplayMode(bool deferred)
{
	switchMode(true, deferred);
}

void InputRecordingControls::switchMode(bool replaying, bool deferred)
{
	// The mode is captured by value, so a queued switch keeps the mode it was asked for, whatever
	// is switched before its turn comes.
	const auto apply = [this, replaying]() {
		m_replaying = replaying;
		InputRecording::report(replaying ?
								   Host::TranslateToStringView("InputRecordingControls", "Replay Mode Enabled") :
								   Host::TranslateToStringView("InputRecordingControls", "Record Mode Enabled"),
			5.0f);
	};

	if (deferred && VMHooks::GetState() != VMState::Paused)
	{
		// The queue's processing presents the frame once for all its switches.
		m_controlQueue.push(apply);
		return;
	}

	apply();
	MTGS::PresentCurrentFrame();
}

void InputRecordingControls::toggleRecordMode()
{
	// The choice goes by the mode in force now; switches still waiting in the queue do not count.
	if (m_replaying)
		setRecordMode(true);
	else
		setReplayMode(true);
}

void InputRecordingControls::processControlQueue()
{
	if (m_controlQueue.empty())
		return;

	while (!m_controlQueue.empty())
	{
		// Taken out of the queue before it runs, so that the queue holds only the switches still
		// to be made.
		const std::function<void()> action = std::move(m_controlQueue.front());
		m_controlQueue.pop();
		action();
	}
	MTGS::PresentCurrentFrame();
}

void InputRecordingControls::clearControlQueue()
{
	// std::queue has no clear(), so an empty queue is assigned.
	m_controlQueue = {};
}

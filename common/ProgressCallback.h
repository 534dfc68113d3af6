// ProgressCallback: the sink a long operation reports its progress and messages to, and asks
// whether it should stop.
#pragma once

#include <cstdint>
#include <memory>

class ProgressCallback
{
public:
	virtual ~ProgressCallback();

	virtual void PushState() = 0;
	virtual void PopState() = 0;

	virtual bool IsCancelled() const = 0;
	virtual bool IsCancellable() const = 0;
	virtual void SetCancellable(bool cancellable) = 0;

	virtual void SetTitle(const char* title) = 0;
	virtual void SetStatusText(const char* text) = 0;
	// A watching implementation also resets its value to 0.
	virtual void SetProgressRange(uint32_t range) = 0;
	virtual void SetProgressValue(uint32_t value) = 0;
	virtual void IncrementProgressValue() = 0;
	// Tells a watcher that the display may be redrawn; nobody here acts on it.
	virtual void SetProgressNotify() = 0;

	virtual void DisplayError(const char* message) = 0;
	virtual void DisplayWarning(const char* message) = 0;
	virtual void DisplayInformation(const char* message) = 0;
	virtual void DisplayDebugMessage(const char* message) = 0;

	virtual void ModalError(const char* message) = 0;
	// True: go on.
	virtual bool ModalConfirmation(const char* message) = 0;
	virtual void ModalInformation(const char* message) = 0;

	// A new callback that ignores progress, never cancels and logs every message.
	static std::unique_ptr<ProgressCallback> CreateNullProgressCallback();
};

// A callback that ignores everything and never cancels; a sink that needs one or two of the
// operations (usually the cancellation) overrides only those.
class SilentProgressCallback : public ProgressCallback
{
public:
	// Deliberately empty: nothing here shows progress or messages, so each report is dropped.
	void PushState() override {}
	void PopState() override {}
	bool IsCancelled() const override { return false; }
	bool IsCancellable() const override { return false; }
	void SetCancellable(bool) override {}
	void SetTitle(const char*) override {}
	void SetStatusText(const char*) override {}
	void SetProgressRange(uint32_t) override {}
	void SetProgressValue(uint32_t) override {}
	void IncrementProgressValue() override {}
	void SetProgressNotify() override {}
	void DisplayError(const char*) override {}
	void DisplayWarning(const char*) override {}
	void DisplayInformation(const char*) override {}
	void DisplayDebugMessage(const char*) override {}
	void ModalError(const char*) override {}
	bool ModalConfirmation(const char*) override { return false; }
	void ModalInformation(const char*) override {}
};

/*
 * Supplies the callback for operations that run with nobody watching: progress and state changes
 * are dropped, a cancel is never reported, and messages go to the console log.
 */
#include "common/ProgressCallback.h"

#include "common/Console.h"

ProgressCallback::~ProgressCallback() = default;

namespace
{
	class NullProgressCallbacks final : public ProgressCallback
	{
	public:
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

		// The message is passed as an argument to "%s", so a percent sign inside it is printed and
		// not read as a format.
		void DisplayError(const char* message) override { Console::Error("%s", message); }
		void DisplayWarning(const char* message) override { Console::Warning("%s", message); }
		void DisplayInformation(const char* message) override { Console::WriteLn("%s", message); }
		void DisplayDebugMessage(const char* message) override { Console::VerboseWriteLn("%s", message); }

		void ModalError(const char* message) override { Console::Error("%s", message); }
		bool ModalConfirmation(const char* message) override
		{
			// Nobody can answer, so the question is logged and the answer is no.
			Console::WriteLn("%s", message);
			return false;
		}
		void ModalInformation(const char* message) override { Console::WriteLn("%s", message); }
	};
} // namespace

std::unique_ptr<ProgressCallback> ProgressCallback::CreateNullProgressCallback()
{
	return std::make_unique<NullProgressCallbacks>();
}

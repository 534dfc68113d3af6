/*
 * Owns the INI store that the host uses through a raw pointer. Installing loads a new store before
 * taking any lock, then publishes it; both functions take the secrets lock first and the settings
 * lock second.
 */
#include "runner/RunnerSecrets.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "common/Path.h"
#include "core/Host.h"

#include <memory>

namespace
{
	// Installed as the secrets layer while it exists.
	std::unique_ptr<INISettingsInterface> s_secrets_layer;
} // namespace

std::string Runner::GetSecretsFilePath(std::string_view settings_folder)
{
	return Path::Combine(settings_folder, SECRETS_FILE_NAME);
}

bool Runner::InstallSecretsLayer(std::string_view settings_folder, Error* error)
{
	// The earlier store's unsaved changes are written before the file is read again below.
	RemoveSecretsLayer();

	auto secrets = std::make_unique<INISettingsInterface>(GetSecretsFilePath(settings_folder));
	secrets->SetOwnerOnly(true);
	if (FileSystem::FileExists(secrets->GetFileName().c_str()) && !secrets->Load(error))
		return false;

	auto secrets_lock = Host::GetSecretsSettingsLock();
	auto lock = Host::GetSettingsLock();
	s_secrets_layer = std::move(secrets);
	Host::Internal::SetSecretsSettingsLayer(s_secrets_layer.get());
	return true;
}

void Runner::RemoveSecretsLayer()
{
	// Declared outside the locked block so that the store is destroyed, and its file written,
	// after both locks are released.
	std::unique_ptr<INISettingsInterface> secrets;
	{
		auto secrets_lock = Host::GetSecretsSettingsLock();
		auto lock = Host::GetSettingsLock();
		if (!s_secrets_layer)
			return;
		Host::Internal::SetSecretsSettingsLayer(nullptr);
		secrets = std::move(s_secrets_layer);
	}
	// Destroying the store writes its unsaved changes.
	secrets.reset();
}

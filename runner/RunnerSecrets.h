// The runner's secrets store: an INI file of its own in the settings folder, beside the settings,
// installed as the host's secrets layer. It holds what must not stand in the settings, such as the
// achievements login token. The file is readable and writable by the user alone: it is created
// with mode 0600 and every save rewrites it through a temporary file of mode 0600 and a rename.
#pragma once

#include <string>
#include <string_view>

class Error;

namespace Runner
{
	inline constexpr const char* SECRETS_FILE_NAME = "secrets.ini";

	// The secrets file in a settings folder.
	std::string GetSecretsFilePath(std::string_view settings_folder);

	// Loads the secrets file of the settings folder when it exists and installs it as the secrets
	// layer (nothing is written until something changes). False, with nothing installed, when an
	// existing file cannot be read: it is then left as it is rather than replaced.
	bool InstallSecretsLayer(std::string_view settings_folder, Error* error);

	// Removes the layer again and writes what is left unsaved; nothing when none is installed.
	void RemoveSecretsLayer();
} // namespace Runner

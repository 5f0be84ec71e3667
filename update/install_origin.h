// What the updater asks Windows about the running copy: where it runs
// from, its version, whether the per-user setup program installed it there,
// and whether a policy turned updates off.
#ifndef ORVELLA_UPDATE_INSTALL_ORIGIN_H_
#define ORVELLA_UPDATE_INSTALL_ORIGIN_H_

#include <optional>
#include <string>

#include "update/app_version.h"

namespace orvella::update {

// The folder of the running executable, backslashes only; empty when
// unknown. Any thread.
std::wstring RunningExecutableFolder();

// The file version of the running executable's version resource: the
// version Windows shows for it. Any thread.
std::optional<AppVersion> RunningVersion();

// The folder the per-user setup program recorded for |app_id| (the
// InstallLocation of its uninstall entry under HKCU); nullopt when there is
// no such entry. Any thread.
std::optional<std::wstring> PerUserInstallFolder(const std::wstring& app_id);

// True when |a| and |b| name one folder as the file system resolves them
// (another case, a short name, a trailing separator, "." or "..", a link):
// both exist and are the same file on the same volume. Any thread.
bool SameFolder(const std::wstring& a, const std::wstring& b);

// True when another process runs this same executable file (as the file
// system resolves it), in any session of the user. Any thread.
bool AnotherCopyRuns();

// The registry key that turns updates off by policy: the DWORD "Updates",
// 0, under HKLM or HKCU followed by |policy_key| (machine first); nullopt
// when neither does. Any thread.
std::optional<std::wstring> UpdatesOffByPolicy(const std::wstring& policy_key);

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_INSTALL_ORIGIN_H_

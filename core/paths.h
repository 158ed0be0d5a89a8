#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

namespace fs = std::filesystem;

// $HOME, or the password database's home folder when it is not set.
fs::path home_dir();

// Where the programs keep their log files: $XDG_STATE_HOME/ostrel when that is an absolute path,
// else ~/.local/state/ostrel. Not created here.
fs::path log_folder();

// The running program's own file.
fs::path executable_path();

// The folder of the running executable when it holds marketing/index.html, otherwise the nearest
// ancestor that does; the executable's folder when none does.
fs::path service_folder();

// The dashboard build to serve: $OSTREL_DASHBOARD_DIR when set, else
// <service folder>/dashboard/.output/public.
fs::path dashboard_dir();

// "<arch>-unknown-linux-gnu" here, "<arch>-apple-darwin" on macOS.
std::string target_triple();

// Absolute and normalised, following links for the part that exists (weakly canonical).
fs::path canonical_form(const fs::path& path);

// True when `path` is `root` or lies below it, after both are put in canonical form.
bool path_within(const fs::path& path, const fs::path& root);

// A folder or file name typed by a client: no "/", "\", NUL, and not "", "." or "..".
bool is_plain_name(const std::string& name);

}  // namespace ostrel

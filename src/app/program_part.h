#pragma once
// The program is split in two parts that `mirvale` loads when a run needs one: the unattended
// run (no window: the reports only) and the window with everything around it (chat, recorder,
// updates, the web view). A run loads only the libraries of its own part, and --help and
// --version load none.

#include "app/command_line.h"

#include <filesystem>

namespace mirvale {

// The part files, in one folder beside the executable's (MIRVALE_PART_DIR, relative to it).
inline constexpr const char* kUnattendedPart = "mirvale-unattended.so";
inline constexpr const char* kWindowPart = "mirvale-window.so";

// Every part starts at mirvaleRunPart (declared below), found by this name.
inline constexpr const char* kProgramPartEntry = "mirvaleRunPart";

// Loads the part and runs it; its exit status. When it cannot be loaded, says so on standard
// error and returns 1.
int runProgramPart(const std::filesystem::path& path, int* argc, char** argv, const BatchOptions& options);

}  // namespace mirvale

// The part's run: its exit status. `argc` must stay valid while the part runs (the
// application object keeps it).
extern "C" int mirvaleRunPart(int* argc, char** argv, const mirvale::BatchOptions* options);

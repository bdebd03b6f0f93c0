// The console texts that several programs print, each in one place. They are
// printed exactly as they stand: scripts and users compare them.
#pragma once

#include <cstdint>

#include "vgm/console.h"

namespace vgm {

// Blanks a progress line: eight tabs and a carriage return.
inline constexpr const char* kClearLine = "\t\t\t\t\t\t\t\t\r";

// The message of a file that cannot be opened or read.
inline constexpr const char* kErrorOpeningFile = "Error opening the file!";

// The loop warning of the rewriting programs that print one.
inline constexpr const char* kLoopWarning = "Warning! Failed to relocate Loop Point!";

// What a command walk prints for a byte without a defined length.
inline void print_unknown_command(Console& con, uint8_t op) { con.print("Unknown Command: %X\n", op); }

// What a written output reports: its name (after the last backslash) with
// "written.", or the fixed line; and the failure, in both styles.
inline void print_name_written(Console& con, const char* name) { con.print("%s written.\n", name); }
inline constexpr const char* kFileWritten = "File written.";
inline void print_write_error(Console& con, const char* name) { con.print("Error writing %s!\n", name); }

}  // namespace vgm

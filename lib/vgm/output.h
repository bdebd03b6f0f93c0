// Naming and writing a program's output file, and the messages around it.
#pragma once

#include <string>

#include "vgm/bytes.h"
#include "vgm/console.h"
#include "vgm/fileio.h"
#include "vgm/messages.h"

namespace vgm {

// Exit code of a run whose output could not be written.
constexpr int kExitWriteFailed = 1;

// How write_output reports a written file.
enum class MessageStyle {
    NameWritten,  // "%s written.\n" / "Error writing %s!\n", the name after its last backslash
    FileWritten,  // "File written." as a line / "Error writing %s!\n" with the whole name
};

// The output name: argv[out_arg_index] when present and not empty, otherwise
// the base name followed by the program's suffix.
std::string output_name(const std::string& base_name, const std::string& suffix, int argc, char** argv,
                        int out_arg_index);

// The part of a name after its last backslash (the whole name without one).
std::string name_after_backslash(const std::string& name);

// Prints the clearing sequence, writes the file completely under a temporary
// name and renames it into place, then reports in the given style. A file that
// cannot be written leaves nothing behind and is reported as
// "Error writing %s!\n" in both styles. Returns whether the file was written.
bool write_output(Console& con, const std::string& name, Bytes data, MessageStyle style,
                  const char* clear = kClearLine);

// The same for an output that went to `streamed` piece by piece (committed
// and reported), or, where that is null, was built whole in `whole`.
bool write_output(Console& con, const std::string& name, PendingFile* streamed, Bytes whole, MessageStyle style,
                  const char* clear = kClearLine);

}  // namespace vgm

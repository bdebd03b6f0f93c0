/*
 * Chooses an output file name and writes the file, either from a whole buffer through
 * write_file_atomic or by committing a PendingFile filled piece by piece. Each write_output path
 * prints the clearing sequence first and then reports through report_written, which prints exactly
 * one success or failure line.
 */
#include "vgm/output.h"

#include "vgm/fileio.h"

namespace vgm {

std::string output_name(const std::string& base_name, const std::string& suffix, int argc, char** argv,
                        int out_arg_index) {
    // Index 0 is the program name, so only a positive index names an output; an empty argument
    // falls back to the base name.
    if (out_arg_index > 0 && out_arg_index < argc && argv[out_arg_index] && argv[out_arg_index][0] != '\0')
        return argv[out_arg_index];
    return base_name + suffix;
}

std::string name_after_backslash(const std::string& name) {
    // Only backslashes count: "a\b.vgm" gives "b.vgm", while a name with slashes stays whole.
    const size_t bs = name.rfind('\\');
    return bs == std::string::npos ? name : name.substr(bs + 1);
}

namespace {
void report_written(Console& con, const std::string& name, bool ok, MessageStyle style) {
    // NameWritten shortens the name in the error line as well; FileWritten shows the whole name
    // there.
    const std::string shown = style == MessageStyle::NameWritten ? name_after_backslash(name) : name;
    if (!ok)
        print_write_error(con, shown.c_str());
    else if (style == MessageStyle::NameWritten)
        print_name_written(con, shown.c_str());
    else
        con.line(kFileWritten);
}
}  // namespace

bool write_output(Console& con, const std::string& name, Bytes data, MessageStyle style, const char* clear) {
    con.print("%s", clear);
    const bool ok = write_file_atomic(name, data);
    report_written(con, name, ok, style);
    return ok;
}

bool write_output(Console& con, const std::string& name, PendingFile* streamed, Bytes whole, MessageStyle style,
                  const char* clear) {
    if (!streamed) return write_output(con, name, whole, style, clear);
    con.print("%s", clear);
    // A failed commit has already removed the temporary file, so only the report is left to do.
    const bool ok = streamed->commit();
    report_written(con, name, ok, style);
    return ok;
}

}  // namespace vgm

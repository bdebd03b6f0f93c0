/*
 * Runs the shared start of a program: banner, input name, progress line, then loading the image,
 * with exit_code set when either step fails.
 */
#include "vgm/program.h"

#include "vgm/frontend.h"
#include "vgm/progress.h"

namespace vgm {

std::optional<VgmImage> start_vgm_program(Console& con, int argc, char** argv, const FrontEnd& fe, int& exit_code) {
    print_banner(con, fe.title, fe.extra_empty_line);
    const std::string name = obtain_file_name(con, argc, argv, fe.name_arg);
    // An empty name stops before progress starts or anything loads, with the front end's own exit
    // code rather than 1.
    if (name.empty()) {
        exit_code = fe.empty_name_exit;
        return std::nullopt;
    }
    start_progress(fe.title);
    auto img = load_vgm(con, name, fe.profile);
    if (!img) exit_code = 1;
    return img;
}

}  // namespace vgm

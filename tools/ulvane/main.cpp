/*
 * Creates a console and passes the arguments to ulvane::run, whose result is the exit code.
 */
#include "ulvane.h"

int main(int argc, char** argv) {
    vgm::Console con;
    return ulvane::run(argc, argv, con);
}

/*
 * Hands the command line and a console to the counter and returns its exit code.
 */
#include "quorvel.h"

int main(int argc, char** argv) {
    vgm::Console con;
    return quorvel::run(argc, argv, con);
}

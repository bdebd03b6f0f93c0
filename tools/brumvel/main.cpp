/*
 * Builds a console and returns brumvel::run's result as the process exit code.
 */
#include "brumvel.h"

int main(int argc, char** argv) {
    vgm::Console con;
    return brumvel::run(argc, argv, con);
}

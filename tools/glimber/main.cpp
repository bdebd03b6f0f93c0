/*
 * Builds a console and returns glimber::run's result as the process exit code.
 */
#include "glimber.h"

int main(int argc, char** argv) {
    vgm::Console con;
    return glimber::run(argc, argv, con);
}

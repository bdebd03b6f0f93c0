/*
 * Entry point: runs wrengle with a console and returns its exit code.
 */
#include "wrengle.h"

int main(int argc, char** argv) {
    vgm::Console con;
    return wrengle::run(argc, argv, con);
}

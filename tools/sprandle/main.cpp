/*
 * Entry point: runs sprandle with a console and returns its exit code.
 */
#include "sprandle.h"

int main(int argc, char** argv) {
    vgm::Console con;
    return sprandle::run(argc, argv, con);
}

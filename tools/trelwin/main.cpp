/*
 * Entry point: runs trelwin with a console and returns its exit code.
 */
#include "trelwin.h"

int main(int argc, char** argv) {
    vgm::Console con;
    return trelwin::run(argc, argv, con);
}

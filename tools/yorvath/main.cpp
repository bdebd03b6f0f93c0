/*
 * Entry point: runs yorvath with a console and returns its exit code.
 */
#include "yorvath.h"

int main(int argc, char** argv) {
    vgm::Console con;
    return yorvath::run(argc, argv, con);
}

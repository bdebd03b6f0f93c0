/*
 * Entry point: hands the arguments and a console to kadrel::run.
 */
#include "kadrel.h"

int main(int argc, char** argv) {
    vgm::Console con;
    return kadrel::run(argc, argv, con);
}

/*
 * Entry point: hands the arguments and a console to halvik::run.
 */
#include "halvik.h"

int main(int argc, char** argv) {
    vgm::Console con;
    return halvik::run(argc, argv, con);
}

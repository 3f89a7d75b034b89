/*
 * Hands the process to velmora::run, which does not return.
 */
#include "lib.hpp"

int main() {
    velmora::run();
}

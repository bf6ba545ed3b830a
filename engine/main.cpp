// vlxi: the program's entry on the host machine.
#include "platform/machine.h"
#include "start_end.h"

int main(int argc, char** argv) {
    return runMachine(argc, argv, vlxiMain);
}

// vlxi: the program's entry on the host machine.
#include "engine/command_line.h"
#include "engine/start_end.h"
#include "platform/host/machine.h"

int main(int argc, char** argv) {
    return runMachine(argc, argv, {commandLineWantsHelp, vlxiMain});
}

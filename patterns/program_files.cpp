// Program files. (Being built: minimal bodies.)
#include "program_files.h"

#include "console/screen.h"

void openProgram(std::string_view) {
    showMessage("Program not found");
    waitForKey();
}
void openProgramCommand() {}
void saveProgram() {}

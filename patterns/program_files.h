// Program files (.VSQ) and the commands Open program and Save program.
#pragma once

#include <string_view>

void openProgram(std::string_view baseName);
void openProgramCommand();
void saveProgram();

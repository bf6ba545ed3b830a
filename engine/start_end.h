// The program's main sequence, the initial state and the closing screen.
#pragma once

int vlxiMain();  // the whole run; returns the exit code
void initState();
void showClosingScreen();

// The fixed line of the closing screen: 21 characters.
constexpr const char* closingLine = "The lamps rest. Ciao!";

// Turning the command line into the settings of AppParams.
#pragma once

// Reads the program's arguments (`argc`/`argv` as main got them) into
// AppParams, or ends the program with a screen or an error exit.
void ReadToolOptions(int argc, char* argv[]);

// Turning the command line into the settings of AppParams.
#pragma once

#include <string>

class TVxCmdLineParser;

// Reads the program's arguments (handed to the parser module by main through
// SetProgramArguments) into AppParams: renders OptionsUsage, then shows the
// help screen or the version banner and ends the program (exit code 0) when
// asked, or fills MaxDepth, StartDir and RemoveStartDir. Invalid input ends the
// program through ExitWithError (exit code 1) before any directory is touched.
// Unregistered options and surplus arguments are ignored without a message.
void ReadToolOptions();

// The last of the arguments that `parser` read (argument N, as the program got
// it; empty arguments count). Only meaningful when there is at least one.
std::string LastArgument(const TVxCmdLineParser& parser);

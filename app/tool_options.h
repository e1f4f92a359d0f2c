// Turning the command line into the settings of AppParams.
#pragma once

#include <string>

class TVxCmdLineParser;

// Reads the program's arguments (handed to the parser module by main through
// SetProgramArguments) into AppParams: renders OptionsUsage, then shows the
// help screen or the version banner and ends the program (exit code 0) when
// asked, or fills MaxDepth, StartDir and RemoveStartDir. Invalid input ends the
// program through ExitWithError (exit code 1) before any directory is touched:
// a bad depth, a last argument that names no directory, and then (as
// StrayItemMessage finds it) an unknown option, an option given a value it
// takes none of, or a surplus argument. The last argument is the directory:
// it may ask for help or the version, but never sets d or r.
void ReadToolOptions();

// Sets `parser` up as the program uses it: it reads the program's arguments
// (pmProgramArgs), lays usage text out in two columns (ufColumns) and knows the
// program's five options, registered in the order of the help screen's entries
// (the hidden "?" fourth). This is the one table of the program's options.
void SetUpToolParser(TVxCmdLineParser& parser);

// The options text of the help screen for a parser set up by SetUpToolParser:
// "Available options:", a line feed, and the entries of group "main"; no line
// break at its end.
std::string ToolOptionsUsage(const TVxCmdLineParser& parser);

// For a parser set up by SetUpToolParser that has parsed: the error line for
// the first item, the last argument aside, that is neither a registered
// option nor the value of one ("Unknown option: ..." for an option item,
// "Surplus argument: ..." for anything else, "/path" and whatever follows "--"
// included), or that gives a value to an option that takes none ("Option
// takes no value: ...", as "-d=0"); empty when there is none. Empty arguments
// make no item.
std::string StrayItemMessage(const TVxCmdLineParser& parser);

// The last of the arguments that `parser` read (argument N, as the program got
// it; empty arguments count). Only meaningful when there is at least one.
std::string LastArgument(const TVxCmdLineParser& parser);

// Version banner, short usage, examples, help screen and the error exit.
#include "app/screens.h"

#include <string>

#include "app/app_params.h"
#include "app/exits.h"
#include "app/version.h"
#include "common/output.h"

namespace {

// The example directory, written with backslashes on every platform.
constexpr std::string_view kExampleDir = "\\home\\user\\some_dir\\";

}  // namespace

// Passing true ends the run here, so a caller with more to print, as ShowHelpScreen has, must pass
// false.
void ShowVersionBanner(bool exitAfter) {
  TOutput& out = StdOut();
  out.Write(kProductName);
  out.Write(" version ");
  out.Write(kVersionText);
  out.Write(" [Linux 64-bit]");
  out.Write(" (");
  out.Write(kReleaseDate);
  out.WriteLine(")");
  out.WriteLine("Recursively removes empty subdirectories from the specified directory.");
  out.Write(kMakerName);
  out.Write(", ");
  out.WriteLine(kWebAddress);
  if (exitAfter) ExitWithMessage("", 0);
}

void ShowShortUsage() {
  TOutput& out = StdOut();
  out.Write("Usage: ");
  // The executable's file name, which may hold anything a name can.
  out.Write(out.Shown(AppParams.ProgramName));
  out.WriteLine(" [-r=X] [-d] [-h] [-V] Directory");
  out.WriteLine();
  out.WriteLine("Mandatory arguments to long options are mandatory for short options too.");
  out.Write("Options are case-sensitive. ");
  out.WriteLine("Options in square brackets are optional.");
  out.WriteLine("The last parameter must be the name of an existing directory.");
  out.WriteLine();
}

void ShowExamples() {
  TOutput& out = StdOut();
  // The explanatory sentences show the directory in double quotes, while the command lines below
  // join kExampleDir without them.
  const std::string quotedDir = "\"" + std::string(kExampleDir) + "\"";
  // Held as a std::string so that + can join it into the command lines; it goes through Shown like
  // the name in the usage block, so both screens print the program's name alike.
  const std::string program(out.Shown(AppParams.ProgramName));
  out.WriteLine();
  out.WriteLine("Examples:");
  out.WriteLine();
  out.WriteLine("Delete all empty subdirectories from " + quotedDir + ", but do not delete " + quotedDir +
                " even if it is empty:");
  out.WriteLine("  " + program + " " + std::string(kExampleDir));
  out.WriteLine();
  out.WriteLine("Delete all empty subdirectories from " + quotedDir + ", and delete " + quotedDir + " if it is empty.");
  out.WriteLine("  " + program + " -d " + std::string(kExampleDir));
  out.WriteLine();
  out.WriteLine("Remove all empty subdirectories from the current directory.");
  out.WriteLine("  " + program + " .\\");
}

// The banner runs first and must return, hence the false. Since the function is declared
// [[noreturn]], the closing ExitWithMessage must not come back: running off the end would be
// undefined behaviour.
void ShowHelpScreen() {
  ShowVersionBanner(false);
  StdOut().WriteLine();
  ShowShortUsage();
  // The option list is read from AppParams at this moment, so it has to be filled in before help
  // is shown.
  StdOut().WriteLine(AppParams.OptionsUsage);
  ShowExamples();
  ExitWithMessage("", 0);
}

void ExitWithError(std::string_view message) {
  // Without a message the empty line is dropped too, so the output starts directly with "Usage: ".
  if (!message.empty()) {
    StdOut().WriteLine(message);
    StdOut().WriteLine();
  }
  ShowShortUsage();
  // Exit code 1 lets a calling script tell invalid input from requested help, which ends with 0.
  ExitWithMessage("Try \"" + std::string(StdOut().Shown(AppParams.ProgramName)) + " --help\" for more info.", 1);
}

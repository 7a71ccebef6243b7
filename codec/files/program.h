// The start of a command-line program. A program linked with iif_program
// defines ProgramMain in place of main; the system's main (files/posix/,
// files/win32/) hands it its arguments in UTF-8 and its standard streams
// ready for binary data, and on Windows ends it with exit status 130 on
// Ctrl-C, Ctrl-Break or the console's closing, as a shell reports SIGINT.
#pragma once

int ProgramMain(int argc, char** argv);

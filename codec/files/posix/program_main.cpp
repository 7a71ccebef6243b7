// POSIX systems hand a program its arguments as they are.
#include "files/program.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv); }

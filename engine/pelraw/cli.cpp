// The command-line program: a thin wrapper over the engine entry.
#include "engine/pelraw/pelraw.h"

int main(int argc, char** argv) { return pelraw::main(argc, argv); }

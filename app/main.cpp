#include "app/ProgramMain.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv); }

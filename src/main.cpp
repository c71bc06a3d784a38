#include "app/lib.h"

int main(int argc, char** argv) { tolvix::lib::run(argc, argv); }

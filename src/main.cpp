// Ulmaren: translates the text in a marked region of the screen.
#include "lib.hpp"

int main(int argc, char** argv) { return ulmaren_lib::run(argc, argv); }

// k4texc, the texture compressor.
#include "tools/texc/texc_entry.h"

int main(int argc, char** argv) { return texc::k4texcMain(argc, argv); }

// The program that carries the test binaries' precompiled headers; it does nothing itself.
int main() { return 0; }

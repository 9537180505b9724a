// empty: a C++ program that does nothing, built with the same compiler, flags
// and standard library as vorel-mcp. Its start-up time is the floor for any
// C++ command-line program on this machine.
int main() { return 0; }

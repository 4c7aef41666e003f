// Links one library whole, so an undeclared dependency of any of its files
// fails the build (see daxl_subsystem).
int main() { return 0; }

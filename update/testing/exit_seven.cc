// A program that does nothing and exits with 7: what the staging tests
// start from the staging folder in place of a setup program.
int main() { return 7; }

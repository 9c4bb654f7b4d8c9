// A stand-in main executable for fixture bundles: a real program of this
// machine that exits at once.
int main() { return 0; }

// Benchmark of the frame stages.
int main() { return 0; }

// The baseline of the whole-run benchmarks: a C++ program that does nothing,
// linked like zvprofiler, so that its run time is the cost of starting a process.
int main() { return 0; }

// Reads through a null pointer: the Windows test run checks that a test
// program which crashes fails its test instead of passing or hanging.
#include <cstdio>

int main() {
  volatile int* nowhere = nullptr;
  std::puts("reading address 0");
  std::fflush(stdout);
  return *nowhere;
}

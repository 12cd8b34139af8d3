#include <cstdio>

int main() {
  std::puts("Kvaro");
  return 0;
}

// tessary-serve: the headless front end of the preview core (being built).
#include <cstdio>

int main() {
  std::fputs("tessary-serve: not ready yet\n", stderr);
  return 1;
}

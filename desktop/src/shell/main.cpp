// The process entry of the desktop program.
#include <cstdio>

#include "app.hpp"
#include "placeholder_page.hpp"

int main() {
  const auto assets = tessary::desktop::placeholder_page();
  const auto status = tessary::desktop::run(assets);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return *status;
}

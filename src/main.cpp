#include <cstdio>
#include <string>

#include "settings.hpp"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("kest %s\n", std::string(kest::settings::kest_version).c_str());
  std::fflush(stdout);
  return 0;
}

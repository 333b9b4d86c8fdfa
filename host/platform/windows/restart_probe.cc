// A stand-in for the program in the restart test: records how many
// arguments it was started with in the file named by VANTOR_RESTART_PROBE.
#include <cstdio>
#include <cstdlib>

int main(int argc, char**) {
  const char* file = std::getenv("VANTOR_RESTART_PROBE");
  if (!file) return 1;
  std::FILE* out = std::fopen(file, "wb");
  if (!out) return 1;
  std::fprintf(out, "%d\n", argc - 1);
  std::fclose(out);
  return 0;
}

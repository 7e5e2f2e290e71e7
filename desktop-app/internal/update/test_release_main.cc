// Stands in for a newly installed release in the update tests: when started,
// it appends its own path to the file that CORVA_UPDATE_TEST_MARK names.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* mark = std::getenv("CORVA_UPDATE_TEST_MARK");
  if (mark == nullptr || *mark == '\0') return 0;
  FILE* f = std::fopen(mark, "a");
  if (f == nullptr) return 1;
  std::fprintf(f, "%s %d\n", argv[0], argc);
  std::fclose(f);
  return 0;
}

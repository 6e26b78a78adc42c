// Stands in for the image tool in builds that embed no real one: every use
// fails with a clear line.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "image tool placeholder: \"%s\" is unavailable, this build embeds no image tool\n", argv[1]);
  } else {
    std::fprintf(stderr, "image tool placeholder: this build embeds no image tool\n");
  }
  return 1;
}

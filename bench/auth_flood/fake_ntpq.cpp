// Prints the peer table of a healthy daemon with eight peers, whatever its arguments.
#include <cstdio>

int main() {
  std::fputs(
      "     remote           refid      st t when poll reach   delay   offset   jitter\n"
      "==============================================================================\n",
      stdout);
  for (int i = 0; i < 8; ++i) {
    std::printf("%c10.0.0.%d         .GPS.            1 u   12   64  377   0.5120  -0.0340   0.0210\n",
                i == 0 ? '*' : '+', i + 1);
  }
  return 0;
}

// hold_file PATH: holds PATH open with no sharing, as an antivirus scanner
// or a backup program may hold a player's file, so that nobody else can
// open, write, rename or delete it. Prints "held" once it holds the file and
// lets go when a line arrives on its input or the input ends, or after ten
// minutes at the latest (a test that forgot it never leaves it behind).
#include <windows.h>

#include <cstdio>

namespace {

DWORD WINAPI WaitForInput(void*) {
  char c = 0;
  DWORD read = 0;
  ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &read, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_file PATH\n");
    return 2;
  }
  HANDLE file =
      CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  HANDLE input = CreateThread(nullptr, 0, WaitForInput, nullptr, 0, nullptr);
  if (input) WaitForSingleObject(input, 10 * 60 * 1000);
  CloseHandle(file);
  return 0;
}

// A stand-in for the protocol driver: writes its arguments, one line, to dsz.args in
// its current directory and ends with the exit code written in dsz.exit (0 when
// that file is missing).
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::ofstream out("dsz.args", std::ios::binary | std::ios::trunc);
  for (int i = 1; i < argc; ++i) out << (i > 1 ? " " : "") << argv[i];
  out << "\n";
  int code = 0;
  std::ifstream in("dsz.exit");
  if (in) in >> code;
  return code;
}

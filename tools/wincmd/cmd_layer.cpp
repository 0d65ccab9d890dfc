// A stand-in for the Windows command interpreter, for running the Windows
// path of the plug-in calls on Linux: `cmd [/d] [/v:off] /c COMMANDLINE`
// splits the command line the way the interpreter splits the parameters of
// a batch script (white space, ",", ";" and "=" outside double quotes separate them; the
// quotes stay part of each parameter), then starts the first one, a script
// in the working folder, with the others as its arguments and returns its
// exit status. Nothing else of the interpreter is modelled.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> batch_parameters(const std::string& line) {
  std::vector<std::string> params;
  std::string current;
  bool quoted = false, in_param = false;
  for (char c : line) {
    bool delimiter = !quoted && (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=');
    if (delimiter) {
      if (in_param) params.push_back(current);
      current.clear();
      in_param = false;
      continue;
    }
    if (c == '"') quoted = !quoted;
    current += c;
    in_param = true;
  }
  if (in_param) params.push_back(current);
  return params;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  while (at < argc && (std::strcmp(argv[at], "/d") == 0 || std::strcmp(argv[at], "/v:off") == 0)) ++at;
  if (argc != at + 2 || std::strcmp(argv[at], "/c") != 0) {
    std::fprintf(stderr, "usage: cmd [/d] [/v:off] /c COMMANDLINE\n");
    return 1;
  }
  std::vector<std::string> params = batch_parameters(argv[at + 1]);
  if (params.empty()) return 0;
  std::string program = params[0];
  if (program.find('/') == std::string::npos) program = "./" + program;
  std::vector<char*> args;
  args.push_back(program.data());
  for (std::size_t i = 1; i < params.size(); ++i) args.push_back(params[i].data());
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  std::fprintf(stderr, "'%s' is not recognized as an internal or external command\n", params[0].c_str());
  return 9009;
}

#include <iostream>

#include "appender/appender.hpp"

int main(int argc, char** argv) {
  return appender::run(argc - 1, argv + 1, std::cerr);
}

#include <iostream>

#include "forwarder/forwarder.hpp"

int main() {
  try {
    return forwarder::run(forwarder::RunOptions{}, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

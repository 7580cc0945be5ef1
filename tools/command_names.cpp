// Prints the page's list of command names, generated from the backend's command table.

#include <cstdio>

#include "commands/dispatcher.h"

int main() {
  std::fputs(qm::command_names_typescript().c_str(), stdout);
  return 0;
}

// Prints the page's record declarations, generated from the backend's records.

#include <cstdio>

#include "commands/page_record_types.h"

int main() {
  auto text = qm::page_record_types_typescript();
  if (!text) {
    std::fprintf(stderr, "record_types: %s\n", text.error().c_str());
    return 1;
  }
  std::fputs(text->c_str(), stdout);
  return 0;
}
